// The PEI-phase devices: PCI configuration ports, the host bridges, the ACPI
// PM block and its 24-bit timer on the virtual clock, CMOS and COM1.
#include "platform/machine/chipset.h"

#include <gtest/gtest.h>

#include "base/hw.h"
#include "platform/machine/cmos.h"
#include "platform/machine/serial.h"

namespace {

using machine::Board;
using machine::Current;

// The address word is the enable bit, then bus, device, function and offset: 00:1F.0 offset 0x40
// becomes 0x8000F840. The offset goes in unmasked, which the logging test uses by passing 2.
uint32_t ConfigRead32 (uint8_t Bus, uint8_t Device, uint8_t Function, uint8_t Offset) {
  PortWrite32 (0xCF8, 0x80000000u | (Bus << 16) | (Device << 11) | (Function << 8) | Offset);
  return PortRead32 (0xCFC);
}

// Works on bus 0 only. The address register gets the dword-aligned offset and the low two bits
// move to the data port, so offset 0x42 selects 0x40 and writes at 0xCFE. A Width other than 1 or
// 2 writes 32 bits.
void ConfigWrite (uint8_t Device, uint8_t Function, uint8_t Offset, unsigned Width, uint32_t Value) {
  PortWrite32 (0xCF8, 0x80000000u | (Device << 11) | (Function << 8) | (Offset & 0xFC));
  uint16_t Port = static_cast<uint16_t> (0xCFC + (Offset & 3));
  if (Width == 1) {
    PortWrite8 (Port, static_cast<uint8_t> (Value));
  } else if (Width == 2) {
    PortWrite16 (Port, static_cast<uint16_t> (Value));
  } else {
    PortWrite32 (Port, Value);
  }
}

struct BoardRow {
  const char *Note;
  Board Kind;
  uint32_t HostBridgeId;   // device:vendor at 00:00.0
  uint8_t PmDevice, PmFunction, EnableOffset, EnableBit;
  uint16_t Base;
};

// Each Base must be a multiple of its board's block size, 64 or 128 bytes, or the base would not
// read back as written.
constexpr BoardRow kBoards[] = {
  {"i440FX with PIIX4 PM", Board::I440fx, 0x12378086, 1, 3, 0x80, 0x01, 0xB000},
  {"Q35 with ICH9 LPC", Board::Q35, 0x29C08086, 0x1F, 0, 0x44, 0x80, 0x0600},
};

TEST (Chipset, PmBlockDecodesOnlyOnceBaseAndEnableAreSet) {
  for (const auto &Row : kBoards) {
    SCOPED_TRACE (Row.Note);
    // A fresh machine per row keeps the mapping and clock of the previous board out of the exact
    // tick count below.
    machine::Reset ();
    Current ().SetBoard (Row.Kind);
    EXPECT_EQ (ConfigRead32 (0, 0, 0, 0), Row.HostBridgeId);
    uint16_t TimerPort = static_cast<uint16_t> (Row.Base + 8);
    EXPECT_EQ (PortRead32 (TimerPort), 0xFFFFFFFFu) << "nothing decodes before set-up";

    // The value written has bit 0 clear; the write mask keeps the 1 set by the constructor.
    ConfigWrite (Row.PmDevice, Row.PmFunction, 0x40, 4, Row.Base);
    EXPECT_EQ (ConfigRead32 (0, Row.PmDevice, Row.PmFunction, 0x40), Row.Base | 1u) << "bit 0 reads 1";
    EXPECT_EQ (PortRead32 (TimerPort), 0xFFFFFFFFu) << "base alone does not enable";

    ConfigWrite (Row.PmDevice, Row.PmFunction, Row.EnableOffset, 1, Row.EnableBit);
    // 1000000 ns * 3579545 / 10^9 is 3579.545, and Ticks drops the fraction.
    Current ().Clock.Advance (1000000);  // 1 ms = 3579 ticks
    EXPECT_EQ (PortRead32 (TimerPort), 3579u);

    // The base register keeps its address, so the enable bit alone must take the block off the
    // bus.
    ConfigWrite (Row.PmDevice, Row.PmFunction, Row.EnableOffset, 1, 0);
    EXPECT_EQ (PortRead32 (TimerPort), 0xFFFFFFFFu) << "disabling unmaps the block";
  }
}

// SLP_EN with SLP_TYP 1 is S3 in the sleep states QEMU's ACPI tables give:
// the machine sleeps and the RTC asks the next boot for a resume, as
// QEMU's does.  Another sleep type (0, soft off) is no S3 request; a write
// without SLP_EN none either.
TEST (Chipset, AnS3RequestInPm1ControlSleepsTheMachineForAResume) {
  for (const auto &Row : kBoards) {
    SCOPED_TRACE (Row.Note);
    machine::Reset ();
    Current ().SetBoard (Row.Kind);
    ConfigWrite (Row.PmDevice, Row.PmFunction, 0x40, 4, Row.Base);
    ConfigWrite (Row.PmDevice, Row.PmFunction, Row.EnableOffset, 1, Row.EnableBit);
    auto &Chip = *Current ().Chip;
    uint16_t Control = static_cast<uint16_t> (Row.Base + 4);

    // The sleep type sits in bits 12:10 and SLP_EN in bit 13. Each of these two writes meets only
    // one of the two conditions, so neither may count.
    PortWrite16 (Control, 1u << 10);  // SLP_TYP 1 without SLP_EN
    PortWrite16 (Control, (0u << 10) | (1u << 13));  // soft off
    EXPECT_EQ (Chip.S3Requests, 0u);
    EXPECT_EQ (Current ().Rtc->Bytes[0x0F], 0u);

    PortWrite16 (Control, (1u << 10) | (1u << 13));
    EXPECT_EQ (Chip.S3Requests, 1u);
    EXPECT_EQ (Current ().Rtc->Bytes[0x0F], 0xFE);
    EXPECT_EQ (PortRead16 (Control), 1u << 10) << "SLP_EN reads back clear";

    // A byte at a time, the high byte carrying SLP_EN.
    PortWrite8 (Control, 0);
    // Bits 10 and 13 of the word are bits 2 and 5 of its high byte. The low-byte write before it
    // finds SLP_EN already cleared by the earlier request, so it adds none, and the count rises by
    // exactly one.
    PortWrite8 (static_cast<uint16_t> (Control + 1), (1u << 2) | (1u << 5));
    EXPECT_EQ (Chip.S3Requests, 2u);
  }
}

TEST (Chipset, MicrovmHasNoHostBridge) {
  machine::Reset ();
  Current ().SetBoard (Board::Microvm);
  // The PciHost exists on this board too, but nothing is attached at 00:00.0, so the read gives
  // all ones.
  EXPECT_EQ (ConfigRead32 (0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ (Current ().Chip->PmFunction, nullptr);
}

TEST (Chipset, PmTimerWrapsAtTwentyFourBits) {
  machine::Reset ();
  auto &Chip = *Current ().Chip;
  Chip.SetPmTimer (0xFFFFF0);
  EXPECT_EQ (Chip.PmTimer (), 0xFFFFF0u);
  // 35 whole ticks after 0xFFFFF0 the sum is 0x1000013, which the mask turns into 0x13.
  Current ().Clock.Advance (10000);  // 35.8 ticks
  EXPECT_EQ (Chip.PmTimer (), (0xFFFFF0u + 35) & 0xFFFFFF);
  Current ().Clock.Advance (4686000000ull);  // one whole period, 2^24 / 3579545 s
  EXPECT_LT (Chip.PmTimer (), 0x1000000u);
}

TEST (Chipset, ConfigurationAccessesAreLoggedWithTheInterruptFlag) {
  machine::Reset ();
  // Setting the flag directly leaves no trace entry, so the final check can expect "cli" alone.
  Current ().Regs.InterruptsEnabled = true;
  (void) ConfigRead32 (0, 0, 0, 0);
  CpuDisableInterrupts ();
  (void) ConfigRead32 (0, 0, 0, 2);
  const auto &Log = Current ().Chip->Pci->Log;
  // Each helper call makes two port accesses but logs one entry, for the data access. The second
  // call's offset 2 is logged as its dword, 0.
  ASSERT_EQ (Log.size (), 2u);
  EXPECT_TRUE (Log[0].InterruptsEnabled);
  EXPECT_FALSE (Log[1].InterruptsEnabled);
  EXPECT_EQ (Log[1].Offset, 0);
  EXPECT_EQ (Current ().Regs.Trace, std::vector<std::string>{"cli"});
}

TEST (Cmos, IndexIgnoresTheNmiBit) {
  machine::Reset ();
  Current ().Rtc->Bytes[0x34] = 0x5A;
  PortWrite8 (0x70, 0x80 | 0x34);
  EXPECT_EQ (PortRead8 (0x71), 0x5A);
  // The index stays selected after the read, so this write reaches byte 0x34 without another write
  // to port 0x70.
  PortWrite8 (0x71, 0x11);
  EXPECT_EQ (Current ().Rtc->Bytes[0x34], 0x11);
  EXPECT_TRUE (Current ().Rtc->NmiMasked);
}

TEST (SerialPort, CapturesTransmittedBytesAndHonoursTheDivisorLatch) {
  machine::Reset ();
  auto &Com1 = *Current ().Serial;
  // While DLAB is set, 0x3F8 and 0x3F9 are the low and high divisor bytes, so the 0x01 and 0x00
  // must not show up in Output. Clearing it with 0x03 turns 0x3F8 back into the data register
  // before the text is sent.
  PortWrite8 (0x3FB, 0x80);  // DLAB
  PortWrite8 (0x3F8, 0x01);
  PortWrite8 (0x3F9, 0x00);
  PortWrite8 (0x3FB, 0x03);  // 8N1
  PortWrite8 (0x3F8, 'O');
  PortWrite8 (0x3F8, 'K');
  EXPECT_EQ (Com1.Divisor, 1);
  EXPECT_EQ (Com1.Output, "OK");
  // Bit 5 of the line status says the transmitter is empty, bit 0 that a received byte waits.
  EXPECT_EQ (PortRead8 (0x3FD) & 0x21, 0x20) << "transmitter ready, nothing received";
  Com1.Inject ("x");
  EXPECT_EQ (PortRead8 (0x3FD) & 0x01, 0x01);
  EXPECT_EQ (PortRead8 (0x3F8), 'x');
}

}  // namespace
