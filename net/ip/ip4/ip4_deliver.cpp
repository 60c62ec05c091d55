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

NET_PACKET *Ip4ChildClone (NET_PACKET *Packet, BOOLEAN RawData, const UINT8 *Header, UINT32 HeadLen) {
  NET_CHECK (Packet != NULL, return NULL);
  if (!RawData) {
    return NetPacketClone (Packet);
  }
  NET_CHECK ((Header != NULL) && (HeadLen >= IP4_MIN_HEADLEN) && (HeadLen <= IP4_MAX_HEADLEN), return NULL);
  // A copy with room for the header: the data may sit in memory lent by the
  // link with no room in front, and the header must not reach other views.
  NET_PACKET *Raw = NetPacketDuplicate (Packet, IP4_MAX_HEADLEN_ROOM);
  if (Raw == NULL) {
    return NULL;
  }
  UINT8 *Front = NetPacketClaimSpace (Raw, HeadLen, TRUE);
  if (Front == NULL) {
    NetPacketRelease (Raw);
    return NULL;
  }
  MemCopy (Front, Header, HeadLen);
  Raw->Ip.Ip4 = (EFI_IP4_HEADER *) Front;
  return Raw;
}

NET_PACKET *Ip4DeliveryPacket (NET_PACKET *Pending, BOOLEAN RawData) {
  NET_CHECK ((Pending != NULL) && (Pending->Vector != NULL), return NULL);
  if ((Pending->RefCnt == 1) && (Pending->Vector->RefCnt == 1)) {
    return Pending;
  }
  // Head room keeps the copy from ever being an empty allocation.
  NET_PACKET *Copy = NetPacketDuplicate (Pending, IP4_MAX_HEADLEN_ROOM);
  if (Copy == NULL) {
    return NULL;
  }
  if (!RawData && (Pending->Ip.Ip4 != NULL)) {
    UINT32 HeadLen = (UINT32) Pending->Ip.Ip4->HeaderLength * 4;
    if ((HeadLen >= IP4_MIN_HEADLEN) && (HeadLen <= IP4_MAX_HEADLEN)) {
      UINT8 *Front = NetPacketClaimSpace (Copy, HeadLen, TRUE);
      if (Front != NULL) {
        MemCopy (Front, Pending->Ip.Ip4, HeadLen);
        Copy->Ip.Ip4 = (EFI_IP4_HEADER *) Front;
        NetPacketTrim (Copy, HeadLen, TRUE);
      }
    }
  }
  NetPacketRelease (Pending);
  return Copy;
}
