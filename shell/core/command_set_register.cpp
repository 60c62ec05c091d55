// The registration frame: the blocks of the command sets run in order, each
// adding its string package and registering its commands and aliases.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_sets.h"
#include "shell/core/env_store.h"

namespace {

EFI_STATUS PackageAdd (const SHELL_COMMAND_SET *Set, EFI_HANDLE ImageHandle) {
  *Set->HiiHandle = StringPackageRegister (Set->PackageListGuid, ImageHandle, Set->Strings);
  return *Set->HiiHandle != NULL ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

VOID RowsRegister (const SHELL_COMMAND_SET *Set, const SHELL_COMMAND_ROW *Rows, const CHAR16 *Profile) {
  for (const SHELL_COMMAND_ROW *Row = Rows; Row->Name != NULL; Row++) {
    EFI_STATUS Status = RegisterShellCommand (Row->Name, Row->Handler, Set->ManFileName, Row->Level, Profile,
                                              Row->CanSetLastError, *Set->HiiHandle, Row->HelpStringId);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a: %s of %s not registered: %r\n", __func__, Row->Name, Set->Name, Status));
    }
  }
}

VOID PackageRemove (EFI_HII_HANDLE *Handle) {
  if (Handle != NULL && *Handle != NULL) {
    HiiPackagesRemove (*Handle);
    *Handle = NULL;
  }
}

}  // namespace

EFI_STATUS RegisterBcfgCommand (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Profile) {
  if (EFI_ERROR (PackageAdd (&gBcfgCommandSet, ImageHandle))) {
    return EFI_DEVICE_ERROR;
  }
  RowsRegister (&gBcfgCommandSet, gBcfgCommandSet.Commands, Profile);
  return EFI_SUCCESS;
}

VOID ShellCommandSetsRegister (const SHELL_COMMAND_SET *Sets, UINTN Count, EFI_HANDLE ImageHandle) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const SHELL_COMMAND_SET *Set = &Sets[Index];
    if (Set->Kind == SHELL_SET_KIND::Install1) {
      if (BcfgHiiHandle == NULL && !CommandIsRegistered (u"bcfg")) {
        EFI_STATUS Status = RegisterBcfgCommand (ImageHandle, gST, Set->Profile);
        if (EFI_ERROR (Status)) {
          DEBUG ((DEBUG_ERROR, "%a: bcfg not registered with %s: %r\n", __func__, Set->Name, Status));
        }
      }
      continue;
    }
    if (EFI_ERROR (PackageAdd (Set, ImageHandle))) {
      // A set without its strings stays out; the shell runs without it.  No
      // assertion: a platform whose HII database refuses the package must
      // still get a shell.
      DEBUG ((DEBUG_ERROR, "%a: the strings of %s could not be added: %r\n", __func__, Set->Name,
              EFI_DEVICE_ERROR));
      continue;
    }
    RowsRegister (Set, Set->Commands, Set->Profile);
    for (const SHELL_ALIAS_ROW *Alias = Set->Aliases; Alias->Alias != NULL; Alias++) {
      EFI_STATUS Status = RegisterShellAlias (Alias->Command, Alias->Alias);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "%a: alias %s not registered: %r\n", __func__, Alias->Alias, Status));
      }
    }
    RowsRegister (Set, Set->CommandsAfterAliases, Set->Profile);
    // bcfg joins Debug1 only when no set before it brought one.
    if (Set->Kind == SHELL_SET_KIND::Debug1 && BcfgHiiHandle == NULL && !CommandIsRegistered (u"bcfg")) {
      EFI_STATUS Status = RegisterBcfgCommand (ImageHandle, gST, Set->Profile);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "%a: bcfg not registered with %s: %r\n", __func__, Set->Name, Status));
      }
    }
  }
}

VOID ShellCommandSetsUnregister (const SHELL_COMMAND_SET *Sets, UINTN Count) {
  for (UINTN Index = Count; Index-- > 0;) {
    const SHELL_COMMAND_SET *Set = &Sets[Index];
    // bcfg's package goes where its block stands, or just before Debug1's.
    if (Set->Kind != SHELL_SET_KIND::Plain) {
      PackageRemove (&BcfgHiiHandle);
    }
    if (Set->Kind != SHELL_SET_KIND::Install1) {
      PackageRemove (Set->HiiHandle);
    }
  }
}

EFI_STATUS ShellProfilesVariableSet (VOID) {
  return EnvSetVariable (u"profiles", mProfileList != NULL ? mProfileList : u"", TRUE);
}
