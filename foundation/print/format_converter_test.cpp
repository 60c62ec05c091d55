// Converters and the writer fed with hand-built section records.
#include <gtest/gtest.h>

#include <string>

#include "foundation/print/format_internal.h"

namespace {

using format::FORMAT_SECTION;
using format::FORMAT_WRITER;
using format::FORMAT_SECTION_KIND;

// Feeds hand-built section records to the converters, and text directly to the writer, so no
// format string is parsed here. Make fills a record, Convert renders it as ASCII, and
// RenderRecords walks a table of such records; separate tests cover inputs that need their own
// memory and the writer's bound and counting. Convert fills its 256-byte buffer with 0x7E first,
// so the terminator has to come from Finish. Characters includes that terminator and must not
// exceed the buffer.
std::string Convert (const FORMAT_SECTION &S, UINTN Characters = 64) {
  char Buffer[256];
  memset (Buffer, 0x7E, sizeof Buffer);
  FORMAT_WRITER Writer (Buffer, Characters, 0);
  format::ConvertSection (Writer, S);
  Writer.Finish ();
  return Buffer;
}

// Width and Precision are copied as given, so FLAG_WIDTH or FLAG_PRECISION must also be in Flags
// for a directive that states them. Callers pass precision 1 where none is stated, matching the
// record's default.
FORMAT_SECTION Make (char Conversion, UINTN Flags, UINTN Width, UINTN Precision, UINT64 Value) {
  FORMAT_SECTION S;
  S.Kind = FORMAT_SECTION_KIND::Conversion;
  S.Conversion = (UINT32) Conversion;
  S.Flags = Flags;
  S.Width = Width;
  S.Precision = Precision;
  S.Value = Value;
  return S;
}

constexpr UINTN W = format::FLAG_WIDTH, P = format::FLAG_PRECISION, Z = format::FLAG_ZERO_FILL,
                L = format::FLAG_LEFT_JUSTIFY, LONG = format::FLAG_LONG, COMMA = format::FLAG_COMMA,
                SIGN = format::FLAG_PREFIX_SIGN, BLANK = format::FLAG_PREFIX_BLANK;

// Value is the raw 64-bit slot before narrowing, so some rows set the upper half to show that it
// is dropped. Note labels the row in a failure message.
struct Row {
  const char *Note;
  char Conversion;
  UINTN Flags, Width, Precision;
  UINT64 Value;
  const char *Expected;
};

// Expected is the whole output, padding included. A number's precision counts its sign: -7 with
// precision 3 and width 5 gives "  -07". A text's precision both cuts and pads: 2 turns "abcdef"
// into "ab", and 4 turns "ab" into "  ab". U+0141 narrows to its low byte 0x41, which is "A".
constexpr Row kRows[] = {
  // Integers
  {"d low half", 'd', 0, 0, 1, 0xFFFFFFFF00000005ULL, "5"},
  {"d low half negative", 'd', 0, 0, 1, 0x00000000FFFFFFFBULL, "-5"},
  {"d long", 'd', LONG, 0, 1, 0xFFFFFFFFFFFFFFFBULL, "-5"},
  {"u low half", 'u', 0, 0, 1, 0x12345678FFFFFFFFULL, "4294967295"},
  {"u drops sign", 'u', SIGN, 0, 1, 3, "3"},
  {"u keeps blank", 'u', BLANK, 0, 1, 3, " 3"},
  {"x upper case", 'x', 0, 0, 1, 0xabcdef, "ABCDEF"},
  {"x sign", 'x', SIGN, 0, 1, 0xA, "+A"},
  {"x comma ignored", 'x', COMMA, 0, 1, 0x123456, "123456"},
  {"X zero fill needs width", 'X', 0, 0, 1, 0xF, "F"},
  {"X width zero-fills", 'X', W, 4, 1, 0xF, "000F"},
  {"p clears flags", 'p', SIGN | BLANK | Z, 0, 1, 0xFFFFFFFF00000001ULL, "FFFFFFFF00000001"},
  {"zero fill becomes precision", 'd', Z | W, 6, 1, (UINT64) -12, "-00012"},
  {"zero fill with left stays blanks", 'd', Z | W | L, 6, 1, 12, "12    "},
  {"zero fill with precision keeps precision", 'd', Z | W | P, 6, 3, 12, "   012"},
  {"precision includes the sign", 'd', W | P, 5, 3, (UINT64) -7, "  -07"},
  {"precision zero of zero", 'd', P, 0, 0, 0, ""},
  {"precision zero of zero with width", 'd', P | W, 3, 0, 0, "   "},
  {"precision zero of zero with sign", 'd', P | SIGN, 0, 0, 0, "+"},
  {"comma groups", 'd', COMMA, 0, 1, 1234567, "1,234,567"},
  {"comma width", 'd', COMMA | W, 8, 1, 12345, "  12,345"},
  {"comma zero fill off", 'd', COMMA | Z | W, 8, 1, 12345, "  12,345"},
  {"comma precision reset", 'd', COMMA | P, 0, 9, 12, "12"},
  {"comma seven groups", 'u', COMMA | LONG, 0, 1, 0xFFFFFFFFFFFFFFFFULL, "18,446,744,073,709,551,615"},

  // Texts
  {"a precision limits", 'a', P, 0, 2, (UINT64) (UINTN) "abcdef", "ab"},
  {"a precision pads", 'a', P, 0, 4, (UINT64) (UINTN) "ab", "  ab"},
  {"a width and left", 'a', W | L, 4, 1, (UINT64) (UINTN) "ab", "ab  "},
  {"s null", 's', 0, 0, 1, 0, "<null string>"},
  {"s wide to ascii", 's', 0, 0, 1, (UINT64) (UINTN) u"\u0141x", "Ax"},
  {"c low sixteen bits", 'c', 0, 0, 1, 0xFFFF0041ULL, "A"},
  {"literal with width", '%', W, 3, 1, 0, "  %"},
  {"literal left", 'i', W | L, 3, 1, 0, "i  "},

  // Rendered texts
  {"r named error", 'r', 0, 0, 1, 0x8000000000000002ULL, "Invalid Parameter"},
  {"r warning", 'r', 0, 0, 1, 1, "Warning Unknown Glyph"},
  {"r unnamed", 'r', 0, 0, 1, 0x80000000000000FFULL, "000000FF"},
  {"r high bits only low half", 'r', 0, 0, 1, 0x1234567800000042ULL, "00000042"},
  {"r precision", 'r', P, 0, 3, 0, "Suc"},
  {"g null", 'g', 0, 0, 1, 0, "<null guid>"},
  {"t null", 't', W, 12, 1, 0, " <null time>"},
};

TEST (FormatConverters, RenderRecords) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (Convert (Make (R.Conversion, R.Flags, R.Width, R.Precision, R.Value)), R.Expected);
  }
}

