// ICMP for the IPv4 driver: the class of each type, the checks a received
// message passes, the quoted header of an error, and the echo reply.
// Sending and dispatching lie above.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/netlib/net_buffer.h"

#define ICMP_ECHO_REPLY   0
#define ICMP_DEST_UNREACHABLE 3
#define ICMP_REDIRECT     5
#define ICMP_ECHO_REQUEST 8
#define ICMP_TYPE_MAX     16

// Bytes of an error message the driver reads: type, code, checksum, the
// fourth word and the quoted header.
#define ICMP_ERROR_HEAD_LENGTH 28

enum class IP4_ICMP_CLASS : UINT8 { Invalid, Error, Query };

enum class IP4_ICMP_REFUSAL : UINT8 {
  None,
  TooShort,     // under 4 bytes, or an error under 28
  UnknownType,  // above 16
  BadChecksum,
  InvalidType,  // a type of class invalid
};

const CHAR8 *Ip4IcmpRefusalText (IP4_ICMP_REFUSAL Reason);

IP4_ICMP_CLASS Ip4IcmpClass (UINT8 Type);

// An error message as the driver reads it.
struct IP4_ICMP_ERROR_HEAD {
  UINT8 Type;
  UINT8 Code;
  UINT32 Fourth;  // host order: a redirect's new gateway
  IP4_HEAD Quoted;  // the quoted datagram's header, host order
};

// Checks a received message (IP header removed): length, type, checksum
// (not tested when the field is 0) and class; for errors also the 28 bytes
// and the quoted header, read into Error when given.  The packet is not
// consumed.
IP4_ICMP_REFUSAL Ip4IcmpCheck (NET_PACKET *Packet, UINT8 *Type, IP4_ICMP_CLASS *Class, IP4_ICMP_ERROR_HEAD *Error);

// Whether an echo request with this cast is answered: only one addressed to
// the driver's own address, so that the host reflects nothing sent to a
// broadcast or multicast address.
BOOLEAN Ip4IcmpAnswersEcho (INTN Cast);

// The reply to an echo request: a copy with 60 bytes of head room, type 0,
// the checksum over the whole message.  NULL when memory runs out.
NET_PACKET *Ip4IcmpBuildEchoReply (NET_PACKET *Request);

struct IP4_LINK_INTERFACE;
struct IP4_ROUTE_SET;

// Whether a redirect's new gateway can be used on the interface the quoted
// datagram left by: a unicast address inside its subnet that is neither
// the interface's own address nor one of its broadcasts.
BOOLEAN Ip4RedirectGatewayUsable (const IP4_LINK_INTERFACE *Interface, UINT32 Gateway);

// Applies a redirect from From to one route table's cache: the record for
// (Dst, Src), when it exists and its next hop is the sender of the
// redirect, takes Gateway as its next hop.  TRUE when a record changed.
BOOLEAN Ip4RouteCacheRedirect (IP4_ROUTE_SET *RouteTable, UINT32 Dst, UINT32 Src, UINT32 From, UINT32 Gateway);
