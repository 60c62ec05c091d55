// Comparisons and substring search.  UCS-2 code units compare as unsigned
// 16-bit values, ASCII bytes as signed 8-bit values.
#include "foundation/strings/internal.h"

using namespace strings_internal;

namespace {

// Stands in for a NULL argument once its assertion has returned.
const CHAR16 kEmptyUcs2[1] = {0};
const CHAR8 kEmptyAscii[1] = {0};

// Lets a comparison go on when a failed assertion returns. A NULL text then reads as an empty one,
// so comparing u"a" with NULL gives 97 - 0 = 97.
inline const CHAR16 *OrEmpty (const CHAR16 *String) { return (String != NULL) ? String : kEmptyUcs2; }
inline const CHAR8 *OrEmpty (const CHAR8 *String) { return (String != NULL) ? String : kEmptyAscii; }

// Has no body on purpose of the two specializations below: a character type other than CHAR16 or
// CHAR8 does not build, so nobody compares with an unconsidered signedness.
template <typename CharT> inline INTN Difference (CharT First, CharT Second);
// Both units are widened before the subtraction, so 0xFFFF against 'a' gives 65535 - 97 = 65438
// and cannot wrap to a negative result.
template <> inline INTN Difference (CHAR16 First, CHAR16 Second) {
  return (INTN) (UINT16) First - (INTN) (UINT16) Second;
}
// The INT8 cast fixes the order whether or not plain char is signed on the platform: 0xE9 against
// 'a' is -23 - 97 = -120.
template <> inline INTN Difference (CHAR8 First, CHAR8 Second) {
  return (INTN) (INT8) First - (INTN) (INT8) Second;
}

// Compares at most Length characters; Length is at least 1 (MAX_UINTN
// compares the whole texts).
template <typename CharT>
INTN CompareUpTo (const CharT *First, const CharT *Second, UINTN Length) {
  // Stopping at Length 1 leaves both pointers on the last pair allowed. For "abcx" and "abcy" over
  // 3 the loop steps twice and the result is 'c' - 'c' = 0. Testing only First for NUL is enough,
  // because a NUL in Second alone is already a difference.
  while ((*First != 0) && (*First == *Second) && (Length > 1)) {
    First++;
    Second++;
    Length--;
  }
  return Difference (*First, *Second);
}

}  // namespace

INTN EFIAPI StrCompare (const CHAR16 *FirstString, const CHAR16 *SecondString) {
  ASSERT_AS (StrSize (FirstString) != 0, "StrSize (FirstString) != 0");
  ASSERT_AS (StrSize (SecondString) != 0, "StrSize (SecondString) != 0");
  return CompareUpTo (OrEmpty (FirstString), OrEmpty (SecondString), MAX_UINTN);
}

INTN EFIAPI StrnCompare (const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  // Must come before the comparison, since CompareUpTo reads the first pair even for Length 0. It
  // also means NULL texts are accepted here without an assertion.
  if (Length == 0) {
    return 0;
  }
  ASSERT_AS (StrSize (FirstString) != 0, "StrSize (FirstString) != 0");
  ASSERT_AS (StrSize (SecondString) != 0, "StrSize (SecondString) != 0");
  ASSERT_AS (Length <= MAX_UNICODE_STRING_LENGTH, "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");
  return CompareUpTo (OrEmpty (FirstString), OrEmpty (SecondString), Length);
}

INTN EFIAPI StrnCompareOrEqual (const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  return StrnCompare (FirstString, SecondString, Length);
}

INTN EFIAPI AsciiStrCompare (const CHAR8 *FirstString, const CHAR8 *SecondString) {
  ASSERT_AS (AsciiStrSize (FirstString) != 0, "AsciiStrSize (FirstString)");
  ASSERT_AS (AsciiStrSize (SecondString) != 0, "AsciiStrSize (SecondString)");
  return CompareUpTo (OrEmpty (FirstString), OrEmpty (SecondString), MAX_UINTN);
}

INTN EFIAPI AsciiStrnCompare (const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  ASSERT_AS (AsciiStrSize (FirstString) != 0, "AsciiStrSize (FirstString)");
  ASSERT_AS (AsciiStrSize (SecondString) != 0, "AsciiStrSize (SecondString)");
  ASSERT_AS (Length <= MAX_ASCII_STRING_LENGTH, "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
  return CompareUpTo (OrEmpty (FirstString), OrEmpty (SecondString), Length);
}

CHAR16 *EFIAPI StrStr (const CHAR16 *String, const CHAR16 *SearchString) {
  ASSERT_AS (StrSize (String) != 0, "StrSize (String) != 0");
  ASSERT_AS (StrSize (SearchString) != 0, "StrSize (SearchString) != 0");
  // Unlike the comparisons, the search does not fall back to an empty text: NULL in either
  // argument gives NULL.
  if ((String == NULL) || (SearchString == NULL)) {
    return NULL;
  }
  // Needed for an empty String too, where the loop below would not run and the result would be
  // NULL.
  if (*SearchString == 0) {
    return (CHAR16 *) String;
  }
  for (; *String != 0; String++) {
    UINTN Index = 0;
    // Cannot pass the end of String, because its NUL differs from the nonzero search character.
    // Searching "aababc" for "abc" fails at offsets 0, 1 and 2 and matches at 3.
    while ((SearchString[Index] != 0) && (String[Index] == SearchString[Index])) {
      Index++;
    }
    if (SearchString[Index] == 0) {
      return (CHAR16 *) String;
    }
  }
  return NULL;
}

// --- Characters ---------------------------------------------------------

CHAR16 EFIAPI Ucs2CharToUpper (CHAR16 Char) {
  return ((Char >= u'a') && (Char <= u'z')) ? (CHAR16) (Char - (u'a' - u'A')) : Char;
}

CHAR8 EFIAPI AsciiToUpperChar (CHAR8 Char) {
  return ((Char >= 'a') && (Char <= 'z')) ? (CHAR8) (Char - ('a' - 'A')) : Char;
}

BOOLEAN EFIAPI Ucs2IsHexDigit (CHAR16 Char) { return IsHex (Char); }
BOOLEAN EFIAPI AsciiIsHexDigit (CHAR8 Char) { return IsHex (Char); }
// A result of 0 means either the digit '0' or no digit at all, so a caller that must tell them
// apart asks Ucs2IsHexDigit first.
UINTN EFIAPI Ucs2HexDigitValue (CHAR16 Char) { return HexValue (Char); }
UINTN EFIAPI HexDigitValue (CHAR16 Char) { return HexValue (Char); }
UINTN EFIAPI AsciiHexDigitValue (CHAR8 Char) { return HexValue (Char); }
