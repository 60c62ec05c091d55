// The PM timer library on the emulated chipsets (delays, wraps, the
// microvm fallback), spin locks with their time-out, and the order of a PCI
// configuration access.
#include "foundation/pei/acpi_timer.h"

#include <gtest/gtest.h>

#include "base/hw.h"
#include "foundation/pei/pci_lib.h"
#include "foundation/pei/synchronization.h"
#include "platform/machine/chipset.h"
#include "platform/machine/machine.h"

namespace {

using machine::Board;
using machine::Current;

// The timer frequency of 3579545 Hz divided by 10^6. The delay test turns microseconds into
// expected ticks with it: 1000 microseconds are 3579 ticks once truncated.
constexpr double kTicksPerMicrosecond = 3.579545;

// Virtual time, cut to whole microseconds; it moves with the emulated machine and not with the
// host's clock.
uint64_t Microseconds () { return Current ().Clock.Nanoseconds / 1000; }

struct BoardRow {
  const char *Note;
  Board Kind;
  // The port expected from the constructor: the PM base plus 8, so 0xB000 gives 0xB008.
  uint16_t TimerPort;
};

// Reset comes before SetBoard in each row, so the second board starts with its PM block disabled
// again and the constructor has to enable it itself.
TEST (AcpiTimer, ConstructorEnablesThePmBlockOfEitherHostBridge) {
  constexpr BoardRow kRows[] = {
    {"i440FX: PIIX4 PM at 00:01.3, default base 0xB000", Board::I440fx, 0xB008},
    {"Q35: ICH9 LPC at 00:1F.0, default base 0x600", Board::Q35, 0x0608},
  };
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    Current ().SetBoard (Row.Kind);
    ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
    EXPECT_EQ (AcpiTimerPort (), Row.TimerPort);
    EXPECT_TRUE (Current ().Chip->PmEnabled ());
    Current ().Chip->SetPmTimer (0x123456);
    EXPECT_EQ (AcpiTimerRead (), 0x123456u);
  }
}

// Registers 0x40 and 0x80 are the base and enable registers of the i440FX row, the board that
// Reset leaves in place. Bit 0 of 0xC001 is masked off by 0xFFFE before 8 is added, which gives
// 0xC008.
TEST (AcpiTimer, ConstructorKeepsABaseTheFirmwareAlreadyEnabled) {
  machine::Reset ();
  auto &Pm = *Current ().Chip->PmFunction;
  Pm.Write (0x40, 4, 0x0000C001);
  // Without this bit the constructor would merge in its default base: 0xB000 | (0xC001 &
  // 0xFFFF003F) is 0xB001, and the port would come out as 0xB008.
  Pm.Write (0x80, 1, 0x01);
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  EXPECT_EQ (AcpiTimerPort (), 0xC008);
}

// The bridge ID reads as 0xFFFF here, which matches no row of the library's table, so the port
// stays 0 and readings come from the software count.
TEST (AcpiTimer, WithoutAHostBridgeTheBootGoesOnAndDelaysStillEnd) {
  machine::Reset ();
  Current ().SetBoard (Board::Microvm);
  EXPECT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  EXPECT_NE (Current ().Debug->Output.find ("AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0xFFFF\r\n"),
             std::string::npos);
  EXPECT_EQ (AcpiTimerPort (), 0);
  UINT32 First = AcpiTimerRead ();
  EXPECT_NE (AcpiTimerRead (), First) << "the fallback count moves with every reading";
  // 1000 microseconds are 3579 ticks. Each reading adds 4, so the wait ends at its 895th reading
  // after the start, when the count is 3580 ahead and the difference turns negative.
  EXPECT_EQ (DelayMicroseconds (1000), 1000u);
  SPIN_LOCK_CELL Lock;
  SpinLockInit (&Lock);
  EXPECT_TRUE (SpinLockTryAcquire (&Lock));
}

// --- delays under the virtual clock

struct DelayRow {
  const char *Note;
  UINTN Microseconds;
  uint32_t StartTimer;   // where the 24-bit counter stands when the wait begins
  // Virtual time that passes per pause, and so how coarsely the wait loop samples the counter.
  uint64_t PauseStepNs;
};

