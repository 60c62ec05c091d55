// The IPv4 protocol of the UEFI network stack and its service binding: one
// child per client, configured with its filters, sending and receiving
// datagrams through completion tokens.  Addresses are in network order.
#pragma once

#include "net/headers.h"
#include "protocol/managed_network.h"
#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

inline constexpr EFI_GUID gEfiIp4ServiceBindingProtocolGuid = {0xC51711E7, 0xB4BF, 0x404A, {0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4}};
inline constexpr EFI_GUID gEfiIp4ProtocolGuid = {0x41D94CD2, 0x35B6, 0x455A, {0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD}};

struct EFI_IP4_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptBroadcast;
  BOOLEAN AcceptPromiscuous;
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
  BOOLEAN RawData;
  UINT32 ReceiveTimeout;   // microseconds; 0xFFFFFFFF: never receives
  UINT32 TransmitTimeout;  // microseconds
};
static_assert (sizeof (EFI_IP4_CONFIG_DATA) == 28);
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, StationAddress) == 6);
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, RawData) == 17);
static_assert (OFFSET_OF (EFI_IP4_CONFIG_DATA, ReceiveTimeout) == 20);

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress;
};
static_assert (sizeof (EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};
static_assert (sizeof (EFI_IP4_ICMP_TYPE) == 2);

struct EFI_IP4_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP4_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 GroupCount;
  EFI_IPv4_ADDRESS *GroupTable;
  UINT32 RouteCount;
  EFI_IP4_ROUTE_TABLE *RouteTable;
  UINT32 IcmpTypeCount;
  EFI_IP4_ICMP_TYPE *IcmpTypeList;
};
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, ConfigData) == 8);
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, GroupTable) == 48);
static_assert (OFFSET_OF (EFI_IP4_MODE_DATA, IcmpTypeList) == 80);
static_assert (sizeof (EFI_IP4_MODE_DATA) == 88);

struct EFI_IP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};
static_assert (sizeof (EFI_IP4_FRAGMENT_DATA) == 16);

struct EFI_IP4_RECEIVE_DATA {
  EFI_TIME TimeStamp;
  EFI_EVENT RecycleSignal;
  UINT32 HeaderLength;
  EFI_IP4_HEADER *Header;
  UINT32 OptionsLength;
  VOID *Options;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert (OFFSET_OF (EFI_IP4_RECEIVE_DATA, RecycleSignal) == 16);
static_assert (OFFSET_OF (EFI_IP4_RECEIVE_DATA, FragmentTable) == 64);

struct EFI_IP4_OVERRIDE_DATA {
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT8 Protocol;
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  BOOLEAN DoNotFragment;
};
static_assert (sizeof (EFI_IP4_OVERRIDE_DATA) == 12);

struct EFI_IP4_TRANSMIT_DATA {
  EFI_IPv4_ADDRESS DestinationAddress;
  EFI_IP4_OVERRIDE_DATA *OverrideData;
  UINT32 OptionsLength;
  VOID *OptionsBuffer;
  UINT32 TotalDataLength;
  UINT32 FragmentCount;
  EFI_IP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert (OFFSET_OF (EFI_IP4_TRANSMIT_DATA, OverrideData) == 8);
static_assert (OFFSET_OF (EFI_IP4_TRANSMIT_DATA, FragmentTable) == 40);

struct EFI_IP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_IP4_RECEIVE_DATA *RxData;
    EFI_IP4_TRANSMIT_DATA *TxData;
  } Packet;
};
static_assert (sizeof (EFI_IP4_COMPLETION_TOKEN) == 24);

struct EFI_IP4_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_IP4_GET_MODE_DATA) (EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData,
                                                    EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                    EFI_SIMPLE_NETWORK_MODE *SnpModeData);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIGURE) (EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
typedef EFI_STATUS (EFIAPI *EFI_IP4_GROUPS) (EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
typedef EFI_STATUS (EFIAPI *EFI_IP4_ROUTES) (EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute,
                                             EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
                                             EFI_IPv4_ADDRESS *GatewayAddress);
typedef EFI_STATUS (EFIAPI *EFI_IP4_TRANSMIT) (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP4_RECEIVE) (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CANCEL) (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_IP4_POLL) (EFI_IP4_PROTOCOL *This);

struct EFI_IP4_PROTOCOL {
  EFI_IP4_GET_MODE_DATA GetModeData;
  EFI_IP4_CONFIGURE Configure;
  EFI_IP4_GROUPS Groups;
  EFI_IP4_ROUTES Routes;
  EFI_IP4_TRANSMIT Transmit;
  EFI_IP4_RECEIVE Receive;
  EFI_IP4_CANCEL Cancel;
  EFI_IP4_POLL Poll;
};
