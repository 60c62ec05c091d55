// Lengths and sizes of UCS-2 and ASCII text.
#include "foundation/strings/internal.h"

using namespace strings_internal;

namespace {

// Counts up to the NUL.  Reaching the maximum is reported once and counting
// goes on, so that a caller that continues past the assertion still gets the
// true length.
template <typename CharT>
UINTN CountedLength (const CharT *String, const CHAR8 *LimitText) {
  UINTN Length = BoundedLength (String, STRING_FORM<CharT>::kMax);
  if ((Length == STRING_FORM<CharT>::kMax) && (String[Length] != 0)) {
    ASSERT_AS (FALSE, LimitText);
    while (String[Length] != 0) {
      Length++;
    }
  }
  return Length;
}

}  // namespace

UINTN EFIAPI StrLen (const CHAR16 *String) {
  ASSERT_AS (String != NULL, "String != ((void *) 0)");
  ASSERT_UCS2_ALIGNED (String, "String");
  if (String == NULL) {
    return 0;
  }
  return CountedLength (String, "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");
}

UINTN EFIAPI StrSize (const CHAR16 *String) {
  return (StrLen (String) + 1) * sizeof (CHAR16);
}

UINTN EFIAPI AsciiStrLen (const CHAR8 *String) {
  ASSERT_AS (String != NULL, "String != ((void *) 0)");
  if (String == NULL) {
    return 0;
  }
  return CountedLength (String, "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
}

UINTN EFIAPI AsciiStrSize (const CHAR8 *String) {
  return AsciiStrLen (String) + 1;
}

UINTN EFIAPI StrnLenS (const CHAR16 *String, UINTN MaxSize) {
  ASSERT_UCS2_ALIGNED (String, "String");
  return BoundedLength (String, MaxSize);
}

UINTN EFIAPI AsciiStrnLenS (const CHAR8 *String, UINTN MaxSize) {
  return BoundedLength (String, MaxSize);
}
