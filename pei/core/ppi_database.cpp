// The PPI database: installed PPIs and the two kinds of notifies, kept as
// arrays of descriptor pointers in PEI pool that grow by fixed steps.
// Callback notifies run as soon as a matching PPI appears; dispatch
// notifies run in the dispatch-notify pass after the running module.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/pei/memory_allocation.h"
#include "pei/core/pei_core.h"

namespace {

enum class NOTIFY_KIND { Callback, Dispatch };

// Largest pointer array one pool block holds.
constexpr UINTN kMaxPoolEntries = 0xFFF0 / sizeof (VOID *);

// Grows an array of pointers by Step entries into a new zeroed pool block;
// the old block is abandoned.  FALSE (array unchanged) when the new size
// would not fit one pool block or the pool is exhausted.
template <typename T>
BOOLEAN GrowArray (T **&Entries, UINTN &MaxCount, UINTN Step) {
  if (MaxCount + Step > kMaxPoolEntries) {
    return FALSE;
  }
  auto **TempPtr = (T **) PeiPoolAllocZeroed ((MaxCount + Step) * sizeof (T *));
  ASSERT_AS (TempPtr != NULL, "TempPtr != ((void *) 0)");
  if (TempPtr == NULL) {
    return FALSE;
  }
  if (Entries != NULL && MaxCount != 0) {
    MemCopy (TempPtr, Entries, MaxCount * sizeof (T *));
  }
  Entries = TempPtr;
  MaxCount += Step;
  return TRUE;
}

EFI_PEI_SERVICES **Services (PrivateData *Private) { return &Private->ServicesInUse; }

// Calls every notify of Kind in [NotifyStart, NotifyEnd) whose GUID matches
// a PPI in [PpiStart, PpiEnd).  Arrays and counts are read afresh on every
// step: a notify may install PPIs or notifies, which later passes match.
VOID DispatchNotify (PrivateData *Private, NOTIFY_KIND Kind, UINTN PpiStart, UINTN PpiEnd, UINTN NotifyStart,
                     UINTN NotifyEnd) {
  for (UINTN NotifyIndex = NotifyStart; NotifyIndex < NotifyEnd; NotifyIndex++) {
    EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor = Kind == NOTIFY_KIND::Callback
                                                    ? Private->Ppi.CallbackNotifies.Entries[NotifyIndex]
                                                    : Private->Ppi.DispatchNotifies.Entries[NotifyIndex];
    for (UINTN PpiIndex = PpiStart; PpiIndex < PpiEnd; PpiIndex++) {
      EFI_PEI_PPI_DESCRIPTOR *PpiDescriptor = Private->Ppi.Ppis.Entries[PpiIndex];
      if (CompareGuid (PpiDescriptor->Guid, NotifyDescriptor->Guid)) {
        DEBUG ((DEBUG_INFO, "Notify: PPI Guid: %g, Peim notify entry point: %p\n", NotifyDescriptor->Guid,
                (VOID *) NotifyDescriptor->Notify));
        NotifyDescriptor->Notify (Services (Private), NotifyDescriptor, PpiDescriptor->Ppi);
      }
    }
  }
}

}  // namespace

