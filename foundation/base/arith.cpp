// Byte swap, division and the 8-bit checksum.
#include "foundation/base/arith.h"

#include "foundation/debug/debug.h"

UINT32 ByteSwap32 (UINT32 Value) {
  return ((Value & 0x000000FFU) << 24) | ((Value & 0x0000FF00U) << 8) | ((Value & 0x00FF0000U) >> 8) |
         ((Value & 0xFF000000U) >> 24);
}

UINT64 DivU64x64Remainder (UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  ASSERT (Divisor != 0);
  // Reached when the assertion lets execution continue: 9 / 0 then stores 9 as the remainder and
  // returns 0 before any division is executed.
  if (Divisor == 0) {
    if (Remainder != NULL) {
      *Remainder = Dividend;
    }
    return 0;
  }
  if (Remainder != NULL) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

UINT8 Checksum8 (const UINT8 *Buffer, UINTN Length) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  BOOLEAN Fits = Length <= (MAX_ADDRESS - ((UINTN) Buffer) + 1);
  ASSERT_AS (Fits, "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)");
  if ((Buffer == NULL) || !Fits) {
    return 0;
  }
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; ++Index) {
    Sum = (UINT8) (Sum + Buffer[Index]);
  }
  // Narrowing keeps the result in a byte: a sum of 0x06 gives 0xFA, and a sum of 0, as for an
  // empty buffer, gives 0x100, which becomes 0.
  return (UINT8) (0x100 - Sum);
}
