/*
 * Backs the CMOS port pair with a 128-byte array: a write to the index port selects the byte that
 * later data-port accesses use, and SetMemorySize fills in the RAM sizes low byte first.
 */
#include "platform/machine/cmos.h"

#include <algorithm>

namespace machine {

void Cmos::SetMemorySize (uint64_t BelowFourGb, uint64_t AboveFourGb) {
  auto Put16 = [this] (unsigned Index, uint64_t Value) {
    Bytes[Index] = static_cast<uint8_t> (Value);
    Bytes[Index + 1] = static_cast<uint8_t> (Value >> 8);
  };
  Put16 (0x15, 640);
  // The comparison keeps the unsigned subtraction from wrapping for small RAM; 16 MiB gives 16384
  // - 1024 = 15360.
  uint64_t Extended = BelowFourGb > (1u << 20) ? std::min<uint64_t> ((BelowFourGb >> 10) - 1024, 0xFFFF) : 0;
  Put16 (0x17, Extended);
  Put16 (0x30, Extended);
  Put16 (0x34, BelowFourGb > (16u << 20) ? std::min<uint64_t> ((BelowFourGb - (16u << 20)) >> 16, 0xFFFF) : 0);
  uint64_t High = std::min<uint64_t> (AboveFourGb >> 16, 0xFFFFFF);
  Bytes[0x5B] = static_cast<uint8_t> (High);
  Bytes[0x5C] = static_cast<uint8_t> (High >> 8);
  Bytes[0x5D] = static_cast<uint8_t> (High >> 16);
}

uint32_t Cmos::Read (uint16_t Port, unsigned) {
  if (Port == kIndexPort) {
    return 0xFF;  // the index register is write-only
  }
  return Bytes[Index];
}

void Cmos::Write (uint16_t Port, unsigned, uint32_t Value) {
  if (Port == kIndexPort) {
    // Seven bits keep Index within the 128 bytes.
    Index = Value & 0x7F;
    NmiMasked = (Value & 0x80) != 0;
    return;
  }
  Bytes[Index] = static_cast<uint8_t> (Value);
}

}  // namespace machine
