// The driver-model command set: dh, devices, devtree, drivers, openinfo,
// unload, connect, disconnect, reconnect, drvdiag and drvcfg.
#pragma once

#include "protocol/shell.h"
#include "shell/core/string_package.h"
#include "uefi/uefi.h"

// The set's string package: its messages and help pages 87 to 97.
extern const SHELL_STRING_ROW gDriver1StringRows[];

SHELL_STATUS EFIAPI DhCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevTreeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpenInfoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ConnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvDiagCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvCfgCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
