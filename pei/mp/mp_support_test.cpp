// The multi-processor helpers: PM-timer time-outs, the wake-up buffer search
// over a HOB list, the order by APIC ID, the x2APIC decision, the result
// HOBs, and the INIT-SIPI-SIPI sequence on the APIC model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/pei/acpi_timer.h"
#include "base/hw.h"
#include "foundation/pei/hob_lib.h"
#include "pei/mp/local_apic.h"
#include "pei/mp/mp_lib.h"
#include "platform/machine/chipset.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

TEST (MpTimeout, BudgetsInPmTimerTicksAndSurvivesTheCounterWrap) {
  machine::Reset ();
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  UINT64 Start = 0;
  // 1000 us are 3579.545 ticks; the fraction is dropped.
  EXPECT_EQ (CalculateTimeout (1000, &Start), 3579u);
  EXPECT_EQ (CalculateTimeout (50000, &Start), 178977u);
  // Past the product's range only whole seconds count.
  EXPECT_EQ (CalculateTimeout (0x0010000000000000ull, &Start), (0x0010000000000000ull / 1000000) * 3579545);
  // Beyond even that the budget cannot be held: an assertion.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  (VOID) CalculateTimeout (~(UINTN) 0, &Start);
  // The largest time is about 1.8e13 seconds, while 64 bits of ticks hold only about 5.2e12.
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  machine::Current ().Assertions.clear ();

  // The counter wraps between two checks: the elapsed time still adds up.
  machine::Current ().Chip->SetPmTimer (0xFFFF00);
  // The counter is 256 ticks, about 72 us, short of its wrap when this start value is sampled.
  UINT64 Budget = CalculateTimeout (1000, &Start);
  UINT64 Previous = Start, Total = 0;
  machine::Current ().Clock.Advance (500000);  // 0.5 ms
  EXPECT_FALSE (CheckTimeout (&Previous, &Total, Budget));
  // 0.5 ms are 1789.8 ticks. The tolerance absorbs the rounding to whole ticks at both samples.
  EXPECT_NEAR ((double) Total, 1789.0, 2.0);
  // The two steps make 1.1 ms, about 3937 ticks, which is over the budget of 3579. The second
  // check must add to Total rather than start again.
  machine::Current ().Clock.Advance (600000);
  EXPECT_TRUE (CheckTimeout (&Previous, &Total, Budget));
}

TEST (MpTimeout, ZeroNeverExpires) {
  machine::Reset ();
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  UINT64 Start = 0, Total = 0;
  UINT64 Budget = CalculateTimeout (0, &Start);
  // An hour is many turns of the counter, but a zero budget returns before the timer is looked at.
  machine::Current ().Clock.Advance (3600ull * 1000000000ull);
  EXPECT_FALSE (CheckTimeout (&Start, &Total, Budget));
}

TEST (TimedWaitForApFinish, EndsWhenEnoughApsFinishedOrTheTimeIsUp) {
  machine::Reset ();
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  CPU_MP_DATA Data{};
  // No processor runs here. The count is set by hand and stays at 3, so each wait below has only
  // one way to end.
  Data.FinishedCount = 3;
  TimedWaitForApFinish (&Data, 3, 50000);
  EXPECT_EQ (Data.TotalTime, 0u) << "no wait when the count is already there";

  uint64_t Before = machine::Current ().Clock.Nanoseconds;
  // A fourth processor never reports, so only the 50 ms limit can end this wait.
  TimedWaitForApFinish (&Data, 4, 50000);
  uint64_t Waited = machine::Current ().Clock.Nanoseconds - Before;
  // The total must exceed 178977 ticks, so the wait cannot end before the full 50 ms have passed.
  EXPECT_GE (Waited, 50000000u);
  EXPECT_LT (Waited, 60000000u) << "the wait ends soon after its limit";
}

