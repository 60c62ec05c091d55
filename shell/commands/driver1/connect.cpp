// connect, disconnect and reconnect: binding drivers to controllers and
// unbinding them, and connecting the console devices named by the console
// variables.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_binding.h"
#include "protocol/pci_io.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Id of a string in the package behind Driver1HiiHandle, printed when connect has connected
// nothing. The number must agree with that package's rows.
enum : EFI_STRING_ID { CONNECT_NONE = 26 };

// Flags each command accepts. reconnect passes its own command line on to the other two handlers,
// which parse it again with their tables, so a flag added to kReconnectParams must be known to
// both of them.
const ParamItem kConnectParams[] = {{u"-c", ParamFlag}, {u"-r", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kDisconnectParams[] = {{u"-r", ParamFlag}, {u"-nc", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kReconnectParams[] = {{u"-r", ParamFlag}, {NULL, ParamKindEnd}};

// TRUE while reconnect runs: connect then takes one more argument.
BOOLEAN mInReconnect = FALSE;

// Connects every PCI root bridge, then every USB host controller.
BOOLEAN ConnectUsbHostControllers (VOID) {
  // The bridges come first because connecting them lets the PCI bus driver create the PCI I/O
  // handles. The second list must therefore be fetched after the first loop, not together with the
  // first.
  BOOLEAN Any = FALSE;
  EFI_HANDLE *Bridges = HandlesWithProtocol (&gEfiPciRootBridgeIoProtocolGuid);
  // Handle lists end with NULL and may themselves be NULL, hence both tests. The result of
  // connecting a bridge is ignored; only a USB host controller that connects makes the function
  // return TRUE.
  for (EFI_HANDLE *Walk = Bridges; Walk != NULL && *Walk != NULL; Walk++) {
    gBS->ConnectController (*Walk, NULL, NULL, FALSE);
  }
  if (Bridges != NULL) PoolFree (Bridges);
  EFI_HANDLE *Devices = HandlesWithProtocol (&gEfiPciIoProtocolGuid);
  for (EFI_HANDLE *Walk = Devices; Walk != NULL && *Walk != NULL; Walk++) {
    EFI_PCI_IO_PROTOCOL *PciIo = NULL;
    UINT8 Class[3] = {0, 0, 0};
    if (EFI_ERROR (gBS->HandleProtocol (*Walk, (EFI_GUID *) &gEfiPciIoProtocolGuid, (VOID **) &PciIo)) ||
        PciIo == NULL || EFI_ERROR (PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, 9, 3, Class))) {
      continue;
    }
    // Class code bytes: programming interface, subclass, base class.
    if (Class[2] == 0x0C && Class[1] == 0x03 && !EFI_ERROR (gBS->ConnectController (*Walk, NULL, NULL, FALSE))) {
      Any = TRUE;
    }
  }
  if (Devices != NULL) PoolFree (Devices);
  return Any;
}

}  // namespace

// Shared by connect -c, disconnect -r and reconnect -r, which go through the names in this order.
const CHAR16 *const gDriver1ConsoleVariables[6] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                                   u"ErrOut",   u"ConIn",     u"ConOut"};

// Connects the devices named by one console variable, which may hold several path instances. One
// instance connected to its end is enough for success. A value that is no whole path, or has no
// instance, gives EFI_UNSUPPORTED; instances that all fail give EFI_NOT_FOUND; a read error is
// passed on.
EFI_STATUS ConnectFromDevicePaths (const CHAR16 *VariableName) {
  VOID *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GlobalVariableReadAlloc (VariableName, &Value, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A variable anyone may have written: its path must be whole before the
  // instances are walked.
  if (Value == NULL || DevicePathSizeLocal ((const EFI_DEVICE_PATH_PROTOCOL *) Value, Size) == 0) {
    if (Value != NULL) PoolFree (Value);
    return EFI_UNSUPPORTED;
  }
  BOOLEAN AnyInstance = FALSE;
  BOOLEAN Connected = FALSE;
  // Walker moves through the buffer that Value owns, so Value can be freed only after the loop.
  // Each Instance is a separate copy, freed at the end of its turn.
  EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) Value;
  while (Walker != NULL) {
    UINTN InstanceSize = 0;
    EFI_DEVICE_PATH_PROTOCOL *Instance = DevicePathNextInstance (&Walker, &InstanceSize);
    if (Instance == NULL) break;
    AnyInstance = TRUE;
    // Paths that begin with a USB class or WWID node describe a kind of device and not its place,
    // so no handle can be located for them. The host controllers are connected instead. The call
    // stands before the ||, so it runs even when an earlier instance has succeeded.
    if (DevicePathType (Instance) == MESSAGING_DEVICE_PATH &&
        (DevicePathSubType (Instance) == MSG_USB_CLASS_DP || DevicePathSubType (Instance) == MSG_USB_WWID_DP)) {
      Connected = ConnectUsbHostControllers () || Connected;
    } else {
      EFI_HANDLE Previous = NULL;
      // Each turn locates the deepest existing handle on the path and connects it with the rest of
      // the path, which can create the next handle down. For PciRoot/Pci/HD the search may start
      // at the root's handle, then find the Pci handle, then HD.
      while (TRUE) {
        EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
        EFI_HANDLE Handle = NULL;
        // Remaining is moved by the search, so it starts from Instance again on every turn.
        // Finding the same handle twice means the last connect created nothing further down;
        // without this test the loop would not end.
        if (EFI_ERROR (gBS->LocateDevicePath ((EFI_GUID *) &gEfiDevicePathProtocolGuid, &Remaining, &Handle)) ||
            Handle == Previous) {
          break;
        }
        Previous = Handle;
        if (EFI_ERROR (gBS->ConnectController (Handle, NULL, Remaining, FALSE))) {
          break;
        }
        // Nothing remains, so the whole path has been matched and its last device connected.
        // Leaving the loop any other way does not count as connected.
        if (IsDevicePathEnd (Remaining)) {
          Connected = TRUE;
          break;
        }
      }
    }
    PoolFree (Instance);
  }
  PoolFree (Value);
  if (!AnyInstance) {
    return EFI_UNSUPPORTED;
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Handles three forms: -c for the consoles, a controller with an optional driver, or a sweep over
// the handles with a device path. Success means that at least one connect worked, except with -c,
// where all six variables must succeed.
SHELL_STATUS EFIAPI ConnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"connect", kConnectParams, FALSE, &Package, &Result)) {
    return Result;
  }
  UINTN Count = ParamPackageCount (Package);
  BOOLEAN Consoles = ParamPackageHasFlag (Package, u"-c");
  BOOLEAN Recursive = ParamPackageHasFlag (Package, u"-r");
  // Count includes the command name. Under reconnect a third handle, the child that disconnect
  // used, is let through and then ignored: "reconnect 3A 12 5B" has a count of 4 and connects 3A
  // with 12.
  if (Count > (mInReconnect ? 4u : 3u) || (Consoles && Count > 1) || (Recursive && Count > 2) ||
      (Consoles && Recursive)) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"connect");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    BOOLEAN All = TRUE;
    for (const CHAR16 *Name : gDriver1ConsoleVariables) {
      // The call comes before && All, so the remaining variables are still tried after one has
      // failed.
      All = !EFI_ERROR (ConnectFromDevicePaths (Name)) && All;
    }
    ParamPackageFree (Package);
    return All ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
  }
  const CHAR16 *Param1 = ParamPackageGetRaw (Package, 1);
  const CHAR16 *Param2 = ParamPackageGetRaw (Package, 2);
  EFI_HANDLE Controller = Param1 == NULL ? NULL : Driver1HandleArgument (Param1);
  EFI_HANDLE Driver = Param2 == NULL ? NULL : Driver1HandleArgument (Param2);
  if (Param1 != NULL && Controller == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"connect", Param1);
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  // Only the second handle has to be a driver here. A driver given as the first and only handle is
  // valid too and selects the sweep further down.
  if (Param2 != NULL && (Driver == NULL || !Driver1HasProtocol (Driver, &gEfiDriverBindingProtocolGuid))) {
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"connect", Param2);
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Any = FALSE;
  if (Controller != NULL && Driver != NULL) {
    // ConnectController expects a list of driver handles that ends with NULL. This branch prints
    // its status on failure too, while the other two print successes only.
    EFI_HANDLE List[2] = {Driver, NULL};
    EFI_STATUS Status = gBS->ConnectController (Controller, List, NULL, Recursive);
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_RESULT, Driver1HiiHandle, u"Connect", HandleIndexOf (Controller), Status);
    Any = !EFI_ERROR (Status);
  } else if (Controller != NULL && !Driver1HasProtocol (Controller, &gEfiDriverBindingProtocolGuid)) {
    EFI_STATUS Status = gBS->ConnectController (Controller, NULL, NULL, Recursive);
    if (!EFI_ERROR (Status)) {
      ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_RESULT, Driver1HiiHandle, u"Connect", HandleIndexOf (Controller),
                       Status);
      Any = TRUE;
    }
  } else {
    // Every handle with a device path, to the one driver named or to all.
    EFI_HANDLE List[2] = {Controller, NULL};
    EFI_HANDLE *Handles = HandlesWithProtocol (&gEfiDevicePathProtocolGuid);
    // The list is a snapshot, so handles created during the walk are not visited; with -r
    // ConnectController goes down to the children itself.
    for (EFI_HANDLE *Walk = Handles; Walk != NULL && *Walk != NULL; Walk++) {
      EFI_STATUS Status = gBS->ConnectController (*Walk, Controller == NULL ? NULL : List, NULL, Recursive);
      if (!EFI_ERROR (Status)) {
        ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_RESULT, Driver1HiiHandle, u"Connect", HandleIndexOf (*Walk), Status);
        Any = TRUE;
      }
    }
    if (Handles != NULL) PoolFree (Handles);
  }
  ParamPackageFree (Package);
  if (!Any) {
    ShellPrintHiiAt (-1, -1, NULL, CONNECT_NONE, Driver1HiiHandle);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// With -r all handles are disconnected and no handle may be named. Without it one to three handles
// are taken: the controller, then optionally a driver and a child.
SHELL_STATUS EFIAPI DisconnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"disconnect", kDisconnectParams, FALSE, &Package, &Result)) {
    return Result;
  }
  UINTN Count = ParamPackageCount (Package);
  if (ParamPackageHasFlag (Package, u"-r")) {
    if (Count > 1) {
      ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"disconnect");
      ParamPackageFree (Package);
      return SHELL_INVALID_PARAMETER;
    }
    EFI_HANDLE *All = HandlesWithProtocol (NULL);
    for (EFI_HANDLE *Walk = All; Walk != NULL && *Walk != NULL; Walk++) {
      // The status is dropped, because a handle that no driver manages must not stop the sweep.
      gBS->DisconnectController (*Walk, NULL, NULL);
    }
    if (All != NULL) PoolFree (All);
    // The sweep has also taken the drivers off the console devices, so they are connected again
    // unless -nc forbids it.
    if (!ParamPackageHasFlag (Package, u"-nc")) {
      for (const CHAR16 *Name : gDriver1ConsoleVariables) {
        (VOID) ConnectFromDevicePaths (Name);  // each console on its own; none decides the result
      }
    }
    ParamPackageFree (Package);
    return SHELL_SUCCESS;
  }
  // -nc has a meaning only together with -r, which has returned above, so alone it is answered
  // like a missing argument.
  if (ParamPackageHasFlag (Package, u"-nc") || Count < 2) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_FEW, Driver1HiiHandle, u"disconnect");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 4) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"disconnect");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Text[3] = {ParamPackageGetRaw (Package, 1), ParamPackageGetRaw (Package, 2),
                           ParamPackageGetRaw (Package, 3)};
  EFI_HANDLE Handles[3] = {NULL, NULL, NULL};
  UINT64 Numbers[3] = {0, 0, 0};
  for (UINTN Index = 0; Index < 3; Index++) {
    // An argument not given stays NULL, which DisconnectController takes as all drivers for the
    // second handle and all children for the third.
    if (Text[Index] == NULL) continue;
    Handles[Index] = Driver1HandleArgument (Text[Index]);
    if (Handles[Index] == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"disconnect", Text[Index]);
      ParamPackageFree (Package);
      return SHELL_INVALID_PARAMETER;
    }
    // The numbers serve only the messages; the disconnect itself uses the handles.
    ShellParseUint64 (Text[Index], &Numbers[Index], TRUE, FALSE);
  }
  if (Handles[1] != NULL && !Driver1HasProtocol (Handles[1], &gEfiDriverBindingProtocolGuid)) {
    ShellPrintHiiAt (-1, -1, NULL, D1_NOT_A_VALID, Driver1HiiHandle, u"disconnect", (UINTN) Numbers[1],
                     u"driver handle");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gBS->DisconnectController (Handles[0], Handles[1], Handles[2]);
  // Numbers not given show as 0.
  ShellPrintHiiAt (-1, -1, NULL, D1_TRIPLE_RESULT, Driver1HiiHandle, u"Disconnect", (UINTN) Numbers[0],
                   (UINTN) Numbers[1], (UINTN) Numbers[2], Status);
  ParamPackageFree (Package);
  return Driver1StatusOf (Status);
}

// Runs disconnect and then connect on the same command line. Its own parse only checks the flags
// and looks for -r. If disconnect fails, connect is not run and the result of disconnect is
// returned.
SHELL_STATUS EFIAPI ReconnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Set before the handlers run and cleared on both ways out. Left set, it would let a later plain
  // connect accept a third handle.
  mInReconnect = TRUE;
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"reconnect", kReconnectParams, FALSE, &Package, &Result)) {
    mInReconnect = FALSE;
    return Result;
  }
  BOOLEAN All = ParamPackageHasFlag (Package, u"-r");
  ParamPackageFree (Package);
  Result = DisconnectCommandHandler (ImageHandle, SystemTable);
  if (Result == SHELL_SUCCESS) {
    if (All) {
      for (const CHAR16 *Name : gDriver1ConsoleVariables) {
        (VOID) ConnectFromDevicePaths (Name);  // as disconnect -r does
      }
    }
    Result = ConnectCommandHandler (ImageHandle, SystemTable);
  }
  mInReconnect = FALSE;
  return Result;
}
