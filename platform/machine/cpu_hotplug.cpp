// The CPU hot-plug register block, legacy and modern forms.
#include "platform/machine/cpu_hotplug.h"

namespace machine {

uint32_t CpuHotplug::Read (uint16_t Port, unsigned Width) {
  ++Reads;
  unsigned Offset = Port - Base;
  if (!Modern) {
    // The legacy bitmap: one bit per present CPU.
    uint32_t Bits = 0;
    for (uint32_t Cpu = Offset * 8; Cpu < Present && Cpu < Offset * 8 + Width * 8; ++Cpu) {
      Bits |= 1u << (Cpu - Offset * 8);
    }
    return Bits;
  }
  if (Selector >= Possible && !(NeverEnds && Offset == 8)) {
    return 0;
  }
  switch (Offset) {
    case 0: return 0;                              // command data 2
    case 4: return Selector < Present ? 1 : 0;     // enabled
    case 8: return Command == 0 ? Selector : 0;    // the selected CPU
    default: return 0;
  }
}

void CpuHotplug::Write (uint16_t Port, unsigned Width, uint32_t Value) {
  unsigned Offset = Port - Base;
  if (Offset == 0) {
    if (!Modern && ModernAvailable) {
      Modern = true;
    }
    Selector = Value;
  } else if (Offset == 5) {
    Command = static_cast<uint8_t> (Value);
  }
}

}  // namespace machine
