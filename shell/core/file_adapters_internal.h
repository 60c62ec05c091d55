// What the stream files share.
#pragma once

#include "uefi/uefi.h"

// The UCS-2 text of at most Chars characters (up to its NUL) as a pool
// ASCII text; characters outside ASCII become '?'.  *Length receives the
// characters kept.  NULL when pool runs out.
CHAR8 *AsciiFromText (const CHAR16 *Text, UINTN Chars, UINTN *Length);
// A file information record of FileSize (no name, times or attributes).
EFI_STATUS FileInfoFill (const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer, UINT64 FileSize);
