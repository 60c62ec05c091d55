// The DHCPv4 client protocol of the UEFI network stack and its service
// binding: a child configured with its requested options runs one exchange
// (Start), reports the lease in its mode data and parses option lists out
// of packets.  Addresses are in network order.
#pragma once

#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = {0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}};
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = {0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}};

#pragma pack(push, 1)
// Data[1] marks the start of Length bytes, so the real size is 2 + Length, not sizeof. An option
// with Length 4 takes 6 bytes and the next begins there. The single-byte pad and end options of
// DHCP have no Length at all.
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};
static_assert (sizeof (EFI_DHCP4_PACKET_OPTION) == 3);

struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert (sizeof (EFI_DHCP4_HEADER) == 236);

// The two counters are not sent; the wire image starts at offset 8. Header (236) and Magik (4)
// come before the options, so Length is 240 with no options and Option starts at 8 + 240 = 248 in
// the record.
struct EFI_DHCP4_PACKET {
  UINT32 Size;    // bytes of the buffer
  UINT32 Length;  // bytes of the packet in it, from Dhcp4.Header on
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;
    UINT8 Option[1];
  } Dhcp4;
};
static_assert (OFFSET_OF (EFI_DHCP4_PACKET, Dhcp4) == 8);
#pragma pack(pop)

enum EFI_DHCP4_STATE : UINT32 {
  Dhcp4Stopped = 0,
  Dhcp4Init = 1,
  Dhcp4Selecting = 2,
  Dhcp4Requesting = 3,
  Dhcp4Bound = 4,
  Dhcp4Renewing = 5,
  Dhcp4Rebinding = 6,
  Dhcp4InitReboot = 7,
  Dhcp4Rebooting = 8,
};

// Values follow from the first one: Dhcp4SendDiscover is 1 and Dhcp4Fail is 12. The firmware
// passes these numbers to the callback, so inserting an entry would shift all that follow.
enum EFI_DHCP4_EVENT : UINT32 {
  Dhcp4SendDiscover = 1,
  Dhcp4RcvdOffer,
  Dhcp4SelectOffer,
  Dhcp4SendRequest,
  Dhcp4RcvdAck,
  Dhcp4RcvdNak,
  Dhcp4SendDecline,
  Dhcp4BoundCompleted,
  Dhcp4EnterRenewing,
  Dhcp4EnterRebinding,
  Dhcp4AddressLost,
  Dhcp4Fail,
};

struct EFI_DHCP4_PROTOCOL;

// Runs inside the driver's exchange at each Dhcp4Event; its status decides whether the exchange
// goes on. NewPacket lets it hand back a replacement packet.
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_CALLBACK) (EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE CurrentState,
                                                 EFI_DHCP4_EVENT Dhcp4Event, EFI_DHCP4_PACKET *Packet,
                                                 EFI_DHCP4_PACKET **NewPacket);

// Each timeout pointer leads to an array with as many entries as the try count before it, in
// seconds. OptionList is an array of pointers, since options vary in size and could not be indexed
// in place.
struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;
  UINT32 *DiscoverTimeout;
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION **OptionList;
};
static_assert (OFFSET_OF (EFI_DHCP4_CONFIG_DATA, ClientAddress) == 32);
// OptionCount sits at 56 and four padding bytes follow it, because the pointer needs 8-byte
// alignment.
static_assert (OFFSET_OF (EFI_DHCP4_CONFIG_DATA, OptionList) == 64);

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;
};
static_assert (OFFSET_OF (EFI_DHCP4_MODE_DATA, ConfigData) == 8);
static_assert (OFFSET_OF (EFI_DHCP4_MODE_DATA, ReplyPacket) == 136);

// Where TransmitReceive listens for replies: datagrams to ListenPort whose
// destination lies in ListenAddress/SubnetMask (or a broadcast).
struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};
// 4 + 4 + 2 = 10 holds only while the address type has no 4-byte alignment; otherwise the size
// would round up to 12 and the stride of the ListenPoints array would be wrong.
static_assert (sizeof (EFI_DHCP4_LISTEN_POINT) == 10);

// One packet sent by TransmitReceive and the replies of its transaction:
// ResponseList is one pool block of ResponseCount packet records, each
// record's Size leading to the next; the caller frees the block.
struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;  // seconds
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
};
static_assert (OFFSET_OF (EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ListenPointCount) == 28);
// GatewayAddress starts unaligned at 22 and ends at 26, so the count lands at 28 and this pointer
// directly after it at 32.
static_assert (OFFSET_OF (EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ListenPoints) == 32);
static_assert (OFFSET_OF (EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN, ResponseList) == 64);

typedef EFI_STATUS (EFIAPI *EFI_DHCP4_GET_MODE_DATA) (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_CONFIGURE) (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// With a NULL CompletionEvent the call waits for the exchange to finish; otherwise it returns
// early and the event is signalled at the end.
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_START) (EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_RENEW_REBIND) (EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                     EFI_EVENT CompletionEvent);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_RELEASE) (EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_STOP) (EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_BUILD) (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                              UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
                                              EFI_DHCP4_PACKET_OPTION **AppendList, EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE) (EFI_DHCP4_PROTOCOL *This,
                                                         EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// Usually called twice: a too small *OptionCount fails with EFI_BUFFER_TOO_SMALL and receives the
// needed count. The pointers returned lead into Packet, so it must outlive them.
typedef EFI_STATUS (EFIAPI *EFI_DHCP4_PARSE) (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                              UINT32 *OptionCount, EFI_DHCP4_PACKET_OPTION **PacketOptionList);

struct EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
