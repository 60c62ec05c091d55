// In-place quick sort of fixed-size elements with a caller's compare routine.
//
// The order it leaves equal keys in is visible (shell listings sort with it),
// so the partition scheme is fixed: Lomuto with the last element as pivot.
#pragma once

#include "uefi/types.h"

// Compare routine of every sort: negative, 0 or positive as Buffer1 sorts
// before, with or after Buffer2.  EFIAPI because sort callbacks cross images.
typedef INTN (EFIAPI *SORT_COMPARE) (const VOID *Buffer1, const VOID *Buffer2);

// Sorts Count elements of ElementSize bytes at BufferToSort.  BufferOneElement
// is caller scratch of one element, used for every exchange.
VOID QuickSortCore (VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *BufferOneElement);
