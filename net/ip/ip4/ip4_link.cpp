// The link side of the IPv4 driver: interfaces with their own ARP child,
// frames handed to the managed network (directly, or after resolution in
// a bounded ARP wait queue), the one outstanding receive request of each
// interface, and the output path that picks interface and next hop.  Link
// completions arrive at TPL_NOTIFY and only queue deferred calls; the work
// runs when the driver dispatches them.
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_ipsec.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_nic.h"

namespace {

// One counter for the whole image, shared by all services and instances. It is 16 bits wide and
// wraps from 65535 to 0.
UINT16 mIp4Id;

VOID EFIAPI FrameSentDeferred (VOID *Context);
VOID EFIAPI FrameSentNotify (EFI_EVENT, VOID *Context) { QueueDeferredCall (TPL_CALLBACK, FrameSentDeferred, Context); }

// Builds a frame record for Packet with one MNP fragment per range.
IP4_LINK_TX_FRAME *FrameCreate (IP4_LINK_INTERFACE *Interface, IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet,
                                IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service) {
  UINT32 Count = Packet->BlockOpNum;
  // The record already contains one fragment entry, so three blocks need two more. The test for
  // zero keeps Count - 1 from wrapping to a huge size.
  UINTN Size = sizeof (IP4_LINK_TX_FRAME) + sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA) * (Count > 0 ? Count - 1 : 0);
  IP4_LINK_TX_FRAME *Frame = (IP4_LINK_TX_FRAME *) PoolAllocZeroed (Size);
  if (Frame == NULL) {
    return NULL;
  }
  Frame->Signature = IP4_FRAME_TX_SIGNATURE;
  ListHeadInit (&Frame->Link);
  Frame->Interface = Interface;
  Frame->Service = Service;
  Frame->Instance = Instance;
  Frame->Done = CallBack;
  Frame->Packet = Packet;
  Frame->Context = Context;
  MemCopy (&Frame->SrcMac, &Interface->StationMac, sizeof (EFI_MAC_ADDRESS));
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrameSentNotify, Frame, &Frame->MnpToken.Event))) {
    PoolFree (Frame);
    return NULL;
  }
  // The token holds this status until the managed network completes it; FrameSentDeferred passes
  // on what it finds there.
  Frame->MnpToken.Status = EFI_NOT_READY;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData = &Frame->MnpTxData;
  // Both addresses point into the frame itself and so last as long as the token. DstMac is still
  // empty: Ip4LinkSendFrame or ArpResolvedDeferred fills it before FrameTransmit.
  TxData->DestinationAddress = &Frame->DstMac;
  TxData->SourceAddress = &Frame->SrcMac;
  TxData->ProtocolType = 0x0800;
  TxData->DataLength = Packet->TotalSize;
  // Zero tells the managed network that the data starts without a media header, so it builds one
  // from the addresses and the protocol type.
  TxData->HeaderLength = 0;
  // NET_EXT_FRAGMENT and the MNP fragment share their 16-byte layout.
  static_assert (sizeof (NET_EXT_FRAGMENT) == sizeof (EFI_MANAGED_NETWORK_FRAGMENT_DATA));
  UINT32 FragmentCount = Count;
  NetPacketToFragments (Packet, (NET_EXT_FRAGMENT *) TxData->FragmentTable, &FragmentCount);
  TxData->FragmentCount = (UINT16) FragmentCount;
  Frame->MnpToken.Packet.TxData = TxData;
  return Frame;
}

// Neither reports to the sender nor touches the packet. The frame must be off its list already, or
// the list would keep a link into freed memory.
VOID FrameFree (IP4_LINK_TX_FRAME *Frame) {
  gBS->CloseEvent (Frame->MnpToken.Event);
  PoolFree (Frame);
}

// Completes a frame that never reached the link and frees it.
VOID FrameFail (IP4_LINK_TX_FRAME *Frame, EFI_STATUS Status) {
  Frame->Done (Frame->Instance, Frame->Packet, Status, 0, Frame->Context);
  FrameFree (Frame);
}

// On success the frame stays on SentFrames until FrameSentDeferred frees it. On error it is
// unlinked but neither freed nor reported: Ip4LinkSendFrame frees it and returns the error, while
// ArpResolvedDeferred must use FrameFail because its sender was already told the send succeeded.
EFI_STATUS FrameTransmit (IP4_LINK_TX_FRAME *Frame) {
  IP4_LINK_INTERFACE *Interface = Frame->Interface;
  // Linked first: the completion may run before Transmit returns.
  ListInsertAtTail (&Interface->SentFrames, &Frame->Link);
  EFI_STATUS Status = Interface->Mnp->Transmit (Interface->Mnp, &Frame->MnpToken);
  if (EFI_ERROR (Status)) {
    ListUnlinkNode (&Frame->Link);
  }
  return Status;
}