// One search: the memory resources and allocations that go into the HOB list, then the arguments
// and the result. Below is 0 for no upper bound, and an Expected of all ones means that nothing
// was found.
struct BufferRow {
  const char *Note;
  struct Resource {
    uint64_t Base, Length, Attributes;
  };
  std::vector<Resource> Resources;
  std::vector<std::pair<uint64_t, uint64_t>> Allocations;
  UINTN Size;
  UINTN Below;
  UINTN Expected;
};

// Sizes under a page count as one page, so the first row ends at 0xA0000 - 0x1000 = 0x9F000. In
// the third row 0x1200 becomes two pages: 0x9E000 and 0x9C000 each touch an allocation, and
// 0x9A000 is free. In the last row the bound 0x88000 replaces the window's end.
const BufferRow kBuffers[] = {
  {"the top of low memory", {{0, 0xA0000, 0x7}}, {}, 0x400, 0, 0x9F000},
  {"below an allocation, moving down by the size", {{0, 0xA0000, 0x7}}, {{0x9F000, 0x1000}}, 0x400, 0, 0x9E000},
  {"two pages, moving down twice", {{0, 0xA0000, 0x7}}, {{0x9F000, 0x1000}, {0x9C000, 0x1000}}, 0x1200, 0, 0x9A000},
  {"a window that reaches above 1 MiB ends there", {{0x80000, 0x200000, 0x7}}, {}, 0x1000, 0, 0xFF000},
  {"protected memory is never used", {{0, 0xA0000, 0x7 | 0x100}}, {}, 0x1000, 0, ~(UINTN) 0},
  {"memory above 1 MiB only", {{0x100000, 0x100000, 0x7}}, {}, 0x1000, 0, ~(UINTN) 0},
  {"no room left", {{0x90000, 0x2000, 0x7}}, {{0x90000, 0x2000}}, 0x1000, 0, ~(UINTN) 0},
  {"a window smaller than the buffer", {{0x90000, 0x1000, 0x7}}, {}, 0x2000, 0, ~(UINTN) 0},
  {"SEV-ES: below the last buffer", {{0, 0xA0000, 0x7}}, {}, 0x1000, 0x88000, 0x87000},
};

TEST (GetWakeupBuffer, FindsTheHighestFreePagesOfLowMemory) {
  for (const BufferRow &Row : kBuffers) {
    SCOPED_TRACE (Row.Note);
    // A bench for each row, so that the HOBs of one row cannot decide the result of the next.
    PeiBench Bench (0x100000);
    for (const auto &R : Row.Resources) {
      PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, (UINT32) R.Attributes, R.Base, R.Length);
    }
    for (const auto &A : Row.Allocations) {
      // The memory type does not matter to the search, which compares only the address ranges.
      PeiHobBuildMemoryAllocation (A.first, A.second, EfiBootServicesData);
    }
    EXPECT_EQ (GetWakeupBuffer (PeiHobList (), Row.Size, Row.Below), Row.Expected);
  }
}

// Builds the MP data by hand for the tests that need no start-up. Data holds raw pointers into the
// vectors, so they must not be resized after construction, and a copy of the object would still
// point into the original.
struct Mp {
  std::vector<CPU_INFO_IN_HOB> Info;
  std::vector<CPU_AP_DATA> Ap;
  std::vector<UINT32> Signals;
  CPU_MP_DATA Data{};
  explicit Mp (const std::vector<UINT32> &ApicIds) : Info (ApicIds.size ()), Ap (ApicIds.size ()), Signals (ApicIds.size ()) {
    for (size_t I = 0; I < ApicIds.size (); ++I) {
      // The stack address is different for each entry, so a test can tell whether the whole entry
      // moved or only its IDs.
      Info[I] = {ApicIds[I], ApicIds[I], 0, 0x1000 * (I + 1)};
      Ap[I].StartupApSignal = &Signals[I];
      Signals[I] = ApicIds[I];  // each slot remembers its owner
    }
    Data.CpuInfoInHob = (UINT64) (UINTN) Info.data ();
    Data.CpuCount = (UINT32) ApicIds.size ();
    Data.CpuData = Ap.data ();
  }
};

