// The editors' bars drawn on the emulated console's cell grid, with keys
// queued before each call: nothing waits on time.
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_test.h"

#include <fstream>

namespace {

using editor_test::gWrites;

// Drives the title, status and prompt bars, the menu dispatch and the help screen through an
// emulated 25 by 80 console, then compares rows, cells and attributes with what should be drawn.
// Keys are queued first, because the prompt and help calls read until a key ends them. The fixture
// brings up the prompt bar for each test, while a test that needs the title bar, status bar or
// menu starts it itself. Commands report through global counters, which are cleared before a count
// matters.
EFI_KEY_DATA Key (CHAR16 Char, UINT16 Scan = 0, UINT32 Shift = 0) {
  EFI_KEY_DATA Data{};
  Data.Key.UnicodeChar = Char;
  Data.Key.ScanCode = Scan;
  Data.KeyState.KeyShiftState = Shift;
  return Data;
}

// Run counts, indexed by control code or by function key number, so 5 stands for Ctrl-E and 9 for
// F9. The two uses share slots and need clearing in between.
int gRan[kEditorControlKeys];
// EDITOR_COMMAND takes no argument, so a command cannot be told which slot to count in. The
// template parameter makes a separate function for each slot.
template <int N>
EFI_STATUS Mark () {
  gRan[N]++;
  return EFI_SUCCESS;
}

class Bars : public editor_test::EditorScreenTest {
 protected:
  void SetUp () override {
    EditorScreenTest::SetUp ();
    PromptBarInit (InputEx ());
    memset (gRan, 0, sizeof gRan);
  }
  // The bars are module state that would outlive the fixture object, so the four parts are taken
  // down here, including those the test did not start.
  void TearDown () override {
    MainTitleBarCleanup ();
    StatusBarCleanup ();
    PromptBarCleanup ();
    MainMenuCleanup ();
    EditorScreenTest::TearDown ();
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx () { return &Con->InputEx.Protocol; }
  void Keys (std::initializer_list<EFI_KEY_DATA> List) {
    for (const EFI_KEY_DATA &K : List) {
      Con->InjectKey (K);
    }
  }
  void Type (const std::string &Text) {
    for (char C : Text) {
      Con->InjectKey (Key ((CHAR16) C));
    }
  }
  std::string Answer () { return Plain ((const char16_t *) PromptBarGetString ()); }
  static std::string Pad (size_t Count) { return std::string (Count, ' '); }
  // The 80-column status row: Left, then the mode box at column 60.
  static std::string Status (const std::string &Left, const std::string &Mode) {
    // Left may hold at most 59 characters, since the unsigned subtraction would wrap beyond that.
    // With a three-letter Mode the text is 59 + 1 + 3 + 1 + 15 = 79 characters, one short of the
    // row, as writing the last cell would scroll the console.
    return Left + Pad (59 - Left.size ()) + "|" + Mode + "|   Help: Ctrl-E";
  }
  // Grid indices are 0-based while the bar calls take 1-based rows, so row 25 of a call is At (24,
  // ...) here.
  const console::Cell &At (int Row, int Column) { return Con->Grid ()[Row][Column]; }
};

TEST_F (Bars, ClearingTheLastRowLeavesItsLastCellSoTheScreenNeverScrolls) {
  gST->ConOut->SetCursorPosition (gST->ConOut, 0, 0);
  Con->Write ((const CHAR16 *) u"top");
  gST->ConOut->SetCursorPosition (gST->ConOut, 0, 24);
  Con->Write ((const CHAR16 *) u"bottom row text");
  // Dropping the lengths recorded while the rows were filled leaves just the writes of
  // EditorClearLine to compare.
  gWrites.clear ();
  EditorClearLine (25, 80, 25);
  EXPECT_EQ (Con->Row (0), "top") << "no scroll";
  EXPECT_EQ (Con->Row (24), "");
  EXPECT_EQ (gWrites, std::vector<size_t> ({79}));
  // Wide rows go out in pieces of at most 199 characters.
  gWrites.clear ();
  // Row 3 is not the last of 25, so the full width is written: 199 + 199 + 52 = 450.
  EditorClearLine (3, 450, 25);
  EXPECT_EQ (gWrites, std::vector<size_t> ({199, 199, 52}));
  EXPECT_EQ (Con->Row (0), "top");
}

TEST_F (Bars, FileNames) {
  // The name part alone counts towards the limit: "fs0:\" adds five characters, yet 255 more still
  // pass and 256 fail. "fs0:\dir\" fails because nothing follows the last backslash.
  struct {
    std::u16string Name;
    bool Valid;
  } Cases[] = {
    {u"a.txt", true},
    {u"fs0:b", true},
    {u"fs0:\\dir\\x", true},
    {u"fs0:\\dir\\", false},
    {u"", false},
    {u"what?.txt", false},
    {u"a|b", false},
    {u"a\"b", false},
    {u"a*", false},
    {u"a/b", false},
    {u"a<b>", false},
    {u"tab\there", false},
    {u"fs0:\\" + std::u16string (300, u'n'), false},
    {u"fs0:\\" + std::u16string (255, u'n'), true},
    {u"fs0:\\" + std::u16string (256, u'n'), false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ (EditorIsValidFileName ((const CHAR16 *) Case.Name.c_str ()) == TRUE, Case.Valid)
        << Plain (Case.Name.substr (0, 40));
  }
  EXPECT_FALSE (EditorIsValidFileName (nullptr));
}

TEST_F (Bars, TheDefaultNameIsTheFirstThatDoesNotExist) {
  std::string Root = Mount (u"fs0:");
  Enter (u"fs0:\\");
  // The extensions are numbered apart: txt has 0 and 1 taken and gets 2, while bin has just 0
  // taken and gets 1.
  for (const char *Name : {"NewFile0.txt", "NewFile1.txt", "NewFile0.bin"}) {
    std::ofstream (Root + "/" + Name) << "x";
  }
  CHAR16 *Name = EditorGetDefaultFileName (u"txt");
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (Plain ((const char16_t *) Name), "NewFile2.txt");
  // The name is a pool copy owned by the caller, so it is freed before the pointer is reused.
  PoolFree (Name);
  Name = EditorGetDefaultFileName (u"bin");
  ASSERT_NE (Name, nullptr);
  EXPECT_EQ (Plain ((const char16_t *) Name), "NewFile1.bin");
  PoolFree (Name);
}

TEST_F (Bars, TheTitleBarShowsNameKindAndStateInReverseVideo) {
  // The bar swaps the current colours, so a known pair is set first: light gray on blue must come
  // out as blue on light gray.
  gST->ConOut->SetAttribute (gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE);
  ASSERT_EQ (MainTitleBarInit (u"UEFI EDIT"), EFI_SUCCESS);
  struct {
    std::u16string Name;
    UINTN Type;
    BOOLEAN ReadOnly, Modified;
    std::string Row;
  } Cases[] = {
    // The name takes 20 columns and three spaces.
    {u"fs0:\\dir\\a.txt", EditorFileAscii, FALSE, FALSE, "UEFI EDIT a.txt" + Pad (18) + "     ASCII"},
    {u"b.txt", EditorFileUnicode, TRUE, TRUE,
     "UEFI EDIT b.txt" + Pad (18) + "     UNICODE   ReadOnly   Modified"},
    {u"abcdefghijklmnopqrstu", EditorFileAscii, FALSE, TRUE,
     "UEFI EDIT abcdefghijklmnopq...        ASCII" + Pad (16) + "Modified"},
    {u"abcdefghijklmnopqrst", EditorFileNone, FALSE, FALSE, "UEFI EDIT abcdefghijklmnopqrst"},
  };
  // Columns keep their width when a field is empty. "a.txt" is padded by 15 to 20 and then by 3,
  // giving 18 spaces. A 21-letter name is cut to 17 letters and "...". Without ReadOnly, the gap
  // between ASCII and Modified is 2 + 3 + 8 + 3 = 16.
  for (const auto &Case : Cases) {
    MainTitleBarRefresh ((const CHAR16 *) Case.Name.c_str (), Case.Type, Case.ReadOnly, Case.Modified, 80, 25, 0,
                         0);
    EXPECT_EQ (Con->Row (0), Case.Row);
  }
  EXPECT_EQ (At (0, 0).Attribute, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  EXPECT_EQ (At (0, 79).Attribute, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY) << "the whole row";
  EXPECT_EQ (gST->ConOut->Mode->Attribute, EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE) << "restored";
  ASSERT_EQ (MainTitleBarInit (u"UEFI HEXEDIT"), EFI_SUCCESS);
  // Offset and size are shown in hexadecimal without a prefix, so 0x200 reads "200".
  MainTitleBarRefresh (u"blk0", EditorFileDisk, FALSE, TRUE, 80, 25, 0x10, 0x200);
  EXPECT_EQ (Con->Row (0), "UEFI HEXEDIT blk0" + Pad (19) + "Offset 10 | Size 200Modified");
  // Without a file name just the title is drawn, even though a file type is given.
  MainTitleBarRefresh (nullptr, EditorFileHexFile, FALSE, FALSE, 80, 25, 0, 0);
  EXPECT_EQ (Con->Row (0), "UEFI HEXEDIT");
}

TEST_F (Bars, TheStatusBarDrawsOnlyWhenChangedOrAsked) {
  gST->ConOut->SetAttribute (gST->ConOut, EFI_WHITE | EFI_BACKGROUND_BLUE);
  ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
  StatusBarRefresh (25, 80, 3, 7, TRUE);
  EXPECT_EQ (Con->Row (24), Status (" 3,7", "INS"));
  EXPECT_EQ (At (24, 0).Attribute, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY) << "white's low bits as background";
  EXPECT_EQ (At (24, 79).Char, u' ');
  EXPECT_EQ (Con->Row (0), "") << "no scroll";
  EXPECT_EQ (gST->ConOut->Mode->Attribute, EFI_WHITE | EFI_BACKGROUND_BLUE);
  EXPECT_TRUE (gST->ConOut->Mode->CursorVisible);

  // Emptying the transcript makes any output of the second, identical refresh visible.
  Con->Transcript.clear ();
  StatusBarRefresh (25, 80, 3, 7, TRUE);
  EXPECT_TRUE (Con->Transcript.empty ()) << "nothing new, nothing asked";

  // A new message is enough to cause a redraw, with no call to StatusBarSetRefresh. The all-ones
  // row hides the position although the column is 1.
  ASSERT_EQ (StatusBarSetStatusString (u"Unknown Command"), EFI_SUCCESS);
  StatusBarRefresh (25, 80, kEditorNoPosition, 1, FALSE);
  EXPECT_EQ (Con->Row (24), Status ("  Unknown Command", "OVR"));
  // The message lasts for one draw: the next redraw that brings no new text clears it and shows
  // the position again.
  StatusBarSetRefresh ();
  StatusBarRefresh (25, 80, 1, 1, FALSE);
  EXPECT_EQ (Plain ((const char16_t *) StatusBarGetString ()), "") << "a redraw without news drops the message";
  EXPECT_EQ (Con->Row (24), Status (" 1,1", "OVR"));
}

TEST_F (Bars, ThePromptReadsAnAnswerWithinItsLimit) {
  ASSERT_EQ (PromptBarSetPrompt (u"Go To Line:"), EFI_SUCCESS);
  ASSERT_EQ (PromptBarSetStringSize (8), EFI_SUCCESS);
  Type ("12x");
  // Backspace removes the x, leaving "12". The arrow and the shifted Z add nothing, and the 4 is
  // accepted because its shift state has the valid bit alone.
  Keys ({Key (CHAR_BACKSPACE), Key (0x01, SCAN_UP), Key (u'Z', 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED),
         Key (u'4', 0, EFI_SHIFT_STATE_VALID), Key (CHAR_CARRIAGE_RETURN)});
  // The prompt borrows the last row, so the cursor is parked elsewhere to check that it is put
  // back.
  gST->ConOut->SetCursorPosition (gST->ConOut, 5, 6);
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_SUCCESS);
  EXPECT_EQ (Answer (), "124") << "arrows and keys with a modifier (Shift too) are ignored";
  EXPECT_EQ (Con->Row (24), "Go To Line: 124");
  EXPECT_EQ (gST->ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ (gST->ConOut->Mode->CursorRow, 6);

  // The prompt text stays set from before and the new answer starts empty. With room for one
  // character, b is dropped, Backspace removes a, and c takes its place; line feed ends the answer
  // as carriage return does.
  ASSERT_EQ (PromptBarSetStringSize (1), EFI_SUCCESS);
  Type ("ab");
  Keys ({Key (CHAR_BACKSPACE)});
  Type ("c");
  Keys ({Key (CHAR_LINEFEED)});
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_SUCCESS);
  EXPECT_EQ (Answer (), "c") << "the second key found no room; Backspace made it";

  ASSERT_EQ (PromptBarSetStringSize (100), EFI_SUCCESS);
  Type ("abc");
  // Esc gives up the prompt even after text has been typed.
  Keys ({Key (0, SCAN_ESC)});
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_NOT_READY);
}

TEST_F (Bars, ALongAnswerShowsItsTailAndNeverScrolls) {
  ASSERT_EQ (PromptBarSetPrompt (u"File Name to Open:"), EFI_SUCCESS);
  ASSERT_EQ (PromptBarSetStringSize (100), EFI_SUCCESS);
  std::string Text;
  for (int Index = 0; Index < 90; Index++) {
    // The repeating alphabet tells the tail from the head: the visible part starts at index 30, an
    // 'e', while the answer starts with 'a'.
    Text.push_back ((char) ('a' + Index % 26));
  }
  Type (Text);
  Keys ({Key (CHAR_CARRIAGE_RETURN)});
  // Text on another row would move up if the long answer scrolled the screen.
  gST->ConOut->SetCursorPosition (gST->ConOut, 0, 3);
  Con->Write ((const CHAR16 *) u"kept");
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_SUCCESS);
  EXPECT_EQ (Answer (), Text);
  // 80 - 19 - 1 columns are left for the answer.
  EXPECT_EQ (Con->Row (24), "File Name to Open: " + Text.substr (90 - 60));
  EXPECT_EQ (Con->Row (3), "kept") << "no scroll";
}

TEST_F (Bars, AYesNoPromptTakesOneKeyWithoutEcho) {
  ASSERT_EQ (PromptBarSetPrompt (u"File modified. Save (Yes/No/Cancel) ?"), EFI_SUCCESS);
  ASSERT_EQ (PromptBarSetStringSize (1), EFI_SUCCESS);
  // The arrow carries a character too, but is skipped for its scan code. No Enter is queued, so
  // the call must return on the y itself.
  Keys ({Key (0x01, SCAN_DOWN), Key (u'y')});
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_SUCCESS);
  EXPECT_EQ (Answer (), "y");
  EXPECT_EQ (Con->Row (24), "File modified. Save (Yes/No/Cancel) ?") << "the key is not echoed";
  // The second refresh must not hand back the earlier y: after Esc the answer is empty.
  Keys ({Key (0, SCAN_ESC)});
  EXPECT_EQ (PromptBarRefresh (25, 80), EFI_NOT_READY);
  EXPECT_EQ (Answer (), "");
}

