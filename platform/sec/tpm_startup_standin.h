// The TPM driver's stand-in modules (see tpm_startup_standin.cpp).
#pragma once

#include "pi/pei_services.h"

// Starts the TPM, builds the event-log HOB, marks the boot an S3 resume.
extern "C" EFI_STATUS EFIAPI S3ResumeMarkEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
// The same, leaving the boot mode to the platform module.
extern "C" EFI_STATUS EFIAPI TpmStartupStandInEntry (EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices);
