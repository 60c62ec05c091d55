// Memory-mapped devices.  An access that no device claims goes to guest
// RAM (by guest physical address, or by a host pointer into guest memory);
// anything else is an access to nothing and faults.
#pragma once

#include <cstdint>

namespace machine {

class MmioDevice {
 public:
  virtual ~MmioDevice () = default;
  virtual uint64_t Read (uint64_t Address, unsigned Width) = 0;
  virtual void Write (uint64_t Address, unsigned Width, uint64_t Value) = 0;
};

struct MmioAccess {
  uint64_t Address;
  uint8_t Width;
  bool Write;
  uint64_t Value;
};

}  // namespace machine
