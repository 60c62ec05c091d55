// CreatePopup on the console's cell grid: geometry by type, titles by
// style, message lines and their cuts, buttons and the keys that choose.
#include "setup/displaylib/display_test.h"

#include "foundation/hii/hii_tables.h"

namespace {

// Calls CreatePopup through a protocol instance and compares the console's cells, attributes and
// returned selections with worked-out positions. The Popup fixture registers one string package
// before each test and removes it afterwards, and Show passes its handle on. Keys have to be
// queued before Show, because a call with a selection pointer reads them until one chooses a
// button; without the pointer the pop-up is drawn and the call returns at once. The expected
// columns and rows come from an 80 by 25 console, except in the two derived fixtures, which
// replace the mode to reach the size limits.
const EFI_GUID kMessagesGuid = {0x5E7D15A2, 0x0114, 0x4000, {0x80, 0, 0, 0, 0, 0, 1, 0x14}};

// Numbering starts at 2 because the table built in SetUp gives id 1 to the language's own name.
enum : EFI_STRING_ID { MSG_HELLO = 2, MSG_SPLIT, MSG_MANY, MSG_LONG, MSG_WIDE };

class Popup : public DisplayLibTest {
 protected:
  EFI_HII_HANDLE Messages = nullptr;
  // Members rather than locals of SetUp, so the c_str pointers placed in the table outlive the
  // registration call.
  std::u16string Many, Long, WideText;
  EFI_HII_POPUP_PROTOCOL Protocol{EFI_HII_POPUP_PROTOCOL_REVISION, CreatePopup};

