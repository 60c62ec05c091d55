// IPv4 input as the driver runs it: each received frame is checked,
// reassembled, handed to ICMP, IGMP or the children that take it, and the
// next receive is posted.  Delivery to receive tokens, the recycling of
// what was handed up, the echo reply and redirects, and IGMP membership
// through the managed network live here as well.
#include "net/ip/ip4/ip4_deliver.h"
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_icmp.h"
#include "net/ip/ip4/ip4_ipsec.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

// Per-packet state lives in the packet's scratch area, so a pointer from here belongs to one
// packet and must be fetched again when another packet takes its place.
IP4_PACKET_INFO *InfoOf (NET_PACKET *Packet) { return NetPacketScratch<IP4_PACKET_INFO> (Packet); }

// Callback for Ip4HostCast. It asks about groups joined on the link by whichever child; the
// narrower question of whether one child joined is left to Ip4ChildAccepts.
BOOLEAN HasGroup (VOID *Context, UINT32 Group) {
  return Ip4IgmpFindGroup (&((IP4_NIC_SERVICE *) Context)->Igmp, Group) != NULL;
}

// Input runs only while a receive is posted, so the paths that finish with a frame call this.
// EFI_ALREADY_STARTED just means one is posted already and is not reported.
VOID PostReceive (IP4_NIC_SERVICE *Service) {
  if ((Service->State != IP4_SERVICE_DESTROY) && (Service->DefaultIf != NULL)) {
    EFI_STATUS Status = Ip4InterfaceReceive (Service->DefaultIf, Ip4InputFrame, Service);
    if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
      DEBUG ((DEBUG_ERROR, "Ip4: cannot post a receive: %r\n", Status));
    }
  }
}

// Rewrites the wire header of a reassembled datagram so children see its
// whole length and no fragment bits.
VOID RewriteWireHeader (NET_PACKET *Packet, IP4_HEAD *Head) {
  if (Packet->Ip.Ip4 == NULL) {
    return;
  }
  // The checksum is computed over the header with its own field zero, then stored as the
  // complement. Head is changed too, so the caller's copy ends with Checksum 0.
  Head->Checksum = 0;
  Ip4HeadToWire (Head, Packet->Ip.Ip4);
  Packet->Ip.Ip4->Checksum = (UINT16) ~NetChecksumBlock ((const UINT8 *) Packet->Ip.Ip4, Head->HeadLen);
}

// Checks the datagram at the start of *Packet, casts it and collects
// fragments; TRUE with the whole datagram's payload in *Packet, else the
// packet was dropped or is held for reassembly.
BOOLEAN AcceptDatagram (IP4_NIC_SERVICE *Service, NET_PACKET **Packet, IP4_HEAD *Head, const UINT8 **Option,
                        UINT32 *OptLen) {
  BOOLEAN AllowZero = Service->Config2.Policy == Ip4Config2PolicyDhcp;
  IP4_REFUSAL Refusal = Ip4ParseHeader (*Packet, AllowZero, Head, Option, OptLen);
  if (Refusal != IP4_REFUSAL::None) {
    NetPacketRelease (*Packet);
    return FALSE;
  }
  // The cast is settled before reassembly, so a fragment that is not for this host (cast 0) is
  // dropped without taking up reassembly space.
  InfoOf (*Packet)->Cast = Ip4HostCast (&Service->InterfaceList, Head->Dst, Head->Src,
                                        Service->MnpSettings.EnablePromiscuousReceive, HasGroup, Service);
  if (InfoOf (*Packet)->Cast == 0) {
    NetPacketRelease (*Packet);
    return FALSE;
  }
  // Either mark is enough: a first fragment has offset 0 but more fragments set, a last one has a
  // nonzero offset and the bit clear. A datagram with neither goes straight through.
  if (((Head->Fragment & IP4_HEAD_MF_MASK) != 0) || ((Head->Fragment & IP4_HEAD_OFFSET_MASK) != 0)) {
    *Packet = Ip4FragmentCollect (&Service->Assemble, *Packet, Head, &Refusal);
    if (*Packet == NULL) {
      return FALSE;
    }
    // The packet may now be a different one, so the options are located again in its own header;
    // pointers from the parse could refer to a fragment's buffer. A HeadLen of 24 gives OptLen 4,
    // and 20 gives 0 and a NULL Option.
    RewriteWireHeader (*Packet, Head);
    *OptLen = Head->HeadLen - IP4_MIN_HEADLEN;
    *Option = (*OptLen > 0) ? (const UINT8 *) (*Packet)->Ip.Ip4 + IP4_MIN_HEADLEN : NULL;
  }
  return TRUE;
}

