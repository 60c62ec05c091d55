// Clearwindow: maps the TPM register block unencrypted in an SEV-ES guest,
// then announces that the block is accessible.
#pragma once

#include "pi/pei_services.h"

#define TPM_MMIO_BASE   0xFED40000
#define TPM_MMIO_LENGTH 0x5000

// The module entry.  Returns EFI_ABORTED whenever it returns: the module
// stays in no list, and the dispatcher ignores the result.
extern "C" EFI_STATUS EFIAPI ClearwindowmEntryPoint (EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices);
