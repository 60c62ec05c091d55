// TCP I/O: one TCPv4 or TCPv6 child as a blocking socket that sends and
// receives packets.  Every wait polls the child; the token events only set
// the socket's completion flags.
#pragma once

#include "net/ip/netlib/net_buffer.h"
#include "protocol/tcp.h"
#include "uefi/types.h"

#define TCP_VERSION_4 4
#define TCP_VERSION_6 6

// What a caller passes to open a socket.
struct TCP4_IO_CONFIG_DATA {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS Gateway;  // 0.0.0.0: no default route is added
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};

struct TCP6_IO_CONFIG_DATA {
  UINT16 StationPort;
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
};

union TCP_IO_CONFIG {
  TCP4_IO_CONFIG_DATA Tcp4IoConfigData;
  TCP6_IO_CONFIG_DATA Tcp6IoConfigData;
};

union TCP_IO_PROTOCOL {
  EFI_TCP4_PROTOCOL *Tcp4;
  EFI_TCP6_PROTOCOL *Tcp6;
};

// One connection.  The tokens have the same shape for both versions.
struct TCP_IO_SOCKET {
  UINT8 Version;
  EFI_HANDLE Image;
  EFI_HANDLE Controller;
  EFI_HANDLE ChildHandle;
  TCP_IO_PROTOCOL Tcp;
  TCP_IO_PROTOCOL AcceptedTcp;  // used instead of Tcp once IsListenDone
  EFI_TCP4_CONNECTION_TOKEN ConnectToken;
  EFI_TCP4_IO_TOKEN TransmitToken;
  EFI_TCP4_IO_TOKEN ReceiveToken;  // its receive-data record lives as long as the socket
  EFI_TCP4_CLOSE_TOKEN CloseToken;
  EFI_TCP4_LISTEN_TOKEN ListenToken;
  BOOLEAN IsConnectDone;
  BOOLEAN IsTransmitDone;
  BOOLEAN IsReceiveDone;
  BOOLEAN IsCloseDone;
  BOOLEAN IsListenDone;
};

// Seconds a TCPv6 child is given to get its address before Configure stops
// answering NO_MAPPING, in timer units (100 ns).
#define TCP_IO_IPV6_MAPPING_TIMEOUT (10 * 10000000ULL)

// Creates a TCP child on Controller through the version's service binding,
// opens its protocol by driver for Image and configures it from Config
// (fixed control options: 2 MiB buffers, 6 data retries, 4 keep-alive
// probes, window scaling on, Nagle, time stamps, selective
// acknowledgement and path-MTU discovery off).  An IPv4 gateway other than
// 0.0.0.0 becomes a default route.  A TCPv6 child that answers NO_MAPPING
// is polled and configured again for up to 10 seconds.  Then the five token
// events are created.  EFI_UNSUPPORTED for a version other than 4 or 6,
// EFI_INVALID_PARAMETER for a missing argument; any later failure tears the
// socket down and is returned.
EFI_STATUS TcpIoOpenSocket (EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 Version, TCP_IO_CONFIG *Config,
                            TCP_IO_SOCKET *TcpIo);

// Connects actively.  Returns when the connect token completes (its
// status), or with EFI_TIMEOUT when TimeoutEvent (optional) is signalled
// first; the attempt is then cancelled.
EFI_STATUS TcpIoConnect (TCP_IO_SOCKET *TcpIo, EFI_EVENT TimeoutEvent);

// Sends every byte of Packet with push set, and waits for the transmit
// token.  EFI_INVALID_PARAMETER without socket protocol or packet,
// EFI_UNSUPPORTED for another version, EFI_DEVICE_ERROR without a usable
// protocol, EFI_OUT_OF_RESOURCES; else the token's status.
EFI_STATUS TcpIoSendPacket (TCP_IO_SOCKET *TcpIo, NET_PACKET *Packet);

// Fills every byte of Packet's ranges in order, issuing receives until all
// have arrived.  EFI_TIMEOUT when TimeoutEvent (optional) is signalled
// first: the outstanding receive is cancelled, and its completion waited
// for, before returning.  A receive that reports more bytes than it was
// given room for counts only the room.  Else the first failing token's
// status (EFI_CONNECTION_FIN, EFI_CONNECTION_RESET ...).  AsyncMode is
// not used.
EFI_STATUS TcpIoReceivePacket (TCP_IO_SOCKET *TcpIo, NET_PACKET *Packet, BOOLEAN AsyncMode, EFI_EVENT TimeoutEvent);

// Resets the connection (close with abort) and waits for the close.
VOID TcpIoAbortConnection (TCP_IO_SOCKET *TcpIo);

// Closes the events, frees the receive record, unconfigures and closes the
// protocols and destroys the child.  The record is zeroed, so a second
// call does nothing.
VOID TcpIoTearDown (TCP_IO_SOCKET *TcpIo);

// Notify function of every socket event: sets *(BOOLEAN *) Context.
VOID EFIAPI TcpIoFlagNotify (EFI_EVENT Event, VOID *Context);
