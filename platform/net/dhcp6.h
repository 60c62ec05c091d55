// A DHCPv6 client for the emulated adapter, outside the system as the
// platform's DHCPv6 driver is: the DHCPv6 service binding on the adapter's
// handle, and children that speak from the adapter's link-local address
// (fe80:: and the modified EUI-64 of its MAC) over a managed-network child
// of their own on ethertype 0x86DD, to the all-servers group ff02::1:2.
// The client needs no IP driver: it answers neighbour solicitations for
// its link-local address itself, so a server can send it unicast replies.
//
// Start runs the stateful exchange (SOLICIT, ADVERTISE, REQUEST, REPLY) for
// the configured IA_NA with every configured option.  Advertisements are
// collected for the first retransmission time and the one of highest
// preference is requested (the first received among equals); one of
// preference 255 is requested at once, and so is the first after that
// time.  The callback sees each
// step (ABORTED ends it; a packet it hands back for a send or the selection
// is used), the IA information event is signalled when the IA changes
// (bound, declined, released), and without that event Start returns when
// the exchange ends.  InfoRequest sends an INFORMATION-REQUEST and hands the
// REPLY to its callback; without a time-out event it returns after that
// callback (or with NO_RESPONSE after the retransmissions).  Decline and
// Release take addresses out of the IA.  Replies are read through the
// bounded reader; a malformed one is dropped with a named reason and a
// debug line.
//
// A bound IA keeps its lifetimes on the machine's clock: at T1 a RENEW to
// the server of the lease, at T2 a REBIND to any server (T1 and T2 of 0:
// half and four fifths of the shortest preferred lifetime); a REPLY
// updates the lifetimes of the addresses it names and one naming none of
// them ends the lease, as does the end of the last valid lifetime.
// RenewRebind starts a renewal or rebinding at once (blocking without an
// IA event).
//
// Test seams: Calls records the members called; Events the callback
// events; Declined the addresses declined; LastRefusal the reason of the
// last reply dropped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/nic.h"
#include "protocol/dhcp6.h"

namespace platform {

enum class Dhcp6Refusal {
  None,
  Ipv6Length,      // the payload length runs past the frame
  UdpLength,       // the UDP length disagrees with the payload
  MessageShort,    // a DHCPv6 message shorter than its header
  OptionCut,       // an option runs past its message or its parent
  NoServerId,      // an ADVERTISE or REPLY without a server identifier
  ClientIdOther,   // a client identifier that is not ours
  IaAddressShort,  // an IA address option shorter than its fixed part
};

const char *Dhcp6RefusalText (Dhcp6Refusal Why);

class Dhcp6 {
 public:
  explicit Dhcp6 (Nic &Adapter);
  ~Dhcp6 ();
  Dhcp6 (const Dhcp6 &) = delete;
  Dhcp6 &operator= (const Dhcp6 &) = delete;

  Nic &Adapter;
  dxe::Firmware &Fw;
  std::vector<std::string> Calls;
  std::vector<EFI_DHCP6_EVENT> Events;
  std::vector<std::array<uint8_t, 16>> Declined;
  Dhcp6Refusal LastRefusal = Dhcp6Refusal::None;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  EFI_STATUS CreateChild (EFI_HANDLE *Handle);
  EFI_STATUS DestroyChild (EFI_HANDLE Handle);

  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Interface;
    Dhcp6 *Owner;
  } Binding{};
};

Dhcp6 &AddDhcp6 (dxe::Firmware &Fw, Nic &Adapter);

}  // namespace platform
