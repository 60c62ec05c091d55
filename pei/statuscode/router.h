// The PEI status-code router (Signalhub): installs the status-code PPI and
// fans every report out to the handlers registered through the handler PPI.
// The handlers live in GUID HOBs, which carry them into the later phases.
#pragma once

#include "pi/ppi/report_status_code_handler.h"
#include "pi/ppi/status_code.h"

// The module entry: its image is entered here by name, in both builds.
extern "C" EFI_STATUS EFIAPI SignalhubPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

EFI_STATUS EFIAPI SignalhubRegister (EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI SignalhubUnregister (EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI SignalhubReportStatusCode (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                             EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                             const EFI_STATUS_CODE_DATA *Data);
