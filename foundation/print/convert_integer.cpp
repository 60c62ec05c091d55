// Integer conversions: %d, %u, %x, %X, %p, and the digit renderer behind
// them and ValueToText.
#include "foundation/print/format_internal.h"

static const CHAR8 mHexDigits[] = "0123456789ABCDEF";

UINTN ValueToDigits (CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  UINTN Count = 0;
  if (Radix == 16) {
    do {
      Buffer[Count++] = mHexDigits[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
  } else {
    do {
      Buffer[Count++] = mHexDigits[Value % 10];
      Value /= 10;
    } while (Value != 0);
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
VOID ConvertInteger (FormatWriter &Writer, const FormatSection &Section) {
  UINTN Flags = Section.Flags;
  UINTN Precision = Section.Precision;
  UINT64 Value = Section.Value;

  switch (Section.Conversion) {
    case 'p':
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
    Flags &= ~(UINTN) FLAG_ZERO_FILL;
    Precision = 1;
  }

  CHAR8 Digits[PRINT_VALUE_BUFFER];
  UINTN DigitCount = 0;
  if ((Value != 0) || (Precision != 0)) {
    DigitCount = ValueToDigits (Digits, Value, ((Flags & FLAG_HEX) != 0) ? 16 : 10);
  }

  if (((Flags & FLAG_ZERO_FILL) != 0) && ((Flags & FLAG_WIDTH) != 0) &&
      ((Flags & (FLAG_LEFT_JUSTIFY | FLAG_PRECISION)) == 0)) {
    Precision = Section.Width;
  }
  EmitNumber (Writer, Flags, Section.Width, Precision, Prefix, Digits, DigitCount, Comma);
}

}  // namespace format
