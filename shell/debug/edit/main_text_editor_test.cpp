// The edit command end to end in the process: key scripts typed on the
// emulated console (each phase ends when the editor polls for a key the
// script no longer has, which is where the screen is read), the files it
// saved checked with xxd, the command line's refusals, and a mouse from
// the test pointer.
#include "shell/debug/edit/edit.h"

#include <fstream>
#include <functional>

#include "platform/console/pointer.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"

namespace {

const std::string kEsc = "\x1b", kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D",
                  kHome = "\x1b[1~", kEnd = "\x1b[4~", kDelete = "\x1b[3~", kInsert = "\x1b[2~", kPageDown = "\x1b[6~",
                  kF3 = "\x1bOR", kF10 = "\x1b[21~", kF11 = "\x1b[23~", kBack = "\x7f";
const std::string kCtrlQ = "\x11", kCtrlS = "\x13", kCtrlT = "\x14", kCtrlK = "\x0b", kCtrlU = "\x15",
                  kCtrlG = "\x07", kCtrlO = "\x0f", kCtrlE = "\x05", kCtrlW = "\x17", kCtrlF = "\x06",
                  kCtrlR = "\x12";

class Edit : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
    Put ("crlf.txt", "one\r\ntwo\r\nthree\r\n");
    Con->IdlePollLimit = 2;
    Con->IdleTimeNs = 0;
    Fw->OnStuck = [this] (const std::string &) {
      Screens.push_back (Con->Screen ());
      Cursors.push_back ({Con->Output.Mode.CursorColumn + 1, Con->Output.Mode.CursorRow + 1});
      if (Phase < Phases.size ()) {
        Con->SetKeyScript (Phases[Phase++]);
      } else {
        Lost = true;
        Con->SetKeyScript (kEsc + kEsc + kCtrlQ + "n");  // out of phases: leave without saving
      }
    };
  }
  void TearDown () override {
    Fw->OnStuck = nullptr;
    EditorScreenTest::TearDown ();
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    std::ofstream File (Root + "/" + Name, std::ios::binary);
    File << Bytes;
  }
  std::string Get (const std::string &Name) {
    std::ifstream File (Root + "/" + Name, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (File), {});
  }
  // Runs the command line with the key phases; the screen is kept at the
  // end of every phase but the last, which must leave the editor.
  SHELL_STATUS Session (const std::u16string &Line, std::vector<std::string> Keys) {
    Screens.clear ();
    Cursors.clear ();
    Phases.assign (Keys.begin () + 1, Keys.end ());
    Phase = 0;
    Lost = false;
    Con->SetKeyScript (Keys[0]);
    SHELL_STATUS Status = Run (EditCommandHandler, Line);
    EXPECT_FALSE (Lost) << "the editor was still running after the last phase";
    return Status;
  }
  std::string Xxd (const std::string &Name) { return debug1_test::HostCommand ("xxd -p -c 0 '" + Root + "/" + Name + "'"); }
  static std::string RowOf (const std::string &Screen, int Row) {
    size_t At = 0;
    for (int Index = 0; Index < Row && At != std::string::npos; Index++) {
      At = Screen.find ('\n', At);
      At = At == std::string::npos ? At : At + 1;
    }
    return At == std::string::npos ? "" : Screen.substr (At, Screen.find ('\n', At) - At);
  }
  std::string Said () { return Plain (Con->Transcript); }

  std::string Root;
  std::vector<std::string> Phases, Screens;
  std::vector<std::pair<int, int>> Cursors;  // 1-based column and row at each phase's end
  size_t Phase = 0;
  bool Lost = false;
};

TEST_F (Edit, ShowsTheFileWithItsBars) {
  ASSERT_EQ (Session (u"edit crlf.txt", {"", kDown + kEnd, kCtrlQ}), SHELL_SUCCESS);
  ASSERT_EQ (Screens.size (), 2u);
  const std::string &S = Screens[0];
  EXPECT_EQ (RowOf (S, 0), "UEFI EDIT crlf.txt                    ASCII");
  EXPECT_EQ (RowOf (S, 1), "one");
  EXPECT_EQ (RowOf (S, 3), "three");
  EXPECT_EQ (RowOf (S, 4), "");
  EXPECT_EQ (RowOf (S, 24), " 1,1       4 Lines Read                                    |INS|   Help: Ctrl-E");
  EXPECT_EQ (Cursors[0], std::make_pair (1, 2));
  EXPECT_EQ (RowOf (Screens[1], 24).substr (0, 8), " 2,4    ");
  EXPECT_EQ (Cursors[1], std::make_pair (4, 3));
}

