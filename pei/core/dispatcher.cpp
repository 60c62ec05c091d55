// The module dispatcher: walks the known volumes in table order, lists each
// volume's PEI files once (a-priori files first), runs the modules whose
// dependency expressions hold, opens the volume images among them, and
// repeats while a pass made progress and something still waits.  After
// each module it checks for permanent memory (the move does not come back
// here: the second pass resumes where this one stopped).
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/report_status_code.h"
#include "pei/core/fv/fv_core.h"
#include "pei/core/host_entries.h"
#include "pei/core/image/image.h"
#include "pei/core/pei_core.h"
#include "pi/ppi/sec_core.h"
#include "pi/ppi/status_code.h"

const PEI_HOST_ENTRY *gPeiHostEntries = NULL;
UINTN gPeiHostEntryCount = 0;

namespace {

// The scratch lists grow by this many files; a volume lists at most
// kMaxPeimsPerFv of them (the GUID list must fit one pool block).
constexpr UINTN kScratchGrowth = 32;
constexpr UINTN kMaxPeimsPerFv = 4064;

constexpr BOOLEAN kTrace = (DEBUG_DISPATCH & DEBUG_ENABLED_LEVELS) != 0;

const EFI_PEI_SERVICES **ServicesOf (PrivateData *Private) {
  return (const EFI_PEI_SERVICES **) &Private->ServicesInUse;
}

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

// The entry to call for a loaded module.  This is the one place where the
// host differs from firmware: firmware jumps to the entry of the image just
// loaded; the host calls the host build of the module, found by the file's
// name (host_entries.h), once the image has loaded.
EFI_PEIM_ENTRY_POINT2 PeimEntryOf (EFI_PEI_FILE_HANDLE FileHandle, EFI_PHYSICAL_ADDRESS ImageEntry) {
#if defined(FW_FIRMWARE)
  return (EFI_PEIM_ENTRY_POINT2) (UINTN) ImageEntry;
#else
  EFI_FV_FILE_INFO Info;
  if (EFI_ERROR (PeiFfsGetFileInfo (FileHandle, &Info))) {
    return NULL;
  }
  for (UINTN Index = 0; Index < gPeiHostEntryCount; Index++) {
    if (CompareGuid (&gPeiHostEntries[Index].Name, &Info.FileName)) {
      return gPeiHostEntries[Index].Entry;
    }
  }
  return NULL;
#endif
}

// Grows the scratch lists by one step, keeping what they hold.
BOOLEAN GrowScratch (PrivateData *Private) {
  UINTN Count = Private->TempPeimCount + kScratchGrowth;
  if (Count > kMaxPeimsPerFv) {
    return FALSE;
  }
  auto *Handles = (EFI_PEI_FILE_HANDLE *) PeiPoolAllocZeroed (Count * sizeof (EFI_PEI_FILE_HANDLE));
  ASSERT_AS (Handles != NULL, "TempFileHandles != ((void *) 0)");
  auto *Guids = (EFI_GUID *) PeiPoolAllocZeroed (Count * sizeof (EFI_GUID));
  ASSERT_AS (Guids != NULL, "TempFileGuid != ((void *) 0)");
  if ((Handles == NULL) || (Guids == NULL)) {
    return FALSE;
  }
  if (Private->TempPeimCount != 0) {
    MemCopy (Handles, Private->TempFileHandles, Private->TempPeimCount * sizeof (EFI_PEI_FILE_HANDLE));
    MemCopy (Guids, Private->TempFileGuid, Private->TempPeimCount * sizeof (EFI_GUID));
  }
  Private->TempFileHandles = Handles;
  Private->TempFileGuid = Guids;
  Private->TempPeimCount = Count;
  return TRUE;
}

// The a-priori list of a volume: its GUIDs and how many; FALSE without one.
BOOLEAN AprioriList (PrivateData *Private, CoreFvRecord *Fv, const UINT8 **Guids, UINTN *Count) {
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = Fv->FvPpi;
  EFI_PEI_FV_HANDLE FvHandle = Fv->FvHandle;
  EFI_PEI_FILE_HANDLE File = NULL;
  if (EFI_ERROR (FvPpi->FindFileByName (FvPpi, &gPeiAprioriFileNameGuid, &FvHandle, &File)) || (File == NULL)) {
    return FALSE;
  }
  VOID *Raw = NULL;
  if (EFI_ERROR (FvPpi->FindSectionByType (FvPpi, EFI_SECTION_RAW, File, &Raw)) || (Raw == NULL)) {
    return FALSE;
  }
  // Only the raw section's own bytes are names, whatever follows it.
  *Guids = (const UINT8 *) Raw;
  *Count = PeiSectionDataLength (Private, Raw) / sizeof (EFI_GUID);
  return TRUE;
}

VOID DiscoverPeimsAndOrderWithApriori (PrivateData *Private, CoreFvRecord *Fv, UINTN FvIndex) {
  Private->CurrentFvFileHandles = NULL;
  if (Fv->Scanned) {
    Private->CurrentFvFileHandles = Fv->FvFileHandles;
    Private->AprioriCount = Fv->AprioriCount;
    return;
  }
  EFI_PEI_FIRMWARE_VOLUME_PPI *FvPpi = Fv->FvPpi;
  UINTN Found = 0;
  for (EFI_PEI_FILE_HANDLE File = NULL;;) {
    if (EFI_ERROR (FvPpi->FindFileByType (FvPpi, PEI_FILE_SEARCH_TYPE, Fv->FvHandle, &File)) || (File == NULL)) {
      break;
    }
    if ((Found == Private->TempPeimCount) && !GrowScratch (Private)) {
      DEBUG ((DEBUG_ERROR, "Only the first 0x%x PEI FFS files of the %dth FV are dispatched\n", Found, FvIndex));
      break;
    }
    Private->TempFileHandles[Found++] = File;
  }
  DEBUG ((DEBUG_INFO, "%a(): Found 0x%x PEI FFS files in the %dth FV\n", "DiscoverPeimsAndOrderWithApriori", Found,
          FvIndex));
  Private->AprioriCount = 0;
  Fv->AprioriCount = 0;
  if (Found == 0) {
    Fv->Scanned = TRUE;
    return;
  }
  Fv->PeimState = (UINT8 *) PeiPoolAllocZeroed (Found);
  ASSERT_AS (Fv->PeimState != NULL, "CoreFileHandle->PeimState != ((void *) 0)");
  Fv->FvFileHandles = (EFI_PEI_FILE_HANDLE *) PeiPoolAllocZeroed (Found * sizeof (EFI_PEI_FILE_HANDLE));
  ASSERT_AS (Fv->FvFileHandles != NULL, "CoreFileHandle->FvFileHandles != ((void *) 0)");
  if ((Fv->PeimState == NULL) || (Fv->FvFileHandles == NULL)) {
    // Listed as empty: nothing of this volume can be tracked.
    Fv->PeimState = NULL;
    Fv->FvFileHandles = NULL;
    Fv->Scanned = TRUE;
    return;
  }
  Fv->PeimCount = Found;

  UINTN Index = 0;
  const UINT8 *Apriori = NULL;
  UINTN AprioriEntries = 0;
  if (AprioriList (Private, Fv, &Apriori, &AprioriEntries)) {
    for (UINTN File = 0; File < Found; File++) {
      EFI_FV_FILE_INFO Info;
      EFI_STATUS Status = FvPpi->GetFileInfo (FvPpi, Private->TempFileHandles[File], &Info);
      ASSERT_EFI_ERROR (Status);
      if (EFI_ERROR (Status)) {
        MemZero (&Private->TempFileGuid[File], sizeof (EFI_GUID));
      } else {
        GuidCopy (&Private->TempFileGuid[File], &Info.FileName);
      }
    }
    // A name listed twice, or naming no file here, places nothing: each
    // file is taken out of the scratch list once placed.
    for (UINTN Entry = 0; Entry < AprioriEntries; Entry++) {
      EFI_GUID Name;
      MemCopy (&Name, Apriori + Entry * sizeof (EFI_GUID), sizeof (Name));
      for (UINTN File = 0; File < Found; File++) {
        if ((Private->TempFileHandles[File] != NULL) && CompareGuid (&Private->TempFileGuid[File], &Name)) {
          Fv->FvFileHandles[Index++] = Private->TempFileHandles[File];
          Private->TempFileHandles[File] = NULL;
          break;
        }
      }
    }
    Fv->AprioriCount = Index;
    Private->AprioriCount = Index;
  }
  for (UINTN File = 0; File < Found; File++) {
    if (Private->TempFileHandles[File] != NULL) {
      Fv->FvFileHandles[Index++] = Private->TempFileHandles[File];
    }
  }
  ASSERT_AS (Index == Fv->PeimCount, "Index == PeimCount");
  Fv->Scanned = TRUE;
  Private->CurrentFvFileHandles = Fv->FvFileHandles;
}

// TRUE when the file's dependency expression holds, or it has none.
BOOLEAN DepexHolds (PrivateData *Private, CoreFvRecord *Fv, EFI_PEI_FILE_HANDLE File) {
  VOID *Depex = NULL;
  EFI_STATUS Status = Fv->FvPpi->FindSectionByType (Fv->FvPpi, EFI_SECTION_PEI_DEPEX, File, &Depex);
  if (EFI_ERROR (Status) || (Depex == NULL)) {
    if (kTrace) DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (No DEPEX)\n"));
    return TRUE;
  }
  return EvaluatePeiDepex (Private, Depex, PeiSectionDataLength (Private, Depex));
}

// Calls the modules that asked to run again from memory, once memory is
// there.  The dispatch position is kept across.
VOID DispatchShadowedPeims (PrivateData *Private) {
  UINTN SavedFvIndex = Private->CurrentPeimFvIndex;
  UINTN SavedPeimIndex = Private->CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE SavedFile = Private->CurrentFileHandle;
  for (UINTN FvIndex = 0; FvIndex < Private->FvCount; FvIndex++) {
    for (UINTN Index = 0; Index < Private->Fv[FvIndex].PeimCount; Index++) {
      CoreFvRecord *Fv = &Private->Fv[FvIndex];
      if (Fv->PeimState[Index] != PEIM_STATE_REGISTER_FOR_SHADOW) {
        continue;
      }
      EFI_PEI_FILE_HANDLE File = Fv->FvFileHandles[Index];
      Private->CurrentPeimFvIndex = FvIndex;
      Private->CurrentPeimIndex = Index;
      Private->CurrentFileHandle = File;
      EFI_PHYSICAL_ADDRESS Entry = 0;
      UINT32 Authentication = 0;
      EFI_STATUS Status = PeimImageLoad (Private, File, PEIM_STATE_REGISTER_FOR_SHADOW, &Entry, &Authentication);
      EFI_PEIM_ENTRY_POINT2 PeimEntry = EFI_ERROR (Status) ? NULL : PeimEntryOf (File, Entry);
      if (PeimEntry != NULL) {
        Fv->PeimState[Index] = PEIM_STATE_DONE;
        PeimEntry (File, ServicesOf (Private));
      }
      ProcessDispatchNotifyList (Private);
    }
  }
  Private->CurrentPeimFvIndex = SavedFvIndex;
  Private->CurrentPeimIndex = SavedPeimIndex;
  Private->CurrentFileHandle = SavedFile;
}

// Loads, verifies and calls one module whose expression holds.  Returns
// the entry point it called, or NULL when it called none.
EFI_PEIM_ENTRY_POINT2 DispatchPeim (PrivateData *Private, CoreFvRecord *Fv, UINTN Index, EFI_PEI_FILE_HANDLE File) {
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status = PeimImageLoad (Private, File, PEIM_STATE_NOT_DISPATCHED, &Entry, &Authentication);
  EFI_PEIM_ENTRY_POINT2 PeimEntry = EFI_ERROR (Status) ? NULL : PeimEntryOf (File, Entry);
  if (PeimEntry == NULL) {
    return NULL;
  }
  EFI_PEI_FILE_HANDLE Data = File;
  PeiReportStatusCodeWithData (EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_BEGIN, &Data, sizeof (Data));
  Status = PeiVerifyModule (Private, Fv->FvHandle, File, Authentication);
  EFI_PEIM_ENTRY_POINT2 Called = NULL;
  if (Status == EFI_SECURITY_VIOLATION) {
    Private->PeimNeedingDispatch = TRUE;
  } else {
    Fv->PeimState[Index] = PEIM_STATE_DISPATCHED;
    PeimEntry (File, ServicesOf (Private));
    Called = PeimEntry;
    Private->PeimDispatchedOnThisPass = TRUE;
  }
  PeiReportStatusCodeWithData (EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT_END, &Data, sizeof (Data));
  return Called;
}

}  // namespace

