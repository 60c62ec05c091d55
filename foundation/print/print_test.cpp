// Whole formats through the variadic entry points: every conversion, flag,
// width, precision, line end, truncation and count-only case, in ASCII and
// UCS-2 output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/print/print.h"
#include "platform/machine/machine.h"

namespace {

// One argument slot: a number, an ASCII or UCS-2 string, a GUID or a time.
struct Arg {
  // An argument not given in a row becomes this zero slot, so passing all four slots is well
  // defined even for a format that consumes fewer.
  constexpr Arg () = default;
  // The constraint leaves pointers to the overloads below. A literal 0 matches this one exactly,
  // so it stays a number and does not become a null pointer; a negative int is sign-extended to 64
  // bits by the cast.
  template <typename T>
    requires std::is_integral_v<T>
  constexpr Arg (T V) : Value ((UINT64) V) {}
  // Each pointer constructor sets IsPointer, so that a null pointer is still told apart from a
  // number.
  constexpr Arg (const char *A) : Ascii (A), IsPointer (true) {}
  constexpr Arg (const char16_t *W) : Wide (W), IsPointer (true) {}
  constexpr Arg (const EFI_GUID *G) : Guid (G), IsPointer (true) {}
  constexpr Arg (const EFI_TIME *T) : Time (T), IsPointer (true) {}
  // Turns the stored argument into the 64-bit value passed to the variadic call. The pointers stay
  // typed until this point because a constant expression, such as the row table, cannot convert a
  // pointer to an integer.
  UINT64 Slot () const {
    if (!IsPointer) return Value;
    if (Ascii) return (UINT64) (UINTN) Ascii;
    if (Wide) return (UINT64) (UINTN) Wide;
    if (Guid) return (UINT64) (UINTN) Guid;
    // A null pointer of whichever type also ends here: Time is null as well, and the slot is 0.
    return (UINT64) (UINTN) Time;
  }
  UINT64 Value = 0;
  const char *Ascii = nullptr;
  const char16_t *Wide = nullptr;
  const EFI_GUID *Guid = nullptr;
  const EFI_TIME *Time = nullptr;
  bool IsPointer = false;
};

// The cast picks the const char * constructor; a bare nullptr would be ambiguous among the four
// pointer types. The resulting zero slot serves for %a, %s, %g and %t alike.
constexpr Arg NullPointer () { return Arg ((const char *) nullptr); }

// One format with its arguments and results. The ASCII, UCS-2 and count-only tests all run the
// same rows, so a new row has to hold for each of them.
struct Row {
  const char *Note;
  const char *Format;
  Arg Args[4];
  // Must stay below 128, the length of the test buffers, because two of the tests also read the
  // guard element at index Size.
  UINTN Size;            // characters of the output buffer, terminator included
  const char *Expected;  // what is written (CR LF spelled out)
  // Leaves out the terminator, so it is at most Size - 1.
  UINTN Written;         // returned by the writing entry points
  // Does not depend on Size. For "x%d" with 123456 in a buffer of 4, Written is 3 ("x12") but Full
  // is 7 ("x123456").
  UINTN Full;            // returned in count-only mode
};

// Nearly every byte differs, so a swapped field or byte order would show in the text. Being a
// namespace-scope constant, it has an address that the constexpr table can hold.
constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Month, day, hour and minute have one digit each, to show that they are zero-filled; the 59
// seconds do not appear in the expected text.
constexpr EFI_TIME kTime = {2024, 3, 7, 9, 5, 59, 0, 0, 0, 0, 0};
// All 64 bits set: the rows expect -1 from %d and %ld, 4294967295 from %u, which reads the low 32
// bits, and 18446744073709551615 from %lu.
constexpr UINT64 kMinus1 = 0xFFFFFFFFFFFFFFFFULL;

// Some rows need working out. "%5.3d" of -7 counts the sign in the precision, giving "-07", then
// pads to five with two blanks. "%.5a" of "ab" pads to the precision, giving three blanks and
// "ab". "ab\n" in a buffer of 4 has room for the CR but not for the LF, so 3 characters are
// written out of 4.
constexpr Row kRows[] = {
  // Plain text and line ends
  {"plain text", "hello", {}, 64, "hello", 5, 5},
  {"empty format", "", {}, 64, "", 0, 0},
  {"newline is CR LF", "a\nb", {}, 64, "a\r\nb", 4, 4},
  {"newline then CR is one CR LF", "a\n\rb", {}, 64, "a\r\nb", 4, 4},
  {"CR LF stays CR LF", "a\r\nb", {}, 64, "a\r\nb", 4, 4},
  {"lone CR", "a\rb", {}, 64, "a\rb", 3, 3},
  {"two newlines", "\n\n", {}, 64, "\r\n\r\n", 4, 4},
  {"percent newline", "a%\nb", {}, 64, "a\r\nb", 4, 4},

  // %d
  {"decimal", "%d", {42}, 64, "42", 2, 2},
  {"negative decimal", "%d", {(UINT64) -42}, 64, "-42", 3, 3},
  {"zero", "%d", {0}, 64, "0", 1, 1},
  {"64-bit -1 without l prints -1", "%d", {kMinus1}, 64, "-1", 2, 2},
  {"64-bit -1 with l", "%ld", {kMinus1}, 64, "-1", 2, 2},
  {"high half ignored without l", "%d", {0xFFFFFFFF00000005ULL}, 64, "5", 1, 1},
  {"low half sign-extended", "%d", {0x0000000080000000ULL}, 64, "-2147483648", 11, 11},
  {"64-bit minimum", "%ld", {0x8000000000000000ULL}, 64, "-9223372036854775808", 20, 20},
  {"L is 64-bit", "%Ld", {0x100000000ULL}, 64, "4294967296", 10, 10},
  {"plus sign", "%+d", {7}, 64, "+7", 2, 2},
  {"blank sign", "% d", {7}, 64, " 7", 2, 2},
  {"plus beats blank", "%+ d", {7}, 64, "+7", 2, 2},
  {"width", "%5d|", {7}, 64, "    7|", 6, 6},
  {"left width", "%-4d|", {7}, 64, "7   |", 5, 5},
  {"zero width", "%05d", {42}, 64, "00042", 5, 5},
  {"zero width negative", "%05d", {(UINT64) -42}, 64, "-0042", 5, 5},
  {"zero fill with left is blanks", "%-05d|", {42}, 64, "42   |", 6, 6},
  {"precision", "%.3d", {7}, 64, "007", 3, 3},
  {"sign counts toward precision", "%5.3d", {(UINT64) -7}, 64, "  -07", 5, 5},
  {"precision beats zero fill", "%08.3d", {7}, 64, "     007", 8, 8},
  {"precision 0 of 0 prints nothing", "[%.0d]", {0}, 64, "[]", 2, 2},
  {"precision 0 of 1", "[%.0d]", {1}, 64, "[1]", 3, 3},
  {"star width", "%*d|", {6, 42}, 64, "    42|", 7, 7},
  {"star precision", "%.*d", {4, 42}, 64, "0042", 4, 4},
  {"comma grouping", "%,d", {1234567}, 64, "1,234,567", 9, 9},
  {"comma small", "%,d", {123}, 64, "123", 3, 3},
  {"comma four digits", "%,d", {1000}, 64, "1,000", 5, 5},
  {"comma negative", "%,d", {(UINT64) -1234}, 64, "-1,234", 6, 6},
  {"comma turns zero fill off", "%0,8d", {1234}, 64, "   1,234", 8, 8},
  {"comma sets precision 1", "%,.5d", {12}, 64, "12", 2, 2},

  // %u
  {"unsigned of 64-bit -1", "%u", {kMinus1}, 64, "4294967295", 10, 10},
  {"unsigned long", "%lu", {kMinus1}, 64, "18446744073709551615", 20, 20},
  {"unsigned drops plus", "%+u", {5}, 64, "5", 1, 1},
  {"unsigned keeps blank", "% u", {5}, 64, " 5", 2, 2},
  {"unsigned comma", "%,u", {4000000000ULL}, 64, "4,000,000,000", 13, 13},

  // %x %X %p
  {"hex is upper case", "%x", {255}, 64, "FF", 2, 2},
  {"hex zero width", "%08x", {255}, 64, "000000FF", 8, 8},
  {"hex blank width", "%8x", {255}, 64, "      FF", 8, 8},
  {"X without width adds nothing", "%X", {255}, 64, "FF", 2, 2},
  {"X with width zero-fills", "%8X", {255}, 64, "000000FF", 8, 8},
  {"X left width", "%-8X|", {255}, 64, "FF      |", 9, 9},
  {"hex low 32 bits", "%x", {0x123456789ULL}, 64, "23456789", 8, 8},
  {"hex long", "%lx", {0x123456789ULL}, 64, "123456789", 9, 9},
  {"hex no comma", "%,x", {0x12345}, 64, "12345", 5, 5},
  {"hex keeps plus", "%+x", {10}, 64, "+A", 2, 2},
  {"hex negative int is unsigned", "%x", {(UINT64) -1}, 64, "FFFFFFFF", 8, 8},
  {"pointer", "%p", {0x1234ABCDULL}, 64, "1234ABCD", 8, 8},
  {"pointer is 64-bit", "%p", {0xFFFF800000001000ULL}, 64, "FFFF800000001000", 16, 16},
  {"pointer width", "%16p", {0xABC}, 64, "0000000000000ABC", 16, 16},
  {"pointer drops sign", "%+p", {1}, 64, "1", 1, 1},

  // %c
  {"character", "[%c]", {'A'}, 64, "[A]", 3, 3},
  {"character low 16 bits", "%c", {0x10041}, 64, "A", 1, 1},
  {"character width", "%3c|", {'z'}, 64, "  z|", 4, 4},

  // %a %s %S
  {"ascii string", "%a", {"abc"}, 64, "abc", 3, 3},
  {"ucs-2 string", "%s", {u"wide"}, 64, "wide", 4, 4},
  {"ucs-2 capital S", "%S", {u"wide"}, 64, "wide", 4, 4},
  {"null ascii string", "%a", {NullPointer ()}, 64, "<null string>", 13, 13},
  {"null ucs-2 string", "%s", {NullPointer ()}, 64, "<null string>", 13, 13},
  {"precision limits string", "%.3s", {u"abcdef"}, 64, "abc", 3, 3},
  {"precision limits ascii", "%.2a", {"abcdef"}, 64, "ab", 2, 2},
  {"precision pads short string", "[%.5a]", {"ab"}, 64, "[   ab]", 7, 7},
  {"string width", "[%6a]", {"ab"}, 64, "[    ab]", 8, 8},
  {"string left width", "[%-6a]", {"ab"}, 64, "[ab    ]", 8, 8},
  {"string zero flag is blanks", "[%06a]", {"ab"}, 64, "[    ab]", 8, 8},
  {"empty string prints nothing", "[%a]", {""}, 64, "[]", 2, 2},
  {"empty ucs-2 string prints nothing", "[%s]", {u""}, 64, "[]", 2, 2},
  {"null string precision", "%.4a", {NullPointer ()}, 64, "<nul", 4, 4},

  // %g %t %r
  {"guid", "%g", {&kGuid}, 64, "12345678-9ABC-DEF0-0123-456789ABCDEF", 36, 36},
  {"null guid", "%g", {NullPointer ()}, 64, "<null guid>", 11, 11},
  {"guid width", "%40g|", {&kGuid}, 64, "    12345678-9ABC-DEF0-0123-456789ABCDEF|", 41, 41},
  {"time", "%t", {&kTime}, 64, "03/07/2024  09:05", 17, 17},
  {"null time", "%t", {NullPointer ()}, 64, "<null time>", 11, 11},
  {"status success", "%r", {0}, 64, "Success", 7, 7},
  {"status warning", "%r", {4}, 64, "Warning Buffer Too Small", 24, 24},
  {"status last warning", "%r", {5}, 64, "Warning Stale Data", 18, 18},
  {"status unnamed warning", "%r", {6}, 64, "00000006", 8, 8},
  {"status unsupported", "%r", {0x8000000000000003ULL}, 64, "Unsupported", 11, 11},
  {"status media changed", "%r", {0x800000000000000DULL}, 64, "Media changed", 13, 13},
  {"status reserved 29", "%r", {0x800000000000001DULL}, 64, "Reserved (29)", 13, 13},
  {"status last error", "%r", {0x8000000000000021ULL}, 64, "Compromised Data", 16, 16},
  {"status past table", "%r", {0x8000000000000022ULL}, 64, "00000022", 8, 8},
  {"status error zero", "%r", {0x8000000000000000ULL}, 64, "00000000", 8, 8},
  {"status width", "%-12r|", {0x800000000000000EULL}, 64, "Not Found   |", 13, 13},

  // Unknown conversions and the end of the format
  {"percent percent", "100%%", {}, 64, "100%", 4, 4},
  {"unknown i consumes nothing", "%i%d", {9}, 64, "i9", 2, 2},
  {"unknown f", "%f", {}, 64, "f", 1, 1},
  {"unknown with width", "[%3%]", {}, 64, "[  %]", 5, 5},
  {"trailing percent ends", "ab%", {}, 64, "ab", 2, 2},
  {"percent flags then end", "ab%-08", {}, 64, "ab", 2, 2},
  {"several arguments", "%a=%d (%x)", {"n", 10, 10}, 64, "n=10 (A)", 8, 8},

  // Truncation and count-only
  {"buffer of 4 keeps 3", "abcdef", {}, 4, "abc", 3, 6},
  {"truncated conversion", "x%d", {123456}, 4, "x12", 3, 7},
  {"truncated line end", "ab\n", {}, 4, "ab\r", 3, 4},
  {"buffer of 1 keeps none", "abc", {}, 1, "", 0, 3},
  {"truncated padding", "%10d", {5}, 5, "    ", 4, 10},
  {"exact fit", "abc", {}, 4, "abc", 3, 3},
};

std::u16string Widen (const char *Text) {
  std::u16string Out;
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended where char is
  // signed: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (; *Text; ++Text) Out.push_back ((unsigned char) *Text);
  return Out;
}

// The attribute selects the Microsoft x64 calling convention, in which each variadic argument
// takes one eight-byte slot; this matches the 64-bit values that Slot returns.
UINTN CountOnly (UINTN Flags, const VOID *Format, ...) __attribute__ ((ms_abi));
UINTN CountOnly (UINTN Flags, const VOID *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  // Count-only mode needs no output, hence the null buffer and zero size. The result is held in a
  // variable so that VA_END runs before the return.
  UINTN Length = PrintFormatCore (nullptr, 0, Flags | PRINT_COUNT_ONLY, Format, Marker);
  VA_END (Marker);
  return Length;
}

class PrintTable : public testing::Test {
 protected:
  void SetUp () override { machine::Reset (); }
};

TEST_F (PrintTable, AsciiFormatWritesTheDialect) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    char Buffer[128];
    // The non-zero fill means that the terminator has to come from the call itself, and it gives
    // the guard check below a known value.
    memset (Buffer, 0x7E, sizeof Buffer);
    UINTN Length = AsciiFormat (Buffer, R.Size, R.Format, R.Args[0].Slot (), R.Args[1].Slot (), R.Args[2].Slot (),
                                R.Args[3].Slot ());
    EXPECT_EQ (Length, R.Written);
    EXPECT_EQ (std::string (Buffer), R.Expected);
    // With Size 4, "abcdef" fills indexes 0 to 2 and puts the NUL at 3, so index 4 must still hold
    // the fill.
    EXPECT_EQ (Buffer[R.Size], 0x7E) << "wrote past the buffer";
  }
}

