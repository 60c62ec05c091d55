// Records every part of the IPv4 driver shares: the header in host order,
// the cast values, the per-packet information kept in a packet's scratch
// area, and the limits.
#pragma once

#include "net/headers.h"
#include "uefi/types.h"

// Protocol numbers the driver handles itself.
#define IP4_PROTO_ICMP 1
#define IP4_PROTO_IGMP 2

#define IP4_MIN_HEADLEN 20
#define IP4_MAX_HEADLEN 60
#define IP4_MAX_OPTLEN  40
#define IP4_MAX_PACKET_SIZE 65535

// Head room of every packet the driver builds for output.
#define IP4_MAX_HEADLEN_ROOM 60

// Fragment field bits.
#define IP4_HEAD_DF_MASK     0x4000
#define IP4_HEAD_MF_MASK     0x2000
#define IP4_HEAD_OFFSET_MASK 0x1FFF

// Cast of a destination (1 promiscuous, 2 local host, 3 multicast, 4
// limited broadcast, 5 subnet broadcast, 6 net broadcast); 4 and up are
// broadcasts.
#define IP4_PROMISCUOUS     1
#define IP4_LOCAL_HOST      2
#define IP4_MULTICAST       3
#define IP4_LOCAL_BROADCAST 4
#define IP4_SUBNET_BROADCAST 5
#define IP4_NET_BROADCAST   6

// Link flags of a received frame.
#define IP4_LINK_BROADCAST   1
#define IP4_LINK_MULTICAST   2
#define IP4_LINK_PROMISCUOUS 4

#define IP4_ALLSYSTEMS_ADDRESS 0xE0000001U  // 224.0.0.1
#define IP4_ALLROUTERS_ADDRESS 0xE0000002U  // 224.0.0.2

// The IPv4 header as the driver works with it: numbers in host order,
// HeadLen in bytes.  The wire layout (EFI_IP4_HEADER) is read and written
// only at the edges.
struct IP4_HEAD {
  UINT8 HeadLen;
  UINT8 Tos;
  UINT16 TotalLen;
  UINT16 Id;
  UINT16 Fragment;
  UINT8 Ttl;
  UINT8 Protocol;
  UINT16 Checksum;
  UINT32 Src;
  UINT32 Dst;
};

// Kept in the ProtocolScratch of every received packet.  Start + Length =
// End always.
struct IP4_PACKET_INFO {
  INTN LinkFlags;
  INTN Cast;
  INTN Start;
  INTN End;
  INTN Length;
  INTN Life;
  EFI_STATUS Status;
};

inline BOOLEAN Ip4IsMulticast (UINT32 Address) { return (Address & 0xF0000000U) == 0xE0000000U; }
inline BOOLEAN Ip4IsLoopback (UINT32 Address) { return (Address >> 24) == 127; }
