// Tokenseed, the configuration database's PEI half: the PEI image from the
// module's own file, served from a GUID HOB through PCD_PPI, the PI PCD PPI
// and the get-info PPIs, with set callbacks, one SKU change, the default
// variable store and the all-SKU copy left at the end of PEI for DXE.
#pragma once

#include "pi/pei_services.h"

// The module's file name; its callback table HOB carries the same name.
inline constexpr EFI_GUID gTokenseedFileGuid = {0x9B3ADA4F, 0xAE56, 0x4C24, {0x8D, 0xEA, 0xF0, 0x3B, 0x75, 0x58, 0xAE, 0x50}};

// Callbacks per token.
#define PCD_PEI_CALLBACKS_PER_TOKEN 8

extern "C" EFI_STATUS EFIAPI TokenseedEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
