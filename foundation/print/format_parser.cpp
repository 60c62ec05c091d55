// The print engine's parser: format characters in, sections out.
//
// Format characters are single bytes, or two bytes forming a little-endian
// UCS-2 unit; they are read bytewise, so a format may sit at any address.
#include "foundation/print/format_internal.h"

namespace format {

FORMAT_PARSER::FORMAT_PARSER (const VOID *Format, UINTN EntryFlags, VA_LIST Marker)
    : Cursor ((const UINT8 *) Format),
      Increment (((EntryFlags & FLAG_FORMAT_UNICODE) != 0) ? 2 : 1),
      EntryFlags (EntryFlags & FLAG_ENTRY_MASK),
      Marker (Marker) {}  // an ms-ABI list is a plain pointer; copying it is the va_copy

UINT32 FORMAT_PARSER::Peek () const {
  if (Increment == 1) {
    return Cursor[0];
  }
  return (UINT32) Cursor[0] | ((UINT32) Cursor[1] << 8);
}

/** True for the conversions that read one argument slot. **/
static BOOLEAN TakesArgument (UINT32 Conversion) {
  switch (Conversion) {
    case 'd': case 'u': case 'x': case 'X': case 'p':
    case 'c': case 'a': case 's': case 'S':
    case 'g': case 't': case 'r':
      return TRUE;
    default:
      return FALSE;
  }
}

/**
  Reads one directive; the cursor is on its "%" and is left after the
  conversion character.  A NUL inside the directive ends the format and is
  not stepped over.
**/
FORMAT_SECTION FORMAT_PARSER::Directive () {
  FORMAT_SECTION Section;
  Section.Kind = FORMAT_SECTION_KIND::Conversion;
  Section.Flags = EntryFlags;
  Advance ();

  for (;;) {
    UINT32 Character = Peek ();
    switch (Character) {
      case 0:
        return FORMAT_SECTION{};
      case ' ':
        Section.Flags |= FLAG_PREFIX_BLANK;
        break;
      case '+':
        Section.Flags |= FLAG_PREFIX_SIGN;
        break;
      case ',':
        Section.Flags |= FLAG_COMMA;
        break;
      case '-':
        Section.Flags |= FLAG_LEFT_JUSTIFY;
        break;
      case '.':
        Section.Flags |= FLAG_PRECISION;
        break;
      case 'l':
      case 'L':
        Section.Flags |= FLAG_LONG;
        break;
      case '*':
        // The slot is taken whole: callers pass a UINTN.
        if ((Section.Flags & FLAG_PRECISION) != 0) {
          Section.Precision = VA_ARG (Marker, UINTN);
        } else {
          Section.Width = VA_ARG (Marker, UINTN);
          Section.Flags |= FLAG_WIDTH;
        }
        break;
      case '0':
        if ((Section.Flags & FLAG_PRECISION) == 0) {
          Section.Flags |= FLAG_ZERO_FILL;
        }
        [[fallthrough]];
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': {
        UINTN Number = 0;
        for (Character = Peek (); (Character >= '0') && (Character <= '9'); Character = Peek ()) {
          Number = (Number > (MAX_UINTN - 9) / 10) ? MAX_UINTN : Number * 10 + (Character - '0');
          Advance ();
        }
        if ((Section.Flags & FLAG_PRECISION) != 0) {
          Section.Precision = Number;
        } else {
          Section.Width = Number;
          Section.Flags |= FLAG_WIDTH;
        }
        continue;  // the cursor is already past the digits
      }
      default:
        Advance ();
        Section.Conversion = Character;
        if (Character == '\n') {
          if (Peek () == '\r') {
            Advance ();
          }
          return FORMAT_SECTION{FORMAT_SECTION_KIND::LineEnd};
        }
        if (Character == '\r') {
          if (Peek () == '\n') {
            Advance ();
            return FORMAT_SECTION{FORMAT_SECTION_KIND::LineEnd};
          }
          return FORMAT_SECTION{FORMAT_SECTION_KIND::Return};
        }
        if (TakesArgument (Character)) {
          Section.Value = VA_ARG (Marker, UINT64);
        }
        return Section;
    }
    Advance ();
  }
}

FORMAT_SECTION FORMAT_PARSER::Next () {
  UINT32 Character = Peek ();
  switch (Character) {
    case 0:
      return FORMAT_SECTION{};
    case '%':
      return Directive ();
    case '\n':
      Advance ();
      if (Peek () == '\r') {
        Advance ();
      }
      return FORMAT_SECTION{FORMAT_SECTION_KIND::LineEnd};
    case '\r':
      Advance ();
      if (Peek () == '\n') {
        Advance ();
        return FORMAT_SECTION{FORMAT_SECTION_KIND::LineEnd};
      }
      return FORMAT_SECTION{FORMAT_SECTION_KIND::Return};
    default:
      break;
  }

  FORMAT_SECTION Section;
  Section.Kind = FORMAT_SECTION_KIND::Text;
  Section.Raw = Cursor;
  Section.Flags = EntryFlags;
  if (Increment == 1) {
    // The common case, one byte per character, without the width test.
    const UINT8 *Run = Cursor;
    do {
      ++Run;
    } while ((*Run != 0) && (*Run != '%') && (*Run != '\n') && (*Run != '\r'));
    Section.Length = (UINTN) (Run - Cursor);
    Cursor = Run;
    return Section;
  }
  do {
    Advance ();
    ++Section.Length;
    Character = Peek ();
  } while ((Character != 0) && (Character != '%') && (Character != '\n') && (Character != '\r'));
  return Section;
}

}  // namespace format
