// The SEV-ES AP paths on the emulated machine: the AP jump the boot
// processor leaves in the SEV work area, the reset stacks below the wake-up
// buffer, the code selectors of the real-mode switch, and an AP's reset
// hold against a stand-in hypervisor answering through the GHCB.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "base/hw.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "pei/mp/local_apic.h"
#include "pei/mp/mp_lib.h"
#include "pei/mp/mp_startup_sev.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pei/sev/vc_handler.h"
#include "pi/hob.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"
#include "platform/sec/pei_bench.h"

namespace {

// Exercises both sides of the SEV-ES start-up on emulated memory and registers. The boot side is
// checked through the bytes it leaves in the work area and the placement of buffer and stacks. The
// AP side runs against a handler that plays the hypervisor and notes the state at each exit. The
// last test drives the whole MpInitialize path, with and without SEV-ES, and samples the jump at
// the moment of the first interrupt.
constexpr uint64_t kGhcbArea = 0x2000000;

std::vector<uint8_t> WorkAreaBytes (uint64_t Offset, size_t Count) {
  std::vector<uint8_t> Bytes (Count);
  machine::Current ().Memory.Read (SEV_WORK_AREA_ADDRESS + Offset, Bytes.data (), Count);
  return Bytes;
}

TEST (SevEsPlaceApResetJump, LeavesAFarJumpToTheBufferInTheWorkArea) {
  machine::Reset ();
  SevEsPlaceApResetJump (0x9F000);
  EXPECT_EQ (WorkAreaBytes (4, 5), (std::vector<uint8_t>{0x2E, 0xFF, 0x2E, 0x0C, 0xB0}));
  EXPECT_EQ (WorkAreaBytes (0xC, 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x9F})) << "offset 0, segment 0x9F00";
  EXPECT_EQ (WorkAreaBytes (0, 1)[0], 0u) << "the guest type is not touched";
}

TEST (SevEsGetWakeupBuffer, PutsTheResetStacksRightBelowTheBuffer) {
  // The buffer's 0x396 bytes round up to one page. With 8 processors the block is two pages, so
  // below 0xA0000 it starts at 0x9E000 and the buffer is at 0x9F000. With 33 it is three pages
  // from 0x9D000, and the buffer stays put. Memory ending at 0x2000 holds exactly two pages, and
  // 0x1000 is too small.
  struct Row {
    const char *Note;
    uint64_t MemoryEnd;
    uint32_t MaxCpus;
    UINTN Buffer;
  } Rows[] = {
      {"one page of stacks", 0xA0000, 8, 0x9F000},
      {"two pages of stacks", 0xA0000, 33, 0x9F000},
      {"room for the buffer only", 0x1000 + 0x1000, 8, 0x1000},
      {"no room for the stacks", 0x1000, 8, ~(UINTN) 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    PeiBench Bench (0x100000);
    PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0, R.MemoryEnd);
    UINTN Top = 0;
    UINTN Buffer = SevEsGetWakeupBuffer (PeiHobList (), 0x396, R.MaxCpus, 0, &Top);
    EXPECT_EQ (Buffer, R.Buffer);
    if (Buffer != ~(UINTN) 0) {
      // The stack top equals the buffer's start, so the first push lands just below the start-up
      // code.
      EXPECT_EQ (Top, Buffer);
      EXPECT_EQ (Buffer % 0x1000, 0u);
      EXPECT_GE (Buffer - (UINTN) R.MaxCpus * SEV_ES_AP_RESET_STACK_SIZE, 0u);
    }
  }
}

