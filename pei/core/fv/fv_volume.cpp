// Volume headers: the checks a volume passes before any file in it is
// read, and the attribute conversions the volume services report.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "base/byte_reader.h"
#include "foundation/debug/debug.h"
#include "pei/core/fv/fv.h"

namespace {

// Validates the header of a firmware volume lying in memory and fills an FV_VOLUME from it.
// FvCheckVolume goes from the fixed header to the checksum, the block map and, when the header
// names one, the extended header in CheckExtendedHeader, reading through BYTE_READER views cut to
// the lengths already accepted. The first check that fails ends in REFUSER, which reports the
// reason and clears the result. FvVolumeOf starts the same checks from a bare handle. The last two
// functions need no checked volume: they only turn attribute bits into reported values.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "header cut short",
  "no volume signature",
  "volume length past the buffer",
  "header length below the fixed header, odd or past the volume",
  "header checksum off",
  "block map without its end inside the header",
  "extended header inside the header or past the volume",
  "extended header size below its fixed part or past the volume",
  "extended header entry cut short",
  "extended header entry size below its header or past the extended header",
  "used-size entry cut short",
  "used size past the volume or before the first file",
};
// The texts are looked up by enum value, so they must stand in the order of FV_REFUSAL. This
// catches a missing or extra text as long as UsedSizeOutside is the last enumerator, but not two
// texts that are swapped.
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) FV_REFUSAL::UsedSizeOutside + 1);

// The checks return the result of this call directly, so each refusal is logged, stored and
// cleaned up in the same way. Reason may be NULL, Volume may not.
struct REFUSER {
  FV_REFUSAL *Reason;
  FV_VOLUME *Volume;

  EFI_STATUS operator() (FV_REFUSAL Why) const {
    DEBUG ((DEBUG_INFO, "FvCheckVolume: volume refused: %a\n", FvRefusalText (Why)));
    if (Reason != NULL) {
      *Reason = Why;
    }
    // CheckExtendedHeader may have set the name, offsets or used size before a later entry fails,
    // so the whole result is wiped.
    MemZero (Volume, sizeof (*Volume));
    return EFI_VOLUME_CORRUPTED;
  }
};

// 16-bit sum of the header (its length is even).
UINT16 Sum16 (BYTE_READER Bytes) {
  UINT16 Sum = 0;
  // The sum wraps at 16 bits, and the checksum word in the header brings it to 0: if the other
  // words add up to 0x1234, the checksum must be 0xEDCC.
  while (Bytes.Has (sizeof (UINT16))) {
    Sum = (UINT16) (Sum + Bytes.ReadLe16 ());
  }
  return Sum;
}