// Runs the same rows with the format widened as well. The size is passed in bytes, so a row of 64
// characters passes 128, while the returned length is still in characters.
TEST_F (PrintTable, UnicodeFormatWritesTheSameText) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::u16string Format = Widen (R.Format);
    char16_t Buffer[128];
    for (auto &C : Buffer) C = 0x7E7E;
    UINTN Length = UnicodeFormat (Buffer, R.Size * sizeof (CHAR16), Format.c_str (), R.Args[0].Slot (),
                                  R.Args[1].Slot (), R.Args[2].Slot (), R.Args[3].Slot ());
    EXPECT_EQ (Length, R.Written);
    EXPECT_EQ (std::u16string (Buffer), Widen (R.Expected));
    EXPECT_EQ (Buffer[R.Size], 0x7E7E) << "wrote past the buffer";
  }
}

// Mixes the widths: the format stays ASCII while the output is UCS-2, so only the buffer size is
// scaled.
TEST_F (PrintTable, UnicodeFormatAsciiSpecWritesTheSameText) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    char16_t Buffer[128] = {};
    UINTN Length = UnicodeFormatAsciiSpec (Buffer, R.Size * sizeof (CHAR16), R.Format, R.Args[0].Slot (),
                                           R.Args[1].Slot (), R.Args[2].Slot (), R.Args[3].Slot ());
    EXPECT_EQ (Length, R.Written);
    EXPECT_EQ (std::u16string (Buffer), Widen (R.Expected));
  }
}

