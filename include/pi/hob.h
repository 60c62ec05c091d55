// Hand-off blocks: the generic header every HOB starts with, the HOB types
// and the records the DXE side reads.
#pragma once

#include "uefi/types.h"

#define EFI_HOB_TYPE_HANDOFF             0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_FV                  0x0005
#define EFI_HOB_TYPE_CPU                 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL         0x0007
#define EFI_HOB_TYPE_FV2                 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED    0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE        0x000B
#define EFI_HOB_TYPE_FV3                 0x000C
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

#pragma pack(push, 1)
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};

// Followed by the GUID's data, up to HobLength.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
#pragma pack(pop)

static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8);
static_assert (sizeof (EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24);

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009
