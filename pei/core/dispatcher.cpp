// Volumes and dispatch, as far as this foundation has them yet: the boot
// volume is recorded in the volume table, and the dispatcher runs the
// stand-in module list (standin_modules.h) as that volume's files, with the
// same bookkeeping the volume dispatcher keeps (file states, file handles,
// resume position) so that the move to permanent memory re-bases and
// resumes it.  The volume search services are not available yet.
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/report_status_code.h"
#include "pei/core/pei_core.h"
#include "pei/core/standin_modules.h"
#include "pi/ppi/status_code.h"

const PEI_STAND_IN_MODULE *gPeiStandInModules = NULL;
UINTN gPeiStandInModuleCount = 0;

namespace {

constexpr UINTN kFvLengthOffset = 32;

EFI_STATUS EFIAPI Security2PpiNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                      VOID *Ppi) {
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if (Private->SecurityPpi == NULL) {
    Private->SecurityPpi = (EFI_PEI_SECURITY2_PPI *) Ppi;
  }
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR mSecurityPpiNotify = {
  EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiSecurity2PpiGuid,
  Security2PpiNotify};

// Lists the stand-in modules as volume 0's files, once.
VOID ListModules (CoreFvRecord *Fv) {
  if (Fv->Scanned) {
    return;
  }
  Fv->Scanned = TRUE;
  if (gPeiStandInModuleCount == 0) {
    return;
  }
  Fv->PeimCount = gPeiStandInModuleCount;
  Fv->PeimState = (UINT8 *) PeiPoolAllocZeroed (Fv->PeimCount);
  ASSERT_AS (Fv->PeimState != NULL, "CoreFileHandle->PeimState != ((void *) 0)");
  Fv->FvFileHandles = (EFI_PEI_FILE_HANDLE *) PeiPoolAllocZeroed (Fv->PeimCount * sizeof (EFI_PEI_FILE_HANDLE));
  ASSERT_AS (Fv->FvFileHandles != NULL, "CoreFileHandle->FvFileHandles != ((void *) 0)");
  if (Fv->PeimState == NULL || Fv->FvFileHandles == NULL) {
    Fv->PeimCount = 0;
    return;
  }
  for (UINTN Index = 0; Index < Fv->PeimCount; Index++) {
    Fv->FvFileHandles[Index] = (EFI_PEI_FILE_HANDLE) &gPeiStandInModules[Index];
  }
}

}  // namespace

VOID PeiInitializeVolumes (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  EFI_STATUS Status = InternalPeiNotifyPpi (Private, &mSecurityPpiNotify, FALSE);
  ASSERT_EFI_ERROR (Status);
  Private->DispatcherReentered = FALSE;

  Private->Fv = (CoreFvRecord *) PeiPoolAllocZeroed (FV_GROWTH_STEP * sizeof (CoreFvRecord));
  ASSERT_AS (Private->Fv != NULL, "PrivateData->Fv != ((void *) 0)");
  if (Private->Fv == NULL) {
    return;
  }
  Private->MaxFvCount = FV_GROWTH_STEP;
  CoreFvRecord &Boot = Private->Fv[0];
  Boot.FvHeader = SecCoreData->BootFirmwareVolumeBase;
  Boot.FvHandle = SecCoreData->BootFirmwareVolumeBase;
  Boot.AuthenticationStatus = 0;
  UINT64 FvLength = SecCoreData->BootFirmwareVolumeSize;
  if (SecCoreData->BootFirmwareVolumeBase != NULL && SecCoreData->BootFirmwareVolumeSize >= kFvLengthOffset + 8) {
    FvLength = ReadUnalignedU64 ((const UINT8 *) SecCoreData->BootFirmwareVolumeBase + kFvLengthOffset);
  }
  DEBUG ((DEBUG_INFO, "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n", (UINT32) 0,
          Boot.FvHeader, (UINT32) FvLength, Boot.FvHandle));
  Private->FvCount = 1;
}

VOID PeiReinstallVolumePpis (PrivateData *Private, PrivateData *OldCoreData) {}

PEI_FOUNDATION_MAIN PeiShadowFoundation (PrivateData *Private) { return NULL; }

VOID PeiDispatcher (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private) {
  if (!Private->DispatcherReentered) {
    Private->PeimNeedingDispatch = FALSE;
    Private->PeimDispatchedOnThisPass = FALSE;
  } else {
    Private->DispatcherReentered = FALSE;
  }
  if (Private->FvCount == 0) {
    return;
  }
  Private->CurrentPeimFvIndex = 0;
  CoreFvRecord *Fv = &Private->Fv[0];
  if (Private->CurrentPeimIndex == 0) {
    ListModules (Fv);
  }
  Private->CurrentFvFileHandles = Fv->FvFileHandles;
  for (; Private->CurrentPeimIndex < Fv->PeimCount; Private->CurrentPeimIndex++) {
    UINTN Index = Private->CurrentPeimIndex;
    Private->CurrentFileHandle = Fv->FvFileHandles[Index];
    if (Fv->PeimState[Index] != 0) {
      continue;
    }
    auto *Module = (const PEI_STAND_IN_MODULE *) Fv->FvFileHandles[Index];
    EFI_PEI_FILE_HANDLE FileHandle = Fv->FvFileHandles[Index];
    Fv->PeimState[Index] = 1;
    PeiReportStatusCodeWithData (EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN, &FileHandle,
                                 sizeof (FileHandle));
    Module->Entry (FileHandle, (const EFI_PEI_SERVICES **) &Private->ServicesInUse);
    Private->PeimDispatchedOnThisPass = TRUE;
    PeiReportStatusCodeWithData (EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, &FileHandle,
                                 sizeof (FileHandle));

    // A module that installed permanent memory does not come back here: the
    // second pass resumes after it.
    PeiMemoryStackSwitch (SecCoreData, Private);
    ProcessDispatchNotifyList (Private);
    PeiMemoryStackSwitch (SecCoreData, Private);
  }
  Private->CurrentFileHandle = NULL;
  Private->CurrentPeimIndex = 0;
  Private->CurrentFvFileHandles = NULL;
}

EFI_STATUS EFIAPI PeiFfsFindNextVolume (const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  if (Instance >= Private->FvCount) {
    *VolumeHandle = NULL;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Private->Fv[Instance].FvHandle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile (const EFI_PEI_SERVICES **, EFI_FV_FILETYPE, EFI_PEI_FV_HANDLE,
                                      EFI_PEI_FILE_HANDLE *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFfsFindSectionData (const EFI_PEI_SERVICES **, EFI_SECTION_TYPE, EFI_PEI_FILE_HANDLE, VOID **) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFfsFindFileByName (const EFI_GUID *, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo (EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO *) { return EFI_INVALID_PARAMETER; }

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo (EFI_PEI_FV_HANDLE, EFI_FV_INFO *) { return EFI_INVALID_PARAMETER; }

EFI_STATUS EFIAPI PeiRegisterForShadow (EFI_PEI_FILE_HANDLE) { return EFI_NOT_FOUND; }

EFI_STATUS EFIAPI PeiFfsFindSectionData3 (const EFI_PEI_SERVICES **, EFI_SECTION_TYPE, UINTN, EFI_PEI_FILE_HANDLE,
                                          VOID **, UINT32 *) {
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2 (EFI_PEI_FILE_HANDLE, EFI_FV_FILE_INFO2 *) { return EFI_INVALID_PARAMETER; }