EFI_STATUS InternalPeiInstallPpi (PrivateData *Private, const EFI_PEI_PPI_DESCRIPTOR *PpiList, BOOLEAN Single) {
  if (PpiList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_PPI_LIST &List = Private->Ppi.Ppis;
  UINTN OldCount = List.CurrentCount;
  for (;;) {
    if ((PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      List.CurrentCount = OldCount;
      DEBUG ((DEBUG_ERROR, "ERROR -> InstallPpi: %g %p\n", PpiList->Guid, PpiList->Ppi));
      return EFI_INVALID_PARAMETER;
    }
    if (List.CurrentCount == List.MaxCount &&
        !GrowArray (List.Entries, List.MaxCount, PPI_GROWTH_STEP)) {
      // The database cannot take more: leave it as before the call.
      List.CurrentCount = OldCount;
      return EFI_OUT_OF_RESOURCES;
    }
    DEBUG ((DEBUG_INFO, "Install PPI: %g\n", PpiList->Guid));
    List.Entries[List.CurrentCount++] = (EFI_PEI_PPI_DESCRIPTOR *) PpiList;
    if (Single || (PpiList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
    PpiList++;
  }
  DispatchNotify (Private, NOTIFY_KIND::Callback, OldCount, List.CurrentCount, 0,
                  Private->Ppi.CallbackNotifies.CurrentCount);
  return EFI_SUCCESS;
}

EFI_STATUS InternalPeiNotifyPpi (PrivateData *Private, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList, BOOLEAN Single) {
  if (NotifyList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_CALLBACK_NOTIFY_LIST &Callbacks = Private->Ppi.CallbackNotifies;
  PEI_DISPATCH_NOTIFY_LIST &Dispatches = Private->Ppi.DispatchNotifies;
  UINTN OldCallbackCount = Callbacks.CurrentCount;
  UINTN OldDispatchCount = Dispatches.CurrentCount;
  for (;;) {
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) == 0) {
      Callbacks.CurrentCount = OldCallbackCount;
      Dispatches.CurrentCount = OldDispatchCount;
      DEBUG ((DEBUG_ERROR, "ERROR -> NotifyPpi: %g %p\n", NotifyList->Guid, (VOID *) NotifyList->Notify));
      return EFI_INVALID_PARAMETER;
    }
    BOOLEAN Grown = TRUE;
    // A descriptor with both kinds is a callback notify only.
    if ((NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      if (Callbacks.CurrentCount == Callbacks.MaxCount) {
        Grown = GrowArray (Callbacks.Entries, Callbacks.MaxCount, CALLBACK_NOTIFY_GROWTH_STEP);
      }
      if (Grown) {
        Callbacks.Entries[Callbacks.CurrentCount++] = (EFI_PEI_NOTIFY_DESCRIPTOR *) NotifyList;
      }
    } else {
      if (Dispatches.CurrentCount == Dispatches.MaxCount) {
        Grown = GrowArray (Dispatches.Entries, Dispatches.MaxCount, DISPATCH_NOTIFY_GROWTH_STEP);
      }
      if (Grown) {
        Dispatches.Entries[Dispatches.CurrentCount++] = (EFI_PEI_NOTIFY_DESCRIPTOR *) NotifyList;
      }
    }
    if (!Grown) {
      Callbacks.CurrentCount = OldCallbackCount;
      Dispatches.CurrentCount = OldDispatchCount;
      return EFI_OUT_OF_RESOURCES;
    }
    DEBUG ((DEBUG_INFO, "Register PPI Notify: %g\n", NotifyList->Guid));
    if (Single || (NotifyList->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      break;
    }
    NotifyList++;
  }
  // New callbacks see every PPI already installed; dispatch notifies wait
  // for the dispatch-notify pass.
  DispatchNotify (Private, NOTIFY_KIND::Callback, 0, Private->Ppi.Ppis.CurrentCount, OldCallbackCount,
                  Callbacks.CurrentCount);
  return EFI_SUCCESS;
}

VOID ProcessDispatchNotifyList (PrivateData *Private) {
  PEI_PPI_LIST &Ppis = Private->Ppi.Ppis;
  PEI_DISPATCH_NOTIFY_LIST &Dispatches = Private->Ppi.DispatchNotifies;
  do {
    // New dispatch notifies against the PPIs already matched.
    while (Dispatches.LastDispatchedCount != Dispatches.CurrentCount) {
      UINTN TempValue = Dispatches.CurrentCount;
      DispatchNotify (Private, NOTIFY_KIND::Dispatch, 0, Ppis.LastDispatchedCount, Dispatches.LastDispatchedCount,
                      Dispatches.CurrentCount);
      Dispatches.LastDispatchedCount = TempValue;
    }
    // New PPIs against every dispatch notify matched so far.
    while (Ppis.LastDispatchedCount != Ppis.CurrentCount) {
      UINTN TempValue = Ppis.CurrentCount;
      DispatchNotify (Private, NOTIFY_KIND::Dispatch, Ppis.LastDispatchedCount, Ppis.CurrentCount, 0,
                      Dispatches.LastDispatchedCount);
      Ppis.LastDispatchedCount = TempValue;
    }
  } while (Dispatches.LastDispatchedCount != Dispatches.CurrentCount);
}

EFI_STATUS EFIAPI PeiInstallPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  return InternalPeiInstallPpi (PEI_CORE_FROM_SERVICES (PeiServices), PpiList, FALSE);
}

EFI_STATUS EFIAPI PeiNotifyPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  return InternalPeiNotifyPpi (PEI_CORE_FROM_SERVICES (PeiServices), NotifyList, FALSE);
}

EFI_STATUS EFIAPI PeiReInstallPpi (const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == NULL || NewPpi == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  PEI_PPI_LIST &List = Private->Ppi.Ppis;
  UINTN Index;
  for (Index = 0; Index < List.CurrentCount; Index++) {
    if (List.Entries[Index] == OldPpi) {
      break;
    }
  }
  if (Index == List.CurrentCount) {
    return EFI_NOT_FOUND;
  }
  DEBUG ((DEBUG_INFO, "Reinstall PPI: %g\n", NewPpi->Guid));
  List.Entries[Index] = (EFI_PEI_PPI_DESCRIPTOR *) NewPpi;
  DispatchNotify (Private, NOTIFY_KIND::Callback, Index, Index + 1, 0, Private->Ppi.CallbackNotifies.CurrentCount);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeiLocatePpi (const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  PrivateData *Private = PEI_CORE_FROM_SERVICES (PeiServices);
  PEI_PPI_LIST &List = Private->Ppi.Ppis;
  for (UINTN Index = 0; Index < List.CurrentCount; Index++) {
    EFI_PEI_PPI_DESCRIPTOR *Descriptor = List.Entries[Index];
    if (CompareGuid (Guid, Descriptor->Guid)) {
      if (Instance == 0) {
        if (PpiDescriptor != NULL) {
          *PpiDescriptor = Descriptor;
        }
        if (Ppi != NULL) {
          *Ppi = Descriptor->Ppi;
        }
        return EFI_SUCCESS;
      }
      Instance--;
    }
  }
  return EFI_NOT_FOUND;
}
