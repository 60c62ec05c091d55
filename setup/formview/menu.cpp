// The screen layout of a form, the menu list built from its statements,
// line wrapping, the drawing of one entry, and the highlight kept from one
// FormDisplay of a form to the next.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/formview/formview.h"

// Besides the layout, the prompt widths and the saved highlight read this form, so it must be set
// before the menu list is built.
FORM_DISPLAY_ENGINE_FORM *gFormData;
USER_INPUT *gUserInput;
// Linked to itself from the start, so MenuListBuild can free the list before anything was ever put
// on it.
LIST_ENTRY gMenuOption = {&gMenuOption, &gMenuOption};
// Owns the two opcode copies in it, which are pool memory replaced on each HighlightSave.
HIGHLIGHT_MENU_INFO gHighligthMenuInfo;
LAST_DISPLAYED_FORM gLastForm;
UINT16 gPromptBlockWidth;
UINT16 gOptionBlockWidth;
UINT16 gHelpBlockWidth;
UINT16 gModalIndent;
// Starts as TRUE so the first frame clears the console; DrawFrame then resets it, and later forms
// are drawn over the old picture until it is set again.
BOOLEAN gClearScreen = TRUE;
// A request to take up the saved highlight of the same form. HighlightRestore consumes it.
BOOLEAN gRefreshFlag;
BOOLEAN gMisMatch;
UINT16 gPendingEditKey;
// First and last row for entries, both inclusive, so the menu height is gBottomRow - gTopRow + 1.
UINTN gTopRow;
UINTN gBottomRow;

// ---- line wrapping -------------------------------------------------------------------

namespace {

// The glyph width in force at Index: that of the last marker before it.
UINTN GlyphAt (const CHAR16 *String, UINTN Index) {
  // Rescans from the start of the string because a marker stays in force across line breaks and
  // wraps. A line in the middle of a wide run would otherwise be measured with narrow glyphs.
  UINTN Glyph = 1;
  for (UINTN At = 0; At < Index && String[At] != 0; ++At) {
    if (String[At] == WIDE_GLYPH_MARKER) {
      Glyph = 2;
    } else if (String[At] == NARROW_GLYPH_MARKER) {
      Glyph = 1;
    }
  }
  return Glyph;
}

BOOLEAN IsBreak (CHAR16 C) { return C == CHAR_CARRIAGE_RETURN || C == CHAR_LINEFEED; }

}  // namespace

// Returns one line as a new pool string the caller must free and moves *Index to the start of the
// next line. Start with *Index at 0 and repeat until NULL. Width counts columns, not characters;
// *Columns gets the width of the line and is left alone when NULL is returned.
CHAR16 *WrapNextLine (const CHAR16 *String, UINTN Width, UINTN *Index, UINTN *Columns) {
  UINTN Start = *Index;
  // A narrow marker with a break at the start of a line is an empty element.
  if (String[Start] == NARROW_GLYPH_MARKER && String[Start + 1] == CHAR_CARRIAGE_RETURN) {
    Start += 2;
  }
  if (String[Start] == 0) {
    *Index = Start;
    return NULL;
  }
  UINTN Glyph = GlyphAt (String, Start);
  UINTN FirstGlyph = Glyph;
  UINTN Used = 0, At = Start, Space = 0, UsedAtSpace = 0;
  BOOLEAN HaveSpace = FALSE;
  for (; String[At] != 0 && !IsBreak (String[At]); ++At) {
    CHAR16 C = String[At];
    // Markers take no column themselves; they only change the width of what follows.
    if (C == WIDE_GLYPH_MARKER || C == NARROW_GLYPH_MARKER) {
      Glyph = C == WIDE_GLYPH_MARKER ? 2 : 1;
      continue;
    }
    if (Used + Glyph > Width) {
      break;
    }
    // Remembers the width before the space, because the space is dropped when the line is cut
    // there. With "First Second" and Width 8 the walk stops at "c"; the line becomes "First" with
    // 5 columns, and the next one starts at "Second".
    if (C == u' ') {
      HaveSpace = TRUE;
      Space = At;
      UsedAtSpace = Used;
    }
    Used += Glyph;
  }
  UINTN End = At, Next = At;
  if (String[At] != 0 && !IsBreak (String[At])) {
    // Cut by the width: at the last space (dropped), else at the width.
    if (HaveSpace && Space > Start) {
      End = Space;
      Next = Space + 1;
      Used = UsedAtSpace;
    } else if (End == Start) {
      // Not even one glyph fits: take it anyway so the walk goes on.
      End = Next = Start + 1;
      Used = Glyph;
    }
  } else if (IsBreak (String[At])) {
    // A carriage return and line feed in either order count as one break. Two equal break
    // characters count as two, which yields an empty line between them.
    Next = At + 1;
    if ((String[At] == CHAR_CARRIAGE_RETURN && String[Next] == CHAR_LINEFEED) ||
        (String[At] == CHAR_LINEFEED && String[Next] == CHAR_CARRIAGE_RETURN)) {
      ++Next;
    }
  }
  // Two characters more than the text: the leading marker and the terminator.
  CHAR16 *Line = (CHAR16 *) PoolAlloc ((End - Start + 2) * sizeof (CHAR16));
  ASSERT_AS (Line != NULL, "*OutputString != ((void *) 0)");
  if (Line == NULL) {
    *Index = Next;
    return NULL;
  }
  // Each line starts with the marker in force at its beginning, so it can be drawn on its own
  // without the text before it.
  Line[0] = FirstGlyph == 2 ? WIDE_GLYPH_MARKER : NARROW_GLYPH_MARKER;
  MemCopy (Line + 1, String + Start, (End - Start) * sizeof (CHAR16));
  Line[End - Start + 1] = 0;
  *Index = Next;
  if (Columns != NULL) {
    *Columns = Used;
  }
  return Line;
}

