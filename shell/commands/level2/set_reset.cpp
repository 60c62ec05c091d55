// The set command (shell environment variables) and the reset command
// (warm, cold, shutdown, optionally into the firmware's user interface).
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Shows, sets and deletes shell variables, and resets the machine. The set handler picks its
// action from -d and the number of names, then works through the shell's environment. The reset
// handler checks its flags, updates the firmware's indications if asked, and only then calls
// Reset, because ResetSystem does not come back on a real machine.
const ParamItem kSetParams[] = {{u"-d", ParamValue}, {u"-v", ParamFlag}, {NULL, ParamKindEnd}};
// The text after -w, -s or -c is handed to the firmware as reset data; -fwui takes none and
// combines with each of them.
const ParamItem kResetParams[] = {
  {u"-w", ParamValue}, {u"-s", ParamValue}, {u"-c", ParamValue}, {u"-fwui", ParamFlag}, {NULL, ParamKindEnd}};

constexpr UINT64 kBootToFirmwareUi = 0x1;

// Asks the firmware to start its user interface at the next boot, when it
// can.  FALSE when the variables cannot be read or written.
BOOLEAN RequestFirmwareUi (VOID) {
  UINT64 Supported = 0;
  UINTN Size = sizeof Supported;
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *) u"OsIndicationsSupported", (EFI_GUID *) &gEfiGlobalVariableGuid, NULL,
                                   &Size, &Supported)) ||
      Size != sizeof Supported) {
    return FALSE;
  }
  // Firmware without this feature is no failure: nothing is written and the reset goes ahead.
  if ((Supported & kBootToFirmwareUi) == 0) {
    return TRUE;
  }
  UINT64 Indications = 0;
  // GetVariable writes the size it found back, so it is set again before the second read.
  Size = sizeof Indications;
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *) u"OsIndications", (EFI_GUID *) &gEfiGlobalVariableGuid, NULL, &Size,
                                   &Indications)) ||
      Size != sizeof Indications) {
    // A missing or odd-sized variable counts as no indications; otherwise the bits already set are
    // kept by the OR below.
    Indications = 0;
  }
  Indications |= kBootToFirmwareUi;
  // Non-volatile, because the request has to outlast the reset that follows.
  return !EFI_ERROR (gRT->SetVariable ((CHAR16 *) u"OsIndications", (EFI_GUID *) &gEfiGlobalVariableGuid,
                                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS,
                                       sizeof Indications, &Indications));
}

VOID Reset (EFI_RESET_TYPE Type, const CHAR16 *Text) {
  if (Text != NULL && Text[0] != 0) {
    // The size is in bytes and includes the terminator: "bye" is passed as 8 bytes. Empty text is
    // treated like none.
    gRT->ResetSystem (Type, EFI_SUCCESS, StrSize (Text), (VOID *) Text);
  } else {
    gRT->ResetSystem (Type, EFI_SUCCESS, 0, NULL);
  }
}

}  // namespace

SHELL_STATUS EFIAPI SetCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"set", kSetParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const CHAR16 *Name = Params.Raw (1), *Value = Params.Raw (2);
  BOOLEAN Volatile = Params.Has (u"-v");
  // With -d the name is the flag's own value, so a positional name beside it is one too many, as
  // in "set -d x y".
  if (Params.Raw (3) != NULL || (Params.Has (u"-d") && Name != NULL)) {
    LEVEL2_PRINT (L2_TOO_MANY, u"set");
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.Has (u"-d")) {
    const CHAR16 *Deleted = Params.Value (u"-d");
    if (Deleted == NULL) {
      LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"set", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    if (gEfiShellProtocol == NULL || EFI_ERROR (gEfiShellProtocol->SetEnv (Deleted, u"", Volatile))) {
      LEVEL2_PRINT (L2_SET_NOT_DELETED, u"set", Deleted);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (Name == NULL) {
    const CHAR16 *Names = gEfiShellProtocol->GetEnv (NULL);
    // The names lie one after another, each with its terminator, and an empty one ends the list.
    // Stepping by length plus one goes from "x" to the name behind it.
    for (const CHAR16 *One = Names; One != NULL && *One != 0; One += StrLen (One) + 1) {
      const CHAR16 *Text = gEfiShellProtocol->GetEnv (One);
      LEVEL2_PRINT (L2_SET_DISPLAY, One, Text != NULL ? Text : u"");
    }
    return SHELL_SUCCESS;
  }
  if (Value != NULL) {
    EFI_STATUS Status = gEfiShellProtocol != NULL ? gEfiShellProtocol->SetEnv (Name, Value, Volatile) : EFI_UNSUPPORTED;
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_SET_FAILED, u"set", Name);
      // The top bit marks an EFI error; without it the number serves as the shell status.
      return (SHELL_STATUS) (Status & ~MAX_BIT);
    }
    return SHELL_SUCCESS;
  }
  const CHAR16 *Text = ShellEnvGet (Name);
  if (Text == NULL) {
    // An undefined name is only reported; the command still succeeds.
    LEVEL2_PRINT (L2_SET_NOT_DEFINED, u"set", Name);
  } else {
    LEVEL2_PRINT (L2_SET_DISPLAY, Name, Text);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ResetCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"reset", kResetParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (1) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"reset");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Warm = Params.Has (u"-w"), Shutdown = Params.Has (u"-s"), Cold = Params.Has (u"-c");
  // At most one kind of reset may be named. Naming none is allowed and falls through to the cold
  // reset below.
  if ((Warm && (Shutdown || Cold)) || (Shutdown && Cold)) {
    LEVEL2_PRINT (L2_TOO_MANY, u"reset");
    return SHELL_INVALID_PARAMETER;
  }
  // Must come before the reset, and a failure here leaves the machine running.
  if (Params.Has (u"-fwui") && !RequestFirmwareUi ()) {
    return SHELL_UNSUPPORTED;
  }
  if (Warm) {
    Reset (EfiResetWarm, Params.Value (u"-w"));
  } else if (Shutdown) {
    const CHAR16 *Text = Params.Value (u"-s");
    DEBUG ((DEBUG_INFO, "Reset with %s (%d bytes)\n", Text != NULL ? Text : u"", Text != NULL ? (int) StrSize (Text) : 0));
    Reset (EfiResetShutdown, Text);
  } else {
    Reset (EfiResetCold, Params.Value (u"-c"));
  }
  // Reached only where ResetSystem returns, as it does on the emulated machine.
  return SHELL_SUCCESS;
}
