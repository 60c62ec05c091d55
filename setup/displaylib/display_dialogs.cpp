// Framed message boxes and the text editor's input frame.
//
// A frame of Inner columns takes Inner + 2 with its borders, and its
// strings are centred inside them; a frame never reaches the area's last
// column, and a string wider than the frame is cut at the right border.
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

namespace {

// Fills the screen area from the console's current mode when nothing has
// set it yet.
VOID ScreenAreaEnsure () {
  if (gScreenArea.LeftColumn != 0 || gScreenArea.RightColumn != 0 || gScreenArea.TopRow != 0 ||
      gScreenArea.BottomRow != 0) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Columns = 0, Rows = 0;
  if (!EFI_ERROR (ConOut->QueryMode (ConOut, (UINTN) ConOut->Mode->Mode, &Columns, &Rows))) {
    gScreenArea.RightColumn = Columns;
    gScreenArea.BottomRow = Rows;
  }
}

// Inner width of a frame asked for Wanted columns in the area.
UINTN FrameInnerWidth (UINTN Wanted) {
  UINTN Width = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  if (Width < 3) {
    return 0;
  }
  return Width < Wanted + 3 ? Width - 3 : Wanted;
}

VOID DrawBorderRow (UINTN Left, UINTN Inner, UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
  DrawCharAt (Left, Row, LeftCorner);
  for (UINTN Index = 0; Index < Inner; ++Index) {
    DrawCharAt (MAX_UINTN, Row, BOXDRAW_HORIZONTAL);
  }
  DrawCharAt (MAX_UINTN, Row, RightCorner);
}

// One text row of a frame: cleared, the string centred (cut at the border),
// and the borders.
VOID DrawFrameTextRow (UINTN Left, UINTN Inner, UINTN Row, const CHAR16 *String) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  BOOLEAN Highlighted = String[0] == u' ';
  const CHAR16 *Text = Highlighted ? String + 1 : String;
  (VOID) ConOut->SetAttribute (ConOut, Highlighted ? HIGHLIGHT_ATTRIBUTE : POPUP_ATTRIBUTE);
  DrawTextAtWidth (Left + 1, Row, u"", Inner);
  UINTN Cut = 0;
  UINTN Columns = StringDisplayWidth (Text, TRUE, Inner * 2, &Cut) / 2;
  if (Text[Cut] != 0) {
    Columns = Inner;
  }
  if (Text[0] != 0) {
    CHAR16 *Shown = (CHAR16 *) PoolAllocCopy ((Cut + 1) * sizeof (CHAR16), Text);
    if (Shown != NULL) {
      Shown[Cut] = 0;
      UINTN Column = Left + 1 + (Columns < Inner ? (Inner - Columns) / 2 : 0);
      DrawTextAt (Column, Row, Shown);
      PoolFree (Shown);
    }
  }
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
  DrawCharAt (Left, Row, BOXDRAW_VERTICAL);
  DrawCharAt (Left + Inner + 1, Row, BOXDRAW_VERTICAL);
}

// The whole frame: top border above FirstRow, one row per string, bottom
// border below.  Rows that would fall outside the area are not drawn.
VOID DrawFrame (UINTN Left, UINTN Inner, UINTN FirstRow, const CHAR16 *const *Strings, UINTN Count) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
  DrawBorderRow (Left, Inner, FirstRow - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  for (UINTN Index = 0; Index < Count; ++Index) {
    DrawFrameTextRow (Left, Inner, FirstRow + Index, Strings[Index]);
  }
  DrawBorderRow (Left, Inner, FirstRow + Count, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// The first text row for Count strings centred in the rows from Top to
// before Bottom, Reserved rows taken by the borders, kept inside with room
// for them; Count shrinks to what fits.
UINTN FrameFirstRow (UINTN Top, UINTN Bottom, UINTN Reserved, UINTN &Count) {
  UINTN Rows = Bottom > Top ? Bottom - Top : 0;
  UINTN Room = Rows > 2 ? Rows - 2 : 0;
  if (Count > Room) {
    Count = Room;
  }
  UINTN First = Top + (Rows >= Reserved + Count ? (Rows - Reserved - Count) / 2 : 0);
  return First < Top + 1 ? Top + 1 : (First + Count + 1 > Bottom ? Bottom - Count - 1 : First);
}

// Collects the string arguments up to NULL, reading no more than Max of
// them (the input frame's callers pass exactly their count, without NULL).
UINTN CollectStrings (VA_LIST Marker, const CHAR16 **Strings, UINTN Max) {
  UINTN Count = 0;
  while (Count < Max) {
    const CHAR16 *S = VA_ARG (Marker, const CHAR16 *);
    if (S == NULL) {
      break;
    }
    Strings[Count++] = S;
  }
  return Count;
}

constexpr UINTN kMaxDialogStrings = 32;

}  // namespace

VOID EFIAPI ShowMessageBox (EFI_INPUT_KEY *Key, ...) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const CHAR16 *Strings[kMaxDialogStrings];
  VA_LIST Marker;
  VA_START (Marker, Key);
  UINTN Count = CollectStrings (Marker, Strings, kMaxDialogStrings);
  VA_END (Marker);

  UINTN Largest = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    UINTN Columns = GetStringWidth (Strings[Index]) / 2 - 1;
    Largest = Columns > Largest ? Columns : Largest;
  }

  BOOLEAN CursorVisible = ConOut->Mode->CursorVisible;
  UINTN Attribute = (UINTN) ConOut->Mode->Attribute;
  (VOID) ConOut->EnableCursor (ConOut, FALSE);
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);

  ScreenAreaEnsure ();
  UINTN Width = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Inner = FrameInnerWidth (Largest);
  if (Width >= 3) {
    UINTN Left = gScreenArea.LeftColumn + (Width - Inner) / 2;
    UINTN First = FrameFirstRow (gScreenArea.TopRow, gScreenArea.BottomRow, 2, Count);
    DrawFrame (Left, Inner, First, Strings, Count);
  }

  if (Key != NULL) {
    EFI_STATUS Status = WaitKey (Key);
    ASSERT_EFI_ERROR (Status);
  }
  (VOID) ConOut->SetAttribute (ConOut, Attribute);
  (VOID) ConOut->EnableCursor (ConOut, CursorVisible);
}

VOID InputFrameGeometry (UINTN RequestedWidth, UINTN Count, UINTN *InnerColumn, UINTN *InnerWidth,
                         UINTN *FirstRow) {
  ScreenAreaEnsure ();
  UINTN Width = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  UINTN Inner = FrameInnerWidth (RequestedWidth);
  *InnerWidth = Inner;
  *InnerColumn = gScreenArea.LeftColumn + (Width >= Inner + 2 ? (Width - Inner - 2) / 2 : 0) + 2;
  *FirstRow = FrameFirstRow (gMenuTopRow, gMenuLimitRow, 2, Count);
}

VOID EFIAPI ShowInputFrame (UINTN RequestedWidth, UINTN NumberOfLines, ...) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const CHAR16 *Strings[kMaxDialogStrings];
  VA_LIST Marker;
  VA_START (Marker, NumberOfLines);
  UINTN Count = CollectStrings (Marker, Strings, NumberOfLines < kMaxDialogStrings ? NumberOfLines : kMaxDialogStrings);
  VA_END (Marker);

  UINTN Column, Inner, First;
  InputFrameGeometry (RequestedWidth, Count, &Column, &Inner, &First);
  if (Inner == 0) {
    return;
  }
  DrawFrame (Column - 1, Inner, First, Strings, Count);
  (VOID) ConOut->SetAttribute (ConOut, POPUP_ATTRIBUTE);
}