// Counts by really wrapping the text, so it agrees with what DisplayOneMenu draws later at the
// same width. NULL and an empty string give 0, a break at the very end adds no row, and "A", two
// line feeds and "B" give 3.
UINTN WrappedRowCount (const CHAR16 *String, UINTN Width) {
  UINTN Rows = 0, Index = 0;
  if (String == NULL) {
    return 0;
  }
  for (CHAR16 *Line; (Line = WrapNextLine (String, Width, &Index, NULL)) != NULL; ++Rows) {
    PoolFree (Line);
  }
  return Rows;
}

// ---- layout ------------------------------------------------------------------------------

namespace {

UINTN HotKeyCount (FORM_DISPLAY_ENGINE_FORM *FormData) {
  UINTN Count = 0;
  for (LIST_ENTRY *Link = GetFirstNode (&FormData->HotKeyListHead); !ListIsHead (&FormData->HotKeyListHead, Link);
       Link = ListNextNode (&FormData->HotKeyListHead, Link)) {
    ++Count;
  }
  return Count;
}

// Goes one level deep at most: the recursive call passes FALSE. A record without a valid signature
// ends the walk of its list, as its links cannot be relied on.
VOID ScanStatements (LIST_ENTRY *Head, BOOLEAN Nested) {
  for (LIST_ENTRY *Link = GetFirstNode (Head); !ListIsHead (Head, Link); Link = ListNextNode (Head, Link)) {
    FORM_DISPLAY_ENGINE_STATEMENT *Statement = FORM_DISPLAY_ENGINE_STATEMENT_FROM_LINK (Link);
    if (Statement == NULL) {
      break;
    }
    ScanBannerAndStyle (Statement->OpCode);
    if (Nested) {
      ScanStatements (&Statement->NestStatementList, FALSE);
    }
  }
}

// A box of box characters from Top to Bottom over the area's columns.
VOID DrawBox (UINTN Top, UINTN Bottom) {
  // RightColumn is exclusive, so the right edge stands one column before it.
  UINTN Left = gScreenArea.LeftColumn, Right = gScreenArea.RightColumn - 1;
  for (UINTN Row = Top; Row <= Bottom; ++Row) {
    BOOLEAN Edge = Row == Top || Row == Bottom;
    DrawCharAt (Left, Row, Row == Top ? BOXDRAW_DOWN_RIGHT : (Row == Bottom ? BOXDRAW_UP_RIGHT : BOXDRAW_VERTICAL));
    for (UINTN Column = Left + 1; Column < Right; ++Column) {
      // MAX_UINTN in place of a column continues at the cursor, so the left edge must be drawn
      // first on each row.
      DrawCharAt (MAX_UINTN, Row, Edge ? BOXDRAW_HORIZONTAL : u' ');
    }
    DrawCharAt (Right, Row, Row == Top ? BOXDRAW_DOWN_LEFT : (Row == Bottom ? BOXDRAW_UP_LEFT : BOXDRAW_VERTICAL));
  }
}

VOID DrawFrame (FORM_DISPLAY_ENGINE_FORM *FormData) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Left = gScreenArea.LeftColumn, Right = gScreenArea.RightColumn;
  UINTN Top = gScreenArea.TopRow, Bottom = gScreenArea.BottomRow;
  UINTN W = Right - Left;
  BOOLEAN Modal = (FormData->Attribute & HII_DISPLAY_MODAL) != 0;
  // A modal form clears the console every time and gets no title, banner or footer frame; any
  // other form clears it only on request.
  if (gClearScreen || Modal) {
    (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
    (VOID) ConOut->SetAttribute (ConOut, EFI_BLACK | EFI_BACKGROUND_BLACK);
    (VOID) ConOut->ClearScreen (ConOut);
    gClearScreen = FALSE;
  }
  if (Modal) {
    return;
  }
  if (FormStyle == FORM_STYLE_FRONT_PAGE) {
    // Six rows of banner here, against the three rows of the title box below. LayoutForm starts
    // the menu at Top + 6 or Top + 3 to match.
    FillRows (Left, Right, Top, Top + 5, EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY);
    for (UINTN Line = 0; gBannerData != NULL && Line < BANNER_ROWS; ++Line) {
      // Three columns at the left edge and at each third: 1, 26 and 52 in an area 80 wide that
      // starts at 0. A zero string id leaves its cell blank.
      const UINTN Column[BANNER_COLUMNS] = {Left + 1, Left + W / 3, Left + 2 * (W / 3)};
      for (UINTN Cell = 0; Cell < BANNER_COLUMNS; ++Cell) {
        if (gBannerData[Line][Cell] != 0) {
          EFI_STRING Text = FormString (gBannerData[Line][Cell]);
          DrawTextAt (Column[Cell], Top + Line, Text);
          PoolFree (Text);
        }
      }
    }
    FillRows (Left, Right, Bottom - gFooterHeight - 1, Bottom - 2, HIGHLIGHT_ATTRIBUTE);
  } else {
    (VOID) ConOut->SetAttribute (ConOut, EFI_WHITE | EFI_BACKGROUND_BLUE);
    DrawBox (Top, Top + 2);
    EFI_STRING Title = FormString (FormData->FormTitle);
    UINTN TitleWidth = GetStringWidth (Title) / 2 - 1;
    // The comparison keeps the unsigned subtraction from wrapping for a very wide title, and the
    // clamp below keeps the text off the left border of the box.
    UINTN Column = Left + Right > TitleWidth ? (Left + Right - TitleWidth) / 2 : Left;
    DrawTextAt (Column < Left + 1 ? Left + 1 : Column, Top + 1, Title);
    PoolFree (Title);
    DrawBox (Bottom - gFooterHeight - 1, Bottom - 2);
  }
  SetStatusFlag (STATUS_FLAG_CHANGED, FormData->SettingChangedFlag);
}

}  // namespace

