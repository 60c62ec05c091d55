// The multi-processor core with every AP a host thread of the emulated
// machine: the first count through INIT-SIPI-SIPI, the order by APIC ID,
// the x2APIC switch, the APs' MTRRs, the services' wake-ups, a stuck AP
// reset by INIT, and the boot processor's role handed over and back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/base/memory.h"
#include "pei/mp/local_apic.h"
#include "pei/mp/mp_host.h"
#include "pei/mp/mp_lib.h"
#include "pei/mp/mp_startup_code.h"
#include "pei/mp/mp_services.h"
#include "platform/machine/ap_threads.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

constexpr UINT32 kMtrrDefType = 0x2FF;
constexpr UINT64 kDefTypeWriteBack = 0xC06;  // enabled, fixed enabled, write-back

// A bench with low memory for the wake-up buffer and Count processors,
// whose boot processor has programmed its MTRRs.
struct MpBench {
  PeiBench Bench;
  explicit MpBench (unsigned Count) : Bench (0x1800000) {
    auto &M = machine::Current ();
    M.Cpu.AddMtrrs (8, 40);
    machine::PresentProcessors (M, Count);
    M.Cpu.SetMsr (kMtrrDefType, kDefTypeWriteBack);
    M.Cpu.SetMsr (0x200, 0x80000006);
    // The SEC software-enables the boot processor's APIC.
    M.Apics->Processor (0).Regs[0xF0] = 0x1FF;
    PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0, 0xA0000);
    EXPECT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  }
  const CPU_INFO_IN_HOB *Info (const CPU_MP_DATA *Mp) { return (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob; }
};

// Per processor number: how often a procedure ran there, and the APIC ID
// the processor it ran on reports.
struct Calls {
  std::atomic<unsigned> Count[300] = {};
  std::atomic<UINT32> ApicId[300] = {};
  CPU_MP_DATA *Mp = nullptr;
};

VOID EFIAPI RecordCall (VOID *Argument) {
  auto *C = (Calls *) Argument;
  UINT32 Number = 0;
  if (FindProcessorNumber (C->Mp, &Number)) {
    ++C->Count[Number];
    C->ApicId[Number] = ReadInitialApicId ();
  }
}

VOID EFIAPI SpinForever (VOID *) {
  for (;;) {
    CpuPause ();
  }
}

TEST (MpHostThreads, CountsEveryProcessorWithTheBootCountKnownOrNot) {
  for (UINT32 BootCount : {8u, 0u}) {
    SCOPED_TRACE (BootCount == 0 ? "count unknown (50 ms)" : "count known");
    MpBench M (8);
    CPU_MP_DATA *Mp = MpInitializeWithLimits (8, BootCount);
    ASSERT_NE (Mp, nullptr);
    EXPECT_EQ (Mp->CpuCount, 8u);
    EXPECT_EQ (Mp->BspNumber, 0u);
    for (UINT32 Index = 0; Index < 8; ++Index) {
      EXPECT_EQ (M.Info (Mp)[Index].ApicId, Index) << "sorted by APIC ID";
      EXPECT_EQ (M.Info (Mp)[Index].Health, 0u);
      // Each AP took the boot processor's MTRRs in the synchronisation.
      UINT64 DefType = 0, Base = 0;
      ASSERT_TRUE (machine::Current ().Cpu.MsrOf (Index, kMtrrDefType, DefType));
      ASSERT_TRUE (machine::Current ().Cpu.MsrOf (Index, 0x200, Base));
      EXPECT_EQ (DefType, kDefTypeWriteBack) << "processor " << Index;
      EXPECT_EQ (Base, 0x80000006u) << "processor " << Index;
    }
    // The first count and the synchronisation each started the 7 APs.
    EXPECT_EQ (machine::Current ().Aps->Startups (), 14u);
    auto *Patch = (EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gMicrocodePatchHobGuid);
    ASSERT_NE (Patch, nullptr);
    EXPECT_EQ (((EDKII_MICROCODE_PATCH_HOB *) GET_GUID_HOB_DATA (Patch))->ProcessorCount, 8u);
    std::string Log = M.Bench.TakeOutput ();
    EXPECT_NE (Log.find ("MpInitLib: Find 8 processors in system."), std::string::npos) << Log;
    EXPECT_NE (Log.find ("APIC MODE is 1"), std::string::npos);
  }
}

