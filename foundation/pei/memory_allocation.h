// Pool and pages in PEI images, through the PEI services.  Pool blocks are
// HOBs in the PEI heap and are never given back.
#pragma once

#include "uefi/memory.h"
#include "uefi/types.h"

// NULL on failure.
VOID *PeiPoolAlloc (UINTN AllocationSize);
VOID *PeiPoolAllocZeroed (UINTN AllocationSize);
VOID *PeiPoolAllocCopy (UINTN AllocationSize, const VOID *Buffer);

// NULL for 0 pages or on failure.  The plain forms allocate boot-services
// data.
VOID *PeiPagesAlloc (UINTN Pages);
VOID *PeiPagesAllocType (EFI_MEMORY_TYPE MemoryType, UINTN Pages);

// Pages whose address is a multiple of Alignment (a power of two).  Above
// one page of alignment the request is over-allocated and the unused head
// and tail are given back.
VOID *PeiPagesAllocAligned (EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);

VOID PeiPagesFree (VOID *Buffer, UINTN Pages);