// Must run before MenuListBuild, which wraps prompts and values to the block widths set here. It
// checks the area, finds the style, divides the screen and draws the frame. On failure gScreenArea
// keeps its old value, though gFooterHeight has already changed.
EFI_STATUS LayoutForm (FORM_DISPLAY_ENGINE_FORM *FormData) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Four rows hold up to two hot keys, and every further group of three adds one: 3 keys give 5
  // rows, 6 give 6. It is computed first because the size checks need it.
  gFooterHeight = HotKeyCount (FormData) / 3 + 4;
  UINTN Columns = 0, Rows = 0;
  if (EFI_ERROR (ConOut->QueryMode (ConOut, (UINTN) ConOut->Mode->Mode, &Columns, &Rows))) {
    return EFI_UNSUPPORTED;
  }
  SCREEN_AREA Area = {0, Columns, 0, Rows};
  if (FormData->ScreenDimensions != NULL) {
    const EFI_SCREEN_DESCRIPTOR *D = FormData->ScreenDimensions;
    // The order matters: left against right and top against bottom are compared before their
    // differences are taken, which would wrap around in unsigned arithmetic.
    if (D->RightColumn > Columns || D->BottomRow > Rows || D->LeftColumn >= D->RightColumn ||
        D->TopRow >= D->BottomRow || D->RightColumn - D->LeftColumn < 3 ||
        gFooterHeight + 10 >= D->BottomRow - D->TopRow) {
      return EFI_INVALID_PARAMETER;
    }
    Area = {D->LeftColumn, D->RightColumn, D->TopRow, D->BottomRow};
  }
  // The whole console must hold the frame, the footer and one entry too.
  if (Area.BottomRow - Area.TopRow < gFooterHeight + 10 || Area.RightColumn - Area.LeftColumn < 3) {
    return EFI_INVALID_PARAMETER;
  }
  gScreenArea = Area;

  // Reset before the scan so that the style of the previous form does not carry over. The menu
  // rows below depend on the outcome.
  FormStyle = FORM_STYLE_NORMAL;
  ScanStatements (&FormData->StatementListOSF, FALSE);
  ScanStatements (&FormData->StatementListHead, TRUE);

  // For 25 rows, no hot keys and the normal style, the menu top is 3, entries run from row 4 to
  // row 18, and the footer starts at row 20. The rows between stay free of entries.
  gMenuTopRow = Area.TopRow + (FormStyle == FORM_STYLE_FRONT_PAGE ? 6 : 3);
  gTopRow = gMenuTopRow + 1;
  gMenuLimitRow = Area.BottomRow - gFooterHeight - 1;
  gBottomRow = gMenuLimitRow - 2;

  UINTN W = Area.RightColumn - Area.LeftColumn;
  // For 80 columns W / 3 is 26, which gives 27 for prompts, 27 for values, 23 for help and an
  // indent of 13. The prompt block takes the remainder of the division, and the help block never
  // falls below 1.
  gPromptBlockWidth = (UINT16) (W - 2 * (W / 3) - 1);
  gOptionBlockWidth = (UINT16) (W / 3 + 1);
  gHelpBlockWidth = (UINT16) (W / 3 > 3 ? W / 3 - 3 : 1);
  gModalIndent = (UINT16) (W / 6);
  DrawFrame (FormData);
  return EFI_SUCCESS;
}

// ---- the menu list ---------------------------------------------------------------------

namespace {

BOOLEAN IsQuestionOpCode (UINT8 Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return TRUE;
    default:
      return FALSE;
  }
}

// Only a text statement has a second text; other opcodes keep different data at offset 6, so they
// give 0 without being read.
EFI_STRING_ID TextTwo (const FORM_DISPLAY_ENGINE_STATEMENT *S) {
  return S->OpCode->OpCode == EFI_IFR_TEXT_OP ? OpCodeUint16 (S->OpCode, 6) : (EFI_STRING_ID) 0;
}