// Runs when the child signals RecycleSignal to give the data back. Until then the wrap keeps the
// packet alive, since RxData points straight into its buffers. The wrap is freed last because the
// packet and the event are reached through it.
VOID EFIAPI RecycleNotify (EFI_EVENT, VOID *Context) {
  IP4_RECEIVE_WRAP *Wrap = (IP4_RECEIVE_WRAP *) Context;
  IP4_CHILD_INSTANCE *Instance = Wrap->Instance;
  {
    // Only the unlinking needs the lock, which Ip4ChildDeliver also takes when it adds to
    // HandedUp; the lock is dropped before anything is freed.
    TPL_LOCK_GUARD Lock (&Instance->HandUpLock);
    ListUnlinkNode (&Wrap->Link);
  }
  NetPacketRelease (Wrap->Packet);
  gBS->CloseEvent (Wrap->RxData.RecycleSignal);
  PoolFree (Wrap);
}

// Builds what a receive token hands to the child. On NULL the packet still belongs to the caller;
// on success the wrap owns it until RecycleNotify.
IP4_RECEIVE_WRAP *WrapPacket (IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet) {
  UINT32 Count = Packet->BlockOpNum;
  // The structure already has room for one fragment entry, so a packet of 3 blocks needs 2 more.
  // Zero blocks is handled apart because Count - 1 would wrap around.
  UINTN Size = sizeof (IP4_RECEIVE_WRAP) + sizeof (EFI_IP4_FRAGMENT_DATA) * (Count > 0 ? Count - 1 : 0);
  IP4_RECEIVE_WRAP *Wrap = (IP4_RECEIVE_WRAP *) PoolAllocZeroed (Size);
  if (Wrap == NULL) {
    return NULL;
  }
  ListHeadInit (&Wrap->Link);
  Wrap->Instance = Instance;
  Wrap->Packet = Packet;
  EFI_IP4_RECEIVE_DATA *RxData = &Wrap->RxData;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleNotify, Wrap, &RxData->RecycleSignal))) {
    PoolFree (Wrap);
    return NULL;
  }
  // A raw-data child gets no separate header fields: its header is already the first part of the
  // data. For the others these pointers lead into the packet, not into a copy.
  if (!Instance->Settings.RawData && (Packet->Ip.Ip4 != NULL)) {
    RxData->Header = Packet->Ip.Ip4;
    RxData->HeaderLength = (UINT32) Packet->Ip.Ip4->HeaderLength * 4;
    RxData->OptionsLength = RxData->HeaderLength - IP4_MIN_HEADLEN;
    RxData->Options = (RxData->OptionsLength > 0) ? (UINT8 *) Packet->Ip.Ip4 + IP4_MIN_HEADLEN : NULL;
  }
  RxData->DataLength = Packet->TotalSize;
  // NetPacketToFragments writes its own entry type straight into the protocol's table, so the two
  // types must stay alike.
  static_assert (sizeof (NET_EXT_FRAGMENT) == sizeof (EFI_IP4_FRAGMENT_DATA));
  // Passed in as the table's capacity and read back as the number of entries filled.
  UINT32 Fragments = Count;
  NetPacketToFragments (Packet, (NET_EXT_FRAGMENT *) RxData->FragmentTable, &Fragments);
  RxData->FragmentCount = Fragments;
  return Wrap;
}

// The cast of the datagram as the children on one interface see it.
INTN LocalCast (IP4_LINK_INTERFACE *Interface, const IP4_HEAD *Head, INTN Cast) {
  if ((Cast == IP4_MULTICAST) || (Cast == IP4_LOCAL_BROADCAST)) {
    return Cast;
  }
  // With no address there is nothing to compare the destination with, so what the service accepted
  // counts as addressed to this interface.
  if (Interface->Address == 0) {
    return IP4_LOCAL_HOST;
  }
  INTN Local = Ip4ClassifyAddress (Interface, Head->Dst);
  // The datagram is not for this interface, but a child on it asked for promiscuous receive.
  // Ip4ChildAccepts then lets only promiscuous children have it.
  if ((Local == 0) && Interface->PromiscuousWanted) {
    return IP4_PROMISCUOUS;
  }
  return Local;
}