// Compares with Full, whatever the row's Size: "abc" with a buffer of 1 writes nothing but still
// counts 3.
TEST_F (PrintTable, CountOnlyReturnsTheFullLength) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::u16string Format = Widen (R.Format);
    EXPECT_EQ (CountOnly (0, R.Format, R.Args[0].Slot (), R.Args[1].Slot (), R.Args[2].Slot (), R.Args[3].Slot ()),
               R.Full);
    // The second pass sets both Unicode flags and expects the same number, since the length counts
    // characters and not bytes.
    EXPECT_EQ (CountOnly (PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE, Format.c_str (), R.Args[0].Slot (),
                          R.Args[1].Slot (), R.Args[2].Slot (), R.Args[3].Slot ()),
               R.Full);
  }
}

// Output-width differences
TEST (PrintWidths, UcsTwoTextInAsciiOutputKeepsTheLowByte) {
  char Buffer[16];
  // U+0141 is cut to 0x41, which is 'A', and U+263A to 0x3A, which is ':'. The output is "AA|:",
  // four characters.
  EXPECT_EQ (AsciiFormat (Buffer, sizeof Buffer, "%s|%c", u"\u0141A", (UINTN) 0x263A), 4u);
  // The literal is split because a hex escape takes every hex digit that follows; "\x41A" would be
  // read as one escape.
  EXPECT_EQ (std::string (Buffer), "\x41" "A|\x3A");
}

