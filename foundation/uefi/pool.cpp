// Pool and page wrappers over the boot services.  All pool is boot-services
// data.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

// Wraps firmware allocation so that failure comes back as NULL instead of a status. The zeroing
// and copying variants build on PoolAlloc, and PoolRealloc builds on the zeroing one. Pool blocks
// go back through PoolFree and pages through PagesFree, both of which assert that the firmware
// accepted them.
VOID *PoolAlloc (UINTN AllocationSize) {
  VOID *Memory;
  if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, AllocationSize, &Memory))) {
    return NULL;
  }
  return Memory;
}

VOID *PoolAllocZeroed (UINTN AllocationSize) {
  VOID *Memory = PoolAlloc (AllocationSize);
  if (Memory != NULL) {
    MemZero (Memory, AllocationSize);
  }
  return Memory;
}

VOID *PoolAllocCopy (UINTN AllocationSize, const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  // The source range must not wrap past the top of the address space: a buffer at
  // 0xFFFFFFFFFFFFFFF0 allows at most 16 bytes.
  ASSERT_AS (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1),
             "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)");
  VOID *Memory = PoolAlloc (AllocationSize);
  if (Memory != NULL) {
    MemCopy (Memory, Buffer, AllocationSize);
  }
  return Memory;
}

// Growing from 8 to 16 bytes copies 8 and leaves the rest zero. On failure the old buffer is
// neither freed nor changed, so the caller still owns it.
VOID *PoolRealloc (UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = PoolAllocZeroed (NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    MemCopy (NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    PoolFree (OldBuffer);
  }
  return NewBuffer;
}

VOID PoolFree (VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool (Buffer);
  ASSERT_EFI_ERROR (Status);
}

VOID *PagesAlloc (UINTN Pages) {
  if (Pages == 0) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR (gBS->AllocatePages (AllocateAnyPages, EfiBootServicesData, Pages, &Memory))) {
    return NULL;
  }
  return (VOID *) (UINTN) Memory;
}

VOID PagesFree (VOID *Buffer, UINTN Pages) {
  ASSERT_AS (Pages != 0, "Pages != 0");
  EFI_STATUS Status = gBS->FreePages ((EFI_PHYSICAL_ADDRESS) (UINTN) Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}