TEST (MpHostThreads, SparseApicIdsInArrivalOrderEndSortedWithTheBootProcessorFound) {
  MpBench M (4);
  // The boot processor is not the lowest ID; the APs race for their index.
  machine::Current ().Apics->SetProcessors ({4, 6, 0, 2});
  machine::Current ().Apics->Processor (0).Regs[0xF0] = 0x1FF;
  CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 4);
  ASSERT_NE (Mp, nullptr);
  ASSERT_EQ (Mp->CpuCount, 4u);
  for (UINT32 Index = 0; Index < 4; ++Index) {
    EXPECT_EQ (M.Info (Mp)[Index].ApicId, 2 * Index);
  }
  EXPECT_EQ (Mp->BspNumber, 2u);
  UINTN Number = 0;
  ASSERT_EQ (MpWhoAmI (Mp, &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 2u);
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, TRUE, 0, &C), EFI_SUCCESS);
  for (UINT32 Index = 0; Index < 4; ++Index) {
    EXPECT_EQ (C.Count[Index].load (), Index == 2 ? 0u : 1u) << "processor " << Index;
    EXPECT_EQ (C.ApicId[Index].load (), Index == 2 ? 0u : 2 * Index);
  }
}

TEST (MpHostThreads, ADisabledApIsLeftOutAndEnablingRestartsIt) {
  MpBench M (4);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 4);
  ASSERT_NE (Mp, nullptr);
  ASSERT_EQ (MpEnableDisableAp (Mp, 2, FALSE, nullptr), EFI_SUCCESS);
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, TRUE, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (C.Count[2].load (), 0u);
  EXPECT_EQ (C.Count[1].load () + C.Count[3].load (), 2u);
  EXPECT_EQ (MpStartupThisAp (Mp, RecordCall, 2, 0, &C), EFI_INVALID_PARAMETER);
  unsigned Startups = machine::Current ().Aps->Startups ();
  ASSERT_EQ (MpEnableDisableAp (Mp, 2, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_GT (machine::Current ().Aps->Startups (), Startups) << "re-initialised through INIT-SIPI-SIPI";
  ASSERT_EQ (MpStartupThisAp (Mp, RecordCall, 2, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (C.Count[2].load (), 1u);
}

// A broadcast wakes every AP, a disabled one too; one its start-up IPI
// reaches late must still find the start-up code, not the buffer's old
// contents put back once the others are done.
TEST (MpHostThreads, ABroadcastKeepsTheStartUpCodeUntilEveryWokenApHasLeftIt) {
  MpBench M (4);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 4);
  ASSERT_NE (Mp, nullptr);
  ASSERT_EQ (MpEnableDisableAp (Mp, 2, FALSE, nullptr), EFI_SUCCESS);
  std::atomic<int> LateFoundCode{-1};
  machine::Current ().Aps->StartupCode = [&] (uint64_t Page) {
    if (machine::LocalApics::CurrentProcessor () == 2) {
      std::this_thread::sleep_for (std::chrono::milliseconds (200));
      LateFoundCode = MemCompare (PhysicalAddressPointer (Page), ApStartupCode,
                                  (UINTN) (ApStartupCodeEnd - ApStartupCode)) == 0;
    }
    ApStartupHostEntry (Page, 0);
  };
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, TRUE, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (*Mp->CpuData[2].StartupApSignal, 0u) << "the disabled AP was waited for";
  for (int Tries = 0; LateFoundCode == -1 && Tries < 500; ++Tries) {
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
  }
  EXPECT_EQ (LateFoundCode.load (), 1);
  EXPECT_EQ (C.Count[2].load (), 0u);
  EXPECT_EQ (C.Count[1].load () + C.Count[3].load (), 2u);
  ASSERT_EQ (MpEnableDisableAp (Mp, 2, TRUE, nullptr), EFI_SUCCESS);
  ASSERT_EQ (MpStartupThisAp (Mp, RecordCall, 2, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (C.Count[2].load (), 1u);
}

TEST (MpHostThreads, MoreThan255ProcessorsSwitchEveryOneToX2Apic) {
  MpBench M (260);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (260, 260);
  ASSERT_NE (Mp, nullptr);
  EXPECT_EQ (Mp->CpuCount, 260u);
  for (UINT32 Index = 0; Index < 260; ++Index) {
    EXPECT_EQ (M.Info (Mp)[Index].ApicId, Index);
    EXPECT_NE (machine::Current ().Apics->Processor (Index).BaseMsr & (1u << 10), 0u) << "processor " << Index;
  }
  std::string Log = M.Bench.TakeOutput ();
  EXPECT_NE (Log.find ("Force x2APIC mode!"), std::string::npos);
  EXPECT_NE (Log.find ("APIC MODE is 2"), std::string::npos);
  EXPECT_NE (Log.find ("MpInitLib: Find 260 processors in system."), std::string::npos);
  // IDs above 255 need the 32-bit destination of the x2APIC command.
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupThisAp (Mp, RecordCall, 259, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (C.Count[259].load (), 1u);
  EXPECT_EQ (C.ApicId[259].load (), 259u);
}

TEST (MpHostThreads, ProceduresRunOnEveryApAllAtOnceOneAfterAnotherOrOne) {
  MpBench M (6);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (6, 6);
  ASSERT_NE (Mp, nullptr);
  for (BOOLEAN Single : {FALSE, TRUE}) {
    SCOPED_TRACE (Single ? "single-threaded" : "all at once");
    Calls C;
    C.Mp = Mp;
    ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, Single, TRUE, 0, &C), EFI_SUCCESS);
    EXPECT_EQ (C.Count[0].load (), 0u) << "the boot processor is left out";
    for (UINT32 Index = 1; Index < 6; ++Index) {
      EXPECT_EQ (C.Count[Index].load (), 1u) << "processor " << Index;
      EXPECT_EQ (C.ApicId[Index].load (), Index);
    }
  }
  Calls All;
  All.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, FALSE, 0, &All), EFI_SUCCESS);
  EXPECT_EQ (All.Count[0].load (), 1u) << "with the boot processor";
  Calls One;
  One.Mp = Mp;
  ASSERT_EQ (MpStartupThisAp (Mp, RecordCall, 4, 100000, &One), EFI_SUCCESS);
  EXPECT_EQ (One.Count[4].load (), 1u);
  EXPECT_EQ (One.Count[3].load (), 0u);
  EXPECT_EQ (MpStartupThisAp (Mp, RecordCall, 0, 0, &One), EFI_INVALID_PARAMETER);
}

TEST (MpHostThreads, AStuckApIsResetByInitAndRunsTheNextProcedure) {
  MpBench M (4);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 4);
  ASSERT_NE (Mp, nullptr);
  unsigned InitsBefore = machine::Current ().Aps->Inits ();
  EXPECT_EQ (MpStartupThisAp (Mp, SpinForever, 2, 1000, nullptr), EFI_TIMEOUT);
  EXPECT_EQ (Mp->CpuData[2].State, (UINT32) CpuStateIdle);
  EXPECT_GT (machine::Current ().Aps->Inits (), InitsBefore);
  // Every AP stuck at once; all are reset and the next call finds them idle.
  EXPECT_EQ (MpStartupAllCpusWorker (Mp, SpinForever, FALSE, TRUE, 2000, nullptr), EFI_TIMEOUT);
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, TRUE, 0, &C), EFI_SUCCESS);
  for (UINT32 Index = 1; Index < 4; ++Index) {
    EXPECT_EQ (C.Count[Index].load (), 1u) << "processor " << Index;
  }
}

