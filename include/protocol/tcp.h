// The TCPv4 and TCPv6 protocols and their service bindings: one connection
// per child, driven by tokens whose events signal completion.  The token,
// fragment and option records have the same shape for both versions.
#pragma once

#include "protocol/managed_network.h"
#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/status.h"
#include "uefi/types.h"

// Describes the firmware's TCP interface for IPv4 and IPv6. A service binding creates a child,
// Configure gives it addresses and a role, and then Connect opens a connection or Accept waits for
// one. Transmit, Receive and Close follow the same pattern: the call queues a token, and the
// token's event and status later report the outcome. The two versions share their state, option
// and token types and differ in access points, configuration records and function tables. Records
// are packed with padding written out, and the asserts hold their layout.
inline constexpr EFI_GUID gEfiTcp4ServiceBindingProtocolGuid = {0x00720665, 0x67EB, 0x4A99, {0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9}};
inline constexpr EFI_GUID gEfiTcp4ProtocolGuid = {0x65530BC7, 0xA359, 0x410F, {0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62}};
inline constexpr EFI_GUID gEfiTcp6ServiceBindingProtocolGuid = {0xEC20EB79, 0x6C1A, 0x4664, {0x9A, 0x0D, 0xD2, 0xE4, 0xCC, 0x16, 0xD6, 0x64}};
inline constexpr EFI_GUID gEfiTcp6ProtocolGuid = {0x46E44855, 0xBD60, 0x4AB7, {0xAB, 0x0D, 0xA6, 0x79, 0xB9, 0x44, 0x7D, 0x77}};

// Completion statuses of the TCP tokens.
#define EFI_CONNECTION_FIN     ENCODE_ERROR (104)
#define EFI_CONNECTION_RESET   ENCODE_ERROR (105)
#define EFI_CONNECTION_REFUSED ENCODE_ERROR (106)

// The fixed UINT32 base keeps the size at 4 bytes, since GetModeData writes the state through a
// pointer. Values run in order from 0 for closed, with 4 for established and 10 for last-ack, so
// inserting or moving a name breaks the interface.
enum EFI_TCP4_CONNECTION_STATE : UINT32 {
  Tcp4StateClosed,
  Tcp4StateListen,
  Tcp4StateSynSent,
  Tcp4StateSynReceived,
  Tcp4StateEstablished,
  Tcp4StateFinWait1,
  Tcp4StateFinWait2,
  Tcp4StateClosing,
  Tcp4StateTimeWait,
  Tcp4StateCloseWait,
  Tcp4StateLastAck,
};
typedef EFI_TCP4_CONNECTION_STATE EFI_TCP6_CONNECTION_STATE;

#pragma pack(push, 1)
struct EFI_TCP4_ACCESS_POINT {
  // When TRUE, the station address and mask come from the interface's default configuration and
  // the two fields below are not used as input.
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  // 1 + 4 + 4 = 9, so this byte puts StationPort on the even offset 10.
  UINT8 Pad1;
  UINT16 StationPort;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  // TRUE makes the child the connecting side, for Connect; FALSE makes it a listener, for Accept.
  BOOLEAN ActiveFlag;
  UINT8 Pad2;
};

// Has neither a default-address flag nor a subnet mask, so code cannot treat it as the IPv4 record
// with longer addresses. Its size is 16 + 2 + 16 + 2 + 1 + 1 = 38.
struct EFI_TCP6_ACCESS_POINT {
  EFI_IPv6_ADDRESS StationAddress;
  UINT16 StationPort;
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;
  UINT8 Pad;
};

struct EFI_TCP4_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
  // Ten UINT32 fields take 40 bytes and five flags 5 more; these 3 round the record up to 48.
  UINT8 Pad[3];
};
typedef EFI_TCP4_OPTION EFI_TCP6_OPTION;

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  // 2 + 20 + 2 = 24 aligns the pointer on 8 bytes. The IPv6 record needs no padding, as 2 + 38 is
  // already 40.
  UINT8 Pad[2];
  // May be NULL, which leaves the options at the driver's defaults.
  EFI_TCP4_OPTION *ControlOption;
};

struct EFI_TCP6_CONFIG_DATA {
  UINT8 TrafficClass;
  UINT8 HopLimit;
  EFI_TCP6_ACCESS_POINT AccessPoint;
  EFI_TCP6_OPTION *ControlOption;
};

