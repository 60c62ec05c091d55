// The print engine's inner stages, shared by its files and its tests:
//
//   parser     reads the format and yields one section at a time (a run of
//              plain text, a line end, or a conversion with its flags, width,
//              precision and raw argument slot already read);
//   converters turn a conversion section into text, one file per family,
//              listed in the dispatch of converter.cpp;
//   writer     owns the output bound, counts every character it was asked
//              for, and pads through FillChars.
//
// Converters never see the argument list, so tests build sections by hand.
#pragma once

#include "foundation/print/print.h"

namespace format {

// Flags word of one directive.
enum : UINTN {
  FLAG_LEFT_JUSTIFY = 0x0001,     // "-"
  FLAG_PREFIX_SIGN = 0x0002,      // "+"
  FLAG_PREFIX_BLANK = 0x0004,     // " "
  FLAG_COMMA = 0x0008,            // ","
  FLAG_LONG = 0x0010,             // "l", "L"
  FLAG_ZERO_FILL = 0x0020,        // "0" before ".", "X", "p"
  FLAG_OUTPUT_UNICODE = PRINT_OUTPUT_UNICODE,
  FLAG_HEX = 0x0080,              // "x", "X", "p"
  FLAG_FORMAT_UNICODE = PRINT_FORMAT_UNICODE,
  FLAG_WIDTH = 0x0200,            // width digits or "*"
  FLAG_ARGUMENT_UNICODE = 0x0400, // the argument text is UCS-2
  FLAG_PRECISION = 0x0800,        // "."
  FLAG_REVERSED = 0x1000,         // the argument text is held in reverse order
  FLAG_COUNT_ONLY = PRINT_COUNT_ONLY,
  FLAG_UNSIGNED = 0x4000,         // "u"
  // The only bits that carry from the entry point into every directive.
  FLAG_ENTRY_MASK = PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE | PRINT_COUNT_ONLY,
};

enum class FORMAT_SECTION_KIND : UINT8 {
  End,         // NUL, or a NUL inside a directive
  Text,        // a run of plain format characters
  LineEnd,     // "\n", "\n\r", "\r\n": CR LF
  Return,      // a lone "\r": CR
  Conversion,  // "%" directive
};

// One section of a format.  For Text, Raw points at the first format
// character and Length counts format characters; for Conversion the other
// fields hold what the directive said and the raw 64-bit argument slot (0
// for conversions that take no argument).  Precision is 1 unless given.
struct FORMAT_SECTION {
  FORMAT_SECTION_KIND Kind = FORMAT_SECTION_KIND::End;
  const UINT8 *Raw = nullptr;
  UINTN Length = 0;
  UINTN Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 1;
  UINT32 Conversion = 0;
  UINT64 Value = 0;
};

// Reads a format one section at a time.  Never steps past the terminating
// NUL; reads an argument slot only for conversions that take one.
class FORMAT_PARSER {
 public:
  FORMAT_PARSER (const VOID *Format, UINTN EntryFlags, VA_LIST Marker);
  FORMAT_SECTION Next ();

 private:
  UINT32 Peek () const;
  VOID Advance () { Cursor += Increment; }
  FORMAT_SECTION Directive ();

  const UINT8 *Cursor;
  UINTN Increment;
  UINTN EntryFlags;
  VA_LIST Marker;
};

typedef UINT64 __attribute__ ((aligned (1), may_alias)) FORMAT_UNALIGNED_WORD;

// The output side.  Without a buffer it only counts.  The one-character and
// ASCII paths are inline: they carry almost every character.
class FORMAT_WRITER {
 public:
  // Characters includes the terminator; one is kept back for it.
  FORMAT_WRITER (VOID *Buffer, UINTN Characters, UINTN EntryFlags);

  // TRUE once a writing (not counting) writer has no room left.
  BOOLEAN Full () const { return (Position != nullptr) && (Position >= End); }