TEST_F (Bars, ControlKeysComeInBothEncodings) {
  EDITOR_COMMAND Table[kEditorControlKeys] = {};
  Table[5] = Mark<5>;
  Table[17] = Mark<17>;
  // Dispatch follows the label token, not the row's place in the table: 17 is F1, 25 is F9 and 27
  // is F11, so the third row answers to F11.
  EDITOR_MENU_ITEM Items[] = {{13, 17, Mark<1>}, {16, 25, Mark<9>}, {16, 27, Mark<11>}, {0, 0, nullptr}};
  ASSERT_EQ (MainMenuInit (Items, Table), EFI_SUCCESS);
  constexpr UINT32 V = EFI_SHIFT_STATE_VALID;
  struct {
    EFI_KEY_DATA Key;
    EFI_STATUS Status;
    // The gRan slot expected to be 1, or 0 when no command should run.
    int Ran;
  } Cases[] = {
    {Key (5), EFI_SUCCESS, 5},
    {Key (5, 0, V), EFI_SUCCESS, 5},
    {Key (u'e', 0, V | EFI_LEFT_CONTROL_PRESSED), EFI_SUCCESS, 5},
    {Key (u'Q', 0, V | EFI_RIGHT_CONTROL_PRESSED), EFI_SUCCESS, 17},
    {Key (17, 0, V | EFI_LEFT_CONTROL_PRESSED), EFI_SUCCESS, 17},  // as the terminal front end gives it
    {Key (u'q', 0, V | EFI_LEFT_CONTROL_PRESSED | EFI_LEFT_ALT_PRESSED), EFI_NOT_FOUND, 0},
    {Key (u'q'), EFI_NOT_FOUND, 0},
    {Key (u'1', 0, V | EFI_LEFT_CONTROL_PRESSED), EFI_NOT_FOUND, 0},
    {Key (6), EFI_NOT_FOUND, 0},
  };
  for (const auto &Case : Cases) {
    memset (gRan, 0, sizeof gRan);
    // Ctrl-E counts both as the bare code 5 and as the letter with a Ctrl bit, in either case.
    // Alt, a digit or an empty table entry (6) gives EFI_NOT_FOUND.
    EXPECT_EQ (MainMenuDispatchControlKey (&Case.Key), Case.Status) << (int) Case.Key.Key.UnicodeChar;
    if (Case.Ran != 0) {
      EXPECT_EQ (gRan[Case.Ran], 1);
    }
  }
  // Function keys go by their labels: F10 has no item here, F11 has.
  ASSERT_EQ (StatusBarInit (), EFI_SUCCESS);
  memset (gRan, 0, sizeof gRan);
  EFI_INPUT_KEY F1{SCAN_F1, 0}, F9{SCAN_F1 + 8, 0}, F10{SCAN_F1 + 9, 0}, F11{SCAN_F1 + 10, 0};
  EXPECT_EQ (MainMenuDispatchFunctionKey (&F1), EFI_SUCCESS);
  EXPECT_EQ (MainMenuDispatchFunctionKey (&F9), EFI_SUCCESS);
  EXPECT_EQ (MainMenuDispatchFunctionKey (&F11), EFI_SUCCESS);
  EXPECT_EQ (gRan[1] + gRan[9] + gRan[11], 3);
  EXPECT_EQ (Plain ((const char16_t *) StatusBarGetString ()), "");
  // An unbound function key still succeeds; the status text is what tells the user. The check
  // before this one shows that bound keys leave that text alone.
  EXPECT_EQ (MainMenuDispatchFunctionKey (&F10), EFI_SUCCESS);
  EXPECT_EQ (Plain ((const char16_t *) StatusBarGetString ()), "Unknown Command");
}

