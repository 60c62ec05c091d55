// TCP children over Linux sockets.
#include "platform/net/host_tcp.h"

#include "protocol/device_path.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

// Serves UEFI TCP4 and TCP6 children from non-blocking Linux sockets, with one set of routines
// behind both protocol tables. Accept, Connect, Transmit, Receive and Close normally just store
// the caller's token in the child; the waiting and the data transfer happen in PollChild, so a
// token makes progress only while the caller polls. A child must be configured before it connects
// or accepts, and it holds at most one pending token of each kind. A passive child keeps a
// listening socket and turns each wanted connection into a new child of the same owner.
struct HostTcp::Child {
  // The interface first: a member's This leads back to the child.
  union {
    EFI_TCP4_PROTOCOL Tcp4;
    EFI_TCP6_PROTOCOL Tcp6;
  } Interface;
  HostTcp *Owner = nullptr;
  // Either 4 or 6, fixed at creation. It selects the live union member, the address width and the
  // type that configuration data is cast to.
  int Version = 4;
  EFI_HANDLE Handle = nullptr;
  // Stays set after Close; only Configure with no data clears it. Children born from an accepted
  // connection start with it set.
  bool Configured = false;
  // How many more Configure calls on a version 6 child answer EFI_NO_MAPPING before one is carried
  // out. Version 4 children ignore it.
  int NoMappingLeft = 0;
  // The configuration that matters here.
  uint16_t StationPort = 0;
  uint16_t RemotePort = 0;
  // Network byte order, as the socket calls take it. Version 4 uses the first four bytes; on a
  // listener all zeros means that a peer with any address is welcome.
  uint8_t RemoteAddress[16] = {};
  // Holds a socket from the start of a connection attempt on, so a value of 0 or more does not yet
  // mean connected; Connected tells the two apart.
  int Fd = -1;
  bool Connected = false;
  // This and the other token pointers belong to the caller, who must keep the token alive until
  // its event is signalled. Null means that nothing of that kind is pending.
  EFI_TCP4_CONNECTION_TOKEN *Connecting = nullptr;
  EFI_TCP4_IO_TOKEN *Receiving = nullptr;
  EFI_TCP4_IO_TOKEN *Transmitting = nullptr;
  // Bytes of the pending Transmit that the kernel has not taken yet. They are a copy, so the
  // caller's fragments are not read again after Transmit returns.
  std::vector<uint8_t> Unsent;
  EFI_TCP4_CLOSE_TOKEN *Closing = nullptr;
  EFI_STATUS StreamEnd = EFI_SUCCESS;  // FIN or RESET once seen
  // The firmware is given a pointer into this vector, so it must not be resized or cleared while
  // the path is installed.
  std::vector<uint8_t> Path;  // the device path on the handle while configured
  // A passive child: its listening socket, the configuration accepted
  // children copy, and the Accept waiting for a connection.
  int Listener = -1;
  EFI_TCP4_CONFIG_DATA Config4{};
  EFI_TCP6_CONFIG_DATA Config6{};
  EFI_TCP4_LISTEN_TOKEN *Accepting = nullptr;
};

