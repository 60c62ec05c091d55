// The eight members of the IPv4 protocol each child carries: thin EFIAPI
// wrappers that check the arguments, find the instance by its signature,
// raise the TPL and call the private routine.  Also the child's clean-up,
// its one-second ageing and the managed network's promiscuous setting.
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_option.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/ip4/ip4_transmit.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

// GetModeData hands out a pointer to this table itself, not a copy, so it has to stay in static
// storage.
constexpr EFI_IP4_ICMP_TYPE kIcmpTypes[] = {
  {0, 0},  {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4},  {3, 5},  {3, 6},  {3, 7}, {3, 8}, {3, 9}, {3, 10},
  {3, 11}, {3, 12}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3}, {8, 0}, {11, 0}, {11, 1}, {12, 0},
};
// GetModeData reports the count as a literal 23, so a row added or dropped here without changing
// that literal stops the build.
static_assert (sizeof (kIcmpTypes) / sizeof (kIcmpTypes[0]) == 23);

// A transmit wrap, and whether a cancel already reached it.
struct TX_WRAP {
  // Must stay the first member. The token map stores &Holder->Wrap as its value, and
  // Ip4CancelTokens and Ip4ChildTick cast that value straight back to TX_WRAP.
  IP4_TRANSMIT_WRAP Wrap;
  // Starts FALSE from the zeroed allocation. A cancelled wrap can stay in the map until its packet
  // is released, and this flag keeps the restarting loop in Ip4CancelTokens from picking it again
  // for ever.
  BOOLEAN Cancelled;
};

// Applies only to instances that asked for the default address. One with its own station address
// gets FALSE here even when it has no interface, so callers test the state first.
BOOLEAN NoMapping (IP4_CHILD_INSTANCE *Instance) {
  return Instance->Settings.UseDefaultAddress && ((Instance->Interface == NULL) || !Instance->Interface->Configured);
}