VOID IcmpRedirect (IP4_NIC_SERVICE *Service, const IP4_HEAD *Head, const IP4_ICMP_ERROR_HEAD *Error) {
  for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
       Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    // The quoted source is the sender of the datagram that caused the redirect, so it must be the
    // address of one of our configured interfaces; otherwise the message changes nothing.
    if (!Interface->Configured || (Interface->Address != Error->Quoted.Src)) {
      continue;
    }
    if (!Ip4RedirectGatewayUsable (Interface, Error->Fourth)) {
      DEBUG ((DEBUG_INFO, "Ip4: redirect to an unusable gateway ignored\n"));
      return;
    }
    // The driver's own cache and each child's.
    Ip4RouteCacheRedirect (Service->DefaultRoutes, Error->Quoted.Dst, Error->Quoted.Src, Head->Src, Error->Fourth);
    for (LIST_ENTRY *Child = Interface->IpInstances.ForwardLink; Child != &Interface->IpInstances;
         Child = Child->ForwardLink) {
      IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_INTERFACE_LINK (Child);
      if (Instance->OwnRoutes != NULL) {
        Ip4RouteCacheRedirect (Instance->OwnRoutes, Error->Quoted.Dst, Error->Quoted.Src, Head->Src, Error->Fourth);
      }
    }
    return;
  }
}

// The request stays with the caller, which releases it whether or not a reply could be built.
VOID IcmpEchoReply (IP4_NIC_SERVICE *Service, const IP4_HEAD *Head, NET_PACKET *Request) {
  NET_PACKET *Reply = Ip4IcmpBuildEchoReply (Request);
  if (Reply == NULL) {
    return;
  }
  IP4_HEAD Out;
  MemZero (&Out, sizeof (Out));
  Out.Ttl = 64;
  Out.Protocol = IP4_PROTO_ICMP;
  Out.Src = 0;
  Out.Dst = Head->Src;
  EFI_STATUS Status = Ip4SendDatagram (Service, NULL, Reply, &Out, NULL, 0, 0, Ip4SysPacketSent, NULL);
  // A refused send leaves the reply with this function. After an accepted one it must not be
  // touched here; Ip4SysPacketSent is the completion callback.
  if (EFI_ERROR (Status)) {
    NetPacketRelease (Reply);
  }
}

// Takes over the packet: each path either releases it or passes it to Ip4DispatchToChildren, which
// does.
VOID IcmpInput (IP4_NIC_SERVICE *Service, const IP4_HEAD *Head, NET_PACKET *Packet, const UINT8 *Option,
                UINT32 OptLen) {
  UINT8 Type = 0;
  IP4_ICMP_CLASS Class = IP4_ICMP_CLASS::Invalid;
  // Read only in the redirect branch, after Ip4IcmpCheck has accepted the message as an error.
  IP4_ICMP_ERROR_HEAD Error;
  IP4_ICMP_REFUSAL Refusal = Ip4IcmpCheck (Packet, &Type, &Class, &Error);
  if (Refusal != IP4_ICMP_REFUSAL::None) {
    NetPacketRelease (Packet);
    return;
  }
  if (Class == IP4_ICMP_CLASS::Error) {
    if (Type == ICMP_REDIRECT) {
      IcmpRedirect (Service, Head, &Error);
      NetPacketRelease (Packet);
      DispatchDeferredCalls ();
      return;
    }
    // This status has two readers: Ip4DispatchToChildren uses it to match the quoted protocol, and
    // Ip4ChildDeliver reports it in the child's token.
    InfoOf (Packet)->Status = EFI_ICMP_ERROR;
    Ip4DispatchToChildren (Service, Head, Packet, Option, OptLen);
    return;
  }
  // Echo requests end here even when the cast forbids an answer, so children do not see them.
  // Other queries and replies go on to the children.
  if (Type == ICMP_ECHO_REQUEST) {
    if (Ip4IcmpAnswersEcho (InfoOf (Packet)->Cast)) {
      IcmpEchoReply (Service, Head, Packet);
    }
    NetPacketRelease (Packet);
    DispatchDeferredCalls ();
    return;
  }
  Ip4DispatchToChildren (Service, Head, Packet, Option, OptLen);
}

