// The configuration database image: the binary layout each half of the
// database (PEI and DXE) is built into and served from.  Every multi-byte
// field is little-endian and unaligned inside an image, so fields are read
// through the unaligned accessors, never through these structs in place.
#pragma once

#include "uefi/types.h"

inline constexpr EFI_GUID gPcdDataBaseSignatureGuid = {
    0x3C7D193C, 0x682C, 0x4C14, {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}};
// The common token space of the services' own tokens.
inline constexpr EFI_GUID gEfiCommonryTokenSpaceGuid = {
    0xA1AFF049, 0xFDEB, 0x442A, {0xB3, 0x20, 0x13, 0xAB, 0x4C, 0xB7, 0x2B, 0xBC}};
// GUID HOBs of the PEI run-time image and, at the end of PEI, of the
// all-SKU copy.
inline constexpr EFI_GUID gPcdDataBaseHobGuid = {
    0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};

#define PCD_DATABASE_FORMAT_VERSION 7

// Ex tokens of the common token space.
#define PCD_TOKEN_NV_STORE_DEFAULT_ID    0x30004U
#define PCD_TOKEN_NV_STORE_DEFAULT_VALUE 0x30005U
#define PCD_TOKEN_VPD_BASE_ADDRESS       0x30006U

// LocalTokenNumber bits.
#define PCD_TYPE_HII             0x80000000U
#define PCD_TYPE_VPD             0x40000000U
#define PCD_TYPE_STRING          0x10000000U
#define PCD_TYPE_DATA            0x00000000U
#define PCD_TYPE_ALL_SET         0xD0000000U
#define PCD_DATUM_TYPE_SHIFT     24
#define PCD_DATUM_TYPE_ALL_SET   0x0F000000U
#define PCD_DATUM_TYPE_BOOL      0x00100000U
#define PCD_DATABASE_OFFSET_MASK 0x20EFFFFFU

#pragma pack(push, 1)

struct PcdDatabaseHeader {
  EFI_GUID Signature;
  UINT32 FormatVersion;
  UINT32 ImageLength;
  UINT64 CurrentSkuId;
  UINT32 AllSkuLength;
  UINT32 ZeroTailSize;
  UINT32 TokenTableOffset;
  UINT32 ExMapOffset;
  UINT32 GuidsOffset;
  UINT32 StringsOffset;
  UINT32 SizesOffset;
  UINT32 SkuListOffset;
  UINT32 NamesOffset;
  UINT16 LocalTokenCount;
  UINT16 ExMapCount;
  UINT16 GuidCount;
  UINT8 Reserved[6];
};
static_assert (sizeof (PcdDatabaseHeader) == 80);
static_assert (OFFSET_OF (PcdDatabaseHeader, FormatVersion) == 16);
static_assert (OFFSET_OF (PcdDatabaseHeader, CurrentSkuId) == 24);
static_assert (OFFSET_OF (PcdDatabaseHeader, AllSkuLength) == 32);
static_assert (OFFSET_OF (PcdDatabaseHeader, TokenTableOffset) == 40);
static_assert (OFFSET_OF (PcdDatabaseHeader, NamesOffset) == 64);
static_assert (OFFSET_OF (PcdDatabaseHeader, LocalTokenCount) == 68);
static_assert (OFFSET_OF (PcdDatabaseHeader, GuidCount) == 72);

struct HiiVariableHead {
  UINT32 NameOffset;
  UINT32 DefaultOffset;
  UINT16 GuidIndex;
  UINT16 VariableOffset;
  UINT32 Attributes;
  UINT16 Property;
};
static_assert (sizeof (HiiVariableHead) == 18);
static_assert (OFFSET_OF (HiiVariableHead, VariableOffset) == 10);
static_assert (OFFSET_OF (HiiVariableHead, Property) == 16);
#define PCD_HII_PROPERTY_LOCK 0x0001

struct PcdSizeTableEntry {
  UINT16 MaximumSize;
  UINT16 CurrentSize;
};
static_assert (sizeof (PcdSizeTableEntry) == 4);

struct ExMapEntry {
  UINT32 ExTokenNumber;
  UINT16 TokenNumber;
  UINT16 GuidIndex;
};
static_assert (sizeof (ExMapEntry) == 8);

struct SkuDeltaRecord {
  UINT64 SkuId;
  UINT64 BaseSkuId;
  UINT32 Length;
};
static_assert (sizeof (SkuDeltaRecord) == 20);

// A DeltaPatch: bits 0-23 the byte offset, bits 24-31 the byte.
#define PCD_DELTA_OFFSET(Patch) ((Patch) & 0x00FFFFFFU)
#define PCD_DELTA_VALUE(Patch)  ((UINT8) ((Patch) >> 24))

struct PcdNameEntry {
  UINT32 SpaceNameOffset;
  UINT32 TokenNameOffset;
};
static_assert (sizeof (PcdNameEntry) == 8);

// NV-store default buffer: a 16-byte header (total length at offset 4),
// then default-data sections at 8-byte-aligned offsets.
#define PCD_NV_DEFAULT_HEADER_SIZE 16
#define PCD_NV_DEFAULT_LIST_END    0xFFFFFFFFU

struct DefaultInfoEntry {
  UINT64 SkuId;
  UINT16 DefaultId;
  UINT8 Unused[6];
};
static_assert (sizeof (DefaultInfoEntry) == 16);

#pragma pack(pop)
