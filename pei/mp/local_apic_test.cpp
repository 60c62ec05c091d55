// The local APIC routines against the machine's APIC model: both access
// modes, the IPI sequence and its command words, APIC IDs, virtual wire and
// the timer.
#include <gtest/gtest.h>

#include "pei/mp/local_apic.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"

namespace {

// Runs the local APIC routines on a simulated machine and compares what they leave in its
// registers, its list of sent IPIs, its MSR log and its list of assertions. That machine is shared
// state reached through machine::Current, so the tests reset it first, and the table-driven ones
// reset it again for each row. A switch to x2APIC mode comes after the reset and before the call
// under test. Tests that provoke an assertion first select AssertMode::Continue, so the call
// returns and the recorded expression can be compared.
machine::LocalApics &Apics () { return *machine::Current ().Apics; }

void UseX2Apic () { SwitchToX2ApicMode (); }

TEST (LocalApic, ReportsItsModeAndWindowFromTheBaseMsr) {
  machine::Reset ();
  EXPECT_EQ (ReadApicMode (), (UINTN) LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ (GetLocalApicBaseAddress (), (UINTN) 0xFEE00000);
  UseX2Apic ();
  EXPECT_EQ (ReadApicMode (), (UINTN) LOCAL_APIC_MODE_X2APIC);
  // Bit 8 of the base MSR marks the boot processor, so the mode switch has to change the MSR by
  // read-modify-write and keep that bit.
  EXPECT_NE (machine::Current ().Cpu.ReadMsr (0x1B) & (1u << 8), 0u) << "still the boot processor";
}

TEST (LocalApic, ProcessorsWithoutTheBaseMsrUseTheDefaultWindow) {
  machine::Reset ();
  machine::Current ().Cpu.SetLeaf (1, 0, {0x00000543, 0, 0, 0});  // family 5
  // The log length is taken before both calls, so an equal length afterwards proves that neither
  // of them read an MSR.
  auto Reads = machine::Current ().Cpu.MsrReadLog.size ();
  EXPECT_EQ (ReadApicMode (), (UINTN) LOCAL_APIC_MODE_XAPIC);
  EXPECT_EQ (GetLocalApicBaseAddress (), (UINTN) LOCAL_APIC_DEFAULT_BASE);
  EXPECT_EQ (machine::Current ().Cpu.MsrReadLog.size (), Reads) << "no MSR read";
}

TEST (LocalApic, DisabledApicIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // This value is the window address alone. The global enable, bit 11, is clear, which is the
  // state ReadApicMode asserts against.
  machine::Current ().Cpu.WriteMsr (0x1B, 0xFEE00000);
  (VOID) ReadApicMode ();
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "ApicBaseMsr.Bits.EN != 0");
}

// One send and the command it must produce. Send is a plain function pointer, so the lambdas in
// the table can capture nothing.
struct IpiRow {
  const char *Note;
  bool X2;
  void (*Send) ();
  // 0 in the rows for all but self, where the shorthand in the command word selects the targets.
  uint32_t Destination;
  uint32_t Command;
};

// The low word combines level assert (0x4000), the delivery mode (INIT 0x500, startup 0x600) and,
// for a SIPI, the page number of the start address: 0x9F000 >> 12 = 0x9F gives 0x469F. "All but
// self" adds the shorthand 0xC0000. IDs such as 300 appear in x2APIC rows, as the xAPIC
// destination field has 8 bits.
constexpr IpiRow kIpis[] = {
  {"INIT to one", false, [] { SendInitIpi (5); }, 5, 0x4500},
  {"SIPI to one", false, [] { SendStartupIpi (5, 0x9F000); }, 5, 0x469F},
  {"INIT to all but self", false, [] { SendInitIpiAllExcludingSelf (); }, 0, 0xC4500},
  {"SIPI to all but self", false, [] { SendStartupIpiAllExcludingSelf (0x87000); }, 0, 0xC4687},
  {"INIT in x2APIC mode", true, [] { SendInitIpi (300); }, 300, 0x4500},
  {"SIPI in x2APIC mode", true, [] { SendStartupIpi (0x1234, 0x9F000); }, 0x1234, 0x469F},
  {"SIPI to all but self in x2APIC mode", true, [] { SendStartupIpiAllExcludingSelf (0x9F000); }, 0, 0xC469F},
};

TEST (LocalApic, SendsTheCommandWordsToTheirDestinations) {
  for (const IpiRow &Row : kIpis) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    if (Row.X2) {
      UseX2Apic ();
    }
    Row.Send ();
    ASSERT_EQ (Apics ().Ipis.size (), 1u);
    EXPECT_EQ (Apics ().Ipis[0].Destination, Row.Destination);
    EXPECT_EQ (Apics ().Ipis[0].Command, Row.Command);
    EXPECT_EQ (Apics ().Ipis[0].X2Apic, Row.X2);
  }
}

