// Decimal and hexadecimal text to 64-bit numbers.
#include "foundation/strings/internal.h"

using namespace strings_internal;

namespace {

template <typename CharT>
RETURN_STATUS CheckNumberArguments (const CHAR8 *Routine, const CharT *String, const VOID *Data) {
  if constexpr (STRING_FORM<CharT>::kAligned) {
    ASSERT_UCS2_ALIGNED (String, "String");
  }
  SAFE_STRING_CONSTRAINT_CHECK (Routine, String != NULL, "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  // Every form checks the result pointer, not only the ASCII decimal one: a
  // missing result must fail, not be written through.
  SAFE_STRING_CONSTRAINT_CHECK (Routine, Data != NULL, "(Data != ((void *) 0))", RETURN_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK (Routine, BoundedLength (String, STRING_FORM<CharT>::kMax + 1) <= STRING_FORM<CharT>::kMax,
                                STRING_FORM<CharT>::kTextLengthText, RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}

template <typename CharT> inline BOOLEAN IsBlank (CharT Char) {
  return (Char == ' ') || (Char == '\t');
}

// Skips blanks and tabs, then zeros, then (hexadecimal only) an "x" right
// after a zero, and accumulates digits of Base.
template <typename CharT, UINT64 Base>
RETURN_STATUS Convert (const CHAR8 *Routine, const CharT *String, CharT **EndPointer, UINT64 *Data) {
  RETURN_STATUS Status = CheckNumberArguments (Routine, String, Data);
  if (RETURN_ERROR (Status)) {
    return Status;
  }
  if (EndPointer != NULL) {
    *EndPointer = (CharT *) String;
  }
  while (IsBlank (*String)) {
    String++;
  }
  BOOLEAN ZeroBefore = FALSE;
  while (*String == '0') {
    String++;
    ZeroBefore = TRUE;
  }
  if ((Base == 16) && ((*String == 'x') || (*String == 'X'))) {
    if (!ZeroBefore) {
      // "x" without a "0" before it: no number at all; the end stays at the
      // start of the text.
      *Data = 0;
      return RETURN_SUCCESS;
    }
    String++;
  }

  UINT64 Value = 0;
  for (; (Base == 16) ? IsHex (*String) : IsDecimal (*String); String++) {
    UINT64 Digit = HexValue (*String);
    // For base 16 the division is the shift by four.
    if (Value > (MAX_UINT64 - Digit) / Base) {
      *Data = MAX_UINT64;
      if (EndPointer != NULL) {
        *EndPointer = (CharT *) String;
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Value * Base + Digit;
  }
  *Data = Value;
  if (EndPointer != NULL) {
    *EndPointer = (CharT *) String;
  }
  return RETURN_SUCCESS;
}

template <typename CharT>
RETURN_STATUS Decimal (const CHAR8 *Routine, const CharT *String, CharT **EndPointer, UINT64 *Data) {
  return Convert<CharT, 10> (Routine, String, EndPointer, Data);
}

template <typename CharT>
RETURN_STATUS Hexadecimal (const CHAR8 *Routine, const CharT *String, CharT **EndPointer, UINT64 *Data) {
  return Convert<CharT, 16> (Routine, String, EndPointer, Data);
}

}  // namespace

RETURN_STATUS EFIAPI StrDecimalToUintnS (const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return Decimal ("StrDecimalToUintnS", String, EndPointer, (UINT64 *) Data);
}

RETURN_STATUS EFIAPI StrDecimalToUint64S (const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return Decimal ("StrDecimalToUint64S", String, EndPointer, Data);
}

RETURN_STATUS EFIAPI StrHexToUintnS (const CHAR16 *String, CHAR16 **EndPointer, UINTN *Data) {
  return Hexadecimal ("StrHexToUintnS", String, EndPointer, (UINT64 *) Data);
}

RETURN_STATUS EFIAPI StrHexToUint64S (const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return Hexadecimal ("StrHexToUint64S", String, EndPointer, Data);
}

RETURN_STATUS EFIAPI AsciiStrDecimalToUintnS (const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return Decimal ("AsciiStrDecimalToUintnS", String, EndPointer, (UINT64 *) Data);
}

RETURN_STATUS EFIAPI AsciiStrDecimalToUint64S (const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data) {
  return Decimal ("AsciiStrDecimalToUint64S", String, EndPointer, Data);
}

RETURN_STATUS EFIAPI AsciiStrHexToUintnS (const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return Hexadecimal ("AsciiStrHexToUintnS", String, EndPointer, (UINT64 *) Data);
}

RETURN_STATUS EFIAPI AsciiStrHexToUint64S (const CHAR8 *String, CHAR8 **EndPointer, UINT64 *Data) {
  return Hexadecimal ("AsciiStrHexToUint64S", String, EndPointer, Data);
}