  void SetUp () override {
    DisplayLibTest::SetUp ();
    // Twenty lines, LA to LT, two more than the 18 that a 25-row console has room for.
    for (int I = 1; I <= 20; ++I) {
      Many += u"L" + std::u16string (1, (char16_t) (u'A' + I - 1)) + u"\r\n";
    }
    // Drops the last CR LF; SplitLines would count an empty twenty-first line after it.
    Many.resize (Many.size () - 2);
    Long = std::u16string (100, u'x');
    // The markers take no column themselves: 1 for a, 2 for each W and 1 for b make six.
    WideText = {u'a', WIDE_GLYPH_MARKER, u'W', u'W', NARROW_GLYPH_MARKER, u'b'};
    const HII_STRING_DEFINITION Table[] = {
      {1, "en-US", u"English"},
      {MSG_HELLO, "en-US", u"Hello"},
      {MSG_SPLIT, "en-US", u"A\r\nB\n\rC\rD\nE"},
      {MSG_MANY, "en-US", (const CHAR16 *) Many.c_str ()},
      {MSG_LONG, "en-US", (const CHAR16 *) Long.c_str ()},
      {MSG_WIDE, "en-US", (const CHAR16 *) WideText.c_str ()},
    };
    Messages = HiiStringTableRegister (&kMessagesGuid, gImageHandle, Table, ARRAY_SIZE (Table));
    ASSERT_NE (Messages, nullptr);
  }
  // The package goes while the base fixture's environment is still up, the reverse of the order in
  // SetUp.
  void TearDown () override {
    HiiPackagesRemove (Messages);
    DisplayLibTest::TearDown ();
  }
  EFI_STATUS Show (EFI_HII_POPUP_STYLE Style, EFI_HII_POPUP_TYPE Type, EFI_STRING_ID Message,
                   EFI_HII_POPUP_SELECTION *Selection = nullptr) {
    return Protocol.CreatePopup (&Protocol, Style, Type, Messages, Message, Selection);
  }
};

// With buttons of 6, 7, 6 and 8 characters the inner widths are 10, 20, 19 and 29. For OkCancel,
// StartColumn is (80 - 20 - 2) / 2 = 29 and the gap is (22 - 6 - 8) / 3 = 2, so Ok starts at 31
// and Cancel at 51 - 2 - 8 = 41.
TEST_F (Popup, GeometryFollowsTheButtonRowOfEachType) {
  struct Row {
    const char *Note;
    EFI_HII_POPUP_TYPE Type;
    int StartColumn, EndColumn;
    std::vector<std::pair<int, std::string>> Buttons;
  } const Rows[] = {
    {"Ok", EfiHiiPopupTypeOk, 34, 45, {{37, "[ Ok ]"}}},
    {"OkCancel", EfiHiiPopupTypeOkCancel, 29, 50, {{31, "[ Ok ]"}, {41, "[Cancel]"}}},
    {"YesNo", EfiHiiPopupTypeYesNo, 29, 49, {{31, "[ Yes ]"}, {42, "[ No ]"}}},
    {"YesNoCancel", EfiHiiPopupTypeYesNoCancel, 24, 54, {{26, "[ Yes ]"}, {36, "[ No ]"}, {45, "[Cancel]"}}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    // The '.' cells expected just outside the frame show that the pop-up leaves its surroundings
    // alone.
    Paint ();
    // A position away from the origin, so that the check of the restored cursor below means
    // something.
    gST->ConOut->SetCursorPosition (gST->ConOut, 3, 4);
    ASSERT_EQ (Show (EfiHiiPopupStyleInfo, R.Type, MSG_HELLO), EFI_SUCCESS);
    // The columns between the two borders, for Ok 45 - 34 - 1 = 10.
    int Width = R.EndColumn - R.StartColumn - 1;
    // One line: rows 8 to 14 from (25 - 1 - 7) / 2.
    EXPECT_EQ (Cells (8, R.StartColumn - 1, 2), ".\u250C");
    EXPECT_EQ (Cells (8, R.EndColumn, 2), "\u2510.");
    EXPECT_EQ (Cells (7, R.StartColumn, 1), ".");
    EXPECT_EQ (Cells (14, R.StartColumn, 1), "\u2514");
    EXPECT_EQ (Cells (14, R.EndColumn, 1), "\u2518");
    EXPECT_EQ (Cells (15, R.StartColumn, 1), ".");
    EXPECT_EQ (Cells (9, R.StartColumn + 1 + (Width - 4) / 2, 4), "INFO");
    EXPECT_EQ (Cells (10, R.StartColumn, 2), "\u2502\u2500");
    EXPECT_EQ (Cells (11, R.StartColumn + 1 + (Width - 5) / 2, 5), "Hello");
    // The row kept for "......" is blank here because the single line was shown.
    EXPECT_EQ (Cells (12, R.StartColumn, Width + 2), "\u2502" + std::string (Width, ' ') + "\u2502");
    for (const auto &[Column, Text] : R.Buttons) {
      EXPECT_EQ (Cells (13, Column, (int) Text.size ()), Text);
      // Without a selection pointer the focus index equals the button count, so no button is
      // highlighted.
      EXPECT_EQ (Attr (13, Column), POPUP_ATTRIBUTE);
    }
    EXPECT_EQ (Attr (11, R.StartColumn + 1), POPUP_ATTRIBUTE);
    // The console's state comes back.
    EXPECT_EQ (gST->ConOut->Mode->CursorColumn, 3);
    EXPECT_EQ (gST->ConOut->Mode->CursorRow, 4);
    EXPECT_EQ (gST->ConOut->Mode->Attribute, EFI_LIGHTGRAY);
  }
}

// Style 7 is outside the named styles and falls through to the INFO title; the style, unlike the
// type, is not refused.
TEST_F (Popup, TitleFollowsTheStyle) {
  struct Row {
    EFI_HII_POPUP_STYLE Style;
    std::string Title;
  } const Rows[] = {{EfiHiiPopupStyleError, "ERROR"}, {EfiHiiPopupStyleWarning, "WARNING"},
                    {EfiHiiPopupStyleInfo, "INFO"}, {(EFI_HII_POPUP_STYLE) 7, "INFO"}};
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Title);
    ASSERT_EQ (Show (R.Style, EfiHiiPopupTypeOk, MSG_HELLO), EFI_SUCCESS);
    // Ten inner columns start at 35, so WARNING with seven letters begins at 35 + (10 - 7) / 2 =
    // 36.
    EXPECT_EQ (Cells (9, 35 + (10 - (int) R.Title.size ()) / 2, (int) R.Title.size ()), R.Title);
  }
}

