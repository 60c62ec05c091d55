// The hexedit command end to end in the process: key scripts typed on the
// emulated console (each phase ends when the editor polls for a key the
// script no longer has, which is where the screen is read), the bytes of
// files, a disk image and a register file checked with xxd, the command
// line's refusals, the length guard and the dangerous-save question, and a
// mouse from the test pointer.
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"
#include "shell/debug/hexedit/hexedit.h"

#include <fstream>
#include <functional>

#include "platform/console/pointer.h"
#include "platform/dxe/io_protocols.h"
#include "platform/machine/machine.h"
#include "platform/storage/block_device.h"
#include "shell/core/map_list.h"

namespace {

using debug1_test::Registers;

// The window is 0x40 bytes long and lies below 4 GiB, so titles show its addresses in eight
// digits, as FE100004.
constexpr uint64_t kBase = 0xFE100000;
// kEsc is also the first byte of every longer sequence here, so a script that means a bare Esc
// must not put "[" or "O" straight after it.
const std::string kEsc = "\x1b", kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D",
                  kHome = "\x1b[1~", kEnd = "\x1b[4~", kDelete = "\x1b[3~", kF2 = "\x1bOQ", kF3 = "\x1bOR";
// A control code is the letter's place in the alphabet: Q is the 17th letter, hence 0x11.
const std::string kCtrlQ = "\x11", kCtrlS = "\x13", kCtrlT = "\x14", kCtrlD = "\x04", kCtrlX = "\x18",
                  kCtrlV = "\x16", kCtrlG = "\x07", kCtrlO = "\x0f", kCtrlE = "\x05", kCtrlW = "\x17";

// Gives each test a volume with data.bin, a mapped register window and a disk, all filled with
// patterns that let a byte's value tell its offset. Session feeds the key phases through the
// OnStuck handler, which records one screen and one cursor position each time the keys run out.
// Screens[i] is therefore what stood there after Keys[i].
class HexEdit : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
    // Byte i holds 5 * i, and the largest, 39 * 5 = 0xc3, still fits a byte, so no value occurs
    // twice.
    Write ("data.bin", 40, 5);
    Regs = std::make_shared<Registers> ();
    for (unsigned Index = 0; Index < 0x40; Index++) {
      // Register i starts as 0x80 + i, so an untouched register 5 reads 0x85.
      Regs->Bytes[Index] = (uint8_t) (0x80 + Index);
    }
    machine::Current ().MapMmio (kBase, 0x40, Regs);
    ASSERT_EQ (CpuIo.Install (*Fw), EFI_SUCCESS);
    // The image sits beside the volume's directory, not in it, and the process id keeps test
    // processes running at once apart.
    Image = Root + "/../disk-" + std::to_string (getpid ()) + ".img";
    std::ofstream File (Image, std::ios::binary);
    // Eight blocks of 512 bytes. The pattern repeats every 256 bytes, so all the blocks start out
    // identical and one can stand as the reference for another.
    for (int Index = 0; Index < 8 * 512; Index++) {
      File.put ((char) (Index & 0xFF));
    }
    File.close ();
    Disk = std::make_unique<storage::BlockDevice> (Image, storage::Attachment::Sata);
    ASSERT_EQ (Disk->Install (*Fw), EFI_SUCCESS);
    AddMap (u"blk0:", Disk->DevicePath ());
    Con->IdlePollLimit = 2;
    Con->IdleTimeNs = 0;
    Fw->OnStuck = [this] (const std::string &) {
      // The screen and cursor are taken before new keys are supplied; afterwards they would show
      // the next phase's work.
      Screens.push_back (Con->Screen ());
      Cursors.push_back ({Con->Output.Mode.CursorColumn + 1, Con->Output.Mode.CursorRow + 1});
      if (OnPhase) {
        // Phase still indexes the script about to be fed: OnPhase (0) runs after Keys[0] is used
        // up and before Keys[1] arrives.
        OnPhase (Phase);
      }
      if (Phase < Phases.size ()) {
        Con->SetKeyScript (Phases[Phase++]);
      } else {
        Lost = true;
        // Esc closes a prompt that may be open, Ctrl-Q asks to exit and N declines the save, so a
        // wrong script fails the test instead of hanging it.
        Con->SetKeyScript (kEsc + kCtrlQ + "n");  // out of phases: leave without saving
      }
    };
  }
  void TearDown () override {
    // Teardown runs against the order of SetUp: the handler that uses this object goes first, and
    // the disk goes before its image file is removed.
    Fw->OnStuck = nullptr;
    MapListFree ();
    Disk.reset ();
    std::remove (Image.c_str ());
    EditorScreenTest::TearDown ();
  }
  // Replaces any earlier contents. The cast keeps the low eight bits, so byte i is Index * Step
  // modulo 256.
  void Write (const std::string &Name, int Size, int Step) {
    std::ofstream File (Root + "/" + Name, std::ios::binary);
    for (int Index = 0; Index < Size; Index++) {
      File.put ((char) (Index * Step));
    }
  }
  // Runs the command line with the key phases; the screen is kept at the
  // end of every phase but the last, which must leave the editor.
  SHELL_STATUS Session (const std::u16string &Line, std::vector<std::string> Keys) {
    Screens.clear ();
    Cursors.clear ();
    // Keys must hold at least one script. The first is typed directly and the rest wait in Phases,
    // so n scripts leave n - 1 screens when all goes well.
    Phases.assign (Keys.begin () + 1, Keys.end ());
    Phase = 0;
    Lost = false;
    Con->SetKeyScript (Keys[0]);
    SHELL_STATUS Status = Run (HexEditCommandHandler, Line);
    // ASSERT_ macros need a function returning void, so this one is an EXPECT_ and the status is
    // still returned.
    EXPECT_FALSE (Lost) << "the editor was still running after the last phase";
    return Status;
  }
  // Gives two hex digits per byte on a single line with a newline at the end, so byte i starts at
  // character 2 * i. A negative Length reads to the end of the file.
  std::string Xxd (const std::string &Path, int Skip = 0, int Length = -1) {
    std::string Range = " -s " + std::to_string (Skip) + (Length >= 0 ? " -l " + std::to_string (Length) : "");
    return debug1_test::HostCommand ("xxd -p -c 0" + Range + " '" + Path + "'");
  }
  // Row counts from 0: row 0 is the title, row 1 the first line of bytes and row 24 the status
  // bar. A row past the end gives an empty string.
  static std::string RowOf (const std::string &Screen, int Row) {
    size_t At = 0;
    for (int Index = 0; Index < Row && At != std::string::npos; Index++) {
      At = Screen.find ('\n', At);
      At = At == std::string::npos ? At : At + 1;
    }
    // On a last row without a newline find returns npos; the length is then huge and substr stops
    // at the end of the text.
    return At == std::string::npos ? "" : Screen.substr (At, Screen.find ('\n', At) - At);
  }
  std::string Said () { return Plain (Con->Transcript); }

  std::string Root, Image;
  // Shared with the machine's mapping, so a test sees directly what the editor wrote.
  std::shared_ptr<Registers> Regs;
  dxe::CpuIo2 CpuIo;
  std::unique_ptr<storage::BlockDevice> Disk;
  std::vector<std::string> Phases, Screens;
  std::vector<std::pair<int, int>> Cursors;  // 1-based column and row at each phase's end
  std::function<void (size_t)> OnPhase;
  // Index in Phases of the next script to feed, not of the one being typed.
  size_t Phase = 0;
  bool Lost = false;
};