TEST (SortApicId, OrdersByApicIdCarryingSignalsAndRenumbersTheBootProcessor) {
  // The boot processor has APIC ID 2 and starts at index 0. Two lower IDs, 0 and 1, sort before
  // it, so it ends at index 2.
  Mp M ({2, 0, 3, 1, 7, 5});
  SortApicId (&M.Data, 2);
  const UINT32 Expected[] = {0, 1, 2, 3, 5, 7};
  for (unsigned I = 0; I < 6; ++I) {
    SCOPED_TRACE (I);
    // The unary plus gives gtest a value instead of a reference to the field.
    EXPECT_EQ (+M.Info[I].ApicId, Expected[I]);
    EXPECT_EQ (*M.Ap[I].StartupApSignal, Expected[I]) << "the signal slot moved with its processor";
  }
  // 0x1000 was the stack of the first entry, the one with ID 2.
  EXPECT_EQ (+M.Info[2].ApTopOfStack, 0x1000u) << "the whole entry moves";
  EXPECT_EQ (M.Data.BspNumber, 2u);
}

TEST (NeedX2ApicMode, IsNeededAbove255ProcessorsOrForAnApicIdAbove254) {
  // 254 is the last ID that still fits; 255 alone is enough to need the mode.
  Mp Small ({0, 1, 254}), Id255 ({0, 255});
  EXPECT_FALSE (NeedX2ApicMode (&Small.Data));
  EXPECT_TRUE (NeedX2ApicMode (&Id255.Data));
  std::vector<UINT32> Many (256);
  // The IDs run from 0 to 127, each used twice, so only the processor count can give TRUE.
  for (UINT32 I = 0; I < 256; ++I) Many[I] = I / 2;  // small IDs, but 256 processors
  Mp Large (Many);
  EXPECT_TRUE (NeedX2ApicMode (&Large.Data));
}

TEST (MpHobs, RecordTheMpDataAndEachProcessorsMicrocodeOffset) {
  PeiBench Bench (0x100000);
  Mp M ({0, 1, 2});
  M.Data.MicrocodePatchAddress = 0xFFE00000;
  M.Data.MicrocodePatchRegionSize = 0x10000;
  // Processor 0 uses the patch at the region's start and processor 2 the one 0x4000 bytes in.
  // Processor 1 keeps its zero address, which stands for no patch.
  M.Ap[0].MicrocodeEntryAddr = 0xFFE00000;
  M.Ap[2].MicrocodeEntryAddr = 0xFFE04000;
  BuildMpDataHob (&M.Data);
  BuildMicrocodeCacheHob (&M.Data);
  auto *MpHob = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMpDataHobGuid);
  ASSERT_NE (MpHob, nullptr);
  EXPECT_EQ (GET_GUID_HOB_DATA_SIZE (MpHob), 8u);
  EXPECT_EQ (*(UINT64 *) GET_GUID_HOB_DATA (MpHob), (UINT64) (UINTN) &M.Data);
  auto *Patch = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMicrocodePatchHobGuid);
  ASSERT_NE (Patch, nullptr);
  auto *Body = (EDKII_MICROCODE_PATCH_HOB *) GET_GUID_HOB_DATA (Patch);
  EXPECT_EQ (+Body->MicrocodePatchAddress, 0xFFE00000u);
  EXPECT_EQ (+Body->MicrocodePatchRegionSize, 0x10000u);
  EXPECT_EQ (+Body->ProcessorCount, 3u);
  auto *Offsets = (UINT64 *) (Body + 1);
  EXPECT_EQ (Offsets[0], 0u);
  // All ones, because 0 is already the valid offset of processor 0.
  EXPECT_EQ (Offsets[1], ~(UINT64) 0);
  EXPECT_EQ (Offsets[2], 0x4000u);
  // The header takes 24 bytes and each processor 8 more. The test asks for at least that much, as
  // HOB lengths are rounded up.
  EXPECT_GE (GET_GUID_HOB_DATA_SIZE (Patch), 24u + 3 * 8);
}