// Fits Ip4IgmpSendReport to the callback that Ip4IgmpTick expects; the callback has no result, so
// a failed send is not passed on.
VOID IgmpReport (VOID *Context, UINT32 Group) { Ip4IgmpSendReport ((IP4_NIC_SERVICE *) Context, Group); }

EFI_STATUS GroupMac (IP4_NIC_SERVICE *Service, UINT32 Group, EFI_MAC_ADDRESS *Mac) {
  EFI_IP_ADDRESS Ip;
  // An IPv4 address fills only 4 bytes of this union, so the rest is cleared before the managed
  // network reads it. The FALSE below says the address is not IPv6.
  MemZero (&Ip, sizeof (Ip));
  EFI_IPv4_ADDRESS Net = Ip4ToNet (Group);
  MemCopy (&Ip, &Net, 4);
  return Service->Mnp->McastIpToMac (Service->Mnp, FALSE, &Ip, Mac);
}

}  // namespace

VOID Ip4InputFrame (IP4_CHILD_INSTANCE *, NET_PACKET *Packet, EFI_STATUS IoStatus, UINT32 LinkFlags, VOID *Context) {
  IP4_NIC_SERVICE *Service = (IP4_NIC_SERVICE *) Context;
  NET_CHECK ((Service != NULL) && (Service->Signature == IP4_SERVICE_SIGNATURE), return);
  // The packet may be NULL only on this path; everything below relies on having one.
  if (EFI_ERROR (IoStatus) || (Service->State == IP4_SERVICE_DESTROY)) {
    if (Packet != NULL) {
      NetPacketRelease (Packet);
    }
    return;
  }
  IP4_PACKET_INFO *Info = InfoOf (Packet);
  MemZero (Info, sizeof (*Info));
  Info->LinkFlags = LinkFlags;

  IP4_HEAD Head;
  const UINT8 *Option = NULL;
  UINT32 OptLen = 0;
  // Packet is passed by address because reassembly can replace it. On FALSE it is already released
  // or held for more fragments, so only the next receive is left to post.
  if (!AcceptDatagram (Service, &Packet, &Head, &Option, &OptLen)) {
    PostReceive (Service);
    return;
  }
  if (Ip4IpSecInstalled ()) {
    EFI_STATUS Status = Ip4IpSecApply (Service, &Head, &Packet, &Option, &OptLen, EfiIPsecInBound, NULL);
    if (EFI_ERROR (Status)) {
      NetPacketRelease (Packet);
      PostReceive (Service);
      return;
    }
    // A tunnel taken off: the inner datagram is checked as a received one.
    if (Ip4IpSecTunnelled (&Head) && !AcceptDatagram (Service, &Packet, &Head, &Option, &OptLen)) {
      PostReceive (Service);
      return;
    }
  }
  // The scratch area is looked up again instead of using Info, since reassembly or IPsec may have
  // put another packet in Packet. EFI_SUCCESS is the default that IcmpInput overrides for errors.
  InfoOf (Packet)->Status = EFI_SUCCESS;
  if (Head.Protocol == IP4_PROTO_ICMP) {
    IcmpInput (Service, &Head, Packet, Option, OptLen);
  } else if (Head.Protocol == IP4_PROTO_IGMP) {
    IP4_IGMP_REFUSAL Why = Ip4IgmpApply (&Service->Igmp, Packet);
    if (Why != IP4_IGMP_REFUSAL::None) {
      DEBUG ((DEBUG_INFO, "Ip4: IGMP message dropped: %a\n", Ip4IgmpRefusalText (Why)));
    }
    NetPacketRelease (Packet);
  } else {
    Ip4DispatchToChildren (Service, &Head, Packet, Option, OptLen);
  }
  // Deferred calls run before the next receive is posted, so work queued by this frame comes ahead
  // of the next frame.
  DispatchDeferredCalls ();
  PostReceive (Service);
}

