// The Managed Network protocol and its service binding: shared, filtered
// access to one NIC for several clients.
#pragma once

#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

// Lets several clients share one network interface, each through its own child made by the service
// binding. A client first calls Configure with its filters, then queues tokens with Transmit and
// Receive; both work asynchronously and report through the token's Status and Event. A received
// packet stays on loan until the client signals its RecycleEvent. The records are packed, with
// pads written out to keep the natural layout.
inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = {0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}};
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = {0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}};

#pragma pack(push, 1)
struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  // Both timeouts are in 100 ns units, so 10,000,000 is one second; 0 means no timeout.
  UINT32 ReceivedQueueTimeoutValue;
  UINT32 TransmitQueueTimeoutValue;
  // Ethernet type in host byte order; 0 accepts every type.
  UINT16 ProtocolTypeFilter;
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
  // The fields before it end at byte 17 (4 + 4 + 2 + 7), so three bytes round the record up to 20.
  UINT8 Pad[3];  // natural alignment of the record
};

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  // The client signals this when done with the packet; after that the record and the pointers in
  // it must not be used.
  EFI_EVENT RecycleEvent;
  // The whole frame, header plus data: a 14-byte Ethernet header and 46 data bytes give 60.
  UINT32 PacketLength;
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  // Three flags end at 43; this byte puts ProtocolType at 44, and Pad2 then brings the pointers to
  // 48.
  UINT8 Pad1;
  UINT16 ProtocolType;
  UINT16 Pad2;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  UINT32 Pad;
  VOID *FragmentBuffer;
};

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  // NULL means the media header is already in the fragments.
  EFI_MAC_ADDRESS *DestinationAddress;
  EFI_MAC_ADDRESS *SourceAddress;
  UINT16 ProtocolType;
  UINT16 Pad1;
  UINT32 DataLength;
  UINT16 HeaderLength;
  UINT16 FragmentCount;
  UINT32 Pad2;
  // Declared with one entry but holds FragmentCount of them, so allocate 32 + 16 * FragmentCount
  // bytes: 80 for three fragments, where sizeof gives only 48.
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};

// Must stay allocated, along with the data it points to, until Event is signalled; Status means
// nothing before then.
struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  // The call chooses the member: the client sets TxData before Transmit, and the driver sets
  // RxData when a receive completes.
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};
#pragma pack(pop)
static_assert (sizeof (EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_CONFIG_DATA, ProtocolTypeFilter) == 8);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_CONFIG_DATA, DisableBackgroundPolling) == 16);
static_assert (sizeof (EFI_MANAGED_NETWORK_RECEIVE_DATA) == 80);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, RecycleEvent) == 16);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, BroadcastFlag) == 40);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, ProtocolType) == 44);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, DestinationAddress) == 48);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_RECEIVE_DATA, PacketData) == 72);
static_assert (sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA) == 16);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, ProtocolType) == 16);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, DataLength) == 20);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, HeaderLength) == 24);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentCount) == 26);
static_assert (OFFSET_OF (EFI_MANAGED_NETWORK_TRANSMIT_DATA, FragmentTable) == 32);
static_assert (sizeof (EFI_MANAGED_NETWORK_COMPLETION_TOKEN) == 24);

struct EFI_MANAGED_NETWORK_PROTOCOL;

// Either record may be NULL.  An unconfigured child answers NOT_STARTED but
// still fills the Simple Network mode.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                               EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                               EFI_SIMPLE_NETWORK_MODE *SnpModeData);
// NULL MnpConfigData resets the child, which must be configured again before it can send or
// receive.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                           EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
// Ipv6Flag tells which member of the IpAddress union is read.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                 BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                                                 EFI_MAC_ADDRESS *MacAddress);
// With JoinFlag FALSE, a NULL MacAddress leaves all joined groups.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_GROUPS) (EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag,
                                                        EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_RECEIVE) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// Token must be the same pointer that was queued; NULL cancels all pending tokens of this child.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_CANCEL) (EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
// Drives pending traffic at once, which matters most when DisableBackgroundPolling is set.
typedef EFI_STATUS (EFIAPI *EFI_MANAGED_NETWORK_POLL) (EFI_MANAGED_NETWORK_PROTOCOL *This);

#pragma pack(push, 1)
struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
#pragma pack(pop)
static_assert (sizeof (EFI_MANAGED_NETWORK_PROTOCOL) == 64);
