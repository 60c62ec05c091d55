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

struct HostTcp::Child {
  // The interface first: a member's This leads back to the child.
  union {
    EFI_TCP4_PROTOCOL Tcp4;
    EFI_TCP6_PROTOCOL Tcp6;
  } Interface;
  HostTcp *Owner = nullptr;
  int Version = 4;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  int NoMappingLeft = 0;
  // The configuration that matters here.
  uint16_t StationPort = 0;
  uint16_t RemotePort = 0;
  uint8_t RemoteAddress[16] = {};
  int Fd = -1;
  bool Connected = false;
  EFI_TCP4_CONNECTION_TOKEN *Connecting = nullptr;
  EFI_TCP4_IO_TOKEN *Receiving = nullptr;
  EFI_TCP4_IO_TOKEN *Transmitting = nullptr;
  std::vector<uint8_t> Unsent;
  EFI_TCP4_CLOSE_TOKEN *Closing = nullptr;
  EFI_STATUS StreamEnd = EFI_SUCCESS;  // FIN or RESET once seen
  std::vector<uint8_t> Path;  // the device path on the handle while configured
};

namespace {

HostTcp::Child *Of (VOID *This) { return static_cast<HostTcp::Child *> (This); }

void Complete (dxe::Firmware &Fw, EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  Fw.BootServices.SignalEvent (Token->Event);
}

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

void CloseSocket (HostTcp::Child *C, bool Abort) {
  if (C->Fd < 0) return;
  if (Abort) {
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
  if (C->Connecting) {
    auto *T = C->Connecting;
    C->Connecting = nullptr;
    Complete (Fw, &T->CompletionToken, Status);
  }
  if (C->Transmitting) {
    auto *T = C->Transmitting;
    C->Transmitting = nullptr;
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
  if (!C->Path.empty ()) {
    Bs.UninstallProtocolInterface (C->Handle, &gEfiDevicePathProtocolGuid, C->Path.data ());
    C->Path.clear ();
  }
  if (Data == nullptr) return;
  const uint8_t End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  if (C->Version == 4) {
    auto *D = static_cast<EFI_TCP4_CONFIG_DATA *> (Data);
    IPv4_DEVICE_PATH Node{};
    Node.Header = {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, {sizeof (Node), 0}};
    Node.LocalIpAddress = D->AccessPoint.StationAddress;
    Node.RemoteIpAddress = D->AccessPoint.RemoteAddress;
    Node.LocalPort = D->AccessPoint.StationPort;
    Node.RemotePort = D->AccessPoint.RemotePort;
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
  C->Path.insert (C->Path.end (), std::begin (End), std::end (End));
  EFI_HANDLE Handle = C->Handle;
  Bs.InstallProtocolInterface (&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, C->Path.data ());
}

EFI_STATUS ConfigureChild (HostTcp::Child *C, VOID *Data) {
  C->Owner->Calls.push_back (Data ? "Configure" : "Configure(none)");
  if (Data == nullptr) {
    FlushTokens (C, EFI_ABORTED);
    CloseSocket (C, true);
    C->Configured = false;
    PublishPath (C, nullptr);
    return EFI_SUCCESS;
  }
  if (C->Configured) return EFI_ACCESS_DENIED;
  if (C->Version == 4) {
    auto *D = static_cast<EFI_TCP4_CONFIG_DATA *> (Data);
    if (!D->AccessPoint.ActiveFlag) return EFI_UNSUPPORTED;  // no listening here
    C->StationPort = D->AccessPoint.StationPort;
    C->RemotePort = D->AccessPoint.RemotePort;
    std::memcpy (C->RemoteAddress, D->AccessPoint.RemoteAddress.Addr, 4);
  } else {
    auto *D = static_cast<EFI_TCP6_CONFIG_DATA *> (Data);
    if (C->NoMappingLeft > 0) {
      C->NoMappingLeft--;
      return EFI_NO_MAPPING;
    }
    if (!D->AccessPoint.ActiveFlag) return EFI_UNSUPPORTED;
    C->StationPort = D->AccessPoint.StationPort;
    C->RemotePort = D->AccessPoint.RemotePort;
    std::memcpy (C->RemoteAddress, D->AccessPoint.RemoteAddress.Addr, 16);
  }
  C->Configured = true;
  PublishPath (C, Data);
  return EFI_SUCCESS;
}

EFI_STATUS ConnectChild (HostTcp::Child *C, EFI_TCP4_CONNECTION_TOKEN *Token) {
  C->Owner->Calls.push_back ("Connect");
  if (Token == nullptr || Token->CompletionToken.Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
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
  if (C->StationPort != 0 && bind (C->Fd, reinterpret_cast<sockaddr *> (&Local), Size) != 0) {
    CloseSocket (C, false);
    return EFI_ACCESS_DENIED;
  }
  if (connect (C->Fd, reinterpret_cast<sockaddr *> (&Remote), Size) != 0 && errno != EINPROGRESS) {
    EFI_STATUS Status = StatusOfErrno (errno);
    CloseSocket (C, false);
    Complete (C->Owner->Fw, &Token->CompletionToken, Status);
    return EFI_SUCCESS;
  }
  C->Connecting = Token;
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
  FlushTokens (C, EFI_ABORTED);
  if (!Token->AbortOnClose && C->Fd >= 0) shutdown (C->Fd, SHUT_WR);
  CloseSocket (C, Token->AbortOnClose);
  C->Closing = Token;
  return EFI_SUCCESS;
}

EFI_STATUS CancelChild (HostTcp::Child *C, EFI_TCP4_COMPLETION_TOKEN *Token) {
  C->Owner->Calls.push_back ("Cancel");
  bool Found = false;
  dxe::Firmware &Fw = C->Owner->Fw;
  if (C->Connecting && (Token == nullptr || Token == &C->Connecting->CompletionToken)) {
    auto *T = C->Connecting;
    C->Connecting = nullptr;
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
    C->Unsent.clear ();
    Complete (Fw, &T->CompletionToken, EFI_ABORTED);
    Found = true;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PollChild (HostTcp::Child *C) {
  dxe::Firmware &Fw = C->Owner->Fw;
  if (C->Closing) {
    auto *T = C->Closing;
    C->Closing = nullptr;
    Complete (Fw, &T->CompletionToken, EFI_SUCCESS);
    return EFI_SUCCESS;
  }
  if (C->Fd < 0) return EFI_SUCCESS;
  pollfd Wait{C->Fd, 0, 0};
  if (C->Connecting || C->Transmitting) Wait.events |= POLLOUT;
  if (C->Receiving) Wait.events |= POLLIN;
  if (Wait.events == 0) return EFI_SUCCESS;
  if (poll (&Wait, 1, 1) <= 0) return EFI_SUCCESS;

  if (C->Connecting && (Wait.revents & (POLLOUT | POLLERR | POLLHUP))) {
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
      ssize_t Sent = send (C->Fd, C->Unsent.data (), C->Unsent.size (), MSG_NOSIGNAL);
      if (Sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        auto *T = C->Transmitting;
        C->Transmitting = nullptr;
        C->Unsent.clear ();
        Complete (Fw, &T->CompletionToken, StatusOfErrno (errno));
        return EFI_SUCCESS;
      }
      C->Unsent.erase (C->Unsent.begin (), C->Unsent.begin () + Sent);
    }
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
      uint32_t Room = More ? (uint32_t) std::min<uint64_t> (F.FragmentLength, (uint64_t) Rx->DataLength - Total) : 0;
      uint32_t Filled = 0;
      while (Filled < Room) {
        ssize_t Got = recv (C->Fd, static_cast<uint8_t *> (F.FragmentBuffer) + Filled, Room - Filled, 0);
        if (Got > 0) {
          Filled += (uint32_t) Got;
          continue;
        }
        if (Got == 0) {
          if (Total + Filled == 0) Status = EFI_CONNECTION_FIN;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && Total + Filled == 0) {
          Status = StatusOfErrno (errno);
        }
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
    if (EFI_ERROR (Status)) C->StreamEnd = Status;
    Complete (Fw, &T->CompletionToken, Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetModeData4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *State, EFI_TCP4_CONFIG_DATA *,
                                EFI_IP4_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  HostTcp::Child *C = Of (This);
  if (State) *State = C->Connected ? Tcp4StateEstablished : Tcp4StateClosed;
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI GetModeData6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_STATE *State, EFI_TCP6_CONFIG_DATA *,
                                EFI_IP6_MODE_DATA *, EFI_MANAGED_NETWORK_CONFIG_DATA *, EFI_SIMPLE_NETWORK_MODE *) {
  HostTcp::Child *C = Of (This);
  if (State) *State = C->Connected ? Tcp4StateEstablished : Tcp4StateClosed;
  return C->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI Configure4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
EFI_STATUS EFIAPI Configure6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
EFI_STATUS EFIAPI Routes4 (EFI_TCP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *) {
  Of (This)->Owner->Calls.push_back ("Routes");
  return Of (This)->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI Connect4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *T) { return ConnectChild (Of (This), T); }
EFI_STATUS EFIAPI Connect6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_TOKEN *T) { return ConnectChild (Of (This), T); }
EFI_STATUS EFIAPI Accept4 (EFI_TCP4_PROTOCOL *, EFI_TCP4_LISTEN_TOKEN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Accept6 (EFI_TCP6_PROTOCOL *, EFI_TCP6_LISTEN_TOKEN *) { return EFI_UNSUPPORTED; }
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

HostTcp *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) {
  return reinterpret_cast<HostTcp::Record<EFI_SERVICE_BINDING_PROTOCOL> *> (This)->Owner;
}
EFI_STATUS EFIAPI Create4 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (4, H); }
EFI_STATUS EFIAPI Create6 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (6, H); }
EFI_STATUS EFIAPI Destroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

HostTcp::HostTcp (dxe::Firmware &Firmware) : Fw (Firmware) {
  Binding4 = {{Create4, Destroy}, this};
  Binding6 = {{Create6, Destroy}, this};
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  Bs.InstallProtocolInterface (&Controller, &gEfiTcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding4.Interface);
  Bs.InstallProtocolInterface (&Controller, &gEfiTcp6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding6.Interface);
}

HostTcp::~HostTcp () {
  for (auto &C : Children) CloseSocket (C.get (), true);
}

EFI_STATUS HostTcp::CreateChild (int Version, EFI_HANDLE *ChildHandle) {
  Calls.push_back ("CreateChild");
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Owner = this;
  C->Version = Version;
  C->NoMappingLeft = NoMappingAnswers;
  const EFI_GUID *Guid;
  if (Version == 4) {
    C->Interface.Tcp4 = {GetModeData4, Configure4, Routes4, Connect4, Accept4, Transmit4, Receive4, Close4, Cancel4, Poll4};
    Guid = &gEfiTcp4ProtocolGuid;
  } else {
    C->Interface.Tcp6 = {GetModeData6, Configure6, Connect6, Accept6, Transmit6, Receive6, Close6, Cancel6, Poll6};
    Guid = &gEfiTcp6ProtocolGuid;
  }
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
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (ChildHandle, Guid, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  PublishPath (C, nullptr);
  FlushTokens (C, EFI_ABORTED);
  CloseSocket (C, true);
  Children.erase (It);
  return EFI_SUCCESS;
}

HostTcp &AddHostTcp (dxe::Firmware &Fw) {
  auto Service = std::make_shared<HostTcp> (Fw);
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