// Ends frames that were sent as well as those cancelled at the managed network. The frame leaves
// SentFrames before the callback runs, so a cancel made from there cannot meet it again, and it is
// freed last because the callback's arguments are read from it.
VOID EFIAPI FrameSentDeferred (VOID *Context) {
  IP4_LINK_TX_FRAME *Frame = (IP4_LINK_TX_FRAME *) Context;
  NET_CHECK (Frame->Signature == IP4_FRAME_TX_SIGNATURE, return);
  ListUnlinkNode (&Frame->Link);
  Frame->Done (Frame->Instance, Frame->Packet, Frame->MnpToken.Status, 0, Frame->Context);
  FrameFree (Frame);
}

// The frame list must be empty by now; frames still on it would be lost without a callback.
VOID ArpQueueFree (IP4_ARP_WAIT_QUEUE *Queue) {
  gBS->CloseEvent (Queue->Resolved);
  PoolFree (Queue);
}

// Completes every frame still waiting in Queue with Status.
VOID ArpQueueFailFrames (IP4_ARP_WAIT_QUEUE *Queue, EFI_STATUS Status) {
  while (!IsListEmpty (&Queue->Frames)) {
    IP4_LINK_TX_FRAME *Frame = IP4_FRAME_FROM_LINK (Queue->Frames.ForwardLink);
    ListUnlinkNode (&Frame->Link);
    Queue->FrameCount--;
    FrameFail (Frame, Status);
  }
}

