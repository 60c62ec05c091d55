// Reads and saves by the kind of source.
#include "shell/debug/hexedit/source_image.h"

// The kind is stored before the read runs and stays set even if the read fails, so a later
// HexSourceSave goes to the source last asked for, not the last one read successfully. Arguments
// belonging to the other kinds are ignored.
EFI_STATUS HexSourceRead (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize, UINTN Type, BOOLEAN Recover) {
  gHexBuffer.SourceKind = Type;
  switch (Type) {
    case kHexSourceFile:
      return HexFileImageRead (FileName, Recover);
    case kHexSourceDisk:
      return HexDiskImageRead (DiskName, DiskOffset, DiskSize, Recover);
    case kHexSourceMemory:
      return HexMemImageRead (MemOffset, MemSize, Recover);
    default:
      return EFI_NOT_FOUND;
  }
}

// Takes no type: it follows the SourceKind left by the last read.
EFI_STATUS HexSourceSave (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize) {
  switch (gHexBuffer.SourceKind) {
    case kHexSourceFile:
      return HexFileImageSave (FileName);
    case kHexSourceDisk:
      return HexDiskImageSave (DiskName, DiskOffset, DiskSize);
    case kHexSourceMemory:
      return HexMemImageSave (MemOffset, MemSize);
    default:
      return EFI_NOT_FOUND;
  }
}
