// The driver-model commands' shared start and helpers.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

BOOLEAN Driver1Start (const CHAR16 *Command, const ParamItem *Table, BOOLEAN AlwaysAllowNumbers, ParamPackage **Package,
                      SHELL_STATUS *Result) {
  EFI_STATUS Status = ShellLibRefresh ();
  ASSERT_EFI_ERROR (Status);
  Status = CommandLibInit ();
  ASSERT_EFI_ERROR (Status);
  CHAR16 *Problem = NULL;
  *Package = NULL;
  Status = ParamPackageParse (Table, Package, &Problem, TRUE, AlwaysAllowNumbers);
  if (!EFI_ERROR (Status)) {
    *Result = SHELL_SUCCESS;
    return TRUE;
  }
  // Message 2 needs the offending text, so this branch asks for both the status and a Problem. The
  // text is freed only after the print that reads it.
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_UNKNOWN_FLAG, Driver1HiiHandle, Command, Problem);
    PoolFree (Problem);
    *Result = SHELL_INVALID_PARAMETER;
  } else if (Status == EFI_OUT_OF_RESOURCES) {
    *Result = SHELL_OUT_OF_RESOURCES;
  } else {
    // Any other parse error asserts; where asserts return, the command still ends with
    // SHELL_INVALID_PARAMETER.
    ASSERT_AS (FALSE, "FALSE");
    *Result = SHELL_INVALID_PARAMETER;
  }
  return FALSE;
}

EFI_HANDLE Driver1HandleArgument (const CHAR16 *Text) {
  UINT64 Number = 0;
  // Text is read as hexadecimal, so "1A" is index 26. The MAX_UINTN test matters where UINTN has
  // 32 bits: the cast below would otherwise cut a large number down to some other handle's index.
  if (Text == NULL || EFI_ERROR (ShellParseUint64 (Text, &Number, TRUE, FALSE)) || Number > MAX_UINTN) {
    return NULL;
  }
  return HandleAtIndex ((UINTN) Number);
}

SHELL_STATUS Driver1StatusOf (EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (Status == EFI_INVALID_PARAMETER) return SHELL_INVALID_PARAMETER;
  // Every remaining error becomes SHELL_NOT_FOUND, EFI_DEVICE_ERROR included, so the two specific
  // tests must come first.
  if (EFI_ERROR (Status)) return SHELL_NOT_FOUND;
  return SHELL_SUCCESS;
}

BOOLEAN Driver1HasProtocol (EFI_HANDLE Handle, const EFI_GUID *Guid) {
  return !EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) Guid, NULL, gImageHandle, NULL,
                                        EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

CHAR8 *Driver1Language (const CHAR16 *Value) {
  if (Value == NULL) {
    return NULL;
  }
  UINTN Length = StrLen (Value);
  // The extra zeroed byte terminates the copy, since the loop writes just Length characters.
  CHAR8 *Out = (CHAR8 *) PoolAllocZeroed (Length + 1);
  if (Out != NULL) {
    for (UINTN Index = 0; Index < Length; Index++) {
      // Each character keeps its low byte, which leaves ASCII codes such as "eng" unchanged.
      Out[Index] = (CHAR8) Value[Index];
    }
  }
  return Out;
}

UINTN Driver1RelationCount (EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask) {
  UINTN Count = 0;
  // A NULL list asks for the count alone, so there is nothing to free.
  return EFI_ERROR (HandlesByRelation (Driver, Controller, Mask, &Count, NULL)) ? 0 : Count;
}

UINTN Driver1ChildCount (EFI_HANDLE Controller) {
  UINTN Count = 0;
  EFI_HANDLE *List = NULL;
  EFI_STATUS Status = ChildControllerHandles (Controller, &Count, &List);
  // The list is freed before the status is looked at, so one returned along with an error is
  // released too.
  if (List != NULL) PoolFree (List);
  return EFI_ERROR (Status) ? 0 : Count;
}

CHAR16 *Driver1DeviceName (EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, const CHAR8 *Language) {
  CHAR16 *Name = NULL;
  if (gEfiShellProtocol == NULL || gEfiShellProtocol->GetDeviceName == NULL ||
      EFI_ERROR (gEfiShellProtocol->GetDeviceName (Handle, Flags, (CHAR8 *) Language, &Name))) {
    return NULL;
  }
  return Name;
}