// Compares Length bytes, at most the size of the address array. A length of 0 gives TRUE, which
// the caller takes as unresolved.
BOOLEAN MacIsZero (const EFI_MAC_ADDRESS *Mac, UINT32 Length) {
  for (UINT32 Index = 0; Index < Length && Index < sizeof (Mac->Addr); Index++) {
    if (Mac->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID EFIAPI ArpResolvedDeferred (VOID *Context) {
  IP4_ARP_WAIT_QUEUE *Queue = (IP4_ARP_WAIT_QUEUE *) Context;
  NET_CHECK (Queue->Signature == IP4_FRAME_ARP_SIGNATURE, return);
  // Unlinked before any frame is handled, so a send made from the loops or from a callback starts
  // a new queue for this address and does not join one about to be freed.
  ListUnlinkNode (&Queue->Link);
  IP4_LINK_INTERFACE *Interface = Queue->Interface;
  // The queue was allocated zeroed, so a station address that is still zero marks a resolution
  // that failed or was cancelled.
  if (!MacIsZero (&Queue->Mac, Interface->HwAddrLen)) {
    while (!IsListEmpty (&Queue->Frames)) {
      IP4_LINK_TX_FRAME *Frame = IP4_FRAME_FROM_LINK (Queue->Frames.ForwardLink);
      ListUnlinkNode (&Frame->Link);
      Queue->FrameCount--;
      MemCopy (&Frame->DstMac, &Queue->Mac, sizeof (EFI_MAC_ADDRESS));
      EFI_STATUS Status = FrameTransmit (Frame);
      if (EFI_ERROR (Status)) {
        FrameFail (Frame, Status);
      }
    }
  } else if (Interface->SubnetMask == 0xFFFFFFFF) {
    // On a host-mask interface an unresolved next hop may still have a
    // route behind it: each frame tries it once.
    UINT32 Unresolved = Ip4FromNet (*(const EFI_IPv4_ADDRESS *) &Queue->Address);
    while (!IsListEmpty (&Queue->Frames)) {
      IP4_LINK_TX_FRAME *Frame = IP4_FRAME_FROM_LINK (Queue->Frames.ForwardLink);
      ListUnlinkNode (&Frame->Link);
      Queue->FrameCount--;
      // A frame of an instance looks in that instance's own table, one of the driver itself in the
      // service's default table.
      IP4_ROUTE_SET *Table = (Frame->Instance != NULL) ? Frame->Instance->OwnRoutes : Frame->Service->DefaultRoutes;
      IP4_ROUTE_CACHE_RECORD *Cache =
        (Table != NULL) ? Ip4RouteResolve (Table, Unresolved, Interface->Address, Interface->SubnetMask, FALSE) : NULL;
      // A usable route must lead to a different next hop. One that names the unresolved address
      // again, or 0 for direct delivery, would only repeat the resolution that just failed.
      if ((Cache == NULL) || (Cache->Tag == NULL) || (Cache->Tag->NextHop == Unresolved) || (Cache->Tag->NextHop == 0)) {
        if (Cache != NULL) {
          Ip4RouteCacheRelease (Cache);
        }
        FrameFail (Frame, EFI_NO_MAPPING);
        ArpQueueFailFrames (Queue, EFI_NO_MAPPING);
        break;
      }
      // The cached record is pointed at the gateway as well, so a later lookup that returns it
      // does not start with the unresolved address. The value is copied out before the record is
      // released.
      Cache->NextHop = Cache->Tag->NextHop;
      UINT32 NextHop = Cache->NextHop;
      Ip4RouteCacheRelease (Cache);
      // The old frame goes before the new send, which builds its own, so everything needed
      // afterwards is copied out first.
      IP4_CHILD_INSTANCE *Instance = Frame->Instance;
      NET_PACKET *Packet = Frame->Packet;
      IP4_FRAME_CALLBACK Done = Frame->Done;
      VOID *FrameContext = Frame->Context;
      IP4_NIC_SERVICE *Service = Frame->Service;
      FrameFree (Frame);
      // A failed Ip4LinkSendFrame has not called Done. The sender was told of success when the
      // frame was queued, so the failure has to reach it here.
      if (EFI_ERROR (Ip4LinkSendFrame (Interface, Instance, Packet, NextHop, Done, FrameContext, Service))) {
        Done (Instance, Packet, EFI_NO_MAPPING, 0, FrameContext);
      }
    }
  } else {
    ArpQueueFailFrames (Queue, EFI_NO_MAPPING);
  }
  ArpQueueFailFrames (Queue, EFI_NO_MAPPING);
  ArpQueueFree (Queue);
}

VOID EFIAPI ArpResolvedNotify (EFI_EVENT, VOID *Context) {
  QueueDeferredCall (TPL_CALLBACK, ArpResolvedDeferred, Context);
}

// Release routine of the packet that FrameReceivedDeferred wraps around the received data. It runs
// when that packet goes, so the managed network gets its buffer back only once the receiver has
// let go of the data, and the request lives until then.
VOID EFIAPI ReceiveRecycle (VOID *Context) {
  IP4_LINK_RX_REQUEST *Request = (IP4_LINK_RX_REQUEST *) Context;
  EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData = Request->MnpToken.Packet.RxData;
  if (RxData != NULL) {
    gBS->SignalEvent (RxData->RecycleEvent);
  }
  gBS->CloseEvent (Request->MnpToken.Event);
  PoolFree (Request);
}

VOID EFIAPI FrameReceivedDeferred (VOID *Context) {
  IP4_LINK_RX_REQUEST *Request = (IP4_LINK_RX_REQUEST *) Context;
  NET_CHECK (Request->Signature == IP4_FRAME_RX_SIGNATURE, return);
  IP4_LINK_INTERFACE *Interface = Request->Interface;
  // Cleared before Done is called, so the callback can ask for the next frame at once without
  // getting EFI_ALREADY_STARTED. The comparison spares a newer request when this one was cancelled
  // and replaced in the meantime.
  if (Interface->PendingReceive == Request) {
    Interface->PendingReceive = NULL;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData = Request->MnpToken.Packet.RxData;
  if (EFI_ERROR (Request->MnpToken.Status) || (RxData == NULL)) {
    // The callback hears of every failure with a NULL packet. A completion that reports success
    // but carries no data is turned into EFI_DEVICE_ERROR.
    Request->Done (NULL, NULL, EFI_ERROR (Request->MnpToken.Status) ? Request->MnpToken.Status : EFI_DEVICE_ERROR, 0,
                   Request->Context);
    Request->MnpToken.Packet.RxData = NULL;
    gBS->CloseEvent (Request->MnpToken.Event);
    PoolFree (Request);
    return;
  }
  NET_EXT_FRAGMENT Fragment;
  Fragment.Len = RxData->DataLength;
  Fragment.Bulk = (UINT8 *) RxData->PacketData;
  // From here the packet owns both the request and the managed network's buffer through
  // ReceiveRecycle, so the success path below must free neither.
  NET_PACKET *Packet = NetPacketWrapFragments (&Fragment, 1, 0, IP4_MAX_HEADLEN, ReceiveRecycle, Request);
  if (Packet == NULL) {
    // No packet means ReceiveRecycle will never run, so the buffer is handed back and the request
    // freed by hand, after Done has read its context from it.
    gBS->SignalEvent (RxData->RecycleEvent);
    Request->MnpToken.Packet.RxData = NULL;
    Request->Done (NULL, NULL, EFI_OUT_OF_RESOURCES, 0, Request->Context);
    gBS->CloseEvent (Request->MnpToken.Event);
    PoolFree (Request);
    return;
  }
  UINT32 Flags = (RxData->BroadcastFlag ? IP4_LINK_BROADCAST : 0) | (RxData->MulticastFlag ? IP4_LINK_MULTICAST : 0) |
                 (RxData->PromiscuousFlag ? IP4_LINK_PROMISCUOUS : 0);
  Request->Done (NULL, Packet, EFI_SUCCESS, Flags, Request->Context);
}

VOID EFIAPI FrameReceivedNotify (EFI_EVENT, VOID *Context) {
  QueueDeferredCall (TPL_CALLBACK, FrameReceivedDeferred, Context);
}

// Does nothing without a child, so it can be called on an interface that never had an address. The
// protocol is closed before its child is destroyed, because the interface holds it open by driver.
VOID CloseArpChild (IP4_LINK_INTERFACE *Interface) {
  if (Interface->ArpHandle == NULL) {
    return;
  }
  gBS->CloseProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, Interface->Image, Interface->Controller);
  NetServiceChildDestroy (Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid,
                          Interface->ArpHandle);
  Interface->Arp = NULL;
  Interface->ArpHandle = NULL;
}

// Slices of a fragmented datagram release themselves when sent.
VOID FragmentSent (IP4_CHILD_INSTANCE *, NET_PACKET *Packet, EFI_STATUS, UINT32, VOID *) { NetPacketRelease (Packet); }

// Carries one datagram's arguments through Ip4FragmentDatagram to SendOneFrame. It lives on the
// stack of Ip4SendDatagram, so no queued frame may keep a pointer to it.
struct SEND_CONTEXT {
  IP4_NIC_SERVICE *Service;
  IP4_LINK_INTERFACE *Interface;
  IP4_CHILD_INSTANCE *Instance;
  NET_PACKET *Datagram;
  UINT32 NextHop;
  IP4_FRAME_CALLBACK CallBack;
  VOID *Context;
};

// Gives the caller's callback to the first frame alone. A datagram sent as three frames therefore
// completes once for the caller, and the other two frames release themselves through FragmentSent.
EFI_STATUS SendOneFrame (VOID *Sender, NET_PACKET *Frame, BOOLEAN First) {
  SEND_CONTEXT *Send = (SEND_CONTEXT *) Sender;
  if (First) {
    return Ip4LinkSendFrame (Send->Interface, Send->Instance, Frame, Send->NextHop, Send->CallBack, Send->Context,
                             Send->Service);
  }
  // The datagram is passed as context although FragmentSent ignores it: Ip4FrameOfPacket uses it
  // to find these frames when the send has to be undone.
  EFI_STATUS Status =
    Ip4LinkSendFrame (Send->Interface, Send->Instance, Frame, Send->NextHop, FragmentSent, Send->Datagram, Send->Service);
  // FragmentSent does not run for a refused frame, so the slice is released here. A refused first
  // frame is left to the caller, who still owns it.
  if (EFI_ERROR (Status)) {
    NetPacketRelease (Frame);
  }
  return Status;
}

// The interface a packet of the driver itself leaves by.
IP4_LINK_INTERFACE *SelectInterface (IP4_NIC_SERVICE *Service, UINT32 Dst, UINT32 Src) {
  // The order of preference is an interface on the destination's subnet, the one that owns the
  // source address, the first with an address, then the last configured one. NULL means none is
  // configured.
  IP4_LINK_INTERFACE *Last = NULL;
  IP4_LINK_INTERFACE *FirstNumbered = NULL;
  IP4_LINK_INTERFACE *BySource = NULL;
  for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
       Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    if (!Interface->Configured) {
      continue;
    }
    if ((Interface->Address != 0) && (((Interface->Address ^ Dst) & Interface->SubnetMask) == 0)) {
      return Interface;
    }
    if ((Src != 0) && (Interface->Address == Src) && (BySource == NULL)) {
      BySource = Interface;
    }
    if ((Interface->Address != 0) && (FirstNumbered == NULL)) {
      FirstNumbered = Interface;
    }
    Last = Interface;
  }
  if (BySource != NULL) {
    return BySource;
  }
  return (FirstNumbered != NULL) ? FirstNumbered : Last;
}

}  // namespace

UINT16 Ip4NextIdentification (VOID) { return mIp4Id++; }

VOID Ip4SeedIdentification (UINT32 Seed) { mIp4Id = (UINT16) NetRandomNext (Seed); }

// Filter for Ip4InterfaceCancelFrames. A NULL context matches every frame, including those the
// driver sends for itself.
BOOLEAN Ip4FrameOfInstance (IP4_LINK_TX_FRAME *Frame, VOID *Context) {
  return (Context == NULL) || (Frame->Instance == (IP4_CHILD_INSTANCE *) Context);
}

// Filter that finds all frames of one datagram: by packet when the frame carries the datagram
// itself, by context when it is a later slice queued by SendOneFrame.
BOOLEAN Ip4FrameOfPacket (IP4_LINK_TX_FRAME *Frame, VOID *Context) {
  return (Frame->Packet == (NET_PACKET *) Context) || (Frame->Context == Context);
}

// The new interface has one reference, no address and no ARP child, and is on no list. Configured
// stays FALSE, so Ip4LinkSendFrame refuses it until Ip4InterfaceSetAddress succeeds.
IP4_LINK_INTERFACE *Ip4InterfaceCreate (EFI_MANAGED_NETWORK_PROTOCOL *Mnp, EFI_HANDLE Controller, EFI_HANDLE Image) {
  if (Mnp == NULL) {
    return NULL;
  }
  IP4_LINK_INTERFACE *Interface = (IP4_LINK_INTERFACE *) PoolAllocZeroed (sizeof (IP4_LINK_INTERFACE));
  if (Interface == NULL) {
    return NULL;
  }
  Interface->Signature = IP4_INTERFACE_SIGNATURE;
  ListHeadInit (&Interface->Link);
  Interface->RefCnt = 1;
  Ip4InterfaceSetAddressFields (Interface, 0, 0);
  Interface->Controller = Controller;
  Interface->Image = Image;
  Interface->Mnp = Mnp;
  ListHeadInit (&Interface->ArpQues);
  ListHeadInit (&Interface->SentFrames);
  ListHeadInit (&Interface->IpInstances);
  EFI_SIMPLE_NETWORK_MODE SnpMode;
  EFI_STATUS Status = Mnp->GetModeData (Mnp, NULL, &SnpMode);
  // EFI_NOT_STARTED means that the managed network child is not configured yet; the mode data is
  // used all the same. Other errors end the creation.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    PoolFree (Interface);
    return NULL;
  }
  MemCopy (&Interface->StationMac, &SnpMode.CurrentAddress, sizeof (EFI_MAC_ADDRESS));
  MemCopy (&Interface->BroadcastMac, &SnpMode.BroadcastAddress, sizeof (EFI_MAC_ADDRESS));
  Interface->HwAddrLen = SnpMode.HwAddressSize;
  return Interface;
}

