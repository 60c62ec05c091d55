// Layout of one directive's text: width, precision, justification, prefix,
// zeros and digit grouping.
//
// All padding counts are differences of unsigned values taken only after
// the larger side is known, so nothing underflows.
#include "foundation/print/format_internal.h"

namespace format {

/** Blanks before a right-justified field. **/
static VOID PadBefore (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision) {
  if (((Flags & (FLAG_WIDTH | FLAG_LEFT_JUSTIFY)) == FLAG_WIDTH) && (Width > Precision)) {
    Writer.Fill (' ', Width - Precision);
  }
}

/** Blanks after a left-justified field. **/
static VOID PadAfter (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision) {
  if (((Flags & (FLAG_WIDTH | FLAG_LEFT_JUSTIFY)) == (FLAG_WIDTH | FLAG_LEFT_JUSTIFY)) && (Width > Precision)) {
    Writer.Fill (' ', Width - Precision);
  }
}

VOID EmitText (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision, const VOID *Text, UINTN Length,
               BOOLEAN Unicode) {
  if (Precision < Length) {
    Precision = Length;
  }
  PadBefore (Writer, Flags, Width, Precision);
  Writer.Fill (' ', Precision - Length);
  Writer.PutText (Text, Length, Unicode);
  PadAfter (Writer, Flags, Width, Precision);
}

VOID EmitNumber (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision, CHAR8 Prefix, const CHAR8 *Digits,
                 UINTN DigitCount, BOOLEAN Comma) {
  UINTN Length = DigitCount;
  if (Comma && (DigitCount != 0)) {
    Length += (DigitCount - 1) / 3;
  }
  if (Prefix != 0) {
    ++Length;
  }
  if (Precision < Length) {
    Precision = Length;
  }
  PadBefore (Writer, Flags, Width, Precision);
  if (Prefix != 0) {
    Writer.Put ((UINT8) Prefix);
  }
  Writer.Fill ('0', Precision - Length);
  Writer.PutDigits (Digits, DigitCount, Comma);
  PadAfter (Writer, Flags, Width, Precision);
}

}  // namespace format
