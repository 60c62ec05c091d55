// Saving a file without ever losing the old one: the new content is
// written completely to "<name>.new~", then the old file is moved aside to
// "<name>.old~", the new one takes the name and the old one is deleted.
// A failure at any step leaves the old file under its name.
#pragma once

#include "shell/lib/shell_lib.h"
#include "uefi/uefi.h"

struct EDITOR_SAFE_FILE {
  SHELL_FILE_HANDLE Handle;
  const CHAR16 *Name;  // the caller's, kept until the save ends
  CHAR16 *Temporary;
  CHAR16 *Aside;
};

// Creates the temporary file (a leftover of an earlier failed save is
// removed first) with Attributes.  On failure nothing is left behind.
EFI_STATUS EditorSafeFileCreate (EDITOR_SAFE_FILE *File, const CHAR16 *Name, UINT64 Attributes);
// Writes all of Bytes, or fails (a short write is EFI_VOLUME_FULL).
EFI_STATUS EditorSafeFileWrite (EDITOR_SAFE_FILE *File, const VOID *Data, UINTN Bytes);
// Flushes and closes the temporary file; on failure it is deleted and the
// save is over.
EFI_STATUS EditorSafeFileFinish (EDITOR_SAFE_FILE *File);
// Puts the finished temporary file in the name's place and frees the
// record; on failure the old file is put back and the temporary removed.
EFI_STATUS EditorSafeFileReplace (EDITOR_SAFE_FILE *File);
// Drops a save that has not finished: the temporary file is deleted.
VOID EditorSafeFileAbort (EDITOR_SAFE_FILE *File);
