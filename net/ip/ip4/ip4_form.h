// The IPv4 configuration form of each NIC: a form set with one buffer
// store whose answers are built from the configuration protocol when the
// browser asks and written back through it when the user saves.
#pragma once

#include "net/ip/ip4/ip4_driver.h"
#include "protocol/hii_config_access.h"

inline constexpr EFI_GUID gIp4Config2NvDataGuid = {0x9B942747, 0x154E, 0x4D29, {0xA4, 0x36, 0xBF, 0x71, 0x00, 0xC8, 0xB5, 0x3B}};

#define IP4_FORM_CALLBACK_SIGNATURE SIGNATURE_32 ('I', 'F', 'C', 'I')

// Characters of the text fields, the terminator included.
#define IP4_STR_MAX_SIZE 16
#define IP4_DNS_TEXT_MAX 255

#pragma pack(push, 1)
struct IP4_CONFIG2_IFR_NVDATA {
  UINT8 Configured;
  UINT8 DhcpEnabled;
  CHAR16 StationAddress[IP4_STR_MAX_SIZE];
  CHAR16 SubnetMask[IP4_STR_MAX_SIZE];
  CHAR16 GatewayAddress[IP4_STR_MAX_SIZE];
  CHAR16 DnsAddress[IP4_DNS_TEXT_MAX];
};
#pragma pack(pop)
static_assert (sizeof (IP4_CONFIG2_IFR_NVDATA) == 608);
static_assert (OFFSET_OF (IP4_CONFIG2_IFR_NVDATA, DnsAddress) == 98);

// Question ids.
#define IP4_KEY_ENABLE      0x100
#define IP4_KEY_DHCP        0x101
#define IP4_KEY_LOCAL_IP    0x102
#define IP4_KEY_SUBNET_MASK 0x103
#define IP4_KEY_GATEWAY     0x104
#define IP4_KEY_DNS         0x105
#define IP4_KEY_SAVE        0x106

// The values last saved through the form (network order).
struct IP4_FORM_VALUES {
  UINT32 Policy;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS *ManualAddresses;
  UINT32 ManualAddressCount;
  EFI_IPv4_ADDRESS *Gateways;
  UINT32 GatewayCount;
  EFI_IPv4_ADDRESS *DnsServers;
  UINT32 DnsServerCount;
};

struct IP4_FORM_CALLBACK {
  UINT32 Signature;
  EFI_HANDLE ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL *HiiVendorDevicePath;
  EFI_HII_HANDLE HiiHandle;
  IP4_CONFIG2_STATE *State;
  IP4_FORM_VALUES FormValues;
};

// Installs the form for the NIC of State; Unload removes it.
EFI_STATUS Ip4FormInit (IP4_CONFIG2_STATE *State, IP4_FORM_CALLBACK *Form);
VOID Ip4FormUnload (IP4_FORM_CALLBACK *Form);

// Writes the form's values through the configuration protocol.
EFI_STATUS Ip4FormApply (IP4_FORM_CALLBACK *Form, const IP4_CONFIG2_IFR_NVDATA *Values);

// Dotted-decimal text and addresses (network order); the text is read up
// to MaxChars characters at most.
EFI_STATUS Ip4TextToAddress (const CHAR16 *Text, EFI_IPv4_ADDRESS *Address, UINTN MaxChars = 16);
VOID Ip4AddressToText (const EFI_IPv4_ADDRESS *Address, CHAR16 *Text);
// A space-separated list; the array is the caller's to free.
EFI_STATUS Ip4TextToAddressList (const CHAR16 *Text, UINTN MaxChars, EFI_IPv4_ADDRESS **List, UINT32 *Count);
// Leading one bits of a contiguous mask (network order); 0 otherwise.
UINT32 Ip4MaskPrefixLength (const EFI_IPv4_ADDRESS *Mask);
// The DNS servers as form text: each fits whole or is left out, and the
// text is always terminated within its 255 characters.
VOID Ip4DnsListToText (const EFI_IPv4_ADDRESS *Servers, UINTN Count, CHAR16 *Text, UINTN TextChars);

// Shows a validation message and waits for a key; tests replace it.
typedef VOID (*IP4_FORM_POPUP) (const CHAR16 *Message);
extern IP4_FORM_POPUP gIp4FormPopUp;
