// Volumes and dispatch, as far as this foundation has them yet: the boot
// volume is recorded in the volume table, and the dispatcher runs the
// stand-in module list (standin_modules.h) as that volume's files, with the
// same bookkeeping the volume dispatcher keeps (file states, file handles,
// resume position) so that the move to permanent memory re-bases and
// resumes it.  The volume services are the volume code's (fv/).
#include "foundation/base/memory.h"
#include "foundation/base/unaligned.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/report_status_code.h"
#include "pei/core/fv/fv_core.h"
#include "pei/core/pei_core.h"
#include "pei/core/standin_modules.h"
#include "pi/ppi/status_code.h"

const PEI_STAND_IN_MODULE *gPeiStandInModules = NULL;
UINTN gPeiStandInModuleCount = 0;

namespace {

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

  PeiFvInitialize (Private, SecCoreData);
}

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
