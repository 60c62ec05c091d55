// Interface addresses and the cast of received datagrams.
#include "net/ip/ip4/ip4_interface.h"

#include "net/ip/ip4/ip4_support.h"

VOID Ip4InterfaceSetAddressFields (IP4_LINK_INTERFACE *Interface, UINT32 Address, UINT32 Mask) {
  NET_CHECK (Interface != NULL, return);
  Interface->Address = Address;
  Interface->SubnetMask = Mask;
  Interface->SubnetBroadcast = Address | ~Mask;
  Interface->NetBroadcast = Address | ~Mask;
}

INTN Ip4ClassifyAddress (const IP4_LINK_INTERFACE *Interface, UINT32 Dst) {
  NET_CHECK (Interface != NULL, return 0);
  if (Dst == Interface->Address) {
    return IP4_LOCAL_HOST;
  }
  // On a /31 the other address is the peer (RFC 3021), not a broadcast.
  if (Interface->SubnetMask < 0xFFFFFFFE) {
    if (Dst == Interface->SubnetBroadcast) {
      return IP4_SUBNET_BROADCAST;
    }
    if (Dst == Interface->NetBroadcast) {
      return IP4_NET_BROADCAST;
    }
  }
  return 0;
}

INTN Ip4HostCast (LIST_ENTRY *InterfaceList, UINT32 Dst, UINT32 Src, BOOLEAN Promiscuous, IP4_GROUP_TEST HasGroup,
                  VOID *Context) {
  NET_CHECK (InterfaceList != NULL, return 0);
  INTN Start = Promiscuous ? IP4_PROMISCUOUS : 0;
  for (LIST_ENTRY *Node = InterfaceList->ForwardLink; Node != InterfaceList; Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    // A broadcast can't be a sender, so an interface that sees the source as one is passed over;
    // an own address as source is not.
    if (!Interface->Configured || (Ip4ClassifyAddress (Interface, Src) >= IP4_SUBNET_BROADCAST)) {
      continue;
    }
    INTN Class = Ip4ClassifyAddress (Interface, Dst);
    if (Class > Start) {
      return Class;
    }
  }
  if (Dst == 0xFFFFFFFF) {
    for (LIST_ENTRY *Node = InterfaceList->ForwardLink; Node != InterfaceList; Node = Node->ForwardLink) {
      IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
      if (Interface->Configured &&
          ((Src & Interface->SubnetMask) == (Interface->Address & Interface->SubnetMask)) &&
          (Ip4ClassifyAddress (Interface, Src) < IP4_SUBNET_BROADCAST)) {
        return IP4_LOCAL_BROADCAST;
      }
    }
  } else if (Ip4IsMulticast (Dst) && (HasGroup != NULL) && HasGroup (Context, Dst)) {
    return IP4_MULTICAST;
  }
  return Start;
}