TEST (PrintWidths, UcsTwoOutputKeepsWideCharacters) {
  char16_t Buffer[16];
  EXPECT_EQ (UnicodeFormat (Buffer, sizeof Buffer, u"\u00E9%s%c", u"\u0141", (UINTN) 0x263A), 3u);
  EXPECT_EQ (std::u16string (Buffer), u"\u00E9\u0141\u263A");
}

TEST (PrintWidths, UnicodeFormatSizeIsInBytes) {
  char16_t Buffer[8];
  EXPECT_EQ (UnicodeFormat (Buffer, 8, u"abcdef"), 3u);  // 4 characters, one for the NUL
  EXPECT_EQ (std::u16string (Buffer), u"abc");
  // Seven bytes hold three whole characters; one goes to the terminator, which leaves two for
  // text.
  EXPECT_EQ (UnicodeFormat (Buffer, 7, u"abcdef"), 2u);  // an odd byte is not a character
}

// Callers passing 32-bit ints leave the slot's high half undefined; the
// conversions without "l" never look at it.
TEST (PrintSlots, IntArgumentsReadTheLowHalfOfTheirSlots) {
  char Buffer[64];
  int Negative = -5;
  unsigned Hex = 0xBEEF;
  // The arguments are passed as plain 32-bit values, not widened through Slot as in the table
  // tests, so that the conversions meet real int arguments.
  EXPECT_EQ (AsciiFormat (Buffer, sizeof Buffer, "%d %u %x %c", Negative, 7u, Hex, 'q'), 11u);
  EXPECT_EQ (std::string (Buffer), "-5 7 BEEF q");
}

