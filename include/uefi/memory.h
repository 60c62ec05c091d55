// Memory types, allocation kinds and the memory-map descriptor.
#pragma once

#include "uefi/types.h"

// Describes memory as the UEFI memory map reports it: a descriptor covers a run of 4 KiB pages
// with one type and a set of attribute bits. The enum values come from position and are shared
// with the firmware, so members must not be reordered. The macros at the end convert between byte
// counts and page counts.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  EfiMaxMemoryType
};
static_assert (sizeof (EFI_MEMORY_TYPE) == 4);

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,
  AllocateAddress,
  MaxAllocateType
};

#pragma pack(push, 1)
// Walk a memory map by the descriptor size the firmware returns, which may be larger than this
// struct.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
#pragma pack(pop)
static_assert (sizeof (EFI_MEMORY_DESCRIPTOR) == 40);
static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert (OFFSET_OF (EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

#define EFI_MEMORY_DESCRIPTOR_VERSION 1

#define EFI_MEMORY_UC      0x0000000000000001ULL
#define EFI_MEMORY_WC      0x0000000000000002ULL
#define EFI_MEMORY_WT      0x0000000000000004ULL
#define EFI_MEMORY_WB      0x0000000000000008ULL
#define EFI_MEMORY_UCE     0x0000000000000010ULL
#define EFI_MEMORY_WP      0x0000000000001000ULL
#define EFI_MEMORY_RP      0x0000000000002000ULL
#define EFI_MEMORY_XP      0x0000000000004000ULL
#define EFI_MEMORY_NV      0x0000000000008000ULL
#define EFI_MEMORY_RO      0x0000000000020000ULL
#define EFI_MEMORY_RUNTIME 0x8000000000000000ULL

#define EFI_PAGE_SIZE  0x1000
#define EFI_PAGE_MASK  0xFFF
#define EFI_PAGE_SHIFT 12
// Rounds up: 0x1001 gives 1 + 1 = 2 pages, 0x1000 gives 1 and 0 gives 0. Size is evaluated twice,
// so it must have no side effects.
#define EFI_SIZE_TO_PAGES(Size)  (((Size) >> EFI_PAGE_SHIFT) + (((Size) & EFI_PAGE_MASK) ? 1 : 0))
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)
