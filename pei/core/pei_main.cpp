// The PEI foundation's entry and its main routine, which runs twice: on
// temporary RAM (no old instance) and, after the move, on permanent memory
// (with the old instance to re-base and take over).
#include "foundation/base/memory.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/services.h"
#include "pei/core/image/image.h"
#include "pei/core/pei_core.h"
#include "pi/ppi/dxe_ipl.h"
#include "pi/ppi/reset.h"
#include "pi/ppi/sec_core.h"
#include "pi/ppi/signals.h"
#include "pi/ppi/status_code.h"
#include "pi/ppi/temporary_ram.h"

// The foundation's file-name GUID, its caller id for status codes.
extern "C" const EFI_GUID gPeiCallerId = {0x8E7A3C14, 0x52D9, 0x4B60, {0x9F, 0x21, 0x6C, 0x0B, 0xD3, 0x47, 0xE5, 0x18}};

namespace {

// --- Default CPU I/O and PCI configuration PPIs: they stand in the table
// until a module installs real ones.

EFI_STATUS EFIAPI CpuIoNotAvailable (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, EFI_PEI_CPU_IO_PPI_WIDTH,
                                     UINT64, UINTN, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}
// These accessors have no status to return, so a read before a real CPU I/O PPI is installed
// yields 0, which a caller cannot tell from a register that holds 0, and a write is dropped
// without notice.
UINT8 EFIAPI CpuIoRead8 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) { return 0; }
UINT16 EFIAPI CpuIoRead16 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) { return 0; }
UINT32 EFIAPI CpuIoRead32 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) { return 0; }
UINT64 EFIAPI CpuIoRead64 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64) { return 0; }
VOID EFIAPI CpuIoWrite8 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, UINT8) {}
VOID EFIAPI CpuIoWrite16 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, UINT16) {}
VOID EFIAPI CpuIoWrite32 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, UINT32) {}
VOID EFIAPI CpuIoWrite64 (const EFI_PEI_SERVICES **, const EFI_PEI_CPU_IO_PPI *, UINT64, UINT64) {}

// The initializer is positional: two read/write pairs that report an error, then two runs of eight
// single-width accessors. The same functions fill both runs because neither address space is
// reachable yet. The object is writable data in the image, and the services table points at it
// rather than copying it.
EFI_PEI_CPU_IO_PPI mDefaultCpuIo = {
  {CpuIoNotAvailable, CpuIoNotAvailable},
  {CpuIoNotAvailable, CpuIoNotAvailable},
  CpuIoRead8, CpuIoRead16, CpuIoRead32, CpuIoRead64,
  CpuIoWrite8, CpuIoWrite16, CpuIoWrite32, CpuIoWrite64,
  CpuIoRead8, CpuIoRead16, CpuIoRead32, CpuIoRead64,
  CpuIoWrite8, CpuIoWrite16, CpuIoWrite32, CpuIoWrite64,
};

EFI_STATUS EFIAPI PciCfgNotAvailable (const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *, EFI_PEI_PCI_CFG_PPI_WIDTH,
                                      UINT64, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}
EFI_STATUS EFIAPI PciCfgModifyNotAvailable (const EFI_PEI_SERVICES **, const EFI_PEI_PCI_CFG2_PPI *,
                                            EFI_PEI_PCI_CFG_PPI_WIDTH, UINT64, VOID *, VOID *) {
  return EFI_NOT_AVAILABLE_YET;
}

// Read, write and modify all refuse with EFI_NOT_AVAILABLE_YET. Modify needs a function of its own
// because its signature takes two data pointers. The segment is 0.
EFI_PEI_PCI_CFG2_PPI mDefaultPciCfg = {PciCfgNotAvailable, PciCfgNotAvailable, PciCfgModifyNotAvailable, 0, {}};

// The table's copy and fill services take no services pointer and return nothing, so these
// wrappers only adapt the library routines to the calling convention of the table.
VOID EFIAPI PeiCopyMem (VOID *Destination, VOID *Source, UINTN Length) { MemCopy (Destination, Source, Length); }
VOID EFIAPI PeiSetMem (VOID *Buffer, UINTN Size, UINT8 Value) { MemFill (Buffer, Size, Value); }

EFI_STATUS EFIAPI PeiResetSystem2Service (EFI_RESET_TYPE, EFI_STATUS, UINTN, VOID *);

