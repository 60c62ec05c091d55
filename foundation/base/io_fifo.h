// Port FIFO I/O: Count units moved between a buffer and one I/O port, safe
// inside an AMD SEV guest, and the SEV check behind it.
#pragma once

#include "uefi/types.h"

// TRUE in an SEV guest without SEV-ES, where the hypervisor cannot emulate
// string port instructions and each unit must go through a single access.
// Evaluated afresh on every call.
BOOLEAN SevStringIoMustUnroll (VOID);

// Count is in units of the access width; a count of 0 moves nothing.
VOID IoFifoRead8 (UINTN Port, UINTN Count, VOID *Buffer);
VOID IoFifoRead16 (UINTN Port, UINTN Count, VOID *Buffer);
VOID IoFifoRead32 (UINTN Port, UINTN Count, VOID *Buffer);
VOID IoFifoWrite8 (UINTN Port, UINTN Count, const VOID *Buffer);
VOID IoFifoWrite16 (UINTN Port, UINTN Count, const VOID *Buffer);
VOID IoFifoWrite32 (UINTN Port, UINTN Count, const VOID *Buffer);

#define CPUID_VERSION_INFO        0x00000001
#define CPUID_EXTENDED_FUNCTION   0x80000000
#define CPUID_MEMORY_ENCRYPTION   0x8000001F
#define MSR_SEV_STATUS            0xC0010131
