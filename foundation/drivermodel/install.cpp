// Installing and removing a driver binding with its component-name
// protocols, and the parent-child test through open-protocol records.
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// One install or uninstall call for the binding and whichever component
// names are given.
EFI_STATUS Multiple (BOOLEAN Install, EFI_HANDLE *Handle, EFI_DRIVER_BINDING_PROTOCOL *Binding,
                     const EFI_COMPONENT_NAME_PROTOCOL *Name, const EFI_COMPONENT_NAME2_PROTOCOL *Name2) {
  // The casts drop const and give the variable argument list plain VOID pointers.
  VOID *B = Binding, *N = (VOID *) Name, *N2 = (VOID *) Name2;
  const EFI_GUID *BG = &gEfiDriverBindingProtocolGuid;
  const EFI_GUID *NG = &gEfiComponentNameProtocolGuid;
  const EFI_GUID *N2G = &gEfiComponentName2ProtocolGuid;
  // A list of GUID and interface pairs cannot skip a pair: leaving a name out means leaving out
  // its GUID too, hence one call for each combination. Keeping to a single call matters because
  // the firmware undoes the whole list if one protocol fails to install.
  if (Install) {
    if (Name != NULL && Name2 != NULL) {
      return gBS->InstallMultipleProtocolInterfaces (Handle, BG, B, NG, N, N2G, N2, NULL);
    }
    if (Name != NULL) {
      return gBS->InstallMultipleProtocolInterfaces (Handle, BG, B, NG, N, NULL);
    }
    if (Name2 != NULL) {
      return gBS->InstallMultipleProtocolInterfaces (Handle, BG, B, N2G, N2, NULL);
    }
    return gBS->InstallMultipleProtocolInterfaces (Handle, BG, B, NULL);
  }
  // Removal takes the handle by value and must name the same interface pointers that were
  // installed.
  if (Name != NULL && Name2 != NULL) {
    return gBS->UninstallMultipleProtocolInterfaces (*Handle, BG, B, NG, N, N2G, N2, NULL);
  }
  if (Name != NULL) {
    return gBS->UninstallMultipleProtocolInterfaces (*Handle, BG, B, NG, N, NULL);
  }
  if (Name2 != NULL) {
    return gBS->UninstallMultipleProtocolInterfaces (*Handle, BG, B, N2G, N2, NULL);
  }
  return gBS->UninstallMultipleProtocolInterfaces (*Handle, BG, B, NULL);
}

}  // namespace

// Fills in the binding before it is published, then replaces its handle with the one the firmware
// returned. If the install fails, the binding keeps the handle passed in, which may be NULL. The
// binding and name structures must outlive the installation, since the firmware stores their
// addresses.
EFI_STATUS DriverModelInstall (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle,
                               const EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                               const EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  ASSERT_AS (DriverBinding != NULL, "DriverBinding != ((void *) 0)");
  // Repeats the asserted condition so that a NULL binding is still refused where execution
  // continues past the assertion.
  if (DriverBinding == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  DriverBinding->ImageHandle = ImageHandle;
  DriverBinding->DriverBindingHandle = DriverBindingHandle;
  // A local copy, because the install call writes a newly created handle through this pointer.
  EFI_HANDLE Handle = DriverBindingHandle;
  EFI_STATUS Status = Multiple (TRUE, &Handle, DriverBinding, ComponentName, ComponentName2);
  ASSERT_EFI_ERROR (Status);
  if (!EFI_ERROR (Status)) {
    // A new handle when none was given.
    DriverBinding->DriverBindingHandle = Handle;
  }
  return Status;
}

EFI_STATUS DriverModelInstall (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable,
                               EFI_DRIVER_BINDING_PROTOCOL *DriverBinding, EFI_HANDLE DriverBindingHandle) {
  return DriverModelInstall (ImageHandle, SystemTable, DriverBinding, DriverBindingHandle, NULL, NULL);
}

// Pass the same names as at installation: a protocol given as NULL here is not included in the
// removal. The binding's own handle field is left unchanged afterwards.
EFI_STATUS DriverModelUninstall (EFI_DRIVER_BINDING_PROTOCOL *DriverBinding,
                                 const EFI_COMPONENT_NAME_PROTOCOL *ComponentName,
                                 const EFI_COMPONENT_NAME2_PROTOCOL *ComponentName2) {
  ASSERT_AS (DriverBinding != NULL, "DriverBinding != ((void *) 0)");
  if (DriverBinding == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = DriverBinding->DriverBindingHandle;
  EFI_STATUS Status = Multiple (FALSE, &Handle, DriverBinding, ComponentName, ComponentName2);
  ASSERT_EFI_ERROR (Status);
  return Status;
}

// Searches the firmware's records of who has the protocol open on the controller; which agent
// opened it does not matter.
EFI_STATUS ChildHandleTest (EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = NULL;
  UINTN Count = 0;
  // A controller without the protocol ends here as well, so callers see one answer for "not a
  // child" and for a failed query.
  if (EFI_ERROR (gBS->OpenProtocolInformation (ControllerHandle, ProtocolGuid, &Entries, &Count))) {
    return EFI_UNSUPPORTED;
  }
  EFI_STATUS Status = EFI_UNSUPPORTED;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Both conditions must hold in the same record: a handle can also appear through another kind
    // of open, such as a plain get.
    if (Entries[Index].ControllerHandle == ChildHandle &&
        (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0) {
      Status = EFI_SUCCESS;
      break;
    }
  }
  // The firmware allocated the array from pool for the caller, so it is freed whether or not a
  // match was found.
  if (Entries != NULL) {
    PoolFree (Entries);
  }
  return Status;
}