// Consumes Packet whatever the result, so a caller must not release it on EFI_NOT_FOUND. It works
// in two passes: the first queues a clone for each child that accepts, the second matches queues
// with waiting tokens.
EFI_STATUS Ip4DispatchToChildren (IP4_NIC_SERVICE *Service, const IP4_HEAD *Head, NET_PACKET *Packet,
                                  const UINT8 *Option, UINT32 OptLen) {
  (VOID) Option;
  (VOID) OptLen;
  IP4_PACKET_INFO *Info = InfoOf (Packet);
  IP4_DELIVERY Datagram;
  MemZero (&Datagram, sizeof (Datagram));
  Datagram.Head = Head;
  if ((Head->Protocol == IP4_PROTO_ICMP) && (Info->Status == EFI_ICMP_ERROR)) {
    Datagram.IcmpError = TRUE;
    // The quoted header's protocol byte sits 8 + 9 bytes into the message.
    UINT8 Quoted = 0;
    // If the message is too short for this byte, QuotedProtocol keeps the 0 from MemZero.
    if (NetPacketCopyOut (Packet, 8 + 9, 1, &Quoted) == 1) {
      Datagram.QuotedProtocol = Quoted;
    }
  }
  // HeaderLength counts 32-bit words, so 6 means 24 bytes. Without a wire header the length is 0,
  // which Ip4ChildClone refuses for raw-data children and ignores for the rest.
  UINT32 HeadLen = (Packet->Ip.Ip4 != NULL) ? (UINT32) Packet->Ip.Ip4->HeaderLength * 4 : 0;
  UINTN Taken = 0;
  INTN SavedCast = Info->Cast;
  for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
       Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    if (!Interface->Configured) {
      continue;
    }
    INTN Cast = LocalCast (Interface, Head, SavedCast);
    if (Cast == 0) {
      continue;
    }
    Datagram.Cast = Cast;
    Datagram.Unnumbered = Interface->Address == 0;
    for (LIST_ENTRY *Child = Interface->IpInstances.ForwardLink; Child != &Interface->IpInstances;
         Child = Child->ForwardLink) {
      IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_INTERFACE_LINK (Child);
      if ((Instance->State != IP4_STATE_CONFIGED) ||
          !Ip4ChildAccepts (&Instance->Settings, Instance->Groups, Instance->GroupCount, &Datagram)) {
        continue;
      }
      NET_PACKET *Clone = Ip4ChildClone (Packet, Instance->Settings.RawData, (const UINT8 *) Packet->Ip.Ip4, HeadLen);
      // Failing to clone costs only this child the datagram; the others are still tried.
      if (Clone == NULL) {
        continue;
      }
      IP4_PACKET_INFO *CloneInfo = InfoOf (Clone);
      CloneInfo->Cast = Cast;
      // Rounds microseconds up to whole seconds: 1 becomes 1, 2500000 becomes 3, and 0 stays 0.
      // The value 0xFFFFFFFF does not get here because Ip4ChildAccepts turns such a child away.
      CloneInfo->Life = ((INTN) Instance->Settings.ReceiveTimeout + 999999) / 1000000;
      // A child that never takes its packets must not hold the link's
      // buffers without end: the oldest waiting packet goes first.
      if (Instance->PendingCount >= IP4_CHILD_PENDING_MAX) {
        NET_PACKET *Oldest = NET_PACKET_FROM_LINK (Instance->PendingPackets.ForwardLink);
        ListUnlinkNode (&Oldest->ListLink);
        Instance->PendingCount--;
        NetPacketRelease (Oldest);
        DEBUG ((DEBUG_INFO, "Ip4: child receive queue full, oldest packet dropped\n"));
      }
      ListInsertAtTail (&Instance->PendingPackets, &Clone->ListLink);
      Instance->PendingCount++;
      Taken++;
    }
  }
  Info->Cast = SavedCast;
  // Released before delivery for a reason: Ip4DeliveryPacket copies data that is still shared.
  // With a single plain child its clone is now the only holder and is handed up without a copy.
  NetPacketRelease (Packet);
  if (Taken == 0) {
    return EFI_NOT_FOUND;
  }
  // Children that got nothing are visited too; for an empty queue Ip4ChildDeliver returns at once.
  for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
       Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    if (!Interface->Configured) {
      continue;
    }
    for (LIST_ENTRY *Child = Interface->IpInstances.ForwardLink; Child != &Interface->IpInstances;
         Child = Child->ForwardLink) {
      Ip4ChildDeliver (IP4_INSTANCE_FROM_INTERFACE_LINK (Child));
    }
  }
  return EFI_SUCCESS;
}