// Gives the width used both for counting rows and for drawing; the two must agree, or Skip would
// not match the drawn lines. At 80 columns a prompt gets 52 if it spans the value column, 26
// beside a value, and 48 in a modal form.
UINTN PromptWidth (const DISPLAY_MENU_ENTRY *Entry) {
  UINTN W = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Width;
  if ((gFormData->Attribute & HII_DISPLAY_MODAL) != 0) {
    Width = W - 2 * (W / 6) - 6;
  } else {
    switch (Entry->ThisTag->OpCode->OpCode) {
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_REF_OP:
        Width = gPromptBlockWidth + gOptionBlockWidth - 2;
        break;
      case EFI_IFR_TEXT_OP:
        Width = TextTwo (Entry->ThisTag) == 0 ? gPromptBlockWidth + gOptionBlockWidth - 2 : gPromptBlockWidth - 1;
        break;
      default:
        Width = gPromptBlockWidth - 1;
        break;
    }
  }
  if (Entry->NestInStatement) {
    // Makes up for the two columns a nested prompt is indented, so its right end stays in place.
    Width = Width > 2 ? Width - 2 : 1;
  }
  return Width;
}

// The rows the value text takes in the option column.
UINTN OptionRows (DISPLAY_MENU_ENTRY *Entry) {
  UINT8 Op = Entry->ThisTag->OpCode->OpCode;
  // The parts of a date or time are laid out side by side on one row, so nothing is wrapped.
  if (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) {
    return 1;
  }
  CHAR16 *Text = NULL;
  (VOID) MakeOptionText (Entry, FALSE, &Text, TRUE);  // only the size matters here
  UINTN Rows = 0;
  if (Text != NULL) {
    Rows = WrappedRowCount (Text, gOptionBlockWidth - 1);
    PoolFree (Text);
  }
  return Rows;
}

VOID AddEntries (FORM_DISPLAY_ENGINE_FORM *FormData, FORM_DISPLAY_ENGINE_STATEMENT *Statement, UINT16 Number,
                 BOOLEAN Nested) {
  UINT8 Op = Statement->OpCode->OpCode;
  // A date or time becomes three entries in a row, one for each part, so each can be highlighted
  // and edited alone. They share the statement and differ in Sequence.
  UINTN Count = (Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP) ? 3 : 1;
  UINTN W = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  BOOLEAN Modal = (FormData->Attribute & HII_DISPLAY_MODAL) != 0;
  for (UINTN Sequence = 0; Sequence < Count; ++Sequence) {
    DISPLAY_MENU_ENTRY *Entry = (DISPLAY_MENU_ENTRY *) PoolAllocZeroed (sizeof (DISPLAY_MENU_ENTRY));
    ASSERT_AS (Entry != NULL, "MenuOption");
    if (Entry == NULL) {
      return;
    }
    Entry->Signature = DISPLAY_MENU_ENTRY_SIGNATURE;
    Entry->Handle = FormData->HiiHandle;
    // The statement is borrowed from the form, while Description is a string of its own that
    // MenuListFree releases. The entries must therefore not be used once the form is gone.
    Entry->ThisTag = Statement;
    Entry->EntryNumber = Number;
    // A statement without a prompt shows an empty one.
    Entry->Description = FormString (StatementPrompt (Statement));
    Entry->Sequence = Sequence;
    Entry->GrayOut = (Statement->Attribute & (HII_DISPLAY_GRAYOUT | HII_DISPLAY_LOCK)) != 0 ||
                     (FormData->Attribute & HII_DISPLAY_LOCK) != 0;  // bit 1 of a form: all grayed out
    Entry->ReadOnly = (Statement->Attribute & HII_DISPLAY_READONLY) != 0;
    Entry->IsQuestion = IsQuestionOpCode (Op);
    Entry->NestInStatement = Nested;
    Entry->Col = gScreenArea.LeftColumn + 3 + (Modal ? W / 6 : 0) + (Nested ? 2 : 0);
    Entry->OptCol = gScreenArea.LeftColumn + gPromptBlockWidth + 3 + (Modal ? W / 6 : 0);
    if (Count == 3) {
      // The three parts share one screen row, so only the last one counts it. Adding up Skip over
      // the list then gives 1 for the whole date, not 3.
      Entry->Skip = Sequence == 2 ? 1 : 0;
    } else {
      UINTN Rows = Entry->Description != NULL ? WrappedRowCount (Entry->Description, PromptWidth (Entry)) : 0;
      UINTN Options = OptionRows (Entry);
      // The taller of prompt and value decides: a prompt of two rows beside a value of three takes
      // 3. An entry with neither still takes one row.
      Rows = Options > Rows ? Options : Rows;
      Entry->Skip = Rows != 0 ? Rows : 1;
    }
    ListInsertAtTail (&gMenuOption, &Entry->Link);
  }
}

}  // namespace