// The table slot returns nothing, so the status of the worker is dropped here. PeiResetSystem
// therefore learns of a failure only from the fact that the call came back.
VOID EFIAPI PeiResetSystem2 (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  (VOID) PeiResetSystem2Service (ResetType, ResetStatus, DataSize, ResetData);
}

// Tries the newer reset through the table, then the older PPI, then gives up. With neither PPI
// present the status code is reported twice, once by PeiResetSystem2Service and once here; with
// only the older one present it is still reported once before the reset.
EFI_STATUS EFIAPI PeiResetSystem (const EFI_PEI_SERVICES **PeiServices) {
  // The second-generation PPI first; it returns only when it is missing.
  (*PeiServices)->ResetSystem2 (EfiResetCold, EFI_SUCCESS, 0, NULL);
  EFI_PEI_RESET_PPI *ResetPpi = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiResetPpiGuid, 0, NULL, (VOID **) &ResetPpi);
  if (!EFI_ERROR (Status)) {
    return ResetPpi->ResetSystem (PeiServices);
  }
  PeiCoreReportStatusCode (PEI_CORE_FROM_SERVICES (PeiServices), EFI_ERROR_CODE | EFI_ERROR_MINOR,
                           EFI_SOFTWARE_PEI_CORE | EFI_SW_PS_EC_RESET_NOT_AVAILABLE);
  return EFI_NOT_AVAILABLE_YET;
}

EFI_STATUS EFIAPI PeiResetSystem2Service (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                          VOID *ResetData) {
  // This service receives no services pointer, so it takes the one last stored with
  // PeiServicesTableSet. That is why each new or moved instance has to store its own pointer
  // before services are used.
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  EFI_PEI_RESET2_PPI *Reset2Ppi = NULL;
  EFI_STATUS Status = (*PeiServices)->LocatePpi (PeiServices, &gEfiPeiReset2PpiGuid, 0, NULL, (VOID **) &Reset2Ppi);
  if (!EFI_ERROR (Status)) {
    Reset2Ppi->ResetSystem (ResetType, ResetStatus, DataSize, ResetData);
    return EFI_SUCCESS;
  }
  PeiCoreReportStatusCode (PEI_CORE_FROM_SERVICES (PeiServices), EFI_ERROR_CODE | EFI_ERROR_MINOR,
                           EFI_SOFTWARE_PEI_CORE | EFI_SW_PS_EC_RESET_NOT_AVAILABLE);
  return EFI_NOT_AVAILABLE_YET;
}

// The entries are positional and must follow the field order of EFI_PEI_SERVICES. Each instance
// copies this template into its own ServicesTable, so the function addresses are those of the
// image copy whose code does the copying. The CPU I/O and PCI slots are data pointers that may be
// replaced at run time, and they need saving when the template is copied again.
const EFI_PEI_SERVICES kServicesTemplate = {
  {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof (EFI_PEI_SERVICES), 0, 0},
  PeiInstallPpi,
  PeiReInstallPpi,
  PeiLocatePpi,
  PeiNotifyPpi,
  PeiGetBootMode,
  PeiSetBootMode,
  PeiGetHobList,
  PeiCreateHob,
  PeiFfsFindNextVolume,
  PeiFfsFindNextFile,
  PeiFfsFindSectionData,
  PeiInstallPeiMemory,
  PeiAllocatePages,
  PeiAllocatePool,
  PeiCopyMem,
  PeiSetMem,
  PeiReportStatusCodeService,
  PeiResetSystem,
  &mDefaultCpuIo,
  &mDefaultPciCfg,
  PeiFfsFindFileByName,
  PeiFfsGetFileInfo,
  PeiFfsGetVolumeInfo,
  PeiRegisterForShadow,
  PeiFfsFindSectionData3,
  PeiFfsGetFileInfo2,
  PeiResetSystem2,
  PeiFreePages,
};

// A pure signal: the interface pointer is NULL, and only the presence of the GUID matters. The
// terminate flag makes this a complete list of one, as the install with Single set to FALSE
// requires.
EFI_PEI_PPI_DESCRIPTOR mMemoryDiscoveredPpi = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid, NULL};

// Returns the address of the field, not its value, because PEI_CORE_FROM_SERVICES computes the
// enclosing instance from that address.
EFI_PEI_SERVICES **Services (PrivateData *Private) { return &Private->ServicesInUse; }