TEST (SevEsApResetSelectors, TakesTheFirstCodeSegmentsOfEachWidth) {
  machine::Reset ();
  // Lets a failed assertion be recorded and the function return, so the FALSE result can be
  // checked too.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // The flags nibble sets the width: C has D set (32-bit), 8 has neither D nor L (16-bit), A has L
  // (64-bit). The TSS type 9 shares the code bit but lacks S; the data entries have S but lack the
  // code bit.
  constexpr uint64_t kData = 0x00CF93000000FFFFull, kCode32 = 0x00CF9B000000FFFFull, kCode64 = 0x00AF9B000000FFFFull,
                     kCode16 = 0x008F9B000000FFFFull, kTss = 0x0000890000000067ull, kData16 = 0x000093000000FFFFull;
  // Selectors are index times 8: in the second row the 16-bit code at index 5 gives 0x28 and the
  // 32-bit code at index 6 gives 0x30. The second 16-bit entry at the end must not replace the
  // first.
  struct Row {
    const char *Note;
    std::vector<uint64_t> Gdt;
    bool Found;
    UINT16 Code16, Code32;
  } Rows[] = {
      {"flat tables with every width", {0, kData, kCode32, kCode64, kCode16}, true, 0x20, 0x10},
      {"a TSS and 16-bit data come first", {0, kTss, 0, kData16, kCode64, kCode16, kCode32, kCode16}, true, 0x28, 0x30},
      {"no 16-bit code", {0, kData, kCode32, kCode64, kTss, 0}, false, 0, 0},
      {"no 32-bit code", {0, kData, kCode64, kCode16}, false, 0, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    machine::Current ().Assertions.clear ();
    IA32_DESCRIPTOR Gdtr = {(UINT16) (R.Gdt.size () * 8 - 1), (UINTN) R.Gdt.data ()};
    UINT16 Code16 = 0, Code32 = 0;
    EXPECT_EQ (SevEsApResetSelectors (&Gdtr, &Code16, &Code32), R.Found);
    if (R.Found) {
      EXPECT_EQ (Code16, R.Code16);
      EXPECT_EQ (Code32, R.Code32);
      EXPECT_TRUE (machine::Current ().Assertions.empty ());
    } else {
      ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
      EXPECT_EQ (machine::Current ().Assertions[0].Expression, "Index != GdtEntryCount");
    }
  }
}

// A hypervisor that holds the AP for a number of requests, then wakes it.
struct ResetHoldHypervisor {
  // With 2, requests 0 and 1 answer zero and the third wakes the AP, so three exits are expected.
  unsigned HoldsBeforeWake = 2;
  unsigned Requests = 0;
  std::vector<uint64_t> Codes;
  // The count as seen at each exit, which shows whether the AP left it before or after its first
  // hold.
  std::vector<uint64_t> ExecutingAtExit;
  MP_CPU_EXCHANGE_INFO *Exchange = nullptr;

  void Install () {
    // The handler captures this, so the object has to outlive the wait that triggers it.
    machine::Current ().Regs.VmgExitHandler = [this] {
      uint8_t *Ghcb = (uint8_t *) PhysicalAddressPointer (kGhcbArea + 0x2000);
      uint64_t Code, Zero = 0, Woken = 1;
      std::memcpy (&Code, Ghcb + GHCB_SW_EXIT_CODE, 8);
      Codes.push_back (Code);
      ExecutingAtExit.push_back (+Exchange->NumApsExecuting);
      // Zero in exit information 1 reports no exception, leaving exit information 2 alone to
      // decide whether the wait ends.
      std::memcpy (Ghcb + GHCB_SW_EXIT_INFO1, &Zero, 8);
      std::memcpy (Ghcb + GHCB_SW_EXIT_INFO2, Requests++ < HoldsBeforeWake ? &Zero : &Woken, 8);
    };
  }
};

TEST (SevEsWaitForWakeUp, HoldsUntilTheHypervisorReportsAWakeUp) {
  for (bool First : {true, false}) {
    SCOPED_TRACE (First ? "the first run" : "a later run");
    machine::Reset ();
    machine::Current ().Cpu.SetSevEs ();
    MsrWrite (MSR_SEV_ES_GHCB, kGhcbArea + 0x2000);  // processor 1's GHCB
    // The exchange block where the wake-up buffer has it: its counters
    // 8-byte aligned for the locked instructions.
    alignas (0x1000) static uint8_t Buffer[0x1000];
    auto &Exchange = *new (Buffer + AP_EXCHANGE_BLOCK_OFFSET) MP_CPU_EXCHANGE_INFO{};
    Exchange.NumApsExecuting = 3;
    ResetHoldHypervisor Hv;
    Hv.Exchange = &Exchange;
    Hv.Install ();
    SevEsWaitForWakeUp (&Exchange, First);
    EXPECT_EQ (Hv.Codes, (std::vector<uint64_t> (3, SVM_EXIT_AP_RESET_HOLD)));
    // Three holds take place, yet the count drops by one at most: the subtraction belongs to the
    // first run, not to each hold.
    EXPECT_EQ (+Exchange.NumApsExecuting, First ? 2u : 3u);
    EXPECT_EQ (Hv.ExecutingAtExit[0], First ? 2u : 3u) << "out of the count before the first hold";
    EXPECT_FALSE ((CpuReadEflags () & EFLAGS_IF) != 0);
  }
}

// A woken AP goes back through the newest record's buffer, on its own slot
// of the reset stacks.
TEST (SevEsApResetArguments, NameTheNewestRecordsBufferAndThisApsResetStack) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // This processor's APIC ID sits in the third entry, so it is found as number 2.
  CPU_INFO_IN_HOB Info[3] = {{9, 9, 0, 0}, {4, 4, 0, 0}, {ReadInitialApicId (), 0, 0, 0}};
  CPU_MP_DATA Old{}, New{};
  // The exchange block names Old, whose buffer at 0x8F000 differs from New's, so stopping at the
  // first record would show up in BufferStart.
  Old.NewCpuMpData = &New;
  Old.WakeupBuffer = 0x8F000;
  New.CpuCount = 3;
  New.CpuInfoInHob = (UINT64) (UINTN) Info;
  New.WakeupBuffer = 0x9F000;
  New.SevEsApResetStackTop = 0x9F000;
  MP_CPU_EXCHANGE_INFO Exchange{};
  Exchange.CpuMpData = (UINT64) (UINTN) &Old;
  std::vector<uint64_t> Gdt = {0, 0x00CF93000000FFFFull, 0x00CF9B000000FFFFull, 0x00AF9B000000FFFFull,
                               0x008F9B000000FFFFull};
  IA32_DESCRIPTOR Gdtr = {(UINT16) (Gdt.size () * 8 - 1), (UINTN) Gdt.data ()};
  // The selectors are looked up in the table the processor has loaded, so the test has to load its
  // own.
  CpuWriteGdtr (&Gdtr);
  SEV_ES_AP_RESET Reset{};
  ASSERT_TRUE (SevEsApResetArguments (&Exchange, &Reset));
  EXPECT_EQ (Reset.BufferStart, 0x9F000u);
  EXPECT_EQ (Reset.Code16, 0x20);
  EXPECT_EQ (Reset.Code32, 0x10);
  EXPECT_EQ (Reset.StackStart, 0x9F000u - 2 * SEV_ES_AP_RESET_STACK_SIZE);

  // No entry matches now. The lookup's assertion is the only one, because the selector search is
  // not reached.
  Info[2].InitialApicId = ReadInitialApicId () + 1;
  EXPECT_FALSE (SevEsApResetArguments (&Exchange, &Reset)) << "an AP not in the record";
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
}

