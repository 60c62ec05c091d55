// Reads and saves by the kind of source.
#include "shell/debug/hexedit/source_image.h"

EFI_STATUS HexSourceRead (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize, UINTN Type, BOOLEAN Recover) {
  gHexBuffer.SourceKind = Type;
  switch (Type) {
    case HEX_SOURCE_FILE:
      return HexFileImageRead (FileName, Recover);
    case HEX_SOURCE_DISK:
      return HexDiskImageRead (DiskName, DiskOffset, DiskSize, Recover);
    case HEX_SOURCE_MEMORY:
      return HexMemImageRead (MemOffset, MemSize, Recover);
    default:
      return EFI_NOT_FOUND;
  }
}

EFI_STATUS HexSourceSave (const CHAR16 *FileName, const CHAR16 *DiskName, UINT64 DiskOffset, UINTN DiskSize,
                          UINTN MemOffset, UINTN MemSize) {
  switch (gHexBuffer.SourceKind) {
    case HEX_SOURCE_FILE:
      return HexFileImageSave (FileName);
    case HEX_SOURCE_DISK:
      return HexDiskImageSave (DiskName, DiskOffset, DiskSize);
    case HEX_SOURCE_MEMORY:
      return HexMemImageSave (MemOffset, MemSize);
    default:
      return EFI_NOT_FOUND;
  }
}
