// SortElements: the scratch element comes from pool and goes back.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/sort/sort.h"
#include "platform/machine/machine.h"

namespace {

INTN EFIAPI CompareU16 (const VOID *A, const VOID *B) {
  // Widening to INTN before subtracting keeps the sign right: 0 against 65535 gives -65535, where
  // a 16-bit difference would wrap to 1.
  return (INTN) *(const UINT16 *) A - (INTN) *(const UINT16 *) B;
}

TEST (SortElements, SortsWithAPoolScratchElement) {
  machine::Reset ();
  fake_firmware::Firmware F;
  fake_firmware::Install (F);
  // Includes a duplicate and both ends of the 16-bit range.
  std::vector<UINT16> Values = {9, 3, 7, 3, 1, 65535, 0};
  SortElements (Values.data (), Values.size (), sizeof (UINT16), CompareU16);
  EXPECT_EQ (Values, (std::vector<UINT16>{0, 1, 3, 3, 7, 9, 65535}));
  EXPECT_EQ (F.Allocations, 1);
  // Together with the single allocation above, this shows that the scratch element was given back.
  EXPECT_TRUE (F.Blocks.empty ());
  // F ends with this test, so the global table pointers are cleared with it.
  gST = nullptr;
  gBS = nullptr;
}

TEST (SortElements, ExhaustedPoolIsAnAssertionAndLeavesTheArray) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  fake_firmware::Firmware F;
  fake_firmware::Install (F);
  // Zero makes the very first allocation fail, which is the scratch element.
  F.FailAllocation = 0;
  std::vector<UINT16> Values = {2, 1};
  SortElements (Values.data (), Values.size (), sizeof (UINT16), CompareU16);
  EXPECT_EQ (Values, (std::vector<UINT16>{2, 1}));
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Buffer != ((void *) 0)");
  gST = nullptr;
  gBS = nullptr;
}

}  // namespace
