// A DHCPv4 client for the emulated adapter, outside the system as the
// platform's DHCP driver is: the DHCPv4 service binding on the adapter's
// handle, and children that run one exchange each (DISCOVER, the first
// OFFER, REQUEST, ACK) over a managed-network child of their own on
// ethertype 0x0800, asking for broadcast replies.  A child that reaches
// Bound reports the lease and the ACK packet in its mode data and
// signals its completion event; one that runs out of tries goes back to
// Init and signals it too.  No renewal: the lease is kept as long as the
// child lives.
//
// Test seams: Calls records the members called; Exchanges counts the
// DISCOVERs sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/nic.h"
#include "protocol/dhcp4.h"

namespace platform {

class Dhcp4 {
 public:
  explicit Dhcp4 (Nic &Adapter);
  ~Dhcp4 ();
  Dhcp4 (const Dhcp4 &) = delete;
  Dhcp4 &operator= (const Dhcp4 &) = delete;

  Nic &Adapter;
  dxe::Firmware &Fw;
  std::vector<std::string> Calls;
  uint64_t Exchanges = 0;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  EFI_STATUS CreateChild (EFI_HANDLE *Handle);
  EFI_STATUS DestroyChild (EFI_HANDLE Handle);

  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Interface;
    Dhcp4 *Owner;
  } Binding{};
};

Dhcp4 &AddDhcp4 (dxe::Firmware &Fw, Nic &Adapter);

}  // namespace platform