VOID PeiInitializeVolumes (PrivateData *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  EFI_STATUS Status = InternalPeiNotifyPpi (Private, &mSecurityPpiNotify, FALSE);
  ASSERT_EFI_ERROR (Status);
  Private->DispatcherReentered = FALSE;

  PeiFvInitialize (Private, SecCoreData);
}

PEI_FOUNDATION_MAIN PeiShadowFoundation (PrivateData *Private) {
  if (Private->FvCount == 0) {
    return NULL;
  }
  // The volume the SEC names as the foundation's, else the boot volume.
  CoreFvRecord *Fv = &Private->Fv[0];
  EFI_PEI_CORE_FV_LOCATION_PPI *Location = NULL;
  if (!EFI_ERROR (PeiLocatePpi (ServicesOf (Private), &gEfiPeiCoreFvLocationPpiGuid, 0, NULL, (VOID **) &Location)) &&
      (Location->PeiCoreFvLocation != NULL)) {
    CoreFvRecord *Named = PeiFvRecordOf (Private, (EFI_PEI_FV_HANDLE) Location->PeiCoreFvLocation);
    if (Named != NULL) {
      Fv = Named;
    }
  }
  EFI_PEI_FILE_HANDLE File = NULL;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Fv->FvPpi != NULL) {
    Status = Fv->FvPpi->FindFileByType (Fv->FvPpi, EFI_FV_FILETYPE_PEI_CORE, Fv->FvHandle, &File);
  }
