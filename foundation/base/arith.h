// Small arithmetic: byte order, 64-bit division with remainder, the 8-bit
// checksum of tables and headers.
#pragma once

#include "uefi/types.h"

// The four bytes of Value in reverse order.
UINT32 ByteSwap32 (UINT32 Value);

// Dividend / Divisor; the remainder is stored when Remainder is not NULL.
// A zero divisor is an assertion ("Divisor != 0"); after it the quotient is
// 0 and the remainder the dividend.
UINT64 DivU64x64Remainder (UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);

// The byte that makes the 8-bit sum of the buffer and itself zero.
UINT8 Checksum8 (const UINT8 *Buffer, UINTN Length);
