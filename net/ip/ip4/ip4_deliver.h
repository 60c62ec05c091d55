// Which children of the IPv4 driver take a received datagram.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "net/ip/netlib/net_buffer.h"
#include "protocol/ip4.h"

// What a child's filters look at besides its settings.
struct IP4_DELIVERY {
  const IP4_HEAD *Head;
  INTN Cast;               // the datagram's cast on the child's interface
  BOOLEAN IcmpError;       // an ICMP message of class error
  UINT8 QuotedProtocol;    // for errors: the protocol of the quoted datagram
  BOOLEAN Unnumbered;      // the interface's address is 0.0.0.0
};

// Whether a configured child with these settings, joined to Groups
// (network order), takes the datagram.  A child that is not promiscuous
// takes only what is addressed to this host (a promiscuous cast is never
// its), whatever another child asked of the link.
BOOLEAN Ip4ChildAccepts (const EFI_IP4_CONFIG_DATA *Config, const EFI_IPv4_ADDRESS *Groups, UINT32 GroupCount,
                         const IP4_DELIVERY *Datagram);

// A child's own packet for a datagram it takes: a clone sharing the data;
// for a raw-data child the header (HeadLen bytes at Header, wire order) in
// front, put on the clone alone so the next child's view is unchanged.
// NULL when memory runs out.
NET_PACKET *Ip4ChildClone (NET_PACKET *Packet, BOOLEAN RawData, const UINT8 *Header, UINT32 HeadLen);

// The packet a receive token gets for a pending one: the packet itself when
// nothing shares it, else a copy (released from the pending one) that keeps
// the header in front of its data for children that are not raw.  Empty
// datagrams are copied like any other.  NULL when memory runs out; the
// pending packet is then untouched.
NET_PACKET *Ip4DeliveryPacket (NET_PACKET *Pending, BOOLEAN RawData);