// Rebuilds the list from scratch, so entry pointers from before the call are dead afterwards.
// HighlightRestore finds the same places again through ids and opcode bytes.
VOID MenuListBuild (FORM_DISPLAY_ENGINE_FORM *FormData) {
  MenuListFree ();
  UINT16 Number = 0;
  LIST_ENTRY *Head = &FormData->StatementListHead;
  for (LIST_ENTRY *Link = GetFirstNode (Head); !ListIsHead (Head, Link); Link = ListNextNode (Head, Link)) {
    FORM_DISPLAY_ENGINE_STATEMENT *Statement = FORM_DISPLAY_ENGINE_STATEMENT_FROM_LINK (Link);
    if (Statement == NULL) {
      DEBUG ((DEBUG_ERROR, "[Formview] statement record without its signature; the rest of the form is left out\n"));
      break;
    }
    // Vendor opcodes show nothing and use up no number; whatever is nested in one is left out as
    // well.
    if (Statement->OpCode->OpCode == EFI_IFR_GUID_OP) {
      continue;
    }
    AddEntries (FormData, Statement, Number, FALSE);
    LIST_ENTRY *Nest = &Statement->NestStatementList;
    for (LIST_ENTRY *Inner = GetFirstNode (Nest); !ListIsHead (Nest, Inner); Inner = ListNextNode (Nest, Inner)) {
      FORM_DISPLAY_ENGINE_STATEMENT *Child = FORM_DISPLAY_ENGINE_STATEMENT_FROM_LINK (Inner);
      if (Child == NULL) {
        break;
      }
      if (Child->OpCode->OpCode != EFI_IFR_GUID_OP) {
        // A nested statement carries the number of its parent, and Number advances only once for
        // the whole group.
        AddEntries (FormData, Child, Number, TRUE);
      }
    }
    ++Number;
  }
}

VOID MenuListFree (VOID) {
  while (!IsListEmpty (&gMenuOption)) {
    LIST_ENTRY *Link = GetFirstNode (&gMenuOption);
    DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    // Unlinked before it is freed, since the link lies inside the entry. The loop leaves an empty
    // list that can be filled again.
    ListUnlinkNode (Link);
    if (Entry->Description != NULL) {
      PoolFree (Entry->Description);
    }
    PoolFree (Entry);
  }
}

// Accepts NULL. Beyond the excluded kinds, an entry needs something to land on: a prompt that is
// not empty, a question, or a second text. An empty text line used as a spacer is passed over.
BOOLEAN IsSelectable (DISPLAY_MENU_ENTRY *Entry) {
  if (Entry == NULL || Entry->ThisTag->OpCode->OpCode == EFI_IFR_SUBTITLE_OP || Entry->GrayOut || Entry->ReadOnly) {
    return FALSE;
  }
  return (Entry->Description != NULL && Entry->Description[0] != 0) || Entry->IsQuestion ||
         TextTwo (Entry->ThisTag) != 0;
}

// ---- drawing one entry -----------------------------------------------------------------

namespace {

// The suppress bit of a date or time part in the opcode's flags byte.
BOOLEAN PartSuppressed (DISPLAY_MENU_ENTRY *Entry) {
  static const UINT8 kDateBit[3] = {0x02, 0x04, 0x01};  // month, day, year
  static const UINT8 kTimeBit[3] = {0x01, 0x02, 0x04};  // hour, minute, second
  UINT8 Op = Entry->ThisTag->OpCode->OpCode;
  UINTN Part = Entry->Sequence < 3 ? Entry->Sequence : 0;
  // The same byte has a different meaning for each opcode: 0x04 suppresses the day of a date,
  // which is part 1, and the seconds of a time, which is part 2.
  UINT8 Flags = OpCodeByte (Entry->ThisTag->OpCode, 13);
  return (Flags & (Op == EFI_IFR_DATE_OP ? kDateBit[Part] : kTimeBit[Part])) != 0;
}

// Text in Attribute, then the rest of Width in the body colour.
VOID DrawCell (UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width, UINTN Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, Attribute);
  UINTN Printed = Text != NULL ? DrawTextAt (Column, Row, Text) : 0;
  (VOID) ConOut->SetAttribute (ConOut, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  // The padding erases what a longer text left behind and keeps the highlight to the text itself:
  // 5 columns printed of 26 leave 21 in the body colour. Width 0 means no padding at all.
  if (Width > Printed) {
    DrawTextAtWidth (Column + Printed, Row, u"", Width - Printed);
  }
}

}  // namespace