TEST (LocalApic, XApicSendWaitsForDeliveryAndRestoresCommandHighAndInterrupts) {
  machine::Reset ();
  auto &M = machine::Current ();
  // Puts destination 7 in the high command word. Both sends overwrite it with 9 and must put it
  // back, as the read after them checks.
  M.MmioWrite (0xFEE00310, 4, 0x07000000);
  Apics ().BusyReads = 3;
  M.Regs.InterruptsEnabled = true;
  // Clearing the trace leaves just the interrupt changes made by the two sends.
  M.Regs.Trace.clear ();
  SendIpi (0x4500, 9);
  SendIpi (0x4600 | 0x9F, 9);  // the second send finds the first still pending
  ASSERT_EQ (Apics ().Ipis.size (), 2u);
  EXPECT_EQ (Apics ().Ipis[0].HighWordAtSend, 9u << 24);
  EXPECT_GE (M.Pauses, 3u);
  EXPECT_EQ (Apics ().Processor (0).BusyLeft, 0u) << "each send waits until delivery";
  EXPECT_EQ (M.MmioRead (0xFEE00310, 4), 0x07000000u);
  EXPECT_TRUE (M.Regs.InterruptsEnabled);
  // Two separate cli/sti pairs show that each send restores interrupts before it returns, so they
  // are not held off across both.
  EXPECT_EQ (M.Regs.Trace, (std::vector<std::string>{"cli", "sti", "cli", "sti"}));
}

TEST (LocalApic, XApicSendKeepsInterruptsOffWhenTheyWereOff) {
  machine::Reset ();
  // The counterpart of the test above: a send must restore the earlier interrupt state and not
  // simply enable interrupts at its end.
  machine::Current ().Regs.InterruptsEnabled = false;
  SendInitIpi (1);
  EXPECT_FALSE (machine::Current ().Regs.InterruptsEnabled);
}

TEST (LocalApic, XApicCannotAddressIdsAbove255) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  // 256 is the first ID that does not fit the 8-bit destination field in bits 24 to 31 of the high
  // command word.
  SendInitIpi (256);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "ApicId <= 0xff");
}

TEST (LocalApic, X2ApicCommandNeverGoesThroughTheRegisterWrite) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  UseX2Apic ();
  // In x2APIC mode the command register is one 64-bit MSR, so a 32-bit write of its low half has
  // no equivalent and is asserted against.
  WriteLocalApicReg (XAPIC_ICR_LOW_OFFSET, 0x4500);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "MmioOffset != 0x300");
}

struct IdRow {
  const char *Note;
  uint32_t ApicId;
  bool Leaf0B;     // leaf 0xB present with a non-zero count
  bool X2;
  // Initial is what ReadInitialApicId must return and Current what ReadCurrentApicId must return.
  uint32_t Initial, Current;
};

// Without leaf 0xB just the low 8 bits are available, so 300 reads as 300 & 0xFF = 44. With the
// leaf, even the current ID in xAPIC mode must be the full 300, which the 8-bit register cannot
// supply.
constexpr IdRow kIds[] = {
  {"xAPIC, legacy leaf", 7, false, false, 7, 7},
  {"xAPIC, leaf 0xB", 7, true, false, 7, 7},
  {"xAPIC, ID above 255: the register holds only 8 bits", 300, true, false, 300, 300},
  {"xAPIC, ID above 255 without leaf 0xB", 300, false, false, 300 & 0xFF, 300 & 0xFF},
  {"x2APIC, ID above 255", 300, true, true, 300, 300},
};

TEST (LocalApic, ReadsInitialAndCurrentApicIds) {
  for (const IdRow &Row : kIds) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    Apics ().SetProcessors ({Row.ApicId});
    if (Row.Leaf0B) {
      machine::Current ().Cpu.SetLeaf (0xB, 0, {1, 1, 0x100, 0});
    }
    if (Row.X2) {
      UseX2Apic ();
    }
    EXPECT_EQ (ReadInitialApicId (), Row.Initial);
    EXPECT_EQ (ReadCurrentApicId (), Row.Current);
  }
}