// Comes first in the connect, listen, I/O and close tokens, so the address of any of them is also
// that of its completion token, the type Cancel takes. The token must stay allocated until Event
// is signalled; Status is final only then, while the queuing call's own return value tells just
// whether the request was accepted.
struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Filled in when Accept completes: the handle of a new child that holds the connection, while
  // the listening child goes on listening. The caller has to destroy the new child through the
  // service binding when done.
  EFI_HANDLE NewChildHandle;
};

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  // Keeps the pointer at offset 8, so that table entries are 16 bytes apart.
  UINT32 Pad;
  VOID *FragmentBuffer;
};

// FragmentTable has FragmentCount entries; the record is allocated with
// room for them.
struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT8 Pad[3];
  // On entry the total of the fragment lengths, on completion the bytes received, which may be
  // fewer. Set it again before reusing the record.
  UINT32 DataLength;
  UINT32 FragmentCount;
  UINT32 Pad2;
  // The declared size already includes one entry, so n fragments need 32 + (n - 1) * 16 bytes: 64
  // for three.
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT8 Pad[2];
  // Must equal the sum of the fragment lengths. The fragments have to stay unchanged until the
  // token completes.
  UINT32 DataLength;
  UINT32 FragmentCount;
  UINT32 Pad2;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // Both pointers share one slot and the token does not record which is set: fill RxData for
  // Receive and TxData for Transmit.
  union {
    EFI_TCP4_RECEIVE_DATA *RxData;
    EFI_TCP4_TRANSMIT_DATA *TxData;
  } Packet;
};

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  // TRUE drops the connection with a reset; FALSE closes it in order with a FIN exchange.
  BOOLEAN AbortOnClose;
  UINT8 Pad[7];
};
#pragma pack(pop)

// These are second names for the same types, not copies: a change to an IPv4 record changes the
// IPv6 one too, and the asserts below cover both.
typedef EFI_TCP4_COMPLETION_TOKEN EFI_TCP6_COMPLETION_TOKEN;
typedef EFI_TCP4_CONNECTION_TOKEN EFI_TCP6_CONNECTION_TOKEN;
typedef EFI_TCP4_LISTEN_TOKEN EFI_TCP6_LISTEN_TOKEN;
typedef EFI_TCP4_FRAGMENT_DATA EFI_TCP6_FRAGMENT_DATA;
typedef EFI_TCP4_RECEIVE_DATA EFI_TCP6_RECEIVE_DATA;
typedef EFI_TCP4_TRANSMIT_DATA EFI_TCP6_TRANSMIT_DATA;
typedef EFI_TCP4_IO_TOKEN EFI_TCP6_IO_TOKEN;
typedef EFI_TCP4_CLOSE_TOKEN EFI_TCP6_CLOSE_TOKEN;

