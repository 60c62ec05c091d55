// The line editor on the emulated console, behind the console logger: key
// scripts in, the returned line, the screen and the bytes around the
// caller's buffer checked.  Editing keys, the line's limits, history and
// its listing, wrapping and scrolling at the last row, TAB completion and
// scroll-back.
#include "shell/core/console_shell_test.h"

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

const std::string kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D";
const std::string kHome = "\x1b[H", kEnd = "\x1b[F", kInsert = "\x1b[2~", kDelete = "\x1b[3~";
const std::string kPageUp = "\x1b[5~", kPageDown = "\x1b[6~", kF7 = "\x1b[18~", kF1 = "\x1bOP";
const std::string kEscape = "\x1b", kTab = "\t", kEnter = "\r", kBackspace = "\x7f";

class LineEditorTest : public ConsoleShell {
 protected:
  struct Result {
    EFI_STATUS Status;
    std::string Line;
    UINTN Size;
  };
  // One read of Size bytes with Keys typed; the bytes behind the buffer
  // must stay untouched and the buffer must end in a NUL.
  Result Read (const std::string &Typed, UINTN Size = 4096) {
    Keys (Typed);
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> Memory (Size + kGuard, 0xA5);
    UINTN InOut = Size;
    Result Out{StdInFile.Read (&StdInFile, &InOut, Memory.data ()), "", InOut};
    for (size_t At = Size; At < Memory.size (); At++) {
      EXPECT_EQ (Memory[At], 0xA5) << "written past the caller's buffer at byte " << At;
    }
    if (Out.Status == EFI_SUCCESS) {
      EXPECT_LT (InOut, Size) << "no room left for the terminator";
      const CHAR16 *Text = (const CHAR16 *) Memory.data ();
      EXPECT_EQ (Text[InOut / 2], 0);
      for (UINTN Index = 0; Index < InOut / 2; Index++) {
        Out.Line.push_back (Text[Index] < 0x80 ? (char) Text[Index] : '?');
      }
    }
    return Out;
  }
  std::string Line (const std::string &Typed, UINTN Size = 4096) {
    Result R = Read (Typed, Size);
    EXPECT_EQ (R.Status, EFI_SUCCESS);
    return R.Line;
  }
  std::vector<std::string> History () {
    std::vector<std::string> Out;
    LIST_NODE *Head = &gShellLineEditor.CommandHistory;
    for (LIST_NODE *Node = GetFirstNode (Head); Node != Head; Node = ListNextNode (Head, Node)) {
      Out.push_back (Narrow (BASE_CR (Node, LINE_EDITOR_HISTORY_ENTRY, Link)->Text));
    }
    return Out;
  }
  std::string Transcript () {
    std::string Out;
    for (char16_t C : Con->Transcript) {
      Out.push_back (C < 0x80 ? (char) C : '?');
    }
    return Out;
  }
  std::pair<int, int> Cursor () { return {Con->Output.Mode.CursorColumn, Con->Output.Mode.CursorRow}; }
  void Enter (const CHAR16 *Dir) { ASSERT_EQ (SetCurDir (nullptr, Dir), EFI_SUCCESS); }
};

