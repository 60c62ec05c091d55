// What the platform's own services on an emulated adapter (the DHCP
// clients) share: a managed-network child with one receive token always
// posted and a periodic tick, frames sent through it, the packet record
// their protocols hand out, and the debug line of a refused reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/nic.h"

namespace platform {

class MnpLink {
 public:
  using FrameHandler = std::function<void (const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx)>;
  // The owner closes the link; the firmware's own end frees what is left
  // (the adapter may be gone by then).
  explicit MnpLink (Nic &Adapter) : Adapter (Adapter) {}
  MnpLink (const MnpLink &) = delete;
  MnpLink &operator= (const MnpLink &) = delete;

  // Makes the child (once), configures it, posts the receive token and
  // starts the tick; each received frame goes to Frame and is recycled
  // after it.  DEVICE_ERROR when the child cannot be made or configured.
  EFI_STATUS Open (const EFI_MANAGED_NETWORK_CONFIG_DATA &Config, FrameHandler Frame, std::function<void ()> Tick,
                   uint64_t TickNs);
  bool IsOpen () const { return Mnp != nullptr; }
  // Stops the tick, resets and destroys the child.
  void Close ();
  // Sends Payload (the frame after the Ethernet header) of Type to To.
  void Send (const uint8_t *To, uint16_t Type, const std::vector<uint8_t> &Payload);

  Nic &Adapter;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;

 private:
  static VOID EFIAPI Received (EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI Ticked (EFI_EVENT Event, VOID *Context);
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken{};
  EFI_EVENT Ticker = nullptr;
  FrameHandler OnFrame;
  std::function<void ()> OnTick;
};

// A DHCP packet record (buffer size, message length, the message) holding
// Length bytes of Message: the layout both DHCP protocols hand packets in.
std::vector<uint8_t> DhcpPacketRecord (const uint8_t *Message, size_t Length);

// Writes Line and a newline to the emulated debug port.
void DebugLine (const std::string &Line);

// Runs Fw's machine while Busy holds, for the blocking forms of the
// services' members: the clock steps on in step with the host (a
// millisecond a turn), so a real server on the link can answer.
void RunMachineWhile (dxe::Firmware &Fw, const std::function<bool ()> &Busy);

}  // namespace platform