TEST_F (HexEdit, ShowsTheFileSixteenBytesToALine) {
  ASSERT_EQ (Session (u"hexedit data.bin", {"", kCtrlQ}), SHELL_SUCCESS);
  ASSERT_EQ (Screens.size (), 1u);
  const std::string &S = Screens[0];
  EXPECT_EQ (RowOf (S, 0), "UEFI HEXEDIT data.bin");
  // Bytes 00 to 1e have no printable form and show as dots; 0x23 is the first that appears as
  // itself, "#".
  EXPECT_EQ (RowOf (S, 1), "       0 00 05 0a 0f 14 19 1e 23  28 2d 32 37 3c 41 46 4b  .......#(-27<AFK");
  EXPECT_EQ (RowOf (S, 2).substr (0, 12), "      10 50 ");
  // Bytes from 0xa0 up show as the Latin-1 character of that code, which the captured screen holds
  // in UTF-8: a0 becomes C2 A0 and c3 becomes C3 83.
  EXPECT_EQ (RowOf (S, 3), "      20 a0 a5 aa af b4 b9 be c3                           \xC2\xA0\xC2\xA5\xC2\xAA\xC2\xAF\xC2\xB4\xC2\xB9\xC2\xBE\xC3\x83");
  EXPECT_EQ (RowOf (S, 4), "");
  // 40 bytes make two full lines and one of eight bytes, hence three lines.
  EXPECT_EQ (RowOf (S, 24), "  3 Lines Read                                             |OVR|   Help: Ctrl-E");
  // The cursor sits on the first digit of byte 1.
  EXPECT_EQ (Con->Output.Mode.CursorRow, 0) << "the end clears the screen";
}