TEST (MpHostThreads, SwitchBspHandsTheRoleToAnApAndBack) {
  MpBench M (4);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 4);
  ASSERT_NE (Mp, nullptr);
  auto &Apics = *machine::Current ().Apics;
  ASSERT_EQ (MpSwitchBsp (Mp, 3, TRUE), EFI_SUCCESS);
  // This thread is processor 3 now, and the boot processor.
  UINTN Number = 99;
  ASSERT_EQ (MpWhoAmI (Mp, &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 3u);
  EXPECT_EQ (Mp->BspNumber, 3u);
  EXPECT_EQ (machine::LocalApics::CurrentProcessor (), 3u);
  EXPECT_NE (Apics.Processor (3).BaseMsr & 0x100, 0u);
  EXPECT_EQ (Apics.Processor (0).BaseMsr & 0x100, 0u);
  EXPECT_EQ (Mp->CpuData[0].State, (UINT32) CpuStateIdle) << "the old one enabled";
  // The former boot processor runs procedures as an AP.
  Calls C;
  C.Mp = Mp;
  ASSERT_EQ (MpStartupAllCpusWorker (Mp, RecordCall, FALSE, TRUE, 0, &C), EFI_SUCCESS);
  EXPECT_EQ (C.Count[0].load (), 1u);
  EXPECT_EQ (C.ApicId[0].load (), 0u);
  EXPECT_EQ (C.Count[3].load (), 0u);
  // Refusals leave everything as it was.
  EXPECT_EQ (MpSwitchBsp (Mp, 3, TRUE), EFI_INVALID_PARAMETER);
  EXPECT_EQ (MpSwitchBsp (Mp, 4, TRUE), EFI_NOT_FOUND);
  // And back, leaving processor 3 disabled.
  ASSERT_EQ (MpSwitchBsp (Mp, 0, FALSE), EFI_SUCCESS);
  ASSERT_EQ (MpWhoAmI (Mp, &Number), EFI_SUCCESS);
  EXPECT_EQ (Number, 0u);
  EXPECT_EQ (Mp->CpuData[3].State, (UINT32) CpuStateDisabled);
  EXPECT_NE (Apics.Processor (0).BaseMsr & 0x100, 0u);
  EXPECT_EQ (MpSwitchBsp (Mp, 3, TRUE), EFI_INVALID_PARAMETER) << "disabled";
}

}  // namespace
