// Firmware volume layout: the volume header with its block map, the
// extended header and its entries, the volume attributes, and the GUIDs of
// the two file-system formats (FFS2, and FFS3 with large files).
#pragma once

#include "uefi/types.h"

typedef UINT32 EFI_FVB_ATTRIBUTES_2;

#define EFI_FVH_SIGNATURE SIGNATURE_32 ('_', 'F', 'V', 'H')
#define EFI_FVH_REVISION  0x02

// EFI_FVB_ATTRIBUTES_2 bits.
#define EFI_FVB2_READ_DISABLED_CAP  0x00000001
#define EFI_FVB2_READ_ENABLED_CAP   0x00000002
#define EFI_FVB2_READ_STATUS        0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP  0x00000010
#define EFI_FVB2_WRITE_STATUS       0x00000020
#define EFI_FVB2_LOCK_CAP           0x00000040
#define EFI_FVB2_LOCK_STATUS        0x00000080
#define EFI_FVB2_STICKY_WRITE       0x00000200
#define EFI_FVB2_MEMORY_MAPPED      0x00000400
#define EFI_FVB2_ERASE_POLARITY     0x00000800
#define EFI_FVB2_READ_LOCK_CAP      0x00001000
#define EFI_FVB2_READ_LOCK_STATUS   0x00002000
#define EFI_FVB2_WRITE_LOCK_CAP     0x00004000
#define EFI_FVB2_WRITE_LOCK_STATUS  0x00008000
#define EFI_FVB2_ALIGNMENT          0x001F0000  // log2 of the required alignment
#define EFI_FVB2_WEAK_ALIGNMENT     0x80000000

#define EFI_FVB2_ALIGNMENT_SHIFT 16

// Extended-header entry types.
#define EFI_FV_EXT_TYPE_OEM_TYPE  0x01
#define EFI_FV_EXT_TYPE_GUID_TYPE 0x02
#define EFI_FV_EXT_TYPE_USED_SIZE_TYPE 0x03

#pragma pack(push, 1)

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The block map runs from BlockMap to the {0, 0} entry; HeaderLength covers
// it.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;  // the 16-bit sum of the header is 0
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};

// At ExtHeaderOffset from the volume start; entries follow up to
// ExtHeaderSize.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY {
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
};

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32 TypeMask;
};

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  EFI_GUID FormatType;
};

// Bytes of the volume in use from its start; the rest is erased.
struct EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE {
  EFI_FIRMWARE_VOLUME_EXT_ENTRY Hdr;
  UINT32 UsedSize;
};

#pragma pack(pop)

static_assert (sizeof (EFI_FV_BLOCK_MAP_ENTRY) == 8);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_HEADER) == 64);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55);
static_assert (OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_OEM_TYPE) == 8);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_GUID_TYPE) == 20);
static_assert (sizeof (EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE) == 8);

// The volume header without its block map: where the map begins.
#define EFI_FIRMWARE_VOLUME_HEADER_FIXED_SIZE OFFSET_OF (EFI_FIRMWARE_VOLUME_HEADER, BlockMap)

// File-system formats.
inline constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
inline constexpr EFI_GUID gEfiFirmwareFileSystem3Guid = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
