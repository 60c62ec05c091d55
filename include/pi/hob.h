// Hand-off blocks: the generic header every HOB starts with, the HOB types
// and the records the DXE side reads.
#pragma once

#include "uefi/memory.h"
#include "uefi/types.h"

// These values go in HobType and tell a reader which record layout follows the generic header.
// They are plain numbers rather than flags, and 0x0008 has no name here.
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
// Marks a HOB whose contents are to be ignored. Its HobLength still has to be right, since a walk
// steps over it like over any other.
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

#pragma pack(push, 1)
// Each record below starts with this header, so a reader can check HobType before choosing a
// layout and can step over types it does not know.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Bytes in the whole HOB, this header included. GET_NEXT_HOB adds it to the HOB's own address,
  // so a zero here would keep a walk on the same HOB forever. Being 16 bits wide, it limits one
  // HOB to less than 64 KiB.
  UINT16 HobLength;
  UINT32 Reserved;
};

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  // Holds one of the EFI_BOOT_MODE values; that typedef comes later, hence the plain UINT32.
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  // The free range between EfiFreeMemoryBottom and this address is what the PEI side can still
  // hand out.
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};

// Followed by the GUID's data, up to HobLength.
struct EFI_HOB_GUID_TYPE {
  // 8 bytes of header and 16 of GUID put the data at offset 24.
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
#pragma pack(pop)

static_assert (sizeof (EFI_HOB_GENERIC_HEADER) == 8);
static_assert (sizeof (EFI_HOB_HANDOFF_INFO_TABLE) == 56);
static_assert (sizeof (EFI_HOB_GUID_TYPE) == 24);

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// Boot modes kept in the hand-off HOB.
typedef UINT32 EFI_BOOT_MODE;
// Compare boot modes for equality and do not test bits: 0x03 is a mode of its own, not 0x01 and
// 0x02 together.
#define BOOT_WITH_FULL_CONFIGURATION                  0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION               0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES        0x02
#define BOOT_WITH_FULL_CONFIGURATION_PLUS_DIAGNOSTICS 0x03
#define BOOT_WITH_DEFAULT_SETTINGS                    0x04
#define BOOT_ON_S4_RESUME                             0x05
#define BOOT_ON_S5_RESUME                             0x06
#define BOOT_WITH_MFG_MODE_SETTINGS                   0x07
#define BOOT_ON_S2_RESUME                             0x10
#define BOOT_ON_S3_RESUME                             0x11
#define BOOT_ON_FLASH_UPDATE                          0x12
#define BOOT_IN_RECOVERY_MODE                         0x20

// Resource types and attributes of resource-descriptor HOBs.
typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY         0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO      0x00000001
#define EFI_RESOURCE_IO                    0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE       0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED       0x00000005
#define EFI_RESOURCE_IO_RESERVED           0x00000006

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
// Unlike the resource types, these are bits to be combined: memory that is present, initialized
// and tested has 0x07 set.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT                 0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED             0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED                  0x00000004
#define EFI_RESOURCE_ATTRIBUTE_SINGLE_BIT_ECC          0x00000008
#define EFI_RESOURCE_ATTRIBUTE_MULTIPLE_BIT_ECC        0x00000010
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_1          0x00000020
#define EFI_RESOURCE_ATTRIBUTE_ECC_RESERVED_2          0x00000040
#define EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED          0x00000080
#define EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED         0x00000100
#define EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED     0x00000200
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE             0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE       0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE    0x00002000
#define EFI_RESOURCE_ATTRIBUTE_16_BIT_IO               0x00004000
#define EFI_RESOURCE_ATTRIBUTE_32_BIT_IO               0x00008000
#define EFI_RESOURCE_ATTRIBUTE_64_BIT_IO               0x00010000
#define EFI_RESOURCE_ATTRIBUTE_UNCACHED_EXPORTED       0x00020000

#pragma pack(push, 1)
struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  // Sits at offset 32 (16 + 8 + 8) and must stay 4 bytes wide; Reserved then rounds the 36 bytes
  // up to 40.
  EFI_MEMORY_TYPE MemoryType;
  UINT8 Reserved[4];
};

// Type 2.  The stack, backing-store and module forms share the layout; the
// module form carries the module's name and entry point behind it.
struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
// An alias, so the compiler cannot tell the forms apart. At run time the Name GUID does,
// gEfiHobMemoryAllocStackGuid for the stack.
typedef EFI_HOB_MEMORY_ALLOCATION EFI_HOB_MEMORY_ALLOCATION_STACK;
typedef EFI_HOB_MEMORY_ALLOCATION EFI_HOB_MEMORY_ALLOCATION_BSP_STORE;

