// FormatAppend: a new pool string holding an old string followed by
// formatted text.  The old string is left to its owner.
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

CHAR16 *EFIAPI FormatAppendList (CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker) {
  VA_LIST Counting;
  VA_COPY (Counting, Marker);
  UINTN Count = PrintFormatCore (NULL, 0, PRINT_COUNT_ONLY | PRINT_FORMAT_UNICODE | PRINT_OUTPUT_UNICODE,
                                 FormatString, Counting);
  VA_END (Counting);

  UINTN OldSize = (String != NULL) ? StrSize (String) : sizeof (CHAR16);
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
    // Sized for it; an over-long old string fails here, leaves the buffer
    // empty, and the size check below reports it.
    (VOID) StrCpyS (BufferToReturn, SizeRequired / sizeof (CHAR16), String);
  }
  UINTN OldLength = OldSize / sizeof (CHAR16) - 1;
  UnicodeFormatList (BufferToReturn + OldLength, SizeRequired - OldLength * sizeof (CHAR16), FormatString, Marker);
  ASSERT_AS (StrSize (BufferToReturn) == SizeRequired, "StrSize(BufferToReturn)==SizeRequired");
  return BufferToReturn;
}

CHAR16 *EFIAPI FormatAppend (CHAR16 *String, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  CHAR16 *Result = FormatAppendList (String, FormatString, Marker);
  VA_END (Marker);
  return Result;
}
