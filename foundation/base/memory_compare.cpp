// Memory compare and the all-zero test.
#include "foundation/base/memory.h"

#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"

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
  // 64-byte blocks folded into one word (no branch per unit, which the
  // compiler may widen), then 8-byte units; the byte loop below finds the
  // differing byte.
  while (Length >= 64) {
    UINT64 Difference = 0;
    for (UINTN Index = 0; Index < 8; ++Index) {
      Difference |= ((const UNALIGNED_UINT64 *) First)[Index] ^ ((const UNALIGNED_UINT64 *) Second)[Index];
    }
    if (Difference != 0) {
      break;
    }
    First += 64;
    Second += 64;
    Length -= 64;
  }
  while (Length >= 8) {
    if (*(const UNALIGNED_UINT64 *) First != *(const UNALIGNED_UINT64 *) Second) {
      break;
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