TEST (SendInitSipiSipi, WaitsBetweenTheCommandsAndSendsOneSipiOnAmd) {
  for (bool Amd : {false, true}) {
    SCOPED_TRACE (Amd ? "AMD" : "Intel");
    machine::Reset ();
    ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
    // CPUID leaf 0 names the vendor. Only the Intel pass replaces it, so the AMD pass relies on
    // what the machine reports after its reset.
    if (!Amd) machine::Current ().Cpu.SetLeaf (0, 0, {0x16, 0x756E6547, 0x6C65746E, 0x49656E69});
    // The page number of the start address becomes the vector in the low byte of the start-up
    // command: 0x9F000 gives 0x9F and 0x87000 gives 0x87.
    SendInitSipiSipiAllExcludingSelf (0x9F000);
    SendInitSipiSipi (3, 0x87000);
    auto &Ipis = machine::Current ().Apics->Ipis;
    std::vector<UINT32> Words;
    for (auto &I : Ipis) Words.push_back (I.Command);
    if (Amd) {
      // The first two words are the broadcast to all other processors, INIT and then start-up; the
      // last two are the same pair for one processor.
      EXPECT_EQ (Words, (std::vector<UINT32>{0xC4500, 0xC469F, 0x4500, 0x4687}));
    } else {
      EXPECT_EQ (Words, (std::vector<UINT32>{0xC4500, 0xC469F, 0xC469F, 0x4500, 0x4687, 0x4687}));
      // At least 200 us lie between the two start-up commands of the Intel sequence.
      EXPECT_GE (Ipis[2].TimeNs - Ipis[1].TimeNs, 200000u);
      EXPECT_EQ (Ipis[5].Destination, 3u);
    }
    // Both vendors get at least 10 ms between INIT and the first start-up command.
    EXPECT_GE (Ipis[1].TimeNs - Ipis[0].TimeNs, 10000000u);
  }
}

TEST (SendInitSipiSipi, TheStartupCodeMustBeAPageBelow1MiB) {
  machine::Reset ();
  // Assertions are recorded and execution goes on, so that both calls below can be checked.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  // Each address breaks one rule only: 0x9F800 is below 1 MiB but not page-aligned, and 0x100000
  // is aligned but too high. That is why exactly two assertions are expected, in this order.
  SendInitSipiSipi (1, 0x9F800);
  SendInitSipiSipi (1, 0x100000);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "(StartupRoutine & 0xfff) == 0");
  EXPECT_EQ (A[1].Expression, "StartupRoutine < 0x100000");
}

}  // namespace

