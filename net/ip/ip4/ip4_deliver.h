// Which children of the IPv4 driver take a received datagram.
#pragma once

#include "net/ip/ip4/ip4_common.h"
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
