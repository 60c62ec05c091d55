// Walking and building hand-off blocks in PEI images.  The list is the PEI
// foundation's (GetHobList); builders append through CreateHob.
#pragma once

#include "pi/hob.h"

// The HOB list; its absence is an assertion.
VOID *PeiHobList (VOID);

// The first HOB of Type at or after HobStart, before the end of the list;
// NULL when there is none.
VOID *PeiHobNextType (UINT16 Type, const VOID *HobStart);
VOID *PeiHobFirstType (UINT16 Type);

// The first GUID-extension HOB named Guid at or after HobStart; NULL when
// there is none.
VOID *PeiHobNextGuid (const EFI_GUID *Guid, const VOID *HobStart);
VOID *PeiHobFirstGuid (const EFI_GUID *Guid);

// Largest data area of a GUID HOB.
#define PEI_HOB_GUID_DATA_MAX (0xFFF8 - sizeof (EFI_HOB_GUID_TYPE))

// A GUID HOB with DataLength bytes of data (at most PEI_HOB_GUID_DATA_MAX);
// returns its data area, or NULL.
VOID *PeiHobBuildGuid (const EFI_GUID *Guid, UINTN DataLength);
// The same, with Data copied into it.
VOID *PeiHobBuildGuidData (const EFI_GUID *Guid, const VOID *Data, UINTN DataLength);

VOID PeiHobBuildResourceDescriptor (EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                    EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 NumberOfBytes);

// A memory-allocation HOB; an unused (freed) 48-byte HOB is reused when
// there is one.  A new one needs BaseAddress and Length in whole pages.
VOID PeiHobBuildMemoryAllocation (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, EFI_MEMORY_TYPE MemoryType);

// Firmware-volume HOBs.  The volume's own alignment requirement (from its
// header's attributes) is checked first; a misaligned volume is reported
// and stops the build at an assertion.
VOID PeiHobBuildFv (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
VOID PeiHobBuildFv2 (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, const EFI_GUID *FvName,
                     const EFI_GUID *FileName);
VOID PeiHobBuildFv3 (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length, UINT32 AuthenticationStatus,
                     BOOLEAN ExtractedFv, const EFI_GUID *FvName, const EFI_GUID *FileName);

VOID PeiHobBuildCpu (UINT8 SizeOfMemorySpace, UINT8 SizeOfIoSpace);
