// Formview with display records built by hand: the layout and frame, the
// navigation state machine (moves, scrolling, paging, hot keys, refresh,
// the highlight kept between calls) and the browser-status dialogs, on the
// console's cell grid.
#include "setup/formview/formview_test.h"

// Drives the engine as the browser would: each test adds opcodes to a form, queues keys with
// Press, calls Display and then checks the action and statement handed back and the cells left on
// the screen. Keys must be queued before the call, since Display returns only when a key, an event
// or a time-out ends it. The engine remembers the highlight between calls, so table tests that
// need a fresh start call ForgetHighlight for each row. Most positions assume a screen of 80
// columns and 25 rows with a footer of 4.
extern "C" const EFI_GUID gImageFileGuid = {0x5E7D15A4, 0x0115, 0x4000, {0x80, 0, 0, 0, 0, 0, 1, 0x15}};

namespace {

using Formview = FormviewTest;

// Covers the whole frame in one pass. The title box takes rows 0 to 2, row 3 is kept for the up
// arrow, entries start at row 4, the footer box ends at row 23 and the status text is on row 24.
TEST_F (Formview, AFormIsFramedWithItsTitleFooterEntriesHelpAndKeyHelp) {
  Add (ifr::Subtitle (S_SUB));
  auto *Check = Add (ifr::CheckBox (1, S_ONE, S_HELP));
  Number (Check, EFI_IFR_TYPE_BOOLEAN, 1);
  Add (ifr::Action (2, S_TWO));
  Form.SettingChangedFlag = TRUE;
  Press ({kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
  // Title box on rows 0 to 2, the title centred at (0 + 80 - 9) / 2.
  EXPECT_EQ (Cells (0, 0, 1), "\u250C");
  EXPECT_EQ (Cells (0, 79, 1), "\u2510");
  // The centring division drops the half column: 71 / 2 gives 35.
  EXPECT_EQ (Cells (1, 35, 9), "Test Form");
  EXPECT_EQ (Attr (1, 35), EFI_WHITE | EFI_BACKGROUND_BLUE);
  EXPECT_EQ (Cells (2, 0, 1), "\u2514");
  // Footer box from 25 - 4 - 1 to 23.
  EXPECT_EQ (Cells (20, 0, 1), "\u250C");
  EXPECT_EQ (Cells (23, 79, 1), "\u2518");
  // Entries from row 4: the subtitle, the checkbox (highlighted) with its
  // value in the option column at 27 + 3, the action.
  EXPECT_EQ (Cells (4, 3, 7), "Section");
  EXPECT_EQ (Attr (4, 3), EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  EXPECT_EQ (Cells (5, 3, 5), "First");
  // The subtitle above cannot be selected, so the highlight starts on the checkbox, and the help
  // text and the spacebar hint belong to it.
  EXPECT_EQ (Attr (5, 3), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (5, 8), EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY) << "highlighting colours only the text";
  EXPECT_EQ (Cells (5, 30, 3), "[X]");
  EXPECT_EQ (Cells (6, 3, 6), "Second");
  EXPECT_EQ (Attr (6, 3), EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  // Help of the highlight at 80 - 23, key help on the footer's rows.
  EXPECT_EQ (Cells (4, 57, 10), "Help of it");
  EXPECT_EQ (Attr (4, 57), EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  EXPECT_EQ (Cells (22, 2, 17), "\u2191\u2193=Move Highlight");
  EXPECT_EQ (Cells (22, 26, 25), "<Spacebar>Toggle Checkbox");
  EXPECT_EQ (Cells (22, 52, 8), "Esc=Exit");
  EXPECT_EQ (Cells (24, 52, 21), "Configuration changed");
  // Leaving with Esc still reports the statement that was highlighted.
  EXPECT_EQ (Input.SelectedStatement, Check);
}

// The descriptor holds left, right, top and bottom. The footer takes 4 rows and the menu must have
// more than 10, so a bottom of 14 is refused and 15 is accepted.
TEST_F (Formview, BadScreenDimensionsAreRefusedAndNothingIsDrawn) {
  Add (ifr::Action (2, S_TWO));
  struct Row {
    const char *Note;
    EFI_SCREEN_DESCRIPTOR Dimensions;
    EFI_STATUS Status;
  } const Rows[] = {
    {"two columns", {0, 2, 0, 25}, EFI_INVALID_PARAMETER},
    {"footer and ten rows exactly", {0, 80, 0, 14}, EFI_INVALID_PARAMETER},
    {"wider than the console", {0, 81, 0, 25}, EFI_INVALID_PARAMETER},
    {"taller than the console", {0, 80, 0, 26}, EFI_INVALID_PARAMETER},
    {"left not before right", {10, 10, 0, 25}, EFI_INVALID_PARAMETER},
    {"top not before bottom", {0, 80, 5, 5}, EFI_INVALID_PARAMETER},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The screen is filled first and compared as a whole afterwards, so a refused call that
    // cleared or drew a single cell would show.
    Paint ();
    std::string Before = Con ().Screen ();
    EFI_SCREEN_DESCRIPTOR D = R.Dimensions;
    // The form keeps a pointer to D, which lives for one pass only, so it is set again before each
    // Display. No keys are queued because a refused call returns before it waits for one.
    Form.ScreenDimensions = &D;
    EXPECT_EQ (Display (), R.Status);
    EXPECT_EQ (Con ().Screen (), Before);
  }
  // One row more is enough.
  EFI_SCREEN_DESCRIPTOR D = {0, 80, 0, 15};
  Form.ScreenDimensions = &D;
  Press ({kEsc});
  EXPECT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Cells (10, 0, 1), "\u250C") << "footer box from 15 - 4 - 1";
}

// The form set opcode carrying the front page GUID is what turns the form into a front page; it
// and the banner go on StatementListOSF, apart from the form's own statements.
TEST_F (Formview, AFrontPageFormHasTheBannerAndNoBoxesAndEscDoesNothing) {
  OpCode FormSet (23, 0);
  FormSet[0] = EFI_IFR_FORM_SET_OP;
  FormSet[1] = 23;
  std::memcpy (&FormSet[2], &gFrontPageFormSetGuid, 16);
  Add (FormSet, &Form.StatementListOSF);
  // Built by hand: 2 bytes of header, the GUID at 2 to 17, the extended opcode at 18, the string
  // id at 19, the 16-bit line at 21 and the alignment at 23, 24 bytes in all.
  OpCode Banner (24, 0);
  Banner[0] = EFI_IFR_GUID_OP;
  Banner[1] = 24;
  std::memcpy (&Banner[2], &gEfiIfrTianoGuid, 16);
  Banner[18] = EFI_IFR_EXTEND_OP_BANNER;
  ifr::Put16 (Banner, 19, S_SUB);
  Banner[21] = 1;  // line
  Banner[23] = 1;  // centre
  Add (Banner, &Form.StatementListOSF);
  Add (ifr::Action (2, S_ONE));
  HotKey (SCAN_F10, BROWSER_ACTION_SUBMIT, u"F10=Save");
  // Esc comes first and must be passed over. If it ended the form, the action would be
  // BROWSER_ACTION_FORM_EXIT and the F10 question would never be printed.
  Press ({kEsc, {SCAN_F10, 0}, {0, u'y'}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_SUBMIT);
  EXPECT_EQ (Cells (1, 26, 7), "Section");
  EXPECT_EQ (Attr (0, 0), EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
  EXPECT_NE (Cells (0, 0, 1), "\u250C");
  // The menu's top row is 6: the first entry is on row 7.
  EXPECT_EQ (Cells (7, 3, 5), "First");
  EXPECT_TRUE (Printed (u"Save configuration changes?"));
}

TEST_F (Formview, FifteenHotKeysMakeAFooterOfNineRows) {
  for (int I = 0; I < 15; ++I) {
    // The scan codes repeat after ten keys, which is harmless here because only the number of hot
    // keys matters: three to a row, 15 of them add 5 rows to the usual footer of 4.
    HotKey ((UINT16) (SCAN_F1 + (I % 10)), BROWSER_ACTION_NONE, u"Key");
  }
  Add (ifr::Action (2, S_ONE));
  Press ({kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (gFooterHeight, 9u);
  EXPECT_EQ (Cells (15, 0, 1), "\u250C");
  // The footer box starts at 25 - 9 - 1 = 15, the down-arrow row is 14, and the last entry row is
  // therefore 13.
  EXPECT_EQ (gBottomRow, 13u);
}

TEST_F (Formview, AModalFormClearsTheScreenHasNoFrameAndIgnoresEsc) {
  Paint ();
  Form.Attribute = HII_DISPLAY_MODAL;
  auto *Action = Add (ifr::Action (2, S_ONE));
  // An action of 0 with the statement set shows that Enter ended the call; Esc would have given
  // BROWSER_ACTION_FORM_EXIT.
  Press ({kEsc, kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, 0u);
  EXPECT_EQ (Input.SelectedStatement, Action);
  EXPECT_EQ (Cells (0, 0, 1), " ");
  // The indent of 13 is added to the usual prompt column 3, giving 16.
  EXPECT_EQ (Cells (4, 16, 5), "First") << "indented by 80 / 6";
  EXPECT_EQ (RowText (22), "");
  EXPECT_EQ (RowText (21), "");
}

TEST_F (Formview, AnEmptyFormIgnoresMovesAndSelectionButTakesEscAndHotKeys) {
  // With no entry there is no highlight to move or select, so the first five keys must pass
  // without effect and only Esc ends the call.
  Press ({kUp, kDown, kEnter, {0, u' '}, {0, u'+'}, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
  EXPECT_EQ (Input.SelectedStatement, nullptr);
  // The last argument is the default id. It has to travel with the hot key into Input.DefaultId,
  // so a value other than 0 is used.
  HotKey (SCAN_F9, BROWSER_ACTION_DEFAULT, u"F9=Reset to Defaults", 7);
  Press ({kDown, {SCAN_F9, 0}, {0, u'Y'}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_DEFAULT);
  EXPECT_EQ (Input.DefaultId, 7);
}

// Each row gives the keys and the statement that Enter should then pick. For example v, v, ^ goes
// from One to Two to Three and back to Two, with the grayed-out text between Two and Three stepped
// over both ways.
TEST_F (Formview, MovesFollowTheSelectableEntriesAndWrap) {
  Add (ifr::Subtitle (S_SUB));
  auto *One = Add (ifr::Action (1, S_ONE));
  auto *Two = Add (ifr::Action (2, S_TWO));
  Add (ifr::Text (S_VALUE))->Attribute = HII_DISPLAY_GRAYOUT;
  auto *Three = Add (ifr::Action (3, S_THREE));
  struct Row {
    const char *Note;
    Keys Press;
    FORM_DISPLAY_ENGINE_STATEMENT *Selected;
  } const Rows[] = {
    {"the first selectable entry at start", {kEnter}, One},
    {"down to the next", {kDown, kEnter}, Two},
    {"down passes a grayed-out entry", {kDown, kDown, kEnter}, Three},
    {"down from the last wraps to the first", {kDown, kDown, kDown, kEnter}, One},
    {"up from the first wraps to the last", {kUp, kEnter}, Three},
    {"v and ^ move too", {{0, u'v'}, {0, u'v'}, {0, u'^'}, kEnter}, Two},
    {"page down with the end on the screen goes to the last", {{SCAN_PAGE_DOWN, 0}, kEnter}, Three},
    {"page up at the start goes to the first", {kDown, {SCAN_PAGE_UP, 0}, kEnter}, One},
    {"left and right do nothing off a date", {{SCAN_RIGHT, 0}, {SCAN_LEFT, 0}, kEnter}, One},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    ForgetHighlight ();  // each row starts afresh
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    EXPECT_EQ (Input.SelectedStatement, R.Selected);
    // Selecting an action sets no action bits; the browser learns of the choice from
    // SelectedStatement alone.
    EXPECT_EQ (Input.Action, 0u);
  }
}

// Checks which source wins for the starting highlight: the saved one, or the statement the browser
// names in HighLightedStatement. Each later call queues just Enter, so the selected statement is
// the one highlighted at the start.
TEST_F (Formview, TheHighlightIsKeptFromOneDisplayToTheNext) {
  Add (ifr::Action (1, S_ONE));
  auto *Two = Add (ifr::Action (2, S_TWO));
  Add (ifr::Action (3, S_THREE));
  Press ({kDown, kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, Two);
  // The browser names the statement it just acted on: the highlight stays.
  Form.HighLightedStatement = Two;
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, Two);
  EXPECT_TRUE (Highlighted ("Second"));
  // The browser naming another statement moves the highlight there.
  Form.HighLightedStatement = &Statements[2];
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, &Statements[2]);
  // Naming none starts again at the first selectable entry.
  Form.HighLightedStatement = nullptr;
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, &Statements[0]);
}

// The event is already signalled when Display starts, yet the queued down key is handled first, so
// the highlight is on Two when the call returns to the browser.
TEST_F (Formview, ARefreshEventWhileWaitingReturnsToTheBrowserAndKeepsTheHighlight) {
  EFI_EVENT Refresh = nullptr;
  ASSERT_EQ (gBS->CreateEvent (0, 0, nullptr, nullptr, &Refresh), EFI_SUCCESS);
  Form.FormRefreshEvent = Refresh;
  Add (ifr::Action (1, S_ONE));
  auto *Two = Add (ifr::Action (2, S_TWO));
  ASSERT_EQ (gBS->SignalEvent (Refresh), EFI_SUCCESS);
  Press ({kDown});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_NONE);
  EXPECT_FALSE (Stuck);
  // With the event detached, the next call runs until Enter. The test names no
  // HighLightedStatement, so Two can only come from the highlight saved when the refresh ended the
  // first call.
  Form.FormRefreshEvent = nullptr;
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, Two);
  gBS->CloseEvent (Refresh);
}

TEST_F (Formview, ALongFormScrollsAndPagesWithArrowsShowingWhatIsHidden) {
  for (int I = 0; I < 30; ++I) {
    // The prompts are all the same, so a selected entry is told apart by its statement pointer and
    // not by its text.
    Add (ifr::Action ((uint16_t) (100 + I), S_ONE));
  }
  // Rows 4 to 18 show 15 of the 30 entries. Fourteen downs reach entry 14 without scrolling; the
  // fifteenth shows entries 1 to 15, with more hidden on both sides. One page down shows 15 to 29
  // and highlights 15, and as nothing is left below, a second one moves the highlight to 29.
  struct Row {
    const char *Note;
    Keys Press;
    int Selected;
    bool UpArrow, DownArrow;
  } const Rows[] = {
    {"fifteen rows show", {kEnter}, 0, false, true},
    {"down to the last row", {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown,
                              kDown, kEnter},
     14, false, true},
    {"down past it scrolls one row",
     {kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter},
     15, true, true},
    {"page down", {{SCAN_PAGE_DOWN, 0}, kEnter}, 15, true, false},
    {"page down twice reaches the last", {{SCAN_PAGE_DOWN, 0}, {SCAN_PAGE_DOWN, 0}, kEnter}, 29, true, false},
    {"page down then up", {{SCAN_PAGE_DOWN, 0}, {SCAN_PAGE_UP, 0}, kEnter}, 0, false, true},
    {"up from the first wraps to the end", {kUp, kEnter}, 29, true, false},
    {"down from the last wraps to the start", {kUp, kDown, kEnter}, 0, false, true},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    ForgetHighlight ();
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    EXPECT_EQ (Input.SelectedStatement, &Statements[R.Selected]);
    // Arrows at 27 + 27 + 1 on the up-arrow row 3 and the down-arrow row 19.
    EXPECT_EQ (Cells (3, 55, 1), R.UpArrow ? "\u2191" : " ");
    EXPECT_EQ (Cells (19, 55, 1), R.DownArrow ? "\u2193" : " ");
    EXPECT_NE (HighlightRow (), -1) << "the highlight is on the screen";
  }
}

TEST_F (Formview, HelpLongerThanTheMenuIsPaged) {
  auto *S = Add (ifr::Action (1, S_ONE));
  // Offset 4 of the opcode is the help string id. It is patched after Add, so the long text
  // replaces the help of the statement just added.
  ifr::Put16 (OpCodes.back (), 4, S_LONG_HELP);
  (void) S;
  // 22 columns of help: "wordA wordB wordC " wraps to three words a line
  // (60 words, 20 lines); 15 rows of menu: page 0 shows 14 lines and "More (D/d)".
  Press ({{0, u'd'}, kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  // Markers are right-aligned in the 22 columns from 57.
  EXPECT_EQ (Cells (4, 69, 10), "More (U/u)");
  // A new call starts again at help page 0, although the last one ended on page 1.
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Cells (4, 57, 17), "wordA wordB wordC");
  EXPECT_EQ (Cells (18, 69, 10), "More (D/d)");
  EXPECT_EQ (Attr (18, 69), EFI_YELLOW | EFI_BACKGROUND_LIGHTGRAY);
}

TEST_F (Formview, HotKeysAskBeforeActingAndNoGoesBack) {
  Add (ifr::Action (1, S_ONE));
  HotKey (SCAN_F5, BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT, u"F5=Save and Exit");
  HotKey (SCAN_F6, BROWSER_ACTION_DISCARD | BROWSER_ACTION_DEFAULT | BROWSER_ACTION_RESET, u"F6=All");
  HotKey (SCAN_F7, BROWSER_ACTION_GOTO, u"F7=Go");
  // The first F5 is answered with n and leads back to the form. After the second, x is no answer
  // and the question stays until y.
  Press ({{SCAN_F5, 0}, {0, u'n'}, {SCAN_F5, 0}, {0, u'x'}, {0, u'y'}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) (BROWSER_ACTION_SUBMIT | BROWSER_ACTION_EXIT));
  EXPECT_TRUE (Printed (u"Save configuration changes and exit?"));
  // The first Esc answers the question and the second leaves the form, so the action is the form
  // exit and none of the F6 bits. The question text is joined from one phrase for each bit.
  Press ({{SCAN_F6, 0}, kEsc, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
  EXPECT_TRUE (Printed (u"Discard configuration changes and load default configuration and reset?"));
  // An action without any of the five bits is not asked about.
  Press ({{SCAN_F7, 0}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_GOTO);
  // The hot keys' help in the footer, third column first.
  EXPECT_EQ (Cells (21, 52, 16), "F5=Save and Exit");
  EXPECT_EQ (Cells (21, 26, 6), "F6=All");
  EXPECT_EQ (Cells (21, 2, 5), "F7=Go");
}

// ---- browser status -------------------------------------------------------------------

TEST_F (Formview, BrowserStatusIsReportedBeforeTheFormAndAnsweredByItsKeys) {
  Add (ifr::Action (1, S_ONE));
  // The opcode is 4 bytes long with its message id at offset 2. It supplies the text only when the
  // form names its statement as highlighted; otherwise the general error text is shown.
  OpCode NoSubmit = {EFI_IFR_NO_SUBMIT_IF_OP, 4, 0, 0};
  ifr::Put16 (NoSubmit, 2, S_WARNING);
  Add (NoSubmit, &Form.StatementListOSF);
  FORM_DISPLAY_ENGINE_STATEMENT *ErrorStatement = &Statements.back ();
  static const CHAR16 kError[] = u"The form's own error";
  struct Row {
    const char *Note;
    UINT32 Status;
    Keys Press;
    UINT32 Action;
    std::u16string Text;
    bool Highlight, ErrorString;
  } const Rows[] = {
    {"save failed: go to the form", BROWSER_SUBMIT_FAIL, {{0, u'x'}, {0, u'g'}}, BROWSER_ACTION_GOTO,
     u"Failed to Save", false, false},
    {"save failed: discard", BROWSER_SUBMIT_FAIL, {{0, u'D'}}, BROWSER_ACTION_DISCARD,
     u"Press D(d) to discard changes for this form, Press G(g) to go to this form", false, false},
    {"no-submit-if at submit: check", BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF, {{0, u'c'}}, BROWSER_ACTION_GOTO,
     u"NO_SUBMIT_IF check fail.", false, false},
    {"reconnect with changes: yes", BROWSER_RECONNECT_SAVE_CHANGES, {{0, u'y'}}, BROWSER_ACTION_GOTO,
     u"Press 'Y' to save, 'N' to discard", false, false},
    {"reconnect with changes: no", BROWSER_RECONNECT_SAVE_CHANGES, {{0, u'n'}}, BROWSER_ACTION_DISCARD,
     u"Reconnect is required, confirm the changes then exit and reconnect", false, false},
    {"form not found until Enter", BROWSER_FORM_NOT_FOUND, {{0, u'a'}, kEnter}, 0, u"Form not found, return!",
     false, false},
    {"suppressed", BROWSER_FORM_SUPPRESS, {kEnter}, 0, u"Form is suppressed. Nothing is displayed.", false, false},
    {"no device path", BROWSER_PROTOCOL_NOT_FOUND, {kEnter}, 0,
     u"Convert string to device path fail. Can't goto the destination.", false, false},
    {"reconnect required", BROWSER_RECONNECT_REQUIRED, {kEnter}, 0, u"Reconnect is required, exit and reconnect",
     false, false},
    {"reconnect failed", BROWSER_RECONNECT_FAIL, {kEnter}, 0, u"Reconnect the controller failed!", false, false},
    {"no-submit-if of the highlighted statement", BROWSER_NO_SUBMIT_IF, {kEnter}, 0, u"Careful", true, false},
    {"no-submit-if without its opcode", BROWSER_NO_SUBMIT_IF, {kEnter}, 0, u"Browser met some error, return!", false,
     false},
    {"the form's error string", BROWSER_FORM_NOT_FOUND, {kEnter}, 0, kError, false, true},
    {"any other status", 0x8000000F, {kEnter}, 0, u"Browser met some error, return!", false, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // Printed looks through everything written so far, so the transcript is emptied to keep the
    // text of one row from passing the next.
    Con ().Transcript.clear ();
    Form.BrowserStatus = R.Status;
    Form.HighLightedStatement = R.Highlight ? ErrorStatement : nullptr;
    // The form's own error string takes the place of the built-in text: the row that sets it uses
    // the same status as the "Form not found" row.
    Form.ErrorString = R.ErrorString ? (EFI_STRING) kError : nullptr;
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    EXPECT_EQ (Input.Action, R.Action);
    EXPECT_TRUE (Printed (R.Text));
    EXPECT_FALSE (Printed (u"Test Form")) << "the form is not drawn";
    EFI_INPUT_KEY Left;
    // Nothing may be left in the queue, which shows that the dialog read its keys up to the answer
    // and did not close early.
    EXPECT_EQ (gST->ConIn->ReadKeyStroke (gST->ConIn, &Left), EFI_NOT_READY);
  }
}

TEST_F (Formview, AWarningWithATimeOutCountsDownAndClosesByItself) {
  // The fifth byte is the time-out in seconds, here 3; the message id is put at offset 2.
  OpCode Warning = {EFI_IFR_WARNING_IF_OP, 5, 0, 0, 3};
  ifr::Put16 (Warning, 2, S_WARNING);
  Add (Warning, &Form.StatementListOSF);
  Form.HighLightedStatement = &Statements.back ();
  Form.BrowserStatus = BROWSER_WARNING_IF;
  // Time is read from the simulated firmware clock. No key is queued, so only the time-out can end
  // the first call, after at least 3 and less than 4 seconds.
  UINT64 Start = Fw->NowNs;
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  UINT64 Took = Fw->NowNs - Start;
  EXPECT_GE (Took, 3000000000ull);
  EXPECT_LT (Took, 4000000000ull);
  const std::u16string &T = Con ().Transcript;
  size_t Three = T.find (u"3"), Two = T.find (u"2"), One = T.find (u"1");
  ASSERT_NE (Three, std::u16string::npos);
  EXPECT_LT (Three, Two);
  EXPECT_LT (Two, One);
  EXPECT_NE (T.find (u"Careful"), std::u16string::npos);
  // Enter closes it at once.
  Press ({kEnter});
  Start = Fw->NowNs;
  ASSERT_EQ (Display (), EFI_SUCCESS);
  // The clock has not moved at all, so a waiting Enter is taken before any of the time-out passes.
  EXPECT_EQ (Fw->NowNs, Start);
}

// Every row starts with x because ConfirmDataChange drops one waiting key before it asks; a y in
// that place would be lost. In the second row q is therefore the first real answer, and it is
// turned down before N is accepted as a capital.
TEST_F (Formview, ConfirmDataChangeAsksUntilYesNoOrEsc) {
  struct Row {
    Keys Press;
    UINTN Action;
  } const Rows[] = {
    {{{0, u'x'}, {0, u'y'}}, BROWSER_ACTION_SUBMIT},
    {{{0, u'x'}, {0, u'q'}, {0, u'N'}}, BROWSER_ACTION_DISCARD},
    {{{0, u'x'}, kEsc}, BROWSER_ACTION_NONE},
  };
  for (const Row &R : Rows) {
    Press (R.Press);
    EXPECT_EQ (ConfirmDataChange (), R.Action);
  }
  EXPECT_TRUE (Printed (u"Changes have not saved. Save Changes and exit?"));
  ExitDisplay ();
  EXPECT_TRUE (gClearScreen);
}

}  // namespace
