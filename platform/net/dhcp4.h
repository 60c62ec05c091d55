// A DHCPv4 client for the emulated adapter, outside the system as the
// platform's DHCP driver is: the DHCPv4 service binding on the adapter's
// handle, and children that run one exchange each (DISCOVER, OFFER,
// REQUEST, ACK) over a managed-network child of their own on ethertype
// 0x0800, asking for broadcast replies.  Every configured option goes out
// in DISCOVER and REQUEST; the try counts and per-try time-outs are the
// configuration's (defaults 4 tries, a second each).  The configured
// callback sees each step (send discover, offer received, select offer,
// send request, ACK or NAK received, bound): NOT_READY for an offer keeps
// collecting offers (up to 16) until the try's time is up, ABORTED ends the
// exchange, and for the sends and the selection a packet it hands back is
// used instead.  A child that reaches Bound reports the lease and the ACK
// packet in its mode data and signals its completion event; one that runs
// out of tries or is aborted goes back to Init and signals it too.  Start
// without an event runs the exchange to its end and returns its result
// (SUCCESS, TIMEOUT, ABORTED, or NO_RESPONSE after a NAK).  Replies are
// read through the bounded reader; a malformed one is dropped with a named
// reason and a debug line.  Build makes a new packet from a seed, deleting
// and appending options.
//
// A bound child keeps its lease on the machine's clock: at T1 it renews
// (a REQUEST unicast to the server that granted it), at T2 it rebinds (a
// broadcast REQUEST to any server), and when the lease runs out the
// address is lost (Init); the callback sees each change (enter renewing,
// enter rebinding, the ACK and bound, address lost).  RenewRebind starts a
// renewal or rebinding at once; Release sends the server a RELEASE.
// TransmitReceive sends a caller's packet to a server or relay and collects
// the replies of its transaction.  Unicasts go to link addresses learnt
// from frames received (the server's from its ACK); TransmitReceive asks
// ARP for one it has not seen.
//
// Test seams: Calls records the members called; Exchanges counts the
// DISCOVERs sent; Events the callback events in order; LastRefusal the
// reason of the last reply dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/nic.h"
#include "protocol/dhcp4.h"

namespace platform {

enum class Dhcp4Refusal {
  None,
  IpLengths,   // header or total length below the headers or past the frame
  BootpShort,  // a BOOTP message shorter than its fixed part and cookie
  NoCookie,    // no DHCP magic cookie
  OptionCut,   // an option runs past the message
  TooLong,     // longer than one unfragmented message
  ArpMalformed,  // an ARP packet too short, or not of Ethernet and IPv4
};

const char *Dhcp4RefusalText (Dhcp4Refusal Why);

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
  std::vector<EFI_DHCP4_EVENT> Events;
  Dhcp4Refusal LastRefusal = Dhcp4Refusal::None;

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
