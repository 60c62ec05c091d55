// The text editor's document: the file as a list of lines, each keeping
// the line end it was read with, the cursor and the view, loading and
// saving ASCII and UCS-2 files, the line edits the commands use, and the
// drawing of the text area between the title and status bars.
//
// Rows, columns and lines are 1-based; a cursor column may be one past the
// line's last character.  One editor runs at a time, so the buffer is
// module state.
#pragma once

#include "foundation/lists/lists.h"
#include "uefi/uefi.h"

constexpr UINT64 kTextLineSignature = 0x6C6C6565;  // "eell"

// How a line ended in the file.
enum TEXT_LINE_END : UINTN {
  LineEndDefault = 0,  // none: the last line, or a line made by a split
  LineEndLf = 1,
  LineEndCr = 2,
  LineEndCrLf = 3,
  LineEndLfCr = 4,
};

// File encodings; the same values as the title bar's file types.
constexpr UINTN kTextEncodingAscii = 1;
constexpr UINTN kTextEncodingUnicode = 2;

struct TextLine {
  UINT64 Signature;
  CHAR16 *Buffer;   // Capacity + 1 characters, zero-terminated
  UINTN Size;       // characters in use
  UINTN Capacity;
  UINTN LineEnd;
  LIST_NODE Link;
};

struct TEXT_POSITION {
  UINTN Row;
  UINTN Column;
};

struct FILE_BUFFER_RECORD {
  CHAR16 *FileName;
  UINTN Encoding;
  LIST_NODE *ListHead;
  TextLine *FirstLine;
  UINTN LineCount;
  TEXT_POSITION ScreenCursor;  // on the screen
  TEXT_POSITION Cursor;        // in the file
  TEXT_POSITION MouseCursor;   // on the screen
  TEXT_POSITION ViewOrigin;    // the file row and column at the text area's top left
  BOOLEAN Modified;
  BOOLEAN InsertMode;
  BOOLEAN ReadOnly;
  TextLine *CurrentLine;
  UINTN MaxColumn;
  UINTN MaxRow;
  UINTN Attribute;            // the editor's console attribute
};

extern FILE_BUFFER_RECORD gFileBuffer;
// The buffer at the start of the editor's pass (its own copy of the name,
// no lines); the redraw draws what changed since.
extern FILE_BUFFER_RECORD gFileBufferBackup;

// What the next refresh draws, and the editor's pass flags.
extern BOOLEAN gEditRedrawAll, gEditRedrawLine, gEditRedrawMouse;
extern BOOLEAN gEditFirstDraw, gEditMouseAction, gEditHasMouse;

// The start values, a default name NewFile<n>.txt and the list head; the
// screen size is the console's current mode.
EFI_STATUS FileBufferInit (UINTN MaxColumn, UINTN MaxRow);
VOID FileBufferCleanup (VOID);
EFI_STATUS FileBufferBackup (VOID);

// EFI_INVALID_PARAMETER for a name the file-name check refuses.
EFI_STATUS FileBufferSetFileName (const CHAR16 *Name);

TextLine *FileBufferCreateLine (VOID);
VOID FileBufferFreeLines (VOID);
VOID TextLineFree (TextLine *Line);
// The line Count lines after the current one (Count > 0) or -Count before
// it; NULL when the list ends first.
TextLine *FileBufferLineAt (INTN Count);
TextLine *FileBufferNextLine (TextLine *Line);
TextLine *FileBufferPreviousLine (TextLine *Line);
TextLine *FileBufferLastLine (VOID);

// Why file bytes were refused.
enum class TEXT_FILE_REFUSAL { None, OddUnicodeSize, OutOfResources };

// Splits file bytes into lines on the list ListHead (which must be empty):
// ASCII unless they start with FF FE; CR LF, LF CR, CR and LF end lines
// and are kept per line.  *Lines is the count.  On failure the list is
// left empty.
TEXT_FILE_REFUSAL TextFileParse (const UINT8 *Data, UINTN Size, LIST_NODE *ListHead, UINTN *Lines, UINTN *Encoding);

// Loads the file (a name that does not exist yet gives an empty buffer);
// Recover leaves out the "%d Lines Read" text.  The failures set the
// status text and leave the buffer as it was.
EFI_STATUS FileBufferRead (const CHAR16 *FileName, BOOLEAN Recover);
// Writes the buffer under FileName; the old file stays whole until the
// new one is written.  An unmodified buffer under its own name is not
// written; a read-only one gives EFI_ACCESS_DENIED.
EFI_STATUS FileBufferSave (const CHAR16 *FileName);

// Moves the cursor to an existing Row and a Column up to that line's
// Size + 1, scrolling the view as needed.
VOID FileBufferMovePosition (UINTN Row, UINTN Column);

// Line edits.  Index is 0-based.  An insert that cannot grow the line
// changes nothing.
EFI_STATUS TextLineInsert (TextLine *Line, UINTN Index, const CHAR16 *Text, UINTN Count);
VOID TextLineRemove (TextLine *Line, UINTN Index, UINTN Count);
// Splits the current line at the cursor; the cursor goes to the start of
// the new line after it.
EFI_STATUS FileBufferSplitLine (VOID);
// Appends the line after Line to it and removes that line; the joined
// line ends as the removed one did.  Out of pool changes nothing.
EFI_STATUS FileBufferJoinNext (TextLine *Line);
// Takes Line out of the list (LineCount - 1); the caller owns it.
VOID FileBufferUnlink (TextLine *Line);
// A copy of Source (text, size, line end) linked before At.
TextLine *FileBufferInsertCopyBefore (TextLine *At, const TextLine *Source);

// Draws what the pass changed and puts the cursor back.
VOID FileBufferRefresh (VOID);
VOID FileBufferRestorePosition (VOID);
