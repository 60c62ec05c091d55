// Foundation routines the compressor uses (placeholder until the foundation's
// memory and pool families land).
#pragma once

#include "uefi/types.h"

VOID *EFIAPI MemCopy (VOID *Destination, const VOID *Source, UINTN Length);
VOID *EFIAPI MemZero (VOID *Buffer, UINTN Length);
VOID *EFIAPI PoolAllocZeroed (UINTN Size);
VOID EFIAPI PoolFree (VOID *Buffer);
