// TCP I/O sockets over the platform's TCPv4 and TCPv6 children.
#include "net/ip/netlib/tcp_io.h"

#include "net/ip/netlib/net_nic.h"
#include "net/ip/netlib/net_support.h"

namespace {

// The two versions' protocols differ only in member order (TCPv6 has no
// Routes); these pick the member for the socket's version.
EFI_STATUS Configure (UINT8 Version, TCP_IO_PROTOCOL Tcp, VOID *Config) {
  // Config must be the structure of the given version, since it is cast without a check. NULL, as
  // TcpIoTearDown passes, resets the instance.
  return (Version == TCP_VERSION_4) ? Tcp.Tcp4->Configure (Tcp.Tcp4, (EFI_TCP4_CONFIG_DATA *) Config)
                                    : Tcp.Tcp6->Configure (Tcp.Tcp6, (EFI_TCP6_CONFIG_DATA *) Config);
}

// Gives the TCP driver a chance to move packets and complete tokens. The wait loops ignore the
// result, because only the completion flag ends them.
EFI_STATUS Poll (UINT8 Version, TCP_IO_PROTOCOL Tcp) {
  return (Version == TCP_VERSION_4) ? Tcp.Tcp4->Poll (Tcp.Tcp4) : Tcp.Tcp6->Poll (Tcp.Tcp6);
}

EFI_STATUS Cancel (UINT8 Version, TCP_IO_PROTOCOL Tcp, EFI_TCP4_COMPLETION_TOKEN *Token) {
  return (Version == TCP_VERSION_4) ? Tcp.Tcp4->Cancel (Tcp.Tcp4, Token) : Tcp.Tcp6->Cancel (Tcp.Tcp6, Token);
}

// Used for both creating and destroying the child, so the two calls name the same service.
const EFI_GUID *ServiceBindingOf (UINT8 Version) {
  return (Version == TCP_VERSION_4) ? &gEfiTcp4ServiceBindingProtocolGuid : &gEfiTcp6ServiceBindingProtocolGuid;
}

const EFI_GUID *ProtocolOf (UINT8 Version) {
  return (Version == TCP_VERSION_4) ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
}

// The selectors above treat whatever is not version 4 as version 6, so the public functions must
// reject other values before they reach them.
BOOLEAN IsKnownVersion (UINT8 Version) { return (Version == TCP_VERSION_4) || (Version == TCP_VERSION_6); }

// The protocol data moves through: the accepted child's once a listen
// completed, else the socket's own.
TCP_IO_PROTOCOL ActiveProtocol (const TCP_IO_SOCKET *TcpIo) {
  // The accepted protocol can be null, so callers check the result again even after checking the
  // socket's own protocol.
  return TcpIo->IsListenDone ? TcpIo->AcceptedTcp : TcpIo->Tcp;
}

// A null event never fires, which makes a wait without one unlimited. CheckEvent clears the signal
// it reports, so a caller has to act on the first TRUE.
BOOLEAN Fired (EFI_EVENT Event) { return (Event != NULL) && (gBS->CheckEvent (Event) == EFI_SUCCESS); }

// After a cancel the child signals the token with ABORTED; the flag is then
// set at once.  A child that does not is polled a few more times, so that
// no completion arrives after the caller's buffers are gone, if it can be
// helped.
VOID CancelAndWait (UINT8 Version, TCP_IO_PROTOCOL Tcp, EFI_TCP4_COMPLETION_TOKEN *Token, volatile BOOLEAN *Flag) {
  (VOID) Cancel (Version, Tcp, Token);  // NOT_FOUND: it completed meanwhile
  // The flag is volatile because the event notification sets it outside this loop. The limit of 64
  // turns keeps a child that never completes the token from hanging the caller.
  for (UINTN Turn = 0; (Turn < 64) && !*Flag; Turn++) {
    Poll (Version, Tcp);
  }
  if (!*Flag) {
    DEBUG ((DEBUG_ERROR, "%a: the cancelled token did not complete\n", __func__));
  }
}

// Used for both versions; TcpIoOpenSocket copies it because the configuration takes a pointer to
// non-const data. The buffers are 2 MiB, far above the 65535 bytes a plain TCP window can state,
// so window scaling has to be on for them to be of use.
const EFI_TCP4_OPTION kControlOption = {
  0x200000,  // ReceiveBufferSize
  0x200000,  // SendBufferSize
  0,         // MaxSynBackLog
  0,         // ConnectionTimeout
  6,         // DataRetries
  0,         // FinTimeout
  0,         // TimeWaitTimeout
  4,         // KeepAliveProbes
  0,         // KeepAliveTime
  0,         // KeepAliveInterval
  FALSE,     // EnableNagle
  FALSE,     // EnableTimeStamp
  TRUE,      // EnableWindowScaling
  FALSE,     // EnableSelectiveAck
  FALSE,     // EnablePathMtuDiscovery
  {0, 0, 0},
};

// Configures the instance first and adds the gateway second, since routes can be changed only on a
// configured instance. A failed route is returned as an error although the instance is configured
// by then; the caller's teardown resets it.
EFI_STATUS ConfigureTcp4 (TCP_IO_SOCKET *TcpIo, const TCP4_IO_CONFIG_DATA *Config, EFI_TCP4_OPTION *Option) {
  EFI_TCP4_CONFIG_DATA Data;
  MemFill (&Data, sizeof (Data), 0);
  Data.TypeOfService = 8;
  Data.TimeToLive = 255;
  Data.AccessPoint.UseDefaultAddress = Config->UseDefaultAddress;
  Data.AccessPoint.StationAddress = Config->StationAddress;
  Data.AccessPoint.SubnetMask = Config->SubnetMask;
  Data.AccessPoint.StationPort = Config->StationPort;
  Data.AccessPoint.RemoteAddress = Config->RemoteAddress;
  Data.AccessPoint.RemotePort = Config->RemotePort;
  Data.AccessPoint.ActiveFlag = Config->ActiveFlag;
  Data.ControlOption = Option;
  EFI_STATUS Status = TcpIo->Tcp.Tcp4->Configure (TcpIo->Tcp.Tcp4, &Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const UINT8 *Gateway = Config->Gateway.Addr;
  if ((Gateway[0] | Gateway[1] | Gateway[2] | Gateway[3]) != 0) {
    EFI_IPv4_ADDRESS Any = {{0, 0, 0, 0}};
    EFI_IPv4_ADDRESS AnyMask = {{0, 0, 0, 0}};
    EFI_IPv4_ADDRESS Via = Config->Gateway;
    // FALSE adds a route. Destination and mask of zero match every address, which makes this the
    // default route. The locals are needed because Config is const and the call takes non-const
    // pointers.
    Status = TcpIo->Tcp.Tcp4->Routes (TcpIo->Tcp.Tcp4, FALSE, &Any, &AnyMask, &Via);
  }
  return Status;
}

// Config's station address is not passed on, so the field stays zero and the stack picks a source
// address. That is why the first attempt can end in EFI_NO_MAPPING.
EFI_STATUS ConfigureTcp6 (TCP_IO_SOCKET *TcpIo, const TCP6_IO_CONFIG_DATA *Config, EFI_TCP6_OPTION *Option) {
  EFI_TCP6_CONFIG_DATA Data;
  MemFill (&Data, sizeof (Data), 0);
  Data.TrafficClass = 0;
  Data.HopLimit = 255;
  Data.AccessPoint.StationPort = Config->StationPort;
  Data.AccessPoint.RemoteAddress = Config->RemoteAddress;
  Data.AccessPoint.RemotePort = Config->RemotePort;
  Data.AccessPoint.ActiveFlag = Config->ActiveFlag;
  Data.ControlOption = Option;
  EFI_STATUS Status = TcpIo->Tcp.Tcp6->Configure (TcpIo->Tcp.Tcp6, &Data);
  // Success and all other errors are final; only a missing mapping can clear up by waiting.
  if (Status != EFI_NO_MAPPING) {
    return Status;
  }

  // The station address is still being configured: retry until it is, or
  // until the timer gives up.
  EFI_EVENT Timer = NULL;
  // The event needs no notification function, because the loop below checks it directly.
  EFI_STATUS TimerStatus = gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Timer);
  if (EFI_ERROR (TimerStatus)) {
    return TimerStatus;
  }
  TimerStatus = gBS->SetTimer (Timer, TimerRelative, TCP_IO_IPV6_MAPPING_TIMEOUT);
  if (!EFI_ERROR (TimerStatus)) {
    // Polling lets address configuration go on between attempts. When the timer expires first,
    // Status is still EFI_NO_MAPPING and is returned as such.
    while ((Status == EFI_NO_MAPPING) && (gBS->CheckEvent (Timer) == EFI_NOT_READY)) {
      TcpIo->Tcp.Tcp6->Poll (TcpIo->Tcp.Tcp6);
      Status = TcpIo->Tcp.Tcp6->Configure (TcpIo->Tcp.Tcp6, &Data);
    }
  } else {
    Status = TimerStatus;
  }
  gBS->CloseEvent (Timer);
  return Status;
}

// The event keeps the flag's address for as long as it exists. The flags lie inside the socket, so
// an open socket must not be moved or copied to another place.
EFI_STATUS CreateFlagEvent (BOOLEAN *Flag, EFI_EVENT *Event) {
  return gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TcpIoFlagNotify, Flag, Event);
}

}  // namespace

