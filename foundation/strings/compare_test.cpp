// Lengths, comparisons, substring search and the character helpers.
#include <string>
#include <vector>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

// Drives the string routines with tables of exact results, pseudo-random texts and deliberately
// failing arguments. Exact differences are checked where the texts are fixed; against the standard
// library only the sign is compared, which this helper reduces to -1, 0 or 1. Tests that provoke
// assertions first call ContinueAfterAssertions, then read the recorded expressions from the
// fixture's list. That list grows during a test, so later checks either count on from earlier
// entries or clear it first.
int Sign (INTN Value) { return (Value > 0) - (Value < 0); }

class StringCompare : public StringsTest {};

// One pair of texts with the exact difference expected from both forms. Full and Bounded differ
// only where the first difference lies beyond Length.
struct CompareRow {
  const char *Note;
  std::u16string First;
  std::u16string Second;
  UINTN Length;  // for the bounded form
  INTN Full;     // StrCompare
  INTN Bounded;  // StrnCompare over Length
};

TEST_F (StringCompare, Ucs2ComparesCodeUnitsAsUnsignedValues) {
  const CompareRow Rows[] = {
    // Equal and prefix texts
    {"equal", u"abc", u"abc", 3, 0, 0},
    {"both empty", u"", u"", 1, 0, 0},
    {"prefix is smaller by the next unit", u"ab", u"abc", 3, -u'c', -u'c'},
    {"longer is larger", u"abc", u"ab", 3, u'c', u'c'},
    // The first difference decides, as an unsigned 16-bit difference
    {"difference of the first differing units", u"abz", u"abc", 3, 'z' - 'c', 'z' - 'c'},
    {"units above 0x7FFF are large, not negative", u"\xFFFF", u"a", 1, 0xFFFF - 'a', 0xFFFF - 'a'},
    {"case matters", u"a", u"A", 1, 'a' - 'A', 'a' - 'A'},
    // The bounded form stops after Length units
    {"difference after Length is not seen", u"abcx", u"abcy", 3, 'x' - 'y', 0},
    {"difference at Length is seen", u"abcx", u"abcy", 4, 'x' - 'y', 'x' - 'y'},
    {"Length past both ends", u"ab", u"ab", 100, 0, 0},
  };
  for (const CompareRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (StrCompare (Row.First.c_str (), Row.Second.c_str ()), Row.Full);
    EXPECT_EQ (StrnCompare (Row.First.c_str (), Row.Second.c_str (), Row.Length), Row.Bounded);
    // Both bounded routines must give the same value, so one expected column serves them.
    EXPECT_EQ (StrnCompareOrEqual (Row.First.c_str (), Row.Second.c_str (), Row.Length), Row.Bounded);
  }
  // The first units differ, yet a zero Length returns 0 before they are read.
  EXPECT_EQ (StrnCompareOrEqual (u"a", u"b", 0), 0);
  // Covers the whole table, including the row whose Length of 100 runs past both texts: that is
  // allowed and raises no assertion.
  EXPECT_TRUE (Assertions ().empty ());
}

TEST_F (StringCompare, AsciiComparesBytesAsSignedValues) {
  EXPECT_EQ (AsciiStrCompare ("abc", "abc"), 0);
  EXPECT_EQ (AsciiStrCompare ("abz", "abc"), 'z' - 'c');
  // The NUL that ends "ab" takes part in the difference: 0 - 99 = -99.
  EXPECT_EQ (AsciiStrCompare ("ab", "abc"), -'c');
  // 0xE9 is -23 as a signed byte, so it sorts before "a".
  EXPECT_EQ (AsciiStrCompare ("\xE9", "a"), -23 - 'a');
  EXPECT_EQ (AsciiStrnCompare ("abcx", "abcy", 3), 0);
  EXPECT_EQ (AsciiStrnCompare ("abcx", "abcy", 4), 'x' - 'y');
  EXPECT_EQ (AsciiStrnCompare ("a", "b", 0), 0);
}

