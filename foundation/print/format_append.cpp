// FormatAppend: a new pool string holding an old string followed by
// formatted text.  The old string is left to its owner.
#include "foundation/debug/debug.h"
#include "foundation/base/memory.h"
#include "foundation/print/print.h"
#include "foundation/uefi/uefi_lib.h"

/** Bytes of a UCS-2 string with its NUL. **/
static UINTN StringSize (const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  return (Length + 1) * sizeof (CHAR16);
}

CHAR16 *EFIAPI FormatAppendList (CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker) {
  VA_LIST Counting;
  VA_COPY (Counting, Marker);
  UINTN Count = PrintFormatCore (NULL, 0, PRINT_COUNT_ONLY | PRINT_FORMAT_UNICODE | PRINT_OUTPUT_UNICODE,
                                 FormatString, Counting);
  VA_END (Counting);

  UINTN OldSize = (String != NULL) ? StringSize (String) : sizeof (CHAR16);
  // A count near the engine's limit must not wrap the size.
  if (Count > (MAX_UINTN - OldSize) / sizeof (CHAR16)) {
    return NULL;
  }
  UINTN SizeRequired = Count * sizeof (CHAR16) + OldSize;
  CHAR16 *BufferToReturn = (CHAR16 *) PoolAlloc (SizeRequired);
  if (BufferToReturn == NULL) {
    return NULL;
  }

  BufferToReturn[0] = 0;
  if (String != NULL) {
    MemCopy (BufferToReturn, String, OldSize);
  }
  UINTN OldLength = OldSize / sizeof (CHAR16) - 1;
  UnicodeFormatList (BufferToReturn + OldLength, SizeRequired - OldLength * sizeof (CHAR16), FormatString, Marker);
  ASSERT_AS (StringSize (BufferToReturn) == SizeRequired, "StrSize(BufferToReturn)==SizeRequired");
  return BufferToReturn;
}

CHAR16 *EFIAPI FormatAppend (CHAR16 *String, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  CHAR16 *Result = FormatAppendList (String, FormatString, Marker);
  VA_END (Marker);
  return Result;
}