// NOT_STARTED while unconfigured, NO_MAPPING while the default address is
// not there yet.
EFI_STATUS UsableInstance (IP4_CHILD_INSTANCE *Instance) {
  if (Instance->State != IP4_STATE_CONFIGED) {
    return EFI_NOT_STARTED;
  }
  return NoMapping (Instance) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// Map iterator that looks for a clash. Another token with the same event counts as a duplicate
// too, because a signal on a shared event could not tell its owner which of the two had finished.
EFI_STATUS EFIAPI TokenQueued (NET_KEY_MAP *, NET_KEY_MAP_ITEM *Item, VOID *Context) {
  EFI_IP4_COMPLETION_TOKEN *Queued = (EFI_IP4_COMPLETION_TOKEN *) Item->Key;
  EFI_IP4_COMPLETION_TOKEN *Token = (EFI_IP4_COMPLETION_TOKEN *) Context;
  return ((Queued == Token) || (Queued->Event == Token->Event)) ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

// Release callback of the wrapped packet, and the one place where a transmit token leaves the map
// and its event is signalled. PacketSent, the failed append and the failed send all get here by
// releasing the packet, so none of them frees the holder itself.
VOID EFIAPI WrapRelease (VOID *Arg) {
  TX_WRAP *Holder = (TX_WRAP *) Arg;
  IP4_TRANSMIT_WRAP *Wrap = &Holder->Wrap;
  if (Wrap->IpSecRecycleEvent != NULL) {
    gBS->SignalEvent (Wrap->IpSecRecycleEvent);
  }
  // The token leaves the map before its event is signalled, so the owner can send the same token
  // again from its notification without meeting EFI_ACCESS_DENIED. Nothing is found when the
  // append in TransmitInstance failed.
  NET_KEY_MAP_ITEM *Item = NetKeyMapFind (&Wrap->Instance->TransmitTokens, Wrap->Token);
  if (Item != NULL) {
    NetKeyMapRemoveItem (&Wrap->Instance->TransmitTokens, Item);
  }
  // Sent is FALSE when TransmitInstance reports the failure by its return value. The event then
  // stays quiet and the caller does not hear of the same failure twice.
  if (Wrap->Sent) {
    gBS->SignalEvent (Wrap->Token->Event);
    DispatchDeferredCalls ();
  }
  PoolFree (Holder);
}

// Send callback. The status is written before the release, because the release can run
// WrapRelease, which signals the event and frees the wrap. The packet comes from the wrap rather
// than from the argument, since the wrap may hold a different one by now.
VOID PacketSent (IP4_CHILD_INSTANCE *Instance, NET_PACKET *, EFI_STATUS IoStatus, UINT32, VOID *Context) {
  NET_CHECK (Instance != NULL, return);
  IP4_TRANSMIT_WRAP *Wrap = (IP4_TRANSMIT_WRAP *) Context;
  Wrap->Token->Status = IoStatus;
  NetPacketRelease (Wrap->Packet);
}

// Leaves one group, or all of them when Address is NULL. The walk runs from the end so that
// closing a gap moves only entries already visited. A failure part way keeps the groups not yet
// left in the table, and leaving all of an empty table succeeds.
EFI_STATUS LeaveGroups (IP4_CHILD_INSTANCE *Instance, const UINT32 *Address) {
  BOOLEAN Found = FALSE;
  for (UINT32 Index = Instance->GroupCount; Index > 0; Index--) {
    UINT32 Group = Ip4FromNet (Instance->Groups[Index - 1]);
    if ((Address != NULL) && (Group != *Address)) {
      continue;
    }
    Found = TRUE;
    // The entry is dropped only after the IGMP leave succeeded, so the table keeps matching what
    // was really joined.
    if (EFI_ERROR (Ip4IgmpLeave (Instance, Group))) {
      return EFI_DEVICE_ERROR;
    }
    // Closes the gap. With four groups and Index 2, Groups[1] goes: Groups[2] and Groups[3] move
    // down to slots 1 and 2, and the count becomes 3.
    for (UINT32 Move = Index; Move < Instance->GroupCount; Move++) {
      Instance->Groups[Move - 1] = Instance->Groups[Move];
    }
    Instance->GroupCount--;
    if (Instance->GroupCount == 0) {
      PoolFree (Instance->Groups);
      Instance->Groups = NULL;
    }
    if (Address != NULL) {
      break;
    }
  }
  return ((Address != NULL) && !Found) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Adds a host-order address to the table, which holds network order. The larger table is allocated
// and filled before the IGMP join, so running out of memory can never leave a group joined but
// unrecorded.
EFI_STATUS JoinGroup (IP4_CHILD_INSTANCE *Instance, UINT32 Address) {
  for (UINT32 Index = 0; Index < Instance->GroupCount; Index++) {
    if (Ip4FromNet (Instance->Groups[Index]) == Address) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_IPv4_ADDRESS *Grown =
    (EFI_IPv4_ADDRESS *) PoolAlloc (sizeof (EFI_IPv4_ADDRESS) * ((UINTN) Instance->GroupCount + 1));
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Instance->GroupCount > 0) {
    MemCopy (Grown, Instance->Groups, sizeof (EFI_IPv4_ADDRESS) * Instance->GroupCount);
  }
  Grown[Instance->GroupCount] = Ip4ToNet (Address);
  // Until the join succeeds the old table is untouched, so undoing a failure takes no more than
  // freeing the new one.
  if (EFI_ERROR (Ip4IgmpJoin (Instance, Address))) {
    PoolFree (Grown);
    return EFI_DEVICE_ERROR;
  }
  if (Instance->Groups != NULL) {
    PoolFree (Instance->Groups);
  }
  Instance->Groups = Grown;
  Instance->GroupCount++;
  return EFI_SUCCESS;
}

// Runs in two passes for GetModeData: with Out NULL it only counts, then it fills an array of that
// size. The table must not change between the two, which the caller's raised TPL provides for.
// Routes come out longest mask first, and within one length the instance's own set precedes the
// sets chained behind it.
UINT32 FillRoutes (const IP4_ROUTE_SET *Table, EFI_IP4_ROUTE_TABLE *Out) {
  UINT32 Count = 0;
  // Length is signed because the loop ends at -1, after the bucket for mask length 0, where a
  // default route sits.
  for (INTN Length = 32; Length >= 0; Length--) {
    for (const IP4_ROUTE_SET *Set = Table; Set != NULL; Set = Set->Next) {
      const LIST_ENTRY *Head = &Set->RouteArea[Length];
      for (const LIST_ENTRY *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
        const IP4_ROUTE_RECORD *Route = BASE_CR (Node, IP4_ROUTE_RECORD, Link);
        if (Out != NULL) {
          Out[Count].SubnetAddress = Ip4ToNet (Route->Destination & Route->Netmask);
          Out[Count].SubnetMask = Ip4ToNet (Route->Netmask);
          Out[Count].GatewayAddress = Ip4ToNet (Route->NextHop);
        }
        Count++;
      }
    }
  }
  return Count;
}

// Fills Mode with pointers into the instance, not copies. GroupTable holds until the next join or
// leave, RouteTable until the next call here or the clean-up. An unconfigured instance gets its
// stored settings and no routes.
EFI_STATUS GetModeData (IP4_CHILD_INSTANCE *Instance, EFI_IP4_MODE_DATA *Mode) {
  MemZero (Mode, sizeof (*Mode));
  Mode->IsStarted = Instance->State == IP4_STATE_CONFIGED;
  MemCopy (&Mode->ConfigData, &Instance->Settings, sizeof (EFI_IP4_CONFIG_DATA));
  Mode->GroupCount = Instance->GroupCount;
  Mode->GroupTable = Instance->Groups;
  Mode->IcmpTypeCount = 23;
  Mode->IcmpTypeList = (EFI_IP4_ICMP_TYPE *) kIcmpTypes;
  Mode->MaxPacketSize = Instance->Service->Mtu;
  if (!Mode->IsStarted || (Instance->Interface == NULL)) {
    return EFI_SUCCESS;
  }
  // The interface's address replaces the one in the settings, since an instance on the default
  // address did not supply its own.
  Mode->ConfigData.StationAddress = Ip4ToNet (Instance->Interface->Address);
  Mode->ConfigData.SubnetMask = Ip4ToNet (Instance->Interface->SubnetMask);
  Mode->IsConfigured = Instance->Interface->Configured;
  // The previous snapshot is freed on each call, so a RouteTable pointer from an earlier call goes
  // stale here.
  if (Instance->ModeRoutes != NULL) {
    PoolFree (Instance->ModeRoutes);
    Instance->ModeRoutes = NULL;
    Instance->ModeRouteCount = 0;
  }
  // With no routes nothing is allocated, and the caller gets a count of 0 and a NULL table.
  UINT32 Count = (Instance->OwnRoutes != NULL) ? FillRoutes (Instance->OwnRoutes, NULL) : 0;
  if (Count > 0) {
    Instance->ModeRoutes = (EFI_IP4_ROUTE_TABLE *) PoolAlloc (sizeof (EFI_IP4_ROUTE_TABLE) * Count);
    if (Instance->ModeRoutes == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Instance->ModeRouteCount = FillRoutes (Instance->OwnRoutes, Instance->ModeRoutes);
  }
  Mode->RouteCount = Instance->ModeRouteCount;
  Mode->RouteTable = Instance->ModeRoutes;
  return EFI_SUCCESS;
}

// Works in two ways. A configured instance may change its other settings but not its address, and
// its outstanding tokens are cancelled. An unconfigured one first gathers a route set, an
// interface reference and the ARP open, and its own fields are written only once all of these
// succeeded, so each failure has just the local references to give back.
EFI_STATUS ConfigureInstance (IP4_CHILD_INSTANCE *Instance, const EFI_IP4_CONFIG_DATA *Config) {
  IP4_NIC_SERVICE *Service = Instance->Service;
  UINT32 Address = Ip4FromNet (Config->StationAddress);
  UINT32 Mask = Ip4FromNet (Config->SubnetMask);
  if (!Config->UseDefaultAddress && !Ip4StationAddressValid (Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Instance->State == IP4_STATE_CONFIGED) {
    // Moving between default and fixed address, or to another address or mask, needs a Configure
    // with NULL first.
    if (Config->UseDefaultAddress != Instance->Settings.UseDefaultAddress) {
      return EFI_ALREADY_STARTED;
    }
    if (!Config->UseDefaultAddress && ((Address != Ip4FromNet (Instance->Settings.StationAddress)) ||
                                       (Mask != Ip4FromNet (Instance->Settings.SubnetMask)))) {
      return EFI_ALREADY_STARTED;
    }
    if (NoMapping (Instance)) {
      return EFI_NO_MAPPING;
    }
    // The cancel comes before the copy, so tokens queued under the old settings are finished
    // first. If it fails, the old settings stay in force.
    if (EFI_ERROR (Ip4CancelTokens (Instance, NULL))) {
      return EFI_DEVICE_ERROR;
    }
    MemCopy (&Instance->Settings, Config, sizeof (EFI_IP4_CONFIG_DATA));
    return EFI_SUCCESS;
  }

  IP4_ROUTE_SET *Own = Ip4RouteSetCreate ();
  if (Own == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_LINK_INTERFACE *Interface = NULL;
  if (!Config->UseDefaultAddress) {
    // Children with the same address and mask share one interface. The reference taken here is the
    // one Ip4CleanChild gives back through Ip4InterfaceRelease.
    for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
         Node = Node->ForwardLink) {
      IP4_LINK_INTERFACE *Candidate = IP4_INTERFACE_FROM_LINK (Node);
      if (Candidate->Configured && (Candidate->Address == Address) && (Candidate->SubnetMask == Mask)) {
        Interface = Candidate;
        Interface->RefCnt++;
        break;
      }
    }
    if (Interface == NULL) {
      Interface = Ip4InterfaceCreate (Service->Mnp, Service->Controller, Service->Image);
      if (Interface == NULL) {
        Ip4RouteSetRelease (Own);
        return EFI_OUT_OF_RESOURCES;
      }
      // The address is set before the interface joins the service's list, so the search above does
      // not meet a half-made one.
      if (EFI_ERROR (Ip4InterfaceSetAddress (Interface, Address, Mask))) {
        Ip4InterfaceRelease (Interface, NULL);
        Ip4RouteSetRelease (Own);
        return EFI_DEVICE_ERROR;
      }
      ListInsertAtTail (&Service->InterfaceList, &Interface->Link);
    }
    EFI_STATUS Status = Ip4RouteAdd (Own, Address & Mask, Mask, 0);
    if (EFI_ERROR (Status)) {
      Ip4InterfaceRelease (Interface, NULL);
      Ip4RouteSetRelease (Own);
      return Status;
    }
  } else {
    // A default address comes from DHCP here, so the policy is switched to it, but only while the
    // service is unstarted. A started service keeps the policy it has.
    if ((Service->State == IP4_SERVICE_UNSTARTED) && (Service->Config2.Policy != Ip4Config2PolicyDhcp)) {
      UINT32 Policy = Ip4Config2PolicyDhcp;
      EFI_STATUS Status = Service->Config2.Config2.SetData (&Service->Config2.Config2, Ip4Config2DataTypePolicy,
                                                            sizeof (Policy), &Policy);
      if (EFI_ERROR (Status)) {
        Ip4RouteSetRelease (Own);
        return Status;
      }
    }
    // Both must exist, as a reference is taken on each below. This EFI_NO_MAPPING leaves the
    // instance unconfigured, unlike the one at the end of the function.
    if ((Service->DefaultIf == NULL) || (Service->DefaultRoutes == NULL)) {
      Ip4RouteSetRelease (Own);
      return EFI_NO_MAPPING;
    }
    Interface = Service->DefaultIf;
    Interface->RefCnt++;
    Service->DefaultRoutes->RefCnt++;
    // Chains the shared default routes behind the instance's own set. The extra reference on them
    // is dropped separately from the one on Own, both on failure below and in Ip4CleanChild.
    Own->Next = Service->DefaultRoutes;
  }
  if (Interface->ArpHandle != NULL) {
    EFI_ARP_PROTOCOL *Arp = NULL;
    // Opened to record this child as a user of the ARP child; the returned pointer is not kept.
    // Ip4CleanChild closes it with the same image and handle, so the two calls must stay in step.
    EFI_STATUS Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, (VOID **) &Arp, Service->Image,
                                           Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR (Status)) {
      Ip4InterfaceRelease (Interface, NULL);
      if (Own->Next != NULL) {
        Ip4RouteSetRelease (Own->Next);
      }
      Ip4RouteSetRelease (Own);
      return Status;
    }
  }
  // Nothing can fail from here on. The interface is in place before the state becomes configured,
  // and the routes and transmit paths rely on that when they use it without a NULL check.
  Instance->Interface = Interface;
  Instance->OwnRoutes = Own;
  ListInsertAtTail (&Interface->IpInstances, &Instance->InterfaceLink);
  MemCopy (&Instance->Settings, Config, sizeof (EFI_IP4_CONFIG_DATA));
  Instance->State = IP4_STATE_CONFIGED;
  // EFI_NO_MAPPING here still leaves the instance configured. It waits for its default address,
  // and UsableInstance gives the same answer until the interface has one.
  return (Config->UseDefaultAddress && !Interface->Configured) ? EFI_NO_MAPPING : EFI_SUCCESS;
}

// Call only after UsableInstance succeeded, since the interface is used unchecked. A Gateway of 0
// means the subnet is directly connected and skips the gateway checks.
EFI_STATUS RoutesInstance (IP4_CHILD_INSTANCE *Instance, BOOLEAN Delete, UINT32 Subnet, UINT32 Mask, UINT32 Gateway) {
  if (NetIp4MaskLength (Mask) == NET_IP4_MASK_NOT_CONTIGUOUS) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_LINK_INTERFACE *Interface = Instance->Interface;
  if (Gateway != 0) {
    if ((Interface->SubnetMask != 0xFFFFFFFF) && (((Gateway ^ Interface->Address) & Interface->SubnetMask) != 0)) {
      return EFI_INVALID_PARAMETER;
    }
    // Relies on the order of the address classes: subnet broadcast and whatever is numbered above
    // it cannot be a gateway.
    if (Ip4ClassifyAddress (Interface, Gateway) >= IP4_SUBNET_BROADCAST) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return Delete ? Ip4RouteDelete (Instance->OwnRoutes, Subnet, Mask, Gateway)
                : Ip4RouteAdd (Instance->OwnRoutes, Subnet, Mask, Gateway);
}

// Checks the token, builds the header, wraps the caller's fragments without leaving their table
// changed, queues the token and sends. Success means only that the packet was accepted; the
// outcome arrives later in Token->Status with the event.
EFI_STATUS TransmitInstance (IP4_CHILD_INSTANCE *Instance, EFI_IP4_COMPLETION_TOKEN *Token) {
  IP4_NIC_SERVICE *Service = Instance->Service;
  if ((Token == NULL) || (Token->Event == NULL) || (Token->Packet.TxData == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_IP4_TRANSMIT_DATA *TxData = Token->Packet.TxData;
  IP4_LINK_INTERFACE *Interface = Instance->Interface;
  IP4_TRANSMIT_CONTEXT Check = {&Instance->Settings, Interface->Address, Interface->SubnetMask, Service->Mtu};
  UINT32 HeadLen = 0;
  EFI_STATUS Status = Ip4TransmitCheck (&Check, TxData, &HeadLen);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Done before the caller's data is touched, so this exit has nothing to restore.
  if (NetKeyMapIterate (&Instance->TransmitTokens, TokenQueued, Token) == EFI_ACCESS_DENIED) {
    return EFI_ACCESS_DENIED;
  }

  IP4_HEAD Head;
  MemZero (&Head, sizeof (Head));
  const UINT8 *Option = NULL;
  UINT32 OptLen = 0;
  UINT32 Gateway = 0;
  // Raw mode edits the caller's first fragment and total length. From here on failures go through
  // Result instead of returning, so that the restoring lines at the end run.
  EFI_IP4_FRAGMENT_DATA SavedFirst = TxData->FragmentTable[0];
  UINT32 SavedTotal = TxData->TotalDataLength;
  if (Instance->Settings.RawData) {
    // The header rides in the first fragment, which the check proved holds
    // it; it is cut off for the call and given back after.
    const EFI_IP4_HEADER *Wire = (const EFI_IP4_HEADER *) SavedFirst.FragmentBuffer;
    Ip4HeadFromWire (Wire, &Head);
    // HeadLen is in bytes. A 24-byte header in a 100-byte first fragment gives 4 bytes of options,
    // moves the buffer on by 24, leaves 76 bytes in the fragment and takes 24 off the total.
    OptLen = Head.HeadLen - IP4_MIN_HEADLEN;
    Option = (OptLen > 0) ? (const UINT8 *) Wire + IP4_MIN_HEADLEN : NULL;
    TxData->FragmentTable[0].FragmentBuffer = (UINT8 *) SavedFirst.FragmentBuffer + Head.HeadLen;
    TxData->FragmentTable[0].FragmentLength = SavedFirst.FragmentLength - Head.HeadLen;
    TxData->TotalDataLength -= Head.HeadLen;
  } else {
    Head.Dst = Ip4FromNet (TxData->DestinationAddress);
    EFI_IP4_OVERRIDE_DATA *Override = TxData->OverrideData;
    BOOLEAN DontFragment;
    // An override replaces these values as a whole and is not merged with the settings, so its
    // source address is used as given. Without one, Gateway stays 0.
    if (Override != NULL) {
      Head.Protocol = Override->Protocol;
      Head.Tos = Override->TypeOfService;
      Head.Ttl = Override->TimeToLive;
      DontFragment = Override->DoNotFragment;
      Head.Src = Ip4FromNet (Override->SourceAddress);
      Gateway = Ip4FromNet (Override->GatewayAddress);
    } else {
      Head.Protocol = Instance->Settings.DefaultProtocol;
      Head.Tos = Instance->Settings.TypeOfService;
      Head.Ttl = Instance->Settings.TimeToLive;
      DontFragment = Instance->Settings.DoNotFragment;
      Head.Src = Interface->Address;
    }
    Head.Fragment = DontFragment ? IP4_HEAD_DF_MASK : 0;
    OptLen = TxData->OptionsLength;
    Option = (const UINT8 *) TxData->OptionsBuffer;
  }

  EFI_STATUS Result = EFI_SUCCESS;
  // Zeroing matters: WrapRelease reads Sent and IpSecRecycleEvent even if the send was never
  // reached.
  TX_WRAP *Holder = (TX_WRAP *) PoolAllocZeroed (sizeof (TX_WRAP));
  NET_PACKET *Packet = NULL;
  if (Holder == NULL) {
    Result = EFI_OUT_OF_RESOURCES;
  } else {
    IP4_TRANSMIT_WRAP *Wrap = &Holder->Wrap;
    Wrap->Instance = Instance;
    Wrap->Token = Token;
    // Rounds microseconds up to whole seconds, the step of Ip4ChildTick. 1 gives 1 and 1500000
    // gives 2. A timeout of 0 gives 0, which the tick takes as no limit.
    Wrap->Life = ((INTN) Instance->Settings.TransmitTimeout + 999999) / 1000000;
    // The caller's fragment table is passed on by a cast below, so the two types have to agree.
    static_assert (sizeof (NET_EXT_FRAGMENT) == sizeof (EFI_IP4_FRAGMENT_DATA));
    Packet = NetPacketWrapFragments ((NET_EXT_FRAGMENT *) TxData->FragmentTable, TxData->FragmentCount,
                                     IP4_MAX_HEADLEN_ROOM, 0, WrapRelease, Holder);
    if (Packet == NULL) {
      // No packet exists whose release would run WrapRelease, so the holder is freed directly.
      PoolFree (Holder);
      Result = EFI_OUT_OF_RESOURCES;
    } else {
      Wrap->Packet = Packet;
      // Set before the send, so it cannot overwrite a status that PacketSent has already written.
      Token->Status = EFI_NOT_READY;
      if (EFI_ERROR (NetKeyMapAppend (&Instance->TransmitTokens, Token, Wrap))) {
        // Releasing the packet runs WrapRelease, which frees the holder. Sent is still FALSE, so
        // no event is signalled.
        NetPacketRelease (Packet);
        Result = EFI_OUT_OF_RESOURCES;
      } else {
        // Set before the call, because the packet may complete inside it and WrapRelease must then
        // signal the event. The wrap may be gone after a successful return, so only the error
        // branch below touches it.
        Wrap->Sent = TRUE;
        Result = Ip4SendDatagram (Service, Instance, Packet, &Head, Option, OptLen, Gateway, PacketSent, Wrap);
        if (EFI_ERROR (Result)) {
          // IP security may have put a packet of its own in the wrap.
          Wrap->Sent = FALSE;
          NetPacketRelease (Wrap->Packet);
        }
      }
    }
  }
  // Restored on success too, while the packet may still be in flight, so the packet must not
  // depend on the table once it has been built.
  TxData->FragmentTable[0] = SavedFirst;
  TxData->TotalDataLength = SavedTotal;
  return Result;
}

// The token is queued before delivery is tried, so packets already waiting on the instance can
// complete it at once. The map value is NULL because a receive needs no wrap.
EFI_STATUS ReceiveInstance (IP4_CHILD_INSTANCE *Instance, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (NetKeyMapIterate (&Instance->ReceiveTokens, TokenQueued, Token) == EFI_ACCESS_DENIED) {
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = NetKeyMapAppend (&Instance->ReceiveTokens, Token, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Ip4ChildDeliver (Instance);
  DispatchDeferredCalls ();
  return EFI_SUCCESS;
}

// ---- the EFIAPI members --------------------------------------------------------

EFI_STATUS EFIAPI Ip4GetModeData (EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Mode,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfig, EFI_SIMPLE_NETWORK_MODE *SnpMode) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  // The guard lives until the function returns, so the early returns need no restoring code of
  // their own.
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  if (Mode != NULL) {
    EFI_STATUS Status = GetModeData (Instance, Mode);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if ((MnpConfig != NULL) || (SnpMode != NULL)) {
    return Instance->Service->Mnp->GetModeData (Instance->Service->Mnp, MnpConfig, SnpMode);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Configure (EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Config) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  EFI_STATUS Status;
  if (Config != NULL) {
    Status = ConfigureInstance (Instance, Config);
  } else {
    Status = Ip4CleanChild (Instance);
    Instance->State = IP4_STATE_UNCONFIGED;
  }
  // Run after both a configure and a reset, since either can change whether some child wants
  // promiscuous mode. An error from the step above takes precedence over one from here.
  EFI_STATUS MnpStatus = Ip4ServiceConfigMnp (Instance->Service);
  if (!EFI_ERROR (Status) && EFI_ERROR (MnpStatus)) {
    Status = MnpStatus;
  }
  return Status;
}

EFI_STATUS EFIAPI Ip4Groups (EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress) {
  // Leaving with a NULL address is allowed and means every group; joining with one is not.
  if ((This == NULL) || (JoinFlag && (GroupAddress == NULL)) ||
      ((GroupAddress != NULL) && !Ip4IsMulticast (Ip4FromNet (*GroupAddress)))) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  EFI_STATUS Usable = UsableInstance (Instance);
  if (EFI_ERROR (Usable)) {
    return Usable;
  }
  if (JoinFlag) {
    return JoinGroup (Instance, Ip4FromNet (*GroupAddress));
  }
  UINT32 Address = (GroupAddress != NULL) ? Ip4FromNet (*GroupAddress) : 0;
  return LeaveGroups (Instance, (GroupAddress != NULL) ? &Address : NULL);
}

EFI_STATUS EFIAPI Ip4Routes (EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress,
                             EFI_IPv4_ADDRESS *SubnetMask, EFI_IPv4_ADDRESS *GatewayAddress) {
  if ((This == NULL) || (SubnetAddress == NULL) || (SubnetMask == NULL) || (GatewayAddress == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  EFI_STATUS Usable = UsableInstance (Instance);
  if (EFI_ERROR (Usable)) {
    return Usable;
  }
  return RoutesInstance (Instance, DeleteRoute, Ip4FromNet (*SubnetAddress), Ip4FromNet (*SubnetMask),
                         Ip4FromNet (*GatewayAddress));
}

// The token itself is checked in TransmitInstance, so an unconfigured instance answers
// EFI_NOT_STARTED even for a NULL token.
EFI_STATUS EFIAPI Ip4Transmit (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  if (Instance->Destroying) {
    return EFI_NOT_STARTED;  // as for Receive
  }
  EFI_STATUS Usable = UsableInstance (Instance);
  if (EFI_ERROR (Usable)) {
    return Usable;
  }
  return TransmitInstance (Instance, Token);
}

// Does not ask for a mapping as Transmit does, so a token can be queued while the default address
// is still awaited.
EFI_STATUS EFIAPI Ip4Receive (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if ((This == NULL) || (Token == NULL) || (Token->Event == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  // A token reposted from a completion that the destruction's cancel ran
  // would be queued on an instance about to be freed.
  if ((Instance->State != IP4_STATE_CONFIGED) || Instance->Destroying) {
    return EFI_NOT_STARTED;
  }
  return ReceiveInstance (Instance, Token);
}

EFI_STATUS EFIAPI Ip4Cancel (EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  EFI_STATUS Usable = UsableInstance (Instance);
  if (EFI_ERROR (Usable)) {
    return Usable;
  }
  return Ip4CancelTokens (Instance, Token);
}

EFI_STATUS EFIAPI Ip4Poll (EFI_IP4_PROTOCOL *This) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (This);
  if (Instance->State != IP4_STATE_CONFIGED) {
    return EFI_NOT_STARTED;
  }
  // At the caller's level, so that what arrives can be delivered.
  return Instance->Service->Mnp->Poll (Instance->Service->Mnp);
}

}  // namespace

VOID Ip4InitChild (IP4_NIC_SERVICE *Service, IP4_CHILD_INSTANCE *Instance) {
  MemZero (Instance, sizeof (*Instance));
  Instance->Signature = IP4_INSTANCE_SIGNATURE;
  // Positional, so the order must match the member order of EFI_IP4_PROTOCOL.
  Instance->Ip4Proto = {Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes,
                        Ip4Transmit,    Ip4Receive,   Ip4Cancel, Ip4Poll};
  Instance->State = IP4_STATE_UNCONFIGED;
  Instance->Service = Service;
  ListHeadInit (&Instance->ChildLink);
  NetKeyMapInit (&Instance->ReceiveTokens);
  NetKeyMapInit (&Instance->TransmitTokens);
  ListHeadInit (&Instance->PendingPackets);
  ListHeadInit (&Instance->HandedUp);
  // Sits at TPL_NOTIFY, above the TPL_CALLBACK at which the members run.
  Instance->HandUpLock = TPL_LOCK_INIT (TPL_NOTIFY);
  ListHeadInit (&Instance->InterfaceLink);
}

// Cancels one token, or all when Token is NULL. Transmits are cancelled through their frames, and
// their tokens leave the map only when WrapRelease runs; receives are completed right here. For
// one token the result tells whether it was found, for all whether both maps ended up empty.
EFI_STATUS Ip4CancelTokens (IP4_CHILD_INSTANCE *Instance, EFI_IP4_COMPLETION_TOKEN *Token) {
  BOOLEAN Found = FALSE;
  // Completions may remove any token from the map, so each pass starts
  // again from the head and skips wraps a cancel already reached.
  for (;;) {
    TX_WRAP *Next = NULL;
    for (LIST_ENTRY *Node = Instance->TransmitTokens.Used.ForwardLink; Node != &Instance->TransmitTokens.Used;
         Node = Node->ForwardLink) {
      NET_KEY_MAP_ITEM *Item = BASE_CR (Node, NET_KEY_MAP_ITEM, Link);
      TX_WRAP *Holder = (TX_WRAP *) Item->Value;
      if (!Holder->Cancelled && ((Token == NULL) || (Item->Key == Token))) {
        Next = Holder;
        break;
      }
    }
    if (Next == NULL) {
      break;
    }
    // Marked before the frames are cancelled, because the cancel can complete the packet and free
    // this wrap.
    Next->Cancelled = TRUE;
    Found = TRUE;
    if (Instance->Interface != NULL) {
      Ip4InterfaceCancelFrames (Instance->Interface, EFI_ABORTED, Ip4FrameOfPacket, Next->Wrap.Packet);
    }
    if (Token != NULL) {
      break;
    }
  }
  for (LIST_ENTRY *Node = Instance->ReceiveTokens.Used.ForwardLink; Node != &Instance->ReceiveTokens.Used;) {
    NET_KEY_MAP_ITEM *Item = BASE_CR (Node, NET_KEY_MAP_ITEM, Link);
    // Steps on before the item is removed, as its link is no use afterwards.
    Node = Node->ForwardLink;
    if ((Token != NULL) && (Item->Key != Token)) {
      continue;
    }
    // Removed before the signal, so the owner may post the same token again. RxData is cleared to
    // show that no packet came with the abort.
    EFI_IP4_COMPLETION_TOKEN *Queued = (EFI_IP4_COMPLETION_TOKEN *) NetKeyMapRemoveItem (&Instance->ReceiveTokens, Item);
    Queued->Status = EFI_ABORTED;
    Queued->Packet.RxData = NULL;
    gBS->SignalEvent (Queued->Event);
    Found = TRUE;
    if (Token != NULL) {
      break;
    }
  }
  // Lets deferred completions run now, so the emptiness test below sees their effect on the maps.
  DispatchDeferredCalls ();
  if (Token != NULL) {
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  return (NetKeyMapIsEmpty (&Instance->TransmitTokens) && NetKeyMapIsEmpty (&Instance->ReceiveTokens))
           ? EFI_SUCCESS
           : EFI_DEVICE_ERROR;
}

// Undoes ConfigureInstance. Tokens and groups go first, while the interface is still attached, and
// a failure in either returns with the interface and routes in place. The instance's memory, state
// and settings are left to the caller.
EFI_STATUS Ip4CleanChild (IP4_CHILD_INSTANCE *Instance) {
  if (EFI_ERROR (Ip4CancelTokens (Instance, NULL))) {
    return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR (LeaveGroups (Instance, NULL))) {
    return EFI_DEVICE_ERROR;
  }
  if (Instance->Interface != NULL) {
    IP4_LINK_INTERFACE *Interface = Instance->Interface;
    ListUnlinkNode (&Instance->InterfaceLink);
    ListHeadInit (&Instance->InterfaceLink);
    if (Interface->ArpHandle != NULL) {
      gBS->CloseProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, Instance->Service->Image, Instance->Handle);
    }
    // The release comes last, since closing ARP above still reads the interface.
    Instance->Interface = NULL;
    Ip4InterfaceRelease (Interface, Instance);
  }
  if (Instance->OwnRoutes != NULL) {
    // Only an instance on the default address has a chained set; this drops the reference it took
    // on the shared routes.
    if (Instance->OwnRoutes->Next != NULL) {
      Ip4RouteSetRelease (Instance->OwnRoutes->Next);
    }
    Ip4RouteSetRelease (Instance->OwnRoutes);
    Instance->OwnRoutes = NULL;
  }
  if (Instance->ModeRoutes != NULL) {
    PoolFree (Instance->ModeRoutes);
    Instance->ModeRoutes = NULL;
    Instance->ModeRouteCount = 0;
  }
  if (Instance->Groups != NULL) {
    PoolFree (Instance->Groups);
    Instance->Groups = NULL;
    Instance->GroupCount = 0;
  }
  // Packets still waiting for a receive token are dropped undelivered.
  while (!IsListEmpty (&Instance->PendingPackets)) {
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Instance->PendingPackets.ForwardLink);
    ListUnlinkNode (&Packet->ListLink);
    NetPacketRelease (Packet);
  }
  Instance->PendingCount = 0;
  NetKeyMapClean (&Instance->ReceiveTokens);
  NetKeyMapClean (&Instance->TransmitTokens);
  return EFI_SUCCESS;
}

// Ages received packets and queued transmits by one second. A Life of 0 means no limit. A Life of
// 2 survives the first tick and expires on the second.
VOID Ip4ChildTick (IP4_CHILD_INSTANCE *Instance) {
  for (LIST_ENTRY *Node = Instance->PendingPackets.ForwardLink; Node != &Instance->PendingPackets;) {
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Node);
    Node = Node->ForwardLink;
    IP4_PACKET_INFO *Info = NetPacketScratch<IP4_PACKET_INFO> (Packet);
    if ((Info->Life > 0) && (--Info->Life == 0)) {
      ListUnlinkNode (&Packet->ListLink);
      Instance->PendingCount--;
      NetPacketRelease (Packet);
    }
  }
  for (LIST_ENTRY *Node = Instance->TransmitTokens.Used.ForwardLink; Node != &Instance->TransmitTokens.Used;
       Node = Node->ForwardLink) {
    NET_KEY_MAP_ITEM *Item = BASE_CR (Node, NET_KEY_MAP_ITEM, Link);
    TX_WRAP *Holder = (TX_WRAP *) Item->Value;
    if ((Holder->Wrap.Life > 0) && (--Holder->Wrap.Life == 0) && (Instance->Interface != NULL)) {
      // Completions run later from the deferred calls, so the walk is safe
      // except for frames failed at once; stop after the first expiry.
      Ip4InterfaceCancelFrames (Instance->Interface, EFI_ABORTED, Ip4FrameOfPacket, Holder->Wrap.Packet);
      // Wraps behind the expired one are not aged in this tick, so their own expiry comes a second
      // later.
      break;
    }
  }
}

// Promiscuous mode belongs to the shared network child, so it is on while at least one IP child on
// any interface asks for it. The answer is worked out afresh each time, which lets the mode go off
// when the last such child leaves or changes its settings.
EFI_STATUS Ip4ServiceConfigMnp (IP4_NIC_SERVICE *Service) {
  BOOLEAN Wanted = FALSE;
  for (LIST_ENTRY *Node = Service->InterfaceList.ForwardLink; Node != &Service->InterfaceList;
       Node = Node->ForwardLink) {
    IP4_LINK_INTERFACE *Interface = IP4_INTERFACE_FROM_LINK (Node);
    Interface->PromiscuousWanted = FALSE;
    for (LIST_ENTRY *Child = Interface->IpInstances.ForwardLink; Child != &Interface->IpInstances;
         Child = Child->ForwardLink) {
      if (IP4_INSTANCE_FROM_INTERFACE_LINK (Child)->Settings.AcceptPromiscuous) {
        Interface->PromiscuousWanted = TRUE;
        Wanted = TRUE;
      }
    }
  }
  // Leaves the network child alone when the mode does not change.
  if (Wanted == Service->MnpSettings.EnablePromiscuousReceive) {
    return EFI_SUCCESS;
  }
  Service->MnpSettings.EnablePromiscuousReceive = Wanted;
  EFI_STATUS Status = Service->Mnp->Configure (Service->Mnp, &Service->MnpSettings);
  if (EFI_ERROR (Status)) {
    // Puts the old value back, so the stored settings match what is in force and the next call
    // sees the difference and tries again.
    Service->MnpSettings.EnablePromiscuousReceive = !Wanted;
  }
  return Status;
}
