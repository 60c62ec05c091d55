// Installed once the TPM register block may be touched: under SEV-ES only
// after it has been mapped unencrypted.  No interface.
#pragma once

#include "uefi/types.h"

inline constexpr EFI_GUID gTpmMmioAccessiblePpiGuid = {0x35C84FF2, 0x7BFE, 0x453D, {0x84, 0x5F, 0x68, 0x3A, 0x49, 0x2C, 0xF7, 0xB7}};
