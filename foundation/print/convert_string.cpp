// Text conversions: %a (ASCII string), %s and %S (UCS-2 string), %c (one
// UCS-2 character), and literal characters of unknown conversions; also the
// layout of texts the other converters render.
//
// A text's precision, when given, limits how many characters are read; a
// text without one pads to no minimum length (the default precision of 1
// belongs to numbers, where it makes 0 print as "0"; an empty string prints
// nothing).
#include "foundation/print/format_internal.h"

namespace format {

static const CHAR8 kNullString[] = "<null string>";

/** Precision of a text directive: the given one, else 0. **/
static UINTN TextPrecision (const FORMAT_SECTION &Section) {
  return ((Section.Flags & FLAG_PRECISION) != 0) ? Section.Precision : 0;
}

/** Characters of a NUL-terminated text, at most Limit. **/
static UINTN BoundedLength (const UINT8 *Text, BOOLEAN Unicode, UINTN Limit) {
  UINTN Length = 0;
  if (Unicode) {
    while ((Length < Limit) && ((Text[2 * Length] | Text[2 * Length + 1]) != 0)) {
      ++Length;
    }
  } else {
    while ((Length < Limit) && (Text[Length] != 0)) {
      ++Length;
    }
  }
  return Length;
}

VOID ConvertString (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  const UINT8 *Text = (const UINT8 *) (UINTN) Section.Value;
  BOOLEAN Unicode = (BOOLEAN) (Section.Conversion != 'a');
  if (Text == nullptr) {
    Text = (const UINT8 *) kNullString;
    Unicode = FALSE;
  }
  if (!Unicode && ((Section.Flags & (FLAG_WIDTH | FLAG_PRECISION)) == 0)) {
    Writer.PutAsciiString (Text);  // no layout: one pass
    return;
  }
  UINTN Limit = ((Section.Flags & FLAG_PRECISION) != 0) ? Section.Precision : MAX_UINTN;
  UINTN Length = BoundedLength (Text, Unicode, Limit);
  EmitText (Writer, Section.Flags, Section.Width, TextPrecision (Section), Text, Length, Unicode);
}

VOID ConvertCharacter (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  UINT16 Character = (UINT16) Section.Value;
  UINT8 Unit[2] = {(UINT8) Character, (UINT8) (Character >> 8)};
  EmitText (Writer, Section.Flags, Section.Width, TextPrecision (Section), Unit, 1, TRUE);
}

VOID ConvertLiteral (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  UINT8 Unit[2] = {(UINT8) Section.Conversion, (UINT8) (Section.Conversion >> 8)};
  EmitText (Writer, Section.Flags, Section.Width, TextPrecision (Section), Unit, 1, TRUE);
}

/**
  Emits an ASCII text rendered by a converter (GUID, time, status) as a
  string argument: the precision, when given, limits it.
**/
VOID EmitRendered (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section, const CHAR8 *Text) {
  UINTN Limit = ((Section.Flags & FLAG_PRECISION) != 0) ? Section.Precision : MAX_UINTN;
  UINTN Length = BoundedLength ((const UINT8 *) Text, FALSE, Limit);
  EmitText (Writer, Section.Flags, Section.Width, TextPrecision (Section), Text, Length, FALSE);
}

}  // namespace format