TEST (FormatConverters, GuidIsReadAtAnyAlignment) {
  // The array starts on an 8-byte boundary and has one spare byte, so Bytes + 1 is certain to be
  // misaligned.
  alignas (8) UINT8 Bytes[17];
  // The first three fields are little-endian, so 78 56 34 12 prints as 12345678; the last eight
  // bytes print in memory order.
  const UINT8 Guid[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8};
  memcpy (Bytes + 1, Guid, 16);
  EXPECT_EQ (Convert (Make ('g', 0, 0, 1, (UINT64) (UINTN) (Bytes + 1))), "12345678-9ABC-DEF0-0102-030405060708");
}

TEST (FormatConverters, TimePrintsMonthFirstWithoutSeconds) {
  EFI_TIME Time{};
  Time.Year = 1999;
  Time.Month = 12;
  Time.Day = 31;
  Time.Hour = 23;
  Time.Minute = 59;
  // A nonzero second would show up in the output if it were printed.
  Time.Second = 58;
  EXPECT_EQ (Convert (Make ('t', 0, 0, 1, (UINT64) (UINTN) &Time)), "12/31/1999  23:59");
}

TEST (FormatConverters, EveryStatusNameFitsItsRecord) {
  for (UINT64 Code = 1; Code <= 33; ++Code) {
    const CHAR8 *Name = format::StatusName (MAX_BIT | Code);
    ASSERT_NE (Name, nullptr);
    // A 21-byte record holds at most 20 characters and the NUL.
    EXPECT_LT (strlen (Name), 21u);
  }
  // Code 34 is the first past the 33 error names, and 6 the first past the warning table, which
  // ends at 5.
  EXPECT_EQ (format::StatusName (MAX_BIT | 34), nullptr);
  EXPECT_EQ (format::StatusName (6), nullptr);
  EXPECT_STREQ (format::StatusName (MAX_BIT | 29), "Reserved (29)");
}

// The writer
TEST (FORMAT_WRITER, CountsPastTheBoundAndKeepsTheTerminator) {
  char Buffer[8];
  memset (Buffer, 0x7E, sizeof Buffer);
  // Four characters leave room for three and the terminator.
  FORMAT_WRITER Writer (Buffer, 4, 0);
  Writer.PutText ("abcdef", 6, FALSE);
  Writer.Fill ('x', 10);
  EXPECT_TRUE (Writer.Full ());
  // The count runs on past the bound: 6 from the text and 10 from the fill.
  EXPECT_EQ (Writer.Counted (), 16u);
  EXPECT_EQ (Writer.Finish (), 3u);
  EXPECT_EQ (std::string (Buffer), "abc");
  // Index 4 is the first byte beyond the stated size and must keep its fill.
  EXPECT_EQ (Buffer[4], 0x7E);
}

TEST (FORMAT_WRITER, CountOnlyWritesNothingAndSaturates) {
  char Buffer[8] = "keep";
  FORMAT_WRITER Writer (Buffer, sizeof Buffer, PRINT_COUNT_ONLY);
  Writer.Put ('a');
  // One character is already counted, so adding MAX_UINTN would wrap to 0 if the count did not
  // saturate.
  Writer.Fill (' ', MAX_UINTN);
  // A counting writer has no position, so it never reports itself full.
  EXPECT_FALSE (Writer.Full ());
  EXPECT_EQ (Writer.Finish (), MAX_UINTN);
  EXPECT_EQ (std::string (Buffer), "keep");
}

TEST (FORMAT_WRITER, WidensAndNarrowsText) {
  char16_t Wide[8];
  FORMAT_WRITER Writer (Wide, 8, PRINT_OUTPUT_UNICODE);
  Writer.PutText ("ab", 2, FALSE);
  // U+263A needs both bytes of the output character, unlike the widened ASCII before it.
  Writer.PutText (u"\u263A", 1, TRUE);
  EXPECT_EQ (Writer.Finish (), 3u);
  EXPECT_EQ (std::u16string (Wide), u"ab\u263A");
}

}  // namespace
