// The shell protocol's device-name and GUID-name members, answered from
// this library's handle relations and name tables.  The shell core sits
// below this library, so it reaches them through its seam table, which
// ShellGuidNamesConnect fills.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_binding.h"
#include "shell/core/buffer_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

// The name the driver gives Controller (Child NULL) or its Child: a pool
// copy, or NULL.
CHAR16 *ControllerNameFrom (EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  EFI_COMPONENT_NAME2_PROTOCOL *Name = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Driver, &gEfiComponentName2ProtocolGuid, (VOID **) &Name, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR (gBS->OpenProtocol (Driver, &gEfiComponentNameProtocolGuid, (VOID **) &Name, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  if (Name == NULL || Name->GetControllerName == NULL) {
    return NULL;
  }
  CHAR8 *Best = DriverBestLanguage (Name->SupportedLanguages, Language);
  CHAR16 *Text = NULL;
  EFI_STATUS Status = Name->GetControllerName (Name, Controller, Child, Best, &Text);
  if (Best != NULL) {
    PoolFree (Best);
  }
  // The driver keeps its text; the caller gets its own.
  return (EFI_ERROR (Status) || Text == NULL) ? NULL : (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
}

// The first name a driver managing Controller gives it (Child NULL) or its
// Child.
CHAR16 *NameFromDrivers (EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = NULL;
  if (EFI_ERROR (HandlesByRelation (NULL, Controller, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER, &Count,
                                    &Drivers))) {
    return NULL;
  }
  CHAR16 *Text = NULL;
  for (UINTN Index = 0; Index < Count && Text == NULL; Index++) {
    Text = ControllerNameFrom (Drivers[Index], Controller, Child, Language);
  }
  PoolFree (Drivers);
  return Text;
}

// The shell core has checked the arguments.
EFI_STATUS EFIAPI ShellGetDeviceName (EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                      CHAR16 **Name) {
  CHAR16 *Text = NULL;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    Text = NameFromDrivers (Handle, NULL, Language);
    UINTN Count = 0;
    EFI_HANDLE *Parents = NULL;
    if (Text == NULL && !EFI_ERROR (HandlesByRelation (NULL, Handle, HANDLE_REL_PARENT, &Count, &Parents))) {
      for (UINTN Index = 0; Index < Count && Text == NULL; Index++) {
        Text = NameFromDrivers (Parents[Index], Handle, Language);
      }
      PoolFree (Parents);
    }
  }
  if (Text == NULL && (Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (!EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Path)) && Path != NULL) {
      Text = DevicePathToText (Path, TRUE, TRUE);
    }
  }
  *Name = Text;
  return Text == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellRegisterGuidName (const EFI_GUID *Guid, const CHAR16 *Name) {
  return RegisterGuidName (Guid, Name);
}

EFI_STATUS EFIAPI ShellGetGuidName (const EFI_GUID *Guid, const CHAR16 **Name) {
  CHAR16 *Text = GuidToProtocolName (Guid, NULL);
  if (Text != NULL && *Text == 0) {
    PoolFree (Text);
    Text = NULL;
  }
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  // The shell frees it after the command line, as its other returned texts.
  *Name = (const CHAR16 *) BufferToFreeAdd (Text);
  return *Name == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellGetGuidFromName (const CHAR16 *Name, EFI_GUID *Guid) {
  EFI_GUID *Found = NULL;
  EFI_STATUS Status = ProtocolNameToGuid (Name, NULL, &Found);
  if (!EFI_ERROR (Status)) {
    MemCopy (Guid, Found, sizeof (EFI_GUID));
  }
  return Status;
}

}  // namespace

VOID ShellGuidNamesConnect (VOID) {
  gShellCoreSeams.GetDeviceName = ShellGetDeviceName;
  gShellCoreSeams.RegisterGuidName = ShellRegisterGuidName;
  gShellCoreSeams.GetGuidName = ShellGetGuidName;
  gShellCoreSeams.GetGuidFromName = ShellGetGuidFromName;
}