  VOID Put (UINT16 Character) {
    Count += (Count != MAX_UINTN);
    if (Position < End) {
      Position[0] = (UINT8) Character;
      if (Shift != 0) {
        Position[1] = (UINT8) (Character >> 8);
      }
      Position += (UINTN) 1 << Shift;
    }
  }

  VOID Fill (UINT16 Character, UINTN Characters) {
    if (Characters != 0) {
      FillSlow (Character, Characters);
    }
  }

  // Length characters of ASCII (or UCS-2 when Unicode) text.
  VOID PutText (const VOID *Text, UINTN Length, BOOLEAN Unicode) {
    if ((Shift == 0) && !Unicode) {
      PutAscii ((const UINT8 *) Text, Length);
    } else {
      PutConverted ((const UINT8 *) Text, Length, Unicode);
    }
  }

  // A NUL-terminated ASCII text with no layout around it: copied while it is
  // scanned.  A writing writer stops reading once it is full (its count is
  // not used); a counting one measures the whole text.
  VOID PutAsciiString (const UINT8 *Text);

  // DigitCount ASCII digits held least significant first, with "," between
  // groups of three when Comma.
  VOID PutDigits (const CHAR8 *Digits, UINTN DigitCount, BOOLEAN Comma);

  UINTN Counted () const { return Count; }
  UINTN Written () const;

  // Terminates a written buffer; returns Written (), or Counted () when
  // counting only.
  UINTN Finish ();

 private:
  VOID Add (UINTN Characters) { Count = (Characters > MAX_UINTN - Count) ? MAX_UINTN : Count + Characters; }
  UINTN Room () const { return (UINTN) (End - Position) >> Shift; }

  VOID PutAscii (const UINT8 *Text, UINTN Length) {
    Add (Length);
    UINTN Take = (Length < (UINTN) (End - Position)) ? Length : (UINTN) (End - Position);
    UINTN Index = 0;
    for (; Index + 8 <= Take; Index += 8) {
      *(FORMAT_UNALIGNED_WORD *) (Position + Index) = *(const FORMAT_UNALIGNED_WORD *) (Text + Index);
    }
    for (; Index < Take; ++Index) {
      Position[Index] = Text[Index];
    }
    Position += Take;
  }
  VOID PutConverted (const UINT8 *Text, UINTN Length, BOOLEAN Unicode);
  VOID FillSlow (UINT16 Character, UINTN Characters);

  // A counting writer has all three at NULL, so every "Position < End" is
  // false and only the count moves.
  UINT8 *Start;
  UINT8 *Position;
  UINT8 *End;
  UINTN Shift;  // log2 of the bytes per output character (0 or 1)
  UINTN Count = 0;
};

// Lays out a directive's text (step common to every conversion): blanks up
// to the width, the precision as a minimum length, left or right justified.
// Text is Length characters, UCS-2 when Unicode; padding before it is blanks.
VOID EmitText (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision, const VOID *Text, UINTN Length,
               BOOLEAN Unicode);

// Lays out a number: Prefix (0 for none) then zeros up to the precision, the
// DigitCount digits held reversed at Digits, grouped by three with "," when
// Comma.
VOID EmitNumber (FORMAT_WRITER &Writer, UINTN Flags, UINTN Width, UINTN Precision, CHAR8 Prefix, const CHAR8 *Digits,
                 UINTN DigitCount, BOOLEAN Comma);

// Converters, one per family, and the dispatch that lists them.
VOID ConvertSection (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);
VOID ConvertInteger (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);    // d u x X p
VOID ConvertCharacter (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);  // c
VOID ConvertString (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);     // a s S
VOID ConvertGuid (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);       // g
VOID ConvertTime (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);       // t
VOID ConvertStatus (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);     // r
VOID ConvertLiteral (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section);    // anything else

// Lays out an ASCII text a converter rendered (GUID, time, status name) as a
// string argument: the precision, when given, limits it.
VOID EmitRendered (FORMAT_WRITER &Writer, const FORMAT_SECTION &Section, const CHAR8 *Text);

// The name %r prints for Status, or NULL when it has none.
const CHAR8 *StatusName (UINT64 Status);

}  // namespace format