// An offset is an unsigned distance plus a direction, so moves both up and down can be expressed.
// Value 0x1000 with offset 0x200 gives 0x1200 when Positive is TRUE and 0xE00 when it is FALSE.
UINTN Move (UINTN Value, UINTN Offset, BOOLEAN Positive) { return Positive ? Value + Offset : Value - Offset; }

// For pointers known to lie in the heap: it applies the heap offset without a range check, so it
// must run exactly once per pointer. NULL marks a table that was never allocated and stays NULL.
// Pointers whose origin is unknown go through ConvertPointer instead.
template <typename T>
VOID MoveByHeap (PrivateData *Private, T *&Pointer) {
  if (Pointer != NULL) {
    Pointer = (T *) Move ((UINTN) Pointer, Private->HeapOffset, Private->HeapOffsetPositive);
  }
}

// Comparing the distance from Base avoids computing Base + Size, which could wrap at the top of
// the address space; testing Value >= Base first keeps the subtraction from wrapping. With Base
// 0x1000 and Size 0x100, 0x10FF is inside and 0x1100 is not. A zero size matches nothing, so
// unused ranges need no special case.
BOOLEAN InRange (UINTN Value, UINTN Base, UINTN Size) { return Size != 0 && Value >= Base && Value - Base < Size; }

// Converts a pointer that lay in a part of temporary RAM (or in pages
// allocated there) to the place that part moved to.  The parts are tried in
// a fixed order, each on the value as it stands.  A pointer that does not
// move is not written: descriptors of modules run in place lie in flash,
// where a write is lost or, to a flash device, taken as a command.
template <typename T>
VOID ConvertPointer (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private, T *&Pointer) {
  UINTN Value = (UINTN) Pointer;
  const PEI_MOVED_RANGE &Pages = Private->MemoryPages;
  if (InRange (Value, (UINTN) Pages.Base, Pages.Size)) {
    Value = Move (Value, Pages.Offset, Pages.OffsetPositive);
  }
  if (InRange (Value, (UINTN) SecCoreData->PeiTemporaryRamBase, SecCoreData->PeiTemporaryRamSize)) {
    Value = Move (Value, Private->HeapOffset, Private->HeapOffsetPositive);
  }
  if (InRange (Value, (UINTN) SecCoreData->StackBase, SecCoreData->StackSize)) {
    Value = Move (Value, Private->StackOffset, Private->StackOffsetPositive);
  }
  // Holes that were never filled in have size 0 from the initial clearing of the instance and so
  // never match.
  for (const PEI_MOVED_RANGE &Hole : Private->Holes) {
    if (InRange (Value, (UINTN) Hole.Base, Hole.Size)) {
      Value = Move (Value, Hole.Offset, Hole.OffsetPositive);
    }
  }
  if (Value != (UINTN) Pointer) {
    Pointer = (T *) Value;
  }
}

// Every array entry, then the GUID and notify pointers of the descriptor
// it now points to.
VOID ConvertNotifyDescriptors (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private,
                               EFI_PEI_NOTIFY_DESCRIPTOR **Entries, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // The entry has to be converted before it is dereferenced, since the next lines must read and
    // update the moved descriptor and not the one left in temporary RAM. The array itself was
    // already moved by the caller.
    ConvertPointer (SecCoreData, Private, Entries[Index]);
    ConvertPointer (SecCoreData, Private, Entries[Index]->Guid);
    // The function pointer goes through a local VOID pointer because ConvertPointer takes a
    // reference to an object pointer. It is written back only when it changed, which keeps
    // descriptors in flash untouched here too.
    VOID *Notify = (VOID *) Entries[Index]->Notify;
    ConvertPointer (SecCoreData, Private, Notify);
    if (Notify != (VOID *) Entries[Index]->Notify) {
      Entries[Index]->Notify = (EFI_PEIM_NOTIFY_ENTRY_POINT) Notify;
    }
  }
}

