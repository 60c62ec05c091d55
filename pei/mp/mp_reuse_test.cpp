// A previous run's MP data record (on an S3 resume the previous boot's, left
// in memory across the suspend) is taken only when it is one of ours: its
// counts and its layout; otherwise the processors are counted again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "pei/mp/mp_lib.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

// Runs the start-up once to get a good record, then breaks one property of it at a time and
// expects the next run to refuse it, log the reason and count again. The spoiling lambdas write
// straight into the live record or its HOB, so the loop puts both back before the next case. A
// last run on the restored record shows that the spoiling alone caused the refusals.
TEST (MpInitialize, APreviousRecordThatIsNotOursIsRefusedAndTheProcessorsCountedAgain) {
  PeiBench Bench (0x800000);
  machine::Current ().Cpu.AddMtrrs (8, 40);
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  CPU_MP_DATA *First = MpInitializeWithLimits (2, 0);
  ASSERT_NE (First, nullptr);
  auto *Hob = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMpDataHobGuid);
  ASSERT_NE (Hob, nullptr);
  auto *Named = (UINT64 *) GET_GUID_HOB_DATA (Hob);
  // A copy by value, taken while the record is still good; it is written back over *First after
  // each case.
  const CPU_MP_DATA Saved = *First;
  struct Case {
    const char *What;
    unsigned Reason;
    std::function<void ()> Spoil;
  };
  // The reason numbers group the cases: 1 the address, 2 the counts, 3 the layout, 4 the chain.
  // MaxCpus = 3, for example, exceeds the 2 passed to the run below.
  const std::vector<Case> Cases = {
      {"a record at an address that is not 8-byte aligned", 1, [&] { *Named += 4; }},
      {"no processor", 2, [&] { First->CpuCount = 0; }},
      {"more processors than it has room for", 2, [&] { First->CpuCount = First->MaxCpus + 1; }},
      {"room for more processors than this run allows", 2, [&] { First->MaxCpus = 3; }},
      {"a boot processor past the count", 2, [&] { First->BspNumber = First->CpuCount; }},
      {"per-processor records elsewhere", 3, [&] { First->CpuData += 1; }},
      {"an information array elsewhere", 3, [&] { First->CpuInfoInHob -= 8; }},
      {"stacks behind the record", 3, [&] { First->Buffer = (UINT64) (UINTN) First + 0x1000; }},
      {"a chain that loops", 4, [&] { First->NewCpuMpData = First; }},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE (One.What);
    // Emptied so that a refusal logged for an earlier case cannot satisfy the search below.
    machine::Current ().Debug->Output.clear ();
    One.Spoil ();
    CPU_MP_DATA *Next = MpInitializeWithLimits (2, 0);
    ASSERT_NE (Next, nullptr);
    // A refused record must not be linked as the one the processors came from.
    EXPECT_EQ (Next->OldCpuMpData, nullptr);
    EXPECT_EQ (Next->CpuCount, 1u) << "counted again (no AP answers here)";
    const std::string &Out = machine::Current ().Debug->Output;
    EXPECT_NE (Out.find ("is refused (reason " + std::to_string (One.Reason) + "); counting again"), std::string::npos)
        << Out;
    EXPECT_EQ (Out.find ("the processors of the previous run's MP data"), std::string::npos);
    *Named = (UINT64) (UINTN) First;
    *First = Saved;
  }
  // Unspoilt, the record is taken.
  machine::Current ().Debug->Output.clear ();
  CPU_MP_DATA *Next = MpInitializeWithLimits (2, 0);
  ASSERT_NE (Next, nullptr);
  EXPECT_EQ (Next->OldCpuMpData, First);
  EXPECT_EQ (machine::Current ().Debug->Output.find ("refused"), std::string::npos);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

}  // namespace
