// The number parsers: a table of the base rules and their edges, then a
// differential run against the C library's strtoull on generated texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "shell/lib/shell_param.h"

namespace {

// Widens byte by byte, which is right for ASCII; the texts in this file are all ASCII.
std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }

// One call of ShellParseUint64 and its outcome. Value is compared just for rows that expect
// EFI_SUCCESS, so the refused rows carry 0 as a filler.
struct ParseRow {
  const char *Text;
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;
};

TEST (ShellParseUint64, FollowsTheBaseRules) {
  const ParseRow Rows[] = {
    // Decimal, hexadecimal by prefix, by force and by its digits.
    {"10", false, false, EFI_SUCCESS, 10},
    {"0x10", false, false, EFI_SUCCESS, 16},
    {"0X1f", false, false, EFI_SUCCESS, 31},
    {"00x10", false, false, EFI_SUCCESS, 16},
    {"10", true, false, EFI_SUCCESS, 16},
    {"1F", false, false, EFI_SUCCESS, 31},
    {"0", false, false, EFI_SUCCESS, 0},
    {"000", false, false, EFI_SUCCESS, 0},
    {"0x", false, false, EFI_SUCCESS, 0},
    // Blanks.
    {"  42", false, false, EFI_INVALID_PARAMETER, 0},
    {"  42", false, true, EFI_SUCCESS, 42},
    {"12 34", false, true, EFI_SUCCESS, 12},
    {"12 34", false, false, EFI_INVALID_PARAMETER, 0},
    {"0x 5", false, true, EFI_INVALID_PARAMETER, 0},
    {"   ", false, true, EFI_INVALID_PARAMETER, 0},
    // Not numbers.
    {"", false, false, EFI_INVALID_PARAMETER, 0},
    {"x10", false, false, EFI_INVALID_PARAMETER, 0},
    {"1G", false, false, EFI_INVALID_PARAMETER, 0},
    {"0x1G", false, false, EFI_INVALID_PARAMETER, 0},
    {"1F", true, false, EFI_SUCCESS, 31},
    {"-5", false, false, EFI_INVALID_PARAMETER, 0},
    {"-", false, false, EFI_INVALID_PARAMETER, 0},
    {"1:2", false, false, EFI_INVALID_PARAMETER, 0},
    // The edge of 64 bits.
    {"18446744073709551615", false, false, EFI_SUCCESS, MAX_UINT64},
    {"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
    {"0xFFFFFFFFFFFFFFFF", false, false, EFI_SUCCESS, MAX_UINT64},
    {"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0},
    {"000000000000000000000000001", false, false, EFI_SUCCESS, 1},
  };
  for (const ParseRow &Row : Rows) {
    SCOPED_TRACE (std::string ("\"") + Row.Text + "\"" + (Row.ForceHex ? " hex" : "") + (Row.StopAtSpace ? " stop" : ""));
    std::u16string Text = Wide (Row.Text);
    // No row expects 0xDEAD, so a call that reports success without storing a result fails the
    // comparison below.
    UINT64 Value = 0xDEAD;
    EXPECT_EQ (ShellParseUint64 (Text.c_str (), &Value, Row.ForceHex, Row.StopAtSpace), Row.Status);
    if (Row.Status == EFI_SUCCESS) {
      EXPECT_EQ (Value, Row.Value);
    }
    // ShellIsNumberText parses with a null Value and looks for EFI_NOT_FOUND, so it must say yes
    // exactly where the parse succeeds. An overflowing text such as "18446744073709551616" has the
    // right shape and still is no number text.
    EXPECT_EQ (ShellIsNumberText (Text.c_str (), Row.ForceHex, Row.StopAtSpace), Row.Status == EFI_SUCCESS);
  }
  // The null text has to be caught before the null Value, which would give EFI_NOT_FOUND instead.
  EXPECT_EQ (ShellParseUint64 (nullptr, nullptr, FALSE, FALSE), EFI_INVALID_PARAMETER);
}

TEST (ShellParseUintn, ReadsDecimalFirstThenHexadecimal) {
  EXPECT_EQ (ShellParseUintn (u"10"), 10u);
  // "1F" fails the decimal shape test, and that failure is what makes ShellParseUintn force base
  // 16.
  EXPECT_EQ (ShellParseUintn (u"1F"), 0x1Fu);
  EXPECT_EQ (ShellParseUintn (u"0x10"), 0x10u);
  EXPECT_EQ (ShellParseUintn (u"12 rest"), 12u);
  // Refused and overflowing texts share the result MAX_UINTN, so a caller can't tell them from a
  // real MAX_UINTN.
  EXPECT_EQ (ShellParseUintn (u"zz"), MAX_UINTN);
  EXPECT_EQ (ShellParseUintn (u"18446744073709551616"), MAX_UINTN);
  EXPECT_EQ (ShellParseUintn (nullptr), MAX_UINTN);
}

TEST (NumberTextCheck, AcceptsTheShapesTheParserNeeds) {
  // The sign passes here although ShellParseUint64 refuses it: ParamTextIsSwitch and the
  // conversion share this test.
  EXPECT_TRUE (NumberTextCheck (u"-5", FALSE, FALSE, FALSE));
  EXPECT_FALSE (NumberTextCheck (u"-", FALSE, FALSE, FALSE));
  EXPECT_TRUE (NumberTextCheck (u"08:30", FALSE, FALSE, TRUE));
  EXPECT_FALSE (NumberTextCheck (u"08:30", FALSE, FALSE, FALSE));
  EXPECT_FALSE (NumberTextCheck (u"x5", FALSE, FALSE, FALSE));
  EXPECT_FALSE (NumberTextCheck (nullptr, FALSE, FALSE, FALSE));
  EXPECT_TRUE (ShellIsHexDigitChar (u'f'));
  EXPECT_FALSE (ShellIsHexDigitChar (u'g'));
}

// The text's expected conversion through strtoull, where the shapes agree:
// a decimal text in base 10, "0x" texts and texts with a hexadecimal letter
// in base 16, anything else refused.
EFI_STATUS Oracle (const std::string &Text, UINT64 *Value) {
  bool Decimal = !Text.empty () && Text.find_first_not_of ("0123456789") == std::string::npos;
  size_t Zeros = Text.find_first_not_of ('0');
  // At least one zero must stand before the "x". "00x10" gives Zeros 2 and Digits "10", so 16;
  // "x10" gives Zeros 0 and is refused.
  bool Prefixed = Zeros != std::string::npos && Zeros > 0 && (Text[Zeros] == 'x' || Text[Zeros] == 'X');
  std::string Digits = Prefixed ? Text.substr (Zeros + 1) : Text;
  // A bare "0x" leaves no digits and still counts as hexadecimal zero, while an empty text does
  // not.
  bool Hex = (Prefixed || !Decimal) && Digits.find_first_not_of ("0123456789abcdefABCDEF") == std::string::npos &&
             (Prefixed || !Digits.empty ());
  if (!Decimal && !Hex) {
    return EFI_INVALID_PARAMETER;
  }
  if (Digits.empty ()) {
    *Value = 0;
    return EFI_SUCCESS;
  }
  // strtoull sets errno on overflow but does not clear it, so an ERANGE from an earlier round
  // would otherwise be taken for this one.
  errno = 0;
  // Digits holds nothing but digits of the base by now, so strtoull's own handling of blanks,
  // signs and prefixes never comes into play. The explicit base 10 keeps "010" from being read as
  // octal.
  unsigned long long Result = std::strtoull (Digits.c_str (), nullptr, Decimal && !Prefixed ? 10 : 16);
  if (errno == ERANGE) {
    return EFI_DEVICE_ERROR;
  }
  *Value = Result;
  return EFI_SUCCESS;
}

TEST (ShellParseUint64, AgreesWithStrtoullOnGeneratedTexts) {
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937_64 Random (14);
  const std::string Alphabet = "0123456789abcdefABCDEFxXg-";
  for (int Round = 0; Round < 20000; ++Round) {
    std::string Text;
    // Up to 23 characters, beyond the 20 decimal or 16 hexadecimal digits of the largest 64-bit
    // value, so overflow is reached in both bases.
    int Length = (int) (Random () % 24);
    // Half of the rounds draw plain digits, because a longer draw from the mixed alphabet would
    // hardly ever be a decimal text.
    bool Digits = Random () % 2 == 0;
    if (Random () % 4 == 0) {
      Text = "0x";
    }
    for (int Index = 0; Index < Length; ++Index) {
      Text.push_back (Digits ? "0123456789"[Random () % 10] : Alphabet[Random () % Alphabet.size ()]);
    }
    SCOPED_TRACE (Text);
    UINT64 Expected = 0;
    EFI_STATUS ExpectedStatus = Oracle (Text, &Expected);
    std::u16string Wide16 = Wide (Text);
    UINT64 Value = 0;
    ASSERT_EQ (ShellParseUint64 (Wide16.c_str (), &Value, FALSE, FALSE), ExpectedStatus);
    if (ExpectedStatus == EFI_SUCCESS) {
      ASSERT_EQ (Value, Expected);
    }
  }
}

}  // namespace