TEST_F (Popup, KeysMoveTheFocusWithWrapAndEnterChoosesIt) {
  struct Row {
    const char *Note;
    EFI_HII_POPUP_TYPE Type;
    // Scan code and character; one of the two is zero in each pair, as ReadSelection expects.
    std::vector<std::pair<UINT16, CHAR16>> Keys;
    EFI_HII_POPUP_SELECTION Expected;
  } const Rows[] = {
    {"enter on the first", EfiHiiPopupTypeYesNoCancel, {{0, u'\r'}}, EfiHiiPopupSelectionYes},
    {"right to the second", EfiHiiPopupTypeYesNoCancel, {{SCAN_RIGHT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionNo},
    {"right past the last wraps", EfiHiiPopupTypeYesNoCancel,
     {{SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {SCAN_RIGHT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionYes},
    {"left on the first wraps", EfiHiiPopupTypeYesNoCancel, {{SCAN_LEFT, 0}, {0, u'\r'}},
     EfiHiiPopupSelectionCancel},
    {"left on the first of two", EfiHiiPopupTypeOkCancel, {{SCAN_LEFT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionCancel},
    {"Ok ignores y, n and c", EfiHiiPopupTypeOk, {{0, u'y'}, {0, u'n'}, {0, u'c'}, {SCAN_UP, 0}, {0, u'o'}},
     EfiHiiPopupSelectionOk},
    {"YesNo ignores o and c", EfiHiiPopupTypeYesNo, {{0, u'o'}, {0, u'c'}, {0, u'N'}}, EfiHiiPopupSelectionNo},
    {"YesNo takes an upper-case Y", EfiHiiPopupTypeYesNo, {{0, u'Y'}}, EfiHiiPopupSelectionYes},
    {"OkCancel takes c", EfiHiiPopupTypeOkCancel, {{0, u'y'}, {0, u'c'}}, EfiHiiPopupSelectionCancel},
    {"OkCancel takes o", EfiHiiPopupTypeOkCancel, {{0, u'n'}, {0, u'o'}}, EfiHiiPopupSelectionOk},
    {"YesNoCancel takes c", EfiHiiPopupTypeYesNoCancel, {{0, u'o'}, {0, u'c'}}, EfiHiiPopupSelectionCancel},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    for (const auto &[Scan, Char] : R.Keys) {
      Key (Scan, Char);
    }
    // A value that no row expects, so a call that left the selection unwritten would fail the
    // comparison.
    EFI_HII_POPUP_SELECTION Got = (EFI_HII_POPUP_SELECTION) 99;
    ASSERT_EQ (Show (EfiHiiPopupStyleWarning, R.Type, MSG_HELLO, &Got), EFI_SUCCESS);
    EXPECT_EQ (Got, R.Expected);
    EFI_INPUT_KEY Left{};
    // An empty queue shows that the ignored keys were consumed too and that none leaks into the
    // next row.
    EXPECT_EQ (gST->ConIn->ReadKeyStroke (gST->ConIn, &Left), EFI_NOT_READY) << "every key was read";
  }
}

// The pop-up is not erased on return, so the cells still hold the last drawing, made after Right
// and before Enter. The No button covers columns 42 to 47.
TEST_F (Popup, TheFocusedButtonIsDrawnHighlighted) {
  Key (SCAN_RIGHT);
  Key (0, u'\r');
  EFI_HII_POPUP_SELECTION Got;
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeYesNo, MSG_HELLO, &Got), EFI_SUCCESS);
  EXPECT_EQ (Got, EfiHiiPopupSelectionNo);
  EXPECT_EQ (Attr (13, 42), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (13, 47), HIGHLIGHT_ATTRIBUTE);
  EXPECT_EQ (Attr (13, 31), POPUP_ATTRIBUTE);
}

// The text has CR LF, LF CR, a lone CR and a lone LF; a pair counted as two breaks would add an
// empty line and shift the letters.
TEST_F (Popup, LinesSplitAtEveryKindOfBreak) {
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_SPLIT), EFI_SUCCESS);
  // Five lines: rows 6 to 16 from (25 - 5 - 7) / 2.
  EXPECT_EQ (Cells (6, 34, 1), "\u250C");
  const char *Expected[] = {"A", "B", "C", "D", "E"};
  for (int I = 0; I < 5; ++I) {
    EXPECT_EQ (Cells (9 + I, 39, 1), Expected[I]);
  }
  EXPECT_EQ (Cells (14, 35, 10), std::string (10, ' '));
  EXPECT_EQ (Cells (16, 34, 1), "\u2514");
}

TEST_F (Popup, MoreLinesThanFitShowRowsMinusSevenAndADottedRow) {
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_MANY), EFI_SUCCESS);
  // 18 lines from row 3; "......" on the row after them, buttons on 22.
  EXPECT_EQ (Cells (0, 34, 1), "\u250C");
  EXPECT_EQ (Cells (3, 39, 2), "LA");
  EXPECT_EQ (Cells (20, 39, 2), "LR");
  EXPECT_EQ (Cells (21, 37, 6), "......");
  EXPECT_EQ (Cells (22, 37, 6), "[ Ok ]");
  EXPECT_EQ (Cells (23, 34, 1), "\u2514");
  EXPECT_EQ (RowText (24), "");
}

// The width is held to 80 - 2 = 78 columns; the cut falls at 78 and the last three characters
// before it give way to dots, leaving 75.
TEST_F (Popup, ALineWiderThanThePopupEndsWithThreeDots) {
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_LONG), EFI_SUCCESS);
  // 78 columns inside, from column 0 to 79.
  EXPECT_EQ (Cells (11, 0, 80), "\u2502" + std::string (75, 'x') + "...\u2502");
  EXPECT_EQ (Cells (8, 79, 1), "\u2510");
}