TEST (LocalApic, ProgramsVirtualWireModeKeepingUnrelatedBits) {
  for (bool X2 : {false, true}) {
    SCOPED_TRACE (X2 ? "x2APIC" : "xAPIC");
    machine::Reset ();
    if (X2) {
      UseX2Apic ();
    }
    // Bit 8, the software enable, starts clear and the vector is 0xFF. Expected is 0xF30F:
    // enabled, vector 0x0F, with the 0xF200 bits kept.
    WriteLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET, 0x0000F2FF);
    WriteLocalApicReg (XAPIC_LVT_LINT0_OFFSET, 0x0001A7F0);  // masked, level, polarity, fixed bits, vector 0xF0
    WriteLocalApicReg (XAPIC_LVT_LINT1_OFFSET, 0x00010000);
    // LINT0 must become ExtINT (0x700) and LINT1 NMI (0x400), both unmasked and edge-triggered.
    // Vector 0xF0 in LINT0 survives.
    ProgramVirtualWireMode ();
    EXPECT_EQ (ReadLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET), 0x0000F30Fu);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_LVT_LINT0_OFFSET), 0x000007F0u);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_LVT_LINT1_OFFSET), 0x00000400u);
    // Masking sets bit 16 and leaves the delivery modes in place, hence 0x107F0 and 0x10400.
    DisableLvtInterrupts ();
    DisableApicTimerInterrupt ();
    EXPECT_EQ (ReadLocalApicReg (XAPIC_LVT_LINT0_OFFSET), 0x000107F0u);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_LVT_LINT1_OFFSET), 0x00010400u);
    EXPECT_NE (ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET) & 0x10000u, 0u);
  }
}

struct DivideRow {
  UINTN Divide;
  uint32_t Code;  // bits 0, 1 and 3 of the divide configuration
};

// The code is log2 of the divide value minus 1, modulo 8, with its bit 2 moved to bit 3. So 128
// gives 6, binary 110, stored as 1010 (0xA), and 1 wraps to 7, stored as 1011 (0xB).
constexpr DivideRow kDivides[] = {{1, 0xB}, {2, 0x0}, {4, 0x1}, {8, 0x2}, {16, 0x3}, {32, 0x8}, {64, 0x9}, {128, 0xA}};

TEST (LocalApic, TimerEncodesEveryDivideValueAndReadsItBack) {
  for (const DivideRow &Row : kDivides) {
    SCOPED_TRACE (Row.Divide);
    machine::Reset ();
    WriteLocalApicReg (XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET, 0xF0);  // reserved bits stay
    // Starts masked, one-shot and with vector 0xFF, so each field that must change does: the
    // result is 0xFFFE0040.
    WriteLocalApicReg (XAPIC_LVT_TIMER_OFFSET, 0xFFFF00FF);
    InitializeApicTimer (Row.Divide, 12345, TRUE, 0x40);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET), 0xF0 | Row.Code);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_TIMER_INIT_COUNT_OFFSET), 12345u);
    EXPECT_EQ (ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET), 0xFFFC0000u | (1u << 17) | 0x40) << "bits 18-31 kept, unmasked";
    // A software-disabled APIC holds its LVT mask bits set, so the timer could not be unmasked
    // without this enable.
    EXPECT_NE (ReadLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET) & 0x100u, 0u) << "software-enabled";
    UINTN Divide = 0;
    BOOLEAN Periodic = FALSE;
    UINT8 Vector = 0;
    GetApicTimerState (&Divide, &Periodic, &Vector);
    EXPECT_EQ (Divide, Row.Divide);
    EXPECT_TRUE (Periodic);
    EXPECT_EQ (Vector, 0x40);
  }
}

TEST (LocalApic, TimerRefusesADivideThatIsNotAPowerOfTwo) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  InitializeApicTimer (3, 1, FALSE, 0x20);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "DivideValue == GetPowerOfTwo32((UINT32)DivideValue)");
  // Without this clear, element 0 would still be the first call's assertion.
  machine::Current ().Assertions.clear ();
  // 256 is a power of two, so it passes the check that stopped 3 and reaches the range check.
  InitializeApicTimer (256, 1, FALSE, 0x20);
  ASSERT_FALSE (machine::Current ().Assertions.empty ());
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "DivideValue <= 128");
}

TEST (LocalApic, EachProcessorSeesItsOwnApic) {
  machine::Reset ();
  Apics ().SetProcessors ({0, 4, 8});
  machine::Current ().Cpu.SetLeaf (0xB, 0, {1, 1, 0x100, 0});
  // The processors are visited out of order, so an ID remembered from an earlier one would show up
  // as a mismatch.
  for (unsigned Index : {2u, 0u, 1u}) {
    machine::LocalApics::SetCurrentProcessor (Index);
    EXPECT_EQ (ReadInitialApicId (), Index * 4);
    EXPECT_EQ (ReadCurrentApicId (), Index * 4);
    EXPECT_EQ ((machine::Current ().Cpu.ReadMsr (0x1B) & (1u << 8)) != 0, Index == 0) << "only the BSP bit";
  }
  machine::LocalApics::SetCurrentProcessor (1);
  UseX2Apic ();
  EXPECT_EQ (ReadApicMode (), (UINTN) LOCAL_APIC_MODE_X2APIC);
  machine::LocalApics::SetCurrentProcessor (0);
  EXPECT_EQ (ReadApicMode (), (UINTN) LOCAL_APIC_MODE_XAPIC) << "the mode is per processor";
}

}  // namespace
