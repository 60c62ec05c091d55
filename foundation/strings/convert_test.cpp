// Conversions between ASCII and UCS-2, with iconv (ISO-8859-1 <-> UCS-2LE)
// as the independent reference for the character mapping.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <optional>
#include <random>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

// iconv's answer, or nothing when it cannot convert the text.
std::optional<std::string> Iconv (const char *To, const char *From, const std::string &In) {
  // iconv_open takes the target encoding first and the source second.
  iconv_t Cd = iconv_open (To, From);
  if (Cd == (iconv_t) -1) {
    ADD_FAILURE () << "iconv cannot convert " << From << " to " << To;
    return std::nullopt;
  }
  // Four bytes per input byte is more than either direction needs (widening doubles the size,
  // narrowing halves it), so a failure never comes from lack of room.
  std::string Out (In.size () * 4 + 4, '\0');
  // iconv's interface takes a non-const pointer although it does not modify the input.
  char *InPtr = const_cast<char *> (In.data ());
  size_t InLeft = In.size ();
  char *OutPtr = Out.data ();
  size_t OutLeft = Out.size ();
  size_t Result = iconv (Cd, &InPtr, &InLeft, &OutPtr, &OutLeft);
  iconv_close (Cd);
  if (Result == (size_t) -1) {
    return std::nullopt;
  }
  // iconv lowers OutLeft by what it wrote, so the difference is the length of the result.
  Out.resize (Out.size () - OutLeft);
  return Out;
}

// Lays the units out low byte first to match UCS-2LE on any host: 0x263A becomes 3A 26.
std::string Bytes (const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back ((char) (C & 0xFF));
    Out.push_back ((char) (C >> 8));
  }
  return Out;
}

class Conversion : public StringsTest {};

TEST_F (Conversion, AsciiToUcs2MatchesIconvForEveryByte) {
  std::string All;
  // Starts at 1 because a zero byte would end the source text.
  for (int C = 1; C < 256; C++) {
    All.push_back ((char) C);
  }
  // Exactly 255 characters plus the NUL, the smallest DestMax that succeeds. The '#' filling makes
  // the later check of the last element prove that the NUL was written.
  std::vector<CHAR16> Out (All.size () + 1, u'#');
  ASSERT_EQ (AsciiStrToUnicodeStrS (All.c_str (), Out.data (), Out.size ()), RETURN_SUCCESS);
  auto Reference = Iconv ("UCS-2LE", "ISO-8859-1", All);
  ASSERT_TRUE (Reference.has_value ());
  EXPECT_EQ (Bytes (std::u16string (Out.data ())), *Reference);
  EXPECT_EQ (Out.back (), 0);
}

TEST_F (Conversion, Ucs2ToAsciiMatchesIconvOnRandomTexts) {
  // The fixed seed repeats the same texts in every run, so a failure can be reproduced.
  std::mt19937 Random (7);
  for (int Turn = 0; Turn < 500; Turn++) {
    std::u16string Text;
    // At most 11 characters, so the 16-byte buffer is always large enough and only the character
    // values decide the result.
    size_t Length = Random () % 12;
    for (size_t Index = 0; Index < Length; Index++) {
      // Mostly Latin-1, sometimes a character above it.
      char16_t C = (Random () % 8 == 0) ? (char16_t) (0x100 + Random () % 0xFE00) : (char16_t) (1 + Random () % 255);
      // The range 0xD800 to 0xDFFF is replaced by another character above 0xFF, so the text still
      // has to be refused.
      if (C >= 0xD800 && C < 0xE000) {
        C = 0x263A;  // keep iconv's UCS-2 input free of surrogates
      }
      Text.push_back (C);
    }
    // Starts each turn with fresh records, so the message and assertion checks below concern this
    // call alone.
    machine::Reset ();
    std::array<CHAR8, 16> Out;
    Out.fill ('#');
    auto Before = Out;
    RETURN_STATUS Status = UnicodeStrToAsciiStrS (Text.c_str (), Out.data (), Out.size ());
    // iconv alone decides which outcome is expected; the test does not repeat the routine's own
    // 0x100 limit.
    auto Reference = Iconv ("ISO-8859-1", "UCS-2LE", Bytes (Text));
    if (Reference.has_value ()) {
      ASSERT_EQ (Status, RETURN_SUCCESS);
      EXPECT_EQ (std::string (Out.data ()), *Reference);
    } else {
      // Not representable in a byte: a status, never an assertion, and the
      // destination stays as it was.
      ASSERT_EQ (Status, RETURN_UNSUPPORTED);
      EXPECT_EQ (Out, Before);
      ExpectConstraintMessage ("UnicodeStrToAsciiStrS", "(*Source < 0x100)", RETURN_UNSUPPORTED);
      EXPECT_TRUE (Assertions ().empty ());
    }
  }
}

