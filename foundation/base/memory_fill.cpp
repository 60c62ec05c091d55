// Memory fills: zeros, a byte value, a 16-bit value.
//
// Plain 8-byte loops for short fills, a repeated string store for long ones.
// The build compiles this file so that the compiler cannot turn the loops
// back into calls to a C library fill.
#include "foundation/base/memory.h"

#include "foundation/base/memory_string_ops.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"

/**
  Stores Pattern (8 bytes) over Length bytes at Buffer, 32 bytes per turn,
  then the last 0 to 7 bytes from the pattern's low end.
**/
static VOID FillPattern (UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  // 8 to 64 bytes: the first and last units of the widest size that fits,
  // overlapping in the middle.  The last ones start an even number of bytes
  // in whenever Length is even, so a 16-bit pattern keeps its phase.
  if ((Length >= 8) && (Length <= 64)) {
    UINT8 *Tail = Buffer + Length - 8;
    if (Length >= 32) {
      ((UNALIGNED_UINT64 *) Buffer)[0] = Pattern;
      ((UNALIGNED_UINT64 *) Buffer)[1] = Pattern;
      ((UNALIGNED_UINT64 *) Buffer)[2] = Pattern;
      ((UNALIGNED_UINT64 *) Buffer)[3] = Pattern;
      ((UNALIGNED_UINT64 *) (Tail - 24))[0] = Pattern;
      ((UNALIGNED_UINT64 *) (Tail - 16))[0] = Pattern;
      ((UNALIGNED_UINT64 *) (Tail - 8))[0] = Pattern;
    } else if (Length >= 16) {
      ((UNALIGNED_UINT64 *) Buffer)[0] = Pattern;
      ((UNALIGNED_UINT64 *) Buffer)[1] = Pattern;
      ((UNALIGNED_UINT64 *) (Tail - 8))[0] = Pattern;
    } else {
      *(UNALIGNED_UINT64 *) Buffer = Pattern;
    }
    *(UNALIGNED_UINT64 *) Tail = Pattern;
    return;
  }
  // A pattern of one repeated byte goes to the fast-string store when long.
  if ((Length >= MEMORY_STRING_OP_THRESHOLD) && (Pattern == (Pattern & 0xFF) * 0x0101010101010101ULL)) {
    StringStoreBytes (Buffer, (UINT8) Pattern, Length);
    return;
  }
  while (Length >= 32) {
    ((UNALIGNED_UINT64 *) Buffer)[0] = Pattern;
    ((UNALIGNED_UINT64 *) Buffer)[1] = Pattern;
    ((UNALIGNED_UINT64 *) Buffer)[2] = Pattern;
    ((UNALIGNED_UINT64 *) Buffer)[3] = Pattern;
    Buffer += 32;
    Length -= 32;
  }
  while (Length >= 8) {
    *(UNALIGNED_UINT64 *) Buffer = Pattern;
    Buffer += 8;
    Length -= 8;
  }
  while (Length != 0) {
    *Buffer++ = (UINT8) Pattern;
    Pattern >>= 8;
    --Length;
  }
}

VOID *MemFillCore (VOID *Buffer, UINTN Length, UINT8 Value) {
  FillPattern ((UINT8 *) Buffer, Length, (UINT64) Value * 0x0101010101010101ULL);
  return Buffer;
}

VOID *MemFill16Core (VOID *Buffer, UINTN Count, UINT16 Value) {
  FillPattern ((UINT8 *) Buffer, Count * sizeof (UINT16), (UINT64) Value * 0x0001000100010001ULL);
  return Buffer;
}

VOID *MemZero (VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  BOOLEAN Fits = Length <= (MAX_ADDRESS - (UINTN) Buffer + 1);
  ASSERT_AS (Fits, "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)");
  if ((Buffer == NULL) || !Fits) {
    return Buffer;
  }
  FillPattern ((UINT8 *) Buffer, Length, 0);
  return Buffer;
}

VOID *MemFill (VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  BOOLEAN Fits = (Length - 1) <= (MAX_ADDRESS - (UINTN) Buffer);
  ASSERT_AS (Fits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)");
  if (!Fits) {
    return Buffer;
  }
  return MemFillCore (Buffer, Length, Value);
}

VOID *MemFill16 (VOID *Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  BOOLEAN Fits = (Length - 1) <= (MAX_ADDRESS - (UINTN) Buffer);
  ASSERT_AS (Fits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)");
  BOOLEAN Aligned = (((UINTN) Buffer) & (sizeof (Value) - 1)) == 0;
  ASSERT_AS (Aligned, "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0");
  BOOLEAN Whole = (Length & (sizeof (Value) - 1)) == 0;
  ASSERT_AS (Whole, "(Length & (sizeof (Value) - 1)) == 0");
  if ((Buffer == NULL) || !Fits) {
    return Buffer;
  }
  // An odd address or length still fills whole units only, inside the range.
  return MemFill16Core (Buffer, Length / sizeof (Value), Value);
}
