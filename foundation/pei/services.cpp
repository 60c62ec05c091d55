// The services pointer below the IDT base and the service wrappers.
#include "foundation/pei/services.h"

#include "base/hw.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/memory_allocation.h"
#include "pi/ppi/firmware_volume_info.h"

namespace {
// The cell holding the services pointer: IDTR base − 8.
const EFI_PEI_SERVICES ***ServicesCell (VOID) {
  // The IDTR is read on every access rather than cached, because PeiServicesTableMove changes the
  // base and the cell moves with it.
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  return (const EFI_PEI_SERVICES ***) (Idtr.Base - sizeof (UINTN));
}
}  // namespace

const EFI_PEI_SERVICES **PeiServicesTable (VOID) {
  const EFI_PEI_SERVICES **PeiServices = *ServicesCell ();
  // A NULL cell means that PeiServicesTableSet has not run for the current IDT base.
  ASSERT_AS (PeiServices != NULL, "PeiServices != ((void *) 0)");
  return PeiServices;
}

VOID PeiServicesTableSet (const EFI_PEI_SERVICES **PeiServicesTablePointer) {
  ASSERT_AS (PeiServicesTablePointer != NULL, "PeiServicesTablePointer != ((void *) 0)");
  *ServicesCell () = PeiServicesTablePointer;
}

// Pointer cell and IDT are copied as one block, which keeps the pointer directly below the new
// base. With a limit of 0x1FF the block is 0x1FF + 1 + 8 = 0x208 bytes, takes one page, and the
// new base is that page's address plus 8.
VOID PeiServicesTableMove (VOID) {
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  // The limit is the offset of the table's last byte, hence the + 1; the extra UINTN is the
  // pointer cell.
  UINTN Size = (UINTN) Idtr.Limit + 1 + sizeof (UINTN);
  // Rounds up to whole 4 KiB pages.
  VOID *Copy = PeiPagesAllocType (EfiBootServicesCode, (Size + 0xFFF) >> 12);
  ASSERT_AS (Copy != NULL, "IdtBase != ((void *) 0)");
  // Without pages the IDTR is left alone, so the old table and its pointer stay in use.
  if (Copy == NULL) {
    return;
  }
  // The copy must be complete before the IDTR is loaded: from that moment interrupts are
  // dispatched through the new table and PeiServicesTable reads the new cell.
  MemCopy (Copy, (const VOID *) (Idtr.Base - sizeof (UINTN)), Size);
  // The base skips the pointer cell; the limit is kept, since the table's own size has not
  // changed.
  Idtr.Base = (UINTN) Copy + sizeof (UINTN);
  CpuWriteIdtr (&Idtr);
}

// PpiList is an array whose last descriptor carries the terminate flag; the service walks it until
// it meets that flag.
EFI_STATUS PeiLibInstallPpi (const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->InstallPpi (PeiServices, PpiList);
}

EFI_STATUS PeiLibReInstallPpi (const EFI_PEI_PPI_DESCRIPTOR *OldPpi, const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->ReInstallPpi (PeiServices, OldPpi, NewPpi);
}

// Instance counts from 0 among the PPIs with the same GUID. PpiDescriptor may be NULL when only
// the interface is wanted.
EFI_STATUS PeiLibLocatePpi (const EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->LocatePpi (PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS PeiLibNotifyPpi (const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->NotifyPpi (PeiServices, NotifyList);
}

EFI_STATUS PeiLibGetBootMode (EFI_BOOT_MODE *BootMode) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->GetBootMode (PeiServices, BootMode);
}

EFI_STATUS PeiLibSetBootMode (EFI_BOOT_MODE BootMode) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->SetBootMode (PeiServices, BootMode);
}

EFI_STATUS PeiLibGetHobList (VOID **HobList) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->GetHobList (PeiServices, HobList);
}

EFI_STATUS PeiLibCreateHob (UINT16 Type, UINT16 Length, VOID **Hob) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->CreateHob (PeiServices, Type, Length, Hob);
}

EFI_STATUS PeiLibInstallPeiMemory (EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->InstallPeiMemory (PeiServices, MemoryBegin, MemoryLength);
}