TEST_F (StringCompare, SignAgreesWithTheStandardLibraryOnRandomTexts) {
  uint32_t Seed = 12345;
  // A linear congruential step that wraps at 32 bits. Its low bits repeat with short periods, so
  // the draws below use the high bits through shifts.
  auto Next = [&Seed] () { return Seed = Seed * 1103515245u + 12345u; };
  for (int Turn = 0; Turn < 2000; Turn++) {
    std::u16string A, B;
    std::string C, D;
    // The shift by 29 keeps three bits, so each text has 0 to 7 characters and empty texts occur
    // as well.
    for (unsigned Index = Next () >> 29; Index != 0; Index--) {
      // Values 1 to 3 keep NUL out of the texts and make long common prefixes likely. They are
      // also positive as signed bytes, so the signed ASCII order agrees with std::string, which
      // orders bytes as unsigned.
      A.push_back ((char16_t) (1 + (Next () >> 16) % 3));
      C.push_back ((char) (1 + (Next () >> 16) % 3));
    }
    for (unsigned Index = Next () >> 29; Index != 0; Index--) {
      B.push_back ((char16_t) (1 + (Next () >> 16) % 3));
      D.push_back ((char) (1 + (Next () >> 16) % 3));
    }
    // Ranges from 1 to 8, one more than the longest text, so the bound falls inside, at and past
    // the ends.
    UINTN N = 1 + (Next () >> 29);
    EXPECT_EQ (Sign (StrCompare (A.c_str (), B.c_str ())), Sign (A.compare (B)));
    // substr clips at the end of the text, so the expected value is right even when N exceeds the
    // length.
    EXPECT_EQ (Sign (StrnCompare (A.c_str (), B.c_str (), N)), Sign (A.substr (0, N).compare (B.substr (0, N))));
    EXPECT_EQ (Sign (AsciiStrCompare (C.c_str (), D.c_str ())), Sign (C.compare (D)));
    EXPECT_EQ (Sign (AsciiStrnCompare (C.c_str (), D.c_str (), N)), Sign (C.substr (0, N).compare (D.substr (0, N))));
  }
}

TEST_F (StringCompare, LengthsAndSizes) {
  EXPECT_EQ (StrLen (u""), 0u);
  EXPECT_EQ (StrLen (u"abc"), 3u);
  // Sizes are in bytes and include the NUL: (3 + 1) * 2 = 8 here, against 4 for the ASCII text
  // below.
  EXPECT_EQ (StrSize (u"abc"), 8u);
  EXPECT_EQ (AsciiStrLen ("abc"), 3u);
  EXPECT_EQ (AsciiStrSize ("abc"), 4u);
  // The bound of 2 is reached before the NUL, so the bound itself is the result; with 9 the NUL
  // decides.
  EXPECT_EQ (StrnLenS (u"abc", 2), 2u);
  EXPECT_EQ (StrnLenS (u"abc", 9), 3u);
}