// The boot processor's side: the jump is in place before INIT-SIPI-SIPI,
// the exchange block tells the APs about SEV-ES and their GHCBs, and the
// start-up code stays in the buffer for the APs to come back to.
TEST (MpInitialize, UnderSevEsTheApJumpPrecedesTheWakeUpAndTheBufferKeepsTheCode) {
  for (bool SevEs : {true, false}) {
    SCOPED_TRACE (SevEs ? "SEV-ES" : "no SEV-ES");
    PeiBench Bench (0x400000);
    ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
    PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, 0x7, 0, 0xA0000);
    // A marker pattern over the range where the buffer will land, to tell restored memory from
    // leftover start-up code.
    machine::Current ().Memory.Fill (0x90000, 0x10000, 0x5A);
    WriteLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET, 0x1FF);  // as the SEC leaves it
    machine::Current ().Cpu.AddMtrrs (8, 40);
    std::vector<uint8_t> JumpAtWakeUp;
    machine::Current ().Apics->OnIpi = [&] (const machine::IpiRecord &) {
      // Only the first interrupt is sampled, as the jump has to be in place by then. The 12 bytes
      // from offset 4 reach the end of the pointer at 0xC.
      if (JumpAtWakeUp.empty ()) JumpAtWakeUp = WorkAreaBytes (4, 12);
    };
    CPU_MP_DATA *Mp = MpInitializeWithLimits (4, 0, SevEs, kGhcbArea);
    ASSERT_NE (Mp, nullptr);
    EXPECT_EQ (Mp->CpuCount, 1u) << "no AP answers on this machine";
    ASSERT_NE (Mp->WakeupBuffer, ~(UINTN) 0);
    EXPECT_FALSE (machine::Current ().Apics->Ipis.empty ());
    auto Buffer = [&] (UINTN Offset) { return machine::Current ().Memory.Get<uint8_t> (Mp->WakeupBuffer + Offset); };
    if (SevEs) {
      ASSERT_EQ (JumpAtWakeUp.size (), 12u);
      EXPECT_EQ (JumpAtWakeUp[0], 0x2E);
      // Work area offset 0xE, the pointer's segment, is index 10 of a copy that begins at offset
      // 4.
      EXPECT_EQ (JumpAtWakeUp[10] | (JumpAtWakeUp[11] << 8), (int) (Mp->WakeupBuffer >> 4));
      EXPECT_EQ (Mp->SevEsApResetStackTop, Mp->WakeupBuffer);
      EXPECT_EQ (Buffer (0), ApStartupCode[0]) << "the start-up code stays";
      MP_CPU_EXCHANGE_INFO Ex;
      // The exchange block can still be read after initialisation because under SEV-ES the buffer
      // is not put back.
      machine::Current ().Memory.Read (Mp->WakeupBuffer + AP_EXCHANGE_BLOCK_OFFSET, &Ex, sizeof Ex);
      EXPECT_EQ (Ex.SevEsIsEnabled, 1);
      EXPECT_EQ (+Ex.GhcbBase, kGhcbArea);
    } else {
      EXPECT_EQ (WorkAreaBytes (4, 1)[0], 0u) << "no jump without SEV-ES";
      // Without SEV-ES no AP returns to the buffer, so the marker must be there again.
      EXPECT_EQ (Buffer (0), 0x5A) << "the buffer's contents put back";
    }
  }
}

}  // namespace
