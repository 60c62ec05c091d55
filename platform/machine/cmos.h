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

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;
};

}  // namespace machine
