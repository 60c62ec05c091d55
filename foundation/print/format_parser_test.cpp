// The parser alone: formats in, section records out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/print/format_internal.h"

namespace {

using format::FORMAT_SECTION;
using format::FORMAT_SECTION_KIND;

// One line per section: "T:abc", "LF", "CR", "END", or
// "%d f=0x220 w=5 p=1 v=42" for a conversion.
std::string Describe (const FORMAT_SECTION &S, bool Unicode) {
  char Line[160];
  switch (S.Kind) {
    case FORMAT_SECTION_KIND::End: return "END";
    case FORMAT_SECTION_KIND::LineEnd: return "LF";
    case FORMAT_SECTION_KIND::Return: return "CR";
    case FORMAT_SECTION_KIND::Text: {
      std::string Text = "T:";
      // Only the low byte of a UCS-2 unit is kept, so 0x0125 shows as "%". Text above 0xFF can't
      // be told apart in this form.
      for (UINTN I = 0; I < S.Length; ++I) Text.push_back ((char) S.Raw[I * (Unicode ? 2 : 1)]);
      return Text;
    }
    case FORMAT_SECTION_KIND::Conversion:
      // Flags, width, precision and value are widened to match the format's 64-bit fields. At
      // their maxima the line is 92 characters, so it fits Line uncut.
      snprintf (Line, sizeof Line, "%%%c f=0x%llx w=%llu p=%llu v=%llu", (char) S.Conversion,
                (unsigned long long) S.Flags, (unsigned long long) S.Width, (unsigned long long) S.Precision,
                (unsigned long long) S.Value);
      return Line;
  }
  return "?";
}

// The parser reads its arguments through an ms-ABI VA_LIST, so this variadic function must use
// that calling convention. The attribute sits on a separate declaration because GCC rejects it
// after the parameter list of a definition.
std::vector<std::string> Parse (UINTN Flags, const VOID *Format, ...) __attribute__ ((ms_abi));
std::vector<std::string> Parse (UINTN Flags, const VOID *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  // The parser advances its own copy of the list. Marker stays as VA_START left it until VA_END.
  format::FORMAT_PARSER Parser (Format, Flags, Marker);
  std::vector<std::string> Out;
  // The bound keeps a parser that never yields End from hanging the test. Such a result lacks its
  // "END" line, so it fails the comparison instead.
  for (int Guard = 0; Guard < 64; ++Guard) {
    FORMAT_SECTION S = Parser.Next ();
    Out.push_back (Describe (S, (Flags & PRINT_FORMAT_UNICODE) != 0));
    if (S.Kind == FORMAT_SECTION_KIND::End) break;
  }
  VA_END (Marker);
  return Out;
}

struct Row {
  const char *Note;
  const char *Format;
  std::vector<std::string> Expected;
};

// Flag values are sums of bits: "%08x" gives 0x220, which is 0x200 for the width plus 0x20 for
// zero fill. An untouched precision reads 1, even after a bare dot, because only digits or a star
// store one. Rows about conversions that take no slot add a "%d" behind them: it must still read
// 11, which shows that the list didn't move.
const Row kRows[] = {
  // Plain text and line ends
  {"empty", "", {"END"}},
  {"text run", "abc", {"T:abc", "END"}},
  {"runs split at line ends", "a\nb\rc", {"T:a", "LF", "T:b", "CR", "T:c", "END"}},
  {"LF CR is one line end", "\n\r", {"LF", "END"}},
  {"CR LF is one line end", "\r\n", {"LF", "END"}},
  {"CR LF CR", "\r\n\r", {"LF", "CR", "END"}},

  // Directives: flags, width, precision, slots (the argument slots hold 11, 22, 33, 44)
  {"plain d", "%d", {"%d f=0x0 w=0 p=1 v=11", "END"}},
  {"every flag", "%-+ ,ld", {"%d f=0x1f w=0 p=1 v=11", "END"}},
  {"zero then width", "%08x", {"%x f=0x220 w=8 p=1 v=11", "END"}},
  {"width then precision", "%5.3d", {"%d f=0xa00 w=5 p=3 v=11", "END"}},
  {"zero after dot is a digit", "%.05d", {"%d f=0x800 w=0 p=5 v=11", "END"}},
  {"dot alone keeps the default precision", "%.d", {"%d f=0x800 w=0 p=1 v=11", "END"}},
  {"star width takes a slot", "%*d", {"%d f=0x200 w=11 p=1 v=22", "END"}},
  {"star precision takes a slot", "%.*a", {"%a f=0x800 w=0 p=11 v=22", "END"}},
  {"both stars", "%*.*s", {"%s f=0xa00 w=11 p=22 v=33", "END"}},
  {"capital L", "%Lu", {"%u f=0x10 w=0 p=1 v=11", "END"}},
  {"each directive starts clean", "%-5d%d", {"%d f=0x201 w=5 p=1 v=11", "%d f=0x0 w=0 p=1 v=22", "END"}},
  {"text between directives", "a%cb", {"T:a", "%c f=0x0 w=0 p=1 v=11", "T:b", "END"}},
  {"every slot-taking conversion", "%u%x%X%p%c%a%s%S%g%t%r",
   {"%u f=0x0 w=0 p=1 v=11", "%x f=0x0 w=0 p=1 v=22", "%X f=0x0 w=0 p=1 v=33", "%p f=0x0 w=0 p=1 v=44",
    "%c f=0x0 w=0 p=1 v=55", "%a f=0x0 w=0 p=1 v=66", "%s f=0x0 w=0 p=1 v=77", "%S f=0x0 w=0 p=1 v=88",
    "%g f=0x0 w=0 p=1 v=99", "%t f=0x0 w=0 p=1 v=110", "%r f=0x0 w=0 p=1 v=121", "END"}},

  // Malformed and unknown directives
  {"percent percent takes no slot", "%%%d", {"%% f=0x0 w=0 p=1 v=0", "%d f=0x0 w=0 p=1 v=11", "END"}},
  {"unknown letter takes no slot", "%i%d", {"%i f=0x0 w=0 p=1 v=0", "%d f=0x0 w=0 p=1 v=11", "END"}},
  {"unknown keeps its flags", "%-3f", {"%f f=0x201 w=3 p=1 v=0", "END"}},
  {"trailing percent ends", "ab%", {"T:ab", "END"}},
  {"NUL inside flags ends", "ab%-08.", {"T:ab", "END"}},
  {"NUL after l ends", "%l", {"END"}},
  {"percent then line end", "%\nx", {"LF", "T:x", "END"}},
  {"percent then CR LF", "%\r\nx", {"LF", "T:x", "END"}},
  {"percent then lone CR", "%\rx", {"CR", "T:x", "END"}},
  {"width digits saturate", "%99999999999999999999999d", {"%d f=0x200 w=18446744073709551615 p=1 v=11", "END"}},
};

// Entry flags that carry into every directive; others are dropped.
constexpr UINTN kEntryFlags = PRINT_OUTPUT_UNICODE | PRINT_COUNT_ONLY;

// Going through unsigned char keeps a byte above 0x7F from being sign-extended into a 0xFFxx unit.
// c_str() on the result ends in a 16-bit NUL, which the parser needs to stop.
std::u16string Widen (const char *Text) {
  std::u16string Out;
  for (; *Text; ++Text) Out.push_back ((unsigned char) *Text);
  return Out;
}

// The flag values of the ASCII rows plus the entry bits that carry.
std::string WithEntry (std::string Line, UINTN Entry) {
  // Only conversion lines carry this field; text, line ends and "END" come back unchanged. The hex
  // digits start five characters after At and run to the next blank. With Entry 0x100, "%x f=0x220
  // w=8" becomes "%x f=0x320 w=8".
  size_t At = Line.find (" f=0x");
  if (At == std::string::npos) return Line;
  size_t End = Line.find (' ', At + 1);
  unsigned long long Flags = std::stoull (Line.substr (At + 5, End - At - 5), nullptr, 16) | Entry;
  char Hex[32];
  snprintf (Hex, sizeof Hex, " f=0x%llx", Flags);
  return Line.substr (0, At) + Hex + Line.substr (End);
}

// Eleven arguments are passed for each row because the longest one, with every slot-taking
// conversion, uses them all. Shorter rows leave the rest unread.
TEST (FORMAT_PARSER, YieldsSectionRecords) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (Parse (0, R.Format, 11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121), R.Expected);
  }
}

