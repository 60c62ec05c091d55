// CMOS / RTC NVRAM behind the index port 0x70 and the data port 0x71.  Bit 7
// of the index is the NMI mask and does not select a byte.  Tests set and
// read Bytes directly.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/machine.h"

namespace machine {

class Cmos : public PortDevice {
 public:
  static constexpr uint16_t kIndexPort = 0x70;
  static constexpr uint16_t kDataPort = 0x71;

  std::array<uint8_t, 128> Bytes{};
  uint8_t Index = 0;
  bool NmiMasked = false;

  // Fills the memory-size bytes as QEMU's PC machines do for RAM of that
  // size below and above 4 GiB: base memory (0x15), memory above 1 MiB in
  // KiB (0x17 and 0x30), above 16 MiB in 64 KiB units (0x34), above 4 GiB
  // in 64 KiB units (0x5B), each capped at what its bytes hold.
  void SetMemorySize (uint64_t BelowFourGb, uint64_t AboveFourGb);

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;
};

}  // namespace machine