EFI_STATUS Ip4InterfaceSetAddress (IP4_LINK_INTERFACE *Interface, UINT32 Address, UINT32 Mask) {
  NET_CHECK ((Interface != NULL) && (Interface->Signature == IP4_INTERFACE_SIGNATURE), return EFI_INVALID_PARAMETER);
  Ip4InterfaceSetAddressFields (Interface, Address, Mask);
  // An ARP child is configured for one station address, so a change of address replaces the child
  // instead of reconfiguring it. With address 0 none is made, and unicast sends then end in
  // EFI_NO_MAPPING while broadcasts still work.
  CloseArpChild (Interface);
  if (Address != 0) {
    EFI_STATUS Status = NetServiceChildCreate (Interface->Controller, Interface->Image,
                                               &gEfiArpServiceBindingProtocolGuid, &Interface->ArpHandle);
    if (EFI_ERROR (Status)) {
      Interface->ArpHandle = NULL;
      return Status;
    }
    Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, (VOID **) &Interface->Arp,
                                Interface->Image, Interface->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR (Status)) {
      NetServiceChildDestroy (Interface->Controller, Interface->Image, &gEfiArpServiceBindingProtocolGuid,
                              Interface->ArpHandle);
      Interface->ArpHandle = NULL;
      Interface->Arp = NULL;
      return Status;
    }
    EFI_IPv4_ADDRESS Station = Ip4ToNet (Address);
    EFI_ARP_CONFIG_DATA Config;
    MemZero (&Config, sizeof (Config));
    // ARP maps IPv4 addresses here: protocol type 0x0800, 4 bytes long, with the station address
    // in network order.
    Config.SwAddressType = 0x0800;
    Config.SwAddressLength = 4;
    Config.StationAddress = &Station;
    Status = Interface->Arp->Configure (Interface->Arp, &Config);
    if (EFI_ERROR (Status)) {
      CloseArpChild (Interface);
      return Status;
    }
  }
  Interface->Configured = TRUE;
  return EFI_SUCCESS;
}

