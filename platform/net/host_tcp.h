// Emulated TCPv4 and TCPv6 service bindings whose children are
// non-blocking Linux sockets in the process's network namespace.
//
// Connect completes once the socket is writable (a refusal gives
// CONNECTION_REFUSED), Transmit once every byte was written, Receive with
// whatever arrived (DataLength and the fragment lengths set), a peer's FIN
// as CONNECTION_FIN and a reset as CONNECTION_RESET.  Close with abort
// resets the connection (linger 0); Cancel completes a token with ABORTED
// at once.  A passive configuration listens on its station port: Accept
// completes when a connection arrives (from the configured peer, when one
// is given; others are reset) with a new child for it, configured as the
// listener with the peer's address and port.  The station address of a
// configuration is not used (the socket binds to any address); the station
// port is.  Tokens make progress in
// Poll, which waits up to a millisecond for the socket, so a caller that
// spins on Poll does not spin the processor.
//
// A configured child carries a device path of one IPv4 or IPv6 node (its
// addresses and ports, protocol TCP) and the end node, as the platform's
// TCP driver gives its children; users copy the node from it.
//
// Test seams: NoMappingAnswers makes TCPv6 Configure answer NO_MAPPING that
// many times; Calls records every member called.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/tcp.h"

namespace platform {

class HostTcp {
 public:
  explicit HostTcp (dxe::Firmware &Fw);
  ~HostTcp ();
  HostTcp (const HostTcp &) = delete;
  HostTcp &operator= (const HostTcp &) = delete;

  dxe::Firmware &Fw;
  // The handle carrying both service bindings.
  EFI_HANDLE Controller = nullptr;

  int NoMappingAnswers = 0;
  std::vector<std::string> Calls;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  EFI_STATUS CreateChild (int Version, EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild (EFI_HANDLE ChildHandle);

  template <typename T>
  struct Record {
    T Interface;
    HostTcp *Owner;
  };
  Record<EFI_SERVICE_BINDING_PROTOCOL> Binding4{}, Binding6{};
};

// Builds the service on a new handle of Fw and leaves it owned by Fw.
HostTcp &AddHostTcp (dxe::Firmware &Fw);

}  // namespace platform