// Serves both directions. A row fails the check named in Check while passing those before it,
// which pins the order of the checks.
struct ConvertRow {
  const char *Note;
  bool NullSource;
  bool NullDestination;
  // Counted in bytes in both tests, whatever the buffer's element type.
  int SourceInDestination;  // offset of the source in the destination buffer, -1 for none
  // Counted in destination characters, including the NUL.
  UINTN DestMax;
  RETURN_STATUS Status;
  // The constraint text expected in the message; nullptr marks the row that succeeds.
  const char *Check;
};

TEST_F (Conversion, AsciiToUcs2ChecksInOrder) {
  const ConvertRow Rows[] = {
    {"NULL destination", false, true, -1, 8, RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
    {"NULL source", true, false, -1, 8, RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
    {"DestMax above the UCS-2 maximum", false, false, -1, MAX_UNICODE_STRING_LENGTH + 1, RETURN_INVALID_PARAMETER,
     "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
    {"DestMax 0", false, false, -1, 0, RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
    {"DestMax equal to the length", false, false, -1, 3, RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
    {"source bytes inside the destination", false, false, 2, 8, RETURN_ACCESS_DENIED,
     "!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1)"},
    {"fits", false, false, -1, 4, RETURN_SUCCESS, nullptr},
  };
  for (const ConvertRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    alignas (8) std::array<CHAR16, 12> Buffer;
    Buffer.fill (u'#');
    const CHAR8 *Source = "abc";
    if (Row.SourceInDestination >= 0) {
      // At offset 2 the four source bytes occupy bytes 2 to 5, inside the 16 bytes that a DestMax
      // of 8 claims.
      CHAR8 *Inside = (CHAR8 *) Buffer.data () + Row.SourceInDestination;
      Inside[0] = 'a', Inside[1] = 'b', Inside[2] = 'c', Inside[3] = 0;
      Source = Inside;
    }
    // Taken after the source has been planted, so the comparison below also proves that an
    // overlapping source was not changed.
    auto Before = Buffer;
    RETURN_STATUS Status = AsciiStrToUnicodeStrS (Row.NullSource ? nullptr : Source,
                                                  Row.NullDestination ? nullptr : Buffer.data (), Row.DestMax);
    EXPECT_EQ (Status, Row.Status);
    if (Row.Check != nullptr) {
      ExpectConstraintMessage ("AsciiStrToUnicodeStrS", Row.Check, Row.Status);
      EXPECT_EQ (Buffer, Before);
    } else {
      EXPECT_EQ (std::u16string (Buffer.data ()), u"abc");
      // With DestMax 4 the text and its NUL fill elements 0 to 3; the next one must keep its
      // filling.
      EXPECT_EQ (Buffer[4], u'#');
    }
  }
}

TEST_F (Conversion, Ucs2ToAsciiChecksInOrder) {
  const ConvertRow Rows[] = {
    {"NULL destination", false, true, -1, 8, RETURN_INVALID_PARAMETER, "(Destination != ((void *) 0))"},
    {"NULL source", true, false, -1, 8, RETURN_INVALID_PARAMETER, "(Source != ((void *) 0))"},
    {"DestMax above the ASCII maximum", false, false, -1, MAX_ASCII_STRING_LENGTH + 1, RETURN_INVALID_PARAMETER,
     "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
    {"DestMax 0", false, false, -1, 0, RETURN_INVALID_PARAMETER, "(DestMax != 0)"},
    {"DestMax equal to the length", false, false, -1, 3, RETURN_BUFFER_TOO_SMALL, "(DestMax > SourceLen)"},
    {"source inside the destination", false, false, 4, 12, RETURN_ACCESS_DENIED,
     "!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16))"},
    {"fits", false, false, -1, 4, RETURN_SUCCESS, nullptr},
  };
  for (const ConvertRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    alignas (8) std::array<CHAR8, 24> Buffer;
    Buffer.fill ('#');
    const CHAR16 *Source = u"abc";
    if (Row.SourceInDestination >= 0) {
      // The offset has to be even for an aligned CHAR16 pointer. At 4 the source covers bytes 4 to
      // 11, all within the 12 destination bytes.
      CHAR16 *Inside = (CHAR16 *) (Buffer.data () + Row.SourceInDestination);
      Inside[0] = u'a', Inside[1] = u'b', Inside[2] = u'c', Inside[3] = 0;
      Source = Inside;
    }
    auto Before = Buffer;
    RETURN_STATUS Status = UnicodeStrToAsciiStrS (Row.NullSource ? nullptr : Source,
                                                  Row.NullDestination ? nullptr : Buffer.data (), Row.DestMax);
    EXPECT_EQ (Status, Row.Status);
    if (Row.Check != nullptr) {
      ExpectConstraintMessage ("UnicodeStrToAsciiStrS", Row.Check, Row.Status);
      // Runs for every failing row, so each refusal must happen before the first write.
      EXPECT_EQ (Buffer, Before);
    } else {
      EXPECT_EQ (std::string (Buffer.data ()), "abc");
      EXPECT_EQ (Buffer[4], '#');
    }
  }
}

}  // namespace