// Ends the frames that Filter picks, or all when it is NULL. Frames waiting for ARP complete
// before this returns, with IoStatus. Frames already at the managed network are only asked to stop
// and complete later through FrameSentDeferred, with the status their token then holds.
VOID Ip4InterfaceCancelFrames (IP4_LINK_INTERFACE *Interface, EFI_STATUS IoStatus, IP4_FRAME_FILTER Filter,
                               VOID *Context) {
  LIST_ENTRY *Node = Interface->ArpQues.ForwardLink;
  while (Node != &Interface->ArpQues) {
    IP4_ARP_WAIT_QUEUE *Queue = IP4_ARP_QUEUE_FROM_LINK (Node);
    Node = Node->ForwardLink;
    LIST_ENTRY *FrameNode = Queue->Frames.ForwardLink;
    while (FrameNode != &Queue->Frames) {
      IP4_LINK_TX_FRAME *Frame = IP4_FRAME_FROM_LINK (FrameNode);
      // The next link is read before FrameFail frees the frame that holds it.
      FrameNode = FrameNode->ForwardLink;
      if ((Filter == NULL) || Filter (Frame, Context)) {
        ListUnlinkNode (&Frame->Link);
        Queue->FrameCount--;
        FrameFail (Frame, IoStatus);
      }
    }
    if (IsListEmpty (&Queue->Frames) && (Interface->Arp != NULL)) {
      // The resolution event then completes the empty queue and frees it.
      Interface->Arp->Cancel (Interface->Arp, &Queue->Address, Queue->Resolved);
    }
  }
  Node = Interface->SentFrames.ForwardLink;
  while (Node != &Interface->SentFrames) {
    IP4_LINK_TX_FRAME *Frame = IP4_FRAME_FROM_LINK (Node);
    Node = Node->ForwardLink;
    if ((Filter == NULL) || Filter (Frame, Context)) {
      Interface->Mnp->Cancel (Interface->Mnp, &Frame->MnpToken);
    }
  }
}

