// The bcfg command: the boot and driver options and their order lists.
#pragma once

#include "protocol/shell.h"
#include "shell/core/string_package.h"
#include "uefi/uefi.h"

// The bcfg string package: messages 2 to 26 and the help page 27.
extern const SHELL_STRING_ROW gBcfgStringRows[];

SHELL_STATUS EFIAPI BcfgCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
const CHAR16 *EFIAPI BcfgManFileName (VOID);
