// A 16550-compatible UART at COM1 (0x3F8..0x3FF).  Transmitted bytes are
// captured in Output; Inject queues received bytes.  The transmitter is
// always ready, so a driver polling the line status never waits.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/machine/machine.h"

namespace machine {

class SerialPort : public PortDevice {
 public:
  static constexpr uint16_t kCom1 = 0x3F8;

  std::string Output;
  void Inject (const std::string &Bytes) { Input.insert (Input.end (), Bytes.begin (), Bytes.end ()); }

  // Register state, for tests that check how a driver programmed the port.
  uint8_t Ier = 0, Lcr = 0, Mcr = 0, Scratch = 0, Fcr = 0;
  uint16_t Divisor = 1;

  uint32_t Read (uint16_t Port, unsigned Width) override;
  void Write (uint16_t Port, unsigned Width, uint32_t Value) override;

 private:
  std::deque<char> Input;
};

}  // namespace machine
