// CreatePopup of the HII pop-up protocol: a framed message from a driver's
// string package, a title by style, and a row of buttons by type.
//
// Geometry from the console's current mode (not the engine's area):
//   StartColumn = (Columns - Width - 2) / 2, EndColumn = StartColumn + Width + 1
//   StartRow = (Rows - Lines - 7) / 2,       EndRow = StartRow + Lines + 5
// Rows from the top: border, title, rule, the message lines, a row that
// shows "......" when lines were left out, the buttons, border.
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

namespace {

#define POPUP_BUTTON_SIGNATURE SIGNATURE_64 ('u', 's', 's', 'o', 0, 0, 0, 0)

struct POPUP_BUTTON {
  UINT64 Signature;
  EFI_HII_POPUP_SELECTION Selection;
  const CHAR16 *Text;
  UINTN Row;
  UINTN Column;
  UINTN Sequence;
};

struct POPUP_LAYOUT {
  UINTN Columns, Rows;
  UINTN Width;        // inner columns
  UINTN Lines;        // message lines in all
  UINTN Shown;        // lines drawn
  UINTN StartColumn, EndColumn, StartRow, EndRow;
  POPUP_BUTTON Buttons[3];
  UINTN ButtonCount;
};

// One message line: Length characters from Start.
struct POPUP_LINE {
  const CHAR16 *Start;
  UINTN Length;
};

// Splits at CR, LF, CR LF and LF CR.  Fills Lines when given; returns the
// number of lines.
UINTN SplitLines (const CHAR16 *Text, POPUP_LINE *Lines) {
  UINTN Count = 0;
  const CHAR16 *Start = Text;
  for (const CHAR16 *At = Text;; ++At) {
    if (*At != 0 && *At != CHAR_CARRIAGE_RETURN && *At != CHAR_LINEFEED) {
      continue;
    }
    if (Lines != NULL) {
      Lines[Count] = {Start, (UINTN) (At - Start)};
    }
    ++Count;
    if (*At == 0) {
      break;
    }
    // A CR LF or LF CR pair is one break.
    if ((At[0] == CHAR_CARRIAGE_RETURN && At[1] == CHAR_LINEFEED) ||
        (At[0] == CHAR_LINEFEED && At[1] == CHAR_CARRIAGE_RETURN)) {
      ++At;
    }
    Start = At + 1;
  }
  return Count;
}

// A pool copy of the line, cut with "..." when it is wider than Width
// columns.  NULL when memory runs out.
CHAR16 *LineToShow (const POPUP_LINE &Line, UINTN Width) {
  CHAR16 *Copy = (CHAR16 *) PoolAlloc ((Line.Length + 4) * sizeof (CHAR16));
  if (Copy == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < Line.Length; ++Index) {
    Copy[Index] = Line.Start[Index];
  }
  Copy[Line.Length] = 0;
  UINTN Cut = 0;
  StringDisplayWidth (Copy, TRUE, Width * 2, &Cut);
  if (Copy[Cut] != 0) {
    UINTN Keep = Cut > 3 ? Cut - 3 : 0;
    StrCpyS (Copy + Keep, Line.Length + 4 - Keep, u"...");
  }
  return Copy;
}

UINTN Columns (const CHAR16 *Text) { return StringDisplayWidth (Text, FALSE, 0, NULL) / 2; }

// Places the buttons of the type on the button row.
VOID PlaceButtons (POPUP_LAYOUT &L, EFI_HII_POPUP_TYPE Type) {
  const CHAR16 *Ok = EngineText (STR_POPUP_OK);
  const CHAR16 *Cancel = EngineText (STR_POPUP_CANCEL);
  const CHAR16 *Yes = EngineText (STR_POPUP_YES);
  const CHAR16 *No = EngineText (STR_POPUP_NO);
  UINTN W = L.EndColumn + 1 - L.StartColumn;
  UINTN Row = L.EndRow - 1;
  auto Set = [&L, Row] (UINTN Index, EFI_HII_POPUP_SELECTION Selection, const CHAR16 *Text, UINTN Column) {
    L.Buttons[Index] = {POPUP_BUTTON_SIGNATURE, Selection, Text, Row, Column, Index};
  };
  switch (Type) {
    case EfiHiiPopupTypeOk:
      L.ButtonCount = 1;
      Set (0, EfiHiiPopupSelectionOk, Ok, L.StartColumn + (W - StrLen (Ok)) / 2);
      break;
    case EfiHiiPopupTypeOkCancel:
    case EfiHiiPopupTypeYesNo: {
      BOOLEAN OkCancel = Type == EfiHiiPopupTypeOkCancel;
      const CHAR16 *First = OkCancel ? Ok : Yes;
      const CHAR16 *Second = OkCancel ? Cancel : No;
      UINTN Gap = (W - StrLen (First) - StrLen (Second)) / 3;
      L.ButtonCount = 2;
      Set (0, OkCancel ? EfiHiiPopupSelectionOk : EfiHiiPopupSelectionYes, First, L.StartColumn + Gap);
      Set (1, OkCancel ? EfiHiiPopupSelectionCancel : EfiHiiPopupSelectionNo, Second,
           L.EndColumn + 1 - Gap - StrLen (Second));
      break;
    }
    case EfiHiiPopupTypeYesNoCancel: {
      UINTN Gap = (W - StrLen (Yes) - StrLen (No) - StrLen (Cancel)) / 4;
      L.ButtonCount = 3;
      Set (0, EfiHiiPopupSelectionYes, Yes, L.StartColumn + Gap);
      Set (1, EfiHiiPopupSelectionNo, No, L.StartColumn + (W - StrLen (No)) / 2);
      Set (2, EfiHiiPopupSelectionCancel, Cancel, L.EndColumn + 1 - Gap - StrLen (Cancel));
      break;
    }
  }
}

UINTN ButtonRowWidth (EFI_HII_POPUP_TYPE Type) {
  UINTN Ok = StrLen (EngineText (STR_POPUP_OK));
  UINTN Cancel = StrLen (EngineText (STR_POPUP_CANCEL));
  UINTN Yes = StrLen (EngineText (STR_POPUP_YES));
  UINTN No = StrLen (EngineText (STR_POPUP_NO));
  switch (Type) {
    case EfiHiiPopupTypeOk:
      return Ok + 4;
    case EfiHiiPopupTypeOkCancel:
      return Ok + Cancel + 6;
    case EfiHiiPopupTypeYesNo:
      return Yes + No + 6;
    default:
      return Yes + No + Cancel + 8;
  }
}

VOID DrawButtons (const POPUP_LAYOUT &L, UINTN Focus) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  for (UINTN Index = 0; Index < L.ButtonCount; ++Index) {
    (VOID) ConOut->SetAttribute (ConOut, Index == Focus ? HIGHLIGHT_ATTRIBUTE : POPUP_ATTRIBUTE);
    DrawTextAt (L.Buttons[Index].Column, L.Buttons[Index].Row, L.Buttons[Index].Text);
  }
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
}