TEST_F (Edit, ACrlfFileEditedAndSavedKeepsItsLineEnds) {
  // A word typed into line 2, a new line split off line 3, saved under the
  // same name (Enter takes it), then left.
  std::string Keys = kDown + "X" + kDown + kEnd + "\r" + "new";
  ASSERT_EQ (Session (u"edit crlf.txt", {Keys, kCtrlS + "\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 0), "UEFI EDIT crlf.txt                    ASCII                Modified");
  EXPECT_EQ (RowOf (Screens[1], 24).substr (0, 20), " 4,4       5 Lines W");
  EXPECT_EQ (Get ("crlf.txt"), "one\r\nXtwo\r\nthree\r\nnew\r\n");
}

TEST_F (Edit, ExitOnAModifiedBufferAsksFirst) {
  std::string Before = Xxd ("crlf.txt");
  // Esc and C keep editing, other keys ask again, N leaves it unsaved.
  ASSERT_EQ (Session (u"edit crlf.txt", {"zz" + kCtrlQ, "x", kEsc + kF3 + "c" + kCtrlQ + "n"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "File modified. Save (Yes/No/Cancel) ?");
  EXPECT_EQ (RowOf (Screens[1], 24), "File modified. Save (Yes/No/Cancel) ?");
  EXPECT_EQ (Xxd ("crlf.txt"), Before);
  // Y saves and leaves.
  ASSERT_EQ (Session (u"edit crlf.txt", {"zz" + kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Get ("crlf.txt"), "zzone\r\ntwo\r\nthree\r\n");
}

TEST_F (Edit, KeysThatEditText) {
  struct {
    const char *Note;
    std::string Keys;
    std::string Saved;
  } Cases[] = {
    {"Backspace at the file's start does nothing", kBack, "one\r\ntwo\r\nthree\r\n"},
    {"Backspace at a line's start joins it to the one before", kDown + kBack, "onetwo\r\nthree\r\n"},
    {"Backspace inside a line", kRight + kRight + kBack, "oe\r\ntwo\r\nthree\r\n"},
    {"Delete at a line's end joins the next", kEnd + kDelete, "onetwo\r\nthree\r\n"},
    {"Delete inside a line", kDelete, "ne\r\ntwo\r\nthree\r\n"},
    {"Tab is ignored", "\t", "one\r\ntwo\r\nthree\r\n"},
    {"Insert switches to overwriting", kInsert + "AB", "ABe\r\ntwo\r\nthree\r\n"},
    {"overwriting past the end appends", kInsert + kEnd + "s", "ones\r\ntwo\r\nthree\r\n"},
    {"Left at a line's start goes to the end of the one before", kDown + kLeft + "!", "one!\r\ntwo\r\nthree\r\n"},
    {"Right at a line's end goes to the next", kEnd + kRight + "!", "one\r\n!two\r\nthree\r\n"},
    {"Up keeps the column inside the shorter line", kDown + kDown + kEnd + kUp + "!", "one\r\ntwo!\r\nthree\r\n"},
    {"Page Down stops at the last line", kPageDown + "!", "one\r\ntwo\r\nthree\r\n!"},
    {"a '%' is text", "50%", "50%one\r\ntwo\r\nthree\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Put ("crlf.txt", "one\r\ntwo\r\nthree\r\n");
    // Saved under its name whether changed or not, so that the exit asks nothing.
    ASSERT_EQ (Session (u"edit crlf.txt", {Case.Keys + kCtrlS + "\r" + kCtrlQ}), SHELL_SUCCESS);
    EXPECT_EQ (Get ("crlf.txt"), Case.Saved);
  }
}

TEST_F (Edit, CutAndPasteLines) {
  ASSERT_EQ (Session (u"edit crlf.txt", {kCtrlK, kDown + kCtrlU + kCtrlU, kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 1), "two");
  EXPECT_EQ (Get ("crlf.txt"), "two\r\none\r\none\r\nthree\r\n");
  // Cutting the last non-empty line leaves an empty last line; cutting the
  // only, empty line has nothing to cut.
  Put ("one.txt", "only");
  ASSERT_EQ (Session (u"edit one.txt", {kCtrlK, kCtrlK, kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[1], 24).substr (0, 16), " 1,1       Nothi");
  EXPECT_EQ (Get ("one.txt"), "");
  ASSERT_EQ (Session (u"edit one.txt", {kCtrlU, kCtrlQ}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("No Line to Paste"), std::string::npos);
}

TEST_F (Edit, SearchAndReplace) {
  Put ("s.txt", "a cat\nthe cat sat\ncat\n");
  // Search finds the first "cat", Y the next; N ends.
  ASSERT_EQ (Session (u"edit s.txt", {kCtrlF + "cat\r", "y", "n", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "Find Next (Yes/No) ?");
  EXPECT_EQ (Cursors[0], std::make_pair (3, 2));
  EXPECT_EQ (Cursors[1], std::make_pair (5, 3));
  struct {
    const char *Note;
    std::string File, Keys, Saved;
  } Cases[] = {
    {"All with an empty replacement deletes every later match", "a cat\nthe cat sat\ncat\n",
     kCtrlR + "cat\r\ra", "a \nthe  sat\n\n"},
    {"a letter doubled in a line ending with it adds one letter", "xa\n", kEnd + kLeft + kCtrlR + "a\raa\ra",
     "xaa\n"},
    {"Y replaces one, N skips, then Find Next ends", "cat cat cat", kCtrlR + "cat\rdog\ryynyyn",
     "dog cat dog"},
    {"no match says so", "abc", kCtrlR + "zz\rq\r", "abc"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    Put ("s.txt", Case.File);
    ASSERT_EQ (Session (u"edit s.txt", {Case.Keys + kCtrlS + "\r" + kCtrlQ}), SHELL_SUCCESS);
    EXPECT_EQ (Get ("s.txt"), Case.Saved);
  }
}

TEST_F (Edit, GoToLineAndItsRefusals) {
  ASSERT_EQ (Session (u"edit crlf.txt", {kCtrlG + "0\r", kCtrlG + "9\r", kCtrlG + "3\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("No Such Line"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 24).find ("No Such Line"), std::string::npos);
  EXPECT_EQ (Cursors[2], std::make_pair (1, 4));
}

TEST_F (Edit, FunctionKeysAndTheFileType) {
  // F10 has no item; F11 switches the type like F9.
  ASSERT_EQ (Session (u"edit crlf.txt", {kF10, kF11, kCtrlS + "\r" + kCtrlQ}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Unknown Command"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 0).find ("UNICODE"), std::string::npos);
  EXPECT_EQ (Xxd ("crlf.txt").substr (0, 12), "fffe6f006e00");
  EXPECT_EQ (debug1_test::HostCommand ("iconv -f UTF-16 -t UTF-8 '" + Root + "/crlf.txt' | xxd -p -c 0"),
             "6f6e650d0a74776f0d0a74687265650d0a\n");
}

TEST_F (Edit, SaveUnderANewNameAndOverAnExistingFile) {
  Put ("other.txt", "old");
  ASSERT_EQ (Session (u"edit crlf.txt", {kCtrlS + "new.txt\r", kCtrlS + "other.txt\r", "n", kCtrlS + "OTHER.TXT\r",
                                         "y", kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_EQ (Get ("new.txt"), Get ("crlf.txt"));
  EXPECT_EQ (RowOf (Screens[1], 24), "File exists. Overwrite (Yes/No/Cancel) ?");
  // The host directory is case-sensitive: the file now has the new spelling.
  EXPECT_EQ (Get ("OTHER.TXT"), Get ("crlf.txt"));
  EXPECT_EQ (Get ("other.txt"), "");
}

TEST_F (Edit, AReadOnlyFileIsNeitherChangedNorSaved) {
  ASSERT_EQ (std::system (("chmod a-w '" + Root + "/crlf.txt'").c_str ()), 0);
  std::string Before = Xxd ("crlf.txt");
  ASSERT_EQ (Session (u"edit crlf.txt", {"x", kCtrlS + "\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 0).find ("ReadOnly"), std::string::npos);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Read Only File Can Not Be Modified"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 24).find ("Access Denied"), std::string::npos);
  EXPECT_EQ (Xxd ("crlf.txt"), Before);
  std::system (("chmod u+w '" + Root + "/crlf.txt'").c_str ());
}

TEST_F (Edit, OpenAnotherFile) {
  Put ("other.txt", "second\n");
  // An invalid name keeps the file; a good one is read; one that cannot be
  // read (a directory) goes back to the file before.
  ASSERT_EQ (std::system (("mkdir '" + Root + "/dir'").c_str ()), 0);
  ASSERT_EQ (Session (u"edit crlf.txt", {kCtrlO + "a?b\r", kCtrlO + "other.txt\r", kCtrlO + "dir\r", kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Invalid File Name"), std::string::npos);
  EXPECT_EQ (RowOf (Screens[0], 1), "one");
  EXPECT_EQ (RowOf (Screens[1], 1), "second");
  EXPECT_NE (RowOf (Screens[1], 0).find ("other.txt"), std::string::npos);
  EXPECT_NE (RowOf (Screens[2], 24).find ("Directory Can Not Be Edited"), std::string::npos);
  EXPECT_EQ (RowOf (Screens[2], 1), "second");
  // A modified buffer is asked about first; C keeps it.
  ASSERT_EQ (Session (u"edit crlf.txt", {"x" + kCtrlO, "c", kCtrlQ + "n"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "File modified. Save (Yes/No/Cancel) ?");
  EXPECT_EQ (RowOf (Screens[1], 1), "xone");
}

TEST_F (Edit, TheHelpScreenWaitsForCtrlW) {
  ASSERT_EQ (Session (u"edit crlf.txt", {kCtrlE, "x" + kCtrlW, kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 1).substr (0, 4), "Help");
  EXPECT_EQ (RowOf (Screens[0], 5).substr (0, 39), "Ctrl-G        F1             Go To Line");
  EXPECT_EQ (RowOf (Screens[1], 1), "one") << "the text is back and the x was not typed";
}

TEST_F (Edit, ANewFileAndTheCommandLine) {
  ASSERT_EQ (Session (u"edit", {"hi" + kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Xxd ("NewFile0.txt"), "fffe68006900\n") << "a new file is UCS-2";
  EXPECT_EQ (Run (EditCommandHandler, u"edit a b"), SHELL_INVALID_PARAMETER);
  EXPECT_NE (Said ().find ("edit: Too many arguments."), std::string::npos);
  EXPECT_EQ (Run (EditCommandHandler, u"edit -z a"), SHELL_INVALID_PARAMETER);
  EXPECT_NE (Said ().find ("Unknown flag - '-z'"), std::string::npos);
  // An unreadable file ends the editor with its status text.
  ASSERT_EQ (std::system (("mkdir '" + Root + "/dir'").c_str ()), 0);
  ASSERT_EQ (Session (u"edit dir", {""}), SHELL_SUCCESS);
  EXPECT_NE (Said ().find ("edit: Directory Can Not Be Edited"), std::string::npos);
}

class EditMouse : public Edit {
 protected:
  void SetUp () override {
    Edit::SetUp ();
    Mouse.Mode.ResolutionX = 8;
    Mouse.Mode.ResolutionY = 1;
    ASSERT_EQ (Mouse.Install (*Fw), EFI_SUCCESS);
  }
  void Move (int Columns, int Rows, bool Down) { Mouse.InjectState ({Columns * 5, Rows * 2, 0, Down ? TRUE : FALSE, FALSE}); }
  console::Pointer Mouse;
};

TEST_F (EditMouse, AClickPutsTheCursorThere) {
  // From row 2, column 1: two rows down, three columns right, a press.
  Move (3, 2, true);
  Move (0, 0, false);
  ASSERT_EQ (Session (u"edit crlf.txt", {"", "!" + kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Get ("crlf.txt"), "one\r\ntwo\r\nthr!ee\r\n");
}

TEST_F (EditMouse, AnAxisWithoutResolutionDoesNotMove) {
  Mouse.Mode.ResolutionX = 0;
  Mouse.Mode.ResolutionY = 0;
  Move (30, 10, true);
  Move (0, 0, false);
  ASSERT_EQ (Session (u"edit crlf.txt", {"", "!" + kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Get ("crlf.txt"), "!one\r\ntwo\r\nthree\r\n");
}

}  // namespace
