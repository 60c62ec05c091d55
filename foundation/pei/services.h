// The helper layer every PEI image carries over the PEI services table: the
// services pointer kept just below the interrupt descriptor table, one thin
// wrapper per service, and the publication of firmware-volume information.
#pragma once

#include "pi/pei_services.h"

// The services pointer of the running phase, stored in the 8 bytes below the
// IDT base by the PEI foundation.  Asserts that it has been set.
const EFI_PEI_SERVICES **PeiServicesTable (VOID);

// Stores PeiServicesTablePointer below the current IDT base.
VOID PeiServicesTableSet (const EFI_PEI_SERVICES **PeiServicesTablePointer);

// Copies the IDT, with the services pointer in front of it, into new
// boot-services-code pages and loads the IDTR with the copy.  Used when
// temporary RAM is abandoned without the SEC's migration PPI.
VOID PeiServicesTableMove (VOID);

// One wrapper per service: the services pointer, then the service's own
// arguments.
EFI_STATUS PeiLibInstallPpi (const EFI_PEI_PPI_DESCRIPTOR *PpiList);
EFI_STATUS PeiLibReInstallPpi (const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
EFI_STATUS PeiLibLocatePpi (const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
EFI_STATUS PeiLibNotifyPpi (const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
EFI_STATUS PeiLibGetBootMode (EFI_BOOT_MODE *BootMode);
EFI_STATUS PeiLibSetBootMode (EFI_BOOT_MODE BootMode);
EFI_STATUS PeiLibGetHobList (VOID **HobList);
EFI_STATUS PeiLibCreateHob (UINT16 Type, UINT16 Length, VOID **Hob);
EFI_STATUS PeiLibInstallPeiMemory (EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS PeiLibAllocatePages (EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS PeiLibFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS PeiLibAllocatePool (UINTN Size, VOID **Buffer);
EFI_STATUS PeiLibFfsFindSectionData (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                     VOID **SectionData);
EFI_STATUS PeiLibFindSectionData3 (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                   UINT32 *AuthenticationStatus);
EFI_STATUS PeiLibResetSystem (VOID);

// Installs an FV-info PPI (the info-2 form when Info2 is TRUE, with the
// authentication status) describing the volume at FvStart.  Every
// allocation failure is an assertion.
VOID PeiLibPublishFvInfo (BOOLEAN Info2, const EFI_GUID *FvFormat, const VOID *FvStart, UINT32 FvSize,
                          const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                          UINT32 AuthenticationStatus);