TEST (FORMAT_PARSER, ReadsUcsTwoFormatsTheSameWay) {
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Text sections point into this string rather than owning a copy, so it must outlive the call.
    // Parse turns each section into a string before it returns.
    std::u16string Format = Widen (R.Format);
    std::vector<std::string> Expected;
    for (const std::string &Line : R.Expected) Expected.push_back (WithEntry (Line, PRINT_FORMAT_UNICODE));
    EXPECT_EQ (Parse (PRINT_FORMAT_UNICODE, Format.c_str (), 11, 22, 33, 44, 55, 66, 77, 88, 99, 110, 121), Expected);
  }
}

// 0x1 and 0x20 are the bits that "-" and "0" set inside a directive. Passed at entry they must be
// masked off; otherwise the flags would read 0x2061 instead of 0x2040.
TEST (FORMAT_PARSER, KeepsOnlyTheEntryBitsThatCarry) {
  EXPECT_EQ (Parse (kEntryFlags | 0x1 | 0x20, "%d", 5), (std::vector<std::string>{"%d f=0x2040 w=0 p=1 v=5", "END"}));
}

// The low byte of 0x0125 is 0x25, the code of "%", so a parser that looked at single bytes would
// start a directive here.
TEST (FORMAT_PARSER, UcsTwoUnitsAreSixteenBits) {
  // A format character above 0xFF is plain text, never a directive.
  const char16_t Format[] = {0x0125, u'%', u'd', 0};
  auto Sections = Parse (PRINT_FORMAT_UNICODE, Format, 3);
  // The count is asserted first so that indexing Sections[1] is valid. The text section itself
  // isn't compared, since Describe would show it as "T:%".
  ASSERT_EQ (Sections.size (), 3u);
  EXPECT_EQ (Sections[1], "%d f=0x100 w=0 p=1 v=3");
}

}  // namespace
