// The display library on the console's cell grid: widths with glyph
// markers, text and padding, filled rows, status flags, message boxes and
// the input frame, the key-help footer and hot keys, and the banner and
// style scan.
#include "setup/displaylib/display_test.h"

#include <array>
#include <cstring>

#include "foundation/lists/lists.h"

// Drives the drawing layer directly and then reads back the characters and attributes it left on
// the console's grid. A typical drawing test paints the grid with dots first, calls one drawing
// routine and compares slices that reach one cell past the expected edges, so that a missed cell
// and a stray one both show. The layer works through globals such as gScreenArea, FormStyle and
// gBannerData, so a test sets the ones its expected positions depend on before it draws. The
// key-help tests add a form with its lists on top of the same fixture, while the banner and style
// tests hand-build raw opcodes byte by byte and look only at the globals the scan changes.
extern "C" const EFI_GUID gImageFileGuid = {0x5E7D15A1, 0x0114, 0x4000, {0x80, 0, 0, 0, 0, 0, 1, 0x14}};

namespace {

using OpBytes = std::vector<uint8_t>;

// Joins whole strings because a box-drawing character takes several bytes in a narrow string, so
// the fill constructor std::string (Count, Char) cannot repeat it.
std::string Repeat (const std::string &Piece, int Count) {
  std::string Out;
  for (int I = 0; I < Count; ++I) {
    Out += Piece;
  }
  return Out;
}

// Five display columns from five code units: the markers take none, A and B two each, and c one.
const std::u16string kWide = {WIDE_GLYPH_MARKER, u'A', u'B', NARROW_GLYPH_MARKER, u'c'};

// The width is in bytes, twice the columns plus 2 for the terminator: "abc" gives 2 * 3 + 2 = 8,
// and kWide gives 2 * 5 + 2 = 12. Dialog code turns it back into columns with Width / 2 - 1, so
// dropping the terminator here would make its frames one column too narrow.
TEST_F (DisplayLibTest, StringWidthCountsGlyphColumnsTwiceAndTheTerminator) {
  struct Row {
    const char *Note;
    std::u16string Text;
    UINTN Width;
  } const Rows[] = {
    {"empty", u"", 2},
    {"narrow", u"abc", 8},
    {"wide run then narrow", kWide, 2 * (2 + 2 + 1) + 2},
    {"markers alone count nothing", {WIDE_GLYPH_MARKER, NARROW_GLYPH_MARKER}, 2},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (GetStringWidth ((const CHAR16 *) R.Text.c_str ()), R.Width);
  }
}

TEST_F (DisplayLibTest, NullStringWidthIsAnAssertion) {
  // Has to come before the call: the assertion's text is read afterwards, so control must return
  // from the failed assertion.
  ContinueAfterAssertions ();
  GetStringWidth (nullptr);
  // The expected text is the asserted expression with NULL already expanded, so it depends on how
  // the headers define NULL.
  EXPECT_EQ (AssertionTexts (), std::vector<std::string> {"String != ((void *) 0)"});
}

TEST_F (DisplayLibTest, PaddingGoesByDisplayColumnsNotCharacters) {
  Paint ();
  // Five columns (two wide glyphs and one narrow) padded to ten: five blanks.
  EXPECT_EQ (DrawTextAtWidth (2, 5, (const CHAR16 *) kWide.c_str (), 10), 10u);
  // Cells shows a wide glyph as one character, so the slice reads two dots, three letters, five
  // blanks and two dots. Padding by the three visible letters instead would leave seven blanks and
  // overwrite the last dots.
  EXPECT_EQ (Cells (5, 0, 12), "..ABc     ..");
  EXPECT_EQ (gST->ConOut->Mode->Attribute & WIDE_ATTRIBUTE, 0) << "later text is narrow again";
  EXPECT_EQ (DrawTextAtWidth (0, 6, u"abc", 6), 6u);
  EXPECT_EQ (Cells (6, 0, 7), "abc   .");
  // Text wider than the width is printed whole, without padding.
  EXPECT_EQ (DrawTextAtWidth (0, 7, u"abcdef", 3), 6u);
  EXPECT_EQ (Cells (7, 0, 7), "abcdef.");
}

TEST_F (DisplayLibTest, TextGoesToTheCursorWhenNoColumnIsGivenAndNowhereOffTheScreen) {
  Paint ();
  gST->ConOut->SetCursorPosition (gST->ConOut, 10, 3);
  // With MAX_UINTN as the column the row argument is ignored too: 0 is passed, yet the text lands
  // on row 3, where the cursor was put.
  EXPECT_EQ (DrawText (0, MAX_UINTN, 0, u"%d-%s", (UINTN) 42, u"x"), 4u);
  EXPECT_EQ (Cells (3, 9, 6), ".42-x.");
  // Column 80 and row 25 are the first ones past an 80 by 25 screen, so these two calls test the
  // exact limits.
  EXPECT_EQ (DrawTextAt (80, 3, u"zz"), 0u);
  EXPECT_EQ (DrawCharAt (5, 25, u'z'), 0u);
  // Compares the whole row, 10 + 4 + 66 = 80 cells, so that a trace of the refused "zz" anywhere
  // on it would show.
  EXPECT_EQ (RowText (3), std::string (10, '.') + "42-x" + std::string (66, '.'));
  EXPECT_EQ (DrawCharAt (0, 0, BOXDRAW_VERTICAL), 1u);
  EXPECT_EQ (Cells (0, 0, 2), "\u2502.");
}

TEST_F (DisplayLibTest, FillRowsCoversTheRectangleAndLeavesTheCursorAtItsCorner) {
  Paint ();
  // The two ends are treated differently: the right column is exclusive and the bottom row
  // inclusive. 5 to 15 fills columns 5 to 14, while 2 to 4 fills three rows.
  FillRows (5, 15, 2, 4, POPUP_ATTRIBUTE);
  for (int Row = 2; Row <= 4; ++Row) {
    EXPECT_EQ (Cells (Row, 4, 12), "." + std::string (10, ' ') + ".");
    EXPECT_EQ (Attr (Row, 5), POPUP_ATTRIBUTE);
    EXPECT_EQ (Attr (Row, 14), POPUP_ATTRIBUTE);
  }
  EXPECT_EQ (Cells (1, 5, 10), std::string (10, '.'));
  EXPECT_EQ (Cells (5, 5, 10), std::string (10, '.'));
  EXPECT_EQ (gST->ConOut->Mode->CursorColumn, 5);
  EXPECT_EQ (gST->ConOut->Mode->CursorRow, 2);
}

TEST_F (DisplayLibTest, StatusFlagsSitOnTheRowAboveTheBottomInThirds) {
  // A third of 80 columns is 26, so the error flag starts at column 26 and the changed flag at 52;
  // the row is 25 - 1 = 24.
  gScreenArea = {0, 80, 0, 25};
  Paint ();
  SetStatusFlag (STATUS_FLAG_INPUT_ERROR, TRUE);
  SetStatusFlag (STATUS_FLAG_CHANGED, TRUE);
  EXPECT_EQ (Cells (24, 25, 4), ".!!.");
  EXPECT_EQ (Attr (24, 26), INPUT_ERROR_ATTRIBUTE);
  EXPECT_EQ (Cells (24, 51, 23), ".Configuration changed.");
  EXPECT_EQ (Attr (24, 52), CHANGED_FLAG_ATTRIBUTE);
  // Off blanks the text's width and one column more, in black.
  SetStatusFlag (STATUS_FLAG_CHANGED, FALSE);
  // "Configuration changed" has 21 characters and fills columns 52 to 72; blanking runs to column
  // 73, hence 22 spaces before the next dot.
  EXPECT_EQ (Cells (24, 51, 24), "." + std::string (22, ' ') + ".");
  EXPECT_EQ (Attr (24, 73), 0x00);
  SetStatusFlag (STATUS_FLAG_INPUT_ERROR, FALSE);
  EXPECT_EQ (Cells (24, 25, 5), ".   .");
  // A narrower area moves the flags with its thirds.
  gScreenArea = {10, 70, 0, 20};
  // The thirds count from the area's left edge: 10 + 60 / 3 = 30, on row 20 - 1 = 19.
  SetStatusFlag (STATUS_FLAG_INPUT_ERROR, TRUE);
  EXPECT_EQ (Cells (19, 30, 2), "!!");
}

TEST_F (DisplayLibTest, MessageBoxIsCentredInTheAreaFilledFromTheModeAtFirstUse) {
  Paint ();
  // No area is set beforehand, so the box has to take it from the console mode. The first nullptr
  // means that no key is waited for; the last one ends the string list and cannot be left out.
  ShowMessageBox (nullptr, u"", u"Hello", u"Press ENTER to continue", u"", nullptr);
  EXPECT_EQ (gScreenArea.RightColumn, 80u);
  EXPECT_EQ (gScreenArea.BottomRow, 25u);
  // 23 columns inside, left border at (80 - 23) / 2, first text row at
  // (25 - 2 - 4) / 2.
  EXPECT_EQ (Cells (8, 27, 27), ".\u250C" + Repeat ("\u2500", 23) + "\u2510.");
  EXPECT_EQ (Cells (9, 28, 25), "\u2502" + std::string (23, ' ') + "\u2502");
  // "Hello" leaves 23 - 5 = 18 free columns, nine on either side. The right border is at 28 + 23 +
  // 1 = 52.
  EXPECT_EQ (Cells (10, 28, 25), "\u2502" + std::string (9, ' ') + "Hello" + std::string (9, ' ') + "\u2502");
  EXPECT_EQ (Cells (11, 28, 25), "\u2502Press ENTER to continue\u2502");
  EXPECT_EQ (Cells (13, 28, 1), "\u2514");
  EXPECT_EQ (Cells (13, 52, 1), "\u2518");
  EXPECT_EQ (Cells (14, 28, 1), ".");
  EXPECT_EQ (Attr (10, 38), POPUP_ATTRIBUTE);
  EXPECT_EQ (Attr (8, 28), POPUP_ATTRIBUTE);
  EXPECT_EQ (gST->ConOut->Mode->Attribute, EFI_LIGHTGRAY) << "attribute restored";
}

TEST_F (DisplayLibTest, MessageBoxRowStartingWithASpaceIsHighlightedAndTheKeyIsReturned) {
  Paint ();
  // The box hides the cursor while it is up, so the cursor is switched on first; otherwise the
  // last check could not tell a restored cursor from one that was never visible.
  gST->ConOut->EnableCursor (gST->ConOut, TRUE);
  // Queued before the box opens, because ShowMessageBox does not return until it has read a key.
  Key (SCAN_NULL, u'q');
  EFI_INPUT_KEY Got{};
  // The marker space still counts when the frame is sized, 6 columns for " Input", but "Other row"
  // with 9 is the wider. It is dropped before centring, so "Input" gets (9 - 5) / 2 = 2 blanks on
  // its left.
  ShowMessageBox (&Got, u" Input", u"Other row", nullptr);
  EXPECT_EQ (Got.UnicodeChar, u'q');
  // Nine columns inside from 35, rows 10 and 11; the first row in 0x07
  // without its space.
  EXPECT_EQ (Cells (10, 35, 11), "\u2502  Input  \u2502");
  EXPECT_EQ (Cells (11, 35, 11), "\u2502Other row\u2502");
  EXPECT_EQ (Attr (10, 36), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (10, 35), POPUP_ATTRIBUTE);
  EXPECT_EQ (Attr (11, 36), POPUP_ATTRIBUTE);
  EXPECT_TRUE (gST->ConOut->Mode->CursorVisible) << "cursor visibility restored";
}

TEST_F (DisplayLibTest, MessageWiderThanTheScreenIsCutInsideTheBorders) {
  Paint ();
  // A request for 100 columns does not fit in 80, so the inner width becomes 80 - 3 = 77 and the
  // left border goes to (80 - 77) / 2 = 1. The cut text fills the frame and gets no centring
  // offset.
  std::u16string Long (100, u'w');
  ShowMessageBox (nullptr, (const CHAR16 *) Long.c_str (), nullptr);
  // 77 columns inside: borders at 1 and 79, nothing past them.
  EXPECT_EQ (Cells (11, 0, 80), ".\u2502" + std::string (77, 'w') + "\u2502");
  EXPECT_EQ (Cells (10, 1, 1), "\u250C");
  EXPECT_EQ (Cells (12, 79, 1), "\u2518");
}

TEST_F (DisplayLibTest, InputFrameIsCentredInTheMenuRows) {
  gScreenArea = {0, 80, 0, 25};
  Paint ();
  // The count stands in for a terminating NULL, so it must match the number of strings that
  // follow. The lone space draws an empty highlighted row, which is row 10 here.
  ShowInputFrame (30, 4, u"", u"Please type in your data", u" ", u"");
  // Top border on the row above 3 + (20 - 3 - 6) / 2; 30 columns inside
  // from (80 - 30 - 2) / 2 + 1.
  EXPECT_EQ (Cells (7, 24, 2), ".\u250C");
  EXPECT_EQ (Cells (7, 56, 2), "\u2510.");
  // 24 characters in 30 columns leave three blanks on either side. The right border is at 25 + 30
  // + 1 = 56.
  EXPECT_EQ (Cells (9, 25, 32), "\u2502   Please type in your data   \u2502");
  EXPECT_EQ (Attr (10, 26), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (10, 55), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (10, 56), POPUP_ATTRIBUTE);
  EXPECT_EQ (Cells (12, 25, 1), "\u2514");
  EXPECT_EQ (Cells (13, 25, 1), ".");
}

// ---- key help ------------------------------------------------------------------

// A question opcode of Size bytes with the flags byte at 13 and, for a
// numeric of one byte, minimum, maximum and step after it.
OpBytes Question (uint8_t Op, uint8_t Flags = 0, uint8_t Step = 0) {
  // A numeric needs three more bytes than the other opcodes, 14 for the minimum, 15 for the
  // maximum and 16 for the step. The minimum keeps its initial 0.
  OpBytes B (Op == EFI_IFR_NUMERIC_OP ? 17 : 14, 0);
  B[0] = Op;
  // The length byte covers the whole buffer, so code that stays within the opcode's own length can
  // still reach the step of a numeric.
  B[1] = (uint8_t) B.size ();
  B[2] = 1;  // prompt
  B[13] = Flags;
  if (Op == EFI_IFR_NUMERIC_OP) {
    B[15] = 100;
    B[16] = Step;
  }
  return B;
}

// Holds a form whose hot-key list links straight into the vectors below, so the fixture has to
// outlive any use of the form and the vectors must not grow once their elements are linked.
class KeyHelp : public DisplayLibTest {
 protected:
  FORM_DISPLAY_ENGINE_FORM Form{};
  std::vector<FORM_HOT_KEY> HotKeys;
  std::vector<EFI_INPUT_KEY> Keys;
  void SetUp () override {
    DisplayLibTest::SetUp ();
    gScreenArea = {0, 80, 0, 25};
    // Form{} leaves the list heads zeroed, so they are initialised before a key is inserted or the
    // footer code walks them.
    ListHeadInit (&Form.StatementListHead);
    ListHeadInit (&Form.StatementListOSF);
    ListHeadInit (&Form.HotKeyListHead);
  }
  // Store belongs to the test and keeps the help texts alive, since the hot keys only point into
  // it; it also lets a test check afterwards that drawing left them unchanged. Call it once per
  // form: a second call could move vector elements that the list already links.
  void AddHotKeys (const std::vector<std::u16string> &Help, std::vector<std::u16string> &Store) {
    Store = Help;
    // Both vectors get their final size before the loop, because the loop stores addresses of
    // their elements.
    HotKeys.resize (Help.size ());
    Keys.resize (Help.size ());
    for (size_t I = 0; I < Help.size (); ++I) {
      HotKeys[I] = {FORM_HOT_KEY_SIGNATURE, {}, &Keys[I], BROWSER_ACTION_SUBMIT, 0, (EFI_STRING) Store[I].c_str ()};
      ListInsertAtTail (&Form.HotKeyListHead, &HotKeys[I].Link);
    }
  }
  // A cell of a footer row, trailing blanks cut; "*" when untouched.
  std::string Cell (int Row, int Index) {
    // The cells cover columns 2 to 25, 26 to 51 and 52 to 76. An empty result means the cell was
    // blanked, which the tests keep apart from "*", a cell still full of dots.
    static const int Column[3] = {2, 26, 52};
    static const int Width[3] = {24, 26, 25};
    std::string S = Cells (Row, Column[Index], Width[Index]);
    if (S == std::string (Width[Index], '.')) {
      return "*";
    }
    while (!S.empty () && S.back () == ' ') {
      S.pop_back ();
    }
    return S;
  }
};

const char kArrows[] = "\u2191\u2193=Move Highlight";
const char kFourArrows[] = "\u2191\u2193\u2192\u2190=Move Highlight";

TEST_F (KeyHelp, FooterCellsFollowTheStatementAndWhetherItIsBeingEdited) {
  struct Row {
    const char *Note;
    OpBytes OpCode;  // empty: no statement
    bool Selected;
    uint16_t Style;
    // Index 0 is the leftmost cell. Bottom is screen row 22 and Top is row 21.
    std::array<std::string, 3> Bottom, Top;
  };
  const std::string Esc = "Esc=Exit", Enter = "<Enter>=Select Entry", Complete = "<Enter>=Complete Entry",
                    ExitEntry = "Esc=Exit Entry";
  const Row Rows[] = {
    {"no statement", {}, false, 1, {"", "", Esc}, {"", "", ""}},
    {"no statement, front page", {}, false, 2, {"", "", ""}, {"", "", ""}},
    {"subtitle", Question (EFI_IFR_SUBTITLE_OP), false, 1, {kArrows, "", Esc}, {"", "", ""}},
    {"action", Question (EFI_IFR_ACTION_OP), false, 1, {kArrows, Enter, Esc}, {"", "", ""}},
    {"action, front page", Question (EFI_IFR_ACTION_OP), false, 2, {kArrows, Enter, ""}, {"", "", ""}},
    {"string edited", Question (EFI_IFR_STRING_OP), true, 1, {"", Complete, ExitEntry}, {"", "*", "*"}},
    {"goto edited", Question (EFI_IFR_REF_OP), true, 1, {"", "", ""}, {"", "*", "*"}},
    {"checkbox", Question (EFI_IFR_CHECKBOX_OP), false, 1, {kArrows, "<Spacebar>Toggle Checkbox", Esc},
     {"", "", ""}},
    {"checkbox edited", Question (EFI_IFR_CHECKBOX_OP), true, 1, {kArrows, "<Spacebar>Toggle Checkbox", Esc},
     {"", "*", "*"}},
    {"numeric with a step", Question (EFI_IFR_NUMERIC_OP, 0x10, 5), false, 1, {kArrows, Enter, Esc},
     {"+/- =Adjust Value", "", ""}},
    {"numeric without a step", Question (EFI_IFR_NUMERIC_OP, 0x10, 0), false, 1, {kArrows, Enter, Esc},
     {"", "", ""}},
    {"hexadecimal numeric edited", Question (EFI_IFR_NUMERIC_OP, 0x20, 1), true, 1, {"", Complete, ExitEntry},
     {"", "0-9 a-f are valid inputs", ""}},
    // The text is one column wider than its cell: the third cell's blank
    // takes its last letter.
    {"decimal numeric edited", Question (EFI_IFR_NUMERIC_OP, 0x10, 1), true, 1, {"", Complete, ExitEntry},
     {"", "0123456789 are valid input", ""}},
    {"ordered list edited", Question (EFI_IFR_ORDERED_LIST_OP), true, 1, {kArrows, Complete, ExitEntry},
     {"+ =Move Selection Up", "", "- =Move Selection Down"}},
    {"one-of edited", Question (EFI_IFR_ONE_OF_OP), true, 1, {kArrows, Complete, ExitEntry}, {"", "", ""}},
    {"date", Question (EFI_IFR_DATE_OP), false, 1, {kFourArrows, Enter, Esc}, {"+/- =Adjust Value", "", ""}},
    {"time edited", Question (EFI_IFR_TIME_OP), true, 1, {"", Complete, ExitEntry},
     {"", "0123456789 are valid input", ""}},
    {"another opcode leaves the cells", Question (EFI_IFR_REFRESH_OP), true, 1, {"*", "*", "*"}, {"*", "*", "*"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // Painting again for each case wipes the previous footer; without it "*" could not show that a
    // cell was left alone.
    Paint ();
    FormStyle = R.Style;
    // The statement takes a non-const opcode pointer, so it gets a local copy, which stays alive
    // through the draw.
    OpBytes Op = R.OpCode;
    FORM_DISPLAY_ENGINE_STATEMENT Statement{};
    Statement.Signature = FORM_DISPLAY_ENGINE_STATEMENT_SIGNATURE;
    Statement.OpCode = (EFI_IFR_OP_HEADER *) Op.data ();
    DrawKeyHelp (&Form, Op.empty () ? nullptr : &Statement, R.Selected);
    for (int I = 0; I < 3; ++I) {
      EXPECT_EQ (Cell (22, I), R.Bottom[I]) << "bottom cell " << I;
      EXPECT_EQ (Cell (21, I), R.Top[I]) << "top cell " << I;
    }
    // Column 1 lies left of the first cell and is blank in each case, even for the opcode that
    // leaves all six cells as painted.
    EXPECT_EQ (Cells (22, 1, 1), " ");
    EXPECT_EQ (Attr (22, 1), HIGHLIGHT_ATTRIBUTE);
  }
}

TEST_F (KeyHelp, AModalFormHasNoFooter) {
  Paint ();
  Form.Attribute = HII_DISPLAY_MODAL;
  DrawKeyHelp (&Form, nullptr, FALSE);
  // Whole rows of dots show that a modal form's footer is skipped altogether, not drawn blank;
  // column 1 is untouched as well.
  EXPECT_EQ (RowText (22), std::string (80, '.'));
  EXPECT_EQ (RowText (21), std::string (80, '.'));
}

TEST_F (KeyHelp, HotKeysFillRowsFromTheBottomUpAndLongHelpIsCut) {
  std::vector<std::u16string> Store;
  AddHotKeys ({u"F1=One", u"F2=Two", u"F3=Three", u"F4=A help text far longer than its cell"}, Store);
  Paint ();
  // Key number I, from 0, goes to row 21 - I / 3 and cell 2 - I % 3, so the list runs from right
  // to left and then up. F4 is I = 3 and opens row 20 at the right.
  DrawHotKeyHelp (&Form, TRUE);
  EXPECT_EQ (Cell (21, 2), "F1=One");
  EXPECT_EQ (Cell (21, 1), "F2=Two");
  EXPECT_EQ (Cell (21, 0), "F3=Three");
  // The cell takes 25 characters, up to "longer"; the slice is one column wider to show that
  // column 77 keeps its dot.
  EXPECT_EQ (Cells (20, 52, 26), "F4=A help text far longer.");
  // Four keys: the second cell of the fourth key's row is blanked, the
  // first is the key help's.
  EXPECT_EQ (Cell (20, 1), "");
  EXPECT_EQ (Cell (20, 0), "*");
  EXPECT_EQ (Store[3], u"F4=A help text far longer than its cell") << "the browser's text stays whole";
  // Hiding clears the same cells that showing filled, so the form must still hold the same keys.
  DrawHotKeyHelp (&Form, FALSE);
  EXPECT_EQ (Cell (21, 0), "");
  EXPECT_EQ (Cell (20, 2), "");
}

TEST_F (KeyHelp, ThreeHotKeysBlankTwoCellsOfTheRowAbove) {
  std::vector<std::u16string> Store;
  AddHotKeys ({u"F1=One", u"F2=Two", u"F3=Three"}, Store);
  Paint ();
  DrawHotKeyHelp (&Form, TRUE);
  // Three keys exactly fill row 21, yet the row above is still cleared in its second and third
  // cells; the first is left to the key help.
  EXPECT_EQ (Cell (20, 2), "");
  EXPECT_EQ (Cell (20, 1), "");
  EXPECT_EQ (Cell (20, 0), "*");
}

// ---- banner and style -------------------------------------------------------------

OpBytes FormSet (const EFI_GUID &Guid, uint8_t Flags, std::vector<EFI_GUID> Classes, size_t Length = 0) {
  // Class GUIDs follow the 23 fixed bytes at 16 bytes apiece, so one class makes 39 bytes and two
  // make 55.
  OpBytes B (23, 0);
  B[0] = EFI_IFR_FORM_SET_OP;
  std::memcpy (&B[2], &Guid, 16);
  B[22] = Flags;
  for (const EFI_GUID &C : Classes) {
    B.insert (B.end (), (const uint8_t *) &C, (const uint8_t *) &C + 16);
  }
  // A nonzero Length makes the opcode claim fewer bytes than the buffer holds. With 39, the flags
  // count two classes but the second lies past the stated end, so matching it would reveal a read
  // beyond the opcode.
  B[1] = (uint8_t) (Length != 0 ? Length : B.size ());
  return B;
}

// The extension code sits at byte 18 and Tail starts at 19. Five tail bytes give the 24 of a full
// banner and two give the 21 of a subclass; one byte less makes the cut-short cases.
OpBytes Extension (uint8_t Extended, std::vector<uint8_t> Tail, const EFI_GUID &Guid = gEfiIfrTianoGuid) {
  OpBytes B (18, 0);
  B[0] = EFI_IFR_GUID_OP;
  std::memcpy (&B[2], &Guid, 16);
  B.push_back (Extended);
  B.insert (B.end (), Tail.begin (), Tail.end ());
  B[1] = (uint8_t) B.size ();
  return B;
}

const EFI_GUID kOther = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

TEST_F (DisplayLibTest, FrontPageStyleComesFromTheFormSetOrItsSubclass) {
  struct Row {
    const char *Note;
    OpBytes OpCode;
    uint16_t Style;
  } const Rows[] = {
    {"front-page form set", FormSet (gFrontPageFormSetGuid, 0, {}), 2},
    {"front-page class", FormSet (kOther, 1, {gFrontPageFormSetGuid}), 2},
    {"front-page second class", FormSet (kOther, 2, {kOther, gFrontPageFormSetGuid}), 2},
    {"another class", FormSet (kOther, 1, {kOther}), 1},
    {"class count past the opcode", FormSet (kOther, 2, {kOther, gFrontPageFormSetGuid}, 39), 1},
    {"classes not counted in the flags", FormSet (kOther, 0, {gFrontPageFormSetGuid}), 1},
    {"form set cut short", FormSet (gFrontPageFormSetGuid, 0, {}, 10), 1},
    {"front-page subclass", Extension (EFI_IFR_EXTEND_OP_SUBCLASS, {2, 0}), 2},
    {"other subclass", Extension (EFI_IFR_EXTEND_OP_SUBCLASS, {3, 0}), 1},
    {"subclass cut short", Extension (EFI_IFR_EXTEND_OP_SUBCLASS, {2}), 1},
    {"subclass under another GUID", Extension (EFI_IFR_EXTEND_OP_SUBCLASS, {2, 0}, kOther), 1},
    {"a label", Extension (EFI_IFR_EXTEND_OP_LABEL, {2, 0}), 1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The scan only ever raises the style, so it goes back to normal before each case; otherwise
    // the first match would carry over into the later ones.
    FormStyle = FORM_STYLE_NORMAL;
    ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) R.OpCode.data ());
    EXPECT_EQ (FormStyle, R.Style);
  }
}

TEST_F (DisplayLibTest, BannerCellsAreFilledOnlyInTheFrontPageStyle) {
  // Title 0x33 on line 1, right-aligned.
  OpBytes Banner = Extension (EFI_IFR_EXTEND_OP_BANNER, {0x33, 0, 1, 0, 2});
  // In the normal style the banner opcode is dropped and no table is allocated, so the style has
  // to be raised before the scan reaches a form's banners.
  ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) Banner.data ());
  EXPECT_EQ (gBannerData, nullptr);
  FormStyle = FORM_STYLE_FRONT_PAGE;
  ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) Banner.data ());
  ASSERT_NE (gBannerData, nullptr);
  EXPECT_EQ (gBannerData[1][2], 0x33);
  EXPECT_EQ (gBannerData[0][0], 0);
  // A cell outside the banner comes from the form: refused, no assertion.
  ContinueAfterAssertions ();
  // Lines run from 0 to 5 and alignments from 0 to 2, so 6 and 3 are the first values outside. The
  // third opcode has 23 of its 24 bytes and lacks the alignment.
  OpBytes Outside = Extension (EFI_IFR_EXTEND_OP_BANNER, {0x44, 0, 6, 0, 0});
  ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) Outside.data ());
  OpBytes BadAlign = Extension (EFI_IFR_EXTEND_OP_BANNER, {0x44, 0, 0, 0, 3});
  ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) BadAlign.data ());
  OpBytes Short = Extension (EFI_IFR_EXTEND_OP_BANNER, {0x44, 0, 0, 0});
  ScanBannerAndStyle ((const EFI_IFR_OP_HEADER *) Short.data ());
  EXPECT_TRUE (AssertionTexts ().empty ());
  // Checks the whole table because a bad index can land in a neighbouring cell: row 0, column 3 is
  // the same storage as row 1, column 0.
  for (int Row = 0; Row < BANNER_ROWS; ++Row) {
    for (int Column = 0; Column < BANNER_COLUMNS; ++Column) {
      EXPECT_EQ (gBannerData[Row][Column], Row == 1 && Column == 2 ? 0x33 : 0);
    }
  }
}

