// Unaligned little-endian field access.
#include "foundation/base/unaligned.h"

#include "foundation/debug/debug.h"

UINT16 ReadUnalignedU16 (const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  // The typedef's one-byte alignment and may_alias make this load valid at an odd address or
  // inside an object of another type; a plain UINT16 pointer promises the compiler neither.
  return *(const UNALIGNED_UINT16 *) Buffer;
}

UINT16 WriteUnalignedU16 (VOID *Buffer, UINT16 Value) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer != NULL) {
    *(UNALIGNED_UINT16 *) Buffer = Value;
  }
  // The same value comes back when Buffer is null, so the result cannot tell a caller whether
  // anything was stored.
  return Value;
}

UINT32 ReadUnalignedU24 (const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  const UINT8 *Bytes = (const UINT8 *) Buffer;
  // Bytes 56 34 12 (hex) give 0x123456; bits 24 to 31 are always 0.
  return (UINT32) Bytes[0] | ((UINT32) Bytes[1] << 8) | ((UINT32) Bytes[2] << 16);
}

UINT32 ReadUnalignedU32 (const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  return *(const UNALIGNED_UINT32 *) Buffer;
}

UINT32 WriteUnalignedU32 (VOID *Buffer, UINT32 Value) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer != NULL) {
    *(UNALIGNED_UINT32 *) Buffer = Value;
  }
  return Value;
}

UINT64 ReadUnalignedU64 (const VOID *Buffer) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  return *(const UNALIGNED_UINT64 *) Buffer;
}

// Storing 0x0102030405060708 puts 0x08 at Buffer and 0x01 seven bytes above it.
UINT64 WriteUnalignedU64 (VOID *Buffer, UINT64 Value) {
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer != NULL) {
    *(UNALIGNED_UINT64 *) Buffer = Value;
  }
  return Value;
}
