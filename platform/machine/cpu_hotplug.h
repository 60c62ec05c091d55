// The hypervisor's CPU hot-plug register block (12 ports at 0xCD8 on q35,
// 0xAF00 on pc).  It starts in the legacy form, where offset 0 reads a
// bitmap of present CPUs; a write to the selector switches it to the modern
// form: selector (offset 0, write), CPU flags (offset 4, bit 0 enabled),
// command (offset 5), command data (offset 8; with command 0 the selected
// CPU), command data 2 (offset 0, read; 0).  A selector past the last
// possible CPU reads 0 everywhere.
#pragma once

#include <cstdint>

#include "platform/machine/machine.h"

namespace machine {

class CpuHotplug : public PortDevice {
 public:
  static constexpr uint16_t kQ35Base = 0xCD8;
  static constexpr uint16_t kPcBase = 0xAF00;

  CpuHotplug (uint16_t Base, uint32_t Possible, uint32_t Present) : Base (Base), Possible (Possible), Present (Present) {}

  uint16_t Base;
  uint32_t Possible;
  uint32_t Present;             // CPUs 0 .. Present - 1 are enabled
  bool ModernAvailable = true;  // false: an old hypervisor, legacy only
  bool NeverEnds = false;       // fault: the command data never reads 0
  bool Modern = false;
  uint32_t Selector = 0;
  uint8_t Command = 0;
  uint64_t Reads = 0;

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;
};

}  // namespace machine