TEST_F (LineEditorTest, ABufferUnderFourBytesAsksForFour) {
  UINTN Size = 2;
  CHAR16 Buffer[1];
  EXPECT_EQ (StdInFile.Read (&StdInFile, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 4u);
}

TEST_F (LineEditorTest, EditingKeysChangeTheLine) {
  const struct {
    const char *Note;
    std::string Keys;
    const char *Expected;
  } Cases[] = {
      {"typed text", "abc" + kEnter, "abc"},
      {"insert in the middle", "abc" + kLeft + kLeft + "X" + kEnter, "aXbc"},
      {"overwrite after Insert", kInsert + "abc" + kHome + "XY" + kEnter, "XYc"},
      {"overwrite at the end appends", kInsert + "ab" + kEnd + "c" + kEnter, "abc"},
      {"backspace at the start does nothing", "ab" + kHome + kBackspace + kEnter, "ab"},
      {"backspace inside", "abc" + kLeft + kBackspace + kEnter, "ac"},
      {"delete on an empty line does nothing", kDelete + kEnter, ""},
      {"delete under the cursor", "abc" + kHome + kDelete + kEnter, "bc"},
      {"delete at the end does nothing", "abc" + kDelete + kEnter, "abc"},
      {"home and end", "bc" + kHome + "a" + kEnd + "d" + kEnter, "abcd"},
      {"right stops at the end", "ab" + kLeft + kRight + kRight + kRight + "c" + kEnter, "abc"},
      {"left stops at the start", "b" + kLeft + kLeft + "a" + kEnter, "ab"},
      {"control characters are ignored", "a\x01\x03" "b" + kEnter, "ab"},
      {"escape clears the line", "abc" + kEscape + "d" + kEnter, "d"},
      {"other scan codes are ignored", "a" + kF1 + kEnter, "a"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    gShellLineEditor.InsertMode = TRUE;
    Place (0, 3);
    Print (u"> ");
    Result R = Read (Case.Keys);
    EXPECT_EQ (R.Status, EFI_SUCCESS);
    EXPECT_EQ (R.Line, Case.Expected);
    EXPECT_EQ (R.Size, std::string (Case.Expected).size () * 2);
    std::string Shown = "> " + std::string (Case.Expected);
    Shown.erase (Shown.find_last_not_of (' ') + 1);
    EXPECT_EQ (Row (3), Shown);  // the echo matches the line
    EXPECT_EQ (Cursor (), std::make_pair (0, 4)) << "Enter moves to the next row";
    gST->ConOut->ClearScreen (gST->ConOut);
  }
}

// On 80 x 25 with the cursor in column 5, the screen gives 24 x 80 - 5 =
// 1915 characters, one of which stays for the terminator.
TEST_F (LineEditorTest, TheLineHoldsOneCharacterFewerThanTheLimit) {
  Place (5, 0);
  EXPECT_EQ (Line (std::string (2000, 'x') + kEnter, 8192).size (), 1914u);
  gST->ConOut->ClearScreen (gST->ConOut);
  // A 10-byte buffer holds four characters and the NUL.
  EXPECT_EQ (Line ("abcdefg" + kEnter, 10), "abcd");
  EXPECT_EQ (Line ("abcd" + kHome + "Z" + kEnter, 10), "abcd") << "insert mode: a full line takes nothing";
  EXPECT_EQ (Line ("abcd" + kHome + kInsert + "Z" + kEnd + "e" + kEnter, 10), "Zbcd")
      << "overwrite changes a full line inside, but not at its end";
  EXPECT_FALSE (gShellLineEditor.InsertMode) << "Insert toggles the mode for later reads too";
  gShellLineEditor.InsertMode = TRUE;
  // An odd size: the last byte is not a character.
  EXPECT_EQ (Line ("abcdefg" + kEnter, 9), "abc");
}

TEST_F (LineEditorTest, UpAndDownWalkTheHistoryAndWrap) {
  const struct {
    std::string Keys;
    const char *Expected;
  } Cases[] = {
      {kUp, "b"},
      {kUp + kUp, "a"},
      {kUp + kUp + kUp, "b"},
      {kDown, "a"},
      {kDown + kDown + kDown, "a"},
      {kUp + kDown, "a"},
      {"typed" + kUp, "b"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Expected);
    LineEditorSettingsInit (Hii);
    EXPECT_EQ (Line ("a" + kEnter), "a");
    EXPECT_EQ (Line ("b" + kEnter), "b");
    EXPECT_EQ (Line (Case.Keys + kEnter), Case.Expected);
  }
  EXPECT_EQ (History (), (std::vector<std::string>{"a", "b", "b"})) << "a recalled line is stored again";
}

TEST_F (LineEditorTest, TheHistoryKeepsTheLast32Lines) {
  for (int Number = 1; Number <= 33; Number++) {
    Line (std::to_string (Number) + kEnter);
  }
  std::vector<std::string> Kept = History ();
  ASSERT_EQ (Kept.size (), 32u);
  EXPECT_EQ (Kept.front (), "2");
  EXPECT_EQ (Kept.back (), "33");
  Line (kEnter);  // empty lines are not kept
  EXPECT_EQ (History ().size (), 32u);
  // A recalled entry longer than the line's room is cut to it.
  Line (std::string (30, 'L') + kEnter);
  EXPECT_EQ (Line (kUp + kEnter, 12), "LLLLL");
}

TEST_F (LineEditorTest, F7ListsTheHistoryAndEndsTheReadEmpty) {
  Result Empty = Read (kF7);
  EXPECT_EQ (Empty.Status, EFI_SUCCESS);
  EXPECT_EQ (Empty.Size, 0u);
  EXPECT_EQ (Transcript (), "\r\n") << "an empty history prints one empty line";
  Line ("first" + kEnter);
  Line ("second" + kEnter);
  gST->ConOut->ClearScreen (gST->ConOut);
  Result Listed = Read ("half" + kF7);
  EXPECT_EQ (Listed.Size, 0u);
  EXPECT_EQ (Row (1), " 1. first");
  EXPECT_EQ (Row (2), " 2. second");
  EXPECT_EQ (History ().size (), 2u);
}

TEST_F (LineEditorTest, F7PausesBeforeAnEntryThatWouldNotFit) {
  for (int Number = 1; Number <= 30; Number++) {
    Line ("entry " + std::to_string (Number) + kEnter);
  }
  Con->Transcript.clear ();
  Result Listed = Read (kF7 + kEnter);
  EXPECT_EQ (Listed.Status, EFI_SUCCESS);
  const std::string Text = Transcript ();
  const size_t Prompt = Text.find ("Press ENTER to continue:");
  ASSERT_NE (Prompt, std::string::npos);
  EXPECT_EQ (Text.find ("Press ENTER", Prompt + 1), std::string::npos);
  EXPECT_LT (Text.find ("24. entry 24"), Prompt);
  EXPECT_GT (Text.find ("25. entry 25"), Prompt);
}

// A line typed on the last row wraps and the console scrolls: the line's
// start moves up with the screen, and later edits land in the right cells.
TEST_F (LineEditorTest, ALineWrapsAndScrollsAtTheLastRow) {
  Place (0, 24);
  Print (u"$ ");
  const std::string Long (100, 'w');
  EXPECT_EQ (Line (Long + kHome + "X" + kEnd + kLeft + kLeft + "Y" + kEnter), "X" + Long.substr (0, 98) + "Yww");
  EXPECT_EQ (Row (22), "$ X" + std::string (77, 'w'));
  EXPECT_EQ (Row (23), std::string (21, 'w') + "Yww");
  EXPECT_EQ (Cursor (), std::make_pair (0, 24));

  // A text ending exactly at the last cell scrolls the screen too.
  gST->ConOut->ClearScreen (gST->ConOut);
  Place (0, 24);
  EXPECT_EQ (Line (std::string (80, 'e') + kLeft + "Z" + kEnter), std::string (79, 'e') + "Ze");
  EXPECT_EQ (Row (22), std::string (79, 'e') + "Z");
  EXPECT_EQ (Row (23), "e");
}

TEST_F (LineEditorTest, EscapeClearsALineOfTwoRowsAndReturnsToItsStart) {
  Place (70, 10);
  Keys ("0123456789abcdefghij" + kEscape + kEnter);
  UINTN Size = 200;
  CHAR16 Buffer[100];
  ASSERT_EQ (StdInFile.Read (&StdInFile, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ (Size, 0u);
  EXPECT_EQ (Row (10), "");
  EXPECT_EQ (Row (11), "");
  // Enter printed its line break where the (empty) text ends.
  EXPECT_EQ (Con->Transcript.substr (Con->Transcript.size () - 2), u"\r\n");
}

EFI_STATUS EFIAPI BrokenKeyboard (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *) { return EFI_DEVICE_ERROR; }

TEST_F (LineEditorTest, AKeyboardErrorEndsTheReadWithAnEmptyLine) {
  auto Real = gST->ConIn->ReadKeyStroke;
  gST->ConIn->ReadKeyStroke = BrokenKeyboard;
  Result R = Read ("a");
  gST->ConIn->ReadKeyStroke = Real;
  EXPECT_EQ (R.Status, EFI_DEVICE_ERROR);
  EXPECT_EQ (R.Size, 0u);
  EXPECT_TRUE (History ().empty ());
}

class LineEditorCompletion : public LineEditorTest {
 protected:
  void SetUp () override {
    LineEditorTest::SetUp ();
    Root = Mount (u"FS0:");
    Empty = Mount (u"FS1:");
    Spaced = Mount (u"FS2:");
    std::ofstream (Root + "/x") << "file";
    mkdir ((Root + "/y").c_str (), 0755);
    mkdir ((Spaced + "/my dir").c_str (), 0755);
    Enter (u"fs0:\\");
  }
  std::string Root, Empty, Spaced;
};

TEST_F (LineEditorCompletion, AfterCdOnlyDirectoriesAreOffered) {
  EXPECT_EQ (Line ("cd " + kTab + kEnter), "cd y");
  EXPECT_EQ (Line ("CD " + kTab + kTab + kEnter), "CD y") << "the only directory, again";
  EXPECT_EQ (Line ("  cd fs0:\\" + kTab + kEnter), "  cd fs0:\\y");
}

TEST_F (LineEditorCompletion, EachTabTakesTheNextCandidateAndWraps) {
  EXPECT_EQ (Line ("type " + kTab + kEnter), "type x");
  EXPECT_EQ (Line ("type " + kTab + kTab + kEnter), "type y");
  EXPECT_EQ (Line ("type " + kTab + kTab + kTab + kEnter), "type x");
  EXPECT_EQ (Line ("type y" + kTab + kEnter), "type y");
  // Another key ends the walk: the next TAB searches again.
  EXPECT_EQ (Line ("type " + kTab + "," + kTab + kEnter), "type x,");
  EXPECT_EQ (Line ("type \\" + kTab + kEnter), "type \\x") << "a rooted word searches the map's root";
}

TEST_F (LineEditorCompletion, AnEmptyDirectoryOffersNothing) {
  EXPECT_EQ (Line ("cd fs1:\\" + kTab + kEnter), "cd fs1:\\");
  EXPECT_EQ (Line ("type nothing" + kTab + kEnter), "type nothing");
}

TEST_F (LineEditorCompletion, ANameWithASpaceIsQuoted) {
  EXPECT_EQ (Line ("cd fs2:\\" + kTab + kEnter), "cd fs2:\\\"my dir\"");
  Enter (u"fs2:\\");
  EXPECT_EQ (Line ("cd \"my" + kTab + kEnter), "cd \"my dir\"");
}

// A deep current directory makes a search pattern far longer than the
// caller's buffer; the candidate is cut to the line's room.
TEST_F (LineEditorCompletion, CopiesStayInsideTheCallersBuffer) {
  std::string Deep = Root;
  std::u16string Cwd = u"fs0:";
  for (int Level = 0; Level < 8; Level++) {
    std::string Name (40, (char) ('a' + Level));
    Deep += "/" + Name;
    Cwd += u"\\" + std::u16string (Name.begin (), Name.end ());
    ASSERT_EQ (mkdir (Deep.c_str (), 0755), 0);
  }
  std::ofstream (Deep + "/" + std::string (60, 'n')) << "x";
  Enter (Cwd.c_str ());
  EXPECT_EQ (Line ("type " + kTab + kEnter, 24), "type " + std::string (6, 'n'));
  EXPECT_EQ (Line ("type " + kTab + kEnter, 4096), "type " + std::string (60, 'n'));
}

TEST_F (LineEditorTest, PageUpShowsTheLoggersHistoryAndAnyKeyComesBack) {
  for (int Number = 0; Number < 40; Number++) {
    std::string Text = "line " + std::to_string (Number) + "\r\n";
    Print (std::u16string (Text.begin (), Text.end ()));
  }
  Print (u"> ");
  Con->Transcript.clear ();
  EXPECT_EQ (Line (kPageUp + kPageUp + kPageDown + "a" + kEnter), "a");
  const std::string Text = Transcript ();
  // The history was drawn, row by row, from line 4 and from line 0.
  EXPECT_NE (Text.find ("line 4" + std::string (74, ' ')), std::string::npos);
  EXPECT_NE (Text.find ("line 0" + std::string (74, ' ')), std::string::npos);
  EXPECT_EQ (Logger->CurrentStartRow, Logger->OriginalStartRow);
  EXPECT_EQ (Row (0), "line 17");
  EXPECT_EQ (Row (23), "> a");
  // Page Up alone changes nothing of the line.
  EXPECT_EQ (Line ("b" + kPageUp + "c" + kEnter), "bc");
}

}  // namespace
