/*
 * Emulates the power-management side of the PCI chipsets. A configuration write to PmFunction runs
 * Remap, which maps, moves or removes the port block to match the base and enable bits. Port
 * accesses then reach PmBlock, which has no registers of its own and works on the fields of the
 * owning Chipset. The timer is computed on demand from the virtual clock plus an offset.
 */
#include "platform/machine/chipset.h"

namespace machine {

namespace {
constexpr uint16_t kIntel = 0x8086;
}

// The ACPI PM I/O block: PM1 status and enable (0..3), PM1 control (4..5),
// the timer (8..11).  Other registers read as zero.
class Chipset::PmBlock : public PortDevice {
 public:
  explicit PmBlock (Chipset &Owner) : Owner (Owner) {}

  // Shifting by the byte offset lets a read start inside a register: offset 9 returns the timer
  // from bit 8 up. The result is not cut to Width here.
  uint32_t Read (uint16_t Port, unsigned Width) override {
    unsigned Offset = Port - Owner.MappedBase;
    if (Offset >= 8 && Offset < 12) {
      ++Owner.PmTimerReads;
      return Owner.PmTimer () >> (8 * (Offset - 8));
    }
    if (Offset == 4 || Offset == 5) {
      return Owner.Pm1Control >> (8 * (Offset - 4));
    }
    return 0;
  }

  void Write (uint16_t Port, unsigned Width, uint32_t Value) override {
    unsigned Offset = Port - Owner.MappedBase;
    if (Offset == 4) {
      Owner.Pm1Control = static_cast<uint16_t> (Width >= 2 ? Value : ((Owner.Pm1Control & 0xFF00) | (Value & 0xFF)));
    } else if (Offset == 5) {
      Owner.Pm1Control = static_cast<uint16_t> ((Owner.Pm1Control & 0x00FF) | ((Value & 0xFF) << 8));
    }
    constexpr uint16_t kSleepEnable = 1u << 13;
    // The test runs on the merged register, so a byte write to the high half is enough. A write of
    // 0x2400 is stored as 0x0400 before the sleep type is compared, so OnS3 finds the enable bit
    // already clear.
    if ((Offset == 4 || Offset == 5) && (Owner.Pm1Control & kSleepEnable) != 0) {
      Owner.Pm1Control = static_cast<uint16_t> (Owner.Pm1Control & ~kSleepEnable);
      if (((Owner.Pm1Control >> 10) & 7) == 1) {
        ++Owner.S3Requests;
        if (Owner.OnS3) {
          Owner.OnS3 ();
        }
      }
    }
  }

 private:
  Chipset &Owner;
};

Chipset::Chipset (Board Kind) : Kind (Kind), Pci (std::make_shared<PciHost> ()) {
  Block = std::make_shared<PmBlock> (*this);
  switch (Kind) {
    case Board::I440fx:
      HostBridge = std::make_shared<PciFunction> (kIntel, 0x1237);
      PmFunction = std::make_shared<PciFunction> (kIntel, 0x7113);
      Pci->Attach (PciBdf (0, 0, 0), HostBridge);
      Pci->Attach (PciBdf (0, 1, 3), PmFunction);
      // PMBA: bits 15:6 decode, bit 0 reads 1 (I/O space); PMREGMISC bit 0.
      PmEnableOffset = 0x80;
      PmEnableBit = 0x01;
      PmBlockSize = 64;
      PmFunction->Set (0x40, 4, 0x00000001);
      // Only bits 7:6 of the low byte take writes, so bit 0 keeps its 1 and the base stays 64-byte
      // aligned.
      PmFunction->WriteMask[0x40] = 0xC0;
      break;
    case Board::Q35:
      HostBridge = std::make_shared<PciFunction> (kIntel, 0x29C0);
      PmFunction = std::make_shared<PciFunction> (kIntel, 0x2918);
      Pci->Attach (PciBdf (0, 0, 0), HostBridge);
      Pci->Attach (PciBdf (0, 0x1F, 0), PmFunction);
      // PMBASE: bits 15:7 decode, bit 0 reads 1; ACPI_CNTL bit 7.
      PmEnableOffset = 0x44;
      PmEnableBit = 0x80;
      PmBlockSize = 128;
      PmFunction->Set (0x40, 4, 0x00000001);
      PmFunction->WriteMask[0x40] = 0x80;
      break;
    case Board::Microvm:
      break;
  }
  if (PmFunction) {
    PmFunction->WriteMask[0x42] = 0;
    PmFunction->WriteMask[0x43] = 0;
    // The lambda captures this and PmBlock holds a reference, so the Chipset must stay at its
    // address while either can still be called.
    PmFunction->OnWrite = [this] (uint8_t) { Remap (); };
  }
}

bool Chipset::PmEnabled () const {
  return PmFunction && (PmFunction->Get8 (PmEnableOffset) & PmEnableBit) != 0;
}

uint16_t Chipset::PmBase () const {
  if (!PmFunction) {
    return 0;
  }
  // A stored 0xB001 with a 64-byte block gives 0xB000.
  return static_cast<uint16_t> (PmFunction->Get32 (PmBaseOffset) & 0xFFFE & ~(PmBlockSize - 1u));
}

uint32_t Chipset::PmTimer () const {
  // 2^24 divides 2^32, so cutting the sum to 32 bits leaves the 24-bit count right.
  return static_cast<uint32_t> (Current ().Clock.Ticks (kPmTimerHz) + TimerOffset) & kPmTimerMask;
}

void Chipset::SetPmTimer (uint32_t Value) {
  TimerOffset = static_cast<uint32_t> (Value - Current ().Clock.Ticks (kPmTimerHz));
}

void Chipset::Unmap () {
  if (Mapped) {
    Current ().UnmapPorts (Block.get ());
    Mapped = false;
  }
}

void Chipset::Remap () {
  bool Want = PmEnabled () && PmBase () != 0;
  // A moved base is unmapped here and mapped again below; an unchanged one is left alone.
  if (Mapped && (!Want || PmBase () != MappedBase)) {
    Current ().UnmapPorts (Block.get ());
    Mapped = false;
  }
  if (Want && !Mapped) {
    MappedBase = PmBase ();
    Current ().MapPorts (MappedBase, static_cast<uint16_t> (MappedBase + PmBlockSize - 1), Block);
    Mapped = true;
  }
}

}  // namespace machine
