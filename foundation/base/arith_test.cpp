// Byte swap, division and the 8-bit checksum.
#include <gtest/gtest.h>

#include "foundation/base/arith.h"
#include "platform/machine/machine.h"

namespace {

TEST (ByteSwap32, ReversesTheBytes) { EXPECT_EQ (ByteSwap32 (0x11223344), 0x44332211U); }

TEST (DivU64x64Remainder, GivesQuotientAndRemainder) {
  struct Row {
    const char *Note;
    UINT64 Dividend, Divisor, Quotient, Remainder;
  };
  // The full-width row splits 2^64 - 1 at bit 32, so quotient and remainder are each 32 set bits;
  // arithmetic cut to 32 bits would fail it.
  constexpr Row kRows[] = {
    {"small", 17, 5, 3, 2},
    {"exact", 100, 10, 10, 0},
    {"divisor larger", 3, 7, 0, 3},
    {"full width", 0xFFFFFFFFFFFFFFFFULL, 0x100000000ULL, 0xFFFFFFFFULL, 0xFFFFFFFFULL},
    {"by one", 0x8000000000000001ULL, 1, 0x8000000000000001ULL, 0},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // No row has the remainder 99, so a call that stores nothing is noticed.
    UINT64 Remainder = 99;
    EXPECT_EQ (DivU64x64Remainder (R.Dividend, R.Divisor, &Remainder), R.Quotient);
    EXPECT_EQ (Remainder, R.Remainder);
    EXPECT_EQ (DivU64x64Remainder (R.Dividend, R.Divisor, nullptr), R.Quotient);
  }
}

TEST (DivU64x64Remainder, ZeroDivisorIsAnAssertion) {
  machine::Reset ();
  // Continue mode lets the division return after its assertion, so the fallback results can be
  // checked. The later count of exactly one assertion relies on the reset before it.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  UINT64 Remainder = 0;
  EXPECT_EQ (DivU64x64Remainder (9, 0, &Remainder), 0u);
  EXPECT_EQ (Remainder, 9u);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Divisor != 0");
}

TEST (Checksum8, MakesTheSumZero) {
  const UINT8 Bytes[] = {0x01, 0x02, 0x03};
  EXPECT_EQ (Checksum8 (Bytes, 3), 0xFA);
  EXPECT_EQ (Checksum8 (Bytes, 0), 0x00);
  UINT8 Table[300];
  // From I = 9 on (9 * 31 = 279) the product no longer fits a byte, so the table holds wrapped
  // values and the running sum overflows many times.
  for (int I = 0; I < 300; ++I) Table[I] = (UINT8) (I * 31);
  UINT8 Sum = Checksum8 (Table, sizeof Table);
  for (UINT8 B : Table) Sum = (UINT8) (Sum + B);
  EXPECT_EQ (Sum, 0);
}

}  // namespace
