// The editors driven through FormDisplay with key sequences: numbers typed
// and stepped, date and time parts, strings and passwords in the input
// frame, the one-of and ordered-list chooser, the checkbox, and the repair
// of a value that matches no option.
#include "setup/formview/formview_test.h"

namespace {

// Adds two readers of what a run left behind: the text printed to the console and the string
// handed back in Input.
class Editors : public FormviewTest {
 protected:
  // Walks the transcript with find, going on one position after each hit, so overlapping matches
  // count too. A test can thus tell a message shown once from one shown again.
  size_t TimesPrinted (const std::u16string &Text) const {
    size_t Count = 0;
    for (size_t At = Con ().Transcript.find (Text); At != std::u16string::npos;
         At = Con ().Transcript.find (Text, At + 1)) {
      ++Count;
    }
    return Count;
  }
  // A null buffer reads as an empty string. The password rows rely on this: a cancelled or refused
  // entry compares equal to an empty Value.
  std::u16string InputText () const {
    return Input.InputValue.Buffer != nullptr ? std::u16string ((const char16_t *) Input.InputValue.Buffer)
                                              : std::u16string ();
  }
};

// Each row builds a form with one numeric question, feeds it a key script and checks the value
// handed back. A refused digit leaves the number as it was: 2, 5, 6 in an unsigned byte gives 25,
// because 256 does not fit. Twenty nines in eight bytes keep nineteen, because the twentieth would
// pass 18446744073709551615.
TEST_F (Editors, NumbersAreTypedSteppedAndCheckedAgainstTheirLimits) {
  struct Row {
    const char *Note;
    // The low two bits give the width, 0 to 3 for one, two, four or eight bytes. The bits above
    // choose the display: 0x00 signed decimal, 0x10 unsigned decimal, 0x20 hexadecimal.
    uint8_t Flags;
    // Raw bit patterns, also for signed questions: in one byte 0x9C is -100, 0xF6 is -10 and 0xFB
    // is -5. The signed step row starts at 0xFC, which is -4; stepping down by 2 would give -6, so
    // it stops at -5. Min and Max both 0 mean no limit but the width, which is why 255 is taken.
    uint64_t Min, Max, Step, Current;
    Keys Press;
    // False means the keys must leave the form without handing over a value; Value is then not
    // compared.
    bool Changed;
    uint64_t Value;
  } const Rows[] = {
    // typed
    {"unsigned byte without a maximum takes 255", 0x10, 0, 0, 0, 7, {kEnter, {0, u'2'}, {0, u'5'}, {0, u'5'}, kEnter},
     true, 255},
    {"and refuses 256 at its last digit", 0x10, 0, 0, 0, 7, {kEnter, {0, u'2'}, {0, u'5'}, {0, u'6'}, kEnter}, true,
     25},
    {"a fourth digit is not taken", 0x10, 0, 0, 0, 7,
     {kEnter, {0, u'1'}, {0, u'2'}, {0, u'3'}, {0, u'4'}, kEnter}, true, 123},
    {"signed byte refuses -101 under a minimum of -100", 0x00, 0x9C, 100, 0, 0,
     {kEnter, {0, u'-'}, {0, u'1'}, {0, u'0'}, {0, u'1'}, kEnter}, true, 0xF6},
    {"signed byte takes -100", 0x00, 0x9C, 100, 0, 0,
     {kEnter, {0, u'-'}, {0, u'1'}, {0, u'0'}, {0, u'0'}, kEnter}, true, 0x9C},
    {"hexadecimal digits in either case", 0x21, 0, 0xFFFF, 0, 0, {kEnter, {0, u'f'}, {0, u'F'}, {0, u'1'}, kEnter},
     true, 0xFF1},
    {"backspace goes back to the previous value", 0x11, 0, 1000, 0, 0,
     {kEnter, {0, u'1'}, {0, u'2'}, {0, u'3'}, kBack, kEnter}, true, 12},
    {"a letter in a decimal is refused", 0x11, 0, 1000, 0, 0, {kEnter, {0, u'1'}, {0, u'x'}, {0, u'2'}, kEnter}, true,
     12},
    {"below the minimum Enter waits for more", 0x10, 5, 50, 0, 9, {kEnter, {0, u'3'}, kEnter, {0, u'5'}, kEnter}, true,
     35},
    {"eight bytes stop before they would overflow", 0x13, 0, 0, 0, 0,
     {kEnter, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'},
      {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'}, {0, u'9'},
      {0, u'9'}, kEnter},
     true, 9999999999999999999ull},
    // stepped
    {"plus steps up to the maximum", 0x10, 0, 10, 3, 9, {{0, u'+'}}, true, 10},
    {"plus at the maximum wraps to the minimum", 0x10, 0, 10, 3, 10, {{0, u'+'}}, true, 0},
    {"minus steps down", 0x10, 0, 10, 3, 9, {{0, u'-'}}, true, 6},
    {"minus stops at the minimum", 0x10, 2, 10, 3, 3, {{0, u'-'}}, true, 2},
    {"minus at the minimum wraps to the maximum", 0x10, 2, 10, 3, 2, {{0, u'-'}}, true, 10},
    {"signed steps compare as signed", 0x00, 0xFB, 5, 2, 0xFC, {{0, u'-'}}, true, 0xFB},
    // cancelled
    {"Esc leaves the value", 0x10, 0, 100, 0, 9, {kEnter, {0, u'5'}, kEsc, kEsc}, false, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The statements and the list head are reset together, so each row runs on a form that holds
    // its own question and nothing from the row before.
    Statements.clear ();
    ListHeadInit (&Form.StatementListHead);
    auto *S = Add (ifr::Numeric (1, S_ONE, R.Flags, R.Min, R.Max, R.Step));
    // The width bits serve directly as the value type, since the numeric type codes 0 to 3 run in
    // the same order. The type handed back is checked against the same bits below.
    Number (S, (uint8_t) (R.Flags & 3), R.Current);
    ForgetHighlight ();
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    if (R.Changed) {
      EXPECT_EQ (Input.Action, 0u);
      EXPECT_EQ (Input.SelectedStatement, S);
      EXPECT_EQ ((uint64_t) Input.InputValue.Value.u64, R.Value);
      EXPECT_EQ (Input.InputValue.Type, R.Flags & 3);
    } else {
      EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
    }
    EFI_INPUT_KEY Left;
    // No key may be left over: a refused digit must still be read, and the run must not end before
    // the script does.
    EXPECT_EQ (gST->ConIn->ReadKeyStroke (gST->ConIn, &Left), EFI_NOT_READY);
  }
}

TEST_F (Editors, ANumberShowsInBracketsAndAnInputErrorRaisesTheFlag) {
  auto *S = Add (ifr::Numeric (1, S_ONE, 0x00, 0x9C, 100, 0));
  Number (S, 0, 0xF6);
  Press ({kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Cells (4, 30, 5), "[-10]");
  // The x is no decimal digit and raises the flag. The first Esc leaves the editor, the second the
  // form.
  Press ({kEnter, {0, u'x'}, kEsc, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_TRUE (Printed (u"!!"));
}

// The parts run month, day, year, and Right and Left move between them. A month step cuts the day
// to the new month's last one, so January 31 becomes February 29 in 2024. A year step that takes
// February 29 away gives day 1, not 28. Wrapping does not carry: the day goes from April 30 to
// April 1, and December steps to January of the same year.
TEST_F (Editors, DatePartsClampTheDayAndShowUnreadableFields) {
  struct Row {
    const char *Note;
    EFI_HII_DATE Date;
    Keys Press;
    EFI_HII_DATE Expected;
  } const Rows[] = {
    {"January 31 to February of a leap year", {2024, 1, 31}, {{0, u'+'}}, {2024, 2, 29}},
    {"February 29 to a common year", {2024, 2, 29}, {kRight, kRight, {0, u'-'}}, {2023, 2, 1}},
    {"day wraps at the month's end", {2023, 4, 30}, {kRight, {0, u'+'}}, {2023, 4, 1}},
    {"month typed", {2023, 4, 30}, {kEnter, {0, u'0'}, {0, u'7'}, kEnter}, {2023, 7, 30}},
    {"left from the day goes back to the month", {2023, 12, 5}, {kRight, kLeft, {0, u'+'}}, {2023, 1, 5}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    Statements.clear ();
    ListHeadInit (&Form.StatementListHead);
    auto *S = Add (ifr::Date (1, S_ONE));
    S->CurrentValue.Type = EFI_IFR_TYPE_DATE;
    S->CurrentValue.Value.date = R.Date;
    ForgetHighlight ();
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    EXPECT_EQ (Input.SelectedStatement, S);
    EXPECT_EQ ((uint16_t) Input.InputValue.Value.date.Year, R.Expected.Year);
    EXPECT_EQ (Input.InputValue.Value.date.Month, R.Expected.Month);
    EXPECT_EQ (Input.InputValue.Value.date.Day, R.Expected.Day);
  }
}

TEST_F (Editors, ADateIsOneRowOfThreePartsAndAMissingMonthShowsQuestionMarks) {
  auto *S = Add (ifr::Date (1, S_ONE, 0x01));  // year suppressed
  S->CurrentValue.Type = EFI_IFR_TYPE_DATE;
  // 0xFF stands for a month that could not be read; it is drawn as two question marks, while the
  // suppressed year is drawn as four blanks.
  S->CurrentValue.Value.date = {2024, 0xFF, 9};
  Add (ifr::Action (2, S_TWO));
  Press ({kRight, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  // The literal is split because two question marks followed by a slash form a trigraph for a
  // backslash in C++ before C++17. The twelve cells from column 30 put the month at 31 and the day
  // at 34, the columns whose colours are checked below.
  EXPECT_EQ (Cells (4, 30, 12), "[?" "?/09/    ]");
  EXPECT_EQ (Cells (5, 3, 6), "Second") << "the date takes one row";
  EXPECT_EQ (Attr (4, 34), HIGHLIGHT_ATTRIBUTE) << "the day part is highlighted";
  EXPECT_EQ (Attr (4, 31), EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  EXPECT_TRUE (Printed (u" Get date/time fail,")) << "the help, wrapped to its column";
}

TEST_F (Editors, TimePartsWrapAtTheirLimits) {
  auto *S = Add (ifr::Time (1, S_ONE));
  S->CurrentValue.Type = EFI_IFR_TYPE_TIME;
  S->CurrentValue.Value.time = {23, 59, 0};
  Press ({{0, u'+'}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  // The hour wraps from 23 to 0 and the minute stays 59: parts do not carry into each other.
  EXPECT_EQ (Input.InputValue.Value.time.Hour, 0);
  EXPECT_EQ (Input.InputValue.Value.time.Minute, 59);
  // The statement still holds 23:59:00, since the first result was never written back to it. Two
  // steps right reach the seconds, and minus takes them from 0 to 59.
  Press ({kRight, kRight, {0, u'-'}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.InputValue.Value.time.Second, 59);
}

TEST_F (Editors, StringsAreEditedInTheFrameAndStoredInTheFormsPackage) {
  auto *S = Add (ifr::String (1, S_ONE, 0, 10));
  S->CurrentValue.Type = EFI_IFR_TYPE_STRING;
  S->CurrentValue.Value.string = S_VALUE;
  // The backspaces empty the old text. After abc, Left puts the cursor before the c, so X is
  // inserted there and gives abXc.
  Press ({kEnter, kBack, kBack, kBack, kBack, {0, u'a'}, {0, u'b'}, {0, u'c'}, kLeft, {0, u'X'}, kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, S);
  EXPECT_EQ (InputText (), u"abXc");
  // The string id stays the same; the text behind it is what changes, as the fetch below shows.
  EXPECT_EQ ((EFI_STRING_ID) Input.InputValue.Value.string, S_VALUE);
  EFI_STRING Stored = HiiStringFetch (Strings, S_VALUE, nullptr);
  EXPECT_EQ (Narrow (Stored), "abXc");
  // The fetched string is a pool copy that belongs to the caller.
  PoolFree (Stored);
  EXPECT_TRUE (Printed (u"Please type in your data"));
  FreeInput ();
  // Delete takes the character at the cursor; the text stays within its maximum.
  Press ({kEnter, kLeft, kLeft, {SCAN_DELETE, 0}, kEnter});
  // Editing starts from the abXc stored by the first run. Two steps left put the cursor on the X,
  // and Delete removes it.
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (InputText (), u"abc");
  FreeInput ();
}

TEST_F (Editors, AStringShorterThanItsMinimumIsRefused) {
  auto *S = Add (ifr::String (1, S_ONE, 3, 3));
  S->CurrentValue.Type = EFI_IFR_TYPE_STRING;
  S->CurrentValue.Value.string = S_VALUE;
  // The w is refused at the maximum of 3, so the backspace leaves xy, which is below the minimum.
  // Had the w been taken, xyz would remain and pass. The second Enter closes the message and Esc
  // leaves the form.
  Press ({kEnter, kBack, kBack, kBack, {0, u'x'}, {0, u'y'}, {0, u'z'}, {0, u'w'}, kBack, kEnter, kEnter, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_TRUE (Printed (u"Please enter enough characters"));
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
  EXPECT_FALSE (Stuck);
}

// ---- passwords ----------------------------------------------------------------------

struct PasswordScript {
  std::vector<std::u16string> Seen;  // "" for the probe, "<null>" for a reset
  EFI_STATUS Probe = EFI_SUCCESS;
  EFI_STATUS Check = EFI_SUCCESS;
};
// The callback's parameters have no room for test data, so it finds its script here. It must be
// set before Display runs.
PasswordScript *gScript;

// Tells three calls apart: null resets the check, an empty string asks whether a password exists,
// and other text is an old password to verify. The null test has to come before the first
// character is read.
EFI_STATUS EFIAPI ScriptedPassword (FORM_DISPLAY_ENGINE_FORM *, FORM_DISPLAY_ENGINE_STATEMENT *, EFI_STRING Text) {
  gScript->Seen.push_back (Text == nullptr ? u"<null>" : std::u16string ((const char16_t *) Text));
  if (Text == nullptr) {
    return EFI_SUCCESS;
  }
  return Text[0] == 0 ? gScript->Probe : gScript->Check;
}

TEST_F (Editors, PasswordsFollowTheCheckCallback) {
  struct Row {
    const char *Note;
    // A Probe of EFI_SUCCESS leads straight to the new password, EFI_ALREADY_STARTED asks for the
    // old one first, and EFI_UNSUPPORTED ends in a message. Check answers for the old password
    // that was typed.
    EFI_STATUS Probe, Check;
    Keys Press;
    std::u16string Value;  // the new password handed over, or empty
    // The new password never appears here: it is handed over in Input, not through the callback. A
    // mismatch or a cancelled new password adds a reset, but a wrong old password does not.
    std::vector<std::u16string> Seen;
    std::u16string Shown;
  } const Rows[] = {
    {"no password yet: new and confirmed", EFI_SUCCESS, EFI_SUCCESS,
     {kEnter, {0, u'p'}, {0, u'w'}, kEnter, {0, u'p'}, {0, u'w'}, kEnter}, u"pw", {u""},
     u"Please confirm your new password"},
    {"the two differ", EFI_SUCCESS, EFI_SUCCESS, {kEnter, {0, u'a'}, kEnter, {0, u'b'}, kEnter, kEnter, kEsc}, u"",
     {u"", u"<null>"}, u"Passwords are not the same"},
    {"the old one is wrong", EFI_ALREADY_STARTED, EFI_NOT_READY, {kEnter, {0, u'x'}, kEnter, kEnter, kEsc}, u"",
     {u"", u"x"}, u"Incorrect password"},
    {"the old one is right", EFI_ALREADY_STARTED, EFI_SUCCESS,
     {kEnter, {0, u'o'}, kEnter, {0, u'n'}, kEnter, {0, u'n'}, kEnter}, u"n", {u"", u"o"},
     u"Please type in your password"},
    {"cancelled new password resets the check", EFI_SUCCESS, EFI_SUCCESS, {kEnter, kEsc, kEsc}, u"",
     {u"", u"<null>"}, u"Please type in your new password"},
    {"no interactive check", EFI_UNSUPPORTED, EFI_SUCCESS, {kEnter, kEnter}, u"", {u""},
     u"Unsupported! Because no interactieve flag or no ConfigAccess protocol!"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    Statements.clear ();
    ListHeadInit (&Form.StatementListHead);
    auto *S = Add (ifr::Password (1, S_ONE, 1, 8));
    S->CurrentValue.Type = EFI_IFR_TYPE_STRING;
    S->CurrentValue.Value.string = S_VALUE;
    S->PasswordCheck = ScriptedPassword;
    PasswordScript Script;
    Script.Probe = R.Probe;
    Script.Check = R.Check;
    // Points to a local of this pass, so it is valid only until the end of the loop body.
    gScript = &Script;
    // Without this, a prompt printed by an earlier row could satisfy the check for this row's
    // message.
    Con ().Transcript.clear ();
    ForgetHighlight ();
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    EXPECT_EQ (InputText (), R.Value);
    EXPECT_EQ (Script.Seen, R.Seen);
    EXPECT_TRUE (Printed (R.Shown));
    EXPECT_FALSE (Printed (u"pw")) << "a password is shown as stars";
    FreeInput ();
  }
}

// ---- one-of, ordered list, checkbox ----------------------------------------------------

TEST_F (Editors, OneOfChooserListsTheOptionsAndReturnsTheChosenValue) {
  auto *S = Add (ifr::OneOf (1, S_ONE));
  Option (S, S_OPTION_A, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  Option (S, S_OPTION_B, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  Option (S, S_OPTION_C, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  Number (S, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  Press ({kEnter, kDown, kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.SelectedStatement, S);
  EXPECT_EQ (Input.InputValue.Value.u8, 2);
  // The form still shows Alpha although Beta was chosen: the choice goes out in Input and the
  // statement keeps its value of 1.
  EXPECT_EQ (Cells (4, 30, 7), "<Alpha>");
  // Longest option 5: ten columns wide from (80 - 2 - 10) / 2, centred in
  // the rows 3 to 19: top border on 3 + (15 - 3) / 2.
  EXPECT_EQ (Cells (9, 34, 1), "\u250C");
  EXPECT_EQ (Cells (9, 44, 1), "\u2510");
  EXPECT_EQ (Cells (10, 35, 5), "Alpha");
  // Down moved the highlight to Beta, the second option row; the others keep the popup colour.
  EXPECT_EQ (Attr (11, 35), EFI_WHITE | EFI_BACKGROUND_CYAN);
  EXPECT_EQ (Attr (10, 35), POPUP_ATTRIBUTE);
  EXPECT_EQ (Cells (13, 34, 1), "\u2514");
  // The same value again is no change: the form goes on.
  Press ({kEnter, kEnter, kEsc});
  // The chooser opens on Alpha, the current value, so Enter picks 1 again and Esc is needed to end
  // the run.
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
}

TEST_F (Editors, AOneOfValueWithoutAnOptionIsRepairedOnce) {
  auto *S = Add (ifr::OneOf (1, S_ONE));
  Option (S, S_OPTION_A, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  Option (S, S_OPTION_B, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  // No option has the value 9. The single Enter answers the mismatch message, and Display then
  // returns the first option's value, 1, as a change.
  Number (S, EFI_IFR_TYPE_NUM_SIZE_8, 9);
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_FALSE (Stuck);
  EXPECT_EQ (TimesPrinted (u"Question value mismatch with Option value!"), 1u);
  EXPECT_EQ (Input.SelectedStatement, S);
  EXPECT_EQ (Input.InputValue.Value.u8, 1);
  EXPECT_TRUE (gRefreshFlag);
  const std::string &Debug = machine::Current ().Debug->Output;
  EXPECT_NE (Debug.find ("[Formview]: Mismatch OneOf      : Name = First."), std::string::npos) << Debug;
  // Options are numbered from 0 in the debug output, so Option 1 is Beta with the value 2.
  EXPECT_NE (Debug.find ("[Formview]: Option 1            : Option Value = 2,  Option Name = Beta."),
             std::string::npos);
}

// Plus moves the highlighted element up and minus moves it down, and the highlight goes with it.
// Two minuses on the first of 3, 1, 2 give 1, 3, 2 and then 1, 2, 3.
TEST_F (Editors, AnOrderedListIsShownARowAnElementAndReorderedWithPlusAndMinus) {
  auto *S = Add (ifr::OrderedList (1, S_ONE, 3));
  Option (S, S_OPTION_A, EFI_IFR_TYPE_NUM_SIZE_8, 1);
  Option (S, S_OPTION_B, EFI_IFR_TYPE_NUM_SIZE_8, 2);
  Option (S, S_OPTION_C, EFI_IFR_TYPE_NUM_SIZE_8, 3);
  // Set once for all rows. Each row starts from 3, 1, 2 again because a new order is handed back
  // in Input's buffer and the statement's own array stays as it is.
  Array (S, {3, 1, 2});
  Add (ifr::Action (2, S_TWO));
  struct Row {
    const char *Note;
    Keys Press;
    std::vector<uint8_t> Expected;  // empty: no change
  } const Rows[] = {
    {"second moved up", {kEnter, kDown, {0, u'+'}, kEnter}, {1, 3, 2}},
    {"first moved down twice", {kEnter, {0, u'-'}, {0, u'-'}, kEnter}, {1, 2, 3}},
    {"moved and put back is no change", {kEnter, kDown, {0, u'+'}, {0, u'-'}, kEnter, kEsc}, {}},
    {"Esc leaves it", {kEnter, {0, u'-'}, kEsc, kEsc}, {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    ForgetHighlight ();
    Press (R.Press);
    ASSERT_EQ (Display (), EFI_SUCCESS);
    EXPECT_FALSE (Stuck);
    // Each element on a row of its own, in the array's order.
    EXPECT_EQ (Cells (4, 30, 7), "<Gamma>");
    EXPECT_EQ (Cells (5, 30, 7), "<Alpha>");
    EXPECT_EQ (Cells (6, 30, 6), "<Beta>");
    // The list fills rows 4 to 6, one for each element, so the next statement lands on row 7.
    EXPECT_EQ (Cells (7, 3, 6), "Second");
    if (R.Expected.empty ()) {
      EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
      // An order equal to the old one counts as no change, even after moves: no buffer is handed
      // over, and the form goes on until Esc.
      EXPECT_EQ (Input.InputValue.Buffer, nullptr);
    } else {
      ASSERT_NE (Input.InputValue.Buffer, nullptr);
      // The elements are one byte each, so the three values are the first three bytes of the
      // buffer.
      EXPECT_EQ (std::vector<uint8_t> (Input.InputValue.Buffer, Input.InputValue.Buffer + 3), R.Expected);
    }
    FreeInput ();
  }
}

TEST_F (Editors, SpaceOrEnterTogglesACheckboxButNotAGrayedOne) {
  auto *S = Add (ifr::CheckBox (1, S_ONE));
  Number (S, EFI_IFR_TYPE_BOOLEAN, 0);
  Press ({{0, u' '}});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.InputValue.Value.b, 1);
  // The test sets the box itself, since the first toggle only reached Input. This run covers the
  // way back from 1 to 0, with Enter in place of space.
  Number (S, EFI_IFR_TYPE_BOOLEAN, 1);
  Press ({kEnter});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.InputValue.Value.b, 0);
  S->Attribute = HII_DISPLAY_READONLY;
  // On the read-only box both keys must do nothing. If either toggled it, Display would return a
  // change instead of going on to the Esc.
  Press ({{0, u' '}, kEnter, kEsc});
  ASSERT_EQ (Display (), EFI_SUCCESS);
  EXPECT_EQ (Input.Action, (UINT32) BROWSER_ACTION_FORM_EXIT);
}

}  // namespace
