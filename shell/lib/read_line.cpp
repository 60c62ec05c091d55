// Reading text files line by line: UCS-2 files that begin with the tag
// FF FE, and ASCII files.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"

// Reads a line one character per file read and delivers it as CHAR16 text without its line end.
// The state between calls is the file position and *Ascii, which is set at position 0 alone, so a
// caller passes the first line's value back for later lines. ShellFileHandleReadLineAlloc calls
// the reader twice, with size zero to learn the length and then with a buffer of that size,
// relying on the rewind in between.
EFI_STATUS ShellFileHandleReadLine (SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                    BOOLEAN *Ascii) {
  if (Handle == NULL || Size == NULL || Ascii == NULL || (Buffer == NULL && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Position = 0;
  EFI_STATUS Status = ShellFileGetPosition (Handle, &Position);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Position == 0) {
    UINT16 Tag = 0;
    UINTN TagSize = sizeof (Tag);
    Status = ShellFileRead (Handle, &TagSize, &Tag);
    if (!EFI_ERROR (Status) && TagSize == sizeof (Tag) && Tag == 0xFEFF) {
      *Ascii = FALSE;
      Position = sizeof (Tag);
    } else {
      *Ascii = TRUE;
      Status = ShellFileSetPosition (Handle, 0);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }
  const UINT64 LineStart = Position;
  const UINTN Room = *Size / sizeof (CHAR16);  // characters, terminator included
  const UINTN CharSize = *Ascii ? 1 : 2;
  UINTN Count = 0;
  EFI_STATUS Result = EFI_SUCCESS;
  if (Room != 0) {
    Buffer[0] = 0;
  }
  for (;;) {
    UINT16 Char = 0;
    UINTN ReadSize = CharSize;
    Status = ShellFileRead (Handle, &ReadSize, &Char);
    if ((EFI_ERROR (Status) && ReadSize == 0) || (!EFI_ERROR (Status) && ReadSize < CharSize)) {
      // The end, or a last UCS-2 unit cut in half.
      Result = EFI_END_OF_FILE;
      break;
    }
    if (EFI_ERROR (Status)) {
      Result = Status;
      break;
    }
    if (Char == u'\n') {
      break;
    }
    // Characters that do not fit are still counted. With *Size 6, Room is 3, so "abc" stores "ab",
    // Count reaches 3 and the size asked for is 8.
    if (Count + 1 < Room) {
      Buffer[Count] = (CHAR16) Char;
      Buffer[Count + 1] = 0;
    }
    Count++;
  }
  if ((Count + 1) * sizeof (CHAR16) > *Size) {
    *Size = (Count + 1) * sizeof (CHAR16);
    if (Truncate) {
      DEBUG ((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine\n"));
    } else {
      (VOID) ShellFileSetPosition (Handle, LineStart);  // a failure shows as the next read's status
    }
    Result = EFI_BUFFER_TOO_SMALL;
  }
  // Trailing carriage returns are no part of the line.
  UINTN Stored = Count + 1 < Room ? Count : (Room != 0 ? Room - 1 : 0);
  while (Stored != 0 && Buffer[Stored - 1] == u'\r') {
    Buffer[--Stored] = 0;
  }
  return Result;
}

CHAR16 *ShellFileHandleReadLineAlloc (SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleReadLine (Handle, NULL, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR16 *Line = (CHAR16 *) PoolAllocZeroed (Size);
  if (Line == NULL) {
    return NULL;
  }
  Status = ShellFileHandleReadLine (Handle, Line, &Size, FALSE, Ascii);
  // End of file with text is a last line without a newline and is returned. An empty line before
  // the end has a success status and gives "" rather than NULL.
  if (Status == EFI_END_OF_FILE && Line[0] == 0) {
    PoolFree (Line);
    return NULL;
  }
  if (EFI_ERROR (Status) && Status != EFI_END_OF_FILE) {
    PoolFree (Line);
    return NULL;
  }
  return Line;
}
