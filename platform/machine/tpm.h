// The TPM register block at 0xFED40000, as a hypervisor presents it: the
// TIS register map of a TPM 1.2, the FIFO map of a TPM 2.0 over PTP, or
// the CRB map, each in front of a command engine (Execute).  Locality 0
// only.  Tests set the faults a real device can show.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/machine/mmio.h"

namespace machine {

class TpmDevice : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFED40000;
  static constexpr uint64_t kSize = 0x5000;

  enum class Interface { Absent, Tis12, Fifo, Crb };
  using Engine = std::function<std::vector<uint8_t> (const std::vector<uint8_t> &Command)>;

  TpmDevice (Interface Kind, Engine Execute) : Kind (Kind), Execute (std::move (Execute)) {}

  uint64_t Read (uint64_t Address, unsigned Width) override;
  void Write (uint64_t Address, unsigned Width, uint64_t Value) override;

  Interface Kind;
  Engine Execute;
  bool IdleBypass = false;  // CRB capability bit 9

  // Faults.
  bool GrantLocality = true;  // a locality request is granted
  bool Respond = true;        // a started command completes
  uint16_t Burst = 32;        // the burst count the FIFO reports (0: never ready)
  bool HonourCancel = true;   // a cancelled command ends with TPM_RC_CANCELED

  // What the device saw.
  std::vector<std::vector<uint8_t>> Commands;
  unsigned Cancels = 0;

 private:
  enum class FifoState { Idle, Ready, Reception, Complete };
  uint8_t Status () const;
  void Run ();
  void Cancel ();
  uint32_t InterfaceId () const;

  bool Active = false;
  FifoState State = FifoState::Idle;
  std::vector<uint8_t> In;
  std::vector<uint8_t> Out;
  size_t OutRead = 0;

  // CRB.
  bool CrbIdle = true;
  uint32_t CrbRegs[0x20] = {};  // 0x40 .. 0xBF as 32-bit registers
  uint8_t Buffer[0xF80] = {};
};

}  // namespace machine