// Checks a lower bound in ticks and an upper bound in nanoseconds, with start values chosen so
// that some waits cross the end of the 24-bit counter.
TEST (AcpiTimer, DelaysLastAtLeastTheirTimeAndEndPromptlyAcrossWraps) {
  constexpr DelayRow kRows[] = {
    {"zero still waits one tick", 0, 0x1000, 100},
    {"one microsecond", 1, 0x1000, 100},
    {"a thousand", 1000, 0x1000, 1000},
    {"the counter wraps during the wait", 5000, 0xFFFF00, 1000},
    {"longer than 2^22 ticks: split into rounds", 2500000, 0x400000, 100000},
    {"several wraps of the counter", 10000000, 0xFFFFF0, 500000},
  };
  for (const auto &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    Current ().LogPorts = false;
    Current ().Clock.PauseStepNs = Row.PauseStepNs;
    ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
    Current ().Chip->SetPmTimer (Row.StartTimer);
    auto &Clock = Current ().Clock;
    uint64_t Start = Clock.Nanoseconds;
    // Ticks are taken from the clock and not from the timer, because ten seconds are 35795450
    // ticks, more than two full turns of the 24-bit counter.
    uint64_t StartTicks = Clock.Ticks (machine::Chipset::kPmTimerHz);
    DelayMicroseconds (Row.Microseconds);
    uint64_t ElapsedNs = Clock.Nanoseconds - Start;
    uint64_t ElapsedTicks = Clock.Ticks (machine::Chipset::kPmTimerHz) - StartTicks;
    uint64_t Wanted = static_cast<uint64_t> (Row.Microseconds * kTicksPerMicrosecond);
    // A zero delay still needs one tick: the wait loop runs on while the remaining count is 0 and
    // ends when it goes negative.
    EXPECT_GE (ElapsedTicks, Wanted < 1 ? 1 : Wanted);
    // At most one pause step late per wait round.
    uint64_t Rounds = (Wanted >> 22) + 1;
    // For 2500000 microseconds, Wanted is 8948862 ticks: two full rounds of 2^22 and a remainder,
    // so three waits. The slack is then 3 * (100000 + 1000) ns. The 1000 ns leaves room for the
    // extra tick, about 280 ns, that each wait takes to turn negative.
    EXPECT_LE (ElapsedNs, Row.Microseconds * 1000 + Rounds * (Row.PauseStepNs + 1000));
  }
}

TEST (AcpiTimer, ThirtyMicrosecondFormWaits108Ticks) {
  machine::Reset ();
  Current ().Clock.PauseStepNs = 100;
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  // 64 ticks before the wrap, so the 108-tick wait ends 44 ticks after it.
  Current ().Chip->SetPmTimer (0xFFFFC0);  // wraps inside the wait
  uint32_t Start = Current ().Chip->PmTimer ();
  DelayThirtyMicroseconds ();
  // The mask makes the difference right across the wrap: 0x00002C - 0xFFFFC0 becomes 108.
  uint32_t Elapsed = (Current ().Chip->PmTimer () - Start) & 0xFFFFFF;
  EXPECT_GE (Elapsed, 108u);
  // A pause of 100 ns is shorter than one tick, so the loop cannot step far past its end.
  EXPECT_LE (Elapsed, 110u);
}

TEST (AcpiTimer, RandomBytesAreTimerReadingsAMicrosecondApart) {
  machine::Reset ();
  Current ().Clock.PauseStepNs = 100;
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  UINT8 Bytes[16] = {};
  uint32_t Reads = Current ().Chip->PmTimerReads;
  EXPECT_TRUE (TimerRandomBytes16 (Bytes));
  // Sixteen readings fill the buffer; the delays between them read the timer as well, hence more
  // than 16.
  EXPECT_GT (Current ().Chip->PmTimerReads - Reads, 16u);
  // Consecutive readings are 3 or 4 ticks apart (plus the wait's overrun).
  for (int Index = 1; Index < 16; ++Index) {
    // The cast keeps the step right when the low byte wraps: from 0xFE to 0x02 is 4.
    uint8_t Step = static_cast<uint8_t> (Bytes[Index] - Bytes[Index - 1]);
    EXPECT_GE (Step, 3) << Index;
    EXPECT_LE (Step, 8) << Index;
  }
}

// --- spin locks

TEST (SpinLock, AcquireAndReleaseMoveBetweenOneAndTwo) {
  machine::Reset ();
  // Zero is neither of the two lock states, so the next check shows that SpinLockInit wrote the
  // cell.
  SPIN_LOCK_CELL Lock = 0;
  SpinLockInit (&Lock);
  EXPECT_EQ (Lock, SPIN_LOCK_RELEASED);
  EXPECT_TRUE (SpinLockTryAcquire (&Lock));
  EXPECT_EQ (Lock, SPIN_LOCK_ACQUIRED);
  // A second try fails at once even for the same caller: the lock is not recursive.
  EXPECT_FALSE (SpinLockTryAcquire (&Lock));
  SpinLockRelease (&Lock);
  EXPECT_EQ (Lock, SPIN_LOCK_RELEASED);
  SpinLockAcquire (&Lock);
  EXPECT_EQ (Lock, SPIN_LOCK_ACQUIRED);
}

