// The DNSv4 and DNSv6 protocols and their service bindings: a child
// configured with its servers turns host names into addresses (and back)
// through tokens whose events signal completion; Poll moves them on.
#pragma once

#include "protocol/service_binding.h"
#include "protocol/simple_network.h"
#include "uefi/types.h"

// Describes parallel DNS interfaces for IPv4 and IPv6, each with its own configuration, cache,
// answer and token types. A caller configures a child, submits a lookup with a token, and calls
// Poll until the token's event fires; then Status tells whether RspData holds an answer. The token
// belongs to the pending request until that moment, so it must stay in memory. The two families
// look alike but differ in field order and widths, so their structures cannot be exchanged.
inline constexpr EFI_GUID gEfiDns4ServiceBindingProtocolGuid = {0xB625B186, 0xE063, 0x44F7, {0x89, 0x05, 0x6A, 0x74, 0xDC, 0x6F, 0x52, 0xB4}};
inline constexpr EFI_GUID gEfiDns4ProtocolGuid = {0xAE3D28CC, 0xE05B, 0x4FA1, {0xA0, 0x11, 0x7E, 0xB5, 0x5A, 0x3F, 0x14, 0x01}};
inline constexpr EFI_GUID gEfiDns6ServiceBindingProtocolGuid = {0x7F1647C8, 0xB76E, 0x44B2, {0xA5, 0x65, 0xF7, 0x0F, 0xF1, 0x9C, 0xD1, 0x9E}};
inline constexpr EFI_GUID gEfiDns6ProtocolGuid = {0xCA37BC1F, 0xA327, 0x4AE9, {0x82, 0x8A, 0x8C, 0x40, 0xD8, 0x50, 0x6A, 0x17}};

struct EFI_DNS4_CONFIG_DATA {
  UINTN DnsServerListCount;
  EFI_IPv4_ADDRESS *DnsServerList;
  // TRUE takes the station address and mask from the interface's default setting, so StationIp and
  // SubnetMask matter only when this is FALSE.
  BOOLEAN UseDefaultSetting;
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;  // 17 (UDP) or 6 (TCP)
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;
  UINT32 RetryCount;     // 0: the protocol's default
  UINT32 RetryInterval;  // seconds; 0: the protocol's default
};
// The addresses have byte alignment: two BOOLEANs and Protocol fill 16 to 18, and StationIp
// follows at 19 without padding.
static_assert (OFFSET_OF (EFI_DNS4_CONFIG_DATA, StationIp) == 19);
static_assert (OFFSET_OF (EFI_DNS4_CONFIG_DATA, LocalPort) == 28);
static_assert (sizeof (EFI_DNS4_CONFIG_DATA) == 40);

// Has no SubnetMask or UseDefaultSetting, and its server count is a UINT32 placed after the port.
// It is 40 bytes like the IPv4 form, so a size check cannot tell them apart.
struct EFI_DNS6_CONFIG_DATA {
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;
  EFI_IPv6_ADDRESS StationIp;
  UINT16 LocalPort;
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 RetryCount;
  UINT32 RetryInterval;
};
static_assert (OFFSET_OF (EFI_DNS6_CONFIG_DATA, LocalPort) == 18);
static_assert (OFFSET_OF (EFI_DNS6_CONFIG_DATA, DnsServerList) == 24);
static_assert (sizeof (EFI_DNS6_CONFIG_DATA) == 40);

struct EFI_DNS4_CACHE_ENTRY {
  CHAR16 *HostName;
  EFI_IPv4_ADDRESS *IpAddress;
  // Seconds the entry stays cached; 0 keeps it permanently.
  UINT32 Timeout;
};

struct EFI_DNS6_CACHE_ENTRY {
  CHAR16 *HostName;
  EFI_IPv6_ADDRESS *IpAddress;
  UINT32 Timeout;
};

// Holds two server lists, one inside DnsConfigData and one here. Each goes with its own count, and
// the counts differ in width (UINTN and UINT32).
struct EFI_DNS4_MODE_DATA {
  EFI_DNS4_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv4_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS4_CACHE_ENTRY *DnsCacheList;
};

struct EFI_DNS6_MODE_DATA {
  EFI_DNS6_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv6_ADDRESS *DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS6_CACHE_ENTRY *DnsCacheList;
};

// Answers, allocated from pool by the protocol and freed by the caller.
struct DNS_HOST_TO_ADDR_DATA {
  CHAR16 *HostName;
  UINT32 IpCount;
  // A separate allocation of IpCount entries; free it before the record, which holds the only
  // pointer to it.
  EFI_IPv4_ADDRESS *IpList;
};

struct DNS6_HOST_TO_ADDR_DATA {
  CHAR16 *HostName;
  UINT32 IpCount;
  EFI_IPv6_ADDRESS *IpList;
};

struct DNS_ADDR_TO_HOST_DATA {
  EFI_IPv4_ADDRESS HostIpAddress;
  CHAR16 *HostName;
};

struct DNS6_ADDR_TO_HOST_DATA {
  EFI_IPv6_ADDRESS HostIpAddress;
  CHAR16 *HostName;
};