// ValueFormat takes no size and relies on a buffer of PRINT_VALUE_BUFFER characters. The
// 40-character string is cut to 37, the NUL lands at index 37, and the fill from index 38 on must
// survive.
TEST (PrintValueFormatter, RendersIntoThirtyEightCharacters) {
  char Buffer[PRINT_VALUE_BUFFER + 8];
  memset (Buffer, 0x7E, sizeof Buffer);
  EXPECT_EQ (ValueFormat (Buffer, "%a", "0123456789012345678901234567890123456789"), 37u);
  EXPECT_EQ (Buffer[37], 0);
  EXPECT_EQ (Buffer[38], 0x7E);
}

// ValueToText
struct ValueRow {
  const char *Note;
  UINTN Flags;
  INT64 Value;
  // Zero selects the default width and also turns zero fill off. Otherwise this caps the whole
  // field, sign included.
  UINTN Width;
  // In bytes: "1234" needs five UCS-2 characters with its terminator, so 10 is enough and 9 is
  // not.
  UINTN BufferSize;
  // Also decides the expected assertion count: none on success, one on failure.
  RETURN_STATUS Status;
  const char *Expected;
};

// For -5 with zero fill and width 4, the sign and digit use 2 places and two zeros fill the rest,
// giving "-005". A width of 3 keeps the leading digits of 12345, giving "123". Zero fill to width
// 8 needs 9 characters, or 18 bytes, so 16 bytes are refused.
constexpr ValueRow kValueRows[] = {
  {"decimal", 0, 1234, 0, 80, RETURN_SUCCESS, "1234"},
  {"negative", 0, -1234, 0, 80, RETURN_SUCCESS, "-1234"},
  {"hex upper case", VALUE_TEXT_HEX, 0xBEEF, 0, 80, RETURN_SUCCESS, "BEEF"},
  {"hex of negative is the 64-bit pattern", VALUE_TEXT_HEX, -1, 0, 80, RETURN_SUCCESS, "FFFFFFFFFFFFFFFF"},
  {"zero fill", VALUE_TEXT_ZERO_FILL, 42, 5, 80, RETURN_SUCCESS, "00042"},
  {"zero fill negative keeps every digit", VALUE_TEXT_ZERO_FILL, -5, 4, 80, RETURN_SUCCESS, "-005"},
  {"zero fill hex", VALUE_TEXT_ZERO_FILL | VALUE_TEXT_HEX, 0xAB, 4, 80, RETURN_SUCCESS, "00AB"},
  {"width 0 turns zero fill off", VALUE_TEXT_ZERO_FILL, 42, 0, 80, RETURN_SUCCESS, "42"},
  {"width caps the digits", 0, 12345, 3, 80, RETURN_SUCCESS, "123"},
  {"left justify is accepted", VALUE_TEXT_LEFT_JUSTIFY, 9, 0, 80, RETURN_SUCCESS, "9"},
  {"exact buffer", 0, 1234, 0, 10, RETURN_SUCCESS, "1234"},
  {"buffer one short", 0, 1234, 0, 9, RETURN_BUFFER_TOO_SMALL, ""},
  {"zero fill needs the width", VALUE_TEXT_ZERO_FILL, 1, 8, 16, RETURN_BUFFER_TOO_SMALL, ""},
  {"huge width cannot wrap", VALUE_TEXT_ZERO_FILL, 1, MAX_UINTN, 80, RETURN_BUFFER_TOO_SMALL, ""},
  {"buffer above the maximum", 0, 1, 0, 2000002, RETURN_INVALID_PARAMETER, ""},
};

