// Sorting with what an image's firmware provides: the quick sort with its
// scratch element from pool, and the two standard compare routines ordering
// by the firmware's case-insensitive collation.
#pragma once

#include "foundation/base/quick_sort.h"

// QuickSortCore with the scratch element taken from pool and freed after.
VOID SortElements (VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction);

// Compare routines over arrays of pointers (each element one pointer), in the
// firmware's case-insensitive collation (Unicode collation 2, located once per
// image; its absence is an assertion).
//
// DevicePathSortCompare: elements are device-path pointers, compared by their
// text form; a NULL path sorts first, and so does a path whose text cannot be
// made.
INTN EFIAPI DevicePathSortCompare (const VOID *Buffer1, const VOID *Buffer2);
// StringSortCompare: elements are UCS-2 string pointers.
INTN EFIAPI StringSortCompare (const VOID *Buffer1, const VOID *Buffer2);
