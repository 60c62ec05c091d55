// The framed message box on the console, and the display width of text
// with wide and narrow glyph markers.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"

// Measures text and draws a framed box from those measurements. ConsolePopUp walks its variable
// arguments twice: once to find the widest line and the line count, then again to print, calling
// StringDisplayWidth to centre or cut each line. It copies the console's mode before changing
// anything and puts the cursor and attribute back after drawing. The wait for a key comes last and
// takes place even when no box could be drawn.
UINTN StringDisplayWidth (const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset) {
  if (String == NULL) {
    if (Offset != NULL) {
      *Offset = 0;
    }
    return 0;
  }
  UINTN Width = 0;
  UINTN Increment = 2;  // twice the columns of one narrow character
  UINTN Index = 0;
  for (; String[Index] != 0; ++Index) {
    if (String[Index] == WIDE_CHAR) {
      Increment = 4;
    } else if (String[Index] == NARROW_CHAR) {
      Increment = 2;
    } else {
      Width += Increment;
      if (LimitLen && Width > MaxWidth) {
        break;
      }
    }
  }
  if (Offset != NULL) {
    *Offset = Index;
  }
  return Width;
}

VOID EFIAPI ConsolePopUp (UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;

  // Lines and the widest, in columns.
  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  VA_LIST Args;
  VA_START (Args, Key);
  for (const CHAR16 *Line = VA_ARG (Args, const CHAR16 *); Line != NULL; Line = VA_ARG (Args, const CHAR16 *)) {
    // The measured value is twice the columns, so it is halved here.
    UINTN Columns = StringDisplayWidth (Line, FALSE, 0, NULL) / 2;
    MaxLength = Columns > MaxLength ? Columns : MaxLength;
    ++NumberOfLines;
  }
  VA_END (Args);
  ASSERT_AS (NumberOfLines != 0, "NumberOfLines != 0");
  ASSERT_AS (MaxLength != 0, "MaxLength != 0");

  SIMPLE_TEXT_OUTPUT_MODE Saved;
  // The mode structure is live and changes with the calls below, so its values are copied now.
  MemCopy (&Saved, ConOut->Mode, sizeof (Saved));
  UINTN Columns = 0, Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode (ConOut, (UINTN) Saved.Mode, &Columns, &Rows);
  // A frame needs a column on each side and a row above and below a line.
  BOOLEAN Draw = NumberOfLines != 0 && MaxLength != 0 && !EFI_ERROR (Status) && Columns >= 3 && Rows >= 4;
  if (Draw) {
    ConOut->EnableCursor (ConOut, FALSE);
    ConOut->SetAttribute (ConOut, Attribute);

    // The Draw test ensures Columns >= 3 and Rows >= 4, so these unsigned subtractions leave at
    // least 1.
    UINTN Width = MaxLength < Columns - 2 ? MaxLength : Columns - 2;
    UINTN Shown = NumberOfLines < Rows - 3 ? NumberOfLines : Rows - 3;
    // Width is at most Columns - 2, so the halved difference is at least 1 and the result cannot
    // wrap below 0.
    UINTN Column = (Columns - Width) / 2 - 1;
    UINTN Row = (Rows - Shown - 3) / 2;

    // Room for Width characters, two borders and the NUL.
    CHAR16 *Line = (CHAR16 *) PoolAllocZeroed ((Width + 3) * sizeof (CHAR16));
    ASSERT_AS (Line != NULL, "Line != ((void *) 0)");
    CHAR16 *TmpString = (CHAR16 *) PoolAllocZeroed ((Width + 3) * sizeof (CHAR16));
    ASSERT_AS (TmpString != NULL, "TmpString != ((void *) 0)");
    if (Line != NULL && TmpString != NULL) {
      auto Border = [&] (CHAR16 Left, CHAR16 Middle, CHAR16 Right, UINTN At) {
        Line[0] = Left;
        for (UINTN Index = 1; Index <= Width; ++Index) {
          Line[Index] = Middle;
        }
        Line[Width + 1] = Right;
        Line[Width + 2] = 0;
        ConOut->SetCursorPosition (ConOut, Column, At);
        ConOut->OutputString (ConOut, Line);
      };
      Border (BOXDRAW_DOWN_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_DOWN_LEFT, Row);
      VA_START (Args, Key);
      // Shown never exceeds the number of lines counted, so the terminating NULL is not fetched as
      // text.
      for (UINTN Index = 0; Index < Shown; ++Index) {
        const CHAR16 *Text = VA_ARG (Args, const CHAR16 *);
        // The blank framed row goes down first; the text is then written over its middle.
        Border (BOXDRAW_VERTICAL, u' ', BOXDRAW_VERTICAL, Row + 1 + Index);
        UINTN TextColumns = StringDisplayWidth (Text, FALSE, 0, NULL) / 2;
        if (TextColumns <= Width) {
          ConOut->SetCursorPosition (ConOut, Column + 1 + (Width - TextColumns) / 2, Row + 1 + Index);
          ConOut->OutputString (ConOut, Text);
        } else {
          // Cut where the text first passes the box, and end it with "..."
          // (a box narrower than the marker shows the marker cut short).
          UINTN Cut = 0;
          // Just the cut index is wanted. The limit is doubled to match the unit of the width.
          StringDisplayWidth (Text, TRUE, 2 * Width, &Cut);
          UINTN Dots = Width < 3 ? Width : 3;
          // Dropping three characters makes room for the dots: a cut at 8 keeps 5. The test avoids
          // unsigned wrap for a small cut.
          UINTN Keep = Cut >= 3 ? Cut - 3 : 0;
          // Markers take no column, so the cut may pass the buffer's room.
          Keep = Keep + Dots > Width + 2 ? Width + 2 - Dots : Keep;
          // Keep + Dots is now at most Width + 2, the buffer's last index, which leaves a place
          // for the NUL.
          MemCopy (TmpString, Text, Keep * sizeof (CHAR16));
          for (UINTN Dot = 0; Dot < Dots; ++Dot) {
            TmpString[Keep + Dot] = u'.';
          }
          // The buffer is reused from line to line, so the end must be marked again each time.
          TmpString[Keep + Dots] = 0;
          ConOut->SetCursorPosition (ConOut, Column + 1, Row + 1 + Index);
          ConOut->OutputString (ConOut, TmpString);
        }
      }
      VA_END (Args);
      Border (BOXDRAW_UP_RIGHT, BOXDRAW_HORIZONTAL, BOXDRAW_UP_LEFT, Row + 1 + Shown);
    }
    // Either allocation may have failed alone, so the two are freed independently.
    if (Line != NULL) {
      PoolFree (Line);
    }
    if (TmpString != NULL) {
      PoolFree (TmpString);
    }

    ConOut->EnableCursor (ConOut, Saved.CursorVisible);
    // The position is restored after the last output, which would otherwise move the cursor again.
    ConOut->SetCursorPosition (ConOut, (UINTN) Saved.CursorColumn, (UINTN) Saved.CursorRow);
    ConOut->SetAttribute (ConOut, (UINTN) Saved.Attribute);
  }

  if (Key != NULL) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
    // The event says that input may be ready but does not deliver it, so the loop reads again
    // after each wait. Any status other than EFI_NOT_READY, errors included, ends the wait.
    while (ConIn->ReadKeyStroke (ConIn, Key) == EFI_NOT_READY) {
      UINTN EventIndex;
      gBS->WaitForEvent (1, &ConIn->WaitForKey, &EventIndex);
    }
  }
}
