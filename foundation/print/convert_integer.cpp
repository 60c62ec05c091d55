// Integer conversions: %d, %u, %x, %X, %p, and the digit renderer behind
// them and ValueToText.
#include "foundation/print/format_internal.h"

// Settles an integer directive's flags, value and precision, then hands EmitNumber a prefix and
// bare digits to lay out. ConvertInteger applies the letter's rules first, because the narrowing,
// sign and padding steps read the resulting flags. ValueToDigits stores the digits least
// significant first, the order EmitNumber expects.
static const CHAR8 kHexDigits[] = "0123456789ABCDEF";

// "00" to "99", two digits per division.
static const CHAR8 kDigitPairs[] =
  "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
  "8081828384858687888990919293949596979899";

// A Radix other than 16 gives decimal. The buffer size is not checked: the largest UINT64 needs 20
// decimal digits plus the NUL. Zero still yields one digit, and the returned count leaves out the
// NUL.
UINTN ValueToDigits (CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  UINTN Count = 0;
  if (Radix == 16) {
    do {
      Buffer[Count++] = kHexDigits[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    Buffer[Count] = 0;
    return Count;
  }
  // 64-bit divisions only while the value needs them.
  while (Value > MAX_UINT32) {
    UINT64 Quotient = Value / 100;
    UINTN Pair = (UINTN) (Value - Quotient * 100) * 2;
    Buffer[Count++] = kDigitPairs[Pair + 1];
    Buffer[Count++] = kDigitPairs[Pair];
    Value = Quotient;
  }
  UINT32 Small = (UINT32) Value;
  while (Small >= 100) {
    UINT32 Quotient = Small / 100;
    // For 1234 the remainder 34 gives Pair 68; '4' is stored before '3', then 12 adds '2' and '1',
    // leaving "4321".
    UINTN Pair = (UINTN) (Small - Quotient * 100) * 2;
    Buffer[Count++] = kDigitPairs[Pair + 1];
    Buffer[Count++] = kDigitPairs[Pair];
    Small = Quotient;
  }
  // A leading value below 10 takes a single digit, so 5 does not become "05".
  if (Small >= 10) {
    Buffer[Count++] = kDigitPairs[Small * 2 + 1];
    Buffer[Count++] = kDigitPairs[Small * 2];
  } else {
    Buffer[Count++] = (CHAR8) ('0' + Small);
  }
  Buffer[Count] = 0;
  return Count;
}

namespace format {

/**
  Renders one integer directive.  Without "l"/"L" only the low 32 bits of
  the slot count (sign-extended for %d), which is what a caller passing an
  int leaves defined.
**/
VOID ConvertInteger (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  UINTN Flags = Section.Flags;
  UINTN Precision = Section.Precision;
  UINT64 Value = Section.Value;

  switch (Section.Conversion) {
    case 'p':
      // Falling through adds zero fill and hex, so %p acts as a 64-bit %X without a sign or blank.
      Flags &= ~(UINTN) (FLAG_PREFIX_BLANK | FLAG_PREFIX_SIGN | FLAG_ZERO_FILL | FLAG_LONG);
      Flags |= FLAG_LONG;
      [[fallthrough]];
    case 'X':
      Flags |= FLAG_ZERO_FILL;
      [[fallthrough]];
    case 'x':
      Flags |= FLAG_HEX;
      Flags &= ~(UINTN) FLAG_COMMA;
      break;
    case 'u':
      Flags |= FLAG_UNSIGNED;
      Flags &= ~(UINTN) FLAG_PREFIX_SIGN;
      break;
    default:
      break;
  }

  BOOLEAN Negative = FALSE;
  if ((Flags & (FLAG_HEX | FLAG_UNSIGNED)) != 0) {
    if ((Flags & FLAG_LONG) == 0) {
      Value = (UINT32) Value;
    }
  } else {
    INT64 Signed = ((Flags & FLAG_LONG) != 0) ? (INT64) Value : (INT64) (INT32) (UINT32) Value;
    if (Signed < 0) {
      Negative = TRUE;
      // Unsigned negation also covers the lowest INT64, whose magnitude 2^63 does not fit in
      // INT64.
      Value = 0 - (UINT64) Signed;
    } else {
      Value = (UINT64) Signed;
    }
  }

  CHAR8 Prefix = 0;
  if (Negative) {
    Prefix = '-';
  } else if ((Flags & FLAG_PREFIX_SIGN) != 0) {
    Prefix = '+';
  } else if ((Flags & FLAG_PREFIX_BLANK) != 0) {
    Prefix = ' ';
  }

  BOOLEAN Comma = (BOOLEAN) ((Flags & FLAG_COMMA) != 0);
  if (Comma) {
    // Grouping overrides zero fill and a given precision; Precision 1 still lets 0 print its
    // digit.
    Flags &= ~(UINTN) FLAG_ZERO_FILL;
    Precision = 1;
  }

  CHAR8 Digits[PRINT_VALUE_BUFFER];
  UINTN DigitCount = 0;
  // Zero with precision 0 has no digits, leaving just the prefix and padding.
  if ((Value != 0) || (Precision != 0)) {
    DigitCount = ValueToDigits (Digits, Value, ((Flags & FLAG_HEX) != 0) ? 16 : 10);
  }

  // Zero fill works by raising the precision to the width: -12 in width 6 gives "-00012".
  if (((Flags & FLAG_ZERO_FILL) != 0) && ((Flags & FLAG_WIDTH) != 0) &&
      ((Flags & (FLAG_LEFT_JUSTIFY | FLAG_PRECISION)) == 0)) {
    Precision = Section.Width;
  }
  EmitNumber (Writer, Flags, Section.Width, Precision, Prefix, Digits, DigitCount, Comma);
}

}  // namespace format
