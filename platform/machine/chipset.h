// The emulated chipsets: the two PCI host bridges the PEI images support
// (i440FX 8086:1237 with the PIIX4 power-management function at 00:01.3, and
// Q35 8086:29C0 with the ICH9 LPC bridge at 00:1F.0), and microvm, which has
// no PCI host bridge and no ACPI PM block.
//
// The power-management I/O block appears on the port bus only while its
// base register holds an address and its enable bit is set, as on the real
// parts; its timer (offset 8) is the 24-bit ACPI PM timer at 3579545 Hz,
// driven by the machine's virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/machine/machine.h"
#include "platform/machine/pci.h"

namespace machine {

enum class Board { I440fx, Q35, Microvm };

class Chipset {
 public:
  static constexpr uint64_t kPmTimerHz = 3579545;
  static constexpr uint32_t kPmTimerMask = 0xFFFFFF;

  explicit Chipset (Board Kind);

  Board Kind;
  std::shared_ptr<PciHost> Pci;
  std::shared_ptr<PciFunction> HostBridge;  // NULL on microvm
  std::shared_ptr<PciFunction> PmFunction;  // PIIX4 PM or ICH9 LPC; NULL on microvm

  // Offsets of the base register and of the byte holding the enable bit in
  // PmFunction, and that bit.
  uint8_t PmBaseOffset = 0x40;
  uint8_t PmEnableOffset = 0;
  uint8_t PmEnableBit = 0;
  uint16_t PmBlockSize = 0;

  bool PmEnabled () const;
  uint16_t PmBase () const;     // the I/O base the block decodes
  uint16_t PmTimerPort () const { return static_cast<uint16_t> (PmBase () + 8); }

  // The timer's value now, and a way to place it (for wrap tests).
  uint32_t PmTimer () const;
  void SetPmTimer (uint32_t Value);

  uint32_t PmTimerReads = 0;
  uint16_t Pm1Control = 0;
  // A write of SLP_EN with SLP_TYP 1 (S3 in QEMU's ACPI tables) to PM1
  // control: the machine sleeps.  SLP_EN reads back clear, as on the real
  // parts; the request is counted and OnS3 runs.
  unsigned S3Requests = 0;
  std::function<void ()> OnS3;

  // Maps or unmaps the PM block after a change of the base or enable bit.
  void Remap ();
  void Unmap ();

 private:
  class PmBlock;
  std::shared_ptr<PortDevice> Block;
  uint16_t MappedBase = 0;
  bool Mapped = false;
  uint32_t TimerOffset = 0;
};

}  // namespace machine
