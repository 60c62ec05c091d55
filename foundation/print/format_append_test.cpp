// FormatAppend and the console entry points over a stand-in system table.
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/print/print.h"
#include "platform/machine/machine.h"

namespace {

// Runs the pool-string and console print calls against a fake firmware, checking returned text,
// leftover pool blocks, console output and recorded assertions. SetUp resets the machine before
// installing the firmware, and TearDown clears the global table pointers so they do not outlive
// the fixture they refer to. Tests that expect an assertion first select Continue mode, so the
// call runs on and its fallback result can be checked too.
class PoolPrint : public testing::Test {
 protected:
  fake_firmware::Firmware F;
  void SetUp () override {
    machine::Reset ();
    fake_firmware::Install (F);
  }
  void TearDown () override {
    gST = nullptr;
    gBS = nullptr;
  }
};

TEST_F (PoolPrint, FormatAppendWithoutAStringReturnsTheText) {
  CHAR16 *Text = FormatAppend (nullptr, u"%d-%s%a", 5, u"x", "y");
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (std::u16string (Text), u"5-xy");
  EXPECT_EQ (F.Blocks.count (Text), 1u);
  PoolFree (Text);
}

TEST_F (PoolPrint, FormatAppendKeepsTheOldStringAndItsOwner) {
  CHAR16 Old[] = u"abc";
  CHAR16 *Text = FormatAppend (Old, u" %x\n", 0xBEEF);
  ASSERT_NE (Text, nullptr);
  // The engine expands "\n" to CR LF, and %x prints upper-case digits.
  EXPECT_EQ (std::u16string (Text), u"abc BEEF\r\n");
  EXPECT_EQ (std::u16string (Old), u"abc");
  CHAR16 *Longer = FormatAppend (Text, u"%s", u"!");
  EXPECT_EQ (std::u16string (Longer), u"abc BEEF\r\n!");
  EXPECT_EQ (F.Blocks.size (), 2u);  // the old block is still the caller's
  PoolFree (Text);
  PoolFree (Longer);
}

TEST_F (PoolPrint, FormatAppendOfNothingIsAnEmptyString) {
  // Even with nothing to print, one CHAR16 is allocated for the terminator, so the result is not
  // null.
  CHAR16 *Text = FormatAppend (nullptr, u"");
  ASSERT_NE (Text, nullptr);
  EXPECT_EQ (Text[0], 0);
  PoolFree (Text);
}

TEST_F (PoolPrint, FormatAppendReturnsNullWhenPoolIsExhausted) {
  F.FailAllocation = 0;
  EXPECT_EQ (FormatAppend (nullptr, u"%d", 1), nullptr);
  EXPECT_TRUE (F.Blocks.empty ());
}

TEST_F (PoolPrint, FormatAppendOfANulCharacterTripsTheSizeCheck) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The count is 3 characters, so 8 bytes are allocated, but the NUL from %c ends the string after
  // "a" and StrSize reports 4.
  CHAR16 *Text = FormatAppend (nullptr, u"a%cb", 0);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "StrSize(BufferToReturn)==SizeRequired");
  PoolFree (Text);
}

TEST_F (PoolPrint, ConsoleFormatPrintWritesAndFreesItsBuffer) {
  // The added CR is counted: "n=7" plus CR LF makes 5.
  EXPECT_EQ (ConsoleFormatPrint (u"%s=%d\n", u"n", 7), 5u);
  EXPECT_EQ (ConsoleAsciiFormatPrint ("%a|%s", "a", u"w"), 3u);
  EXPECT_EQ (F.Console, u"n=7\r\na|w");
  EXPECT_TRUE (F.Blocks.empty ());
}

TEST_F (PoolPrint, ConsoleOutputIsCutAtTheImagesPrintLimit) {
  std::u16string Long (400, u'z');
  EXPECT_EQ (gConsolePrintLimit, 320u);
  // All 320 characters reach the console, so the limit does not include the terminator.
  EXPECT_EQ (ConsoleFormatPrint (u"%s", Long.c_str ()), 320u);
  EXPECT_EQ (F.Console, Long.substr (0, 320));
}

TEST_F (PoolPrint, ConsoleFailureReturnsZero) {
  F.ConsoleStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (ConsoleFormatPrint (u"abc"), 0u);
  EXPECT_TRUE (F.Blocks.empty ());
}

TEST_F (PoolPrint, MissingConsoleOrBufferIsAnAssertion) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  F.St.ConOut = nullptr;
  EXPECT_EQ (ConsoleFormatPrint (u"abc"), 0u);
  F.St.ConOut = &F.ConOut;
  // Using the running allocation count makes the next allocation fail, whatever was allocated
  // before.
  F.FailAllocation = F.Allocations;
  EXPECT_EQ (ConsoleAsciiFormatPrint ("abc"), 0u);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "Console != ((void *) 0)");
  EXPECT_EQ (A[1].Expression, "Buffer != ((void *) 0)");
  EXPECT_EQ (F.Console, u"");
}

TEST_F (PoolPrint, ConsoleFormatChecksItsFormat) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (ConsoleFormatPrint (nullptr), 0u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Format != ((void *) 0)");
}

}  // namespace