// Asks for a single frame; the callback has to call this again to get another. An error return
// means the callback will not run.
EFI_STATUS Ip4InterfaceReceive (IP4_LINK_INTERFACE *Interface, IP4_FRAME_CALLBACK CallBack, VOID *Context) {
  if (Interface->PendingReceive != NULL) {
    return EFI_ALREADY_STARTED;
  }
  IP4_LINK_RX_REQUEST *Request = (IP4_LINK_RX_REQUEST *) PoolAllocZeroed (sizeof (IP4_LINK_RX_REQUEST));
  if (Request == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Request->Signature = IP4_FRAME_RX_SIGNATURE;
  Request->Interface = Interface;
  Request->Done = CallBack;
  Request->Context = Context;
  if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrameReceivedNotify, Request,
                                   &Request->MnpToken.Event))) {
    PoolFree (Request);
    return EFI_OUT_OF_RESOURCES;
  }
  Request->MnpToken.Status = EFI_NOT_READY;
  // Recorded before the call, because the completion clears this field. Set afterwards, it could
  // point at a request that had already completed and been freed.
  Interface->PendingReceive = Request;
  EFI_STATUS Status = Interface->Mnp->Receive (Interface->Mnp, &Request->MnpToken);
  if (EFI_ERROR (Status)) {
    Interface->PendingReceive = NULL;
    gBS->CloseEvent (Request->MnpToken.Event);
    PoolFree (Request);
  }
  return Status;
}

VOID Ip4InterfaceCancelReceive (IP4_LINK_INTERFACE *Interface) {
  // Keeps work at callback level from completing and freeing the request between reading the
  // pointer and cancelling it.
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  IP4_LINK_RX_REQUEST *Request = (IP4_LINK_RX_REQUEST *) Interface->PendingReceive;
  if (Request != NULL) {
    // Forgotten here but not freed: the cancelled token still completes through
    // FrameReceivedDeferred, which frees the request.
    Interface->PendingReceive = NULL;
    Interface->Mnp->Cancel (Interface->Mnp, &Request->MnpToken);
  }
}

EFI_STATUS Ip4InterfaceRelease (IP4_LINK_INTERFACE *Interface, IP4_CHILD_INSTANCE *Instance) {
  NET_CHECK ((Interface != NULL) && (Interface->Signature == IP4_INTERFACE_SIGNATURE) && (Interface->RefCnt > 0),
             return EFI_INVALID_PARAMETER);
  if (Instance != NULL) {
    // Frames of the leaving instance are ended even when others keep the interface, as their
    // callbacks would otherwise get an instance that may be gone.
    Ip4InterfaceCancelFrames (Interface, EFI_ABORTED, Ip4FrameOfInstance, Instance);
  }
  if (--Interface->RefCnt > 0) {
    return EFI_SUCCESS;
  }
  Ip4InterfaceCancelFrames (Interface, EFI_ABORTED, NULL, NULL);
  Ip4InterfaceCancelReceive (Interface);
  // Cancel completions only queue deferred calls: run them so the lists
  // empty before the interface goes.
  DispatchDeferredCalls ();
  ASSERT (IsListEmpty (&Interface->IpInstances));
  ASSERT (IsListEmpty (&Interface->ArpQues));
  ASSERT (IsListEmpty (&Interface->SentFrames));
  // Closed after the ARP queues are gone, since their cancel requests go through this child.
  CloseArpChild (Interface);
  ListUnlinkNode (&Interface->Link);
  PoolFree (Interface);
  return EFI_SUCCESS;
}

