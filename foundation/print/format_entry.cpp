// The entry points of the print engine: each fixes the format and output
// widths and the unit of the buffer size, then runs PrintFormatCore.
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"

// Wraps PrintFormatCore in entry points that differ in format width, output width and how the
// buffer size is given. A width flag left out means ASCII, so UNICODE_OUTPUT alone reads an ASCII
// format and writes UCS-2. The variadic forms open a VA_LIST and call their list form, except
// ValueFormat, which calls the core directly. Results are lengths in characters, without the
// terminator.
#define UNICODE_OUTPUT (PRINT_OUTPUT_UNICODE)
#define UNICODE_BOTH   (PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE)

UINTN EFIAPI UnicodeFormatList (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker) {
  ASSERT_AS ((((UINTN) (StartOfBuffer)) & 0x01) == 0, "(((UINTN) (StartOfBuffer)) & 0x01) == 0");
  ASSERT_AS ((((UINTN) (FormatString)) & 0x01) == 0, "(((UINTN) (FormatString)) & 0x01) == 0");
  // BufferSize is in bytes here while the core counts characters; 7 bytes become 3, room for two
  // and the terminator.
  return PrintFormatCore (StartOfBuffer, BufferSize / sizeof (CHAR16), UNICODE_BOTH, FormatString, Marker);
}

UINTN EFIAPI UnicodeFormat (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Length = UnicodeFormatList (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

UINTN EFIAPI UnicodeFormatAsciiSpecList (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString,
                                         VA_LIST Marker) {
  // Just the output is checked for alignment, since an ASCII format may start at an odd address.
  ASSERT_AS ((((UINTN) (StartOfBuffer)) & 0x01) == 0, "(((UINTN) (StartOfBuffer)) & 0x01) == 0");
  return PrintFormatCore (StartOfBuffer, BufferSize / sizeof (CHAR16), UNICODE_OUTPUT, FormatString, Marker);
}

UINTN EFIAPI UnicodeFormatAsciiSpec (CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Length = UnicodeFormatAsciiSpecList (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

UINTN EFIAPI AsciiFormatList (CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  return PrintFormatCore (StartOfBuffer, BufferSize, 0, FormatString, Marker);
}

UINTN EFIAPI AsciiFormat (CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Length = AsciiFormatList (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Length;
}

// No size is passed, so Buffer must hold PRINT_VALUE_BUFFER bytes; longer output is cut to fit,
// terminator included.
UINTN EFIAPI ValueFormat (CHAR8 *Buffer, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Length = PrintFormatCore (Buffer, PRINT_VALUE_BUFFER, 0, FormatString, Marker);
  VA_END (Marker);
  return Length;
}
