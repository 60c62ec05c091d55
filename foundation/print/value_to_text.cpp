// ValueToText: one signed value as decimal or hexadecimal UCS-2 text in a
// caller's buffer, with its own width and zero-fill rules.
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"

#define VALUE_TEXT_DEFAULT_WIDTH (PRINT_VALUE_BUFFER - 1)

RETURN_STATUS ValueToText (CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width) {
  ASSERT_AS (((UINTN) Buffer & 0x00000001) == 0, "((UINTN) Buffer & 0x00000001) == 0");
  ASSERT_AS (Buffer != NULL, "(Buffer != ((void *) 0))");
  if (Buffer == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  ASSERT_AS (BufferSize <= PRINT_MAX_STRING_LENGTH * sizeof (CHAR16) + 1,
             "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1)");
  if (BufferSize > PRINT_MAX_STRING_LENGTH * sizeof (CHAR16) + 1) {
    return RETURN_INVALID_PARAMETER;
  }

  BOOLEAN ZeroFill = (BOOLEAN) ((Flags & VALUE_TEXT_ZERO_FILL) != 0);
  if (Width == 0) {
    Width = VALUE_TEXT_DEFAULT_WIDTH;
    ZeroFill = FALSE;
  }

  BOOLEAN Hex = (BOOLEAN) ((Flags & VALUE_TEXT_HEX) != 0);
  BOOLEAN Negative = (BOOLEAN) (!Hex && (Value < 0));
  UINT64 Magnitude = Negative ? 0 - (UINT64) Value : (UINT64) Value;
  CHAR8 Digits[PRINT_VALUE_BUFFER];
  UINTN DigitCount = ValueToDigits (Digits, Magnitude, Hex ? 16 : 10);

  UINTN Count = ZeroFill ? Width : DigitCount + (Negative ? 1 : 0);
  if (Count > Width) {
    Count = Width;
  }
  // (Count + 1) characters must fit; compared by division so a huge width
  // cannot wrap the product.
  BOOLEAN Fits = Count < BufferSize / sizeof (CHAR16);
  ASSERT_AS (Fits, "(BufferSize >= (Width + 1) * Increment)");
  if (!Fits) {
    return RETURN_BUFFER_TOO_SMALL;
  }

  // The sign is part of the field: zero fill makes the whole field Width
  // characters, "-" included, and never drops a digit for it.
  UINTN Index = 0;
  if (Negative && (Index < Count)) {
    Buffer[Index++] = u'-';
  }
  if (ZeroFill) {
    UINTN Used = DigitCount + (Negative ? 1 : 0);
    for (UINTN Zeros = (Width > Used) ? Width - Used : 0; (Zeros != 0) && (Index < Count); --Zeros) {
      Buffer[Index++] = u'0';
    }
  }
  for (UINTN Digit = DigitCount; (Digit != 0) && (Index < Count); --Digit) {
    Buffer[Index++] = (CHAR16) (UINT8) Digits[Digit - 1];
  }
  Buffer[Index] = 0;
  return RETURN_SUCCESS;
}
