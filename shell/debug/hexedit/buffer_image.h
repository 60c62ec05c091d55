// The hex editor's buffer: the bytes being edited as a list of 16-byte
// lines, the cursor and view, the selection, and the drawing of the byte
// area between the title and status bars.
//
// Every line but the last holds 16 bytes; the last holds 0..16, and is
// empty when the length is a multiple of 16: that is where bytes append.
// Rows, columns and lines are 1-based.
#pragma once

#include "foundation/lists/lists.h"
#include "uefi/uefi.h"

constexpr UINTN kHexLineBytes = 16;
constexpr UINT64 kHexLineSignature = 0x6C6C6565;  // "eell"

struct HexLine {
  UINT64 Signature;
  UINT8 Buffer[kHexLineBytes];
  UINTN Size;
  LIST_NODE Link;
};

struct HEX_POSITION {
  UINTN Row;
  UINTN Column;
};

struct HEX_BUFFER_IMAGE {
  LIST_NODE *ListHead;
  HexLine *FirstLine;
  UINTN LineCount;
  HexLine *CurrentLine;
  HEX_POSITION ScreenCursor;  // on the screen
  HEX_POSITION MouseCursor;
  HEX_POSITION Cursor;        // line, and byte within it
  UINTN ViewTop;             // the line on screen row 2
  BOOLEAN OnHighDigit;
  BOOLEAN Modified;
  UINTN SourceKind;          // 3 disk, 4 memory, 5 file, 0 none yet
  UINTN MaxColumn;
  UINTN MaxRow;
  UINTN BlockStart;          // selection, 1-based byte numbers, 0 unset
  UINTN BlockEnd;
  UINTN Attribute;           // the editor's console attribute
};

extern HEX_BUFFER_IMAGE gHexBuffer;

// Source kinds.
constexpr UINTN kHexSourceDisk = 3;
constexpr UINTN kHexSourceMemory = 4;
constexpr UINTN kHexSourceFile = 5;

// What the next refresh draws.
extern BOOLEAN gHexRedrawAll, gHexRedrawLine, gHexRedrawMouse;
// The editor's pass flags: the first drawing, and a pass in which the
// mouse moved or a button was down; whether a mouse cursor is drawn at all.
extern BOOLEAN gHexFirstDraw, gHexMouseAction, gHexHasMouse;

// What the buffer looked like at the start of the editor's pass; the
// refresh draws what changed since.
struct HEX_BUFFER_BACKUP {
  HEX_POSITION MouseCursor;
  HEX_POSITION Cursor;
  UINTN ViewTop;
  BOOLEAN OnHighDigit;
  BOOLEAN Modified;
  UINTN SourceKind;
  UINTN BlockStart;
  UINTN BlockEnd;
};
extern HEX_BUFFER_BACKUP gHexBufferBackup;
VOID HexBufferImageBackup (VOID);

// Allocates the list head and sets the start values; the screen size is
// the console's current mode.
EFI_STATUS HexBufferImageInit (UINTN MaxColumn, UINTN MaxRow);
VOID HexBufferImageCleanup (VOID);

HexLine *HexBufferImageCreateLine (VOID);
VOID HexBufferImageFreeLines (VOID);
// The line Count lines after the current one (Count > 0) or -Count before
// it; NULL when the list ends first.
HexLine *HexBufferImageLineAt (INTN Count);
UINTN HexBufferImageTotalSize (VOID);
// Appends lines holding Buffer's bytes, then the empty append line when due.
EFI_STATUS HexBufferImageFromBytes (const VOID *Buffer, UINTN Size);
// Copies whole lines, in order, while they fit into Size bytes.
VOID HexBufferImageToBytes (VOID *Buffer, UINTN Size);

// The common end of a successful read of a source of Kind: cursor and view
// back at the start, the buffer unmodified, and unless Recover the
// "%d Lines Read" text with the selection cleared.
EFI_STATUS HexBufferImageReadEnd (UINTN Kind, BOOLEAN Recover);

VOID HexBufferImageMovePosition (UINTN Row, UINTN Column, BOOLEAN OnHighDigit);
// The byte (1..16, 0 for none) under screen column X, and whether X is its
// high digit.
UINTN HexColumnToByte (UINTN X, BOOLEAN *HighDigit);
// The first screen column of byte N's digits.
UINTN HexByteToColumn (UINTN N);
BOOLEAN HexBufferImageIsInSelection (UINTN ScreenRow, UINTN ScreenColumn);

// Removes Count bytes at Position (from 0), copying them to Out when given.
// A range that does not lie inside the buffer changes nothing.
EFI_STATUS HexBufferImageDeleteBytes (UINTN Position, UINTN Count, UINT8 *Out);
// Inserts Count bytes of Add before Position (from 0; the total size appends).
EFI_STATUS HexBufferImageInsertBytes (UINTN Position, UINTN Count, const UINT8 *Add);

// Prints Line as line number LineNumber on ScreenRow.
VOID HexBufferImagePrintLine (HexLine *Line, UINTN ScreenRow, UINTN LineNumber);
// Prints the lines from ViewTop over rows 2 .. MaxRow - 1 and puts the
// cursor back.
VOID HexBufferImageRefreshAll (VOID);
// Draws what the pass changed: nothing but the mouse cursor, the cursor's
// line, the rows a moved selection covers, or every row.
VOID HexBufferImageRefresh (VOID);
// Puts the console cursor on the buffer's cursor.
VOID HexBufferImageRestorePosition (VOID);