#if defined(FW_FIRMWARE)
  ASSERT_EFI_ERROR (Status);
#endif
  if (EFI_ERROR (Status) || (File == NULL)) {
    // Keeps running where it is (the host's volumes need not carry the
    // foundation: it is this process's code).
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Entry = 0;
  UINT32 Authentication = 0;
  Status = PeimImageLoad (Private, File, PEIM_STATE_REGISTER_FOR_SHADOW, &Entry, &Authentication);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
#if defined(FW_FIRMWARE)
  // The copy's main routine lies as far from its entry as this one's.
  return (PEI_FOUNDATION_MAIN) (UINTN) (Entry + ((UINTN) PeiFoundationMain - (UINTN) PeiCoreEntry));
#else
  // The host loads the foundation's image like firmware does, and goes on
  // in this process's code.
  return NULL;
#endif
}

VOID PeiDispatcher (const EFI_SEC_PEI_HAND_OFF *SecCoreData, PrivateData *Private) {
  EFI_BOOT_MODE BootMode = Private->HobList.HandoffInformationTable->BootMode;
  if (Private->PeiMemoryInstalled && (BootMode != BOOT_ON_S3_RESUME)) {
    DispatchShadowedPeims (Private);
  }

  do {
    if (!Private->DispatcherReentered) {
      Private->PeimNeedingDispatch = FALSE;
      Private->PeimDispatchedOnThisPass = FALSE;
    } else {
      Private->DispatcherReentered = FALSE;
    }
    // The count is read on every step: volumes opened during the pass are
    // visited in it.
    for (; Private->CurrentPeimFvIndex < Private->FvCount; Private->CurrentPeimFvIndex++) {
      UINTN FvIndex = Private->CurrentPeimFvIndex;
      if (Private->Fv[FvIndex].FvPpi == NULL) {
        continue;
      }
      if (Private->CurrentPeimIndex == 0) {
        DiscoverPeimsAndOrderWithApriori (Private, &Private->Fv[FvIndex], FvIndex);
      } else {
        Private->AprioriCount = Private->Fv[FvIndex].AprioriCount;
      }
      for (; Private->CurrentPeimIndex < Private->Fv[FvIndex].PeimCount; Private->CurrentPeimIndex++) {
        // The table may grow (and move) under a module: re-read the record.
        CoreFvRecord *Fv = &Private->Fv[FvIndex];
        UINTN Index = Private->CurrentPeimIndex;
        EFI_PEI_FILE_HANDLE File = Fv->FvFileHandles[Index];
        Private->CurrentFileHandle = File;
        if (Fv->PeimState[Index] != PEIM_STATE_NOT_DISPATCHED) {
          continue;
        }
        EFI_FV_FILE_INFO Info;
        EFI_STATUS Status = Fv->FvPpi->GetFileInfo (Fv->FvPpi, File, &Info);
        if (kTrace) {
          if (EFI_ERROR (Status)) {
            DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(Unknown)\n"));
          } else {
            DEBUG ((DEBUG_DISPATCH, "Evaluate PEI DEPEX for FFS(%g)\n", &Info.FileName));
          }
        }
        if (Index < Private->AprioriCount) {
          if (kTrace) DEBUG ((DEBUG_DISPATCH, "  RESULT = TRUE (Apriori)\n"));
        } else if (!DepexHolds (Private, Fv, File)) {
          Private->PeimNeedingDispatch = TRUE;
          continue;
        }
        ASSERT_EFI_ERROR (Status);
        if (EFI_ERROR (Status)) {
          continue;
        }

        EFI_PEIM_ENTRY_POINT2 PeimEntry = NULL;
        if (Info.FileType == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
          if (EFI_ERROR (ProcessFvFile (Private, Fv, File))) {
            Private->PeimNeedingDispatch = TRUE;
          } else {
            Private->Fv[FvIndex].PeimState[Index] = PEIM_STATE_DISPATCHED;
            Private->PeimDispatchedOnThisPass = TRUE;
          }
        } else {
          PeimEntry = DispatchPeim (Private, Fv, Index, File);
        }

        // A module that installed permanent memory does not come back
        // here: the second pass resumes at this volume and file.
        PeiMemoryStackSwitch (SecCoreData, Private);
        ProcessDispatchNotifyList (Private);
        PeiMemoryStackSwitch (SecCoreData, Private);

        // A module that registered for shadow with memory already in runs
        // from memory (or, without relocations, in place for good): it is
        // called again where it was called, not loaded a second time.
        Fv = &Private->Fv[FvIndex];
        if (Private->PeiMemoryInstalled && (Fv->PeimState[Index] == PEIM_STATE_REGISTER_FOR_SHADOW) &&
            (Private->HobList.HandoffInformationTable->BootMode != BOOT_ON_S3_RESUME)) {
          ASSERT_AS (PeimEntry != NULL, "PeimEntryPoint != ((void *) 0)");
          if (PeimEntry != NULL) {
            PeimEntry (File, ServicesOf (Private));
          }
          Fv->PeimState[Index] = PEIM_STATE_DONE;
          ProcessDispatchNotifyList (Private);
        }
      }
      Private->CurrentFileHandle = NULL;
      Private->CurrentPeimIndex = 0;
      Private->CurrentFvFileHandles = NULL;
    }
    Private->CurrentPeimFvIndex = 0;
  } while (Private->PeimNeedingDispatch && Private->PeimDispatchedOnThisPass);
}
