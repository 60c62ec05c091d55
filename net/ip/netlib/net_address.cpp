// IPv4 and IPv6 address predicates.
#include "net/ip/netlib/net_address.h"

#include "net/ip/netlib/net_support.h"

UINT32 NetIp4MaskLength (UINT32 Mask) {
  // Contiguous masks are leading ones followed only by zeros.
  UINT32 Ones = 0;
  while ((Ones < 32) && ((Mask & (0x80000000U >> Ones)) != 0)) {
    Ones++;
  }
  // Zero ones is handled apart because shifting a 32-bit value by 32 is undefined.
  UINT32 Expected = (Ones == 0) ? 0 : (UINT32) (0xFFFFFFFFU << (32 - Ones));
  return (Mask == Expected) ? Ones : NET_IP4_MASK_NOT_CONTIGUOUS;
}

UINT32 NetIp4Class (UINT32 Address) {
  UINT8 Top = (UINT8) (Address >> 24);
  if (Top < 128) {
    return NET_IP4_CLASS_A;
  }
  if (Top < 192) {
    return NET_IP4_CLASS_B;
  }
  if (Top < 224) {
    return NET_IP4_CLASS_C;
  }
  if (Top < 240) {
    return NET_IP4_CLASS_D;
  }
  return NET_IP4_CLASS_E;
}

BOOLEAN NetIp4IsUsableHost (UINT32 Address, UINT32 Mask) {
  // A zero mask is a caller's error; after the assertion it is checked as a
  // /0 network, which keeps 0 and the all-ones host part out.
  ASSERT (Mask != 0);
  if ((Address == 0) || (Address == 0xFFFFFFFF)) {
    return FALSE;
  }
  UINT32 Length = NetIp4MaskLength (Mask);
  if (Length < 31) {
    UINT32 Host = Address & ~Mask;
    if ((Host == 0) || (Host == ~Mask)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN NetIp6IsValidUnicast (const EFI_IPv6_ADDRESS *Address) {
  NET_CHECK (Address != NULL, return FALSE);
  if (Address->Addr[0] == 0xFF) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < 15; Index++) {
    if (Address->Addr[Index] != 0) {
      return TRUE;
    }
  }
  // With fifteen zero bytes, 0 is the unspecified address and 1 is loopback.
  return (BOOLEAN) (Address->Addr[15] > 1);
}

BOOLEAN NetIp6IsUnspecifiedAddr (const EFI_IPv6_ADDRESS *Address) {
  NET_CHECK (Address != NULL, return FALSE);
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Address->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN NetIp6IsLinkScopeAddr (const EFI_IPv6_ADDRESS *Address) {
  NET_CHECK (Address != NULL, return FALSE);
  if ((Address->Addr[0] != 0xFE) || (Address->Addr[1] != 0x80)) {
    return FALSE;
  }
  // Requires fe80::/64, so fe80:1:: is refused.
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Address->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN NetIp6PrefixEqual (const EFI_IPv6_ADDRESS *A, const EFI_IPv6_ADDRESS *B, UINT8 PrefixLength) {
  // Host routes (/128) are legitimate, so 128 is a valid length here.
  NET_CHECK ((A != NULL) && (B != NULL), return FALSE);
  NET_CHECK (PrefixLength <= 128, return FALSE);
  if (PrefixLength == 0) {
    return TRUE;
  }
  UINT32 Bytes = PrefixLength / 8;
  UINT32 Bits = PrefixLength % 8;
  if (MemCompare (A, B, Bytes) != 0) {
    return FALSE;
  }
  if (Bits > 0) {
    // For /20, two whole bytes are compared, then the third under 0xF0.
    UINT8 Mask = (UINT8) (0xFF << (8 - Bits));
    return (BOOLEAN) ((A->Addr[Bytes] & Mask) == (B->Addr[Bytes] & Mask));
  }
  return TRUE;
}
