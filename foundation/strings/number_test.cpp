// Decimal and hexadecimal number parsing: the skip, "x" and overflow rules,
// the end pointer, the argument checks, and strtoull as the reference where
// the two dialects agree.
#include <cerrno>
#include <cstdlib>
#include <random>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

constexpr UINT64 AllOnes = MAX_UINT64;

struct NumberRow {
  const char *Note;
  const char *Text;
  RETURN_STATUS Status;
  UINT64 Value;
  int End;  // offset of the end pointer
};

const NumberRow DecimalRows[] = {
  // Valid
  {"plain", "42", RETURN_SUCCESS, 42, 2},
  {"blanks and tabs, then zeros", " \t 007x", RETURN_SUCCESS, 7, 6},
  {"the largest value", "18446744073709551615", RETURN_SUCCESS, AllOnes, 20},
  {"leading zeros do not count toward overflow", "000018446744073709551615", RETURN_SUCCESS, AllOnes, 24},
  // No digits
  {"empty", "", RETURN_SUCCESS, 0, 0},
  {"only blanks: the end is past them", "   ", RETURN_SUCCESS, 0, 3},
  {"only zeros", "000", RETURN_SUCCESS, 0, 3},
  {"letter first", "a1", RETURN_SUCCESS, 0, 0},
  {"sign is not a digit", "-1", RETURN_SUCCESS, 0, 0},
  {"newline is not a blank", "\n1", RETURN_SUCCESS, 0, 0},
  // Overflow
  {"one past the largest", "18446744073709551616", RETURN_UNSUPPORTED, AllOnes, 19},
  {"far past the largest", "99999999999999999999999", RETURN_UNSUPPORTED, AllOnes, 19},
  {"overflow after blanks and zeros", "  0099999999999999999999", RETURN_UNSUPPORTED, AllOnes, 23},
};

const NumberRow HexRows[] = {
  // Valid
  {"plain", "1F", RETURN_SUCCESS, 0x1F, 2},
  {"lower case", "abcdef", RETURN_SUCCESS, 0xABCDEF, 6},
  {"0x after a blank", " 0x1F", RETURN_SUCCESS, 31, 5},
  {"0X upper case", "0X1f", RETURN_SUCCESS, 31, 4},
  {"x after several zeros", "000x10", RETURN_SUCCESS, 16, 6},
  {"the largest value", "FFFFFFFFFFFFFFFF", RETURN_SUCCESS, AllOnes, 16},
  {"stops at the first non-digit", "12g4", RETURN_SUCCESS, 0x12, 2},
  // "x" rules
  {"x without a zero: zero, end at the start", "x1F", RETURN_SUCCESS, 0, 0},
  {"x without a zero after a blank", " x1F", RETURN_SUCCESS, 0, 0},
  {"0x alone", "0x", RETURN_SUCCESS, 0, 2},
  {"0x then a non-digit", "0xg", RETURN_SUCCESS, 0, 2},
  {"a second x ends the number", "0x0x1", RETURN_SUCCESS, 0, 3},
  // Overflow
  {"one digit too many", "10000000000000000", RETURN_UNSUPPORTED, AllOnes, 16},
  {"overflow after 0x", "0x1FFFFFFFFFFFFFFFF", RETURN_UNSUPPORTED, AllOnes, 18},
};

template <typename CharT> std::basic_string<CharT> Text (const char *Narrow) {
  std::basic_string<CharT> Out;
  for (; *Narrow != 0; Narrow++) {
    Out.push_back ((CharT) (unsigned char) *Narrow);
  }
  return Out;
}

using Ucs2Parser = RETURN_STATUS (EFIAPI *) (const CHAR16 *, CHAR16 **, UINT64 *);
using AsciiParser = RETURN_STATUS (EFIAPI *) (const CHAR8 *, CHAR8 **, UINT64 *);

