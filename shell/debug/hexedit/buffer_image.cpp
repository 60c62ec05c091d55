// The hex editor's line list, its cursor geometry and the byte area.
#include "shell/debug/hexedit/buffer_image.h"

#include "foundation/debug/debug.h"
#include "foundation/base/memory.h"
#include "foundation/print/print.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/lib/shell_lib.h"

// Keeps the edited bytes as a linked list of 16-byte lines and draws them as offset, hex digits
// and text. Loading fills the list and HexBufferImageReadEnd then resets the cursor and view. An
// insertion or deletion copies the list to a flat array, changes that and rebuilds the list from
// it. Cursor, view and selection live in gHexBuffer; HexBufferImageRefresh compares them with
// gHexBufferBackup and reads the redraw flags to paint as little as it can, so the backup has to
// be taken before a change. Screen rows and columns are 1-based here and lose one when passed to
// the console.
HEX_BUFFER_IMAGE gHexBuffer;
BOOLEAN gHexRedrawAll, gHexRedrawLine, gHexRedrawMouse;
BOOLEAN gHexFirstDraw, gHexMouseAction, gHexHasMouse;
HEX_BUFFER_BACKUP gHexBufferBackup;

namespace {

HexLine *LineOf (LIST_NODE *Link) { return CR (Link, HexLine, Link, kHexLineSignature); }

// Line number N (1-based) counted from the first line, or NULL.
HexLine *LineNumbered (UINTN N) {
  // Walks the list from the front; 0 or a number past the last line gives NULL.
  UINTN Index = 1;
  for (LIST_NODE *Link = GetFirstNode (gHexBuffer.ListHead); !ListIsHead (gHexBuffer.ListHead, Link);
       Link = ListNextNode (gHexBuffer.ListHead, Link), Index++) {
    if (Index == N) {
      return LineOf (Link);
    }
  }
  return NULL;
}

// B counts from 0 while rows and columns count from 1: byte 20 is row 2, column 5, on its high
// digit.
VOID CursorToByte (UINTN B) { HexBufferImageMovePosition (B / kHexLineBytes + 1, B % kHexLineBytes + 1, TRUE); }

// Replaces every line with Size bytes of Flat.  The cursor was put on a
// byte that survives the change; it then walks to byte Target.
EFI_STATUS Rebuild (const UINT8 *Flat, UINTN Size, UINTN Target) {
  HexBufferImageFreeLines ();
  EFI_STATUS Status = HexBufferImageFromBytes (Flat, Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Freeing the lines cleared CurrentLine, and HexBufferImageMovePosition walks from it by a
  // distance. It must therefore match Cursor.Row again before the cursor moves.
  gHexBuffer.CurrentLine = LineNumbered (gHexBuffer.Cursor.Row);
  CursorToByte (Target);
  return EFI_SUCCESS;
}

// Digits of Value, Width of them (blank-padded in front when Pad is a
// blank); the print engine's hexadecimal is upper-case and zero-padded.
VOID HexText (CHAR16 *Out, UINT64 Value, UINTN Width, CHAR16 Pad, const CHAR16 *Digits) {
  // Fills from the right, and the last place gets a digit even for 0. With Width 8 and a blank
  // Pad, 0x100 becomes five blanks and "100"; Out needs Width + 1 characters.
  for (UINTN Index = Width; Index > 0; Index--) {
    Out[Index - 1] = (Value != 0 || Index == Width) ? Digits[Value & 0xF] : Pad;
    Value >>= 4;
  }
  Out[Width] = 0;
}

const CHAR16 kLower[] = u"0123456789abcdef";
const CHAR16 kUpper[] = u"0123456789ABCDEF";

// Swaps the three colour bits of foreground and background: 0x17 becomes 0x71. The foreground's
// intensity bit is dropped because the background has no place for it, so 0x0F becomes 0x70.
UINTN Inverse (UINTN Attribute) { return ((Attribute & 0x7) << 4) | ((Attribute >> 4) & 0x7); }

}  // namespace

EFI_STATUS HexBufferImageInit (UINTN MaxColumn, UINTN MaxRow) {
  // Makes a second call possible without leaking the first list.
  HexBufferImageCleanup ();
  gHexBuffer.ListHead = (LIST_NODE *) PoolAllocZeroed (sizeof (LIST_NODE));
  if (gHexBuffer.ListHead == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListHeadInit (gHexBuffer.ListHead);
  // Row 2 is the first text row, and column 10 is where HexByteToColumn puts the first digit of
  // byte 1.
  gHexBuffer.ScreenCursor = {2, 10};
  gHexBuffer.MouseCursor = {2, 10};
  gHexBuffer.Cursor = {1, 1};
  gHexBuffer.ViewTop = 1;
  gHexBuffer.OnHighDigit = TRUE;
  gHexBuffer.MaxColumn = MaxColumn;
  gHexBuffer.MaxRow = MaxRow;
  gHexBuffer.Attribute = gST->ConOut != NULL ? (UINTN) gST->ConOut->Mode->Attribute & 0x7F : EFI_LIGHTGRAY;
  return EFI_SUCCESS;
}

VOID HexBufferImageCleanup (VOID) {
  if (gHexBuffer.ListHead != NULL) {
    // The lines go first, because they can only be reached through the list head freed next.
    HexBufferImageFreeLines ();
    PoolFree (gHexBuffer.ListHead);
  }
  gHexBuffer = HEX_BUFFER_IMAGE{};
}

// The new line is empty and goes to the end. LineCount and FirstLine are kept in step here, but
// CurrentLine is left to the caller.
HexLine *HexBufferImageCreateLine (VOID) {
  HexLine *Line = (HexLine *) PoolAllocZeroed (sizeof (HexLine));
  if (Line == NULL) {
    return NULL;
  }
  Line->Signature = kHexLineSignature;
  ListInsertAtTail (gHexBuffer.ListHead, &Line->Link);
  gHexBuffer.LineCount++;
  if (gHexBuffer.FirstLine == NULL) {
    gHexBuffer.FirstLine = Line;
  }
  return Line;
}

VOID HexBufferImageFreeLines (VOID) {
  while (gHexBuffer.ListHead != NULL && !IsListEmpty (gHexBuffer.ListHead)) {
    HexLine *Line = LineOf (GetFirstNode (gHexBuffer.ListHead));
    ListUnlinkNode (&Line->Link);
    PoolFree (Line);
  }
  gHexBuffer.FirstLine = NULL;
  gHexBuffer.CurrentLine = NULL;
  gHexBuffer.LineCount = 0;
}

HexLine *HexBufferImageLineAt (INTN Count) {
  if (gHexBuffer.CurrentLine == NULL) {
    return NULL;
  }
  LIST_NODE *Link = &gHexBuffer.CurrentLine->Link;
  // A negative Count walks towards the start and 0 gives the current line itself. Reaching the
  // list head means the walk left the buffer.
  for (INTN Step = 0; Step < (Count > 0 ? Count : -Count); Step++) {
    Link = Count > 0 ? ListNextNode (gHexBuffer.ListHead, Link) : ListPrevNode (gHexBuffer.ListHead, Link);
    if (ListIsHead (gHexBuffer.ListHead, Link)) {
      return NULL;
    }
  }
  return LineOf (Link);
}

UINTN HexBufferImageTotalSize (VOID) {
  if (gHexBuffer.LineCount == 0) {
    return 0;
  }
  // The node before the list head is the last line. Only that line may be partly filled, so three
  // lines ending in one of 5 bytes make 2 * 16 + 5 = 37.
  HexLine *Last = LineOf (ListPrevNode (gHexBuffer.ListHead, gHexBuffer.ListHead));
  return (gHexBuffer.LineCount - 1) * kHexLineBytes + Last->Size;
}

EFI_STATUS HexBufferImageFromBytes (const VOID *Buffer, UINTN Size) {
  const UINT8 *Bytes = (const UINT8 *) Buffer;
  UINTN Done = 0;
  HexLine *Line = NULL;
  while (Done < Size) {
    Line = HexBufferImageCreateLine ();
    if (Line == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Size = Size - Done < kHexLineBytes ? Size - Done : kHexLineBytes;
    MemCopy (Line->Buffer, Bytes + Done, Line->Size);
    Done += Line->Size;
  }
  // A full last line is followed by an empty one, so the cursor has a place after the last byte:
  // 32 bytes give three lines, 33 bytes also three, and 0 bytes one. Line is not looked at when
  // Size is 0, as it is still NULL then.
  if (Size == 0 || Line->Size == kHexLineBytes) {
    if (HexBufferImageCreateLine () == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

VOID HexBufferImageToBytes (VOID *Buffer, UINTN Size) {
  UINT8 *Bytes = (UINT8 *) Buffer;
  UINTN Done = 0;
  for (LIST_NODE *Link = GetFirstNode (gHexBuffer.ListHead); !ListIsHead (gHexBuffer.ListHead, Link);
       Link = ListNextNode (gHexBuffer.ListHead, Link)) {
    HexLine *Line = LineOf (Link);
    // Stops at the first line that does not fit whole, so Done never passes Size and the
    // subtraction cannot wrap.
    if (Line->Size > Size - Done) {
      break;
    }
    MemCopy (Bytes + Done, Line->Buffer, Line->Size);
    Done += Line->Size;
  }
}

EFI_STATUS HexBufferImageReadEnd (UINTN Kind, BOOLEAN Recover) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  B.ScreenCursor = {2, 10};
  B.MouseCursor = {2, 10};
  B.ViewTop = 1;
  B.Cursor = {1, 1};
  B.OnHighDigit = TRUE;
  B.SourceKind = Kind;
  EFI_STATUS Status = EFI_SUCCESS;
  // A recovery keeps the selection and leaves the status bar's text alone.
  if (!Recover) {
    CHAR16 Text[48];
    UnicodeFormat (Text, sizeof Text, u"%d Lines Read", (INT32) B.LineCount);
    Status = StatusBarSetStatusString (Text);
    B.BlockStart = 0;
    B.BlockEnd = 0;
  }
  // The cursor needs a line to stand on even when nothing was read.
  if (B.LineCount == 0 && HexBufferImageCreateLine () == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  B.CurrentLine = B.FirstLine;
  B.Modified = FALSE;
  gHexRedrawAll = TRUE;
  gHexRedrawLine = FALSE;
  gHexRedrawMouse = TRUE;
  return Status;
}

// Each byte takes two digits and a blank, with one more blank after byte 8: bytes 1, 8, 9 and 16
// start at columns 10, 31, 35 and 56.
UINTN HexByteToColumn (UINTN N) { return N <= 8 ? 3 * N + 7 : 3 * N + 8; }

VOID HexBufferImageMovePosition (UINTN Row, UINTN Column, BOOLEAN OnHighDigit) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  B.OnHighDigit = OnHighDigit;
  UINTN Rows = B.MaxRow > 3 ? B.MaxRow - 3 : 0;
  if (Row >= B.ViewTop && Row <= B.ViewTop + Rows) {
    B.ScreenCursor.Row = (UINTN) ((INTN) B.ScreenCursor.Row + ((INTN) Row - (INTN) B.Cursor.Row));
  } else if (Row < B.ViewTop && Row + 1 < B.ScreenCursor.Row) {
    B.ScreenCursor.Row = Row + 1;
  }
  // Taken before Cursor.Row is overwritten, since CurrentLine still belongs to the old row.
  INTN Distance = (INTN) Row - (INTN) B.Cursor.Row;
  B.Cursor.Row = Row;
  B.ViewTop = Row + 2 - B.ScreenCursor.Row;
  B.Cursor.Column = Column;
  B.ScreenCursor.Column = HexByteToColumn (Column) + (OnHighDigit ? 0 : 1);
  HexLine *Line = HexBufferImageLineAt (Distance);
  if (Line != NULL) {
    B.CurrentLine = Line;
  }
}

UINTN HexColumnToByte (UINTN X, BOOLEAN *HighDigit) {
  *HighDigit = FALSE;
  // Columns outside the digits and the extra blank at 34 belong to no byte, which the result 0
  // says.
  if (X < 10 || X > 57 || X == 34) {
    return 0;
  }
  // Columns after the gap move back by one so that both halves share the three-column step. Column
  // 36 gives A = 25, which is the low digit of byte 9.
  UINTN A = X < 34 ? X - 10 : X - 11;
  if (A % 3 == 2) {
    return 0;
  }
  *HighDigit = A % 3 == 0;
  return A / 3 + 1;
}

namespace {

// The first and last selected byte (1..16) on line L, or FALSE when none.
BOOLEAN SelectedOnLine (UINTN L, UINTN *First, UINTN *Last) {
  const HEX_BUFFER_IMAGE &B = gHexBuffer;
  if (B.BlockStart == 0 || B.BlockEnd == 0) {
    return FALSE;
  }
  UINTN StartLine = (B.BlockStart - 1) / kHexLineBytes + 1;
  UINTN EndLine = (B.BlockEnd - 1) / kHexLineBytes + 1;
  if (L < StartLine || L > EndLine) {
    return FALSE;
  }
  *First = L > StartLine ? 1 : (B.BlockStart - 1) % kHexLineBytes + 1;
  *Last = L < EndLine ? kHexLineBytes : (B.BlockEnd - 1) % kHexLineBytes + 1;
  // A start after the end on the same line selects nothing.
  return *First <= *Last;
}

}  // namespace

BOOLEAN HexBufferImageIsInSelection (UINTN ScreenRow, UINTN ScreenColumn) {
  UINTN First, Last;
  // Screen row 2 is line ViewTop; the first test keeps the unsigned subtraction from wrapping.
  if (ScreenRow + gHexBuffer.ViewTop < 2 || !SelectedOnLine (ScreenRow + gHexBuffer.ViewTop - 2, &First, &Last)) {
    return FALSE;
  }
  // The + 1 takes in the second digit of the last byte; blanks between selected bytes count as
  // selected.
  return ScreenColumn >= HexByteToColumn (First) && ScreenColumn <= HexByteToColumn (Last) + 1;
}

EFI_STATUS HexBufferImageDeleteBytes (UINTN Position, UINTN Count, UINT8 *Out) {
  UINTN Size = HexBufferImageTotalSize ();
  // The range must lie inside the buffer: a selection may end past it.
  if (Size == 0 || Count > Size || Position > Size - Count) {
    DEBUG ((DEBUG_INFO, "hexedit: delete of %lu bytes at %lu outside %lu\n", (UINT64) Count, (UINT64) Position,
            (UINT64) Size));
    return EFI_SUCCESS;
  }
  UINTN Q = (gHexBuffer.Cursor.Row - 1) * kHexLineBytes + gHexBuffer.Cursor.Column - 1;
  // The byte before the range keeps its place, so its row still exists when Rebuild looks the line
  // up.
  CursorToByte (Position > 0 ? Position - 1 : 0);
  UINT8 *Flat = (UINT8 *) PoolAllocZeroed (Size);
  if (Flat == NULL) {
    return EFI_SUCCESS;
  }
  HexBufferImageToBytes (Flat, Size);
  if (Out != NULL) {
    MemCopy (Out, Flat + Position, Count);
  }
  MemCopy (Flat + Position, Flat + Position + Count, Size - Position - Count);
  // Keeps the cursor on the same byte where it can. Deleting 5 bytes at 10 leaves a cursor at 3
  // alone, moves one at 12 to 10 and one at 20 to 15.
  UINTN Target = Q < Position ? Q : (Q < Position + Count ? Position : Q - Count);
  EFI_STATUS Status = Rebuild (Flat, Size - Count, Target);
  PoolFree (Flat);
  return Status;
}

EFI_STATUS HexBufferImageInsertBytes (UINTN Position, UINTN Count, const UINT8 *Add) {
  UINTN Size = HexBufferImageTotalSize ();
  // Position equal to Size is allowed and appends.
  if (Position > Size || Count > MAX_UINTN - Size) {
    return EFI_INVALID_PARAMETER;
  }
  CursorToByte (Position > 0 ? Position - 1 : 0);
  UINT8 *Flat = (UINT8 *) PoolAllocZeroed (Size + Count + 1);
  if (Flat == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  HexBufferImageToBytes (Flat, Size);
  // The tail has to move up before the new bytes are written over its old place.
  MemCopy (Flat + Position + Count, Flat + Position, Size - Position);
  MemCopy (Flat + Position, Add, Count);
  // The cursor ends on the first inserted byte.
  EFI_STATUS Status = Rebuild (Flat, Size + Count, Position);
  PoolFree (Flat);
  return Status;
}

VOID HexBufferImagePrintLine (HexLine *Line, UINTN ScreenRow, UINTN LineNumber) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Normal = gHexBuffer.Attribute;
  INT32 Y = (INT32) ScreenRow - 1;
  UINTN First = 0, Last = 0;
  BOOLEAN Selected = SelectedOnLine (LineNumber, &First, &Last);
  Out->SetAttribute (Out, Normal);
  CHAR16 Digits[17];
  // While the mouse drags only the digits can change.
  if (!gHexMouseAction) {
    HexText (Digits, (LineNumber - 1) * kHexLineBytes, 8, u' ', kUpper);
    ShellPrintAt (0, Y, u"%s ", Digits);
  }
  for (UINTN N = 1; N <= kHexLineBytes; N++) {
    INT32 X = (INT32) HexByteToColumn (N) - 1;
    if (N <= Line->Size) {
      // Inside the selection the blank after a byte is highlighted too,
      // except after the last selected byte of the row.
      BOOLEAN Inside = Selected && N >= First && N <= Last;
      Out->SetAttribute (Out, Inside ? Inverse (Normal) : Normal);
      HexText (Digits, Line->Buffer[N - 1], 2, u'0', kLower);
      ShellPrintAt (X, Y, u"%s", Digits);
      Out->SetAttribute (Out, Inside && N < Last ? Inverse (Normal) : Normal);
      // Position -1, -1 continues right behind the digits just printed; byte 8 gets the extra
      // blank of the gap as well.
      ShellPrintAt (-1, -1, N == 8 ? u"  " : u" ");
      Out->SetAttribute (Out, Normal);
    } else {
      // Blanks wipe digits that an earlier, longer line left in this place.
      ShellPrintAt (X, Y, N == 8 ? u"    " : u"   ");
    }
  }
  if (gHexMouseAction) {
    return;
  }
  CHAR16 Text[kHexLineBytes + 1];
  for (UINTN N = 0; N < kHexLineBytes; N++) {
    CHAR16 C = N < Line->Size ? Line->Buffer[N] : u' ';
    // Control characters would move the console's cursor or break the row, so they show as dots.
    Text[N] = C < 0x20 ? u'.' : C;
  }
  Text[kHexLineBytes] = 0;
  ShellPrintAt (59, Y, u"%s", Text);
}

VOID HexBufferImageRefreshAll (VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  Out->EnableCursor (Out, FALSE);
  // CurrentLine can be NULL after the lines were freed and filled again.
  gHexBuffer.CurrentLine = gHexBuffer.CurrentLine != NULL ? gHexBuffer.CurrentLine : gHexBuffer.FirstLine;
  HexLine *Line = LineNumbered (gHexBuffer.ViewTop);
  UINTN LineNumber = gHexBuffer.ViewTop;
  for (UINTN Row = 2; Row + 1 <= gHexBuffer.MaxRow; Row++) {
    if (gHexBuffer.LineCount == 0) {
      break;
    }
    if (Line != NULL) {
      HexBufferImagePrintLine (Line, Row, LineNumber++);
      LIST_NODE *Next = ListNextNode (gHexBuffer.ListHead, &Line->Link);
      Line = ListIsHead (gHexBuffer.ListHead, Next) ? NULL : LineOf (Next);
    } else {
      // Rows below the last line are wiped, or they would keep showing old text.
      EditorClearLine (Row, gHexBuffer.MaxColumn, gHexBuffer.MaxRow);
    }
  }
  Out->SetCursorPosition (Out, gHexBuffer.ScreenCursor.Column - 1, gHexBuffer.ScreenCursor.Row - 1);
  Out->EnableCursor (Out, TRUE);
}

VOID HexBufferImageBackup (VOID) {
  const HEX_BUFFER_IMAGE &B = gHexBuffer;
  // Takes no copy of the bytes, only the positions, the selection and a few states.
  gHexBufferBackup = {B.MouseCursor, B.Cursor, B.ViewTop, B.OnHighDigit, B.Modified, B.SourceKind,
                      B.BlockStart, B.BlockEnd};
}

VOID HexBufferImageRestorePosition (VOID) {
  gST->ConOut->SetCursorPosition (gST->ConOut, gHexBuffer.ScreenCursor.Column - 1, gHexBuffer.ScreenCursor.Row - 1);
}

namespace {

// One place of the mouse cursor: a blank, then the digit of the byte under
// it when there is one; Lit swaps the attributes the selection gives.
VOID MouseCellDraw (HEX_POSITION At, BOOLEAN Lit) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Normal = gHexBuffer.Attribute;
  BOOLEAN Selected = HexBufferImageIsInSelection (At.Row, At.Column);
  // Lit reverses whatever the selection gives, so the mouse stays visible on a selected byte by
  // showing it in the normal attribute.
  Out->SetAttribute (Out, Selected != Lit ? Inverse (Normal) : Normal);
  INT32 X = (INT32) At.Column - 1, Y = (INT32) At.Row - 1;
  // Drawn first so that a place without a digit still shows the attribute.
  ShellPrintAt (X, Y, u" ");
  BOOLEAN High = FALSE;
  UINTN Byte = HexColumnToByte (At.Column, &High);
  HexLine *Line = At.Row + gHexBuffer.ViewTop >= 2 ? LineNumbered (At.Row + gHexBuffer.ViewTop - 2) : NULL;
  if (Byte != 0 && Line != NULL && Byte <= Line->Size) {
    UINT8 Value = Line->Buffer[Byte - 1];
    ShellPrintAt (X, Y, u"%x", High ? Value >> 4 : Value & 0xF);
  }
}

VOID MouseCursorRefresh (VOID) {
  if (!gHexHasMouse || !gHexRedrawMouse) {
    return;
  }
  gHexRedrawMouse = FALSE;
  HEX_POSITION Old = gHexBufferBackup.MouseCursor, New = gHexBuffer.MouseCursor;
  // During a drag the cell is drawn even when the mouse has not moved, because the repainted rows
  // may have covered it.
  if (Old.Row == New.Row && Old.Column == New.Column && !gHexMouseAction) {
    return;
  }
  // The old place comes first: when both are the same cell, the lit drawing has to be the last.
  MouseCellDraw (Old, FALSE);
  MouseCellDraw (New, TRUE);
  gST->ConOut->SetAttribute (gST->ConOut, gHexBuffer.Attribute);
}

// The line of a 1-based byte number.
UINTN LineOfByte (UINTN B) { return B == 0 ? 0 : (B - 1) / kHexLineBytes + 1; }

// 0 means no selection, so the other value wins: 0 and 20 give 20. Larger needs no such case.
UINTN Smaller (UINTN A, UINTN B) { return A == 0 ? B : (B == 0 || A < B ? A : B); }
UINTN Larger (UINTN A, UINTN B) { return A > B ? A : B; }

}  // namespace

VOID HexBufferImageRefresh (VOID) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  BOOLEAN SameView = B.ViewTop == gHexBufferBackup.ViewTop;
  // With no redraw asked for and the view unmoved, only the mouse and the text cursor can differ.
  if (!gHexFirstDraw && !gHexRedrawAll && !gHexRedrawLine && SameView) {
    MouseCursorRefresh ();
    HexBufferImageRestorePosition ();
    return;
  }
  Out->EnableCursor (Out, FALSE);
  // One line is enough only while the view stands still, since scrolling changes what the other
  // rows show.
  if (gHexRedrawLine && !gHexRedrawAll && !gHexFirstDraw && SameView && B.CurrentLine != NULL) {
    HexBufferImagePrintLine (B.CurrentLine, B.ScreenCursor.Row, B.Cursor.Row);
  } else if (B.LineCount != 0) {
    // A LastRow of 1 leaves the loop below empty on a screen without text rows.
    UINTN FirstRow = 2, LastRow = B.MaxRow > 2 ? B.MaxRow - 1 : 1;
    if (gHexMouseAction && B.BlockStart != 0 && B.BlockEnd != 0 && SameView) {
      // Only the rows the old and new selection cover.
      UINTN From = LineOfByte (Smaller (gHexBufferBackup.BlockStart, B.BlockStart));
      UINTN To = LineOfByte (Larger (gHexBufferBackup.BlockEnd, B.BlockEnd));
      if (From > To) {
        UINTN Swap = From;
        From = To;
        To = Swap;
      }
      INTN Top = (INTN) From - (INTN) B.ViewTop + 2, Bottom = (INTN) To - (INTN) B.ViewTop + 2;
      FirstRow = Top > 2 ? (UINTN) Top : 2;
      // A selection wholly above the view gives a last row below 2, so nothing is drawn.
      LastRow = Bottom < (INTN) LastRow ? (Bottom < 1 ? 1 : (UINTN) Bottom) : LastRow;
    }
    UINTN LineNumber = B.ViewTop + FirstRow - 2;
    HexLine *Line = LineNumbered (LineNumber);
    for (UINTN Row = FirstRow; Row <= LastRow; Row++) {
      if (Line != NULL) {
        HexBufferImagePrintLine (Line, Row, LineNumber++);
        LIST_NODE *Next = ListNextNode (B.ListHead, &Line->Link);
        Line = ListIsHead (B.ListHead, Next) ? NULL : LineOf (Next);
      } else {
        EditorClearLine (Row, B.MaxColumn, B.MaxRow);
      }
    }
  }
  // gHexFirstDraw is not cleared here; while it is set, calls keep repainting the text area.
  gHexRedrawAll = FALSE;
  gHexRedrawLine = FALSE;
  // The mouse goes on after the lines, which would otherwise paint over it.
  MouseCursorRefresh ();
  Out->SetAttribute (Out, B.Attribute);
  HexBufferImageRestorePosition ();
  Out->EnableCursor (Out, TRUE);
}
