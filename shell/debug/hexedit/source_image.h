// The hex editor's current source, whichever kind it is: the read the open
// commands use to go back to the previous buffer, and the save.
#pragma once

#include "shell/debug/hexedit/disk_image.h"
#include "shell/debug/hexedit/file_image.h"
#include "shell/debug/hexedit/mem_image.h"

// Sets SourceKind to Type and reads that kind with its arguments;
// EFI_NOT_FOUND for another type.
EFI_STATUS HexSourceRead (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize, UINTN Type, BOOLEAN Recover);
// Writes the buffer to the source of the current SourceKind.
EFI_STATUS HexSourceSave (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize);