// Completes the link between a token and its wait loop: the child signals the token's event and
// this sets the flag. It never clears it, so each operation has to do so before it starts.
VOID EFIAPI TcpIoFlagNotify (EFI_EVENT Event, VOID *Context) {
  if ((Event != NULL) && (Context != NULL)) {
    *(BOOLEAN *) Context = TRUE;
  }
}

// Creates a child, opens its protocol, configures it and then makes the events and the receive
// descriptor the later calls use. A failure after the child exists goes through TcpIoTearDown,
// which leaves the socket zeroed. TcpIo is overwritten at the start, so it must not be a socket
// that is still open.
EFI_STATUS TcpIoOpenSocket (EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 Version, TCP_IO_CONFIG *Config,
                            TCP_IO_SOCKET *TcpIo) {
  if ((Image == NULL) || (Controller == NULL) || (Config == NULL) || (TcpIo == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The teardown tells from null members what was never created, so the structure has to be zero
  // before the first step that can fail.
  MemFill (TcpIo, sizeof (*TcpIo), 0);
  if (!IsKnownVersion (Version)) {
    return EFI_UNSUPPORTED;
  }
  TcpIo->Version = Version;

  EFI_STATUS Status = NetServiceChildCreate (Controller, Image, ServiceBindingOf (Version), &TcpIo->ChildHandle);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: no TCPv%u child: %r\n", __func__, Version, Status));
    TcpIo->ChildHandle = NULL;
    return Status;
  }
  // Both must be stored before the protocol is opened, because the teardown needs them to destroy
  // the child if the open fails.
  TcpIo->Image = Image;
  TcpIo->Controller = Controller;
  VOID *Interface = NULL;
  Status = gBS->OpenProtocol (TcpIo->ChildHandle, ProtocolOf (Version), &Interface, Image, Controller,
                              EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status) || (Interface == NULL)) {
    DEBUG ((DEBUG_ERROR, "%a: TCPv%u child protocol not opened: %r\n", __func__, Version, Status));
    TcpIoTearDown (TcpIo);
    // A successful open that yields no interface becomes a device error, so the caller never sees
    // success for a torn-down socket.
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }
  // Tcp4 also stands for the TCPv6 pointer; the null checks in the other functions read this
  // member for either version.
  TcpIo->Tcp.Tcp4 = (EFI_TCP4_PROTOCOL *) Interface;

  EFI_TCP4_OPTION Option = kControlOption;
  Status = (Version == TCP_VERSION_4) ? ConfigureTcp4 (TcpIo, &Config->Tcp4IoConfigData, &Option)
                                      : ConfigureTcp6 (TcpIo, &Config->Tcp6IoConfigData, &Option);
  // From here each step runs only if the ones before succeeded, so the first error is kept and a
  // single teardown at the end serves them all.
  if (!EFI_ERROR (Status)) {
    Status = CreateFlagEvent (&TcpIo->IsConnectDone, &TcpIo->ConnectToken.CompletionToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    Status = CreateFlagEvent (&TcpIo->IsListenDone, &TcpIo->ListenToken.CompletionToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    Status = CreateFlagEvent (&TcpIo->IsTransmitDone, &TcpIo->TransmitToken.CompletionToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    Status = CreateFlagEvent (&TcpIo->IsReceiveDone, &TcpIo->ReceiveToken.CompletionToken.Event);
  }
  if (!EFI_ERROR (Status)) {
    // The structure has room for one fragment, which is all TcpIoReceivePacket uses at a time. It
    // is allocated once and reused until the teardown.
    TcpIo->ReceiveToken.Packet.RxData = (EFI_TCP4_RECEIVE_DATA *) PoolAllocZeroed (sizeof (EFI_TCP4_RECEIVE_DATA));
    Status = (TcpIo->ReceiveToken.Packet.RxData == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (!EFI_ERROR (Status)) {
    Status = CreateFlagEvent (&TcpIo->IsCloseDone, &TcpIo->CloseToken.CompletionToken.Event);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: TCPv%u socket not set up: %r\n", __func__, Version, Status));
    TcpIoTearDown (TcpIo);
  }
  return Status;
}

// Starts the connection and polls until the token completes or TimeoutEvent fires. The result is
// the token's status, since success from the Connect call only means that the attempt began.
EFI_STATUS TcpIoConnect (TCP_IO_SOCKET *TcpIo, EFI_EVENT TimeoutEvent) {
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsKnownVersion (TcpIo->Version)) {
    return EFI_UNSUPPORTED;
  }
  // Cleared before the call, because the completion may arrive before Connect returns. Clearing it
  // afterwards could lose that completion and wait forever.
  TcpIo->IsConnectDone = FALSE;
  EFI_STATUS Status = (TcpIo->Version == TCP_VERSION_4)
                        ? TcpIo->Tcp.Tcp4->Connect (TcpIo->Tcp.Tcp4, &TcpIo->ConnectToken)
                        : TcpIo->Tcp.Tcp6->Connect (TcpIo->Tcp.Tcp6, &TcpIo->ConnectToken);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  volatile BOOLEAN *Done = &TcpIo->IsConnectDone;
  while (!*Done) {
    if (Fired (TimeoutEvent)) {
      // The token lives in the socket, so the attempt is cancelled before returning and a late
      // completion cannot disturb a later call.
      CancelAndWait (TcpIo->Version, TcpIo->Tcp, &TcpIo->ConnectToken.CompletionToken, Done);
      // A connection that completed on its own just before keeps its result.
      if (!*Done || (TcpIo->ConnectToken.CompletionToken.Status == EFI_ABORTED)) {
        DEBUG ((DEBUG_INFO, "%a: connection attempt timed out\n", __func__));
        return EFI_TIMEOUT;
      }
      break;
    }
    Poll (TcpIo->Version, TcpIo->Tcp);
  }
  return TcpIo->ConnectToken.CompletionToken.Status;
}

// Sends the packet's blocks without joining them and returns once the child is done with them. The
// wait has no timeout; it ends only when the token completes.
EFI_STATUS TcpIoSendPacket (TCP_IO_SOCKET *TcpIo, NET_PACKET *Packet) {
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL) || (Packet == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsKnownVersion (TcpIo->Version)) {
    return EFI_UNSUPPORTED;
  }
  TCP_IO_PROTOCOL Tcp = ActiveProtocol (TcpIo);
  if (Tcp.Tcp4 == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // The transmit structure already contains one fragment, so 3 blocks need room for 2 more. The
  // minimum of 1 keeps Room - 1 from wrapping for a packet without blocks.
  UINT32 Room = (Packet->BlockOpNum > 0) ? Packet->BlockOpNum : 1;
  UINTN Size = sizeof (EFI_TCP4_TRANSMIT_DATA) + (UINTN) (Room - 1) * sizeof (EFI_TCP4_FRAGMENT_DATA);
  EFI_TCP4_TRANSMIT_DATA *TxData = (EFI_TCP4_TRANSMIT_DATA *) PoolAllocZeroed (Size);
  if (TxData == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TxData->Push = TRUE;
  TxData->Urgent = FALSE;
  TxData->DataLength = Packet->TotalSize;
  // Passed in as the table's capacity and read back as the number of fragments written.
  UINT32 Count = Room;
  // These checks allow the fragment table to be filled in place through a cast; a different size
  // or buffer offset would give the child wrong addresses.
  static_assert (sizeof (NET_EXT_FRAGMENT) == sizeof (EFI_TCP4_FRAGMENT_DATA));
  static_assert (OFFSET_OF (NET_EXT_FRAGMENT, Bulk) == OFFSET_OF (EFI_TCP4_FRAGMENT_DATA, FragmentBuffer));
  EFI_STATUS Status = NetPacketToFragments (Packet, (NET_EXT_FRAGMENT *) TxData->FragmentTable, &Count);
  if (EFI_ERROR (Status)) {
    PoolFree (TxData);
    return Status;
  }
  TxData->FragmentCount = Count;

  TcpIo->TransmitToken.Packet.TxData = TxData;
  TcpIo->IsTransmitDone = FALSE;
  Status = (TcpIo->Version == TCP_VERSION_4) ? Tcp.Tcp4->Transmit (Tcp.Tcp4, &TcpIo->TransmitToken)
                                             : Tcp.Tcp6->Transmit (Tcp.Tcp6, &TcpIo->TransmitToken);
  if (!EFI_ERROR (Status)) {
    volatile BOOLEAN *Done = &TcpIo->IsTransmitDone;
    while (!*Done) {
      Poll (TcpIo->Version, Tcp);
    }
    TcpIo->IsTransmitDone = FALSE;
    Status = TcpIo->TransmitToken.CompletionToken.Status;
  }
  // The token outlives this call, so its pointer is cleared before the memory behind it is freed.
  TcpIo->TransmitToken.Packet.TxData = NULL;
  PoolFree (TxData);
  return Status;
}

// Fills the packet completely, with as many receives as that takes, and succeeds only when no room
// is left. After an error or a timeout, bytes that already arrived stay in the packet, but their
// number is not reported.
EFI_STATUS TcpIoReceivePacket (TCP_IO_SOCKET *TcpIo, NET_PACKET *Packet, BOOLEAN AsyncMode, EFI_EVENT TimeoutEvent) {
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL) || (Packet == NULL) || (TcpIo->ReceiveToken.Packet.RxData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsKnownVersion (TcpIo->Version)) {
    return EFI_UNSUPPORTED;
  }
  TCP_IO_PROTOCOL Tcp = ActiveProtocol (TcpIo);
  if (Tcp.Tcp4 == NULL) {
    return EFI_DEVICE_ERROR;
  }
  UINT32 Count = (Packet->BlockOpNum > 0) ? Packet->BlockOpNum : 1;
  // A working copy of the packet's block addresses and lengths. The loop moves these entries
  // forward as data arrives, while the packet's own description stays as it is.
  NET_EXT_FRAGMENT *Table = (NET_EXT_FRAGMENT *) PoolAllocZeroed ((UINTN) Count * sizeof (NET_EXT_FRAGMENT));
  if (Table == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = NetPacketToFragments (Packet, Table, &Count);
  if (EFI_ERROR (Status)) {
    PoolFree (Table);
    return Status;
  }

  EFI_TCP4_RECEIVE_DATA *RxData = TcpIo->ReceiveToken.Packet.RxData;
  RxData->FragmentCount = 1;
  volatile BOOLEAN *Done = &TcpIo->IsReceiveDone;
  Status = EFI_SUCCESS;
  for (UINT32 Index = 0; (Index < Count) && !EFI_ERROR (Status);) {
    // Moves on when a fragment is full, and passes over empty ones so that no receive asks for
    // zero bytes. A 100-byte fragment that gets 60 bytes is asked for 40 next, and only then is it
    // left.
    if (Table[Index].Len == 0) {
      Index++;
      continue;
    }
    UINT32 Asked = Table[Index].Len;
    RxData->DataLength = Asked;
    RxData->FragmentTable[0].FragmentLength = Asked;
    RxData->FragmentTable[0].FragmentBuffer = Table[Index].Bulk;
    // Has to be reset for each receive, or the wait below would end at once on the completion of
    // the one before.
    TcpIo->IsReceiveDone = FALSE;
    Status = (TcpIo->Version == TCP_VERSION_4) ? Tcp.Tcp4->Receive (Tcp.Tcp4, &TcpIo->ReceiveToken)
                                               : Tcp.Tcp6->Receive (Tcp.Tcp6, &TcpIo->ReceiveToken);
    if (EFI_ERROR (Status)) {
      break;
    }
    while (!*Done) {
      if (Fired (TimeoutEvent)) {
        CancelAndWait (TcpIo->Version, Tcp, &TcpIo->ReceiveToken.CompletionToken, Done);
        // A receive that completed just before the cancel keeps its data: Status stays successful
        // and the token's own status is read below.
        if (!*Done || (TcpIo->ReceiveToken.CompletionToken.Status == EFI_ABORTED)) {
          Status = EFI_TIMEOUT;
        }
        break;
      }
      Poll (TcpIo->Version, Tcp);
    }
    TcpIo->IsReceiveDone = FALSE;
    if (EFI_ERROR (Status)) {
      break;
    }
    Status = TcpIo->ReceiveToken.CompletionToken.Status;
    if (EFI_ERROR (Status)) {
      break;
    }
    // What arrived comes off the fragment; a child that claims more than
    // the room it was given is held to the room.
    UINT32 Got = RxData->FragmentTable[0].FragmentLength;
    if (Got > Asked) {
      DEBUG ((DEBUG_ERROR, "%a: receive reported %u bytes for %u of room\n", __func__, Got, Asked));
      Got = Asked;
    }
    // Got is at most the length asked for, so the remaining length cannot wrap below zero.
    Table[Index].Len -= Got;
    Table[Index].Bulk += Got;
  }
  // The descriptor stays with the socket, so it must not keep an address inside the caller's
  // packet.
  RxData->FragmentTable[0].FragmentBuffer = NULL;
  PoolFree (Table);
  return Status;
}

// Aborts the connection instead of closing it in an orderly way, then polls without a time limit
// until the close completes. If Close is refused there is no completion to come, so it returns at
// once. The socket's resources stay until TcpIoTearDown.
VOID TcpIoAbortConnection (TCP_IO_SOCKET *TcpIo) {
  if ((TcpIo == NULL) || (TcpIo->Tcp.Tcp4 == NULL) || !IsKnownVersion (TcpIo->Version)) {
    return;
  }
  TcpIo->IsCloseDone = FALSE;
  TcpIo->CloseToken.AbortOnClose = TRUE;
  EFI_STATUS Status = (TcpIo->Version == TCP_VERSION_4)
                        ? TcpIo->Tcp.Tcp4->Close (TcpIo->Tcp.Tcp4, &TcpIo->CloseToken)
                        : TcpIo->Tcp.Tcp6->Close (TcpIo->Tcp.Tcp6, &TcpIo->CloseToken);
  if (!EFI_ERROR (Status)) {
    volatile BOOLEAN *Done = &TcpIo->IsCloseDone;
    while (!*Done) {
      Poll (TcpIo->Version, TcpIo->Tcp);
    }
  }
}

// Undoes whatever part of the opening was reached, which is why each resource is tested for null
// first. It serves both a half-built socket and a complete one.
VOID TcpIoTearDown (TCP_IO_SOCKET *TcpIo) {
  if ((TcpIo == NULL) || !IsKnownVersion (TcpIo->Version)) {
    return;
  }
  EFI_EVENT Events[] = {
    TcpIo->ConnectToken.CompletionToken.Event,  TcpIo->ListenToken.CompletionToken.Event,
    TcpIo->TransmitToken.CompletionToken.Event, TcpIo->ReceiveToken.CompletionToken.Event,
    TcpIo->CloseToken.CompletionToken.Event,
  };
  for (EFI_EVENT Event : Events) {
    if (Event != NULL) {
      gBS->CloseEvent (Event);
    }
  }
  if (TcpIo->ReceiveToken.Packet.RxData != NULL) {
    PoolFree (TcpIo->ReceiveToken.Packet.RxData);
  }
  const EFI_GUID *Protocol = ProtocolOf (TcpIo->Version);
  if (TcpIo->Tcp.Tcp4 != NULL) {
    // A null configuration resets the instance, dropping its connection before the protocol is
    // closed.
    Configure (TcpIo->Version, TcpIo->Tcp, NULL);
    gBS->CloseProtocol (TcpIo->ChildHandle, Protocol, TcpIo->Image, TcpIo->Controller);
  }
  // An accepted connection has a handle of its own, so its protocol is reset and closed separately
  // from the listening child's.
  if (TcpIo->IsListenDone && (TcpIo->AcceptedTcp.Tcp4 != NULL)) {
    Configure (TcpIo->Version, TcpIo->AcceptedTcp, NULL);
    gBS->CloseProtocol (TcpIo->ListenToken.NewChildHandle, Protocol, TcpIo->Image, TcpIo->Controller);
  }
  // Tested apart from the protocol pointer, because the child already exists when opening its
  // protocol fails. It goes last, after the protocol on it was closed.
  if (TcpIo->ChildHandle != NULL) {
    NetServiceChildDestroy (TcpIo->Controller, TcpIo->Image, ServiceBindingOf (TcpIo->Version), TcpIo->ChildHandle);
  }
  // Removes the freed pointers and closed events, so later connect, send or receive calls see a
  // null protocol and return EFI_INVALID_PARAMETER.
  MemFill (TcpIo, sizeof (*TcpIo), 0);
}
