// Overlap-safe memory copy.
//
// Up to 64 bytes are all loaded before any is stored, which makes them safe
// whatever the overlap.  Longer copies load every 8-byte unit before it is
// stored, which is what keeps both directions correct when the ranges
// overlap: forward when the destination lies below the source (or apart
// from it), backward from the end when a forward copy would overwrite
// source bytes not yet read.  A repeated string
// move reads each byte before the stores that follow it, so it is a forward
// copy too.
#include "foundation/base/memory.h"

#include "foundation/base/memory_string_ops.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"

/**
  Copies 1 to 64 bytes without a loop: the first and the last units of the
  widest size that fits (overlapping in the middle when Length is not a
  multiple).  Every load comes before the first store, so the ranges may
  overlap in either direction.
**/
static inline VOID CopySmall (UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length >= 32) {
    const UINT8 *SourceTail = Source + Length - 32;
    UINT64 A = ((const UNALIGNED_UINT64 *) Source)[0];
    UINT64 B = ((const UNALIGNED_UINT64 *) Source)[1];
    UINT64 C = ((const UNALIGNED_UINT64 *) Source)[2];
    UINT64 D = ((const UNALIGNED_UINT64 *) Source)[3];
    UINT64 E = ((const UNALIGNED_UINT64 *) SourceTail)[0];
    UINT64 F = ((const UNALIGNED_UINT64 *) SourceTail)[1];
    UINT64 G = ((const UNALIGNED_UINT64 *) SourceTail)[2];
    UINT64 H = ((const UNALIGNED_UINT64 *) SourceTail)[3];
    UINT8 *DestinationTail = Destination + Length - 32;
    ((UNALIGNED_UINT64 *) Destination)[0] = A;
    ((UNALIGNED_UINT64 *) Destination)[1] = B;
    ((UNALIGNED_UINT64 *) Destination)[2] = C;
    ((UNALIGNED_UINT64 *) Destination)[3] = D;
    ((UNALIGNED_UINT64 *) DestinationTail)[0] = E;
    ((UNALIGNED_UINT64 *) DestinationTail)[1] = F;
    ((UNALIGNED_UINT64 *) DestinationTail)[2] = G;
    ((UNALIGNED_UINT64 *) DestinationTail)[3] = H;
  } else if (Length >= 16) {
    UINT64 A = ((const UNALIGNED_UINT64 *) Source)[0];
    UINT64 B = ((const UNALIGNED_UINT64 *) Source)[1];
    UINT64 C = ((const UNALIGNED_UINT64 *) (Source + Length - 16))[0];
    UINT64 D = ((const UNALIGNED_UINT64 *) (Source + Length - 16))[1];
    ((UNALIGNED_UINT64 *) Destination)[0] = A;
    ((UNALIGNED_UINT64 *) Destination)[1] = B;
    ((UNALIGNED_UINT64 *) (Destination + Length - 16))[0] = C;
    ((UNALIGNED_UINT64 *) (Destination + Length - 16))[1] = D;
  } else if (Length >= 8) {
    UINT64 A = *(const UNALIGNED_UINT64 *) Source;
    UINT64 B = *(const UNALIGNED_UINT64 *) (Source + Length - 8);
    *(UNALIGNED_UINT64 *) Destination = A;
    *(UNALIGNED_UINT64 *) (Destination + Length - 8) = B;
  } else if (Length >= 4) {
    UINT32 A = *(const UNALIGNED_UINT32 *) Source;
    UINT32 B = *(const UNALIGNED_UINT32 *) (Source + Length - 4);
    *(UNALIGNED_UINT32 *) Destination = A;
    *(UNALIGNED_UINT32 *) (Destination + Length - 4) = B;
  } else {
    UINT8 A = Source[0];
    UINT8 B = Source[Length / 2];
    UINT8 C = Source[Length - 1];
    Destination[0] = A;
    Destination[Length / 2] = B;
    Destination[Length - 1] = C;
  }
}

/**
  Copies Length bytes upwards: long runs with one repeated string move (the
  processor's fast-string path), short ones 32 bytes per turn, then 8, then
  single bytes.  Both are forward copies, safe when the destination lies
  below the source.
**/
static VOID CopyForward (UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length >= MEMORY_STRING_OP_THRESHOLD) {
    StringMoveForward (Destination, Source, Length);
    return;
  }
  while (Length >= 32) {
    UINT64 A = ((const UNALIGNED_UINT64 *) Source)[0];
    UINT64 B = ((const UNALIGNED_UINT64 *) Source)[1];
    UINT64 C = ((const UNALIGNED_UINT64 *) Source)[2];
    UINT64 D = ((const UNALIGNED_UINT64 *) Source)[3];
    ((UNALIGNED_UINT64 *) Destination)[0] = A;
    ((UNALIGNED_UINT64 *) Destination)[1] = B;
    ((UNALIGNED_UINT64 *) Destination)[2] = C;
    ((UNALIGNED_UINT64 *) Destination)[3] = D;
    Destination += 32;
    Source += 32;
    Length -= 32;
  }
  while (Length >= 8) {
    *(UNALIGNED_UINT64 *) Destination = *(const UNALIGNED_UINT64 *) Source;
    Destination += 8;
    Source += 8;
    Length -= 8;
  }
  while (Length != 0) {
    *Destination++ = *Source++;
    --Length;
  }
}

/**
  Copies Length bytes from the last byte downwards.  Used when the source
  lies below the destination and reaches into it.
**/
static VOID CopyBackward (UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  Destination += Length;
  Source += Length;
  while (Length >= 8) {
    Destination -= 8;
    Source -= 8;
    *(UNALIGNED_UINT64 *) Destination = *(const UNALIGNED_UINT64 *) Source;
    Length -= 8;
  }
  while (Length != 0) {
    *--Destination = *--Source;
    --Length;
  }
}

VOID *MemCopy (VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  UINTN Destination = (UINTN) DestinationBuffer;
  UINTN Source = (UINTN) SourceBuffer;
  BOOLEAN DestinationFits = (Length - 1) <= (MAX_ADDRESS - Destination);
  ASSERT_AS (DestinationFits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)");
  BOOLEAN SourceFits = (Length - 1) <= (MAX_ADDRESS - Source);
  ASSERT_AS (SourceFits, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)");
  if (!DestinationFits || !SourceFits || (Destination == Source)) {
    return DestinationBuffer;
  }
  if (Length <= 64) {
    CopySmall ((UINT8 *) DestinationBuffer, (const UINT8 *) SourceBuffer, Length);
    return DestinationBuffer;
  }
  if ((Source < Destination) && (Source + (Length - 1) >= Destination)) {
    CopyBackward ((UINT8 *) DestinationBuffer, (const UINT8 *) SourceBuffer, Length);
  } else {
    CopyForward ((UINT8 *) DestinationBuffer, (const UINT8 *) SourceBuffer, Length);
  }
  return DestinationBuffer;
}
