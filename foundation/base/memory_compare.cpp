// Memory compare and the all-zero test.
#include "foundation/base/memory.h"

#include "foundation/base/memory_string_ops.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"

namespace {

/** Unit Index of the 8-byte units at Bytes, at any alignment. **/
inline UINT64 Word (const UINT8 *Bytes, UINTN Index) {
  return ((const UNALIGNED_UINT64 *) Bytes)[Index];
}

/**
  The difference of the first differing bytes of two unequal words loaded
  from memory: the lowest set bit of their XOR lies in the byte with the
  lowest address (little-endian loads).
**/
inline INTN WordDifference (UINT64 A, UINT64 B) {
  UINT32 Shift = (UINT32) __builtin_ctzll (A ^ B) & ~7U;
  return (INTN) ((A >> Shift) & 0xFF) - (INTN) ((B >> Shift) & 0xFF);
}

}  // namespace

INTN MemCompare (const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if ((Length == 0) || (DestinationBuffer == SourceBuffer)) {
    return 0;
  }
  ASSERT_AS (DestinationBuffer != NULL, "DestinationBuffer != ((void *) 0)");
  ASSERT_AS (SourceBuffer != NULL, "SourceBuffer != ((void *) 0)");
  BOOLEAN DestinationFits = (Length - 1) <= (MAX_ADDRESS - (UINTN) DestinationBuffer);
  ASSERT_AS (DestinationFits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)");
  BOOLEAN SourceFits = (Length - 1) <= (MAX_ADDRESS - (UINTN) SourceBuffer);
  ASSERT_AS (SourceFits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)");
  if ((DestinationBuffer == NULL) || (SourceBuffer == NULL) || !DestinationFits || !SourceFits) {
    return 0;
  }

  const UINT8 *First = (const UINT8 *) DestinationBuffer;
  const UINT8 *Second = (const UINT8 *) SourceBuffer;
  if (Length >= MEMORY_STRING_COMPARE_THRESHOLD) {
    return StringCompareBytes (First, Second, Length);
  }
  // 128-byte blocks folded by XOR and OR (no branch per word) into two
  // words, the even and the odd units, so two chains of ORs run side by
  // side; a block that differs is searched word by word.
  while (Length >= 128) {
    UINT64 Even = 0;
    UINT64 Odd = 0;
    for (UINTN Index = 0; Index < 16; Index += 2) {
      Even |= Word (First, Index) ^ Word (Second, Index);
      Odd |= Word (First, Index + 1) ^ Word (Second, Index + 1);
    }
    if ((Even | Odd) != 0) {
      break;
    }
    First += 128;
    Second += 128;
    Length -= 128;
  }
  while (Length >= 8) {
    UINT64 A = Word (First, 0);
    UINT64 B = Word (Second, 0);
    if (A != B) {
      return WordDifference (A, B);
    }
    First += 8;
    Second += 8;
    Length -= 8;
  }
  while (Length != 0) {
    if (*First != *Second) {
      return (INTN) *First - (INTN) *Second;
    }
    ++First;
    ++Second;
    --Length;
  }
  return 0;
}

BOOLEAN MemIsZero (const VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return TRUE;
  }
  BOOLEAN Fits = (Length - 1) <= (MAX_ADDRESS - (UINTN) Buffer);
  ASSERT_AS (Fits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)");
  if (!Fits) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *) Buffer;
  while (Length >= 8) {
    if (*(const UNALIGNED_UINT64 *) Bytes != 0) {
      return FALSE;
    }
    Bytes += 8;
    Length -= 8;
  }
  while (Length != 0) {
    if (*Bytes != 0) {
      return FALSE;
    }
    ++Bytes;
    --Length;
  }
  return TRUE;
}