// Step 10: the old instance, after the move, made to describe the new
// places of everything it points to.
VOID RebaseOldInstance (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Old) {
  // These two point into the instance itself, so they are recomputed from its present address
  // instead of being moved by an offset.
  Old->ServicesInUse = &Old->ServicesTable;
  Old->CpuIo = &Old->ServicesTable.CpuIo;

  MoveByHeap (Old, Old->HobList.Raw);
  MoveByHeap (Old, Old->PendingFvFormats);
  MoveByHeap (Old, Old->CurrentFvFileHandles);
  MoveByHeap (Old, Old->Ppi.Ppis.Entries);
  MoveByHeap (Old, Old->Ppi.CallbackNotifies.Entries);
  MoveByHeap (Old, Old->Ppi.DispatchNotifies.Entries);
  // The volume array must be moved before the loop, which reads and updates the records through
  // the new pointer.
  MoveByHeap (Old, Old->Fv);
  for (UINTN Index = 0; Index < Old->FvCount; Index++) {
    MoveByHeap (Old, Old->Fv[Index].PeimState);
    MoveByHeap (Old, Old->Fv[Index].FvFileHandles);
  }
  MoveByHeap (Old, Old->TempFileHandles);
  MoveByHeap (Old, Old->TempFileGuid);

  // From here on, code that obtains the services pointer through PeiServicesTable reaches the
  // instance at its new address.
  PeiServicesTableSet ((const EFI_PEI_SERVICES **) &Old->ServicesInUse);

  EFI_HOB_HANDOFF_INFO_TABLE *HandOffHob = Old->HobList.HandoffInformationTable;
  // The end of the list is an address inside the heap and moves with it, while the limits below
  // are replaced outright by those of permanent memory. Free memory starts just past the end
  // marker, which is one generic header of 8 bytes: an end at 0x7F001000 gives a free bottom of
  // 0x7F001008.
  HandOffHob->EfiEndOfHobList = Move ((UINTN) HandOffHob->EfiEndOfHobList, Old->HeapOffset, Old->HeapOffsetPositive);
  HandOffHob->EfiMemoryTop = Old->PhysicalMemoryBegin + Old->PhysicalMemoryLength;
  HandOffHob->EfiMemoryBottom = Old->PhysicalMemoryBegin;
  HandOffHob->EfiFreeMemoryTop = Old->FreePhysicalMemoryTop;
  HandOffHob->EfiFreeMemoryBottom = HandOffHob->EfiEndOfHobList + sizeof (EFI_HOB_GENERIC_HEADER);

  const PEI_MOVED_RANGE &Pages = Old->MemoryPages;
  // Allocation HOBs that describe pages in the moved range are corrected in place, so the list
  // names where the pages are now. Only the base address changes; the walk relies on HobList
  // having been moved already.
  if (Pages.Size != 0) {
    for (EFI_PEI_HOB_POINTERS Hob = Old->HobList; !END_OF_HOB_LIST (Hob); Hob.Raw = (UINT8 *) GET_NEXT_HOB (Hob)) {
      if (GET_HOB_TYPE (Hob) != EFI_HOB_TYPE_MEMORY_ALLOCATION) {
        continue;
      }
      EFI_PHYSICAL_ADDRESS &Base = Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress;
      if (Base >= Pages.Base && Base - Pages.Base < Pages.Size) {
        Base = Move ((UINTN) Base, Pages.Offset, Pages.OffsetPositive);
      }
    }
  }

  for (UINTN Index = 0; Index < Old->Ppi.Ppis.CurrentCount; Index++) {
    EFI_PEI_PPI_DESCRIPTOR **Entry = &Old->Ppi.Ppis.Entries[Index];
    // The descriptor pointer comes first, because the GUID and interface pointers are then read
    // from the descriptor at its new place. Either of them may lie in a different range from the
    // descriptor, so each gets its own range checks.
    ConvertPointer (SecCoreData, Old, *Entry);
    ConvertPointer (SecCoreData, Old, (*Entry)->Guid);
    ConvertPointer (SecCoreData, Old, (*Entry)->Ppi);
  }
  ConvertNotifyDescriptors (SecCoreData, Old, Old->Ppi.CallbackNotifies.Entries, Old->Ppi.CallbackNotifies.CurrentCount);
  ConvertNotifyDescriptors (SecCoreData, Old, Old->Ppi.DispatchNotifies.Entries, Old->Ppi.DispatchNotifies.CurrentCount);

  // Both flags reach the next instance when the second entry copies this one whole.
  // PeiMemoryInstalled is also what the check after dispatch asserts.
  Old->PeiMemoryInstalled = TRUE;
  Old->DispatcherReentered = TRUE;
}

