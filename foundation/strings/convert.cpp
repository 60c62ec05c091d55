// Conversions between ASCII and UCS-2 text.
#include "foundation/strings/internal.h"

using namespace strings_internal;

// Copies text between the two character widths only after every check has passed, so a call that
// fails a constraint leaves the destination untouched. Both routines test the pointers first, then
// DestMax, then measure the source within DestMax, and last compare the memory ranges, because
// each step relies on the earlier ones. DestMax counts destination characters, including the NUL.
// The narrowing direction has one more check, on the character values.
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (const CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  const CHAR8 *Routine = "AsciiStrToUnicodeStrS";
  ASSERT_UCS2_ALIGNED (Destination, "Destination");
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Destination != NULL, "(Destination != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Source != NULL, "(Source != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax <= MAX_UNICODE_STRING_LENGTH, STRING_FORM<CHAR16>::kDestMaxText,
                                RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  // The scan reads at most DestMax characters. If it meets no NUL there it returns DestMax itself,
  // which the next check rejects, so equality means there is no room for the NUL.
  UINTN SourceLen = BoundedLength (Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax > SourceLen, "(DestMax > SourceLen)", RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK (
    Routine, !InternalSafeStringIsOverlap (Destination, DestMax * sizeof (CHAR16), Source, SourceLen + 1),
    "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)",
    RETURN_ACCESS_DENIED);

  for (UINTN Index = 0; Index < SourceLen; Index++) {
    // Going through UINT8 keeps 0xE9 as 0x00E9; widening a signed byte directly would give 0xFFE9.
    Destination[Index] = (CHAR16) (UINT8) Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  const CHAR8 *Routine = "UnicodeStrToAsciiStrS";
  ASSERT_UCS2_ALIGNED (Source, "Source");
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Destination != NULL, "(Destination != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Source != NULL, "(Source != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax <= MAX_ASCII_STRING_LENGTH, STRING_FORM<CHAR8>::kDestMaxText,
                                RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax != 0, "(DestMax != 0)", RETURN_INVALID_PARAMETER);
  UINTN SourceLen = BoundedLength (Source, DestMax);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, DestMax > SourceLen, "(DestMax > SourceLen)", RETURN_BUFFER_TOO_SMALL);
  // Ranges are in bytes: all DestMax bytes of the destination, even those that stay unwritten,
  // against two bytes per source unit including the NUL.
  SAFE_STRING_CONSTRAINT_CHECK (
    Routine, !InternalSafeStringIsOverlap (Destination, DestMax, Source, (SourceLen + 1) * sizeof (CHAR16)),
    "!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16))",
    RETURN_ACCESS_DENIED);

  // Text from users and the network reaches this routine, so a character
  // that does not fit a byte fails the call instead of stopping the image.
  BOOLEAN Fits = TRUE;
  // A separate pass before the copy, so that an unsuitable character late in the text does not
  // leave a half-written destination.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    if (Source[Index] >= 0x100) {
      Fits = FALSE;
      break;
    }
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Fits, "(*Source < 0x100)", RETURN_UNSUPPORTED);

  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR8) Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}
