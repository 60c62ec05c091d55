// SortElements: the quick sort with its scratch element taken from pool.
#include "foundation/sort/sort.h"

#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

// The pool block is room for one element, lent to QuickSortCore. If the array is null or the
// allocation fails, an assertion fires and, where execution continues, the array is left unsorted.
VOID SortElements (VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction) {
  ASSERT_AS (BufferToSort != NULL, "BufferToSort != ((void *) 0)");
  if (BufferToSort == NULL) {
    return;
  }
  VOID *Buffer = PoolAlloc (ElementSize);
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return;
  }
  QuickSortCore (BufferToSort, Count, ElementSize, CompareFunction, Buffer);
  PoolFree (Buffer);
}