// Pairs the oldest waiting packet with the token at the head of the map until either runs out.
// Packets without a token stay queued for a later call.
EFI_STATUS Ip4ChildDeliver (IP4_CHILD_INSTANCE *Instance) {
  while (!IsListEmpty (&Instance->PendingPackets) && !NetKeyMapIsEmpty (&Instance->ReceiveTokens)) {
    NET_PACKET *Pending = NET_PACKET_FROM_LINK (Instance->PendingPackets.ForwardLink);
    ListUnlinkNode (&Pending->ListLink);
    Instance->PendingCount--;
    // Read first, because Ip4DeliveryPacket may release Pending and return a copy in its place.
    EFI_STATUS Status = InfoOf (Pending)->Status;
    NET_PACKET *Packet = Ip4DeliveryPacket (Pending, Instance->Settings.RawData);
    if (Packet == NULL) {
      // Back at the head, not the tail, so the child still receives its datagrams in order when
      // memory returns.
      ListInsertAtHead (&Instance->PendingPackets, &Pending->ListLink);
      Instance->PendingCount++;
      return EFI_OUT_OF_RESOURCES;
    }
    IP4_RECEIVE_WRAP *Wrap = WrapPacket (Instance, Packet);
    if (Wrap == NULL) {
      NetPacketRelease (Packet);
      return EFI_OUT_OF_RESOURCES;
    }
    {
      // The wrap must be on the list before the token's event is signalled: the child may recycle
      // the data from within its notification, and RecycleNotify unlinks it.
      TPL_LOCK_GUARD Lock (&Instance->HandUpLock);
      ListInsertAtHead (&Instance->HandedUp, &Wrap->Link);
    }
    // The token leaves the map only after all allocations have succeeded, so a failure above keeps
    // it waiting. It is also removed before the signal, so a child can queue the same token again
    // from its notification.
    EFI_IP4_COMPLETION_TOKEN *Token = (EFI_IP4_COMPLETION_TOKEN *) NetKeyMapRemoveHead (&Instance->ReceiveTokens);
    Token->Status = Status;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent (Token->Event);
  }
  return EFI_SUCCESS;
}

// ---- IGMP through the link ----------------------------------------------------

EFI_STATUS Ip4IgmpStart (IP4_NIC_SERVICE *Service) {
  Ip4IgmpInitState (&Service->Igmp);
  IP4_IGMP_GROUP_RECORD *Group = (IP4_IGMP_GROUP_RECORD *) PoolAllocZeroed (sizeof (IP4_IGMP_GROUP_RECORD));
  if (Group == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->RefCnt = 1;
  Group->Address = IP4_ALLSYSTEMS_ADDRESS;
  EFI_STATUS Status = GroupMac (Service, Group->Address, &Group->Mac);
  if (!EFI_ERROR (Status)) {
    Status = Service->Mnp->Groups (Service->Mnp, TRUE, &Group->Mac);
  }
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    PoolFree (Group);
    return Status;
  }
  ListInsertAtHead (&Service->Igmp.GroupList, &Group->Link);
  return EFI_SUCCESS;
}

// Frees the records whatever their reference counts. It sends no leave messages and does not touch
// the link's multicast filters.
VOID Ip4IgmpClean (IP4_NIC_SERVICE *Service) {
  while (!IsListEmpty (&Service->Igmp.GroupList)) {
    IP4_IGMP_GROUP_RECORD *Group = BASE_CR (Service->Igmp.GroupList.ForwardLink, IP4_IGMP_GROUP_RECORD, Link);
    ListUnlinkNode (&Group->Link);
    PoolFree (Group);
  }
}

