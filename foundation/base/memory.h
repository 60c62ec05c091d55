// Memory fill, copy and compare with the foundation's argument assertions.
//
// A length of 0 returns at once without any assertion.  A buffer that would
// wrap around the top of the address space is an assertion; after it (when a
// debugger lets the image continue) the routine touches nothing.
#pragma once

#include "uefi/types.h"

// Writes Length zero bytes; returns Buffer.
VOID *MemZero (VOID *Buffer, UINTN Length);

// Writes Length copies of Value; returns Buffer.
VOID *MemFill (VOID *Buffer, UINTN Length, UINT8 Value);

// Writes Length / 2 copies of Value; Buffer and Length must be 2-byte aligned.
VOID *MemFill16 (VOID *Buffer, UINTN Length, UINT16 Value);

// Copies Length bytes; the ranges may overlap in either direction.  Returns
// DestinationBuffer.
VOID *MemCopy (VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

// 0 when the ranges are equal (or the same), else the difference of the first
// differing bytes taken as unsigned values.
INTN MemCompare (const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

// TRUE when every byte of the range is zero.
BOOLEAN MemIsZero (const VOID *Buffer, UINTN Length);

// Unchecked cores behind MemFill and MemFill16 (Count is in 16-bit units).
VOID *MemFillCore (VOID *Buffer, UINTN Length, UINT8 Value);
VOID *MemFill16Core (VOID *Buffer, UINTN Count, UINT16 Value);
