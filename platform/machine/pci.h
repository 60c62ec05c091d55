// PCI configuration space through the configuration mechanism #1 ports:
// 0xCF8 holds the address (bit 31 enable, bus 23:16, device 15:11,
// function 10:8, register 7:2), 0xCFC..0xCFF the data.  A function that
// does not exist reads all ones.  Every data access is logged with the
// interrupt flag at the time, so tests can check the save, disable and
// restore around each access.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/machine/machine.h"

namespace machine {

// One function's 256-byte configuration space.  Bits clear in WriteMask are
// read-only; OnWrite runs after every write with the register's offset.
class PciFunction {
 public:
  PciFunction (uint16_t VendorId, uint16_t DeviceId);

  std::array<uint8_t, 256> Config{};
  std::array<uint8_t, 256> WriteMask{};
  std::function<void (uint8_t Offset)> OnWrite;

  uint32_t Read (uint8_t Offset, unsigned Width) const;
  void Write (uint8_t Offset, unsigned Width, uint32_t Value);
  uint8_t Get8 (uint8_t Offset) const { return Config[Offset]; }
  uint16_t Get16 (uint8_t Offset) const { return static_cast<uint16_t> (Read (Offset, 2)); }
  uint32_t Get32 (uint8_t Offset) const { return Read (Offset, 4); }
  void Set (uint8_t Offset, unsigned Width, uint32_t Value);  // ignores WriteMask and OnWrite
};

constexpr uint32_t PciBdf (uint8_t Bus, uint8_t Device, uint8_t Function) {
  return (uint32_t (Bus) << 8) | (uint32_t (Device & 0x1F) << 3) | (Function & 7);
}

class PciHost : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;

  struct Access {
    bool Write;
    uint32_t Bdf;
    uint8_t Offset;   // of the byte accessed first
    unsigned Width;
    uint32_t Value;
    bool InterruptsEnabled;
  };

  uint32_t Address = 0;
  std::vector<Access> Log;

  void Attach (uint32_t Bdf, std::shared_ptr<PciFunction> Function) { Functions[Bdf] = std::move (Function); }
  void Detach (uint32_t Bdf) { Functions.erase (Bdf); }
  PciFunction *Find (uint32_t Bdf);

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;

 private:
  std::map<uint32_t, std::shared_ptr<PciFunction>> Functions;
};

}  // namespace machine
