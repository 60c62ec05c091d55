// Firmware file system: file headers (24 bytes, or 32 for a large FFS3
// file), file types, attributes and states, section headers (4 bytes, or 8
// for a large section) with the encapsulation and leaf section layouts, and
// the dependency-expression opcodes.
#pragma once

#include "uefi/types.h"

typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
typedef UINT8 EFI_FFS_FILE_STATE;
typedef UINT8 EFI_SECTION_TYPE;

// File types.  EFI_FV_FILETYPE_ALL is a search type only.
#define EFI_FV_FILETYPE_ALL                   0x00
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER  0x08
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_MM                    0x0A
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0B
#define EFI_FV_FILETYPE_COMBINED_MM_DXE       0x0C
#define EFI_FV_FILETYPE_MM_CORE               0x0D
#define EFI_FV_FILETYPE_MM_STANDALONE         0x0E
#define EFI_FV_FILETYPE_MM_CORE_STANDALONE    0x0F
#define EFI_FV_FILETYPE_OEM_MIN               0xC0
#define EFI_FV_FILETYPE_OEM_MAX               0xDF
#define EFI_FV_FILETYPE_DEBUG_MIN             0xE0
#define EFI_FV_FILETYPE_DEBUG_MAX             0xEF
#define EFI_FV_FILETYPE_FFS_PAD               0xF0
#define EFI_FV_FILETYPE_FFS_MIN               0xF0
#define EFI_FV_FILETYPE_FFS_MAX               0xFF

// The search type that PEI dispatch uses: PEIMs, combined PEIM/drivers and
// firmware-volume images.
#define PEI_FILE_SEARCH_TYPE 0xFF

// File attributes.  Bits 3-5 index the data alignment (see the volume code).
#define FFS_ATTRIB_LARGE_FILE       0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02
#define FFS_ATTRIB_FIXED            0x04
#define FFS_ATTRIB_DATA_ALIGNMENT   0x38
#define FFS_ATTRIB_CHECKSUM         0x40

// File states: set bits accumulate as the file is written (a volume with
// erase polarity 1 stores them inverted); the highest one counts.
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID        0x02
#define EFI_FILE_DATA_VALID          0x04
#define EFI_FILE_MARKED_FOR_UPDATE   0x08
#define EFI_FILE_DELETED             0x10
#define EFI_FILE_HEADER_INVALID      0x20

// The file checksum of a file whose attributes lack FFS_ATTRIB_CHECKSUM.
#define FFS_FIXED_CHECKSUM 0xAA

// Sizes above this use the large forms (FFS3 files, 8-byte section headers).
#define MAX_FFS_SIZE     0x1000000
#define MAX_SECTION_SIZE 0x1000000

// Section types.  EFI_SECTION_ALL is a search type only.
#define EFI_SECTION_ALL                   0x00
#define EFI_SECTION_COMPRESSION           0x01
#define EFI_SECTION_GUID_DEFINED          0x02
#define EFI_SECTION_DISPOSABLE            0x03
#define EFI_SECTION_PE32                  0x10
#define EFI_SECTION_PIC                   0x11
#define EFI_SECTION_TE                    0x12
#define EFI_SECTION_DXE_DEPEX             0x13
#define EFI_SECTION_VERSION               0x14
#define EFI_SECTION_USER_INTERFACE        0x15
#define EFI_SECTION_COMPATIBILITY16       0x16
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18
#define EFI_SECTION_RAW                   0x19
#define EFI_SECTION_PEI_DEPEX             0x1B
#define EFI_SECTION_MM_DEPEX              0x1C

// Compression section types.
#define EFI_NOT_COMPRESSED        0x00
#define EFI_STANDARD_COMPRESSION  0x01

// GUID-defined section attributes.
#define EFI_GUIDED_SECTION_PROCESSING_REQUIRED 0x01
#define EFI_GUIDED_SECTION_AUTH_STATUS_VALID   0x02