TEST (ValueToText, RendersValuesAndRejectsShortBuffers) {
  for (const ValueRow &R : kValueRows) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    // Lets the call run on past a failed assertion, so that the returned status can be checked
    // too.
    machine::Current ().Asserts = machine::AssertMode::Continue;
    // Static because about 2 MB is too much for many stacks. It is larger than the biggest
    // BufferSize in the rows, 2000002 bytes or 1000001 characters.
    static char16_t Buffer[1000002];
    // The static buffer keeps the previous row's text, so it is emptied here; a refused call must
    // then leave it empty.
    Buffer[0] = 0;
    EXPECT_EQ (ValueToText (Buffer, R.BufferSize, R.Flags, R.Value, R.Width), R.Status);
    EXPECT_EQ (std::u16string (Buffer), Widen (R.Expected));
    EXPECT_EQ (machine::Current ().Assertions.size (), R.Status == RETURN_SUCCESS ? 0u : 1u);
  }
}

// Address zero passes the alignment assertion, so only the null check fires, and the early return
// skips the size checks. That is why exactly one assertion is expected.
TEST (ValueToText, NullBufferIsAnInvalidParameter) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (ValueToText (nullptr, 10, 0, 1, 0), RETURN_INVALID_PARAMETER);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  // The assertion text is compared literally, so rewording it in ValueToText breaks this test.
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(Buffer != ((void *) 0))");
}

