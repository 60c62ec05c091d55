// Text at a position with glyph-width markers, filled rows, the status flags
// of the bottom line and the key wait the dialogs share.
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/displaylib/display_lib.h"

// Formats text into a temporary buffer, splits it at the glyph-width markers and sends the pieces
// to the console, then pads with spaces to the width asked for. The Draw functions all end in
// DrawTextList, and FillRows shares its padding routine, so both need the space buffer from
// DisplayLibStart. Colours are not passed along: text takes the attribute the console has at the
// time, and FillRows and SetStatusFlag leave theirs set. The screen area and footer height kept
// here are read by the key-help footer as well.
SCREEN_AREA gScreenArea;
UINTN gFooterHeight;
UINTN gMenuTopRow;
UINTN gMenuLimitRow;
UINT16 FormStyle = FORM_STYLE_NORMAL;

namespace {

// In bytes, so it holds 32768 CHAR16 with the terminator. The buffer comes from the pool on each
// call.
constexpr UINTN kPrintBufferSize = 0x10000;

// Prints Count spaces from the space buffer at the cursor.
VOID PrintSpaces (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, UINTN Count) {
  constexpr UINTN kChunk = 1000;
  while (Count != 0 && mSpaceBuffer != NULL) {
    UINTN Now = Count < kChunk ? Count : kChunk;
    // Each pass sets its own terminator and then restores the space. For 2300 spaces the passes
    // print 1000, 1000 and 300.
    mSpaceBuffer[Now] = 0;
    (VOID) ConOut->OutputString (ConOut, mSpaceBuffer);  // output errors are the console's to show
    mSpaceBuffer[Now] = u' ';
    Count -= Now;
  }
}

// Prints Text at the cursor in runs between glyph-width markers, setting
// or clearing the wide bit of the attribute at each marker.  Returns the
// columns printed.
UINTN PrintRuns (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut, CHAR16 *Text) {
  UINTN Columns = 0;
  UINTN Glyph = 1;
  CHAR16 *Run = Text;
  for (CHAR16 *At = Text;; ++At) {
    CHAR16 C = *At;
    if (C != 0 && C != NARROW_GLYPH_MARKER && C != WIDE_GLYPH_MARKER) {
      Columns += Glyph;
      continue;
    }
    // Ends the run in place for the output call and then puts the character back, so Text must be
    // writable. The test skips empty runs, as between two adjacent markers.
    if (At != Run) {
      *At = 0;
      (VOID) ConOut->OutputString (ConOut, Run);
      *At = C;
    }
    if (C == 0) {
      break;
    }
    UINTN Attribute = (UINTN) ConOut->Mode->Attribute;
    BOOLEAN Wide = C == WIDE_GLYPH_MARKER;
    UINTN Wanted = Wide ? (Attribute | WIDE_ATTRIBUTE) : (Attribute & ~(UINTN) WIDE_ATTRIBUTE);
    if (Wanted != Attribute) {
      // A console without wide glyphs refuses the bit; the text still shows.
      (VOID) ConOut->SetAttribute (ConOut, Wanted);
    }
    // Counts by the marker, not by what the console accepted: three characters after a wide marker
    // add 6 columns even if the attribute was refused.
    Glyph = Wide ? 2 : 1;
    Run = At + 1;
  }
  // Padding and later text are narrow.
  if ((ConOut->Mode->Attribute & WIDE_ATTRIBUTE) != 0) {
    (VOID) ConOut->SetAttribute (ConOut, (UINTN) ConOut->Mode->Attribute & ~(UINTN) WIDE_ATTRIBUTE);
  }
  return Columns;
}

// Width is a minimum and does not cut. With Width 10, a 6-column text gets 4 spaces and returns
// 10, while a 12-column text prints whole and returns 12.
UINTN DrawTextList (UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, VA_LIST Marker) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  CHAR16 *Buffer = (CHAR16 *) PoolAlloc (kPrintBufferSize);
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  UnicodeFormatList (Buffer, kPrintBufferSize, Format, Marker);
  UINTN Printed = 0;
  // MAX_UINTN as Column means the present cursor position. If the console refuses the position,
  // nothing is printed and the result is 0.
  if (Column == MAX_UINTN || !EFI_ERROR (ConOut->SetCursorPosition (ConOut, Column, Row))) {
    Printed = PrintRuns (ConOut, Buffer);
    if (Width > Printed) {
      PrintSpaces (ConOut, Width - Printed);
      Printed = Width;
    }
  }
  PoolFree (Buffer);
  return Printed;
}

}  // namespace

