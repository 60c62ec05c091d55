// The key-help footer: three columns on the footer's top and bottom rows
// chosen by the highlighted statement's opcode and whether it is being
// edited, and the form's hot keys listed three to a row above them.
#include "foundation/drivermodel/driver_model.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

namespace {

// The three cells of a footer row.
struct FOOTER_COLUMNS {
  // Screen columns, already offset by the area's left edge.
  UINTN Column[3];
  UINTN Width[3];
};

// For an area of columns 0 to 80, Third is 26: the cells start at 2, 26 and 52 and are 24, 26 and
// 27 wide. The last one stops at column 78, leaving the area's last column untouched. The
// comparisons keep a very narrow area from wrapping the unsigned widths.
FOOTER_COLUMNS KeyHelpColumns () {
  UINTN W = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Third = W / 3;
  FOOTER_COLUMNS C;
  C.Column[0] = gScreenArea.LeftColumn + 2;
  C.Width[0] = Third > 2 ? Third - 2 : 0;
  C.Column[1] = gScreenArea.LeftColumn + Third;
  C.Width[1] = Third;
  C.Column[2] = gScreenArea.LeftColumn + 2 * Third;
  C.Width[2] = gScreenArea.RightColumn > C.Column[2] + 1 ? gScreenArea.RightColumn - C.Column[2] - 1 : 0;
  return C;
}

// What a footer row shows: a text per cell, or NULL to leave the cell as
// it is.
struct KEY_HELP_ROW {
  const CHAR16 *Cell[3];
};

// Drawn with a cell's width this erases the cell, whereas NULL in a KEY_HELP_ROW keeps what is
// there.
const CHAR16 kBlank[] = u"";

VOID DrawKeyHelpRow (const FOOTER_COLUMNS &C, UINTN Row, const KEY_HELP_ROW &Help) {
  for (UINTN Index = 0; Index < 3; ++Index) {
    if (Help.Cell[Index] != NULL) {
      // The width pads but does not cut, so a translation longer than its cell runs into the next
      // one.
      DrawTextAtWidth (C.Column[Index], Row, Help.Cell[Index], C.Width[Index]);
    }
  }
}

// "arrows" followed by "=Move Highlight", in Buffer.
const CHAR16 *ArrowsHelp (CHAR16 *Buffer, UINTN BufferCount, const CHAR16 *Arrows) {
  // The English text needs 20 of the caller's 64 characters with four arrows: 4, plus 15, plus the
  // terminator. A longer translation has to fit as well.
  StrCpyS (Buffer, BufferCount, Arrows);
  StrCatS (Buffer, BufferCount, LibraryText (LIB_STR_MOVE_HIGHLIGHT));
  return Buffer;
}

// The flags byte of numeric, date and time opcodes (after the question
// header); 0 for a shorter opcode.
UINT8 QuestionFlagsByte (const EFI_IFR_OP_HEADER *OpCode) {
  // Offset 13 is the 2-byte opcode header plus the 11-byte question header.
  return OpCode->Length > 13 ? ((const UINT8 *) OpCode)[13] : 0;
}

}  // namespace

// The step follows the minimum and maximum, each Size bytes wide. For a 2-byte numeric, the values
// start at 14 and the step is at 14 + 4 = 18, so the opcode must be at least 20 bytes long. A
// shorter opcode gives 0, which DrawKeyHelp treats as no step to adjust by.
UINT64 NumericOpCodeStep (const EFI_IFR_OP_HEADER *OpCode) {
  UINT8 Flags = QuestionFlagsByte (OpCode);
  UINTN Size = (UINTN) 1 << (Flags & EFI_IFR_NUMERIC_SIZE);
  UINTN At = 14 + 2 * Size;
  if (OpCode->Length < At + Size) {
    return 0;
  }
  UINT64 Step = 0;
  const UINT8 *Bytes = (const UINT8 *) OpCode + At;
  for (UINTN Index = 0; Index < Size; ++Index) {
    // Assembled byte by byte, low byte first, because the field may be unaligned: 05 01 gives
    // 0x0105.
    Step |= (UINT64) Bytes[Index] << (8 * Index);
  }
  return Step;
}

