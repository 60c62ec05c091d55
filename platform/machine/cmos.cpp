#include "platform/machine/cmos.h"

namespace machine {

uint32_t Cmos::Read (uint16_t Port, unsigned) {
  if (Port == kIndexPort) {
    return 0xFF;  // the index register is write-only
  }
  return Bytes[Index];
}

void Cmos::Write (uint16_t Port, unsigned, uint32_t Value) {
  if (Port == kIndexPort) {
    Index = Value & 0x7F;
    NmiMasked = (Value & 0x80) != 0;
    return;
  }
  Bytes[Index] = static_cast<uint8_t> (Value);
}

}  // namespace machine