static_assert (sizeof (EFI_TCP4_ACCESS_POINT) == 20);
static_assert (OFFSET_OF (EFI_TCP4_ACCESS_POINT, StationPort) == 10);
static_assert (OFFSET_OF (EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12);
static_assert (OFFSET_OF (EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);
static_assert (sizeof (EFI_TCP6_ACCESS_POINT) == 38);
static_assert (OFFSET_OF (EFI_TCP6_ACCESS_POINT, RemotePort) == 34);
static_assert (sizeof (EFI_TCP4_OPTION) == 48);
static_assert (OFFSET_OF (EFI_TCP4_OPTION, EnableNagle) == 40);
static_assert (sizeof (EFI_TCP4_CONFIG_DATA) == 32);
static_assert (OFFSET_OF (EFI_TCP4_CONFIG_DATA, ControlOption) == 24);
static_assert (sizeof (EFI_TCP6_CONFIG_DATA) == 48);
static_assert (OFFSET_OF (EFI_TCP6_CONFIG_DATA, ControlOption) == 40);
static_assert (sizeof (EFI_TCP4_COMPLETION_TOKEN) == 16);
static_assert (sizeof (EFI_TCP4_LISTEN_TOKEN) == 24);
static_assert (sizeof (EFI_TCP4_FRAGMENT_DATA) == 16);
static_assert (sizeof (EFI_TCP4_RECEIVE_DATA) == 32);
static_assert (OFFSET_OF (EFI_TCP4_RECEIVE_DATA, DataLength) == 4);
static_assert (OFFSET_OF (EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);
static_assert (sizeof (EFI_TCP4_TRANSMIT_DATA) == 32);
static_assert (OFFSET_OF (EFI_TCP4_TRANSMIT_DATA, DataLength) == 4);
static_assert (sizeof (EFI_TCP4_IO_TOKEN) == 24);
static_assert (sizeof (EFI_TCP4_CLOSE_TOKEN) == 24);

// Used here through pointers alone, so incomplete declarations are enough. Code that reads their
// fields needs the full definitions.
struct EFI_IP4_MODE_DATA;
struct EFI_IP6_MODE_DATA;
struct EFI_TCP4_PROTOCOL;
struct EFI_TCP6_PROTOCOL;

// Each output pointer is optional; pass NULL for the parts not wanted.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_GET_MODE_DATA) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *Tcp4State,
                                                    EFI_TCP4_CONFIG_DATA *Tcp4ConfigData, EFI_IP4_MODE_DATA *Ip4ModeData,
                                                    EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// A NULL configuration resets the child to unconfigured.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CONFIGURE) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *TcpConfigData);
// DeleteRoute TRUE removes the route and FALSE adds it. The IPv6 table has no counterpart.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_ROUTES) (EFI_TCP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                             EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                             EFI_IPv4_ADDRESS *GatewayAddress);
// Needs a child configured with ActiveFlag TRUE. Success means the attempt has begun; the token's
// status tells whether the connection was made.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CONNECT) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
typedef EFI_STATUS (EFIAPI *EFI_TCP4_ACCEPT) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *ListenToken);
typedef EFI_STATUS (EFIAPI *EFI_TCP4_TRANSMIT) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
// Completes when some data has arrived, without waiting for the buffers to fill, so a reader
// expecting a fixed length must loop. EFI_CONNECTION_FIN in the token's status marks the end of
// the peer's data.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_RECEIVE) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CLOSE) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *CloseToken);
// A NULL token cancels every pending one.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_CANCEL) (EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token);
// Lets the stack process packets at once. Loops that spin on a token's event call it so that
// progress does not depend on the driver's timer alone.
typedef EFI_STATUS (EFIAPI *EFI_TCP4_POLL) (EFI_TCP4_PROTOCOL *This);

struct EFI_TCP4_PROTOCOL {
  EFI_TCP4_GET_MODE_DATA GetModeData;
  EFI_TCP4_CONFIGURE Configure;
  EFI_TCP4_ROUTES Routes;
  EFI_TCP4_CONNECT Connect;
  EFI_TCP4_ACCEPT Accept;
  EFI_TCP4_TRANSMIT Transmit;
  EFI_TCP4_RECEIVE Receive;
  EFI_TCP4_CLOSE Close;
  EFI_TCP4_CANCEL Cancel;
  EFI_TCP4_POLL Poll;
};
static_assert (sizeof (EFI_TCP4_PROTOCOL) == 80);

typedef EFI_STATUS (EFIAPI *EFI_TCP6_GET_MODE_DATA) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_STATE *Tcp6State,
                                                    EFI_TCP6_CONFIG_DATA *Tcp6ConfigData, EFI_IP6_MODE_DATA *Ip6ModeData,
                                                    EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// As for IPv4, NULL resets the child.
typedef EFI_STATUS (EFIAPI *EFI_TCP6_CONFIGURE) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONFIG_DATA *Tcp6ConfigData);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_CONNECT) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_TOKEN *ConnectionToken);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_ACCEPT) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_LISTEN_TOKEN *ListenToken);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_TRANSMIT) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_RECEIVE) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_CLOSE) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CLOSE_TOKEN *CloseToken);
// As for IPv4, NULL cancels all pending tokens.
typedef EFI_STATUS (EFIAPI *EFI_TCP6_CANCEL) (EFI_TCP6_PROTOCOL *This, EFI_TCP6_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_TCP6_POLL) (EFI_TCP6_PROTOCOL *This);

// Without a Routes slot, everything from Connect on sits 8 bytes earlier than in the IPv4 table,
// 72 bytes against 80. One table must never be called through the other's type.
struct EFI_TCP6_PROTOCOL {
  EFI_TCP6_GET_MODE_DATA GetModeData;
  EFI_TCP6_CONFIGURE Configure;
  EFI_TCP6_CONNECT Connect;
  EFI_TCP6_ACCEPT Accept;
  EFI_TCP6_TRANSMIT Transmit;
  EFI_TCP6_RECEIVE Receive;
  EFI_TCP6_CLOSE Close;
  EFI_TCP6_CANCEL Cancel;
  EFI_TCP6_POLL Poll;
};
static_assert (sizeof (EFI_TCP6_PROTOCOL) == 72);