// Authentication status bits of sections and volumes.
#define EFI_AUTH_STATUS_PLATFORM_OVERRIDE 0x01
#define EFI_AUTH_STATUS_IMAGE_SIGNED      0x02
#define EFI_AUTH_STATUS_NOT_TESTED        0x04
#define EFI_AUTH_STATUS_TEST_FAILED       0x08
#define EFI_AUTH_STATUS_ALL               0x0F

// Dependency-expression opcodes.
#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER  0x01
#define EFI_DEP_PUSH   0x02
#define EFI_DEP_AND    0x03
#define EFI_DEP_OR     0x04
#define EFI_DEP_NOT    0x05
#define EFI_DEP_TRUE   0x06
#define EFI_DEP_FALSE  0x07
#define EFI_DEP_END    0x08
#define EFI_DEP_SOR    0x09

#pragma pack(push, 1)

union EFI_FFS_INTEGRITY_CHECK {
  struct {
    UINT8 Header;  // makes the 8-bit sum of the header 0
    UINT8 File;    // FFS_FIXED_CHECKSUM, or makes the sum of the data 0
  } Checksum;
  UINT16 Checksum16;
};

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];  // whole file, header included
  EFI_FFS_FILE_STATE State;
};

// A large file (FFS_ATTRIB_LARGE_FILE, FFS3 volumes only): Size is unused
// and ExtendedSize holds the whole file's size.
struct EFI_FFS_FILE_HEADER2 {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
  UINT64 ExtendedSize;
};

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // whole section, header included
  EFI_SECTION_TYPE Type;
};

// A large section: Size reads 0xFFFFFF and ExtendedSize holds the size.
struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};

struct EFI_COMPRESSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};

struct EFI_COMPRESSION_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  UINT32 UncompressedLength;
  UINT8 CompressionType;
};

// The defined data begins DataOffset bytes from the section start.
struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};

struct EFI_GUID_DEFINED_SECTION2 {
  EFI_COMMON_SECTION_HEADER2 CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};

struct EFI_FREEFORM_SUBTYPE_GUID_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SubTypeGuid;
};

// A version section: a build number, then a NUL-terminated UCS-2 string.
struct EFI_VERSION_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  UINT16 BuildNumber;
};

#pragma pack(pop)

static_assert (sizeof (EFI_FFS_INTEGRITY_CHECK) == 2);
static_assert (sizeof (EFI_FFS_FILE_HEADER) == 24);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, IntegrityCheck) == 16);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Type) == 18);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Attributes) == 19);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, Size) == 20);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER, State) == 23);
static_assert (sizeof (EFI_FFS_FILE_HEADER2) == 32);
static_assert (OFFSET_OF (EFI_FFS_FILE_HEADER2, ExtendedSize) == 24);
static_assert (sizeof (EFI_COMMON_SECTION_HEADER) == 4);
static_assert (sizeof (EFI_COMMON_SECTION_HEADER2) == 8);
static_assert (sizeof (EFI_COMPRESSION_SECTION) == 9);
static_assert (sizeof (EFI_COMPRESSION_SECTION2) == 13);
static_assert (sizeof (EFI_GUID_DEFINED_SECTION) == 24);
static_assert (OFFSET_OF (EFI_GUID_DEFINED_SECTION, DataOffset) == 20);
static_assert (sizeof (EFI_GUID_DEFINED_SECTION2) == 28);
static_assert (OFFSET_OF (EFI_GUID_DEFINED_SECTION2, DataOffset) == 24);
static_assert (sizeof (EFI_FREEFORM_SUBTYPE_GUID_SECTION) == 20);
static_assert (sizeof (EFI_VERSION_SECTION) == 6);

// The a-priori file of a PEI volume: a raw section of file-name GUIDs.
inline constexpr EFI_GUID gPeiAprioriFileNameGuid = {0x1B45CC0A, 0x156A, 0x428A, {0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6}};