// Success means that CallBack reports the outcome later, even if the frame still waits for an
// address. On error CallBack is never called and the packet remains the caller's. The next hop
// decides the link address: 0xFFFFFFFF takes the broadcast address, a group is mapped by the
// managed network, and anything else is resolved by ARP.
EFI_STATUS Ip4LinkSendFrame (IP4_LINK_INTERFACE *Interface, IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet,
                             UINT32 NextHop, IP4_FRAME_CALLBACK CallBack, VOID *Context, IP4_NIC_SERVICE *Service) {
  NET_CHECK ((Interface != NULL) && Interface->Configured, return EFI_NOT_STARTED);
  IP4_LINK_TX_FRAME *Frame = FrameCreate (Interface, Instance, Packet, CallBack, Context, Service);
  if (Frame == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status;
  if (NextHop == 0xFFFFFFFF) {
    MemCopy (&Frame->DstMac, &Interface->BroadcastMac, sizeof (EFI_MAC_ADDRESS));
  } else if (Ip4IsMulticast (NextHop)) {
    EFI_IP_ADDRESS Group;
    // The address type also has room for IPv6, so it is cleared and the four IPv4 bytes are put at
    // its start.
    MemZero (&Group, sizeof (Group));
    EFI_IPv4_ADDRESS Net = Ip4ToNet (NextHop);
    MemCopy (&Group, &Net, 4);
    Status = Interface->Mnp->McastIpToMac (Interface->Mnp, FALSE, &Group, &Frame->DstMac);
    if (EFI_ERROR (Status)) {
      FrameFree (Frame);
      return Status;
    }
  } else {
    if (Interface->Arp == NULL) {
      FrameFree (Frame);
      return EFI_NO_MAPPING;
    }
    EFI_IPv4_ADDRESS Target = Ip4ToNet (NextHop);
    // Asked without an event first, so an address ARP already knows is filled in at once and the
    // frame goes straight to FrameTransmit. EFI_NOT_READY leads to the wait queue.
    Status = Interface->Arp->Request (Interface->Arp, &Target, NULL, &Frame->DstMac);
    if (Status == EFI_NOT_READY) {
      for (LIST_ENTRY *Node = Interface->ArpQues.ForwardLink; Node != &Interface->ArpQues; Node = Node->ForwardLink) {
        IP4_ARP_WAIT_QUEUE *Queue = IP4_ARP_QUEUE_FROM_LINK (Node);
        // Frames for the same next hop share one queue and one outstanding resolution, and leave
        // in the order they were added.
        if (MemCompare (&Queue->Address, &Target, 4) == 0) {
          // A peer that never answers must not pin unbounded frames.
          if (Queue->FrameCount >= IP4_ARP_WAIT_MAX) {
            DEBUG ((DEBUG_WARN, "Ip4: ARP wait queue full, frame dropped\n"));
            FrameFree (Frame);
            return EFI_OUT_OF_RESOURCES;
          }
          ListInsertAtTail (&Queue->Frames, &Frame->Link);
          Queue->FrameCount++;
          return EFI_SUCCESS;
        }
      }
      IP4_ARP_WAIT_QUEUE *Queue = (IP4_ARP_WAIT_QUEUE *) PoolAllocZeroed (sizeof (IP4_ARP_WAIT_QUEUE));
      if (Queue == NULL) {
        FrameFree (Frame);
        return EFI_OUT_OF_RESOURCES;
      }
      Queue->Signature = IP4_FRAME_ARP_SIGNATURE;
      ListHeadInit (&Queue->Frames);
      Queue->Interface = Interface;
      MemCopy (&Queue->Address, &Target, 4);
      if (EFI_ERROR (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ArpResolvedNotify, Queue, &Queue->Resolved))) {
        PoolFree (Queue);
        FrameFree (Frame);
        return EFI_OUT_OF_RESOURCES;
      }
      // ARP now holds pointers to the queue's address, event and Mac, so the queue must live until
      // Resolved is signalled. An immediate success also goes through the queue, and
      // ArpResolvedDeferred sends the frame.
      Status = Interface->Arp->Request (Interface->Arp, &Queue->Address, Queue->Resolved, &Queue->Mac);
      if (EFI_ERROR (Status) && (Status != EFI_NOT_READY)) {
        ArpQueueFree (Queue);
        FrameFree (Frame);
        return Status;
      }
      ListInsertAtHead (&Queue->Frames, &Frame->Link);
      Queue->FrameCount = 1;
      ListInsertAtHead (&Interface->ArpQues, &Queue->Link);
      return EFI_SUCCESS;
    }
    if (EFI_ERROR (Status)) {
      FrameFree (Frame);
      return Status;
    }
  }
  Status = FrameTransmit (Frame);
  if (EFI_ERROR (Status)) {
    FrameFree (Frame);
  }
  return Status;
}

VOID Ip4SysPacketSent (IP4_CHILD_INSTANCE *, NET_PACKET *Packet, EFI_STATUS, UINT32, VOID *) {
  NetPacketRelease (Packet);
}

