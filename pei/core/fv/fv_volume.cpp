// Volume headers: the checks a volume passes before any file in it is
// read, and the attribute conversions the volume services report.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "pei/core/fv/fv.h"

namespace {

// 16-bit sum of Length bytes (Length even).
UINT16 Sum16 (const UINT8 *Bytes, UINTN Length) {
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index + 1 < Length; Index += 2) {
    Sum = (UINT16) (Sum + ReadUnalignedU16 (Bytes + Index));
  }
  return Sum;
}

// Reads the extended header's entries; the used-size entry, if any, gives
// the bytes in use.
EFI_STATUS CheckExtendedHeader (const UINT8 *Bytes, FV_VOLUME *Volume) {
  const EFI_FIRMWARE_VOLUME_HEADER *Header = Volume->Header;
  UINT64 Offset = Header->ExtHeaderOffset;
  if ((Offset < Header->HeaderLength) || (Offset > Volume->Length) ||
      (Volume->Length - Offset < sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER))) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto *Ext = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER *> (Bytes + Offset);
  UINT64 ExtSize = Ext->ExtHeaderSize;
  if ((ExtSize < sizeof (*Ext)) || (ExtSize > Volume->Length - Offset)) {
    return EFI_VOLUME_CORRUPTED;
  }
  Volume->Name = &Ext->FvName;
  Volume->FirstFileOffset = (Offset + ExtSize + 7) & ~(UINT64) 7;

  // Entries {size, type} fill the rest of the extended header; each must
  // hold its own header, so the walk always advances.
  UINT64 Entry = sizeof (*Ext);
  while (Entry < ExtSize) {
    if (ExtSize - Entry < sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY)) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto *Hdr = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_ENTRY *> (Bytes + Offset + Entry);
    if ((Hdr->ExtEntrySize < sizeof (*Hdr)) || (Hdr->ExtEntrySize > ExtSize - Entry)) {
      return EFI_VOLUME_CORRUPTED;
    }
    if (Hdr->ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE) {
      if (Hdr->ExtEntrySize < sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE)) {
        return EFI_VOLUME_CORRUPTED;
      }
      UINT32 Used = reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE *> (Hdr)->UsedSize;
      // A used size past the volume would make a copy of the used part read
      // beyond it.
      if ((Used > Volume->Length) || (Used < Volume->FirstFileOffset)) {
        return EFI_VOLUME_CORRUPTED;
      }
      Volume->UsedSize = Used;
      Volume->HasUsedSize = TRUE;
    }
    Entry += Hdr->ExtEntrySize;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FvCheckVolume (const VOID *Buffer, UINT64 Size, FV_VOLUME *Volume) {
  MemZero (Volume, sizeof (*Volume));
  if ((Buffer == NULL) || (Size < sizeof (EFI_FIRMWARE_VOLUME_HEADER))) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto *Bytes = static_cast<const UINT8 *> (Buffer);
  const auto *Header = static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (Buffer);
  UINT64 Length = Header->FvLength;
  UINT16 HeaderLength = Header->HeaderLength;
  if ((Header->Signature != EFI_FVH_SIGNATURE) || (Length > Size) ||
      (HeaderLength < sizeof (EFI_FIRMWARE_VOLUME_HEADER)) || ((HeaderLength & 1) != 0) || (HeaderLength > Length)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Sum16 (Bytes, HeaderLength) != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The block map ends with {0, 0} inside the header.
  UINT64 Map = EFI_FIRMWARE_VOLUME_HEADER_FIXED_SIZE;
  for (;;) {
    if (HeaderLength - Map < sizeof (EFI_FV_BLOCK_MAP_ENTRY)) {
      return EFI_VOLUME_CORRUPTED;
    }
    const auto *Entry = reinterpret_cast<const EFI_FV_BLOCK_MAP_ENTRY *> (Bytes + Map);
    if ((Entry->NumBlocks == 0) && (Entry->Length == 0)) {
      break;
    }
    Map += sizeof (*Entry);
  }

  Volume->Header = Header;
  Volume->Length = Length;
  Volume->IsFfs3 = CompareGuid (&Header->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
  Volume->ErasePolarity = (Header->Attributes & EFI_FVB2_ERASE_POLARITY) ? TRUE : FALSE;
  Volume->FirstFileOffset = (HeaderLength + 7) & ~(UINT64) 7;
  Volume->UsedSize = Length;
  if (Header->ExtHeaderOffset != 0) {
    EFI_STATUS Status = CheckExtendedHeader (Bytes, Volume);
    if (EFI_ERROR (Status)) {
      MemZero (Volume, sizeof (*Volume));
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FvVolumeOf (const VOID *FvHandle, FV_VOLUME *Volume) {
  if (FvHandle == NULL) {
    MemZero (Volume, sizeof (*Volume));
    return EFI_VOLUME_CORRUPTED;
  }
  return FvCheckVolume (FvHandle, static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (FvHandle)->FvLength, Volume);
}

UINT32 FvFileAttributes (EFI_FFS_FILE_ATTRIBUTES FfsAttributes, EFI_FVB_ATTRIBUTES_2 VolumeAttributes) {
  // The three alignment bits index an exponent; FFS_ATTRIB_DATA_ALIGNMENT_2
  // selects the table of large alignments.
  static constexpr UINT8 Alignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  static constexpr UINT8 Alignment2[8] = {17, 18, 19, 20, 21, 22, 23, 24};
  UINTN Index = (FfsAttributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 Attributes = (FfsAttributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? Alignment2[Index] : Alignment[Index];
  if (FfsAttributes & FFS_ATTRIB_FIXED) {
    Attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if (VolumeAttributes & EFI_FVB2_MEMORY_MAPPED) {
    Attributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  return Attributes;
}

UINT64 FvRequiredAlignment (EFI_FVB_ATTRIBUTES_2 VolumeAttributes) {
  if (VolumeAttributes & EFI_FVB2_WEAK_ALIGNMENT) {
    return 1;
  }
  UINT64 Alignment = 1ULL << ((VolumeAttributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  return (Alignment < 8) ? 8 : Alignment;
}
