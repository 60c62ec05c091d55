// Pool and page wrappers over the boot services.  All pool is boot-services
// data.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

// Byte loops until the base memory routines join the library.
static VOID PoolZeroBytes (VOID *Buffer, UINTN Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *) Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
}

static VOID PoolCopyBytes (VOID *Destination, const VOID *Source, UINTN Length) {
  volatile UINT8 *To = (volatile UINT8 *) Destination;
  const UINT8 *From = (const UINT8 *) Source;
  for (UINTN Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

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
    PoolZeroBytes (Memory, AllocationSize);
  }
  return Memory;
}

VOID *PoolAllocCopy (UINTN AllocationSize, const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  ASSERT_AS (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1),
             "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)");
  VOID *Memory = PoolAlloc (AllocationSize);
  if (Memory != NULL) {
    PoolCopyBytes (Memory, Buffer, AllocationSize);
  }
  return Memory;
}

VOID *PoolRealloc (UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = PoolAllocZeroed (NewSize);
  if (NewBuffer != NULL && OldBuffer != NULL) {
    PoolCopyBytes (NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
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
