// Tokenbase, the configuration database's DXE half: its own DXE image and
// the PEI image Tokenseed left in a HOB, served as one numbering (PEI tokens
// 1..P, DXE tokens P+1..P+D) through PCD_PROTOCOL, the PI PCD protocol and
// the get-info protocols, with HII tokens kept in UEFI variables.
#pragma once

#include "uefi/uefi.h"

// The driver's file name: its DXE image is that file's raw section.
inline constexpr EFI_GUID gTokenbaseFileGuid = {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

extern "C" EFI_STATUS EFIAPI TokenbaseEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