// Show false blanks the same cells that Show true fills. The attribute is the caller's to set.
VOID DrawHotKeyHelp (FORM_DISPLAY_ENGINE_FORM *FormData, BOOLEAN Show) {
  UINTN W = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Third = W / 3;
  // Hot key i % 3: 0 the third column, 1 the second, 2 the first.
  const UINTN Column[3] = {gScreenArea.LeftColumn + 2 * Third, gScreenArea.LeftColumn + Third,
                           gScreenArea.LeftColumn + 2};
  const UINTN Width[3] = {Third > 1 ? Third - 1 : 0, Third, Third > 2 ? Third - 2 : 0};
  UINTN Count = 0;
  for (LIST_ENTRY *Link = GetFirstNode (&FormData->HotKeyListHead); !ListIsHead (&FormData->HotKeyListHead, Link);
       Link = ListNextNode (&FormData->HotKeyListHead, Link)) {
    FORM_HOT_KEY *HotKey = FORM_HOT_KEY_FROM_LINK (Link);
    if (HotKey == NULL) {
      break;
    }
    // Rows grow upward from BottomRow - 4 and cells fill from the right. The fifth key, Count 4,
    // goes to BottomRow - 5 in the second column.
    UINTN Row = gScreenArea.BottomRow - 4 - Count / 3;
    UINTN Cell = Count % 3;
    const CHAR16 *Help = HotKey->HelpString != NULL ? HotKey->HelpString : kBlank;
    if (!Show) {
      DrawTextAtWidth (Column[Cell], Row, kBlank, Width[Cell]);
    } else {
      // Cut at the cell's width on a copy; the browser's text stays whole.
      UINTN Cut = 0;
      StringDisplayWidth (Help, TRUE, Width[Cell] * 2, &Cut);
      // Takes Cut + 1 characters so that the terminator set next has a place inside the copy.
      CHAR16 *Shown = (CHAR16 *) PoolAllocCopy ((Cut + 1) * sizeof (CHAR16), Help);
      if (Shown != NULL) {
        Shown[Cut] = 0;
        DrawTextAtWidth (Column[Cell], Row, Shown, Width[Cell]);
        PoolFree (Shown);
      }
    }
    ++Count;
  }
  if (Show) {
    // Clears the second and third columns where the last, partly filled row has no key; after
    // exactly three keys that is the empty row above, BottomRow - 5. The first column is not
    // touched here, since DrawKeyHelp's top row usually writes it.
    UINTN Row = gScreenArea.BottomRow - 4 - Count / 3;
    if (Count % 3 == 0) {
      DrawTextAtWidth (Column[0], Row, kBlank, Width[0]);
      DrawTextAtWidth (Column[1], Row, kBlank, Width[1]);
    } else if (Count % 3 == 1) {
      DrawTextAtWidth (Column[1], Row, kBlank, Width[1]);
    }
  }
}