template <typename CharT, typename Parser>
void RunRows (const NumberRow *Rows, size_t Count, Parser Parse) {
  for (size_t Index = 0; Index < Count; Index++) {
    const NumberRow &Row = Rows[Index];
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    auto String = Text<CharT> (Row.Text);
    CharT *End = nullptr;
    UINT64 Value = 12345;
    EXPECT_EQ (Parse (String.c_str (), &End, &Value), Row.Status);
    EXPECT_EQ (Value, Row.Value);
    EXPECT_EQ (End - String.c_str (), Row.End);
    // The end pointer is optional and changes nothing else.
    UINT64 Again = 0;
    EXPECT_EQ (Parse (String.c_str (), nullptr, &Again), Row.Status);
    EXPECT_EQ (Again, Row.Value);
    ExpectNoMessage ();
  }
}

class NumberParsing : public StringsTest {};

TEST_F (NumberParsing, DecimalFormsFollowTheSkipAndOverflowRules) {
  RunRows<CHAR16> (DecimalRows, ARRAY_SIZE (DecimalRows), (Ucs2Parser) StrDecimalToUintnS);
  RunRows<CHAR16> (DecimalRows, ARRAY_SIZE (DecimalRows), (Ucs2Parser) StrDecimalToUint64S);
  RunRows<CHAR8> (DecimalRows, ARRAY_SIZE (DecimalRows), (AsciiParser) AsciiStrDecimalToUintnS);
  RunRows<CHAR8> (DecimalRows, ARRAY_SIZE (DecimalRows), (AsciiParser) AsciiStrDecimalToUint64S);
}

TEST_F (NumberParsing, HexadecimalFormsFollowTheSkipXAndOverflowRules) {
  RunRows<CHAR16> (HexRows, ARRAY_SIZE (HexRows), (Ucs2Parser) StrHexToUintnS);
  RunRows<CHAR16> (HexRows, ARRAY_SIZE (HexRows), (Ucs2Parser) StrHexToUint64S);
  RunRows<CHAR8> (HexRows, ARRAY_SIZE (HexRows), (AsciiParser) AsciiStrHexToUintnS);
  RunRows<CHAR8> (HexRows, ARRAY_SIZE (HexRows), (AsciiParser) AsciiStrHexToUint64S);
}

