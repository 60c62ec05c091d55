// The link interfaces of the IPv4 driver (one per station address in use)
// and the casts of a destination relative to them.  Sending, receiving and
// address resolution through the link are added on these records.
#pragma once

#include "net/ip/ip4/ip4_common.h"
#include "protocol/arp.h"
#include "protocol/managed_network.h"
#include "protocol/simple_network.h"

#define IP4_INTERFACE_SIGNATURE SIGNATURE_32 ('I', 'P', 'I', 'F')

struct IP4_LINK_INTERFACE {
  UINT32 Signature;
  LIST_ENTRY Link;  // in the service's InterfaceList
  INTN RefCnt;
  UINT32 Address;  // host order
  UINT32 SubnetMask;
  UINT32 SubnetBroadcast;
  UINT32 NetBroadcast;
  BOOLEAN Configured;
  EFI_HANDLE Controller;
  EFI_HANDLE Image;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_ARP_PROTOCOL *Arp;
  EFI_HANDLE ArpHandle;
  LIST_ENTRY ArpQues;
  LIST_ENTRY SentFrames;
  VOID *PendingReceive;
  EFI_MAC_ADDRESS StationMac;
  EFI_MAC_ADDRESS BroadcastMac;
  UINT32 HwAddrLen;
  LIST_ENTRY IpInstances;
  BOOLEAN PromiscuousWanted;
};

#define IP4_INTERFACE_FROM_LINK(Node) BASE_CR (Node, IP4_LINK_INTERFACE, Link)

// Stores the address and mask with both broadcasts (address OR NOT mask).
VOID Ip4InterfaceSetAddressFields (IP4_LINK_INTERFACE *Interface, UINT32 Address, UINT32 Mask);

// The class of Dst on one interface: its address (local host), its subnet
// broadcast, its net broadcast, else 0.
INTN Ip4ClassifyAddress (const IP4_LINK_INTERFACE *Interface, UINT32 Dst);

// Whether the service has an IGMP group for a multicast destination.
typedef BOOLEAN (*IP4_GROUP_TEST) (VOID *Context, UINT32 Group);

// The cast of a received datagram on the service's interfaces (list of
// IP4_LINK_INTERFACE): the first configured interface, whose broadcasts do
// not include the source, that the destination belongs to; the limited
// broadcast from a source on one of the subnets; a multicast group of the
// service; else promiscuous when the link is, or 0 (not ours).
INTN Ip4HostCast (LIST_ENTRY *InterfaceList, UINT32 Dst, UINT32 Src, BOOLEAN Promiscuous, IP4_GROUP_TEST HasGroup,
                  VOID *Context);
