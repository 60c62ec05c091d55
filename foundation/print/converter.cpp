// The converter dispatch: every conversion letter and the converter that
// renders it.
#include "foundation/print/format_internal.h"

namespace format {

VOID ConvertSection (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section) {
  switch (Section.Conversion) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
      ConvertInteger (Writer, Section);
      break;
    case 'c':
      ConvertCharacter (Writer, Section);
      break;
    case 'a':
    case 's':
    case 'S':
      ConvertString (Writer, Section);
      break;
    case 'g':
      ConvertGuid (Writer, Section);
      break;
    case 't':
      ConvertTime (Writer, Section);
      break;
    case 'r':
      ConvertStatus (Writer, Section);
      break;
    default:
      // "%%", "%i", "%f" and every other letter print themselves.
      ConvertLiteral (Writer, Section);
      break;
  }
}

}  // namespace format