TEST_F (NumberParsing, ArgumentChecksComeFirst) {
  UINT64 Value = 7;
  CHAR16 *End = (CHAR16 *) u"untouched";
  CHAR16 *EndBefore = End;

  EXPECT_EQ (StrDecimalToUint64S (nullptr, &End, &Value), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrDecimalToUint64S", "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  EXPECT_EQ (End, EndBefore);

  // A missing result fails in every form, not only the ASCII decimal one.
  struct {
    const char *Routine;
    RETURN_STATUS Status;
  } Missing[] = {
    {"StrDecimalToUintnS", StrDecimalToUintnS (u"1", nullptr, nullptr)},
    {"StrHexToUintnS", StrHexToUintnS (u"1", nullptr, nullptr)},
    {"StrHexToUint64S", StrHexToUint64S (u"1", nullptr, nullptr)},
    {"AsciiStrDecimalToUintnS", AsciiStrDecimalToUintnS ("1", nullptr, nullptr)},
    {"AsciiStrHexToUint64S", AsciiStrHexToUint64S ("1", nullptr, nullptr)},
  };
  for (auto &Row : Missing) {
    EXPECT_EQ (Row.Status, RETURN_INVALID_PARAMETER) << Row.Routine;
  }
  machine::Reset ();
  EXPECT_EQ (AsciiStrHexToUintnS ("1", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("AsciiStrHexToUintnS", "(Data != ((void *) 0))", RETURN_INVALID_PARAMETER);

  // A text of more than the maximum length.
  machine::Reset ();
  std::u16string Long (MAX_UNICODE_STRING_LENGTH + 1, u'1');
  EXPECT_EQ (StrHexToUint64S (Long.c_str (), &End, &Value), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrHexToUint64S",
                           "(StrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
                           "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))",
                           RETURN_INVALID_PARAMETER);
  EXPECT_EQ (Value, 7u);
  machine::Reset ();
  std::string AsciiLong (MAX_ASCII_STRING_LENGTH + 1, '1');
  EXPECT_EQ (AsciiStrDecimalToUint64S (AsciiLong.c_str (), nullptr, &Value), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("AsciiStrDecimalToUint64S",
                           "(AsciiStrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
                           "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))",
                           RETURN_INVALID_PARAMETER);
  // Exactly the maximum is accepted (and overflows as a number).
  AsciiLong.pop_back ();
  EXPECT_EQ (AsciiStrDecimalToUint64S (AsciiLong.c_str (), nullptr, &Value), RETURN_UNSUPPORTED);
}

// Random texts of blanks, zeros, digits, "x" and letters, compared with
// strtoull.  Where the dialects differ by design the row is skipped:
//  - no digits at all: strtoull leaves the end at the start, this library
//    after the blanks (and after "0x" in hexadecimal);
//  - overflow: strtoull ends after every digit, this library at the digit
//    that overflowed;
//  - hexadecimal "0x" after more than one zero: strtoull reads "0" only at
//    the very start as the prefix, this library skips every zero first.
template <int Base>
void CompareWithStrtoull (uint32_t Seed) {
  std::mt19937 Random (Seed);
  const std::string Alphabet = Base == 10 ? "   \t0000123456789x" : "   \t00001234567889abcdefABCDEFxXg";
  int Compared = 0;
  for (int Turn = 0; Turn < 20000; Turn++) {
    std::string S;
    size_t Length = Random () % 24;
    for (size_t Index = 0; Index < Length; Index++) {
      S.push_back (Alphabet[Random () % Alphabet.size ()]);
    }
    // Where the number proper starts, after blanks and zeros.
    size_t Blanks = S.find_first_not_of (" \t");
    Blanks = (Blanks == std::string::npos) ? S.size () : Blanks;
    size_t Zeros = S.find_first_not_of ('0', Blanks);
    Zeros = (Zeros == std::string::npos) ? S.size () : Zeros;

    errno = 0;
    char *RefEnd = nullptr;
    unsigned long long Ref = std::strtoull (S.c_str (), &RefEnd, Base);
    bool RefOverflow = errno == ERANGE;
    bool RefNoDigits = RefEnd == S.c_str ();
    if (RefOverflow || RefNoDigits) {
      continue;
    }
    if (Base == 16 && Zeros < S.size () && (S[Zeros] == 'x' || S[Zeros] == 'X') && Zeros - Blanks != 1) {
      continue;
    }
    if (Base == 16 && Zeros < S.size () && (S[Zeros] == 'x' || S[Zeros] == 'X') &&
        !isxdigit ((unsigned char) S[Zeros + 1])) {
      continue;  // "0x" with no digit after it
    }
    CHAR8 *End = nullptr;
    UINT64 Value = 0;
    RETURN_STATUS Status = (Base == 10) ? AsciiStrDecimalToUint64S (S.c_str (), &End, &Value)
                                        : AsciiStrHexToUint64S (S.c_str (), &End, &Value);
    SCOPED_TRACE ("text \"" + S + "\"");
    ASSERT_EQ (Status, RETURN_SUCCESS);
    EXPECT_EQ (Value, Ref);
    EXPECT_EQ (End, RefEnd);
    Compared++;
  }
  EXPECT_GT (Compared, 5000);
}

TEST_F (NumberParsing, DecimalAgreesWithStrtoull) { CompareWithStrtoull<10> (1); }
TEST_F (NumberParsing, HexadecimalAgreesWithStrtoull) { CompareWithStrtoull<16> (2); }

}  // namespace
