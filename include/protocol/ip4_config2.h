// The IPv4 configuration protocol of the UEFI network stack: five data
// items per NIC (interface information, policy, manual addresses,
// gateways, DNS servers) read and written by type, with events signalled
// when an item changes.  Addresses are in network order.
#pragma once

#include "net/headers.h"
#include "protocol/ip4.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

inline constexpr EFI_GUID gEfiIp4Config2ProtocolGuid = {0x5B446ED1, 0xE30B, 0x4FAA, {0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80}};

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo = 0,
  Ip4Config2DataTypePolicy = 1,
  Ip4Config2DataTypeManualAddress = 2,
  Ip4Config2DataTypeGateway = 3,
  Ip4Config2DataTypeDnsServer = 4,
  Ip4Config2DataTypeMaximum = 5,
};

enum EFI_IP4_CONFIG2_POLICY : UINT32 {
  Ip4Config2PolicyStatic = 0,
  Ip4Config2PolicyDhcp = 1,
  Ip4Config2PolicyMax = 2,
};

#define EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE 32

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE *RouteTable;
};
static_assert (sizeof (EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert (OFFSET_OF (EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert (sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_SET_DATA) (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                       EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                                                       VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_GET_DATA) (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                       EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize,
                                                       VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_REGISTER_NOTIFY) (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                              EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_IP4_CONFIG2_UNREGISTER_NOTIFY) (EFI_IP4_CONFIG2_PROTOCOL *This,
                                                                EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  EFI_IP4_CONFIG2_REGISTER_NOTIFY RegisterDataNotify;
  EFI_IP4_CONFIG2_UNREGISTER_NOTIFY UnregisterDataNotify;
};