UINTN GetStringWidth (const CHAR16 *String) {
  ASSERT_AS (String != NULL, "String != ((void *) 0)");
  return StringDisplayWidth (String, FALSE, 0, NULL) + 2;
}

UINTN EFIAPI DrawText (UINTN Width, UINTN Column, UINTN Row, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Printed = DrawTextList (Width, Column, Row, Format, Marker);
  VA_END (Marker);
  return Printed;
}

// Passing the text through "%s" keeps a percent sign in it from being read as a format.
UINTN DrawTextAt (UINTN Column, UINTN Row, const CHAR16 *String) { return DrawText (0, Column, Row, u"%s", String); }

UINTN DrawTextAtWidth (UINTN Column, UINTN Row, const CHAR16 *String, UINTN Width) {
  return DrawText (Width, Column, Row, u"%s", String);
}

UINTN DrawCharAt (UINTN Column, UINTN Row, CHAR16 Character) {
  return DrawText (0, Column, Row, u"%c", (UINTN) Character);
}

// RightColumn is exclusive and BottomRow inclusive: columns 2 to 10 and rows 3 to 5 give 8 spaces
// on three rows. The cursor ends at the top left corner.
VOID FillRows (UINTN LeftColumn, UINTN RightColumn, UINTN TopRow, UINTN BottomRow, UINTN Attribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, Attribute);
  UINTN Count = RightColumn > LeftColumn ? RightColumn - LeftColumn : 0;
  for (UINTN Row = TopRow; Row <= BottomRow; ++Row) {
    if (!EFI_ERROR (ConOut->SetCursorPosition (ConOut, LeftColumn, Row))) {
      PrintSpaces (ConOut, Count);
    }
  }
  (VOID) ConOut->SetCursorPosition (ConOut, LeftColumn, TopRow);
}

VOID SetStatusFlag (UINT8 Area, BOOLEAN On) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  UINTN Width = gScreenArea.RightColumn - gScreenArea.LeftColumn;
  // For an area of columns 0 to 80 this is 26, so the input error flag stands at column 26 and the
  // changed flag at 52.
  UINT16 Third = (UINT16) (Width / 3);
  UINTN Column;
  const CHAR16 *Text;
  UINTN Attribute;
  if (Area == STATUS_FLAG_INPUT_ERROR) {
    Column = gScreenArea.LeftColumn + Third;
    Text = LibraryText (LIB_STR_INPUT_ERROR);
    Attribute = INPUT_ERROR_ATTRIBUTE;
  } else if (Area == STATUS_FLAG_CHANGED) {
    Column = gScreenArea.LeftColumn + 2 * (UINTN) Third;
    Text = LibraryText (LIB_STR_CHANGED);
    Attribute = CHANGED_FLAG_ATTRIBUTE;
  } else {
    return;
  }
  UINTN Row = gScreenArea.BottomRow - 1;
  if (On) {
    (VOID) ConOut->SetAttribute (ConOut, Attribute);
    DrawTextAt (Column, Row, Text);
  } else {
    // Blanks the text's width and the column after it.
    (VOID) ConOut->SetAttribute (ConOut, EFI_BLACK | EFI_BACKGROUND_BLACK);
    DrawTextAtWidth (Column, Row, u"", StrLen (Text) + 1);
  }
}

// Reads before waiting, so a key already queued returns at once. A wake-up without a key reads as
// EFI_NOT_READY and waits again; any other status goes to the caller.
EFI_STATUS WaitKey (EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  for (;;) {
    EFI_STATUS Status = ConIn->ReadKeyStroke (ConIn, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index;
    Status = gBS->WaitForEvent (1, &ConIn->WaitForKey, &Index);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
}