// ---- strings ------------------------------------------------------------------

TEST_F (DisplayLibTest, LibraryTextsComeFromTheirPackageAndAMissingOneIsABang) {
  EFI_STRING Text = LoadLibraryText (LIB_STR_ENTER_SELECT);
  EXPECT_EQ (Narrow (Text), "<Enter>=Select Entry");
  // LoadLibraryText hands out a pool copy that the caller frees, also when it falls back to "!".
  // The texts from LibraryText and EngineText stay with the library and are not freed here.
  PoolFree (Text);
  // Id 99 is past LIB_STR_COUNT, which is 20, so the package has no such string.
  Text = LoadLibraryText (99);
  EXPECT_EQ (Narrow (Text), "!");
  PoolFree (Text);
  EXPECT_EQ (Narrow (LibraryText (LIB_STR_SAVE_KEYS)),
             "Press 'Y' to save and exit, 'N' to discard and exit, 'ESC' to cancel.");
  EXPECT_EQ (Narrow (LibraryText (LIB_STR_EMPTY)), "");
  Text = HiiStringFetch (mCDLStringPackHandle, LIB_STR_LANGUAGE, "fr-FR");
  EXPECT_EQ (Narrow (Text), "Francais");
  PoolFree (Text);
  // The engine's strings: a missing one reads as its own string 2.
  EXPECT_EQ (Narrow (EngineText (STR_POPUP_CANCEL)), "[Cancel]");
  EXPECT_EQ (Narrow (EngineText (STR_ENGINE_RESERVED_5)), "!");
}

}  // namespace