// Names here are CHAR8, unlike the CHAR16 host names elsewhere. RData is raw data bounded by
// DataLength, so it must not be read as a terminated string.
struct DNS_RESOURCE_RECORD {
  CHAR8 *QName;
  UINT16 QType;
  UINT16 QClass;
  UINT32 TTL;
  UINT16 DataLength;
  CHAR8 *RData;
};

struct DNS_GENERAL_LOOKUP_DATA {
  UINTN RRCount;
  DNS_RESOURCE_RECORD *RRList;
};

struct EFI_DNS4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  // Nothing in the token says which member is valid; the call that took it does. HostNameToIp
  // fills H2AData, IpToHostName A2HData and GeneralLookUp GLookupData, so reading another member
  // misinterprets the pointer.
  union {
    DNS_HOST_TO_ADDR_DATA *H2AData;
    DNS_ADDR_TO_HOST_DATA *A2HData;
    DNS_GENERAL_LOOKUP_DATA *GLookupData;
  } RspData;
};

struct EFI_DNS6_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  union {
    DNS6_HOST_TO_ADDR_DATA *H2AData;
    DNS6_ADDR_TO_HOST_DATA *A2HData;
    DNS_GENERAL_LOOKUP_DATA *GLookupData;
  } RspData;
};
static_assert (OFFSET_OF (EFI_DNS4_COMPLETION_TOKEN, RspData) == 24);

struct EFI_DNS4_PROTOCOL;
struct EFI_DNS6_PROTOCOL;

struct EFI_DNS4_PROTOCOL {
  EFI_STATUS (EFIAPI *GetModeData) (EFI_DNS4_PROTOCOL *This, EFI_DNS4_MODE_DATA *DnsModeData);
  EFI_STATUS (EFIAPI *Configure) (EFI_DNS4_PROTOCOL *This, EFI_DNS4_CONFIG_DATA *DnsConfigData);
  EFI_STATUS (EFIAPI *HostNameToIp) (EFI_DNS4_PROTOCOL *This, CHAR16 *HostName, EFI_DNS4_COMPLETION_TOKEN *Token);
  EFI_STATUS (EFIAPI *IpToHostName) (EFI_DNS4_PROTOCOL *This, EFI_IPv4_ADDRESS IpAddress,
                                     EFI_DNS4_COMPLETION_TOKEN *Token);
  EFI_STATUS (EFIAPI *GeneralLookUp) (EFI_DNS4_PROTOCOL *This, CHAR8 *QName, UINT16 QType, UINT16 QClass,
                                      EFI_DNS4_COMPLETION_TOKEN *Token);
  // DeleteFlag TRUE removes the matching entry. When adding, Override decides whether an existing
  // match is replaced or the call is refused. The entry is passed by value, but its name and
  // address are still pointers to the caller's data.
  EFI_STATUS (EFIAPI *UpdateDnsCache) (EFI_DNS4_PROTOCOL *This, BOOLEAN DeleteFlag, BOOLEAN Override,
                                       EFI_DNS4_CACHE_ENTRY DnsCacheEntry);
  EFI_STATUS (EFIAPI *Poll) (EFI_DNS4_PROTOCOL *This);
  // A NULL Token cancels all pending requests of this child; a cancelled token completes with
  // EFI_ABORTED.
  EFI_STATUS (EFIAPI *Cancel) (EFI_DNS4_PROTOCOL *This, EFI_DNS4_COMPLETION_TOKEN *Token);
};

struct EFI_DNS6_PROTOCOL {
  EFI_STATUS (EFIAPI *GetModeData) (EFI_DNS6_PROTOCOL *This, EFI_DNS6_MODE_DATA *DnsModeData);
  EFI_STATUS (EFIAPI *Configure) (EFI_DNS6_PROTOCOL *This, EFI_DNS6_CONFIG_DATA *DnsConfigData);
  EFI_STATUS (EFIAPI *HostNameToIp) (EFI_DNS6_PROTOCOL *This, CHAR16 *HostName, EFI_DNS6_COMPLETION_TOKEN *Token);
  EFI_STATUS (EFIAPI *IpToHostName) (EFI_DNS6_PROTOCOL *This, EFI_IPv6_ADDRESS IpAddress,
                                     EFI_DNS6_COMPLETION_TOKEN *Token);
  EFI_STATUS (EFIAPI *GeneralLookUp) (EFI_DNS6_PROTOCOL *This, CHAR8 *QName, UINT16 QType, UINT16 QClass,
                                      EFI_DNS6_COMPLETION_TOKEN *Token);
  EFI_STATUS (EFIAPI *UpdateDnsCache) (EFI_DNS6_PROTOCOL *This, BOOLEAN DeleteFlag, BOOLEAN Override,
                                       EFI_DNS6_CACHE_ENTRY DnsCacheEntry);
  EFI_STATUS (EFIAPI *Poll) (EFI_DNS6_PROTOCOL *This);
  EFI_STATUS (EFIAPI *Cancel) (EFI_DNS6_PROTOCOL *This, EFI_DNS6_COMPLETION_TOKEN *Token);
};