TEST (SpinLock, ReleasingAZeroCellIsAContractViolation) {
  machine::Reset ();
  // In this mode a failed assertion is recorded and control comes back, so the test can inspect
  // it.
  Current ().Asserts = machine::AssertMode::Continue;
  SPIN_LOCK_CELL Lock = 0;
  SpinLockRelease (&Lock);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
}

TEST (SpinLock, AHeldLockTimesOutAfterTenSecondsOfTimerTicksAcrossWraps) {
  machine::Reset ();
  Current ().LogPorts = false;
  Current ().Asserts = machine::AssertMode::Continue;
  Current ().Clock.PauseStepNs = 1000000;  // 1 ms per spin
  ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
  Current ().Chip->SetPmTimer (0xFFFF00);
  // The cell starts out held and nothing releases it, so the acquire can end only through its
  // time-out.
  SPIN_LOCK_CELL Lock = SPIN_LOCK_ACQUIRED;
  uint64_t Start = Microseconds ();
  SpinLockAcquire (&Lock);
  uint64_t Elapsed = Microseconds () - Start;
  EXPECT_GE (Elapsed, 10000000u) << "the 24-bit counter wrapped twice in that time";
  // Two pause steps of 1 ms are allowed beyond the ten seconds.
  EXPECT_LT (Elapsed, 10002000u);
  ASSERT_EQ (Current ().Assertions.size (), 1u);
  EXPECT_EQ (Current ().Assertions[0].Expression, "Total < Timeout");
}

TEST (Interlocked, OperationsReturnTheNewOrTheFoundValue) {
  volatile UINT32 Value = 5;
  EXPECT_EQ (InterlockedDecrement32 (&Value), 4u);
  EXPECT_EQ (InterlockedIncrement32 (&Value), 5u);
  // The second argument is the value compared with and the third the one stored. The result is the
  // value found, so the caller knows that a swap took place when it equals the second argument.
  EXPECT_EQ (InterlockedCompareExchange32 (&Value, 0x50415453, 9), 5u) << "no match: unchanged";
  EXPECT_EQ (Value, 5u);
  EXPECT_EQ (InterlockedCompareExchange32 (&Value, 5, 0x50415453), 5u);
  EXPECT_EQ (Value, 0x50415453u);
}

// --- PCI configuration access order

TEST (PciCfg, AccessSavesAndRestoresTheAddressPortWithInterruptsOff) {
  machine::Reset ();
  Current ().Regs.InterruptsEnabled = true;
  PortWrite32 (0xCF8, 0x12345678);  // someone else's address
  // Drops the setup's own port write, so that the log holds just the four accesses of the read:
  // save address, select register, read data, restore address.
  Current ().PortLog.clear ();
  Current ().Regs.Trace.clear ();
  EXPECT_EQ (PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2)), 0x1237);

  const auto &Log = Current ().PortLog;
  ASSERT_EQ (Log.size (), 4u);
  EXPECT_FALSE (Log[0].Write);
  EXPECT_EQ (Log[0].Port, 0xCF8);
  EXPECT_TRUE (Log[1].Write);
  EXPECT_EQ (Log[1].Port, 0xCF8);
  uint32_t Address;
  std::memcpy (&Address, Log[1].Bytes.data (), 4);
  // Only the enable bit is set: bus, device and function are 0, and register 2 is rounded down to
  // its dword. The lost offset goes into the data port, 0xCFC + 2.
  EXPECT_EQ (Address, 0x80000000u);
  EXPECT_EQ (Log[2].Port, 0xCFE) << "the data port of the register's byte";
  EXPECT_EQ (Log[2].Width, 2);
  EXPECT_TRUE (Log[3].Write);
  std::memcpy (&Address, Log[3].Bytes.data (), 4);
  EXPECT_EQ (Address, 0x12345678u) << "the previous address is put back";
  EXPECT_EQ (Current ().Regs.Trace, (std::vector<std::string>{"cli", "sti"}));
  // The configuration access itself ran between cli and sti, so an interrupt handler could not
  // change the selected address halfway.
  EXPECT_FALSE (Current ().Chip->Pci->Log.back ().InterruptsEnabled);

  // Interrupts that were off stay off.
  Current ().Regs.InterruptsEnabled = false;
  Current ().Regs.Trace.clear ();
  PciCfgOr8 (PCI_CFG_ADDRESS (0, 1, 3, 0x80), 0x01);
  // One cli opens the section and the second restores the disabled state. A single pair also shows
  // that the read and the write-back share one section.
  EXPECT_EQ (Current ().Regs.Trace, (std::vector<std::string>{"cli", "cli"}));
  EXPECT_EQ (Current ().Chip->PmFunction->Get8 (0x80), 0x01);
}

}  // namespace
