// ICMP message checks and the echo reply.
#include "net/ip/ip4/ip4_icmp.h"

#include "net/ip/ip4/ip4_interface.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_route.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

// Judges a received ICMP message, builds the answer to an echo and applies a redirect to a cached
// route. Ip4IcmpCheck comes first: it gives the type and class to dispatch on, and for an error
// the quoted header. An echo request is then answered or not by its cast, and
// Ip4IcmpBuildEchoReply makes the reply. A redirect needs Ip4RedirectGatewayUsable before
// Ip4RouteCacheRedirect, because the latter stores the gateway as given.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "too short",
  "unknown type",
  "bad checksum",
  "type not handled",
};
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) IP4_ICMP_REFUSAL::InvalidType + 1);

constexpr IP4_ICMP_CLASS Q = IP4_ICMP_CLASS::Query;
constexpr IP4_ICMP_CLASS E = IP4_ICMP_CLASS::Error;
constexpr IP4_ICMP_CLASS I = IP4_ICMP_CLASS::Invalid;
// Indexed by type: 3, 4, 5, 11 and 12 are errors, and 14 is invalid although its request, 13, is a
// query.
constexpr IP4_ICMP_CLASS kClass[ICMP_TYPE_MAX + 1] = {Q, I, I, E, E, E, I, I, Q, I, I, E, E, Q, I, Q, Q};

IP4_ICMP_REFUSAL Refuse (IP4_ICMP_REFUSAL Why) {
  DEBUG ((DEBUG_INFO, "Ip4: ICMP message dropped: %a\n", Ip4IcmpRefusalText (Why)));
  return Why;
}

}  // namespace

const CHAR8 *Ip4IcmpRefusalText (IP4_ICMP_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

IP4_ICMP_CLASS Ip4IcmpClass (UINT8 Type) { return (Type <= ICMP_TYPE_MAX) ? kClass[Type] : IP4_ICMP_CLASS::Invalid; }

IP4_ICMP_REFUSAL Ip4IcmpCheck (NET_PACKET *Packet, UINT8 *Type, IP4_ICMP_CLASS *Class, IP4_ICMP_ERROR_HEAD *Error) {
  NET_CHECK ((Packet != NULL) && (Type != NULL) && (Class != NULL), return IP4_ICMP_REFUSAL::TooShort);
  BYTE_READER Head = NetPacketPullHeader (Packet, 4);
  *Type = Head.ReadU8 ();
  UINT8 Code = Head.ReadU8 ();
  UINT16 Checksum = (UINT16) Head.ReadLe16 ();
  if (Head.Failed ()) {
    return Refuse (IP4_ICMP_REFUSAL::TooShort);
  }
  if (*Type > ICMP_TYPE_MAX) {
    return Refuse (IP4_ICMP_REFUSAL::UnknownType);
  }
  // A sum that includes a correct checksum field comes to 0xFFFF.
  if ((Checksum != 0) && (NetPacketChecksum (Packet) != 0xFFFF)) {
    return Refuse (IP4_ICMP_REFUSAL::BadChecksum);
  }
  *Class = Ip4IcmpClass (*Type);
  if (*Class == IP4_ICMP_CLASS::Invalid) {
    return Refuse (IP4_ICMP_REFUSAL::InvalidType);
  }
  if (*Class == IP4_ICMP_CLASS::Error) {
    // The first pull covered 4 bytes only; this one asks for 4 + 4 + 20. A 27-byte error leaves
    // Quoted NULL and is refused before Error is touched.
    BYTE_READER Whole = NetPacketPullHeader (Packet, ICMP_ERROR_HEAD_LENGTH);
    Whole.Skip (4);
    UINT32 Fourth = Whole.ReadBe32 ();
    const EFI_IP4_HEADER *Quoted = Whole.View<EFI_IP4_HEADER> ();
    if (Quoted == NULL) {
      return Refuse (IP4_ICMP_REFUSAL::TooShort);
    }
    if (Error != NULL) {
      Error->Type = *Type;
      Error->Code = Code;
      Error->Fourth = Fourth;
      Ip4HeadFromWire (Quoted, &Error->Quoted);
    }
  }
  return IP4_ICMP_REFUSAL::None;
}

BOOLEAN Ip4IcmpAnswersEcho (INTN Cast) { return Cast == IP4_LOCAL_HOST; }

NET_PACKET *Ip4IcmpBuildEchoReply (NET_PACKET *Request) {
  NET_CHECK (Request != NULL, return NULL);
  NET_PACKET *Reply = NetPacketDuplicate (Request, IP4_MAX_HEADLEN_ROOM);
  if (Reply == NULL) {
    return NULL;
  }
  // A duplicate is one block: its first bytes are contiguous.
  BYTE_READER Head = NetPacketPullHeader (Reply, 4);
  UINT8 *Bytes = (UINT8 *) Head.Take (4);
  if (Bytes == NULL) {
    NetPacketRelease (Reply);
    return NULL;
  }
  Bytes[0] = ICMP_ECHO_REPLY;
  // The old checksum must be cleared before summing, or it would be counted into the new one. A
  // request sent without a checksum still gets a reply with one.
  Bytes[2] = 0;
  Bytes[3] = 0;
  UINT16 Sum = (UINT16) ~NetPacketChecksum (Reply);
  MemCopy (Bytes + 2, &Sum, 2);
  return Reply;
}

BOOLEAN Ip4RedirectGatewayUsable (const IP4_LINK_INTERFACE *Interface, UINT32 Gateway) {
  NET_CHECK (Interface != NULL, return FALSE);
  if (!Interface->Configured || (Interface->Address == 0) || (Gateway == 0) || (Gateway == 0xFFFFFFFF) ||
      Ip4IsMulticast (Gateway) || Ip4IsLoopback (Gateway)) {
    return FALSE;
  }
  if ((Gateway & Interface->SubnetMask) != (Interface->Address & Interface->SubnetMask)) {
    return FALSE;
  }
  return Ip4ClassifyAddress (Interface, Gateway) == 0;
}

BOOLEAN Ip4RouteCacheRedirect (IP4_ROUTE_SET *RouteTable, UINT32 Dst, UINT32 Src, UINT32 From, UINT32 Gateway) {
  NET_CHECK (RouteTable != NULL, return FALSE);
  IP4_ROUTE_CACHE_RECORD *Cache = Ip4FindRouteCache (RouteTable, Dst, Src);
  if ((Cache == NULL) || (Cache->NextHop != From)) {
    return FALSE;
  }
  Cache->NextHop = Gateway;
  return TRUE;
}