int gRefreshed = 0;
// Stands in for an editor's full redraw and counts that the help screen asks for it once on
// leaving.
EFI_STATUS Refreshed () {
  gRefreshed++;
  return EFI_SUCCESS;
}

TEST_F (Bars, TheHelpScreenListsTheKeysUntilCtrlW) {
  // W is the 23rd letter, so code 23 is Ctrl-W. If the plain w ended the help, the 23 would still
  // be queued afterwards.
  Keys ({Key (u'w'), Key (23)});
  gRefreshed = 0;
  EXPECT_EQ (EditorHelpShow (gHexEditHelpIds, gHexEditHelpIdCount, Refreshed), EFI_SUCCESS);
  EXPECT_EQ (gRefreshed, 1);
  EXPECT_TRUE (Con->Keys.empty ()) << "a plain 'w' does not end it";
  EXPECT_EQ (Con->Row (1), "Help");
  EXPECT_EQ (Con->Row (3), "Control Key   Function Key   Command");
  EXPECT_EQ (Con->Row (14), "Ctrl-M        F10            Open Memory");
  EXPECT_EQ (Con->Row (16), "Use Ctrl-W to exit this help");
  EXPECT_EQ (Con->Row (23), "-----------   ------------   -----------------");
  // The low four bits are the foreground colour; the mask leaves the background out of the
  // comparison.
  EXPECT_EQ (At (1, 0).Attribute & 0xF, EFI_YELLOW);
  // The same exit key in its other encoding, a letter with the Ctrl bit set.
  Keys ({Key (u'W', 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED)});
  EXPECT_EQ (EditorHelpShow (gEditHelpIds, gEditHelpIdCount, Refreshed), EFI_SUCCESS);
  EXPECT_EQ (Con->Row (13), "Ctrl-T        F9             File Type");
  EXPECT_EQ (Con->Row (15), "Use Ctrl-W to exit this help");
  EXPECT_EQ (Con->Row (23), "-----------   ------------   -----------------");
}

}  // namespace