// Reads the extended header's entries from the volume's bytes; the
// used-size entry, if any, gives the bytes in use.
EFI_STATUS CheckExtendedHeader (const BYTE_READER &Whole, FV_VOLUME *Volume, const REFUSER &Refuse) {
  const EFI_FIRMWARE_VOLUME_HEADER *Header = Volume->Header;
  UINT64 Offset = Header->ExtHeaderOffset;
  const auto *Ext = Whole.ViewAt<EFI_FIRMWARE_VOLUME_EXT_HEADER> (Offset);
  // The offset counts from the start of the volume. One below HeaderLength would lay the extended
  // header over the fixed header or the block map.
  if ((Offset < Header->HeaderLength) || (Ext == NULL)) {
    return Refuse (FV_REFUSAL::ExtHeaderOutside);
  }
  UINT64 ExtSize = Ext->ExtHeaderSize;
  BYTE_READER ExtBytes = Whole.SubAt (Offset, ExtSize);
  if ((ExtSize < sizeof (*Ext)) || ExtBytes.Failed ()) {
    return Refuse (FV_REFUSAL::ExtHeaderSize);
  }
  Volume->Name = &Ext->FvName;
  // Files start at the first multiple of 8 at or after the end of the extended header: offset 0x60
  // and size 0x14 end at 0x74, which gives 0x78. This must be set before the entries are read, as
  // a used size is compared with it.
  Volume->FirstFileOffset = (Offset + ExtSize + 7) & ~(UINT64) 7;

  // Entries {size, type} fill the rest of the extended header; each must
  // hold its own header, so the walk always advances.
  BYTE_READER Entries = ExtBytes.From (sizeof (*Ext));
  while (!Entries.AtEnd ()) {
    const auto *Hdr = Entries.ViewAt<EFI_FIRMWARE_VOLUME_EXT_ENTRY> (0);
    if (Hdr == NULL) {
      return Refuse (FV_REFUSAL::ExtEntryCut);
    }
    if (Hdr->ExtEntrySize < sizeof (*Hdr)) {
      return Refuse (FV_REFUSAL::ExtEntrySize);
    }
    // ViewAt only looked at the entry; Sub takes it off the front of Entries, so the next turn
    // sees the following one.
    BYTE_READER Entry = Entries.Sub (Hdr->ExtEntrySize);
    if (Entry.Failed ()) {
      return Refuse (FV_REFUSAL::ExtEntrySize);
    }
    if (Hdr->ExtEntryType == EFI_FV_EXT_TYPE_USED_SIZE_TYPE) {
      const auto *UsedEntry = Entry.ViewAt<EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE> (0);
      if (UsedEntry == NULL) {
        return Refuse (FV_REFUSAL::UsedSizeEntryCut);
      }
      UINT32 Used = UsedEntry->UsedSize;
      // A used size past the volume would make a copy of the used part read
      // beyond it.
      if ((Used > Volume->Length) || (Used < Volume->FirstFileOffset)) {
        return Refuse (FV_REFUSAL::UsedSizeOutside);
      }
      // If there are several used-size entries, the last one counts. HasUsedSize tells a stated
      // size from the full length that FvCheckVolume sets by default.
      Volume->UsedSize = Used;
      Volume->HasUsedSize = TRUE;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

const CHAR8 *FvRefusalText (FV_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

// On success Volume holds pointers into Buffer, so the buffer must stay in place as long as Volume
// is used.
EFI_STATUS FvCheckVolume (const VOID *Buffer, UINT64 Size, FV_VOLUME *Volume, FV_REFUSAL *Reason) {
  MemZero (Volume, sizeof (*Volume));
  if (Reason != NULL) {
    *Reason = FV_REFUSAL::None;
  }
  const REFUSER Refuse = {Reason, Volume};
  // A NULL buffer gives a failed reader, refused as a cut header.
  BYTE_READER Bytes (Buffer, (Buffer == NULL) ? 1 : (UINTN) Size);
  const auto *Header = Bytes.ViewAt<EFI_FIRMWARE_VOLUME_HEADER> (0);
  if (Header == NULL) {
    return Refuse (FV_REFUSAL::HeaderCut);
  }
  UINT64 Length = Header->FvLength;
  UINT16 HeaderLength = Header->HeaderLength;
  if (Header->Signature != EFI_FVH_SIGNATURE) {
    return Refuse (FV_REFUSAL::Signature);
  }
  if (Length > Size) {
    return Refuse (FV_REFUSAL::LengthPastBuffer);
  }
  // Sum16 adds whole 16-bit words, so an odd length would leave the last byte out of the sum.
  if ((HeaderLength < sizeof (EFI_FIRMWARE_VOLUME_HEADER)) || ((HeaderLength & 1) != 0) || (HeaderLength > Length)) {
    return Refuse (FV_REFUSAL::HeaderLength);
  }
  // The buffer may be larger than the volume; from here on reads are bounded by the volume's own
  // length.
  BYTE_READER Whole = Bytes.SubAt (0, (UINTN) Length);
  BYTE_READER HeaderBytes = Whole.SubAt (0, HeaderLength);
  if (Sum16 (HeaderBytes) != 0) {
    return Refuse (FV_REFUSAL::HeaderChecksum);
  }
  // The block map ends with {0, 0} inside the header.
  BYTE_READER Map = HeaderBytes.From (EFI_FIRMWARE_VOLUME_HEADER_FIXED_SIZE);
  for (;;) {
    // View moves on by one entry each time, so a map without its end pair runs out of header bytes
    // and yields NULL. An entry with just one zero field does not end the map.
    const auto *Entry = Map.View<EFI_FV_BLOCK_MAP_ENTRY> ();
    if (Entry == NULL) {
      return Refuse (FV_REFUSAL::BlockMapUnended);
    }
    if ((Entry->NumBlocks == 0) && (Entry->Length == 0)) {
      break;
    }
  }

  Volume->Header = Header;
  Volume->Length = Length;
  Volume->IsFfs3 = CompareGuid (&Header->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
  Volume->ErasePolarity = (Header->Attributes & EFI_FVB2_ERASE_POLARITY) ? TRUE : FALSE;
  Volume->FirstFileOffset = (HeaderLength + 7) & ~(UINT64) 7;
  Volume->UsedSize = Length;
  // The fields above must be set first, since CheckExtendedHeader reads Header and Length and may
  // replace FirstFileOffset and UsedSize. With an offset of 0 there is no extended header and Name
  // stays NULL.
  if (Header->ExtHeaderOffset != 0) {
    return CheckExtendedHeader (Whole, Volume, Refuse);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FvVolumeOf (const VOID *FvHandle, FV_VOLUME *Volume) {
  if (FvHandle == NULL) {
    MemZero (Volume, sizeof (*Volume));
    return EFI_VOLUME_CORRUPTED;
  }
  // The size comes from the header itself, so the caller must pass a handle whose header can be
  // read and whose stated length is really mapped.
  return FvCheckVolume (FvHandle, static_cast<const EFI_FIRMWARE_VOLUME_HEADER *> (FvHandle)->FvLength, Volume);
}

UINT32 FvFileAttributes (EFI_FFS_FILE_ATTRIBUTES FfsAttributes, EFI_FVB_ATTRIBUTES_2 VolumeAttributes) {
  // The three alignment bits index an exponent; FFS_ATTRIB_DATA_ALIGNMENT_2
  // selects the table of large alignments.
  static constexpr UINT8 kAlignment[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  static constexpr UINT8 kAlignment2[8] = {17, 18, 19, 20, 21, 22, 23, 24};
  // The three bits start at bit 3: 0x18 gives index 3, which means exponent 9 (512 bytes) in the
  // first table or 20 (1 MiB) in the second.
  UINTN Index = (FfsAttributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  UINT32 Attributes = (FfsAttributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? kAlignment2[Index] : kAlignment[Index];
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
  // The field is an exponent: 4 gives 16 bytes, while 0 gives 1, which is raised to the minimum of
  // 8.
  UINT64 Alignment = 1ULL << ((VolumeAttributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  return (Alignment < 8) ? 8 : Alignment;
}