// Dst and Group are separate because a report goes to the group itself, while a leave goes to all
// routers and names the group only in the message.
EFI_STATUS Ip4IgmpSendMessage (IP4_NIC_SERVICE *Service, UINT32 Dst, UINT8 Type, UINT32 Group) {
  NET_PACKET *Packet = NetPacketCreate (IP4_MAX_HEADLEN_ROOM + IGMP_MESSAGE_LENGTH);
  if (Packet == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The buffer is exactly head room plus message; reserving the room first leaves space in front
  // for the IP header and puts the message at the end.
  NetPacketReserveHead (Packet, IP4_MAX_HEADLEN_ROOM);
  UINT8 *Message = NetPacketClaimSpace (Packet, IGMP_MESSAGE_LENGTH, FALSE);
  if (Message == NULL) {
    NetPacketRelease (Packet);
    return EFI_OUT_OF_RESOURCES;
  }
  Ip4IgmpBuildMessage (Type, Group, Message);
  IP4_HEAD Head;
  MemZero (&Head, sizeof (Head));
  Head.Protocol = IP4_PROTO_IGMP;
  // A TTL of 1 keeps the message on the local link, since a router will not forward it.
  Head.Ttl = 1;
  Head.Dst = Dst;
  static const UINT8 RouterAlert[4] = {0x94, 0x04, 0x00, 0x00};
  EFI_STATUS Status = Ip4SendDatagram (Service, NULL, Packet, &Head, RouterAlert, sizeof (RouterAlert), 0,
                                       Ip4SysPacketSent, NULL);
  if (EFI_ERROR (Status)) {
    NetPacketRelease (Packet);
  }
  return Status;
}

EFI_STATUS Ip4IgmpSendReport (IP4_NIC_SERVICE *Service, UINT32 Group) {
  return Ip4IgmpSendMessage (Service, Group, Ip4IgmpReportType (&Service->Igmp), Group);
}

VOID Ip4IgmpServiceTick (IP4_NIC_SERVICE *Service) { Ip4IgmpTick (&Service->Igmp, IgmpReport, Service); }

EFI_STATUS Ip4IgmpJoin (IP4_CHILD_INSTANCE *Instance, UINT32 Address) {
  IP4_NIC_SERVICE *Service = Instance->Service;
  IP4_IGMP_GROUP_RECORD *Group = Ip4IgmpFindGroup (&Service->Igmp, Address);
  // The link has joined already, so another child only adds a reference; no second report or
  // filter change is needed.
  if (Group != NULL) {
    Group->RefCnt++;
    return EFI_SUCCESS;
  }
  Group = (IP4_IGMP_GROUP_RECORD *) PoolAllocZeroed (sizeof (IP4_IGMP_GROUP_RECORD));
  if (Group == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Group->RefCnt = 1;
  Group->Address = Address;
  Group->DelayTime = IGMP_UNSOLICITED_REPORT;
  Group->ReportedByUs = TRUE;
  EFI_STATUS Status = GroupMac (Service, Address, &Group->Mac);
  if (!EFI_ERROR (Status)) {
    Status = Ip4IgmpSendReport (Service, Address);
  }
  if (!EFI_ERROR (Status)) {
    Status = Service->Mnp->Groups (Service->Mnp, TRUE, &Group->Mac);
    // Another group with the same hardware address has already opened the filter, which serves
    // this one as well.
    if (Status == EFI_ALREADY_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR (Status)) {
    PoolFree (Group);
    return Status;
  }
  // The record is listed only once everything has worked, so a failed join just frees it and
  // Ip4IgmpFindGroup never sees it.
  ListInsertAtHead (&Service->Igmp.GroupList, &Group->Link);
  return EFI_SUCCESS;
}

EFI_STATUS Ip4IgmpLeave (IP4_CHILD_INSTANCE *Instance, UINT32 Address) {
  IP4_NIC_SERVICE *Service = Instance->Service;
  IP4_IGMP_GROUP_RECORD *Group = Ip4IgmpFindGroup (&Service->Igmp, Address);
  if (Group == NULL) {
    return EFI_DEVICE_ERROR;
  }
  // With two children joined the first leave takes the count from 2 to 1 and stops here; the
  // filter and membership stay for the other.
  if (--Group->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  BOOLEAN MacShared = FALSE;
  for (LIST_ENTRY *Node = Service->Igmp.GroupList.ForwardLink; Node != &Service->Igmp.GroupList;
       Node = Node->ForwardLink) {
    IP4_IGMP_GROUP_RECORD *Other = BASE_CR (Node, IP4_IGMP_GROUP_RECORD, Link);
    if ((Other != Group) && (MemCompare (&Other->Mac, &Group->Mac, sizeof (EFI_MAC_ADDRESS)) == 0)) {
      MacShared = TRUE;
    }
  }
  if (!MacShared) {
    EFI_STATUS Status = Service->Mnp->Groups (Service->Mnp, FALSE, &Group->Mac);
    if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
      return EFI_DEVICE_ERROR;
    }
  }
  // Version 1 routers do not know the leave message, so none is sent while such a querier is
  // counted as present. The send result is ignored because the record goes either way.
  if (Group->ReportedByUs && (Service->Igmp.V1QuerierSeconds == 0)) {
    Ip4IgmpSendMessage (Service, IP4_ALLROUTERS_ADDRESS, IGMP_LEAVE_GROUP, Group->Address);
  }
  ListUnlinkNode (&Group->Link);
  PoolFree (Group);
  return EFI_SUCCESS;
}