// Entry checks
TEST (PrintEntry, MissingBufferIsAnAssertionReturningZero) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (AsciiFormat (nullptr, 10, "abc"), 0u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(Buffer != ((void *) 0))");
}

TEST (PrintEntry, MissingFormatIsAnAssertionReturningZero) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  char Buffer[8];
  EXPECT_EQ (AsciiFormat (Buffer, sizeof Buffer, nullptr), 0u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(Format != ((void *) 0))");
}

TEST (PrintEntry, ZeroSizeReturnsAtOnce) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The size is tested before either pointer: both are null here and still no assertion is
  // recorded.
  EXPECT_EQ (AsciiFormat (nullptr, 0, nullptr), 0u);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

TEST (PrintEntry, OversizedBufferIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The sizes claimed below are far larger than these arrays, so the calls must refuse before
  // writing anything.
  char Buffer[4];
  char16_t Wide[4];
  EXPECT_EQ (AsciiFormat (Buffer, 1000001, "a"), 0u);
  // 2000002 bytes are 1000001 UCS-2 characters, one over the limit, just as 1000001 is for the
  // ASCII call.
  EXPECT_EQ (UnicodeFormat (Wide, 2000002, u"a"), 0u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 2u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression,
             "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))");
  EXPECT_EQ (machine::Current ().Assertions[1].Expression,
             "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))");
}

TEST (PrintEntry, OverlongFormatIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  std::string Format (1000001, 'a');
  char Buffer[4];
  EXPECT_EQ (AsciiFormat (Buffer, sizeof Buffer, Format.c_str ()), 0u);
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
  // One character less brings the format to exactly 1000000, which is accepted; the output is then
  // cut to the 3 characters that fit.
  Format.pop_back ();
  EXPECT_EQ (AsciiFormat (Buffer, sizeof Buffer, Format.c_str ()), 3u);
}

TEST (PrintEntry, UnalignedUnicodeBufferIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The alignment makes Storage + 1 certain to be odd; without it the array itself might start at
  // an odd address.
  alignas (2) UINT8 Storage[16];
  // The call carries on after this assertion and still returns the 2 characters, unlike the
  // refused calls above, which return 0.
  EXPECT_EQ (UnicodeFormatAsciiSpec ((CHAR16 *) (Storage + 1), 8, "ab"), 2u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(((UINTN) (StartOfBuffer)) & 0x01) == 0");
}

TEST (FillChars, NeverWritesAtOrPastTheEnd) {
  UINT8 Buffer[8];
  memset (Buffer, 0, sizeof Buffer);
  // The count of 100 is cut off by the end pointer: five bytes are written and the returned
  // position equals the end. The zeroed byte at index 5 then terminates the string.
  EXPECT_EQ (FillChars (Buffer, Buffer + 5, 100, '*', 1), Buffer + 5);
  EXPECT_EQ (std::string ((char *) Buffer), "*****");
  memset (Buffer, 0, sizeof Buffer);
  // Two characters of two bytes each advance the position by 4, below the end at 6. The low byte
  // is stored first, so U+263A appears as 0x3A, 0x26.
  EXPECT_EQ (FillChars (Buffer, Buffer + 6, 2, 0x263A, 2), Buffer + 4);
  EXPECT_EQ (Buffer[0], 0x3A);
  EXPECT_EQ (Buffer[1], 0x26);
  EXPECT_EQ (Buffer[4], 0);
}

}  // namespace
