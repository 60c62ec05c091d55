// The receive filters of the children.
#include "net/ip/ip4/ip4_deliver.h"

#include "net/ip/ip4/ip4_support.h"

BOOLEAN Ip4ChildAccepts (const EFI_IP4_CONFIG_DATA *Config, const EFI_IPv4_ADDRESS *Groups, UINT32 GroupCount,
                         const IP4_DELIVERY *Datagram) {
  NET_CHECK ((Config != NULL) && (Datagram != NULL) && (Datagram->Head != NULL), return FALSE);
  if (Config->ReceiveTimeout == 0xFFFFFFFF) {
    return FALSE;
  }
  if (Config->AcceptPromiscuous) {
    return TRUE;
  }
  if (Datagram->Cast == IP4_PROMISCUOUS) {
    return FALSE;
  }
  // An ICMP error a child does not take by protocol reaches it as the
  // protocol of the datagram it quotes, when it asked for errors.
  UINT8 Protocol = Datagram->Head->Protocol;
  if ((Protocol == IP4_PROTO_ICMP) && !Config->AcceptAnyProtocol && (Config->DefaultProtocol != IP4_PROTO_ICMP) &&
      Datagram->IcmpError) {
    if (!Config->AcceptIcmpErrors) {
      return FALSE;
    }
    Protocol = Datagram->QuotedProtocol;
  }
  if (!Config->AcceptAnyProtocol && (Protocol != Config->DefaultProtocol)) {
    return FALSE;
  }
  if ((Datagram->Cast >= IP4_LOCAL_BROADCAST) && !Config->AcceptBroadcast) {
    return FALSE;
  }
  if (Datagram->Cast == IP4_MULTICAST) {
    if (!Config->UseDefaultAddress && Datagram->Unnumbered) {
      return TRUE;
    }
    UINT32 Dst = Datagram->Head->Dst;
    for (UINT32 Index = 0; (Groups != NULL) && (Index < GroupCount); Index++) {
      const UINT8 *G = Groups[Index].Addr;
      if ((((UINT32) G[0] << 24) | ((UINT32) G[1] << 16) | ((UINT32) G[2] << 8) | G[3]) == Dst) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return TRUE;
}
