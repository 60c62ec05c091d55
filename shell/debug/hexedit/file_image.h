// The hex editor's file source: a whole file read into the buffer and
// saved back.  A save writes the new content completely under a temporary
// name before it takes the file's place, so a failed save leaves the old
// file (or, once it has been replaced, the new one), never a mix.
#pragma once

#include "shell/debug/hexedit/buffer_image.h"

struct HEX_FILE_IMAGE {
  CHAR16 *FileName;  // owned
  UINTN Size;
  BOOLEAN ReadOnly;
};

extern HEX_FILE_IMAGE gHexFileImage;

// Replaces the buffer with the file's bytes; a name that does not exist
// gives an empty buffer and leaves no file behind.  Failures set "Read
// error on file %s: %r" and give EFI_LOAD_ERROR (EFI_OUT_OF_RESOURCES when
// memory ran out).
EFI_STATUS HexFileImageRead (const CHAR16 *FileName, BOOLEAN Recover);
EFI_STATUS HexFileImageSave (const CHAR16 *FileName);
EFI_STATUS HexFileImageSetName (const CHAR16 *Name);
VOID HexFileImageCleanup (VOID);
