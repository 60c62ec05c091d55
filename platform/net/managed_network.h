// The managed-network children of an emulated adapter: shared, filtered
// access to its Simple Network.
//
// - Configure starts and initializes the adapter when needed and sets its
//   receive filters to what the configured children together ask for
//   (unicast, broadcast, the union of their multicast groups, promiscuous).
// - Receive tokens wait; Poll reads every frame the adapter has (at most 64
//   a call) and delivers each to every configured child whose ethertype
//   filter (0: all) and cast settings take it, in a receive buffer of the
//   adapter's bounded pool that comes back through the record's recycle
//   event, its record stamped with the time the frame was read from the
//   adapter.  A child without a token holds up to WaitingLimit frames, each
//   for at most its ReceivedQueueTimeoutValue (microseconds; 0: no limit);
//   a full pool or queue, or the time-out, drops the frame for that child
//   (FramesDropped counts).
// - Transmit builds the Ethernet header when HeaderLength is 0, pads the
//   frame to 60 bytes and completes the token before it returns (so no
//   frame ever waits out TransmitQueueTimeoutValue).
// - Cancel completes the token (or all of them) with ABORTED at once.
// - Poll ends with the platform's deferred calls, as a real lower stack
//   does; a configured child without DisableBackgroundPolling keeps a
//   10 ms timer polling the adapter.
#pragma once

#include "platform/net/nic.h"

namespace platform::mnp {

EFI_STATUS Configure (Nic::Child *C, EFI_MANAGED_NETWORK_CONFIG_DATA *Data);
EFI_STATUS McastIpToMac (Nic::Child *C, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac);
EFI_STATUS Groups (Nic::Child *C, BOOLEAN Join, EFI_MAC_ADDRESS *Mac);
EFI_STATUS Transmit (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS Receive (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS Cancel (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
EFI_STATUS Poll (Nic::Child *C);

// Receive buffers handed out and not yet recycled.
size_t BuffersOut (const Nic &N);

}  // namespace platform::mnp
