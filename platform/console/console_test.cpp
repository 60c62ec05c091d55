// The console: wrapping and scrolling on the cell grid, modes, the terminal
// rendering, key decoding, key notify matching and scripted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"

namespace {

// Drives the console through the same protocol pointers an image would use, then compares the
// results with the cell grid, the transcript and the notify counter. SetUp resets the firmware,
// installs the console into it and takes the output protocol from the system table, so a test body
// starts with a working console. Output tests write through Out and read Con back; input tests
// inject bytes or set a key script and read keys through the boot services and input protocols.
// The decoder tests need no firmware and feed a KeyDecoder directly, and the death test builds its
// own console inside the child process.
class ConsoleTest : public testing::Test {
 protected:
  // Small modes let short strings reach the edges: in mode 0 the eleventh character wraps and a
  // fourth row scrolls.
  console::Console Con{{{10, 3}, {20, 5}}};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out;
  EFI_SYSTEM_TABLE *St;
  void SetUp () override {
    // Reset has to precede Install, because the system table read below must be the one the
    // console has just been installed into.
    dxe::Reset ();
    Con.Install (dxe::Current ());
    St = &dxe::Current ().SystemTable;
    Out = St->ConOut;
  }
};

TEST_F (ConsoleTest, TextWrapsAtTheLastColumnAndScrollsAtTheBottom) {
  // The text needs five rows: "0123456789", "ab" after the wrap, then the three lines. The grid
  // has three, so two scrolls drop the first two rows.
  ASSERT_EQ (Out->OutputString (Out, u"0123456789ab\r\nline2\r\nline3\r\nline4"), EFI_SUCCESS);
  EXPECT_EQ (Con.Screen (), "line2\nline3\nline4\n");
  EXPECT_EQ (Out->Mode->CursorColumn, 5);
  EXPECT_EQ (Out->Mode->CursorRow, 2);
  // Backspace moves left without erasing; a line feed alone keeps the column.
  Out->OutputString (Out, u"\b\bX\n");
  // From column 5 the two backspaces lead to column 3, where X replaces the "e" of "line4". The
  // line feed then scrolls that row up to row 1 and leaves the cursor in column 4.
  EXPECT_EQ (Con.Row (1), "linX4");
  EXPECT_EQ (Con.Row (2), "");
  EXPECT_EQ (Out->Mode->CursorColumn, 4);
}

TEST_F (ConsoleTest, AttributesColourTheCellsWritten) {
  ASSERT_EQ (Out->SetAttribute (Out, EFI_TEXT_ATTR (EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  Out->OutputString (Out, u"A");
  EXPECT_EQ (Con.Grid ()[0][0].Attribute, EFI_YELLOW | EFI_BACKGROUND_BLUE);
  // The neighbouring cell keeps its default colours: setting the attribute recolours nothing until
  // a character is written or the screen is cleared.
  EXPECT_EQ (Con.Grid ()[0][1].Attribute, EFI_LIGHTGRAY);
  EXPECT_EQ (Out->SetAttribute (Out, 0x80), EFI_UNSUPPORTED);
  ASSERT_EQ (Out->ClearScreen (Out), EFI_SUCCESS);
  // Clearing fills the grid with the current attribute, checked at the last cell of the 10 x 3
  // mode.
  EXPECT_EQ (Con.Grid ()[2][9].Attribute, EFI_YELLOW | EFI_BACKGROUND_BLUE);
}

TEST_F (ConsoleTest, ModesAndCursorFollowTheRules) {
  UINTN Columns, Rows;
  // MaxMode is a count, so the valid mode numbers here are 0 and 1, and 2 is the first to be
  // refused.
  EXPECT_EQ (Out->Mode->MaxMode, 2);
  ASSERT_EQ (Out->QueryMode (Out, 1, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ (Columns, 20u);
  EXPECT_EQ (Rows, 5u);
  EXPECT_EQ (Out->QueryMode (Out, 2, &Columns, &Rows), EFI_UNSUPPORTED);
  ASSERT_EQ (Out->SetMode (Out, 1), EFI_SUCCESS);
  EXPECT_EQ (Con.Grid ().size (), 5u);
  EXPECT_EQ (Out->SetCursorPosition (Out, 19, 4), EFI_SUCCESS);
  // Positions count from zero, so with 20 columns the last valid one is 19.
  EXPECT_EQ (Out->SetCursorPosition (Out, 20, 0), EFI_UNSUPPORTED);
  Out->OutputString (Out, u"Z");  // last cell: wraps and scrolls
  // Z was written on row 4, and the scroll that followed its wrap moved it to row 3. Row () cuts
  // trailing blanks, but the 19 leading ones remain.
  EXPECT_EQ (Con.Row (3), std::string (19, ' ') + "Z");
  EXPECT_EQ (Out->Mode->CursorRow, 4);
  EXPECT_EQ (Out->SetMode (Out, 7), EFI_UNSUPPORTED);
}

TEST_F (ConsoleTest, TerminalRenderingRemapsColoursAndWritesBoxCharactersAsUtf8) {
  Out->SetAttribute (Out, EFI_TEXT_ATTR (EFI_LIGHTRED, EFI_BLUE));
  CHAR16 Box[] = {BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, 0};
  Out->OutputString (Out, Box);
  std::vector<bool> Dirty = {true, false, false};
  std::string Text = console::TerminalRenderer::Render (Con.Grid (), 2, 0, true, Dirty);
  // EFI red (4) is ANSI 1; EFI blue (1) is ANSI 4.
  EXPECT_NE (Text.find ("\x1B[0;91;44m\xE2\x94\x8C\xE2\x94\x80"), std::string::npos);
  // Render takes the cursor from zero, column before row, while the terminal addresses from one,
  // row before column: (2, 0) becomes "1;3".
  EXPECT_NE (Text.find ("\x1B[1;3H"), std::string::npos);
  EXPECT_EQ (Text.find ("\x1B[2;1H"), std::string::npos);  // clean rows are not redrawn
}

// Text an image prints must not drive the terminal: a byte shown as its
// character (the hex editor's character column) can be a C1 control.
TEST_F (ConsoleTest, TerminalRenderingNeverPassesControlCharacters) {
  // 0x9B is the one-byte form of ESC [, so followed by "2J" it would erase the display if it
  // reached a terminal that honours C1 controls.
  CHAR16 Text[] = {u'a', 0x9B, u'2', u'J', 0x7F, 0x85, 0x1B, u'b', 0};
  Out->OutputString (Out, Text);
  std::vector<bool> Dirty = {true, false, false};
  std::string Shown = console::TerminalRenderer::Render (Con.Grid (), 0, 0, true, Dirty);
  // 0x9B, 0x7F and 0x85 each appear as U+FFFD, and 0x1B as a blank. The literal is split before
  // "2J" because a hex escape would otherwise take the 2 as another digit.
  EXPECT_NE (Shown.find ("a\xEF\xBF\xBD" "2J\xEF\xBF\xBD\xEF\xBF\xBD b"), std::string::npos);
  // C2 9B is U+009B in UTF-8, which a terminal may still obey as a control, so the encoded form
  // must be absent too.
  EXPECT_EQ (Shown.find ("\xC2\x9B"), std::string::npos);
  EXPECT_EQ (Shown.find ("\xC2\x85"), std::string::npos);
}

TEST (KeyDecoder, TerminalBytesBecomeKeys) {
  struct Row {
    const char *Note;
    std::string Bytes;
    UINT16 Scan;
    CHAR16 Char;
    UINT32 Shift;
  };
  // Each row must decode to exactly one key. Modifier numbers are one more than their bits: 5
  // gives 4, Control; 6 gives 5, Shift and Control. 99 lies outside 2..16, so the key arrives
  // without a shift state.
  const Row Rows[] = {
    {"letter", "a", SCAN_NULL, u'a', 0},
    {"cursor up", "\x1B[A", SCAN_UP, 0, 0},
    {"cursor left, application mode", "\x1BOD", SCAN_LEFT, 0, 0},
    {"home", "\x1B[1~", SCAN_HOME, 0, 0},
    {"delete", "\x1B[3~", SCAN_DELETE, 0, 0},
    {"page down", "\x1B[6~", SCAN_PAGE_DOWN, 0, 0},
    {"F1", "\x1BOP", SCAN_F1, 0, 0},
    {"F7", "\x1B[18~", SCAN_F7, 0, 0},
    {"F12", "\x1B[24~", SCAN_F12, 0, 0},
    {"escape alone", "\x1B", SCAN_ESC, 0, 0},
    {"delete key sends backspace", "\x7F", SCAN_NULL, CHAR_BACKSPACE, 0},
    {"enter", "\r", SCAN_NULL, CHAR_CARRIAGE_RETURN, 0},
    {"line feed is enter too", "\n", SCAN_NULL, CHAR_CARRIAGE_RETURN, 0},
    {"control-C", "\x03", SCAN_NULL, 0x03, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED},
    {"two-byte UTF-8", "\xC3\xA9", SCAN_NULL, 0x00E9, 0},
    // Modifiers: the second CSI number, or a digit after SS3.
    {"control up", "\x1B[1;5A", SCAN_UP, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED},
    {"shift end", "\x1B[1;2F", SCAN_END, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED},
    {"alt delete", "\x1B[3;3~", SCAN_DELETE, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED},
    {"control shift F5", "\x1B[15;6~", SCAN_F5, 0,
     EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED | EFI_LEFT_CONTROL_PRESSED},
    {"shift F1 by SS3", "\x1BO2P", SCAN_F1, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED},
    {"home by SS3", "\x1BOH", SCAN_HOME, 0, 0},
    {"back tab", "\x1B[Z", SCAN_NULL, CHAR_TAB, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED},
    {"Linux console F3", "\x1B[[C", SCAN_F3, 0, 0},
    {"a modifier number past any key", "\x1B[1;99A", SCAN_UP, 0, 0},
    {"box character", "\xE2\x94\x80", SCAN_NULL, 0x2500, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    console::KeyDecoder D;
    std::vector<EFI_KEY_DATA> Keys = D.Feed (R.Bytes);
    // Feed holds back a lone ESC because more bytes could follow; Finish releases it as the Escape
    // key.
    for (const EFI_KEY_DATA &K : D.Finish ()) {
      Keys.push_back (K);
    }
    // An assertion rather than an expectation, since the checks below index Keys[0].
    ASSERT_EQ (Keys.size (), 1u);
    EXPECT_EQ (Keys[0].Key.ScanCode, R.Scan);
    EXPECT_EQ (Keys[0].Key.UnicodeChar, R.Char);
    EXPECT_EQ (Keys[0].KeyState.KeyShiftState, R.Shift);
  }
  // Malformed: an unknown sequence is dropped; a bad UTF-8 lead byte too.
  console::KeyDecoder D;
  // 99 names no key, yet the whole sequence is consumed. The same decoder is used below, so
  // nothing may stay behind in it.
  EXPECT_TRUE (D.Feed ("\x1B[99~").empty ());
  EXPECT_TRUE (D.Feed ("\xFF").empty ());
  // A sequence split across reads waits for its end.
  EXPECT_TRUE (D.Feed ("\x1B[").empty ());
  // The held "ESC [" and this B together make one cursor down key.
  EXPECT_EQ (D.Feed ("B").size (), 1u);
}

// A number too large for any key once overflowed a signed integer; the cap
// on parameter bytes holds for a key file read whole as for a terminal.
TEST (KeyDecoder, LongParametersNameNoKeyWhetherOrNotMoreBytesCome) {
  // Decodes the bytes to readable text, Escape as "<esc>" and other keys by their character.
  // Without Whole, Finish is never called, so the result shows what Feed decides alone.
  auto Decode = [] (const std::string &Bytes, bool Whole) {
    console::KeyDecoder D;
    std::vector<EFI_KEY_DATA> Keys = D.Feed (Bytes);
    for (const EFI_KEY_DATA &K : Whole ? D.Finish () : std::vector<EFI_KEY_DATA> ()) {
      Keys.push_back (K);
    }
    std::string Text;
    for (const EFI_KEY_DATA &K : Keys) {
      Text += K.Key.ScanCode == SCAN_ESC ? std::string ("<esc>") : std::string (1, static_cast<char> (K.Key.UnicodeChar));
    }
    return Text;
  };
  for (bool Whole : {true, false}) {
    SCOPED_TRACE (Whole ? "read whole" : "still arriving");
    // Ten digits are within the cap of 14 parameter bytes. The value stops growing at 99999,
    // matches no key, and the sequence is dropped, leaving x.
    EXPECT_EQ (Decode ("\x1B[9999999999~x", Whole), "x");
    // At the fifteenth parameter byte the decoder stops looking for a final byte. It removes just
    // the ESC as a key, and the rest comes through as ordinary characters.
    EXPECT_EQ (Decode ("\x1B[99999999999999999999999~x", Whole), "<esc>[99999999999999999999999~x");
    // Semicolons count toward the cap as digits do.
    EXPECT_EQ (Decode ("\x1B[1;1;1;1;1;1;1;1;1;1;~x", Whole), "<esc>[1;1;1;1;1;1;1;1;1;1;~x");
  }
  // The delete key behind the zeros is still a key.
  console::KeyDecoder D;
  std::vector<EFI_KEY_DATA> Keys = D.Feed ("\x1B[0000000000003~");
  ASSERT_EQ (Keys.size (), 1u);
  EXPECT_EQ (Keys[0].Key.ScanCode, SCAN_DELETE);
}

// A key notify function receives nothing but the key, so the count has to be global, and the test
// using it clears it first.
int gNotified;
EFI_STATUS EFIAPI CountKey (EFI_KEY_DATA *) {
  ++gNotified;
  return EFI_SUCCESS;
}

TEST_F (ConsoleTest, KeyNotifyMatchesCharacterScanAndShiftState) {
  gNotified = 0;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex;
  ASSERT_EQ (St->BootServices->HandleProtocol (St->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid, (VOID **) &Ex),
             EFI_SUCCESS);
  // The character and shift state are those the decoder produces for byte 0x03; the plain "c" sent
  // before it must not match.
  EFI_KEY_DATA CtrlC{};
  CtrlC.Key.UnicodeChar = 0x03;
  CtrlC.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  VOID *Handle = nullptr, *Same = nullptr;
  ASSERT_EQ (Ex->RegisterKeyNotify (Ex, &CtrlC, CountKey, &Handle), EFI_SUCCESS);
  ASSERT_EQ (Ex->RegisterKeyNotify (Ex, &CtrlC, CountKey, &Same), EFI_SUCCESS);
  // Registering the same key and function again returns the existing handle, so one key press
  // calls the function once and one unregister removes it.
  EXPECT_EQ (Handle, Same);
  Con.InjectBytes ("c\x03");
  EXPECT_EQ (gNotified, 1);
  // The key stays for the reader.
  EFI_KEY_DATA Key;
  ASSERT_EQ (Ex->ReadKeyStrokeEx (Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.Key.UnicodeChar, u'c');
  ASSERT_EQ (Ex->ReadKeyStrokeEx (Ex, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.Key.UnicodeChar, 0x03);
  EXPECT_EQ (Ex->ReadKeyStrokeEx (Ex, &Key), EFI_NOT_READY);
  ASSERT_EQ (Ex->UnregisterKeyNotify (Ex, Handle), EFI_SUCCESS);
  EXPECT_EQ (Ex->UnregisterKeyNotify (Ex, Handle), EFI_INVALID_PARAMETER);
  Con.InjectBytes ("\x03");
  EXPECT_EQ (gNotified, 1);
}

TEST_F (ConsoleTest, ScriptedKeysArriveThroughWaitForKey) {
  Con.SetKeyScript ("y\x1B[B");
  EFI_INPUT_KEY Key;
  UINTN Index;
  ASSERT_EQ (St->BootServices->WaitForEvent (1, &St->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  ASSERT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.UnicodeChar, u'y');
  ASSERT_EQ (St->BootServices->WaitForEvent (1, &St->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  ASSERT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ (Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_NOT_READY);
  // With the script used up, waiting for another key can never end.
  std::string Why;
  // The handler records the message and returns, so the test can go on to check it.
  dxe::Current ().OnStuck = [&] (const std::string &Text) { Why = Text; };
  St->BootServices->WaitForEvent (1, &St->ConIn->WaitForKey, &Index);
  EXPECT_NE (Why.find ("no input left"), std::string::npos);
}

// A program that polls (CheckEvent, then a pause) instead of waiting: once
// the script is used up, polls with nothing shown in between end the run;
// output in between starts the count again.
TEST_F (ConsoleTest, PollingForKeysAfterTheScriptIsUsedUpIsStuck) {
  Con.SetKeyScript ("k");
  Con.IdlePollLimit = 50;
  // Both limits must be passed. Each loop of 40 polls stalls 50 us a time, 2 ms in all, which
  // exceeds the time limit but stays below 50 polls.
  Con.IdleTimeNs = 1000000;  // 1 ms of virtual time
  int Stuck = 0;
  dxe::Current ().OnStuck = [&] (const std::string &Text) {
    Stuck++;
    EXPECT_NE (Text.find ("key script was used up"), std::string::npos);
  };
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  EFI_INPUT_KEY Key;
  ASSERT_EQ (Bs->CheckEvent (St->ConIn->WaitForKey), EFI_SUCCESS);
  ASSERT_EQ (St->ConIn->ReadKeyStroke (St->ConIn, &Key), EFI_SUCCESS);
  for (int Pass = 0; Pass < 40; Pass++) {
    EXPECT_EQ (Bs->CheckEvent (St->ConIn->WaitForKey), EFI_NOT_READY);
    Bs->Stall (50);
  }
  CHAR16 Dot[] = u".";
  St->ConOut->OutputString (St->ConOut, Dot);
  for (int Pass = 0; Pass < 40; Pass++) {
    Bs->CheckEvent (St->ConIn->WaitForKey);
    Bs->Stall (50);
  }
  EXPECT_EQ (Stuck, 0) << "fewer than 50 polls since the last output";
  // With the 40 polls since the dot these make 60, crossing the poll limit; a single report is
  // expected although polling goes on after it.
  for (int Pass = 0; Pass < 20; Pass++) {
    Bs->CheckEvent (St->ConIn->WaitForKey);
    Bs->Stall (50);
  }
  EXPECT_EQ (Stuck, 1);
}

TEST (ConsoleDeath, AnEmptyKeyScriptEndsTheRunWithAMessage) {
  // The statement runs in a child process and sets no OnStuck handler, so the wait must end that
  // process with code 3 and the message on standard error.
  EXPECT_EXIT (
    {
      dxe::Reset ();
      console::Console Con;
      Con.Install (dxe::Current ());
      Con.SetKeyScript ("");
      EFI_SYSTEM_TABLE *St = &dxe::Current ().SystemTable;
      UINTN Index;
      St->BootServices->WaitForEvent (1, &St->ConIn->WaitForKey, &Index);
    },
    testing::ExitedWithCode (3), "no input left to deliver");
}

TEST_F (ConsoleTest, OutputFailureCanBeInjectedAndTheTranscriptKeepsWhatWasWritten) {
  Out->OutputString (Out, u"kept");
  Con.InjectOutputStatus = EFI_DEVICE_ERROR;
  // The injected status is returned to the caller, and the refused text must not reach the
  // transcript.
  EXPECT_EQ (Out->OutputString (Out, u"lost"), EFI_DEVICE_ERROR);
  EXPECT_EQ (Con.Transcript, u"kept");
}

}  // namespace
