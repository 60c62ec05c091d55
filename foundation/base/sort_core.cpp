// The quick sort core.
//
// Partitioning is exactly Lomuto's with the last element as pivot, and every
// part below and above the pivot is sorted in the same way.  The two parts
// are disjoint, so the order in which they are sorted does not change the
// result; sorting the smaller part by recursion and the larger one in the
// loop keeps the stack depth at log2 (Count) even for sorted input or equal
// keys, where the sort takes quadratic time.
#include "foundation/base/quick_sort.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"

/** Exchanges two elements through the scratch element (three copies). **/
static VOID Exchange (UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch) {
  MemCopy (Scratch, First, ElementSize);
  MemCopy (First, Second, ElementSize);
  MemCopy (Second, Scratch, ElementSize);
}

/**
  Sorts Count elements at Buffer.  Recurses only on the smaller part, so
  each level at least halves the count.
**/
static VOID SortPart (UINT8 *Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  while (Count >= 2) {
    UINT8 *Pivot = Buffer + (Count - 1) * ElementSize;
    UINTN Low = 0;
    for (UINTN Index = 0; Index < Count - 1; ++Index) {
      UINT8 *Element = Buffer + Index * ElementSize;
      if (CompareFunction (Element, Pivot) <= 0) {
        Exchange (Buffer + Low * ElementSize, Element, ElementSize, Scratch);
        ++Low;
      }
    }
    Exchange (Buffer + Low * ElementSize, Pivot, ElementSize, Scratch);

    UINT8 *Upper = Buffer + (Low + 1) * ElementSize;
    UINTN UpperCount = Count - Low - 1;
    if (Low <= UpperCount) {
      SortPart (Buffer, Low, ElementSize, CompareFunction, Scratch);
      Buffer = Upper;
      Count = UpperCount;
    } else {
      SortPart (Upper, UpperCount, ElementSize, CompareFunction, Scratch);
      Count = Low;
    }
  }
}

VOID QuickSortCore (VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *BufferOneElement) {
  ASSERT_AS (BufferToSort != NULL, "BufferToSort != ((void *) 0)");
  ASSERT_AS (BufferOneElement != NULL, "BufferOneElement != ((void *) 0)");
  if ((BufferToSort == NULL) || (BufferOneElement == NULL) || (CompareFunction == NULL)) {
    return;
  }
  SortPart ((UINT8 *) BufferToSort, Count, ElementSize, CompareFunction, BufferOneElement);
}