// A row between the vertical borders, blank, with Text centred when given.
VOID DrawInnerRow (const POPUP_LAYOUT &L, UINTN Row, const CHAR16 *Text) {
  DrawCharAt (L.StartColumn, Row, BOXDRAW_VERTICAL);
  DrawTextAtWidth (L.StartColumn + 1, Row, u"", L.Width);
  DrawCharAt (L.EndColumn, Row, BOXDRAW_VERTICAL);
  if (Text != NULL) {
    UINTN Wide = Columns (Text);
    DrawTextAt (L.StartColumn + 1 + (Wide < L.Width ? (L.Width - Wide) / 2 : 0), Row, Text);
  }
}

VOID DrawRule (const POPUP_LAYOUT &L, UINTN Row, CHAR16 Left, CHAR16 Right) {
  DrawCharAt (L.StartColumn, Row, Left);
  for (UINTN Index = 0; Index < L.Width; ++Index) {
    DrawCharAt (MAX_UINTN, Row, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt (L.EndColumn, Row, Right);
}

// Draws the frame, the title and the message; EFI_OUT_OF_RESOURCES when a
// cut line cannot be made.
EFI_STATUS DrawPopup (const POPUP_LAYOUT &L, EFI_HII_POPUP_STYLE Style, const POPUP_LINE *Lines) {
  const CHAR16 *Title = Style == EfiHiiPopupStyleError     ? EngineText (STR_POPUP_ERROR)
                        : Style == EfiHiiPopupStyleWarning ? EngineText (STR_POPUP_WARNING)
                                                           : EngineText (STR_POPUP_INFO);
  DrawRule (L, L.StartRow, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  DrawInnerRow (L, L.StartRow + 1, Title);
  DrawRule (L, L.StartRow + 2, BOXDRAW_VERTICAL, BOXDRAW_VERTICAL);
  for (UINTN Index = 0; Index < L.Shown; ++Index) {
    CHAR16 *Line = LineToShow (Lines[Index], L.Width);
    if (Line == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    DrawInnerRow (L, L.StartRow + 3 + Index, Line);
    PoolFree (Line);
  }
  DrawInnerRow (L, L.EndRow - 2, L.Shown < L.Lines ? u"......" : NULL);
  DrawInnerRow (L, L.EndRow - 1, NULL);
  DrawRule (L, L.EndRow, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
  return EFI_SUCCESS;
}

// The selection a character key makes for the type, or FALSE.
BOOLEAN CharacterSelection (CHAR16 Char, EFI_HII_POPUP_TYPE Type, EFI_HII_POPUP_SELECTION *Selection) {
  if (Char >= u'A' && Char <= u'Z') {
    Char = (CHAR16) (Char - u'A' + u'a');
  }
  BOOLEAN YesNoTypes = Type == EfiHiiPopupTypeYesNo || Type == EfiHiiPopupTypeYesNoCancel;
  if (Char == u'y' && YesNoTypes) {
    *Selection = EfiHiiPopupSelectionYes;
  } else if (Char == u'n' && YesNoTypes) {
    *Selection = EfiHiiPopupSelectionNo;
  } else if (Char == u'o' && (Type == EfiHiiPopupTypeOk || Type == EfiHiiPopupTypeOkCancel)) {
    *Selection = EfiHiiPopupSelectionOk;
  } else if (Char == u'c' && (Type == EfiHiiPopupTypeOkCancel || Type == EfiHiiPopupTypeYesNoCancel)) {
    *Selection = EfiHiiPopupSelectionCancel;
  } else {
    return FALSE;
  }
  return TRUE;
}

EFI_STATUS ReadSelection (const POPUP_LAYOUT &L, EFI_HII_POPUP_TYPE Type, EFI_HII_POPUP_SELECTION *Selection) {
  UINTN Focus = 0;
  for (;;) {
    DrawButtons (L, Focus);
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = WaitKey (&Key);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if (Key.ScanCode == SCAN_RIGHT) {
      Focus = Focus + 1 < L.ButtonCount ? Focus + 1 : 0;
    } else if (Key.ScanCode == SCAN_LEFT) {
      Focus = Focus != 0 ? Focus - 1 : L.ButtonCount - 1;
    } else if (Key.ScanCode == SCAN_NULL && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      *Selection = L.Buttons[Focus].Selection;
      return EFI_SUCCESS;
    } else if (Key.ScanCode == SCAN_NULL && CharacterSelection (Key.UnicodeChar, Type, Selection)) {
      return EFI_SUCCESS;
    }
  }
}

}  // namespace

EFI_STATUS EFIAPI CreatePopup (EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                               EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                               EFI_HII_POPUP_SELECTION *UserSelection) {
  if ((UINT32) PopupType >= 4 || HiiHandle == NULL || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STRING Text = HiiStringFetch (HiiHandle, Message, NULL);
  if (Text == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  POPUP_LAYOUT L{};
  if (EFI_ERROR (ConOut->QueryMode (ConOut, (UINTN) ConOut->Mode->Mode, &L.Columns, &L.Rows))) {
    PoolFree (Text);
    return EFI_UNSUPPORTED;
  }
  L.Lines = SplitLines (Text, NULL);
  POPUP_LINE *Lines = (POPUP_LINE *) PoolAlloc (L.Lines * sizeof (POPUP_LINE));
  if (Lines == NULL) {
    PoolFree (Text);
    return EFI_OUT_OF_RESOURCES;
  }
  SplitLines (Text, Lines);
  UINTN Widest = 0;
  for (UINTN Index = 0; Index < L.Lines; ++Index) {
    // The line is not terminated: count its own characters only.
    UINTN Wide = 0;
    for (UINTN At = 0, Glyph = 1; At < Lines[Index].Length; ++At) {
      CHAR16 C = Lines[Index].Start[At];
      if (C == WIDE_GLYPH_MARKER || C == NARROW_GLYPH_MARKER) {
        Glyph = C == WIDE_GLYPH_MARKER ? 2 : 1;
      } else {
        Wide += Glyph;
      }
    }
    Widest = Wide > Widest ? Wide : Widest;
  }
  UINTN Buttons = ButtonRowWidth (PopupType);
  // A console too small for the frame and the buttons cannot show the
  // pop-up; the row arithmetic below would wrap.
  if (L.Rows < 8 || L.Columns < Buttons + 2) {
    PoolFree (Lines);
    PoolFree (Text);
    return EFI_OUT_OF_RESOURCES;
  }
  L.Width = Widest > Buttons ? Widest : Buttons;
  L.Width = L.Width > L.Columns - 2 ? L.Columns - 2 : L.Width;
  L.Shown = L.Lines < L.Rows - 7 ? L.Lines : L.Rows - 7;
  L.StartColumn = (L.Columns - L.Width - 2) / 2;
  L.EndColumn = L.StartColumn + L.Width + 1;
  L.StartRow = (L.Rows - L.Shown - 7) / 2;
  L.EndRow = L.StartRow + L.Shown + 5;
  PlaceButtons (L, PopupType);

  SIMPLE_TEXT_OUTPUT_MODE Saved = *ConOut->Mode;
  (VOID) ConOut->EnableCursor (ConOut, FALSE);
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
  EFI_STATUS Status = DrawPopup (L, PopupStyle, Lines);
  if (!EFI_ERROR (Status)) {
    if (UserSelection == NULL) {
      DrawButtons (L, L.ButtonCount);  // none focused: all in the body colour
    } else {
      Status = ReadSelection (L, PopupType, UserSelection);
    }
  }
  (VOID) ConOut->EnableCursor (ConOut, Saved.CursorVisible);
  (VOID) ConOut->SetCursorPosition (ConOut, (UINTN) Saved.CursorColumn, (UINTN) Saved.CursorRow);
  (VOID) ConOut->SetAttribute (ConOut, (UINTN) Saved.Attribute);
  PoolFree (Lines);
  PoolFree (Text);
  return Status;
}
