// Private helpers of the string library: the constraint check of the safe
// routines and the per-form details that let one template serve both the
// UCS-2 and the ASCII routine of a pair.
#pragma once

#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"

// Fails the calling safe routine: writes the constraint message naming the
// routine and the check's text, and returns Status.  Text is given
// explicitly because the reported texts are the system's own.
#define SAFE_STRING_CONSTRAINT_CHECK(Routine, Expression, Text, Status)                                   \
  do {                                                                                                    \
    if (!(Expression)) {                                                                                  \
      DEBUG ((DEBUG_VERBOSE, "%a(%d) %a: SAFE_STRING_CONSTRAINT_CHECK(%a) failed.  Return %r\n", __FILE__, \
              __LINE__, (Routine), (Text), (RETURN_STATUS) (Status)));                                    \
      return (Status);                                                                                    \
    }                                                                                                     \
  } while (FALSE)

// UCS-2 pointers must be 2-byte aligned; the text names the argument.
#define ASSERT_UCS2_ALIGNED(Pointer, Name) \
  ASSERT_AS ((((UINTN) (Pointer)) & 1) == 0, "((UINTN) " Name " & 0x00000001) == 0")

namespace strings_internal {

// What differs between the two forms of a routine.
template <typename CharT> struct STRING_FORM;

template <> struct STRING_FORM<CHAR16> {
  static constexpr UINTN kMax = MAX_UNICODE_STRING_LENGTH;
  static constexpr bool kAligned = true;
  static constexpr const CHAR8 *kDestMaxText = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
  static constexpr const CHAR8 *kLengthText = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
  static constexpr const CHAR8 *kOverlapText =
    "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
  static constexpr const CHAR8 *kTextLengthText =
    "(StrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
    "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
};

template <> struct STRING_FORM<CHAR8> {
  static constexpr UINTN kMax = MAX_ASCII_STRING_LENGTH;
  static constexpr bool kAligned = false;
  static constexpr const CHAR8 *kDestMaxText = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  static constexpr const CHAR8 *kLengthText = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  static constexpr const CHAR8 *kOverlapText =
    "InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1)";
  static constexpr const CHAR8 *kTextLengthText =
    "(AsciiStrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
    "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
};

// Characters before the NUL, at most MaxSize; no assertions, NULL-safe.
template <typename CharT>
inline UINTN BoundedLength (const CharT *String, UINTN MaxSize) {
  if (String == NULL) {
    return 0;
  }
  // Four units per turn while at least four are left, so that the bound is
  // tested once per four characters.
  UINTN Length = 0;
  while (MaxSize - Length >= 4) {
    if (String[Length] == 0) {
      return Length;
    }
    if (String[Length + 1] == 0) {
      return Length + 1;
    }
    if (String[Length + 2] == 0) {
      return Length + 2;
    }
    if (String[Length + 3] == 0) {
      return Length + 3;
    }
    Length += 4;
  }
  while ((Length < MaxSize) && (String[Length] != 0)) {
    Length++;
  }
  return Length;
}

// Character tests on the code unit value, so that a UCS-2 character such as
// 0x0130 never passes for an ASCII letter.
template <typename CharT> inline UINT32 Unit (CharT Char) {
  if constexpr (sizeof (CharT) == 1) {
    return (UINT8) Char;
  } else {
    return (UINT16) Char;
  }
}

template <typename CharT> inline BOOLEAN IsDecimal (CharT Char) {
  return (Unit (Char) >= '0') && (Unit (Char) <= '9');
}

template <typename CharT> inline BOOLEAN IsHex (CharT Char) {
  UINT32 Value = Unit (Char);
  return ((Value >= '0') && (Value <= '9')) || ((Value >= 'A') && (Value <= 'F')) ||
         ((Value >= 'a') && (Value <= 'f'));
}

// Value of a hexadecimal digit; 0 for anything else.
template <typename CharT> inline UINTN HexValue (CharT Char) {
  UINT32 Value = Unit (Char);
  if ((Value >= '0') && (Value <= '9')) {
    return Value - '0';
  }
  if ((Value >= 'a') && (Value <= 'f')) {
    return Value - 'a' + 10;
  }
  if ((Value >= 'A') && (Value <= 'F')) {
    return Value - 'A' + 10;
  }
  return 0;
}

}  // namespace strings_internal
