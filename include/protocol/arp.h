// The ARP protocol and its service binding: address resolution on one NIC
// for one protocol address of a child.
#pragma once

#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

inline constexpr EFI_GUID gEfiArpServiceBindingProtocolGuid = {0xF44C00EE, 0x1F2C, 0x4A00, {0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3}};
inline constexpr EFI_GUID gEfiArpProtocolGuid = {0xF4B427BB, 0xBA21, 0x4F16, {0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C}};

#pragma pack(push, 1)
struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;  // ethertype of the protocol, 0x0800 for IPv4
  UINT8 SwAddressLength;
  UINT8 Pad[5];
  VOID *StationAddress;
  UINT32 EntryTimeOut;  // 100-ns units; 0: the default
  UINT32 RetryCount;    // 0: the default
  UINT32 RetryTimeOut;  // 100-ns units; 0: the default
  UINT32 Pad2;
};

// One cache entry as Find hands it out; the two addresses follow it.
struct EFI_ARP_FIND_DATA {
  UINT32 Size;
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
#pragma pack(pop)
static_assert (sizeof (EFI_ARP_CONFIG_DATA) == 32);
static_assert (OFFSET_OF (EFI_ARP_CONFIG_DATA, StationAddress) == 8);
static_assert (OFFSET_OF (EFI_ARP_CONFIG_DATA, RetryTimeOut) == 24);
static_assert (sizeof (EFI_ARP_FIND_DATA) == 12);

struct EFI_ARP_PROTOCOL;

typedef EFI_STATUS (EFIAPI *EFI_ARP_CONFIGURE) (EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
typedef EFI_STATUS (EFIAPI *EFI_ARP_ADD) (EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                         VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
typedef EFI_STATUS (EFIAPI *EFI_ARP_FIND) (EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                          UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                          BOOLEAN Refresh);
typedef EFI_STATUS (EFIAPI *EFI_ARP_DELETE) (EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
typedef EFI_STATUS (EFIAPI *EFI_ARP_FLUSH) (EFI_ARP_PROTOCOL *This);
// SUCCESS with the address on a cache hit; NOT_READY when a request went
// out, ResolvedEvent then signalled with the address (all zero on failure).
typedef EFI_STATUS (EFIAPI *EFI_ARP_REQUEST) (EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                             VOID *TargetHwAddress);
typedef EFI_STATUS (EFIAPI *EFI_ARP_CANCEL) (EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

struct EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
static_assert (sizeof (EFI_ARP_PROTOCOL) == 56);
