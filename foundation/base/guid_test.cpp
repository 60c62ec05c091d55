// GUID compare, copy and the 16-byte-step scan.
#include <gtest/gtest.h>

#include "foundation/base/guid.h"
#include "platform/machine/machine.h"

namespace {

constexpr EFI_GUID kGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

TEST (CompareGuid, ComparesBothHalvesAtAnyAlignment) {
  // The aligned array guarantees that offset 3 really is a misaligned address.
  alignas (8) UINT8 Bytes[40] = {};
  GuidCopy ((EFI_GUID *) (Bytes + 3), &kGuid);
  EXPECT_TRUE (CompareGuid ((const EFI_GUID *) (Bytes + 3), &kGuid));
  // Flips one bit of the last byte, in the upper half, then restores it and flips one in the first
  // byte. Each half is thus the only difference once.
  Bytes[3 + 15] ^= 1;
  EXPECT_FALSE (CompareGuid ((const EFI_GUID *) (Bytes + 3), &kGuid));
  Bytes[3 + 15] ^= 1;
  Bytes[3] ^= 1;
  EXPECT_FALSE (CompareGuid ((const EFI_GUID *) (Bytes + 3), &kGuid));
}

TEST (GuidScan, FindsTheGuidAtSixteenButNotAtEight) {
  alignas (16) UINT8 Buffer[64] = {};
  GuidCopy ((EFI_GUID *) (Buffer + 16), &kGuid);
  EXPECT_EQ (GuidScan (Buffer, sizeof Buffer, &kGuid), Buffer + 16);

  alignas (16) UINT8 Shifted[64] = {};
  // The scan tries offsets 0, 16, 32 and 48; a GUID at 8 straddles the first two steps and matches
  // neither.
  GuidCopy ((EFI_GUID *) (Shifted + 8), &kGuid);
  EXPECT_EQ (GuidScan (Shifted, sizeof Shifted, &kGuid), nullptr);
}

TEST (GuidScan, StaysInsideTheLength) {
  alignas (16) UINT8 Buffer[64] = {};
  GuidCopy ((EFI_GUID *) (Buffer + 48), &kGuid);
  // With 48 bytes the last step tried is 32, so the GUID starting right at the end of the length
  // is not seen.
  EXPECT_EQ (GuidScan (Buffer, 48, &kGuid), nullptr);
  EXPECT_EQ (GuidScan (Buffer, 64, &kGuid), Buffer + 48);
}

TEST (GuidScan, RaggedLengthIsAnAssertionAndNeverReadsPastIt) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  alignas (16) UINT8 Buffer[32] = {};
  GuidCopy ((EFI_GUID *) (Buffer + 16), &kGuid);
  // Of the 24 bytes only the step at 0 is examined; the remaining 8 are too few for another. The
  // GUID at 16 is complete in the buffer but reaches byte 32, past the given length, so it must
  // not be found.
  EXPECT_EQ (GuidScan (Buffer, 24, &kGuid), nullptr);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "(Length & (sizeof (*GuidPtr) - 1)) == 0");
}

}  // namespace
