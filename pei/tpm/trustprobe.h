// Trustprobe: finds, once per boot, which TPM answers at 0xFED40000 (a TPM
// 2.0 over TIS, FIFO or CRB, a TPM 1.2, or none), records it in the TPM
// tokens and announces it with PPIs.
#pragma once

#include "pi/pei_services.h"

extern "C" EFI_STATUS EFIAPI TrustprobemEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

// Sends a TPM 1.2 command through the TIS FIFO; Response receives up to
// *ResponseSize bytes, *ResponseSize their count.
EFI_STATUS Tpm12TisTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize);
