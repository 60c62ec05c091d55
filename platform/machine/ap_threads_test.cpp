// The application processors' threads: what INIT and start-up IPIs do, each
// AP's own identity, registers and MSRs, and the clock while APs start.
#include "platform/machine/ap_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/hw.h"
#include "platform/machine/machine.h"

namespace {

using machine::Current;

// An interrupt command through the xAPIC window, as a boot processor sends it.
void Send (uint32_t ApicId, uint32_t Command) {
  MmioWrite32 (0xFEE00310, ApicId << 24);
  MmioWrite32 (0xFEE00300, Command);
}

// Waits (in host time, at most 10 s) until Done holds.
template <typename F>
bool WaitFor (F Done) {
  for (int Turn = 0; Turn < 10000 && !Done (); ++Turn) {
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  }
  return Done ();
}

machine::ApThreads &Present (unsigned Count) {
  machine::Reset ();
  Current ().Cpu.AddMtrrs (8, 40);
  machine::PresentProcessors (Current (), Count);
  return *Current ().Aps;
}

TEST (ApThreads, EachApStartsAtItsPageWithItsOwnIdentityRegistersAndMsrs) {
  auto &Aps = Present (4);
  std::atomic<uint64_t> Page[4] = {};
  std::atomic<uint32_t> ApicId[4] = {}, Cr0[4] = {};
  std::atomic<unsigned> Done{0};
  Aps.StartupCode = [&] (uint64_t Address) {
    unsigned Me = machine::LocalApics::CurrentProcessor ();
    Page[Me] = Address;
    UINT32 Ebx = 0;
    CpuIdEx (1, 0, nullptr, &Ebx, nullptr, nullptr);
    ApicId[Me] = Ebx >> 24;
    Cr0[Me] = (uint32_t) CpuReadCr0 ();
    CpuWriteCr0 (0x80000011);
    MsrWrite (0x2FF, 0x800 | Me);
    ++Done;
  };
  uint64_t BspCr0 = Current ().Regs.Cr0;
  Send (0, 0xC4500);  // INIT, all excluding self
  Send (0, 0xC469F);  // start-up at 0x9F000
  ASSERT_TRUE (WaitFor ([&] { return Done == 3; }));
  for (unsigned Index = 1; Index < 4; ++Index) {
    EXPECT_EQ (Page[Index].load (), 0x9F000u);
    EXPECT_EQ (ApicId[Index].load (), Index);
    EXPECT_EQ (Cr0[Index].load (), 0x60000010u) << "an AP starts from INIT's reset state";
    uint64_t Value = 0;
    ASSERT_TRUE (Current ().Cpu.MsrOf (Index, 0x2FF, Value));
    EXPECT_EQ (Value, 0x800u | Index);
  }
  EXPECT_EQ (Page[0].load (), 0u) << "the sender is left out";
  EXPECT_EQ (Current ().Regs.Cr0, BspCr0);
  EXPECT_EQ (Current ().Cpu.ReadMsr (0x2FF), 0u) << "the boot processor's MSR is its own";
  EXPECT_EQ (Aps.Startups (), 3u);
}

TEST (ApThreads, AStartupIpiCountsOnlyInTheWaitAfterInit) {
  auto &Aps = Present (3);
  std::atomic<unsigned> Runs{0};
  std::atomic<uint64_t> Last{0};
  Aps.StartupCode = [&] (uint64_t Address) {
    Last = Address;
    ++Runs;  // then the AP halts
  };
  Send (2, 0x4500);
  Send (2, 0x4608);
  ASSERT_TRUE (WaitFor ([&] { return Runs == 1; }));
  EXPECT_EQ (Last.load (), 0x8000u);
  // Started, or halted since: a second start-up IPI is ignored, and so is
  // the de-assert form of INIT.
  Send (2, 0x4609);
  unsigned Inits = Aps.Inits ();
  Send (2, 0x8500);
  std::this_thread::sleep_for (std::chrono::milliseconds (20));
  EXPECT_EQ (Runs.load (), 1u);
  EXPECT_EQ (Aps.Inits (), Inits);
  // INIT wakes the halted AP into the wait; the next start-up IPI runs it.
  Send (2, 0x4500);
  Send (2, 0x460A);
  ASSERT_TRUE (WaitFor ([&] { return Runs == 2; }));
  EXPECT_EQ (Last.load (), 0xA000u);
  EXPECT_EQ (Aps.Startups (), 2u);
  // An ID nobody has reaches nobody.
  Send (7, 0x4500);
  EXPECT_EQ (Aps.Inits (), Inits + 1);
}

TEST (ApThreads, TheClockStandsUntilAStartedApPausesOrHalts) {
  auto &Aps = Present (2);
  std::atomic<bool> Go{false}, Paused{false};
  Aps.StartupCode = [&] (uint64_t) {
    while (!Go) {
      std::this_thread::yield ();
    }
    CpuPause ();
    Paused = true;
    for (;;) {
      CpuPause ();  // until INIT or the power goes off
    }
  };
  Send (1, 0x4500);
  Send (1, 0x4610);
  uint64_t Before = Current ().Clock.Nanoseconds;
  for (int Turn = 0; Turn < 100; ++Turn) {
    CpuPause ();
  }
  EXPECT_EQ (Current ().Clock.Nanoseconds.load (), Before) << "the AP has not yet run to a wait";
  Go = true;
  ASSERT_TRUE (WaitFor ([&] { return Paused.load (); }));
  uint64_t After = Current ().Clock.Nanoseconds;
  CpuPause ();
  EXPECT_GE (Current ().Clock.Nanoseconds.load (), After + Current ().Clock.PauseStepNs);
  // INIT takes the spinning AP at its next pause.
  unsigned Startups = Aps.Startups ();
  Send (1, 0x4500);
  Send (1, 0x4611);
  ASSERT_TRUE (WaitFor ([&] { return Aps.Startups () == Startups + 1; }));
  Go = true;
}

TEST (ApThreads, InitToTheProcessorOfTheBootPathIsAFault) {
  EXPECT_EXIT (
    {
      Present (2);
      Send (0, 0x44500);  // INIT to self
    },
    testing::ExitedWithCode (135), "runs the boot path");
}

}  // namespace