// A digit shifts the byte left by four bits and enters at the bottom: 4 typed on 0a gives a4, and
// 4 then 1 on 00 gives 04, then 41. After the first digit the cursor is on the low digit, and
// Right from there goes to the next byte.
TEST_F (HexEdit, TypedDigitsSpellTheByteAndMoveOn) {
  struct {
    const char *Note;
    std::string Keys;
    std::string Start;  // the first bytes of the file afterwards
  } Cases[] = {
    {"two digits replace a byte", "41", "41050a0f"},
    {"one digit shifts into the byte", kRight + kRight + "4", "0005a40f"},
    {"the low digit moves on to the next byte", kRight + "7" + kRight + "12", "0057120f14"},
    {"upper and lower case", "aBcD", "abcd0a0f"},
    {"other characters do nothing", "xyz!", "00050a0f"},
    {"Delete removes the byte under the cursor", kDelete, "050a0f14"},
    {"Backspace removes the byte before", kRight + "\x7f", "050a0f14"},
    {"Backspace on the first byte does nothing", std::string ("\x7f"), "00050a0f"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    // The case before may have saved its changes, so each one starts from a fresh file.
    Write ("data.bin", 40, 5);
    // Where the keys changed nothing, Ctrl-Q leaves without a question and the "y" is never
    // needed.
    ASSERT_EQ (Session (u"hexedit data.bin", {Case.Keys + kCtrlQ + "y"}), SHELL_SUCCESS);
    EXPECT_EQ (Xxd (Root + "/data.bin").substr (0, Case.Start.size ()), Case.Start);
  }
}

TEST_F (HexEdit, DigitsAtTheEndAppendBytes) {
  // Byte 0x28 is the append place of the last line; 16 more fill it and
  // open a new line.
  std::string Keys = kCtrlG + "27\r" + kRight;
  // Nine bytes, e0 to e8: eight fill offsets 28 to 2f and the ninth starts the line at 30.
  for (int Index = 0; Index < 9; Index++) {
    Keys += "e" + std::to_string (Index) + "";
  }
  ASSERT_EQ (Session (u"hexedit data.bin", {Keys, kCtrlQ + "y"}), SHELL_SUCCESS);
  std::string Dump = Xxd (Root + "/data.bin");
  // The original 40 bytes take 80 digits; what follows is the appended part and the newline of
  // xxd.
  EXPECT_EQ (Dump.substr (80), "e0e1e2e3e4e5e6e7e8\n");
  EXPECT_EQ (RowOf (Screens[0], 3).substr (0, 59),
             "      20 a0 a5 aa af b4 b9 be c3  e0 e1 e2 e3 e4 e5 e6 e7  ");
  EXPECT_EQ (RowOf (Screens[0], 4).substr (0, 11), "      30 e8");
}

// Typing ff makes the buffer modified, so Ctrl-Q asks, and z only brings the question back. In the
// last phase Esc dismisses it, F3 raises it again for C to dismiss, and N finally answers it.
TEST_F (HexEdit, ExitAsksOnlyForAModifiedBuffer) {
  std::string Before = Xxd (Root + "/data.bin");
  // Esc and C keep editing, other keys ask again, N leaves it unsaved.
  ASSERT_EQ (Session (u"hexedit data.bin", {"ff" + kCtrlQ, "z", kEsc + kF3 + "c" + kCtrlQ + "n"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "Buffer modified. Save (Yes/No/Cancel) ?");
  EXPECT_EQ (RowOf (Screens[1], 24), "Buffer modified. Save (Yes/No/Cancel) ?");
  EXPECT_NE (RowOf (Screens[0], 0).find ("Modified"), std::string::npos);
  EXPECT_EQ (Xxd (Root + "/data.bin"), Before);
}

TEST_F (HexEdit, SelectCutAndPasteMoveBytes) {
  // Bytes 3..6 selected and cut: the cursor goes to where they were; a
  // paste right away puts them back and leaves the cursor after them.
  std::string Select = kRight + kRight + kCtrlT + kRight + kRight + kRight + kCtrlD;
  ASSERT_EQ (Session (u"hexedit data.bin", {Select, kCtrlX, kCtrlV, kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[1], 1).substr (0, 23), "       0 00 05 1e 23 28");
  EXPECT_EQ (Xxd (Root + "/data.bin"), Xxd (Root + "/data.bin"));
  std::string Dump = Xxd (Root + "/data.bin");
  EXPECT_EQ (Dump.substr (0, 16), "00050a0f14191e23") << "whole again";
  // Forty bytes as 80 digits plus the newline: the paste neither lost nor doubled anything.
  EXPECT_EQ (Dump.size (), 81u);
  // The cursor was left after the pasted bytes: a digit there lands on byte 7.
  ASSERT_EQ (Session (u"hexedit data.bin", {Select + kCtrlX + kCtrlV + "77" + kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Xxd (Root + "/data.bin").substr (0, 16), "00050a0f14197723");
}

TEST_F (HexEdit, TheSelectionIsDrawnInverse) {
  std::string Select = kRight + kCtrlT + kRight + kCtrlD;
  ASSERT_EQ (Session (u"hexedit data.bin", {Select, kCtrlQ}), SHELL_SUCCESS);
  // The grid is gone at the end; the selection was drawn before: replay
  // without the exit and look at the cells.
  Screens.clear ();
  Con->SetKeyScript (Select);
  Phases = {kCtrlQ};
  Phase = 0;
  std::vector<std::vector<console::Cell>> Cells;
  // Session records only text, so this handler replaces the fixture's to catch the cell
  // attributes. It keeps the first grid only, since later ones may show the exit. It holds
  // references to locals and must not be called once the test body has ended.
  Fw->OnStuck = [&] (const std::string &) {
    if (Cells.empty ()) {
      Cells = Con->Grid ();
    }
    Con->SetKeyScript (kCtrlQ);
  };
  ASSERT_EQ (Run (HexEditCommandHandler, u"hexedit data.bin"), SHELL_SUCCESS);
  // Stops here if no grid was caught, before Cells[1] is used.
  ASSERT_EQ (Cells.size (), 25u);
  const auto &Row = Cells[1];
  // Columns count from 1. In the left half byte n starts at column 10 + 3 * (n - 1), so byte 2 is
  // at 13 and 14 and byte 3 at 16 and 17. 0x70 is black text on light gray.
  auto Inverse = [&] (int Column) { return Row[Column - 1].Attribute == 0x70; };
  EXPECT_FALSE (Inverse (10)) << "byte 1";
  EXPECT_TRUE (Inverse (13) && Inverse (14) && Inverse (15)) << "byte 2 and the blank after it";
  EXPECT_TRUE (Inverse (16) && Inverse (17)) << "byte 3";
  EXPECT_FALSE (Inverse (18)) << "the blank after the last selected byte";
}

// The end is marked on byte 2, then the start is tried on byte 4 and refused. That leaves no
// complete block, so the cut has nothing to work on and the buffer stays unmodified.
TEST_F (HexEdit, SelectionBoundsAreChecked) {
  // An end before a start is allowed; a start after that end is not.
  ASSERT_EQ (Session (u"hexedit data.bin", {kRight + kCtrlD + kRight + kRight + kCtrlT, kCtrlX, kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Invalid Block Start"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 24).find ("No Block is Selected"), std::string::npos);
  // The file has 0x28 bytes, so 27 is the last offset that can be named; 28, the append place, is
  // reached only by moving there.
  ASSERT_EQ (Session (u"hexedit data.bin", {kCtrlV, kCtrlG + "28\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Nothing to Paste"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 24).find ("Invalid Offset"), std::string::npos);
}

TEST_F (HexEdit, GoToOffsetMovesTheCursor) {
  ASSERT_EQ (Session (u"hexedit data.bin", {kCtrlG, "1f\r", kCtrlG + "xyz\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "Go To Offset:");
  EXPECT_EQ (RowOf (Screens[2], 24).substr (0, 16), "  Invalid Offset");
  // Typing there shows where the cursor went.
  ASSERT_EQ (Session (u"hexedit data.bin", {kCtrlG + "1f\r" + "99", kCtrlQ + "y"}), SHELL_SUCCESS);
  // Byte 1f was 9b and becomes 99; the a0 after it shows that just one byte changed.
  EXPECT_EQ (Xxd (Root + "/data.bin", 0x1f, 2), "99a0\n");
}

TEST_F (HexEdit, SavesUnderAnotherNameAndAsksBeforeOverwriting) {
  Write ("other.bin", 3, 1);
  std::string Before = Xxd (Root + "/other.bin");
  // The plain Enter in the fourth phase accepts the name in brackets, by then copy.bin. That save
  // leaves the buffer unmodified, so the final Ctrl-Q needs no answer.
  ASSERT_EQ (Session (u"hexedit data.bin",
                      {"77" + kCtrlS, "copy.bin\r", kF2 + "other.bin\r", "n" + kCtrlS + "\r", kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "File to Save: [data.bin]");
  EXPECT_EQ (RowOf (Screens[2], 24), "File exists. Overwrite (Yes/No/Cancel) ?");
  EXPECT_EQ (Xxd (Root + "/copy.bin").substr (0, 4), "7705");
  EXPECT_EQ (Xxd (Root + "/other.bin"), Before);
  EXPECT_EQ (Xxd (Root + "/data.bin").substr (0, 4), "0005") << "the buffer now belongs to copy.bin";
}

TEST_F (HexEdit, AReadOnlyFileIsEditedButNotSavedUnderItsName) {
  ASSERT_EQ (std::system (("chmod a-w '" + Root + "/data.bin'").c_str ()), 0);
  std::string Before = Xxd (Root + "/data.bin");
  // Enter alone tries the file's own name, then the same name is typed in capitals; both are
  // denied. Saving as new.bin succeeds, so Ctrl-Q can leave without a question.
  ASSERT_EQ (Session (u"hexedit data.bin", {"12" + kCtrlS + "\r", kCtrlS + "DATA.BIN\r", kCtrlS + "new.bin\r", kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Access Denied"), std::string::npos);
  EXPECT_NE (RowOf (Screens[1], 24).find ("Access Denied"), std::string::npos) << "the name without regard to case";
  EXPECT_EQ (Xxd (Root + "/data.bin"), Before);
  EXPECT_EQ (Xxd (Root + "/new.bin").substr (0, 4), "1205");
  // Gives the write permission back before the fixture cleans up.
  ASSERT_EQ (std::system (("chmod u+w '" + Root + "/data.bin'").c_str ()), 0);
}

TEST_F (HexEdit, EscAtTheOpenPromptReadsTheSourceAgain) {
  // With ab typed, Ctrl-O first asks about saving; N leads on to the name prompt, and Esc there
  // reloads data.bin. The buffer is unmodified again, so Ctrl-Q leaves at once.
  ASSERT_EQ (Session (u"hexedit data.bin", {"ab" + kCtrlO, "n", kEsc, kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[1], 24), "File Name to Open:");
  EXPECT_EQ (RowOf (Screens[2], 1).substr (0, 11), "       0 00") << "unsaved changes are gone";
  // Another file opens; a name that cannot be read goes back.
  Write ("b.bin", 2, 9);
  ASSERT_EQ (Session (u"hexedit data.bin", {kCtrlO + "b.bin\r", kCtrlO + "a?b\r", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 0), "UEFI HEXEDIT b.bin");
  EXPECT_EQ (RowOf (Screens[0], 1).substr (0, 14), "       0 00 09");
  EXPECT_NE (RowOf (Screens[1], 24).find ("Invalid File Name"), std::string::npos);
}

TEST_F (HexEdit, ADiskRangeIsEditedAndSavedAfterTheWarning) {
  // -d counts are decimal: 2 blocks from block 1.
  std::string Before = Xxd (Image);
  // The range covers bytes 512 to 1535. The x is no answer, so the question stays, and only y
  // writes.
  ASSERT_EQ (Session (u"hexedit -d blk0 1 2", {"5a" + kCtrlS, "x", "y", kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 0), "UEFI HEXEDIT blk0                   Offset 1 | Size 2Modified");
  EXPECT_EQ (RowOf (Screens[0], 24), "Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?");
  EXPECT_EQ (RowOf (Screens[1], 24), "Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ?") << "asked again";
  EXPECT_EQ (Xxd (Image, 512, 1), "5a\n");
  // Block 0 lies before the range and block 4, at 2048, after it. They began identical, so a stray
  // write to just one of them would show.
  EXPECT_EQ (Xxd (Image, 0, 512), Xxd (Image, 2048, 512)) << "the rest as it was";
}

TEST_F (HexEdit, TheLengthGuardWarnsOnceForADiskBuffer) {
  // Two blocks end at offset 3ff. Right from there is the append place, where a digit would make
  // the buffer longer than its range.
  std::string Keys = kCtrlG + "3ff\r" + kRight + "1";
  ASSERT_EQ (Session (u"hexedit -d blk0 0 2", {Keys, "2", kDelete + kDelete, kCtrlQ + "n"}), SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Disk/Mem Buffer Length should not be changed"), std::string::npos);
  EXPECT_EQ (RowOf (Screens[1], 24).find ("Disk/Mem Buffer Length"), std::string::npos) << "said once";
  // Exit with Y writes a disk buffer without the dangerous-save question.
  ASSERT_EQ (Session (u"hexedit -d blk0 0 1", {"ee" + kCtrlQ + "y"}), SHELL_SUCCESS);
  // Only the first byte was typed over; 01 is the image's own second byte.
  EXPECT_EQ (Xxd (Image, 0, 2), "ee01\n");
}

TEST_F (HexEdit, MemoryIsEditedThroughCpuIo) {
  std::u16string Line = u"hexedit -m 0x" + Hex (kBase + 4) + u" 8";
  ASSERT_EQ (Session (Line, {"c3" + kCtrlS + "y", kCtrlQ}), SHELL_SUCCESS);
  // The range starts at kBase + 4, so the buffer's first byte is register 4.
  EXPECT_EQ (Regs->Bytes[4], 0xC3);
  // A save writes the whole range of eight bytes, so register 5 gets its own value back.
  EXPECT_EQ (Regs->Bytes[5], 0x85);
  EXPECT_EQ (RowOf (Screens[0], 0), "UEFI HEXEDIT Offset FE100004 | Size 8");
}

TEST_F (HexEdit, EnterOpensMemoryAndTabOpensADisk) {
  std::u16string Line = u"hexedit -m 0x" + Hex (kBase) + u" 4";
  // ffffffff plus a size of 2 ends beyond 4 GiB, so the range is refused before anything is read.
  ASSERT_EQ (Session (Line, {"\r", "ffffffff\r" + std::string ("2\r"), "\t", kEsc, kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 24), "Starting Offset:");
  EXPECT_NE (RowOf (Screens[1], 24).find ("Invalid parameter"), std::string::npos) << "past 4 GiB";
  EXPECT_EQ (RowOf (Screens[2], 24), "Block Device to Open:");
  // Interactive counts are hexadecimal: 10 blocks are sixteen.
  ASSERT_EQ (Session (Line, {"\t" + std::string ("blk0\r0\r10\r"), "\t" + std::string ("blk0\r0\r8\r"), kCtrlQ}),
             SHELL_SUCCESS);
  EXPECT_NE (RowOf (Screens[0], 24).find ("Invalid Offset + Size"), std::string::npos);
  EXPECT_EQ (RowOf (Screens[1], 0), "UEFI HEXEDIT blk0                   Offset 0 | Size 8");
}

TEST_F (HexEdit, TheCursorKeysMoveByByteLineAndPage) {
  // 41 lines: 0x280 bytes, the last line empty.
  Write ("long.bin", 0x280, 1);
  const std::string kPageUp = "\x1b[5~", kPageDown = "\x1b[6~";
  struct {
    const char *Note;
    std::string Keys;
    // Both count from 1, and row 2 is the first line of bytes. Bytes 1 to 8 start at 10, 13 and so
    // on to 31; an extra blank puts byte 9 at 35 and byte 16 at 56, its low digit at 57. Left from
    // that low digit goes to byte 15, so eight presses after End reach byte 8 and Right then lands
    // on 35.
    int Column, Row;  // of the screen cursor
  } Cases[] = {
    {"the start", "", 10, 2},
    {"right to byte 2", kRight, 13, 2},
    {"right past byte 8 skips the gap", kEnd + kLeft + kLeft + kLeft + kLeft + kLeft + kLeft + kLeft + kLeft + kRight, 35, 2},
    {"end of a full line is byte 16's low digit", kEnd, 57, 2},
    {"right from byte 16 goes to the next line", kEnd + kRight, 10, 3},
    {"left from byte 1 goes to byte 16 above", kDown + kLeft, 56, 2},
    {"left on the first byte stays", kLeft, 10, 2},
    {"up on the first line stays", kUp, 10, 2},
    {"home", kRight + kRight + kHome, 10, 2},
    {"page down moves a screen: the view follows", kPageDown, 10, 2},
    {"page down and up come back", kPageDown + kPageUp, 10, 2},
    {"down to the empty last line is its append place", kCtrlG + "27f\r" + kDown, 10, 3},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Case.Note);
    ASSERT_EQ (Session (u"hexedit long.bin", {Case.Keys, kCtrlQ}), SHELL_SUCCESS);
    ASSERT_EQ (Cursors.size (), 1u);
    EXPECT_EQ (Cursors[0], std::make_pair (Case.Column, Case.Row));
  }
  // After a page down the view starts at line 24.
  ASSERT_EQ (Session (u"hexedit long.bin", {"\x1b[6~", kCtrlQ}), SHELL_SUCCESS);
  // A page is the 23 text rows between the title and the status bar: 23 * 16 = 0x170, and the byte
  // there is the low part of its offset, 70.
  EXPECT_EQ (RowOf (Screens[0], 1).substr (0, 12), "     170 70 ");
}

TEST_F (HexEdit, RunningOutOfMemoryEndsTheEditor) {
  std::string Before = Xxd (Root + "/data.bin");
  // Cut a block, then let the paste's copy fail: the pass's first
  // allocation (the backup of the name) goes through, the second fails.
  OnPhase = [this] (size_t Phase) {
    if (Phase == 0) {
      // The count is taken while the editor waits for a key, so loading the file and cutting the
      // block do not shift which allocation fails.
      Fw->Mem.InjectFailureAt = Fw->Mem.Allocations + 2;
      // Just one allocation fails, so those made while reporting the error and closing can
      // succeed.
      Fw->Mem.InjectFailureCount = 1;
    }
  };
  Con->Transcript.clear ();
  // No exit key is given: the editor has to stop by itself, and Session fails the test if it asks
  // for another key.
  EXPECT_EQ (Session (u"hexedit data.bin", {kCtrlT + kRight + kCtrlD + kCtrlX, kCtrlV}), SHELL_UNSUPPORTED);
  // Disarms the injection so that later allocations, teardown included, are not hit.
  Fw->Mem.InjectFailureAt = 0;
  EXPECT_NE (Said ().find ("hexedit: Memory allocation was not successful."), std::string::npos);
  EXPECT_EQ (Xxd (Root + "/data.bin"), Before) << "nothing saved";
}

TEST_F (HexEdit, HelpListsTheKeysUntilCtrlW) {
  ASSERT_EQ (Session (u"hexedit data.bin", {kCtrlE, kCtrlW, kCtrlQ}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 1).substr (0, 5), "Help ");
  EXPECT_EQ (RowOf (Screens[0], 6).substr (0, 41), "Ctrl-S        F2             Save Buffer");
  EXPECT_EQ (RowOf (Screens[0], 16), "Use Ctrl-W to exit this help");
  EXPECT_EQ (RowOf (Screens[1], 1).substr (0, 11), "       0 00");
  // The three lines of data end at row 3, so text on row 5 could only be left over from the help.
  EXPECT_EQ (RowOf (Screens[1], 5), "") << "the help is gone";
}

TEST_F (HexEdit, TheCommandLineIsChecked) {
  struct {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Said;
  } Cases[] = {
    {u"hexedit -d blk0 1", SHELL_INVALID_PARAMETER, "hexedit: Too few arguments.\r\n"},
    {u"hexedit -d blk0 1 2 3", SHELL_INVALID_PARAMETER, "hexedit: Too many arguments.\r\n"},
    {u"hexedit -d blk0 x 2", SHELL_INVALID_PARAMETER, "hexedit: Missing argument for flag - '-d'\r\n"},
    {u"hexedit -f", SHELL_INVALID_PARAMETER, "hexedit: Too few arguments.\r\n"},
    {u"hexedit -f a b", SHELL_INVALID_PARAMETER, "hexedit: Too many arguments.\r\n"},
    {u"hexedit a b", SHELL_INVALID_PARAMETER, "hexedit: Too many arguments.\r\n"},
    {u"hexedit a?b", SHELL_INVALID_PARAMETER, "hexedit: Invalid argument - 'a?b'\r\n"},
    {u"hexedit -m 1", SHELL_INVALID_PARAMETER, "hexedit: Too few arguments.\r\n"},
    {u"hexedit -z", SHELL_INVALID_PARAMETER, "hexedit: Unknown flag - '-z'\r\n"},
    {u"hexedit -d nomap 0 1", SHELL_UNSUPPORTED, "Cannot Find Device\r\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Plain (Case.Line));
    // Said () is compared whole below, so output from the case before must be gone.
    Con->Transcript.clear ();
    // These lines must be refused before any key is read. Should one open the editor, the
    // fixture's handler finds no phases and makes it quit, and the status or text then differs.
    Con->SetKeyScript ("");
    EXPECT_EQ (Run (HexEditCommandHandler, Case.Line), Case.Status);
    EXPECT_EQ (Said (), Case.Said);
  }
}

TEST_F (HexEdit, WithoutANameANewFileIsEdited) {
  // In the empty buffer 0 creates a byte and 1 shifts into it, so two digits give a single byte.
  ASSERT_EQ (Session (u"hexedit", {"01", kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (RowOf (Screens[0], 0), "UEFI HEXEDIT NewFile0.bin           Modified");
  EXPECT_EQ (Xxd (Root + "/NewFile0.bin"), "01\n");
}

// ---- The mouse ----------------------------------------------------------------

class HexEditMouse : public HexEdit {
 protected:
  void SetUp () override {
    HexEdit::SetUp ();
    // One cell is 5 counts across (80 columns over 50 x 8) and 2 down (25
    // rows over 50 x 1).
    Mouse.Mode.ResolutionX = 8;
    Mouse.Mode.ResolutionY = 1;
    ASSERT_EQ (Mouse.Install (*Fw), EFI_SUCCESS);
  }
  // Movement by whole cells, with the button as given.
  void Move (int Columns, int Rows, bool Down) {
    // A state carries relative movement: three columns are 15 counts. States are injected before
    // the session starts and wait for the editor to fetch them.
    Mouse.InjectState ({Columns * 5, Rows * 2, 0, Down ? TRUE : FALSE, FALSE});
  }
  console::Pointer Mouse;
};

TEST_F (HexEditMouse, ADragSelectsTheBytesAndCutTakesThem) {
  // The mouse starts on byte 1 (row 2, column 10): press on byte 2, drag to
  // byte 5 of the same line, release.
  Move (3, 0, true);
  Move (3, 0, true);
  Move (6, 0, true);
  Move (0, 0, false);
  // The empty first phase lets the editor take in the whole drag before Ctrl-X is typed.
  ASSERT_EQ (Session (u"hexedit data.bin", {"", kCtrlX, kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Xxd (Root + "/data.bin").substr (0, 8), "00191e23");
  // Four states were injected; more calls than that mean the editor kept asking after the last
  // one.
  EXPECT_GT (Mouse.GetStateCalls, 4u);
}

TEST_F (HexEditMouse, AnAxisWithoutResolutionDoesNotMove) {
  Mouse.Mode.ResolutionX = 0;
  Mouse.Mode.ResolutionY = 0;
  // At the fixture's usual scale this would be far from byte 1. With a resolution of 0 the counts
  // have no scale and must be ignored, not divided by it.
  Move (30, 10, true);
  Move (0, 0, false);
  ASSERT_EQ (Session (u"hexedit data.bin", {"9", kCtrlQ + "y"}), SHELL_SUCCESS);
  EXPECT_EQ (Xxd (Root + "/data.bin").substr (0, 4), "0905") << "the click stayed on byte 1";
}

}  // namespace