namespace {

// Valid only because Interface sits at the start of Child, which makes the table's address the
// child's address too.
HostTcp::Child *Of (VOID *This) { return static_cast<HostTcp::Child *> (This); }

// The status is stored before the signal, since whoever waits on the event reads it from the
// token.
void Complete (dxe::Firmware &Fw, EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Fw.BootServices.SignalEvent (Token->Event);
}

// Socket errors with a matching UEFI status keep their meaning; anything else becomes a device
// error. EPIPE counts as a reset because it too means the connection can no longer be written to.
EFI_STATUS StatusOfErrno (int Error) {
  switch (Error) {
    case ECONNREFUSED:
      return EFI_CONNECTION_REFUSED;
    case ECONNRESET:
    case EPIPE:
      return EFI_CONNECTION_RESET;
    case ETIMEDOUT:
      return EFI_TIMEOUT;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return EFI_NO_MAPPING;
    default:
      return EFI_DEVICE_ERROR;
  }
}

void CloseListener (HostTcp::Child *C) {
  if (C->Listener >= 0) close (C->Listener);
  C->Listener = -1;
}

// Does nothing without an open socket, so teardown paths can call it freely. It leaves pending
// tokens alone; callers complete those themselves.
void CloseSocket (HostTcp::Child *C, bool Abort) {
  if (C->Fd < 0) return;
  if (Abort) {
    // Lingering with a zero timeout makes close discard unsent data and send a reset instead of
    // the usual FIN.
    linger Linger{1, 0};
    setsockopt (C->Fd, SOL_SOCKET, SO_LINGER, &Linger, sizeof (Linger));
  }
  close (C->Fd);
  C->Fd = -1;
  C->Connected = false;
}

// Every pending token is completed with Status (a configuration reset or
// the child's end).
void FlushTokens (HostTcp::Child *C, EFI_STATUS Status) {
  dxe::Firmware &Fw = C->Owner->Fw;
  // Each slot is emptied before its token is signalled, so an event handler that posts a new token
  // to this child finds the slot free.
  if (C->Accepting) {
    auto *T = C->Accepting;
    C->Accepting = nullptr;
    Complete (Fw, &T->CompletionToken, Status);
  }
  if (C->Connecting) {
    auto *T = C->Connecting;
    C->Connecting = nullptr;
    Complete (Fw, &T->CompletionToken, Status);
  }
  if (C->Transmitting) {
    auto *T = C->Transmitting;
    C->Transmitting = nullptr;
    // Unsent bytes go with their token; otherwise they would outlive the request they belong to.
    C->Unsent.clear ();
    Complete (Fw, &T->CompletionToken, Status);
  }
  if (C->Receiving) {
    auto *T = C->Receiving;
    C->Receiving = nullptr;
    Complete (Fw, &T->CompletionToken, Status);
  }
}

// The child's device path: its IPv4 or IPv6 node, then the end node.
void PublishPath (HostTcp::Child *C, VOID *Data) {
  EFI_BOOT_SERVICES &Bs = C->Owner->Fw.BootServices;
  // The old path has to be uninstalled while its bytes still exist, because the pointer identifies
  // the interface being removed. This also lets a later call install a fresh path on the same
  // handle.
  if (!C->Path.empty ()) {
    Bs.UninstallProtocolInterface (C->Handle, &gEfiDevicePathProtocolGuid, C->Path.data ());
    C->Path.clear ();
  }
  if (Data == nullptr) return;
  const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  if (C->Version == 4) {
    auto *D = static_cast<EFI_TCP4_CONFIG_DATA *> (Data);
    IPv4_DEVICE_PATH Node{};
    // The node length is stored as a low and a high byte; the node is shorter than 256 bytes, so
    // the high byte is 0.
    Node.Header = {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof (Node), 0}};
    Node.LocalIpAddress = D->AccessPoint.StationAddress;
    Node.RemoteIpAddress = D->AccessPoint.RemoteAddress;
    Node.LocalPort = D->AccessPoint.StationPort;
    Node.RemotePort = D->AccessPoint.RemotePort;
    // 6 is the IP protocol number of TCP.
    Node.Protocol = 6;
    Node.StaticIpAddress = !D->AccessPoint.UseDefaultAddress;
    Node.SubnetMask = D->AccessPoint.SubnetMask;
    C->Path.assign ((uint8_t *) &Node, (uint8_t *) &Node + sizeof (Node));
  } else {
    auto *D = static_cast<EFI_TCP6_CONFIG_DATA *> (Data);
    IPv6_DEVICE_PATH Node{};
    Node.Header = {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, {sizeof (Node), 0}};
    Node.LocalIpAddress = D->AccessPoint.StationAddress;
    Node.RemoteIpAddress = D->AccessPoint.RemoteAddress;
    Node.LocalPort = D->AccessPoint.StationPort;
    Node.RemotePort = D->AccessPoint.RemotePort;
    Node.Protocol = 6;
    C->Path.assign ((uint8_t *) &Node, (uint8_t *) &Node + sizeof (Node));
  }
  // The end node is appended before the install, because growing the vector afterwards could move
  // the bytes the firmware points to.
  C->Path.insert (C->Path.end (), std::begin (End), std::end (End));
  // The install call takes a pointer to a handle; passing a copy that is already set adds the path
  // to the child's existing handle rather than creating another.
  EFI_HANDLE Handle = C->Handle;
  Bs.InstallProtocolInterface (&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, C->Path.data ());
}