// First pass: a fresh instance on the temporary stack.
VOID FirstPass (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                PrivateData *Private) {
  // This has to come first: it clears the whole instance, which would erase anything the later
  // steps record, and it sets up the services and the HOB list.
  PeiCoreInitializeInstance (Private, SecCoreData);
  PeiInitializeVolumes (Private, SecCoreData);
  PeiInitializeImageLoader (Private);
  PeiCoreReportStatusCode (Private, EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT);

  if (PpiList == NULL) {
    return;
  }
  // SEC's descriptors one at a time, each as what its flags say; a refused
  // one is skipped.
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    // Notify and PPI descriptors share the position of Flags and the same size, so one pointer can
    // step through a mixed list. Passing TRUE for Single limits each call to this descriptor and
    // leaves the stepping to this loop.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) != 0) {
      (VOID) InternalPeiNotifyPpi (Private, (const EFI_PEI_NOTIFY_DESCRIPTOR *) Descriptor, TRUE);
    } else {
      (VOID) InternalPeiInstallPpi (Private, Descriptor, TRUE);
    }
    // Tested after the descriptor is handled, so the one carrying the flag is processed too. The
    // list must contain such a descriptor, since nothing else ends the loop; a caller with nothing
    // to offer passes NULL.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
  }
  // Looked up only after the loop, because SEC supplies this PPI in the list just installed. A
  // missing PPI or a failing GetHobs simply adds no HOBs.
  EFI_SEC_HOB_DATA_PPI *SecHobDataPpi = NULL;
  if (!EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) Services (Private), &gEfiSecHobDataPpiGuid, 0, NULL,
                                (VOID **) &SecHobDataPpi))) {
    EFI_HOB_GENERIC_HEADER *SecHobList = NULL;
    if (!EFI_ERROR (SecHobDataPpi->GetHobs (SecHobDataPpi, &SecHobList))) {
      (VOID) PeiInstallSecHobData (Private, SecHobList);
    }
  }
}

}  // namespace

VOID PeiCoreInitializeInstance (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  // Zeroing gives empty tables, NULL pointers and a NULL ShadowedMain, which PeiFoundationMain
  // later uses to recognize the first entry of the second pass.
  MemZero (Private, sizeof (*Private));
  Private->Signature = PEI_CORE_SIGNATURE;
  MemCopy (&Private->ServicesTable, &kServicesTemplate, sizeof (kServicesTemplate));
  Private->ServicesInUse = &Private->ServicesTable;
  // The stored pointer is the address of a field inside Private, so the instance must stay where
  // it is until another pointer is stored.
  PeiServicesTableSet ((const EFI_PEI_SERVICES **) Services (Private));
  Private->SwitchStackSignal = FALSE;
  // The first HOB list is built in the temporary RAM range that SEC set aside for PEI, which
  // serves as the heap until permanent memory is installed.
  PeiCoreBuildHandOffHob (Private, (EFI_PHYSICAL_ADDRESS) (UINTN) SecCoreData->PeiTemporaryRamBase,
                          SecCoreData->PeiTemporaryRamSize);
}

