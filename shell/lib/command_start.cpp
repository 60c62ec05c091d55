// The start every command set's handlers share.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

// Gives command handlers one way to turn their command line into a parameter package, optionally
// refreshing the shell library and collation first, and reports a rejected flag itself so that the
// handler need only return the status.
SHELL_STATUS CommandParamStart (const CHAR16 *Command, const ParamItem *Table, BOOLEAN Refresh,
                                BOOLEAN AlwaysAllowNumbers, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID UnknownFlagId,
                                ParamPackage **Package) {
  *Package = NULL;
  if (Refresh) {
    EFI_STATUS Status = ShellLibRefresh ();
    ASSERT_EFI_ERROR (Status);
    Status = CommandLibInit ();
    ASSERT_EFI_ERROR (Status);
  }
  CHAR16 *Problem = NULL;
  EFI_STATUS Status = ParamPackageParse (Table, Package, &Problem, TRUE, AlwaysAllowNumbers);
  if (EFI_ERROR (Status)) {
    // Only this status together with a returned text means an unknown flag; the text is freed once
    // printed.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      ShellPrintHiiAt (-1, -1, NULL, UnknownFlagId, HiiHandle, Command, Problem);
      PoolFree (Problem);
      return SHELL_INVALID_PARAMETER;
    }
    ASSERT_AS (FALSE, "parsing the command line");
    return SHELL_OUT_OF_RESOURCES;
  }
  return SHELL_SUCCESS;
}