// A listening socket on the station port (any address), for a passive
// child; FALSE when the port cannot be had.
bool Listen (HostTcp::Child *C) {
  int Family = C->Version == 4 ? AF_INET : AF_INET6;
  // Non-blocking, so that an accept finding no connection returns at once instead of stalling the
  // polling caller.
  C->Listener = socket (Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (C->Listener < 0) return false;
  // Lets the port be bound again while connections of an earlier listener are still in TIME_WAIT.
  int One = 1;
  setsockopt (C->Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof (One));
  sockaddr_storage Local{};
  socklen_t Size;
  if (C->Version == 4) {
    auto *L = reinterpret_cast<sockaddr_in *> (&Local);
    L->sin_family = AF_INET;
    L->sin_port = htons (C->StationPort);
    Size = sizeof (sockaddr_in);
  } else {
    auto *L = reinterpret_cast<sockaddr_in6 *> (&Local);
    L->sin6_family = AF_INET6;
    L->sin6_port = htons (C->StationPort);
    Size = sizeof (sockaddr_in6);
  }
  // On failure the socket is closed and Listener returns to -1, which keeps the rule that a
  // Listener of 0 or more is really listening. Up to about eight connections can queue until an
  // Accept is polled.
  if (bind (C->Listener, reinterpret_cast<sockaddr *> (&Local), Size) != 0 || listen (C->Listener, 8) != 0) {
    CloseListener (C);
    return false;
  }
  return true;
}

EFI_STATUS ConfigureChild (HostTcp::Child *C, VOID *Data) {
  C->Owner->Calls.push_back (Data ? "Configure" : "Configure(none)");
  // No data means reset: pending tokens end as aborted, the connection is reset, the port is
  // released and the device path is withdrawn. It succeeds on an unconfigured child as well.
  if (Data == nullptr) {
    FlushTokens (C, EFI_ABORTED);
    CloseSocket (C, true);
    CloseListener (C);
    C->Configured = false;
    PublishPath (C, nullptr);
    return EFI_SUCCESS;
  }
  // A configured child has to be reset before it takes new settings, so a live socket or listener
  // is never left running under a different configuration.
  if (C->Configured) return EFI_ACCESS_DENIED;
  bool Active;
  if (C->Version == 4) {
    auto *D = static_cast<EFI_TCP4_CONFIG_DATA *> (Data);
    Active = D->AccessPoint.ActiveFlag;
    C->StationPort = D->AccessPoint.StationPort;
    C->RemotePort = D->AccessPoint.RemotePort;
    std::memcpy (C->RemoteAddress, D->AccessPoint.RemoteAddress.Addr, 4);
    C->Config4 = *D;
  } else {
    auto *D = static_cast<EFI_TCP6_CONFIG_DATA *> (Data);
    // Imitates an address that is not ready yet. With NoMappingLeft at 2, the first two calls fail
    // before anything is copied and the third configures the child.
    if (C->NoMappingLeft > 0) {
      C->NoMappingLeft--;
      return EFI_NO_MAPPING;
    }
    Active = D->AccessPoint.ActiveFlag;
    C->StationPort = D->AccessPoint.StationPort;
    C->RemotePort = D->AccessPoint.RemotePort;
    std::memcpy (C->RemoteAddress, D->AccessPoint.RemoteAddress.Addr, 16);
    C->Config6 = *D;
  }
  // A passive child listens from here on; it needs a port to listen on.
  if (!Active && (C->StationPort == 0 || !Listen (C))) return EFI_ACCESS_DENIED;
  // Set only once a passive child is listening, so a port that cannot be had leaves the child
  // unconfigured and Configure can be tried again.
  C->Configured = true;
  PublishPath (C, Data);
  return EFI_SUCCESS;
}

EFI_STATUS AcceptChild (HostTcp::Child *C, EFI_TCP4_LISTEN_TOKEN *Token) {
  C->Owner->Calls.push_back ("Accept");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  // An active child has no listener and is refused here even when configured.
  if (!C->Configured || C->Listener < 0) return EFI_NOT_STARTED;
  if (C->Accepting) return EFI_ACCESS_DENIED;
  C->Accepting = Token;
  return EFI_SUCCESS;
}

// A connection waiting on the listener becomes a new child, configured as
// the listener with the peer's address and port, handed over through the
// Accept token.  A peer other than the one configured (when one is) is
// reset.
void TakeConnection (HostTcp::Child *C) {
  sockaddr_storage Peer{};
  socklen_t Size = sizeof (Peer);
  // The connection may have vanished between the poll and this call; then the Accept token simply
  // stays pending for a later one.
  int Fd = accept4 (C->Listener, reinterpret_cast<sockaddr *> (&Peer), &Size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (Fd < 0) return;
  uint8_t Address[16] = {};
  uint16_t Port;
  if (C->Version == 4) {
    auto *P = reinterpret_cast<sockaddr_in *> (&Peer);
    std::memcpy (Address, &P->sin_addr, 4);
    Port = ntohs (P->sin_port);
  } else {
    auto *P = reinterpret_cast<sockaddr_in6 *> (&Peer);
    std::memcpy (Address, &P->sin6_addr, 16);
    Port = ntohs (P->sin6_port);
  }
  static const uint8_t Zero[16] = {};
  size_t Width = C->Version == 4 ? 4 : 16;
  // A zero port or address in the configuration matches anything, and the two are tested
  // separately. With RemotePort 0 and an address set, a peer may come from any port but only from
  // that address.
  bool Wanted = (C->RemotePort == 0 || C->RemotePort == Port) &&
                (std::memcmp (C->RemoteAddress, Zero, Width) == 0 || std::memcmp (C->RemoteAddress, Address, Width) == 0);
  if (!Wanted) {
    // The unwanted peer gets a reset, and the Accept token is left pending for the next
    // connection.
    linger Linger{1, 0};
    setsockopt (Fd, SOL_SOCKET, SO_LINGER, &Linger, sizeof (Linger));
    close (Fd);
    return;
  }
  // Turns off Nagle's delay, so small writes leave at once instead of waiting for earlier data to
  // be acknowledged.
  int One = 1;
  setsockopt (Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof (One));
  EFI_HANDLE Handle = nullptr;
  if (C->Owner->CreateChild (C->Version, &Handle) != EFI_SUCCESS) {
    close (Fd);
    return;
  }
  // CreateChild appends what it makes, so the new child is the last one. C stays valid even if the
  // vector grows, because the vector holds pointers and the children themselves do not move.
  HostTcp::Child *New = C->Owner->Children.back ().get ();
  New->Fd = Fd;
  New->Connected = true;
  New->Configured = true;
  New->StationPort = C->StationPort;
  New->RemotePort = Port;
  std::memcpy (New->RemoteAddress, Address, Width);
  if (C->Version == 4) {
    New->Config4 = C->Config4;
    // The copy is marked passive, yet the new child opens no listener of its own; it starts out
    // with the connected socket.
    New->Config4.AccessPoint.ActiveFlag = FALSE;
    std::memcpy (New->Config4.AccessPoint.RemoteAddress.Addr, Address, 4);
    New->Config4.AccessPoint.RemotePort = Port;
    PublishPath (New, &New->Config4);
  } else {
    New->Config6 = C->Config6;
    New->Config6.AccessPoint.ActiveFlag = FALSE;
    std::memcpy (New->Config6.AccessPoint.RemoteAddress.Addr, Address, 16);
    New->Config6.AccessPoint.RemotePort = Port;
    PublishPath (New, &New->Config6);
  }
  // The token is completed last, when the new child already has its socket, configuration and
  // device path, so the receiver of the handle can use it at once.
  auto *T = C->Accepting;
  C->Accepting = nullptr;
  T->NewChildHandle = Handle;
  Complete (C->Owner->Fw, &T->CompletionToken, EFI_SUCCESS);
}

EFI_STATUS ConnectChild (HostTcp::Child *C, EFI_TCP4_CONNECTION_TOKEN *Token) {
  C->Owner->Calls.push_back ("Connect");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  // An open socket means a connection is being made or already exists; it has to be closed before
  // connecting again.
  if (C->Fd >= 0 || C->Connecting) return EFI_ACCESS_DENIED;
  int Family = C->Version == 4 ? AF_INET : AF_INET6;
  C->Fd = socket (Family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (C->Fd < 0) return EFI_OUT_OF_RESOURCES;
  int One = 1;
  setsockopt (C->Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof (One));
  sockaddr_storage Local{}, Remote{};
  socklen_t Size;
  if (C->Version == 4) {
    auto *L = reinterpret_cast<sockaddr_in *> (&Local);
    auto *R = reinterpret_cast<sockaddr_in *> (&Remote);
    L->sin_family = R->sin_family = AF_INET;
    L->sin_port = htons (C->StationPort);
    R->sin_port = htons (C->RemotePort);
    std::memcpy (&R->sin_addr, C->RemoteAddress, 4);
    Size = sizeof (sockaddr_in);
  } else {
    auto *L = reinterpret_cast<sockaddr_in6 *> (&Local);
    auto *R = reinterpret_cast<sockaddr_in6 *> (&Remote);
    L->sin6_family = R->sin6_family = AF_INET6;
    L->sin6_port = htons (C->StationPort);
    R->sin6_port = htons (C->RemotePort);
    std::memcpy (&R->sin6_addr, C->RemoteAddress, 16);
    Size = sizeof (sockaddr_in6);
  }
  // With station port 0 the bind is skipped and the kernel picks a free local port. A chosen port
  // that is already taken is reported as access denied.
  if (C->StationPort != 0 && bind (C->Fd, reinterpret_cast<sockaddr *> (&Local), Size) != 0) {
    CloseSocket (C, false);
    return EFI_ACCESS_DENIED;
  }
  if (connect (C->Fd, reinterpret_cast<sockaddr *> (&Remote), Size) != 0 && errno != EINPROGRESS) {
    // The status is worked out before the socket is closed, since close may change errno. The
    // caller learns of this failure from the completed token, while Connect itself returns
    // success.
    EFI_STATUS Status = StatusOfErrno (errno);
    CloseSocket (C, false);
    Complete (C->Owner->Fw, &Token->CompletionToken, Status);
    return EFI_SUCCESS;
  }
  // Kept even if the connection was made immediately; the socket then reads as writable and the
  // next Poll completes the token.
  C->Connecting = Token;
  // Forgets how an earlier connection ended, which would otherwise make each Receive on the new
  // one fail.
  C->StreamEnd = EFI_SUCCESS;
  return EFI_SUCCESS;
}

EFI_STATUS TransmitChild (HostTcp::Child *C, EFI_TCP4_IO_TOKEN *Token) {
  C->Owner->Calls.push_back ("Transmit");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!C->Connected) return EFI_NOT_STARTED;
  if (C->Transmitting) return EFI_ACCESS_DENIED;
  EFI_TCP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  // Summed in 64 bits so that large 32-bit fragment lengths cannot wrap round to a matching total.
  // Fragments of 20 and 1400 bytes need a DataLength of exactly 1420.
  uint64_t Total = 0;
  for (uint32_t Index = 0; Index < Tx->FragmentCount; Index++) Total += Tx->FragmentTable[Index].FragmentLength;
  if (Total != Tx->DataLength) return EFI_INVALID_PARAMETER;
  C->Unsent.clear ();
  for (uint32_t Index = 0; Index < Tx->FragmentCount; Index++) {
    auto *Data = static_cast<const uint8_t *> (Tx->FragmentTable[Index].FragmentBuffer);
    C->Unsent.insert (C->Unsent.end (), Data, Data + Tx->FragmentTable[Index].FragmentLength);
  }
  C->Transmitting = Token;
  return EFI_SUCCESS;
}

EFI_STATUS ReceiveChild (HostTcp::Child *C, EFI_TCP4_IO_TOKEN *Token) {
  C->Owner->Calls.push_back ("Receive");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr || Token->Packet.RxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before Connected, so once the stream has ended each later Receive gives the same answer
  // straight away, without a token being queued.
  if (EFI_ERROR (C->StreamEnd)) return C->StreamEnd;
  if (!C->Connected) return EFI_NOT_STARTED;
  if (C->Receiving) return EFI_ACCESS_DENIED;
  C->Receiving = Token;
  return EFI_SUCCESS;
}

EFI_STATUS CloseChild (HostTcp::Child *C, EFI_TCP4_CLOSE_TOKEN *Token) {
  C->Owner->Calls.push_back (Token && Token->AbortOnClose ? "Close(abort)" : "Close");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  // Pending work is aborted before the socket goes, including Transmit bytes the kernel has not
  // yet been given.
  FlushTokens (C, EFI_ABORTED);
  // An orderly close sends FIN after the data the kernel already holds; an abort skips this and
  // resets the connection instead.
  if (!Token->AbortOnClose && C->Fd >= 0) shutdown (C->Fd, SHUT_WR);
  CloseSocket (C, Token->AbortOnClose);
  CloseListener (C);
  // The socket is already gone; only the notification waits for the next Poll.
  C->Closing = Token;
  return EFI_SUCCESS;
}

// A null token cancels everything pending here; otherwise the one token whose completion part has
// this address. Nothing matching gives EFI_NOT_FOUND.
EFI_STATUS CancelChild (HostTcp::Child *C, EFI_TCP4_COMPLETION_TOKEN *Token) {
  C->Owner->Calls.push_back ("Cancel");
  bool Found = false;
  dxe::Firmware &Fw = C->Owner->Fw;
  if (C->Accepting && (Token == nullptr || Token == &C->Accepting->CompletionToken)) {
    auto *T = C->Accepting;
    C->Accepting = nullptr;
    Complete (Fw, &T->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  if (C->Connecting && (Token == nullptr || Token == &C->Connecting->CompletionToken)) {
    auto *T = C->Connecting;
    C->Connecting = nullptr;
    // A half-made connection is of no use without its token, and its socket would make the next
    // Connect fail with access denied.
    CloseSocket (C, true);
    Complete (Fw, &T->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  if (C->Receiving && (Token == nullptr || Token == &C->Receiving->CompletionToken)) {
    auto *T = C->Receiving;
    C->Receiving = nullptr;
    Complete (Fw, &T->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  if (C->Transmitting && (Token == nullptr || Token == &C->Transmitting->CompletionToken)) {
    auto *T = C->Transmitting;
    C->Transmitting = nullptr;
    // Drops only what is still queued; bytes the kernel has already accepted may reach the peer
    // all the same.
    C->Unsent.clear ();
    Complete (Fw, &T->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PollChild (HostTcp::Child *C) {
  dxe::Firmware &Fw = C->Owner->Fw;
  // Comes first because Close has already shut the sockets, so the checks below would return
  // without ever completing this token.
  if (C->Closing) {
    auto *T = C->Closing;
    C->Closing = nullptr;
    Complete (Fw, &T->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (C->Listener >= 0 && C->Accepting) {
    pollfd Wait{C->Listener, POLLIN, 0};
    // Waits at most one millisecond, which keeps a caller's polling loop from spinning at full
    // speed while still returning promptly.
    if (poll (&Wait, 1, 1) > 0) TakeConnection (C);
    return EFI_SUCCESS;
  }
  if (C->Fd < 0) return EFI_SUCCESS;
  pollfd Wait{C->Fd, 0, 0};
  // Only what a pending token needs is asked for. A finished connection attempt shows up as
  // writability, hence POLLOUT for Connecting too; errors and hang-ups are reported without being
  // requested.
  if (C->Connecting || C->Transmitting) Wait.events |= POLLOUT;
  if (C->Receiving) Wait.events |= POLLIN;
  if (Wait.events == 0) return EFI_SUCCESS;
  if (poll (&Wait, 1, 1) <= 0) return EFI_SUCCESS;

  if (C->Connecting && (Wait.revents & (POLLOUT | POLLERR | POLLHUP))) {
    // Writability alone does not say whether the attempt succeeded. SO_ERROR holds its outcome: 0
    // for connected, otherwise the errno value that is turned into the token's status.
    int Error = 0;
    socklen_t Size = sizeof (Error);
    getsockopt (C->Fd, SOL_SOCKET, SO_ERROR, &Error, &Size);
    auto *T = C->Connecting;
    C->Connecting = nullptr;
    if (Error != 0) {
      CloseSocket (C, false);
      Complete (Fw, &T->CompletionToken, StatusOfErrno (Error));
      return EFI_SUCCESS;
    }
    C->Connected = true;
    Complete (Fw, &T->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (C->Transmitting && (Wait.revents & (POLLOUT | POLLERR | POLLHUP))) {
    while (!C->Unsent.empty ()) {
      // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
      // SIGPIPE, which would by default end the process.
      ssize_t Sent = send (C->Fd, C->Unsent.data (), C->Unsent.size (), MSG_NOSIGNAL);
      if (Sent < 0) {
        // The kernel's buffer is full; the rest waits for a later Poll. If 3000 of 5000 bytes were
        // taken, 2000 remain in Unsent and the token stays pending.
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        auto *T = C->Transmitting;
        C->Transmitting = nullptr;
        C->Unsent.clear ();
        Complete (Fw, &T->CompletionToken, StatusOfErrno (errno));
        return EFI_SUCCESS;
      }
      C->Unsent.erase (C->Unsent.begin (), C->Unsent.begin () + Sent);
    }
    // Success means the kernel has taken all the bytes, not that the peer has received them.
    // Control then goes on to a pending Receive in the same Poll.
    if (C->Unsent.empty ()) {
      auto *T = C->Transmitting;
      C->Transmitting = nullptr;
      Complete (Fw, &T->CompletionToken, EFI_SUCCESS);
    }
  }
  if (C->Receiving && (Wait.revents & (POLLIN | POLLERR | POLLHUP))) {
    EFI_TCP4_RECEIVE_DATA *Rx = C->Receiving->Packet.RxData;
    uint32_t Total = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    bool More = true;  // the socket may still have bytes
    // Whatever the socket holds now, fragment by fragment; each fragment's
    // length becomes what it received, the ones not reached get 0.
    for (uint32_t Index = 0; Index < Rx->FragmentCount; Index++) {
      EFI_TCP4_FRAGMENT_DATA &F = Rx->FragmentTable[Index];
      // A fragment is limited by its own length and by what is left of DataLength. With a
      // DataLength of 100 and two fragments of 64, the rooms are 64 and 36.
      uint32_t Room = More ? (uint32_t) std::min<uint64_t> (F.FragmentLength, (uint64_t) Rx->DataLength - Total) : 0;
      uint32_t Filled = 0;
      while (Filled < Room) {
        ssize_t Got = recv (C->Fd, static_cast<uint8_t *> (F.FragmentBuffer) + Filled, Room - Filled, 0);
        if (Got > 0) {
          Filled += (uint32_t) Got;
          continue;
        }
        if (Got == 0) {
          // An end of stream is reported only when no bytes came first. Otherwise the bytes are
          // delivered with success, and the next Receive meets the FIN again.
          if (Total + Filled == 0) Status = EFI_CONNECTION_FIN;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && Total + Filled == 0) {
          Status = StatusOfErrno (errno);
        }
        // Stops reading for the remaining fragments as well: their room becomes 0, so their
        // lengths are set to 0 without another recv.
        More = false;
        break;
      }
      F.FragmentLength = Filled;
      Total += Filled;
    }
    if (Total == 0 && Status == EFI_SUCCESS) return EFI_SUCCESS;  // woken, nothing yet
    auto *T = C->Receiving;
    C->Receiving = nullptr;
    Rx->DataLength = Total;
    // Remembered so that later Receives fail at once. The socket stays open and Connected stays
    // set, so the caller can still transmit after the peer's FIN.
    if (EFI_ERROR (Status)) C->StreamEnd = Status;
    Complete (Fw, &T->CompletionToken, Status);
  }
  return EFI_SUCCESS;
}

// Reports only the state and whether the child is configured; the other output arguments are left
// untouched. A connection still being made reads as closed.
EFI_STATUS EFIAPI GetModeData4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *State, EFI_TCP4_CONFIG_DATA *,
                                EFI_IP4_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  HostTcp::Child *C = Of (This);
  if (State) *State = C->Connected ? Tcp4StateEstablished : C->Listener >= 0 ? Tcp4StateListen : Tcp4StateClosed;
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI GetModeData6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_STATE *State, EFI_TCP6_CONFIG_DATA *,
                                EFI_IP6_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  HostTcp::Child *C = Of (This);
  if (State) *State = C->Connected ? Tcp4StateEstablished : C->Listener >= 0 ? Tcp4StateListen : Tcp4StateClosed;
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
// The data goes on as an untyped pointer and is cast by the child's Version, which matches because
// CreateChild sets the version and the table together.
EFI_STATUS EFIAPI Configure4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
EFI_STATUS EFIAPI Configure6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
// Changes no routes; the call is recorded and then succeeds on a configured child, leaving routing
// to the host.
EFI_STATUS EFIAPI Routes4 (EFI_TCP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *) {
  Of (This)->Owner->Calls.push_back ("Routes");
  return Of (This)->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
// The version 6 wrappers pass their tokens to the shared routines without a cast, which works only
// while the token types of both versions are interchangeable.
EFI_STATUS EFIAPI Connect4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *T) { return ConnectChild (Of (This), T); }
EFI_STATUS EFIAPI Connect6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_TOKEN *T) { return ConnectChild (Of (This), T); }
EFI_STATUS EFIAPI Accept4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *T) { return AcceptChild (Of (This), T); }
EFI_STATUS EFIAPI Accept6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_LISTEN_TOKEN *T) { return AcceptChild (Of (This), T); }
EFI_STATUS EFIAPI Transmit4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *T) { return TransmitChild (Of (This), T); }
EFI_STATUS EFIAPI Transmit6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *T) { return TransmitChild (Of (This), T); }
EFI_STATUS EFIAPI Receive4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *T) { return ReceiveChild (Of (This), T); }
EFI_STATUS EFIAPI Receive6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *T) { return ReceiveChild (Of (This), T); }
EFI_STATUS EFIAPI Close4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *T) { return CloseChild (Of (This), T); }
EFI_STATUS EFIAPI Close6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CLOSE_TOKEN *T) { return CloseChild (Of (This), T); }
EFI_STATUS EFIAPI Cancel4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *T) { return CancelChild (Of (This), T); }
EFI_STATUS EFIAPI Cancel6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_COMPLETION_TOKEN *T) { return CancelChild (Of (This), T); }
EFI_STATUS EFIAPI Poll4 (EFI_TCP4_PROTOCOL *This) { return PollChild (Of (This)); }
EFI_STATUS EFIAPI Poll6 (EFI_TCP6_PROTOCOL *This) { return PollChild (Of (This)); }

// Relies on Interface being the first member of Record, so the protocol pointer is also the
// address of the record holding Owner.
HostTcp *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) {
  return reinterpret_cast<HostTcp::Record<EFI_SERVICE_BINDING_PROTOCOL> *> (This)->Owner;
}
EFI_STATUS EFIAPI Create4 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (4, H); }
EFI_STATUS EFIAPI Create6 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (6, H); }
// One function serves both bindings, because DestroyChild finds the child by its handle and takes
// the version from there.
EFI_STATUS EFIAPI Destroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

// The firmware keeps pointers to the two binding records inside this object, so it must stay at
// the same address while they are installed.
HostTcp::HostTcp (dxe::Firmware &Firmware) : Fw (Firmware) {
  Binding4 = {{Create4, Destroy}, this};
  Binding6 = {{Create6, Destroy}, this};
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  Bs.InstallProtocolInterface (&Controller, &gEfiTcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding4.Interface);
  Bs.InstallProtocolInterface (&Controller, &gEfiTcp6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding6.Interface);
}

// Resets open connections and releases ports, but signals no tokens and uninstalls nothing.
HostTcp::~HostTcp () {
  for (auto &C : Children) {
    CloseSocket (C.get (), true);
    CloseListener (C.get ());
  }
}

EFI_STATUS HostTcp::CreateChild (int Version, EFI_HANDLE *ChildHandle) {
  Calls.push_back ("CreateChild");
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Owner = this;
  C->Version = Version;
  // Each child gets its own countdown, so a change to NoMappingAnswers affects only children
  // created afterwards.
  C->NoMappingLeft = NoMappingAnswers;
  const EFI_GUID *Guid;
  if (Version == 4) {
    C->Interface.Tcp4 = {GetModeData4, Configure4, Routes4, Connect4, Accept4, Transmit4, Receive4, Close4, Cancel4, Poll4};
    Guid = &gEfiTcp4ProtocolGuid;
  } else {
    C->Interface.Tcp6 = {GetModeData6, Configure6, Connect6, Accept6, Transmit6, Receive6, Close6, Cancel6, Poll6};
    Guid = &gEfiTcp6ProtocolGuid;
  }
  // The child is on the heap, so this address stays good when C moves into Children. If the
  // install fails, the child is freed on return and the list is unchanged.
  EFI_STATUS Status = Fw.BootServices.InstallProtocolInterface (ChildHandle, Guid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *ChildHandle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS HostTcp::DestroyChild (EFI_HANDLE ChildHandle) {
  Calls.push_back ("DestroyChild");
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == ChildHandle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  Child *C = It->get ();
  const EFI_GUID *Guid = C->Version == 4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
  // Done before anything else is torn down: if the firmware refuses, the child is still complete
  // and goes on working.
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (ChildHandle, Guid, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  PublishPath (C, nullptr);
  // The tokens have to be completed and the sockets closed while the child still exists; erase
  // frees it.
  FlushTokens (C, EFI_ABORTED);
  CloseSocket (C, true);
  CloseListener (C);
  Children.erase (It);
  return EFI_SUCCESS;
}

HostTcp &AddHostTcp (dxe::Firmware &Fw) {
  auto Service = std::make_shared<HostTcp> (Fw);
  // The firmware's device list shares ownership, so the returned reference remains valid for as
  // long as the entry stays in that list.
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