// Counted as one column each, the W glyphs would make the text four wide and start it three
// columns in instead of two.
TEST_F (Popup, WideGlyphsCountTwoColumnsInTheLineWidth) {
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_WIDE), EFI_SUCCESS);
  // Six columns (a, two wide W, b) in a popup of ten: centred two columns in.
  EXPECT_EQ (Cells (11, 35, 10), "  aWWb    ");
}

TEST_F (Popup, BadArgumentsAreRefusedAndNothingIsDrawn) {
  Paint ();
  std::string Before = Con ().Screen ();
  EFI_HII_POPUP_SELECTION Got;
  EXPECT_EQ (Show (EfiHiiPopupStyleInfo, (EFI_HII_POPUP_TYPE) 4, MSG_HELLO, &Got), EFI_INVALID_PARAMETER);
  // Called directly because Show fills in the fixture's own handle.
  EXPECT_EQ (Protocol.CreatePopup (&Protocol, EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, nullptr, MSG_HELLO, &Got),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, 0, &Got), EFI_INVALID_PARAMETER);
  // Id 77 is not in the table, so this refusal comes from the failed string fetch and not from the
  // argument check.
  EXPECT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, 77, &Got), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Con ().Screen (), Before);
}

// Seven rows are one short of the eight required, while 30 columns are plenty for the Ok button,
// so the row test alone decides.
class SmallConsolePopup : public Popup {
 protected:
  std::vector<console::Mode> Modes () const override { return {{30, 7}}; }
};

TEST_F (SmallConsolePopup, AConsoleTooSmallForTheFrameRefusesThePopup) {
  std::string Before = Con ().Screen ();
  EXPECT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_HELLO), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Con ().Screen (), Before);
}

// Eight rows are the fewest accepted. StartColumn is (24 - 10 - 2) / 2 = 6, which puts both the
// dots and the button at column 9.
class NarrowConsolePopup : public Popup {
 protected:
  std::vector<console::Mode> Modes () const override { return {{24, 8}}; }
};

TEST_F (NarrowConsolePopup, TheSmallestConsoleThatFitsShowsOneLine) {
  // Rows - 7 = 1 line; YesNoCancel needs 29 columns and does not fit in 24.
  ASSERT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeOk, MSG_MANY), EFI_SUCCESS);
  EXPECT_EQ (Cells (0, 6, 1), "\u250C");
  EXPECT_EQ (Cells (3, 11, 2), "LA");
  EXPECT_EQ (Cells (4, 9, 6), "......");
  EXPECT_EQ (Cells (5, 9, 6), "[ Ok ]");
  EXPECT_EQ (Cells (6, 6, 1), "\u2514");
  EXPECT_EQ (Show (EfiHiiPopupStyleInfo, EfiHiiPopupTypeYesNoCancel, MSG_HELLO), EFI_OUT_OF_RESOURCES);
}

}  // namespace