// Picks interface and next hop for one datagram, with IP security applied before routing and
// fragmentation. Head is changed on the way. On success CallBack completes the datagram; on an
// error return the caller keeps the packet it passed.
EFI_STATUS Ip4SendDatagram (IP4_NIC_SERVICE *Service, IP4_CHILD_INSTANCE *Instance, NET_PACKET *Packet,
                            IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen, UINT32 Gateway,
                            IP4_FRAME_CALLBACK CallBack, VOID *Context) {
  NET_CHECK ((Service != NULL) && (Packet != NULL) && (Head != NULL), return EFI_INVALID_PARAMETER);
  IP4_LINK_INTERFACE *Interface;
  if (Instance != NULL) {
    Interface = Instance->Interface;
  } else {
    Interface = SelectInterface (Service, Head->Dst, Head->Src);
  }
  if ((Interface == NULL) || !Interface->Configured) {
    return EFI_NO_MAPPING;
  }
  if ((Instance == NULL) && (Head->Src == 0)) {
    Head->Src = Interface->Address;
  }
  BOOLEAN Raw = (Instance != NULL) && Instance->Settings.RawData;
  // Options are padded to whole 32-bit words: 5 bytes take 8, which makes a header of 28 bytes.
  Head->HeadLen = (UINT8) (IP4_MIN_HEADLEN + ((OptLen + 3) & ~3U));
  if (!Raw) {
    Head->Id = Ip4NextIdentification ();
  }
  NET_PACKET *Original = Packet;
  BOOLEAN Replaced = FALSE;
  if (Ip4IpSecInstalled ()) {
    // Instances send through Transmit, whose context is the token's wrap.
    IP4_TRANSMIT_WRAP *Wrap = (Instance != NULL) ? (IP4_TRANSMIT_WRAP *) Context : NULL;
    // The security protocol is handed the header of the whole datagram, so the total length has to
    // be set before fragmentation.
    Head->TotalLen = (UINT16) (Head->HeadLen + Packet->TotalSize);
    EFI_STATUS Status = Ip4IpSecApply (Service, Head, &Packet, &Option, &OptLen, EfiIPsecOutBound, Wrap);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // Computed again because processing may have changed the length of the options.
    Head->HeadLen = (UINT8) (IP4_MIN_HEADLEN + ((OptLen + 3) & ~3U));
    // With a wrap, the wrap has taken over the new packet and the old one is already let go.
    // Without one, the new packet holds the original and Fail has to undo that.
    Replaced = (Packet != Original) && (Wrap == NULL);
  }
  // On failure the caller still owns and releases the packet it gave; one
  // built over the protocol's buffers holds it and goes here.
  auto Fail = [&] (EFI_STATUS Status) {
    if (Replaced) {
      // Releasing the new packet drops one reference to the original. The extra one taken here
      // makes up for it, so the caller's packet survives.
      Original->RefCnt++;
      NetPacketRelease (Packet);
    }
    return Status;
  };

  UINT32 NextHop;
  if ((Head->Dst == 0xFFFFFFFF) || (Ip4ClassifyAddress (Interface, Head->Dst) >= IP4_SUBNET_BROADCAST)) {
    NextHop = 0xFFFFFFFF;
  } else if (Ip4IsMulticast (Head->Dst)) {
    NextHop = Head->Dst;
  } else if (Gateway != 0) {
    // A gateway named by the caller is used as it is, without a route lookup.
    NextHop = Gateway;
  } else {
    IP4_ROUTE_CACHE_RECORD *Cache = NULL;
    if (Instance == NULL) {
      Cache = Ip4RouteResolve (Service->DefaultRoutes, Head->Dst, Head->Src, Interface->SubnetMask, TRUE);
    } else {
      // The instance's own routes come first; the service's default table is asked only when they
      // give nothing.
      Cache = Ip4RouteResolve (Instance->OwnRoutes, Head->Dst, Head->Src, Interface->SubnetMask, FALSE);
      if ((Cache == NULL) && (Service->DefaultRoutes != NULL)) {
        Cache = Ip4RouteResolve (Service->DefaultRoutes, Head->Dst, Head->Src, Interface->SubnetMask, TRUE);
      }
    }
    if (Cache == NULL) {
      return Fail (EFI_NOT_FOUND);
    }
    NextHop = Cache->NextHop;
    Ip4RouteCacheRelease (Cache);
  }

  // Packet may be the one IP security built. It is also the tag that the cancel below searches
  // for, so both must use the same pointer.
  SEND_CONTEXT Send = {Service, Interface, Instance, Packet, NextHop, CallBack, Context};
  // The MTU is read after IP security has set it: with a saved MTU of 1500 and processing on,
  // frames are cut for 1500 - 54 = 1446.
  EFI_STATUS Status = Ip4FragmentDatagram (Packet, Head, Option, OptLen, Service->Mtu, Raw, SendOneFrame, &Send);
  if (EFI_ERROR (Status)) {
    // Fragments already queued complete with the error.
    Ip4InterfaceCancelFrames (Interface, Status, Ip4FrameOfPacket, Packet);
    return Fail (Status);
  }
  return Status;
}
