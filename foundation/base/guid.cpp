// GUID compare, copy and scan.
#include "foundation/base/guid.h"

#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"

// Only equality matters, so the byte order within each 64-bit half has no effect on the result.
// All 16 bytes of both GUIDs are read, even when the first halves differ.
BOOLEAN CompareGuid (const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  UINT64 LowPart1 = ReadUnalignedU64 (Guid1);
  UINT64 LowPart2 = ReadUnalignedU64 (Guid2);
  UINT64 HighPart1 = ReadUnalignedU64 ((const UINT8 *) Guid1 + 8);
  UINT64 HighPart2 = ReadUnalignedU64 ((const UINT8 *) Guid2 + 8);
  return (BOOLEAN) ((LowPart1 == LowPart2) && (HighPart1 == HighPart2));
}

EFI_GUID *GuidCopy (EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid) {
  // Each half is read before it is written, so copying a GUID onto itself leaves it unchanged.
  WriteUnalignedU64 (DestinationGuid, ReadUnalignedU64 (SourceGuid));
  WriteUnalignedU64 ((UINT8 *) DestinationGuid + 8, ReadUnalignedU64 ((const UINT8 *) SourceGuid + 8));
  return DestinationGuid;
}

VOID *GuidScan (const VOID *Buffer, UINTN Length, const EFI_GUID *Guid) {
  BOOLEAN Aligned = ((UINTN) Buffer & (sizeof (Guid->Data1) - 1)) == 0;
  ASSERT_AS (Aligned, "((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0");
  BOOLEAN Fits = Length <= (MAX_ADDRESS - (UINTN) Buffer + 1);
  ASSERT_AS (Fits, "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)");
  BOOLEAN Whole = (Length & (sizeof (EFI_GUID) - 1)) == 0;
  ASSERT_AS (Whole, "(Length & (sizeof (*GuidPtr) - 1)) == 0");
  // Only this condition refuses the scan, since Position could otherwise run past the top of the
  // address space. If the alignment or length assertion returns, the scan still goes on, as
  // CompareGuid reads at any alignment.
  if (!Fits) {
    return NULL;
  }
  // Only whole 16-byte steps are examined, so a ragged length never reads
  // past the end.
  const UINT8 *Position = (const UINT8 *) Buffer;
  for (UINTN Left = Length; Left >= sizeof (EFI_GUID); Left -= sizeof (EFI_GUID)) {
    if (CompareGuid ((const EFI_GUID *) Position, Guid)) {
      return (VOID *) Position;
    }
    Position += sizeof (EFI_GUID);
  }
  return NULL;
}
