// Signalsink: keeps the last status codes of PEI in a ring in a GUID HOB,
// through one handler registered with the status-code router.
#pragma once

#include "pi/memory_status_code_record.h"
#include "pi/ppi/report_status_code_handler.h"

// The module entry: its image is entered here by name, in both builds.
extern "C" EFI_STATUS EFIAPI SignalsinkPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

EFI_STATUS EFIAPI RecordStatusCodeInMemory (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                            EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                            const EFI_STATUS_CODE_DATA *Data);