// Private and NewSecCoreData must lie on the stack itself (FRAME_MOVED_BY_SEC).
extern "C" FRAME_MOVED_BY_SEC VOID EFIAPI PeiFoundationMain (const EFI_SEC_PEI_HAND_OFF *SecCoreData,
                                                            const EFI_PEI_PPI_DESCRIPTOR *PpiList,
                                                            PrivateData *OldCoreData) {
  PrivateData Private;
  EFI_SEC_PEI_HAND_OFF NewSecCoreData;

  // OldCoreData and its ShadowedMain select one of three entries: no old instance means the first
  // pass, a NULL ShadowedMain means the move has just happened, and a set one means the re-based
  // instance is ready to be taken over. The middle case calls the routine again and so leads into
  // the last.
  if (OldCoreData == NULL) {
    FirstPass (SecCoreData, PpiList, &Private);
  } else if (OldCoreData->ShadowedMain == NULL) {
    // Second pass, first entry: re-base, then continue in the copy of the
    // image in memory (or in this one, when there is no copy).
    RebaseOldInstance (SecCoreData, OldCoreData);
    // Set before the call below so that the next entry takes the last branch. If it stayed NULL,
    // the instance would be re-based again and its heap pointers moved twice. It also serves as
    // the fallback when no copy is made, as on S3 resume, where shadowing is skipped.
    OldCoreData->ShadowedMain = PeiFoundationMain;
    EFI_BOOT_MODE BootMode = OldCoreData->HobList.HandoffInformationTable->BootMode;
    if (BootMode != BOOT_ON_S3_RESUME) {
      PEI_FOUNDATION_MAIN Shadowed = PeiShadowFoundation (OldCoreData);
      if (Shadowed != NULL) {
        OldCoreData->ShadowedMain = Shadowed;
      }
    }
    OldCoreData->ShadowedMain (SecCoreData, PpiList, OldCoreData);
    ASSERT_AS (FALSE, "((BOOLEAN)(0==1))");
    return;
  } else {
    // Second pass, second entry: take over the old instance with a services
    // table that points into this copy of the image.
    MemCopy (&NewSecCoreData, SecCoreData, sizeof (NewSecCoreData));
    SecCoreData = &NewSecCoreData;
    // A shallow copy: the PPI, volume and HOB tables stay in the heap and are now reached through
    // this instance. Pointers into the old instance itself are copied as they were, so they are
    // re-aimed below.
    MemCopy (&Private, OldCoreData, sizeof (Private));
    // Saved before the template overwrites the table, because modules may have installed real PPIs
    // in these slots during the first pass and the template would bring the defaults back.
    EFI_PEI_CPU_IO_PPI *CpuIo = Private.ServicesTable.CpuIo;
    EFI_PEI_PCI_CFG2_PPI *PciCfg = Private.ServicesTable.PciCfg;
    MemCopy (&Private.ServicesTable, &kServicesTemplate, sizeof (kServicesTemplate));
    Private.ServicesTable.CpuIo = CpuIo;
    Private.ServicesTable.PciCfg = PciCfg;
    Private.ServicesInUse = &Private.ServicesTable;
    Private.CpuIo = &Private.ServicesTable.CpuIo;
    PeiServicesTableSet ((const EFI_PEI_SERVICES **) Services (&Private));
    Private.SwitchStackSignal = FALSE;

    PeiReinstallVolumePpis (&Private, OldCoreData);
    PeiReinstallImageLoader (&Private);
    // By now the instance and its tables have been re-based, so temporary RAM can be given up.
    // This happens before memory discovery is announced, so those notifications run without it.
    // The PPI is optional.
    EFI_PEI_TEMPORARY_RAM_DONE_PPI *TemporaryRamDonePpi = NULL;
    if (!EFI_ERROR (PeiLocatePpi ((const EFI_PEI_SERVICES **) Services (&Private), &gEfiTemporaryRamDonePpiGuid, 0,
                                  NULL, (VOID **) &TemporaryRamDonePpi))) {
      TemporaryRamDonePpi->TemporaryRamDone ();
    }
    EFI_STATUS Status = InternalPeiInstallPpi (&Private, &mMemoryDiscoveredPpi, FALSE);
    ASSERT_EFI_ERROR (Status);
    // Runs the pending dispatch-level notifications, including those waiting for the memory PPI
    // just installed, before the dispatcher loop starts.
    ProcessDispatchNotifyList (&Private);
  }

  PeiDispatcher (SecCoreData, &Private);

  EFI_BOOT_MODE BootMode = Private.HobList.HandoffInformationTable->BootMode;
  // S3 resume is exempt; on every other boot path permanent memory must be in place before control
  // passes to the DXE loader.
  if (BootMode != BOOT_ON_S3_RESUME) {
    ASSERT_AS (Private.PeiMemoryInstalled == TRUE, "PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))");
  }

  EFI_DXE_IPL_PPI *DxeIpl = NULL;
  EFI_STATUS Status = PeiLocatePpi ((const EFI_PEI_SERVICES **) Services (&Private), &gEfiDxeIplPpiGuid, 0, NULL,
                                    (VOID **) &DxeIpl);
  ASSERT_EFI_ERROR (Status);
  // Checked in addition to the assertion, which may be compiled out; without a loader there is
  // nothing to go on to, and DxeIpl would still be NULL.
  if (EFI_ERROR (Status)) {
    CpuStop ();
    return;
  }
  DEBUG ((DEBUG_INFO, "DXE IPL Entry\n"));
  // The loader receives the services pointer and the HOB list, through which the results of this
  // phase are handed on.
  Status = DxeIpl->Entry (DxeIpl, Services (&Private), Private.HobList);
  // The loader does not come back; if it does, the phase ends here.
  ASSERT_EFI_ERROR (Status);
  CpuStop ();
}

extern "C" VOID EFIAPI PeiCoreEntry (const EFI_SEC_PEI_HAND_OFF *SecCoreData, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  // The NULL old instance is what selects the first pass.
  PeiFoundationMain (SecCoreData, PpiList, NULL);
}