// Selected means the statement is being edited. A modal form gets no footer help at all.
VOID DrawKeyHelp (FORM_DISPLAY_ENGINE_FORM *FormData, FORM_DISPLAY_ENGINE_STATEMENT *Statement, BOOLEAN Selected) {
  if ((FormData->Attribute & HII_DISPLAY_MODAL) != 0) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
  FOOTER_COLUMNS C = KeyHelpColumns ();
  UINTN BottomKeyRow = gScreenArea.BottomRow - 3;
  UINTN TopKeyRow = gScreenArea.BottomRow - gFooterHeight;
  // The first help cell starts two columns in, so the column before it is blanked separately on
  // both rows.
  DrawTextAt (gScreenArea.LeftColumn + 1, BottomKeyRow, u" ");
  DrawTextAt (gScreenArea.LeftColumn + 1, TopKeyRow, u" ");
  // With a footer height of 4 and fewer than three hot keys, the top help row is also the hot-key
  // row. The hot keys are therefore drawn first, and the NULL cells in Top below leave them
  // visible. While editing they are blanked, which frees the row for entry help.
  DrawHotKeyHelp (FormData, !Selected);

  const CHAR16 UpDown[] = {ARROW_UP, ARROW_DOWN, 0};
  const CHAR16 FourWays[] = {ARROW_UP, ARROW_DOWN, ARROW_RIGHT, ARROW_LEFT, 0};
  CHAR16 Arrows[64];
  CHAR16 ArrowsDate[64];
  // Any style but the normal one blanks the Esc text, so the front page does not offer to exit.
  const CHAR16 *EscExit = FormStyle == FORM_STYLE_NORMAL ? LibraryText (LIB_STR_ESC_EXIT) : kBlank;
  const CHAR16 *Enter = LibraryText (LIB_STR_ENTER_SELECT);
  const CHAR16 *Complete = LibraryText (LIB_STR_ENTER_COMPLETE);
  const CHAR16 *ExitEntry = LibraryText (LIB_STR_ESC_EXIT_ENTRY);
  ArrowsHelp (Arrows, ARRAY_SIZE (Arrows), UpDown);
  ArrowsHelp (ArrowsDate, ARRAY_SIZE (ArrowsDate), FourWays);

  // All cells start as NULL, so an opcode the switch does not handle draws nothing in either row.
  KEY_HELP_ROW Bottom = {{NULL, NULL, NULL}};
  KEY_HELP_ROW Top = {{NULL, NULL, NULL}};
  if (Statement == NULL) {
    Bottom = {{kBlank, kBlank, EscExit}};
    Top = {{kBlank, NULL, NULL}};
  } else {
    const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
    UINT8 Op = OpCode->OpCode;
    // Numeric entry and date or time entry show the digits accepted.
    const CHAR16 *Digits = (QuestionFlagsByte (OpCode) & EFI_IFR_DISPLAY_UINT_HEX) != 0
                               ? LibraryText (LIB_STR_HEX_INPUT)
                               : LibraryText (LIB_STR_DECIMAL_INPUT);
    switch (Op) {
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_TEXT_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_REF_OP:
      case EFI_IFR_STRING_OP:
        if (!Selected) {
          BOOLEAN Plain = Op == EFI_IFR_SUBTITLE_OP || Op == EFI_IFR_TEXT_OP;
          Bottom = {{Arrows, Plain ? kBlank : Enter, EscExit}};
          Top = {{kBlank, NULL, NULL}};
        } else {
          // A reference has no entry to complete or leave, so its cells are blanked instead.
          BOOLEAN Goto = Op == EFI_IFR_REF_OP;
          Bottom = {{kBlank, Goto ? kBlank : Complete, Goto ? kBlank : ExitEntry}};
          Top = {{kBlank, NULL, NULL}};
        }
        break;
      case EFI_IFR_CHECKBOX_OP:
        // A checkbox shows the same help whether or not Selected is set.
        Bottom = {{Arrows, LibraryText (LIB_STR_TOGGLE_CHECKBOX), EscExit}};
        Top = {{kBlank, NULL, NULL}};
        break;
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ORDERED_LIST_OP:
        if (!Selected) {
          // The adjust hint appears only for a numeric with a nonzero step.
          BOOLEAN Adjust = Op == EFI_IFR_NUMERIC_OP && NumericOpCodeStep (OpCode) != 0;
          Bottom = {{Arrows, Enter, EscExit}};
          Top = {{Adjust ? LibraryText (LIB_STR_ADJUST_VALUE) : kBlank, NULL, NULL}};
        } else {
          // A numeric being edited shows the accepted digits in place of the arrows; the two list
          // types keep the arrows, since the highlight moves among their options.
          Bottom = {{Op == EFI_IFR_NUMERIC_OP ? kBlank : Arrows, Complete, ExitEntry}};
          if (Op == EFI_IFR_NUMERIC_OP) {
            Top = {{kBlank, Digits, kBlank}};
          } else if (Op == EFI_IFR_ORDERED_LIST_OP) {
            Top = {{LibraryText (LIB_STR_MOVE_UP), kBlank, LibraryText (LIB_STR_MOVE_DOWN)}};
          } else {
            Top = {{kBlank, kBlank, kBlank}};
          }
        }
        break;
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        if (!Selected) {
          Bottom = {{ArrowsDate, Enter, EscExit}};
          Top = {{LibraryText (LIB_STR_ADJUST_VALUE), NULL, NULL}};
        } else {
          Bottom = {{kBlank, Complete, ExitEntry}};
          Top = {{kBlank, Digits, kBlank}};
        }
        break;
      default:
        // Any other opcode leaves the rest of the footer as it is.
        break;
    }
  }
  DrawKeyHelpRow (C, BottomKeyRow, Bottom);
  DrawKeyHelpRow (C, TopKeyRow, Top);
}