// Draws the entry from Entry->Row on, leaving out its first SkipRows rows when it is scrolled
// partly off the top. Rows below gBottomRow are not drawn but still count in the result.
UINTN DisplayOneMenu (DISPLAY_MENU_ENTRY *Entry, BOOLEAN Highlight, UINTN SkipRows) {
  FORM_DISPLAY_ENGINE_STATEMENT *S = Entry->ThisTag;
  UINT8 Op = S->OpCode->OpCode;
  UINTN Attribute = Highlight       ? HIGHLIGHT_ATTRIBUTE
                    : Entry->GrayOut ? (EFI_DARKGRAY | EFI_BACKGROUND_LIGHTGRAY)
                    : Op == EFI_IFR_SUBTITLE_OP ? (EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY)
                                                : (EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  BOOLEAN DateTime = Op == EFI_IFR_DATE_OP || Op == EFI_IFR_TIME_OP;
  UINTN Rows = Entry->Skip > SkipRows ? Entry->Skip - SkipRows : 0;
  if (DateTime) {
    // The first two parts have Skip 0 and would otherwise never be drawn.
    Rows = 1;
  }
  UINTN PromptWide = PromptWidth (Entry);
  UINTN OptionWide = gOptionBlockWidth - 1u;

  // The value text, or the second text of a text statement.
  CHAR16 *Option = NULL;
  if (Op == EFI_IFR_TEXT_OP && TextTwo (S) != 0) {
    Option = FormString (TextTwo (S));
  } else {
    (VOID) MakeOptionText (Entry, FALSE, &Option, FALSE);  // a mismatch is repaired through gUserInput
  }
  UINTN OptionColumn = Entry->OptCol;
  if (DateTime && Option != NULL) {
    // Leading spaces place the part after the previous one.
    UINTN Lead = 0;
    // The spaces become a column offset and are then removed, so drawing this part does not blank
    // the parts to its left: four spaces place it at OptCol + 4.
    while (Option[Lead] == u' ') {
      ++Lead;
    }
    MemCopy (Option, Option + Lead, (StrLen (Option + Lead) + 1) * sizeof (CHAR16));
    OptionColumn += Lead;
    if (PartSuppressed (Entry)) {
      // Only the digits are blanked. Brackets and separators stay, so the remaining parts keep
      // their places.
      for (CHAR16 *C = Option; *C != 0; ++C) {
        if (*C != u'[' && *C != u']' && *C != u'/' && *C != u':') {
          *C = u' ';
        }
      }
    }
  }

  UINTN PromptIndex = 0, OptionIndex = 0;
  for (UINTN Line = 0; Line < SkipRows + Rows; ++Line) {
    CHAR16 *Prompt = Entry->Description != NULL ? WrapNextLine (Entry->Description, PromptWide, &PromptIndex, NULL)
                                                : NULL;
    CHAR16 *Value = Option != NULL ? WrapNextLine (Option, DateTime ? 40 : OptionWide, &OptionIndex, NULL) : NULL;
    UINTN Row = Entry->Row + Line - SkipRows;
    // SkipRows is tested first because for a skipped line the unsigned Row may have wrapped
    // around.
    if (Line >= SkipRows && Row <= gBottomRow) {
      // The marker belongs to the first line only, so it disappears when that line is scrolled
      // off.
      if (Line == 0 && Op == EFI_IFR_REF_OP && Entry->Col >= 2) {
        (VOID) gST->ConOut->SetAttribute (gST->ConOut, Attribute);
        DrawCharAt (Entry->Col - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
      }
      // The parts of a date or time share one prompt, drawn with the first.
      if (!DateTime || Entry->Sequence == 0) {
        DrawCell (Entry->Col, Row, Prompt, PromptWide, Attribute);
      }
      if (DateTime) {
        if (Value != NULL) {
          // Width 0 because padding would wipe out the part that follows on the same row.
          DrawCell (OptionColumn, Row, Value, 0, Attribute);
        }
      } else if (Prompt == NULL || PromptWide < (UINTN) gPromptBlockWidth + gOptionBlockWidth - 2) {
        DrawCell (OptionColumn, Row, Value, OptionWide, Attribute);
      }
    }
    if (Prompt != NULL) {
      PoolFree (Prompt);
    }
    if (Value != NULL) {
      PoolFree (Value);
    }
  }
  if (Option != NULL) {
    PoolFree (Option);
  }
  (VOID) gST->ConOut->SetAttribute (gST->ConOut, EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY);
  return Rows;
}

// ---- the highlight kept between calls ------------------------------------------------------

namespace {

// Compares every byte of the opcode, so two statements with the same content count as equal;
// IdenticalBefore tells those apart. NULL equals nothing, not even NULL.
BOOLEAN SameOpCode (const EFI_IFR_OP_HEADER *A, const EFI_IFR_OP_HEADER *B) {
  return A != NULL && B != NULL && A->Length == B->Length && MemCompare (A, B, A->Length) == 0;
}

EFI_QUESTION_ID EntryQuestionId (const DISPLAY_MENU_ENTRY *Entry) {
  // The question header ends after byte 12, so a shorter opcode has no complete one. Actions and
  // references are not questions here; they give 0 and are recognised by their bytes.
  return (Entry->IsQuestion && Entry->ThisTag->OpCode->Length >= 13) ? StatementQuestionId (Entry->ThisTag)
                                                                     : (EFI_QUESTION_ID) 0;
}

// Entries before Entry, of other statements, with the same opcode bytes.
UINTN IdenticalBefore (DISPLAY_MENU_ENTRY *Entry) {
  // Entry must be on the menu list, as the walk stops only at its link. For three equal text lines
  // the result is 0, 1 and 2.
  UINTN Count = 0;
  FORM_DISPLAY_ENGINE_STATEMENT *Last = NULL;
  for (LIST_ENTRY *Link = GetFirstNode (&gMenuOption); Link != &Entry->Link; Link = ListNextNode (&gMenuOption, Link)) {
    DISPLAY_MENU_ENTRY *Other = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    // Comparing with the statement just before keeps the three parts of one date from being
    // counted as three statements.
    if (Other->ThisTag != Last && Other->ThisTag != Entry->ThisTag &&
        SameOpCode (Other->ThisTag->OpCode, Entry->ThisTag->OpCode)) {
      ++Count;
    }
    Last = Other->ThisTag;
  }
  return Count;
}

DISPLAY_MENU_ENTRY *FindSaved (UINT16 QuestionId, const EFI_IFR_OP_HEADER *OpCode, UINTN Index, UINTN Sequence) {
  // This is what HighlightSave leaves when nothing was highlighted, so there is nothing to look
  // for.
  if (QuestionId == 0 && OpCode == NULL) {
    return NULL;
  }
  for (LIST_ENTRY *Link = GetFirstNode (&gMenuOption); !ListIsHead (&gMenuOption, Link);
       Link = ListNextNode (&gMenuOption, Link)) {
    DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    if (Entry->Sequence != Sequence) {
      continue;
    }
    // A question id decides alone, so a question is found even if its opcode bytes have changed.
    // Without an id the bytes must match, and Index picks among equal statements; with Index 0 the
    // first match is already the right one.
    if (QuestionId != 0) {
      if (EntryQuestionId (Entry) == QuestionId) {
        return Entry;
      }
    } else if (SameOpCode (Entry->ThisTag->OpCode, OpCode) && (Index == 0 || IdenticalBefore (Entry) == Index)) {
      return Entry;
    }
  }
  return NULL;
}

EFI_IFR_OP_HEADER *OpCodeCopy (const EFI_IFR_OP_HEADER *OpCode) {
  // A length byte of 0 still copies the two bytes of the header.
  return (EFI_IFR_OP_HEADER *) PoolAllocCopy (OpCode->Length != 0 ? OpCode->Length : 2, OpCode);
}

// Takes the pointer by reference to clear it, so a second call does nothing.
VOID FreeCopy (EFI_IFR_OP_HEADER *&OpCode) {
  if (OpCode != NULL) {
    PoolFree (OpCode);
    OpCode = NULL;
  }
}

// Walks back from a later part of a date or time to its first. The parts were inserted one after
// the other, so the previous links lead there.
DISPLAY_MENU_ENTRY *FirstPart (DISPLAY_MENU_ENTRY *Entry) {
  while (Entry != NULL && Entry->Sequence != 0) {
    Entry = BASE_CR (Entry->Link.BackLink, DISPLAY_MENU_ENTRY, Link);
  }
  return Entry;
}

// The rows from the top entry (less SkipValue) to the end of Target.
UINTN RowsThrough (DISPLAY_MENU_ENTRY *Top, UINTN SkipValue, DISPLAY_MENU_ENTRY *Target) {
  // With entries of 3, 1 and 2 rows and SkipValue 2, the result for the third is 3 + 1 + 2 - 2 =
  // 4. Callers compare it with the menu height to see whether Target fits.
  UINTN Rows = 0;
  for (LIST_ENTRY *Link = &Top->Link; !ListIsHead (&gMenuOption, Link); Link = ListNextNode (&gMenuOption, Link)) {
    DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    Rows += Entry->Skip;
    if (Entry == Target) {
      break;
    }
  }
  return Rows > SkipValue ? Rows - SkipValue : 0;
}

// The top that makes Target the last visible entry (Target itself, with
// SkipValue 0, when it is taller than the menu).
DISPLAY_MENU_ENTRY *TopFor (DISPLAY_MENU_ENTRY *Target, UINTN *SkipValue) {
  UINTN Height = gBottomRow - gTopRow + 1;
  UINTN Rows = Target->Skip;
  DISPLAY_MENU_ENTRY *Top = Target;
  *SkipValue = 0;
  if (Rows >= Height) {
    return FirstPart (Target);
  }
  for (LIST_ENTRY *Link = Target->Link.BackLink; !ListIsHead (&gMenuOption, Link); Link = Link->BackLink) {
    DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    // This entry fits only in part, so its upper rows are skipped. With Height 15, 13 rows so far
    // and an entry of 4, SkipValue is 2 and its last two rows stay in view.
    if (Rows + Entry->Skip > Height) {
      *SkipValue = Rows + Entry->Skip - Height;
      Top = Entry;
      break;
    }
    Rows += Entry->Skip;
    Top = Entry;
  }
  // When nothing is skipped, the top moves back to the first part, so a date does not begin in the
  // middle.
  if (*SkipValue == 0) {
    Top = FirstPart (Top);
  }
  return Top;
}

DISPLAY_MENU_ENTRY *FirstEntry () {
  return IsListEmpty (&gMenuOption) ? NULL : BASE_CR (GetFirstNode (&gMenuOption), DISPLAY_MENU_ENTRY, Link);
}

DISPLAY_MENU_ENTRY *FirstSelectable () {
  for (LIST_ENTRY *Link = GetFirstNode (&gMenuOption); !ListIsHead (&gMenuOption, Link);
       Link = ListNextNode (&gMenuOption, Link)) {
    DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
    if (IsSelectable (Entry)) {
      return Entry;
    }
  }
  return NULL;
}

}  // namespace

// Keeps ids, opcode copies and positions instead of pointers, because both the menu entries and
// the form's records may be replaced before the next call. Without a highlight only the form's
// identity is kept.
VOID HighlightSave (DISPLAY_MENU_ENTRY *Highlight, DISPLAY_MENU_ENTRY *Top, UINTN SkipValue) {
  HIGHLIGHT_MENU_INFO &Info = gHighligthMenuInfo;
  FreeCopy (Info.HLTOpCode);
  FreeCopy (Info.TOSOpCode);
  Info.HiiHandle = gFormData->HiiHandle;
  Info.FormId = gFormData->FormId;
  Info.HLTQuestionId = 0;
  Info.HLTIndex = Info.HLTSequence = 0;
  Info.TOSQuestionId = 0;
  Info.TOSIndex = 0;
  Info.SkipValue = 0;
  if (Highlight == NULL) {
    return;
  }
  Info.HLTQuestionId = EntryQuestionId (Highlight);
  Info.HLTOpCode = OpCodeCopy (Highlight->ThisTag->OpCode);
  Info.HLTIndex = IdenticalBefore (Highlight);
  Info.HLTSequence = Highlight->Sequence;
  if (Top != NULL) {
    Info.TOSQuestionId = EntryQuestionId (Top);
    Info.TOSOpCode = OpCodeCopy (Top->ThisTag->OpCode);
    Info.TOSIndex = IdenticalBefore (Top);
    Info.SkipValue = SkipValue;
  }
}

// Tries three sources in turn: the saved place, the statement the form names, and the first
// selectable entry. The top entry is worked out along with each. An empty menu yields NULL for
// both, and a menu with nothing selectable yields a top but no highlight.
VOID HighlightRestore (DISPLAY_MENU_ENTRY **HighlightOut, DISPLAY_MENU_ENTRY **TopOut, UINTN *SkipValueOut) {
  HIGHLIGHT_MENU_INFO &Info = gHighligthMenuInfo;
  DISPLAY_MENU_ENTRY *Highlight = NULL, *Top = NULL;
  UINTN SkipValue = 0;
  UINTN Height = gBottomRow - gTopRow + 1;
  BOOLEAN SameForm = Info.HiiHandle == gFormData->HiiHandle && Info.FormId == gFormData->FormId;
  FORM_DISPLAY_ENGINE_STATEMENT *Named = gFormData->HighLightedStatement;
  BOOLEAN NamedIsSaved = Named != NULL && Info.HLTOpCode != NULL && SameOpCode (Named->OpCode, Info.HLTOpCode);

  // The saved place is used only for the same form, and only on a requested refresh or when the
  // named statement has the same bytes as the saved one. A different named statement takes
  // precedence otherwise.
  if (SameForm && (gRefreshFlag || NamedIsSaved)) {
    Highlight = FindSaved (Info.HLTQuestionId, Info.HLTQuestionId != 0 ? NULL : Info.HLTOpCode, Info.HLTIndex,
                           Info.HLTSequence);
    if (Highlight != NULL) {
      // A saved day or year therefore comes back as the month, the first part of the date.
      Highlight = FirstPart (Highlight);
      Top = FindSaved (Info.TOSQuestionId, Info.TOSQuestionId != 0 ? NULL : Info.TOSOpCode, Info.TOSIndex, 0);
      SkipValue = Info.SkipValue;
      // Row counts may have changed since the save, for instance through a longer value, so the
      // old top is kept only while the highlight still fits below it.
      if (Top == NULL || RowsThrough (Top, SkipValue, Highlight) > Height) {
        Top = TopFor (Highlight, &SkipValue);
      }
    }
  }
  if (Highlight == NULL && Named != NULL) {
    for (LIST_ENTRY *Link = GetFirstNode (&gMenuOption); !ListIsHead (&gMenuOption, Link);
         Link = ListNextNode (&gMenuOption, Link)) {
      DISPLAY_MENU_ENTRY *Entry = BASE_CR (Link, DISPLAY_MENU_ENTRY, Link);
      if (Entry->ThisTag == Named) {
        Highlight = Entry;
        break;
      }
    }
    if (Highlight != NULL) {
      // Prefers to show the form from its beginning and scrolls only as far as the highlight
      // needs.
      Top = FirstEntry ();
      SkipValue = 0;
      if (RowsThrough (Top, 0, Highlight) > Height) {
        Top = TopFor (Highlight, &SkipValue);
      }
    }
  }
  if (Highlight == NULL) {
    Top = FirstEntry ();
    SkipValue = 0;
    Highlight = FirstSelectable ();
    // Testing Highlight first also guards Top, which is NULL only when the menu is empty.
    if (Highlight != NULL && RowsThrough (Top, 0, Highlight) > Height) {
      Top = TopFor (Highlight, &SkipValue);
    }
  }
  gRefreshFlag = FALSE;
  gUserInput->SelectedStatement = Highlight != NULL ? Highlight->ThisTag : NULL;
  // Comes last because it frees the opcode copies that the searches above compare against.
  HighlightSave (Highlight, Top, SkipValue);
  *HighlightOut = Highlight;
  *TopOut = Top;
  *SkipValueOut = SkipValue;
}
