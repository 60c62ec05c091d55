// Access to values at any address: little-endian 16-, 24-, 32- and 64-bit
// fields inside packed tables, packets and headers.
//
// The one-byte-aligned typedefs below are how the foundation reads and writes
// a value that may sit at any address; they compile to plain moves on x86-64.
#pragma once

#include "uefi/types.h"

typedef UINT16 __attribute__ ((aligned (1), may_alias)) UNALIGNED_UINT16;
typedef UINT32 __attribute__ ((aligned (1), may_alias)) UNALIGNED_UINT32;
typedef UINT64 __attribute__ ((aligned (1), may_alias)) UNALIGNED_UINT64;

// Each routine asserts "Buffer != ((void *) 0)"; after that assertion a read
// returns 0 and a write stores nothing, so a debugger that continues does not
// fault.  The write routines return the value written.
UINT16 ReadUnalignedU16 (const VOID *Buffer);
UINT16 WriteUnalignedU16 (VOID *Buffer, UINT16 Value);

// The low three bytes of the 32-bit value at Buffer.  Only three bytes are
// read, so a field at the very end of a buffer is safe.
UINT32 ReadUnalignedU24 (const VOID *Buffer);

UINT32 ReadUnalignedU32 (const VOID *Buffer);
UINT32 WriteUnalignedU32 (VOID *Buffer, UINT32 Value);
UINT64 ReadUnalignedU64 (const VOID *Buffer);
UINT64 WriteUnalignedU64 (VOID *Buffer, UINT64 Value);