// Pages counts 4 KiB units, and the address of the allocation comes back in *Memory.
EFI_STATUS PeiLibAllocatePages (EFI_MEMORY_TYPE MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->AllocatePages (PeiServices, MemoryType, Pages, Memory);
}

EFI_STATUS PeiLibFreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->FreePages (PeiServices, Memory, Pages);
}

EFI_STATUS PeiLibAllocatePool (UINTN Size, VOID **Buffer) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->AllocatePool (PeiServices, Size, Buffer);
}

EFI_STATUS PeiLibFfsFindSectionData (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                     VOID **SectionData) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->FfsFindSectionData (PeiServices, SectionType, FileHandle, SectionData);
}

// The fixed 0 is the section instance, so the first section of the requested type is the one
// returned.
EFI_STATUS PeiLibFindSectionData3 (EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                   UINT32 *AuthenticationStatus) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->FindSectionData3 (PeiServices, SectionType, 0, FileHandle, SectionData,
                                           AuthenticationStatus);
}

EFI_STATUS PeiLibResetSystem (VOID) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  return (*PeiServices)->ResetSystem (PeiServices);
}

// Builds the record, its parent GUIDs and the descriptor in pool, because an installed PPI must
// outlive this call. The volume itself is not copied: FvStart has to stay valid for whoever reads
// the PPI.
VOID PeiLibPublishFvInfo (BOOLEAN Info2, const EFI_GUID *FvFormat, const VOID *FvStart, UINT32 FvSize,
                          const EFI_GUID *ParentFvName, const EFI_GUID *ParentFileName,
                          UINT32 AuthenticationStatus) {
  // The plain record is the head of the info-2 record.
  static_assert (OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, ParentFileName) ==
                 OFFSET_OF (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI, ParentFileName));
  UINTN Size = Info2 ? sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) : sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI);
  // Zeroed memory makes an absent parent name read as NULL without further code.
  auto *FvInfoPpi = (EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI *) PeiPoolAllocZeroed (Size);
  ASSERT_AS (FvInfoPpi != NULL, "FvInfoPpi != ((void *) 0)");
  if (FvInfoPpi == NULL) {
    return;
  }
  GuidCopy (&FvInfoPpi->FvFormat, FvFormat);
  FvInfoPpi->FvInfo = (VOID *) FvStart;
  FvInfoPpi->FvInfoSize = FvSize;
  if (ParentFvName != NULL) {
    // The record stores pointers, so the GUID is copied and the caller's own may be a local
    // variable.
    auto *ParentFvNameValue = (EFI_GUID *) PeiPoolAllocCopy (sizeof (EFI_GUID), ParentFvName);
    ASSERT_AS (ParentFvNameValue != NULL, "ParentFvNameValue != ((void *) 0)");
    FvInfoPpi->ParentFvName = ParentFvNameValue;
  }
  if (ParentFileName != NULL) {
    auto *ParentFileNameValue = (EFI_GUID *) PeiPoolAllocCopy (sizeof (EFI_GUID), ParentFileName);
    ASSERT_AS (ParentFileNameValue != NULL, "ParentFileNameValue != ((void *) 0)");
    FvInfoPpi->ParentFileName = ParentFileNameValue;
  }
  // The status field lies behind the end of the plain record; writing it there would run past the
  // smaller allocation.
  if (Info2) {
    FvInfoPpi->AuthenticationStatus = AuthenticationStatus;
  }

  auto *FvInfoPpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *) PeiPoolAlloc (sizeof (EFI_PEI_PPI_DESCRIPTOR));
  ASSERT_AS (FvInfoPpiDescriptor != NULL, "FvInfoPpiDescriptor != ((void *) 0)");
  if (FvInfoPpiDescriptor == NULL) {
    return;
  }
  // A list of one: the terminate flag stops the service after this descriptor.
  FvInfoPpiDescriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  FvInfoPpiDescriptor->Guid = Info2 ? &gEfiPeiFirmwareVolumeInfo2PpiGuid : &gEfiPeiFirmwareVolumeInfoPpiGuid;
  FvInfoPpiDescriptor->Ppi = FvInfoPpi;
  // Installing comes last because it can run notification callbacks at once, and these may read
  // the record before the call returns.
  EFI_STATUS Status = PeiLibInstallPpi (FvInfoPpiDescriptor);
  ASSERT_EFI_ERROR (Status);
}
