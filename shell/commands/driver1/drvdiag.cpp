// drvdiag: which driver, controller and child combinations can be
// diagnosed, or running a driver's diagnostics on them.
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_diagnostics.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Lists the driver, controller and child handle combinations open to diagnostics, or runs the
// diagnostics and prints a status for each combination. The command handler turns its arguments
// into up to three handles, then walks nested loops over drivers, controllers and children. Giving
// none of -s, -e and -m selects listing; giving one selects a run of that type, where the
// innermost loop calls RunOne. Whatever the user did not name is looked up: drivers by protocol,
// controllers by their relation to the driver.
enum : EFI_STRING_ID { DIAG_TITLE = 21, DIAG_DRIVER = 22, DIAG_NO_CONTROLLERS = 23, DIAG_LINE = 86 };

// Only -l takes a value; the rest are plain switches. The NULL entry ends the table.
const ParamItem kDrvDiagParams[] = {
  {u"-c", ParamFlag}, {u"-s", ParamFlag}, {u"-e", ParamFlag}, {u"-m", ParamFlag}, {u"-l", ParamValue},
  {NULL, ParamKindEnd},
};

// Runs the driver's diagnostics (version 2 unless an older-style language
// was asked for, or version 2 is missing).
EFI_STATUS RunOne (EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_DIAGNOSTIC_TYPE Type,
                   const CHAR8 *Language) {
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL *Diag = NULL;
  // A tag like "en-US" has '-' third; the length is checked first so a
  // one-letter language is not read past its end.
  BOOLEAN Rfc = Language == NULL || (Language[0] != 0 && Language[1] != 0 && Language[2] == '-');
  // Starting from an error makes the older protocol the next attempt when version 2 is skipped, as
  // for "eng", whose third character is 'g'. The same test catches a failed version 2 open.
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (Rfc) {
    // Both protocol versions share one structure layout, so a single pointer type serves for
    // either. A GET_PROTOCOL open needs no matching close.
    Status = gBS->OpenProtocol (Driver, (EFI_GUID *) &gEfiDriverDiagnostics2ProtocolGuid, (VOID **) &Diag,
                                gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (EFI_ERROR (Status)) {
    Status = gBS->OpenProtocol (Driver, (EFI_GUID *) &gEfiDriverDiagnosticsProtocolGuid, (VOID **) &Diag,
                                gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  // A successful open that still yields no interface is reported as unsupported, so Diag can be
  // used below.
  if (EFI_ERROR (Status) || Diag == NULL) {
    return EFI_ERROR (Status) ? Status : EFI_UNSUPPORTED;
  }
  CHAR8 *Best = DriverBestLanguage (Diag->SupportedLanguages, Language);
  EFI_GUID *ErrorType = NULL;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = NULL;
  Status = Diag->RunDiagnostics (Diag, Controller, Child, Type, Best, &ErrorType, &BufferSize, &Buffer);
  if (Best != NULL) PoolFree (Best);
  // The driver hands both out for the caller to free.
  if (ErrorType != NULL) gBS->FreePool (ErrorType);
  if (Buffer != NULL) gBS->FreePool (Buffer);
  return Status;
}

}  // namespace

// Once the start succeeds, the handler owns the package, and each early return has to free it.
SHELL_STATUS EFIAPI DrvDiagCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"drvdiag", kDrvDiagParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // The switches are added up so that a mix is caught: -s with -e gives 2 and is refused.
  UINTN Types = (ParamPackageHasFlag (Package, u"-s") ? 1 : 0) + (ParamPackageHasFlag (Package, u"-e") ? 1 : 0) +
                (ParamPackageHasFlag (Package, u"-m") ? 1 : 0);
  // Handles are read from positions 1 to 3, so position 0 counts too and three handles make 4.
  if (ParamPackageCount (Package) > 4 || Types > 1) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"drvdiag");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ParamPackageHasFlag (Package, u"-l") && ParamPackageGetValue (Package, u"-l") == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"drvdiag", u"-l");
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  // When listing, Type below falls through to standard but is not used.
  BOOLEAN List = Types == 0;
  EFI_DRIVER_DIAGNOSTIC_TYPE Type = ParamPackageHasFlag (Package, u"-e")   ? EfiDriverDiagnosticTypeExtended
                                    : ParamPackageHasFlag (Package, u"-m") ? EfiDriverDiagnosticTypeManufacturing
                                                                             : EfiDriverDiagnosticTypeStandard;
  // A handle number that maps to nothing is refused: taken as not given,
  // a typo would widen a run to every driver and controller.
  EFI_HANDLE Given[3] = {NULL, NULL, NULL};
  // Positions 1, 2 and 3 hold the driver, controller and child in that order; a missing one stays
  // NULL, meaning not given.
  for (UINTN Index = 0; Index < 3; Index++) {
    const CHAR16 *Text = ParamPackageGetRaw (Package, Index + 1);
    if (Text == NULL) continue;
    Given[Index] = Driver1HandleArgument (Text);
    if (Given[Index] == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"drvdiag", Text);
      ParamPackageFree (Package);
      return SHELL_INVALID_PARAMETER;
    }
  }
  BOOLEAN Children = ParamPackageHasFlag (Package, u"-c");
  // -c asks for the children to be looked up, which conflicts with naming one.
  if (Children && Given[2] != NULL) {
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  // This must come before the package is freed, because the -l text is read from it.
  CHAR8 *Language = Driver1Language (ParamPackageGetValue (Package, u"-l"));
  ParamPackageFree (Package);

  EFI_HANDLE *Drivers = NULL;
  // The NULL second entry ends the list, so the driver loop can walk a named driver just as it
  // walks a search result.
  EFI_HANDLE One[2] = {Given[0], NULL};
  if (Given[0] == NULL) {
    const EFI_GUID *Both[] = {&gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid, NULL};
    Drivers = HandlesWithProtocols (Both);
  }
  EFI_HANDLE *DriverList = Given[0] != NULL ? One : Drivers;
  EFI_STATUS Last = EFI_SUCCESS;
  // Reached only when the search finds nothing. A named driver lacking both protocols gets past
  // here and shows up as an error status from RunOne.
  if (DriverList == NULL || DriverList[0] == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_PROTOCOL_REQUIRED, Driver1HiiHandle, u"drvdiag",
                     u"gEfiDriverDiagnosticsProtocolGuid", &gEfiDriverDiagnosticsProtocolGuid);
    ShellPrintHiiAt (-1, -1, NULL, D1_PROTOCOL_REQUIRED, Driver1HiiHandle, u"drvdiag",
                     u"gEfiDriverDiagnostics2ProtocolGuid", &gEfiDriverDiagnostics2ProtocolGuid);
    Last = EFI_NOT_FOUND;
  } else {
    if (List) {
      ShellPrintHiiAt (-1, -1, NULL, DIAG_TITLE, Driver1HiiHandle);
    }
    for (EFI_HANDLE *Driver = DriverList; *Driver != NULL; Driver++) {
      if (List) {
        ShellPrintHiiAt (-1, -1, NULL, DIAG_DRIVER, Driver1HiiHandle, HandleIndexOf (*Driver));
      }
      UINTN ControllerCount = 0;
      EFI_HANDLE *Controllers = NULL;
      EFI_HANDLE OneController[1] = {Given[1]};
      if (Given[1] == NULL) {
        // A failed lookup counts as no controllers, so the remaining drivers are still handled.
        if (EFI_ERROR (HandlesByRelation (*Driver, NULL, HANDLE_REL_CONTROLLER | HANDLE_REL_DEVICE, &ControllerCount,
                                          &Controllers))) {
          ControllerCount = 0;
        }
      } else {
        // A named controller is used as given, without checking that this driver manages it.
        ControllerCount = 1;
      }
      EFI_HANDLE *ControllerList = Given[1] != NULL ? OneController : Controllers;
      if (ControllerCount == 0) {
        if (List) ShellPrintHiiAt (-1, -1, NULL, DIAG_NO_CONTROLLERS, Driver1HiiHandle);
      } else if (List) {
        ShellPrintAt (-1, -1, u"\r\n");
      }
      for (UINTN C = 0; C < ControllerCount; C++) {
        // Without -c there is exactly one pass per controller. If no child was named, that pass
        // has a NULL child, which addresses the controller itself and prints as 0. With -c the
        // count comes from the lookup, so a controller without children gives no line and no run.
        UINTN ChildCount = 1;
        EFI_HANDLE *Kids = NULL;
        EFI_HANDLE OneChild[1] = {Given[2]};
        if (Children) {
          if (EFI_ERROR (HandlesByRelation (*Driver, ControllerList[C], HANDLE_REL_CHILD | HANDLE_REL_DEVICE,
                                            &ChildCount, &Kids))) {
            ChildCount = 0;
          }
        }
        EFI_HANDLE *ChildList = Children ? Kids : OneChild;
        for (UINTN K = 0; K < ChildCount; K++) {
          EFI_HANDLE Child = ChildList[K];
          UINTN ChildNumber = Child == NULL ? 0 : HandleIndexOf (Child);
          if (List) {
            ShellPrintHiiAt (-1, -1, NULL, DIAG_LINE, Driver1HiiHandle, HandleIndexOf (*Driver),
                             HandleIndexOf (ControllerList[C]), ChildNumber);
          } else {
            EFI_STATUS Status = RunOne (*Driver, ControllerList[C], Child, Type, Language);
            ShellPrintHiiAt (-1, -1, NULL, D1_TRIPLE_RESULT, Driver1HiiHandle, u"DrvDiag", HandleIndexOf (*Driver),
                             HandleIndexOf (ControllerList[C]), ChildNumber, Status);
            // A failure does not stop the loop, and a later success does not clear it: results of
            // success, error, success still end in that error.
            if (EFI_ERROR (Status)) Last = Status;
          }
        }
        // Kids is looked up afresh for each controller and Controllers for each driver, so each is
        // freed at the end of its own pass.
        if (Kids != NULL) PoolFree (Kids);
      }
      if (Controllers != NULL) PoolFree (Controllers);
    }
  }
  // Drivers is freed rather than DriverList, which may point at the local array One.
  if (Drivers != NULL) PoolFree (Drivers);
  if (Language != NULL) PoolFree (Language);
  return Driver1StatusOf (Last);
}
