// IPv4 and IPv6 address predicates, the IPv6 text forms and the parser of
// IPv6 address lists.  IPv4 addresses here are in host byte order; IPv6
// addresses are 16 bytes in network order.
#pragma once

#include "uefi/types.h"

// Mask lengths 0..32; NetIp4MaskLength gives this for a mask that is not
// contiguous.
#define NET_IP4_MASK_NOT_CONTIGUOUS 33

#define NET_IP4_CLASS_A 1
#define NET_IP4_CLASS_B 2
#define NET_IP4_CLASS_C 3
#define NET_IP4_CLASS_D 4
#define NET_IP4_CLASS_E 5

// Characters of the longest IPv6 text form, terminator included.
#define NET_IP6_TEXT_CHARS 40

// One entry of a parsed address list.
struct NET_IP6_ADDRESS_ENTRY {
  LIST_ENTRY Link;
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
};

UINT32 NetIp4MaskLength (UINT32 Mask);
UINT32 NetIp4Class (UINT32 Address);
BOOLEAN NetIp4IsUsableHost (UINT32 Address, UINT32 Mask);

BOOLEAN NetIp6IsValidUnicast (const EFI_IPv6_ADDRESS *Address);
BOOLEAN NetIp6IsUnspecifiedAddr (const EFI_IPv6_ADDRESS *Address);
BOOLEAN NetIp6IsLinkScopeAddr (const EFI_IPv6_ADDRESS *Address);

// TRUE when the first PrefixLength bits (0..128) of A and B are equal.
BOOLEAN NetIp6PrefixEqual (const EFI_IPv6_ADDRESS *A, const EFI_IPv6_ADDRESS *B, UINT8 PrefixLength);

// The eight groups in upper-case hexadecimal joined by ":", the longest run
// of three or more zero groups written as "::".  StringSize is the room in
// bytes; BUFFER_TOO_SMALL when the text and its terminator do not fit.
EFI_STATUS NetIp6FormatText (const EFI_IPv6_ADDRESS *Address, CHAR16 *String, UINTN StringSize);

// Whole text to an address; INVALID_PARAMETER unless all of it is one
// address (without a prefix).
EFI_STATUS NetTextToIp6 (const CHAR16 *String, EFI_IPv6_ADDRESS *Address);

// As NetTextToIp6 with an optional "/prefix"; PrefixLength is 0xFF when none
// was given.
EFI_STATUS NetTextToIp6Prefix (const CHAR16 *String, EFI_IPv6_ADDRESS *Address, UINT8 *PrefixLength);

// Parses space-separated unicast addresses, each with an optional prefix
// length (absent: 0), into a list of NET_IP6_ADDRESS_ENTRY (earlier entries
// are freed first).  Any bad token leaves the list empty.
EFI_STATUS NetIp6ParseAddressList (const CHAR16 *String, LIST_ENTRY *ListHead, UINT32 *Count);

// Frees every entry of a parsed address list.
VOID NetIp6FreeAddressList (LIST_ENTRY *ListHead);