TEST_F (StringCompare, LengthsAtTheMaximumAndBeyond) {
  // Without this the first failed assertion would end the process before the returned length could
  // be checked.
  ContinueAfterAssertions ();
  std::u16string AtMax (MAX_UNICODE_STRING_LENGTH, u'a');
  EXPECT_EQ (StrLen (AtMax.c_str ()), (UINTN) MAX_UNICODE_STRING_LENGTH);
  EXPECT_TRUE (Assertions ().empty ());

  std::u16string Over (MAX_UNICODE_STRING_LENGTH + 5, u'a');
  EXPECT_EQ (StrLen (Over.c_str ()), (UINTN) MAX_UNICODE_STRING_LENGTH + 5);  // the true length after the stop
  // One record although the text is five characters too long: the scan asserts once, not per
  // character. The ASSERT form also stops the test before an empty list is indexed.
  ASSERT_EQ (Assertions ().size (), 1u);
  EXPECT_EQ (Assertions ()[0].Expression, "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");

  std::string AsciiOver (MAX_ASCII_STRING_LENGTH + 1, 'a');
  // The text has the maximum plus one characters, and the size adds the NUL, hence plus 2.
  EXPECT_EQ (AsciiStrSize (AsciiOver.c_str ()), (UINTN) MAX_ASCII_STRING_LENGTH + 2);
  ASSERT_EQ (Assertions ().size (), 2u);
  EXPECT_EQ (Assertions ()[1].Expression, "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
  // The bounded scan never asserts.
  EXPECT_EQ (StrnLenS (Over.c_str (), MAX_UNICODE_STRING_LENGTH + 9), (UINTN) MAX_UNICODE_STRING_LENGTH + 5);
  EXPECT_EQ (Assertions ().size (), 2u);
}

TEST_F (StringCompare, NullArgumentsAreAssertionsWithASafeFallback) {
  ContinueAfterAssertions ();
  EXPECT_EQ (StrLen (nullptr), 0u);
  EXPECT_GT (StrCompare (u"a", nullptr), 0);
  EXPECT_EQ (StrStr (nullptr, u"a"), nullptr);
  std::vector<std::string> Texts;
  for (const auto &Record : Assertions ()) {
    Texts.push_back (Record.Expression);
  }
  // Three calls leave three records, all raised by the length routines, which is why they name
  // String and not FirstString. The outer size assertions in StrCompare and StrStr add none of
  // their own.
  EXPECT_EQ (Texts, (std::vector<std::string>{"String != ((void *) 0)", "String != ((void *) 0)",
                                              "String != ((void *) 0)"}));
  machine::Current ().Assertions.clear ();
  // The oversized Length is only asserted; the comparison then still ends at the NUL and finds the
  // texts equal.
  EXPECT_EQ (StrnCompare (u"a", u"a", MAX_UNICODE_STRING_LENGTH + 1), 0);
  ASSERT_EQ (Assertions ().size (), 1u);
  EXPECT_EQ (Assertions ()[0].Expression, "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");
}

TEST_F (StringCompare, AssertionsStopTheImageByDefault) {
  // The call runs in a child process, so its exit does not end the test program. The expected
  // message is a regular expression, hence the escaped parentheses and asterisks.
  EXPECT_EXIT (StrLen (nullptr), testing::ExitedWithCode (134), "String != \\(\\(void \\*\\) 0\\)");
}

TEST_F (StringCompare, StrStrFindsTheFirstOccurrence) {
  struct Row {
    const char *Note;
    const char16_t *Text;
    const char16_t *Search;
    int At;  // -1: not found
  } Rows[] = {
    {"at the start", u"abcabc", u"abc", 0},
    {"later", u"xxabc", u"abc", 2},
    {"first of two", u"xabcabc", u"abc", 1},
    {"after a partial match", u"aababc", u"abc", 3},
    {"empty search matches at the start", u"abc", u"", 0},
    {"empty search in empty text", u"", u"", 0},
    {"not found", u"abcab", u"abd", -1},
    {"search longer than text", u"ab", u"abc", -1},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    CHAR16 *Found = StrStr (R.Text, R.Search);
    if (R.At < 0) {
      EXPECT_EQ (Found, nullptr);
    } else {
      // Compares addresses, so a match at a later occurrence fails even though the text found
      // there is the same.
      EXPECT_EQ (Found, R.Text + R.At);
    }
  }
}

TEST_F (StringCompare, CharacterHelpersCoverAsciiLettersOnly) {
  // The counter is wider than CHAR16, which would wrap from 0xFFFF to 0 and never end the loop.
  for (UINT32 C = 0; C < 0x10000; C++) {
    CHAR16 U = (CHAR16) C;
    bool Lower = (C >= 'a') && (C <= 'z');
    EXPECT_EQ (Ucs2CharToUpper (U), Lower ? (CHAR16) (C - 32) : U) << C;
    bool Hex = ((C >= '0') && (C <= '9')) || ((C >= 'a') && (C <= 'f')) || ((C >= 'A') && (C <= 'F'));
    ASSERT_EQ (Ucs2IsHexDigit (U), Hex) << C;
    if (Hex) {
      // Setting bit 0x20 folds upper case to lower: 'B' is 0x42, becomes 0x62, and gives 1 + 10 =
      // 11.
      UINTN Expected = (C <= '9') ? C - '0' : ((C | 0x20) - 'a' + 10);
      EXPECT_EQ (Ucs2HexDigitValue (U), Expected);
      EXPECT_EQ (HexDigitValue (U), Expected);
    }
  }
  for (int C = 0; C < 256; C++) {
    CHAR8 A = (CHAR8) C;
    EXPECT_EQ (AsciiToUpperChar (A), (C >= 'a' && C <= 'z') ? (CHAR8) (C - 32) : A);
    // For bytes from 0x80 up this checks that a CHAR8 is widened as an unsigned value, giving the
    // same answer as the UCS-2 form.
    EXPECT_EQ (AsciiIsHexDigit (A), Ucs2IsHexDigit ((CHAR16) C));
    EXPECT_EQ (AsciiHexDigitValue (A), Ucs2HexDigitValue ((CHAR16) C));
  }
  EXPECT_EQ (Ucs2HexDigitValue (u'g'), 0u);
}

}  // namespace