struct EFI_HOB_MEMORY_ALLOCATION_MODULE {
  EFI_HOB_GENERIC_HEADER Header;
  // Same place and layout as AllocDescriptor, so the first 48 bytes can also be read as an
  // EFI_HOB_MEMORY_ALLOCATION.
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};

// Type 3.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};

// Types 5, 9 and 0x0C: firmware volumes for the DXE phase.
struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};

// The first 24 bytes match EFI_HOB_FIRMWARE_VOLUME. The two names exist only in this longer form,
// so check HobType before reading them.
struct EFI_HOB_FIRMWARE_VOLUME2 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};

// Not an extension of the type 9 record: the status, flag and padding push FvName from offset 24
// to 32, so only the fields up to Length can be read through either layout.
struct EFI_HOB_FIRMWARE_VOLUME3 {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  BOOLEAN ExtractedFv;
  // Packing turns off automatic padding, so these bytes bring FvName to offset 32 (28 + 1 + 3).
  UINT8 Pad[3];
  EFI_GUID FvName;
  EFI_GUID FileName;
};

// Type 6.
struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  // A count of address bits, not bytes: 36 means 2^36 bytes, or 64 GiB.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};

// Type 7: a PEI pool block; the data follows the header.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};
#pragma pack(pop)

static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);
static_assert (OFFSET_OF (EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryType) == 32);
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION) == 48);
static_assert (sizeof (EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72);
static_assert (sizeof (EFI_HOB_RESOURCE_DESCRIPTOR) == 48);
static_assert (OFFSET_OF (EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME) == 24);
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME2) == 56);
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME2, FileName) == 40);
static_assert (sizeof (EFI_HOB_FIRMWARE_VOLUME3) == 64);
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, AuthenticationStatus) == 24);
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv) == 28);
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, FvName) == 32);
static_assert (OFFSET_OF (EFI_HOB_FIRMWARE_VOLUME3, FileName) == 48);
static_assert (sizeof (EFI_HOB_CPU) == 16);
static_assert (sizeof (EFI_HOB_MEMORY_POOL) == 8);

// One pointer, seen as whichever HOB it points to.
union EFI_PEI_HOB_POINTERS {
  // Read the type through this member first; the typed pointers are valid only for the matching
  // HobType.
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION *MemoryAllocation;
  EFI_HOB_MEMORY_ALLOCATION_STACK *MemoryAllocationStack;
  EFI_HOB_MEMORY_ALLOCATION_MODULE *MemoryAllocationModule;
  EFI_HOB_RESOURCE_DESCRIPTOR *ResourceDescriptor;
  EFI_HOB_GUID_TYPE *Guid;
  EFI_HOB_FIRMWARE_VOLUME *FirmwareVolume;
  EFI_HOB_FIRMWARE_VOLUME2 *FirmwareVolume2;
  EFI_HOB_FIRMWARE_VOLUME3 *FirmwareVolume3;
  EFI_HOB_CPU *Cpu;
  EFI_HOB_MEMORY_POOL *Pool;
  UINT8 *Raw;
};
// Holds only where pointers are 64 bits wide.
static_assert (sizeof (EFI_PEI_HOB_POINTERS) == 8);

#define GET_HOB_TYPE(Hob)         ((Hob).Header->HobType)
#define GET_HOB_LENGTH(Hob)       ((Hob).Header->HobLength)
// With a HOB at 0x1000 and a length of 0x38, the result is 0x1038. Test END_OF_HOB_LIST before
// stepping, since nothing valid follows the end HOB. The argument is evaluated twice, so it must
// have no side effects.
#define GET_NEXT_HOB(Hob)         ((VOID *) ((Hob).Raw + GET_HOB_LENGTH (Hob)))
#define END_OF_HOB_LIST(Hob)      (GET_HOB_TYPE (Hob) == EFI_HOB_TYPE_END_OF_HOB_LIST)
// Takes a plain pointer to the HOB, whereas the macros above take the EFI_PEI_HOB_POINTERS union.
#define GET_GUID_HOB_DATA(Hob)    ((VOID *) (((UINT8 *) &((EFI_HOB_GUID_TYPE *) (Hob))->Name) + sizeof (EFI_GUID)))
// The HOB must be a GUID HOB of at least 24 bytes, or the subtraction wraps. The result counts
// padding too: a length of 1056 gives 1032 even if the last 4 bytes only round the HOB to 8.
#define GET_GUID_HOB_DATA_SIZE(Hob) \
  ((UINT16) (((EFI_HOB_GENERIC_HEADER *) (Hob))->HobLength - sizeof (EFI_HOB_GUID_TYPE)))

// Name of the memory-allocation HOB that describes the PEI stack.
inline constexpr EFI_GUID gEfiHobMemoryAllocStackGuid = {0x4ED4BF27, 0x4092, 0x42E9, {0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD}};
