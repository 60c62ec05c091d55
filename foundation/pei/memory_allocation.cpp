// Pool and page allocation over the PEI services.
#include "foundation/pei/memory_allocation.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/services.h"

namespace {
constexpr UINTN kPageSize = 0x1000;
constexpr UINTN kPageShift = 12;
}  // namespace

VOID *PeiPoolAlloc (UINTN AllocationSize) {
  VOID *Buffer;
  // Buffer has no initial value and is read only after the service reports success.
  if (EFI_ERROR (PeiLibAllocatePool (AllocationSize, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

VOID *PeiPoolAllocZeroed (UINTN AllocationSize) {
  VOID *Buffer = PeiPoolAlloc (AllocationSize);
  if (Buffer != NULL) {
    MemZero (Buffer, AllocationSize);
  }
  return Buffer;
}

VOID *PeiPoolAllocCopy (UINTN AllocationSize, const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  // Written as a subtraction because Buffer + AllocationSize could wrap. A source at
  // 0xFFFFFFFFFFFFF000 has room for 0x1000 bytes.
  ASSERT_AS (AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1),
             "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)");
  VOID *Copy = PeiPoolAlloc (AllocationSize);
  if (Copy != NULL) {
    MemCopy (Copy, Buffer, AllocationSize);
  }
  return Copy;
}

VOID *PeiPagesAllocType (EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  if (Pages == 0) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR (PeiLibAllocatePages (MemoryType, Pages, &Memory))) {
    return NULL;
  }
  return (VOID *) (UINTN) Memory;
}

VOID *PeiPagesAlloc (UINTN Pages) { return PeiPagesAllocType (EfiBootServicesData, Pages); }

VOID *PeiPagesAllocAligned (EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
  ASSERT_AS ((Alignment & (Alignment - 1)) == 0, "(Alignment & (Alignment - 1)) == 0");
  // The power-of-two test is repeated for the case where the assertion returns. An Alignment of 0
  // passes it and takes the plain path below.
  if (Pages == 0 || (Alignment & (Alignment - 1)) != 0) {
    return NULL;
  }
  if (Alignment <= kPageSize) {
    return PeiPagesAllocType (MemoryType, Pages);
  }

  UINTN AlignmentMask = Alignment - 1;
  // The extra pages leave room for an aligned block wherever the allocation starts. For 3 pages at
  // 0x4000 alignment, 3 + 4 = 7 are requested.
  UINTN RealPages = Pages + (Alignment >> kPageShift);
  // A page count so large that adding the alignment wraps.
  ASSERT_AS (RealPages > Pages, "RealPages > Pages");
  if (RealPages <= Pages) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS Memory;
  if (EFI_ERROR (PeiLibAllocatePages (MemoryType, RealPages, &Memory))) {
    return NULL;
  }
  // If those 7 pages start at 0x101000, the block is rounded up to 0x104000 and the 3 pages before
  // it are freed.
  UINTN AlignedMemory = ((UINTN) Memory + AlignmentMask) & ~AlignmentMask;
  UINTN UnalignedPages = (AlignedMemory - (UINTN) Memory) >> kPageShift;
  if (UnalignedPages > 0) {
    EFI_STATUS Status = PeiLibFreePages (Memory, UnalignedPages);
    ASSERT_EFI_ERROR (Status);
  }
  UINTN TailStart = AlignedMemory + (Pages << kPageShift);
  // UnalignedPages still holds the head count on the right-hand side. In the example 7 - 3 - 3
  // leaves 1 tail page, at 0x107000. A start that is already aligned has no head and gives back 4
  // tail pages.
  UnalignedPages = RealPages - Pages - UnalignedPages;
  if (UnalignedPages > 0) {
    EFI_STATUS Status = PeiLibFreePages (TailStart, UnalignedPages);
    ASSERT_EFI_ERROR (Status);
  }
  // With head and tail gone, the caller owns exactly Pages pages and frees them with that same
  // count.
  return (VOID *) AlignedMemory;
}

VOID PeiPagesFree (VOID *Buffer, UINTN Pages) {
  ASSERT_AS (Pages != 0, "Pages != 0");
  EFI_STATUS Status = PeiLibFreePages ((EFI_PHYSICAL_ADDRESS) (UINTN) Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}