namespace {

TEST (MpInitialize, OneProcessorNeedsNoWakeUpAndStillRecordsItself) {
  // Two ways to end with one processor: a maximum of one, and a maximum of eight with no buffer to
  // wake the others from.
  for (UINT32 Max : {1u, 8u}) {
    SCOPED_TRACE (Max);
    PeiBench Bench (0x400000);
    machine::Current ().Cpu.AddMtrrs (8, 40);
    MsrWrite (MSR_MTRR_DEF_TYPE, MTRR_DEF_TYPE_E | CacheWriteBack);
    // Base and mask registers alternate, so + 1 is the first mask. With 40 address bits, 2^40 -
    // 2^28 = 0xFFF0000000 describes a range of 256 MiB.
    MsrWrite (MSR_MTRR_PHYS_BASE_0 + 1, 0xFFF0000000ull | MTRR_MASK_VALID);
    ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
    // With room for eight but no memory below 1 MiB, nothing is woken either.
    CPU_MP_DATA *Mp = MpInitializeWithLimits (Max, 0);
    ASSERT_NE (Mp, nullptr);
    // The MTRRs the APs would take are the boot processor's.
    EXPECT_TRUE (Mp->MtrrSupported);
    EXPECT_EQ (Mp->MtrrTable.MtrrDefType, (UINT64) (MTRR_DEF_TYPE_E | CacheWriteBack));
    EXPECT_EQ (Mp->MtrrTable.Variables.Mtrr[0].Mask, 0xFFF0000000ull | MTRR_MASK_VALID);
    EXPECT_NE (machine::Current ().Debug->Output.find ("Microcode patch cache HOB is not found."), std::string::npos);
    EXPECT_EQ (Mp->CpuCount, 1u);
    EXPECT_EQ (Mp->BspNumber, 0u);
    // No INIT or start-up command was sent in either pass.
    EXPECT_TRUE (machine::Current ().Apics->Ipis.empty ());
    auto *Info = (CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
    EXPECT_EQ (+Info[0].Health, 0u);
    EXPECT_EQ (Mp->Buffer % 0x1000, 0u) << "AP stacks start page-aligned";
    EXPECT_EQ ((UINTN) Mp % 8, 0u);
    EXPECT_GT ((UINTN) Info, (UINTN) Mp->CpuData) << "the information array comes last";
    EXPECT_TRUE (machine::Current ().Assertions.empty ());
    auto *MpHob = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMpDataHobGuid);
    ASSERT_NE (MpHob, nullptr);
    EXPECT_EQ (*(UINT64 *) GET_GUID_HOB_DATA (MpHob), (UINT64) (UINTN) Mp);
    auto *Patch = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMicrocodePatchHobGuid);
    ASSERT_NE (Patch, nullptr);
    EXPECT_EQ (+((EDKII_MICROCODE_PATCH_HOB *) GET_GUID_HOB_DATA (Patch))->ProcessorCount, 1u);
    std::string Out = machine::Current ().Debug->Output;
    EXPECT_NE (Out.find ("MpInitLib: Find 1 processors in system."), std::string::npos);
    // The missing buffer is reported only when there could have been other processors to wake.
    EXPECT_EQ (Out.find ("no wake-up buffer") != std::string::npos, Max > 1);
  }
}

// The S3 resume path: a second start-up in the same HOB list takes the
// processors of the first record, and a third the newest of the chain.
TEST (MpInitialize, APreviousRunsRecordIsTakenAsItWas) {
  PeiBench Bench (0x400000);
  machine::Current ().Cpu.AddMtrrs (8, 40);
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  CPU_MP_DATA *First = MpInitializeWithLimits (1, 0);
  ASSERT_NE (First, nullptr);
  ((CPU_INFO_IN_HOB *) (UINTN) First->CpuInfoInHob)[0].Health = 0x40;  // as if the boot processor had failed
  // Asks for eight processors, but the first record was made for one and takes precedence.
  CPU_MP_DATA *Second = MpInitializeWithLimits (8, 0);
  ASSERT_NE (Second, nullptr);
  // The records are linked both ways, which lets a later run move from an old record to the
  // newest.
  EXPECT_EQ (Second->OldCpuMpData, First);
  EXPECT_EQ (First->NewCpuMpData, Second);
  EXPECT_EQ (Second->MaxCpus, 1u) << "the maximum comes from the previous record";
  EXPECT_EQ (Second->CpuCount, 1u);
  // The 0x40 written into the first record's Health arrives here: a value other than zero makes
  // the processor unhealthy.
  EXPECT_FALSE (Second->CpuData[0].CpuHealthy) << "health from the stored BIST";
  EXPECT_EQ (Second->InitFlag, (UINTN) ApInitDone);
  EXPECT_NE (machine::Current ().Debug->Output.find ("the processors of the previous run's MP data"), std::string::npos);
  CPU_MP_DATA *Third = MpInitializeWithLimits (8, 0);
  ASSERT_NE (Third, nullptr);
  EXPECT_EQ (Third->OldCpuMpData, Second) << "the newest record of the chain";
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

}  // namespace
