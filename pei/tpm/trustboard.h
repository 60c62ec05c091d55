// Trustboard: on an S3 resume after a measured boot, sets the TPM 2.0
// platform hierarchy's authorisation to a random value nobody keeps, at
// the end of PEI.
#pragma once

#include "pi/pei_services.h"

extern "C" EFI_STATUS EFIAPI TrustboardEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

EFI_STATUS EFIAPI PlatformHierarchyEndOfPeiNotify (EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

// Changes the platform authorisation to a fresh random value.
EFI_STATUS RandomizePlatformAuth (VOID);
