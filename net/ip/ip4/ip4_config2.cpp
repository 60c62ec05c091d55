// The IPv4 configuration protocol of each NIC: five items with their
// handlers and events, the default interface they configure, and the
// stored variable (read through the checked codec of ip4_stored_config).
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_form.h"
#include "net/ip/ip4/ip4_stored_config.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_nic.h"
#include "foundation/print/print.h"

namespace {

// Serves a NIC's IPv4 settings from a table of items, each with data, a status, optional handlers
// and a map of events. Ip4Config2Init must come first: it fills the table, loads the stored items
// and links the state into this list, which starts empty by pointing at itself. A set call runs
// the item's handler, which checks the data and updates the default interface or its routes; the
// caller then signals the events and stores the items. Under the DHCP policy a DHCPv4 child
// supplies the address instead, and DhcpDone applies it through the same Ip4SetDefaultAddress that
// manual addresses use.
LIST_ENTRY mConfig2StateList = {&mConfig2StateList, &mConfig2StateList};

// The state is embedded in its NIC service as Config2, so the service is computed from the state's
// address; a state held anywhere else must not be passed.
IP4_NIC_SERVICE *ServiceOf (IP4_CONFIG2_STATE *State) { return IP4_SERVICE_FROM_CONFIG2_STATE (State); }

// Items of fixed size point at fields inside the state, not at pool memory, so their Data is
// neither freed nor cleared. EFI_NOT_FOUND is what Ip4Config2GetData then returns for the item.
VOID EmptyItem (IP4_CONFIG2_ITEM *Item) {
  if ((Item->Data != NULL) && ((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) == 0)) {
    PoolFree (Item->Data);
    Item->Data = NULL;
  }
  Item->DataSize = 0;
  Item->Status = EFI_NOT_FOUND;
}

// The map's key is the event itself, put there by Ip4Config2RegisterNotify with no value.
EFI_STATUS EFIAPI SignalEvent (NET_KEY_MAP *, NET_KEY_MAP_ITEM *Item, VOID *) {
  gBS->SignalEvent ((EFI_EVENT) Item->Key);
  return EFI_SUCCESS;
}

VOID SignalItem (IP4_CONFIG2_ITEM *Item) { NetKeyMapIterate (&Item->EventMap, SignalEvent, NULL); }

// 0 stands for no known subnet: either there is no default interface, as after a failed rebuild,
// or it has no mask yet.
UINT32 DefaultMask (IP4_NIC_SERVICE *Service) {
  return (Service->DefaultIf != NULL) ? Service->DefaultIf->SubnetMask : 0;
}

// Lists of the static policy: whole entries only, and only while static.
EFI_STATUS StaticListCheck (const IP4_CONFIG2_STATE *State, UINTN DataSize, UINTN Unit) {
  // A size of 0 passes, since that is how a list is cleared. With an 8-byte unit, 16 bytes are two
  // entries and 12 are refused.
  if ((DataSize != 0) && ((DataSize % Unit) != 0)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return (State->Policy != Ip4Config2PolicyStatic) ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
}

// Puts Data into the item, reusing its buffer when the size stays.
EFI_STATUS ReplaceItemData (IP4_CONFIG2_ITEM *Item, UINTN DataSize, const VOID *Data) {
  VOID *Buffer = Item->Data;
  // The new buffer is obtained before the old one is freed, so running out of memory leaves the
  // item as it was.
  if ((Item->DataSize != DataSize) || (Buffer == NULL)) {
    Buffer = PoolAlloc (DataSize);
    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  MemCopy (Buffer, Data, DataSize);
  if ((Buffer != Item->Data) && (Item->Data != NULL)) {
    PoolFree (Item->Data);
  }
  Item->Data = Buffer;
  Item->DataSize = DataSize;
  Item->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}

// ---- item handlers ----------------------------------------------------------

EFI_STATUS GetInterfaceInfo (IP4_CONFIG2_STATE *State, UINTN *DataSize, VOID *Data) {
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  UINT32 Routes = (Service->DefaultRoutes != NULL) ? Service->DefaultRoutes->TotalNum : 0;
  // The reply is one block: the fixed record followed directly by one table entry per route.
  UINTN Needed = sizeof (EFI_IP4_CONFIG2_INTERFACE_INFO) + sizeof (EFI_IP4_ROUTE_TABLE) * Routes;
  if ((*DataSize < Needed) || (Data == NULL)) {
    *DataSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Data;
  // The stored record supplies name, type and hardware address; station address and mask are then
  // taken live from the default interface, so they need no update when the address changes.
  MemCopy (Info, &State->InterfaceInfo, sizeof (*Info));
  if (Service->DefaultIf != NULL) {
    Info->StationAddress = Ip4ToNet (Service->DefaultIf->Address);
    Info->SubnetMask = Ip4ToNet (Service->DefaultIf->SubnetMask);
  }
  Info->RouteTableSize = Routes;
  // Points into the caller's own buffer, just past the record, so the caller has nothing further
  // to free.
  Info->RouteTable = (EFI_IP4_ROUTE_TABLE *) (Info + 1);
  UINT32 Index = 0;
  // Walks the 33 lists from mask length 32 down to 0, so the most specific routes come first and
  // default routes last. The bound on Index keeps the writes within the space computed from
  // TotalNum.
  for (INTN Length = 32; (Length >= 0) && (Service->DefaultRoutes != NULL); Length--) {
    LIST_ENTRY *Head = &Service->DefaultRoutes->RouteArea[Length];
    for (LIST_ENTRY *Node = Head->ForwardLink; (Node != Head) && (Index < Routes); Node = Node->ForwardLink) {
      IP4_ROUTE_RECORD *Route = BASE_CR (Node, IP4_ROUTE_RECORD, Link);
      Info->RouteTable[Index].SubnetAddress = Ip4ToNet (Route->Destination & Route->Netmask);
      Info->RouteTable[Index].SubnetMask = Ip4ToNet (Route->Netmask);
      Info->RouteTable[Index].GatewayAddress = Ip4ToNet (Route->NextHop);
      Index++;
    }
  }
  return EFI_SUCCESS;
}

// EFI_ABORTED from here means "nothing changed": Ip4Config2SetData turns it into success and skips
// the write to the variable.
EFI_STATUS SetPolicy (IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  if (DataSize != sizeof (UINT32)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT32 NewPolicy;
  MemCopy (&NewPolicy, Data, sizeof (NewPolicy));
  if (NewPolicy >= Ip4Config2PolicyMax) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  if (NewPolicy == State->Policy) {
    // The same policy changes nothing, except that DHCP runs again until
    // an exchange has succeeded.
    if ((NewPolicy == Ip4Config2PolicyStatic) || State->DhcpSuccess) {
      return EFI_ABORTED;
    }
  } else {
    // Settings made under the old policy do not carry over: manual address, gateway and DNS
    // servers are dropped, and their listeners told.
    for (UINTN Type = Ip4Config2DataTypeManualAddress; Type <= Ip4Config2DataTypeDnsServer; Type++) {
      EmptyItem (&State->DataItem[Type]);
      SignalItem (&State->DataItem[Type]);
    }
    if (NewPolicy == Ip4Config2PolicyStatic) {
      Ip4DhcpRelease (State);
    } else {
      // DNS servers learned from a lease must not be stored as if they were configured; SetDns
      // clears the flag again.
      State->DataItem[Ip4Config2DataTypeDnsServer].Attribute |= IP4_CONFIG2_ITEM_VOLATILE;
    }
  }
  // Comes before Ip4DhcpStart because it puts a started or configured service back to unstarted;
  // otherwise the start would return at once without an exchange.
  Ip4RebuildDefaultInterface (Service);
  State->Policy = NewPolicy;
  if (NewPolicy == Ip4Config2PolicyDhcp) {
    // Without a DHCPv4 service yet the exchange starts when one appears.
    (VOID) Ip4DhcpStart (State);
  }
  return EFI_SUCCESS;
}

// Keeps the whole list in the item but applies just its first entry to the default interface.
EFI_STATUS SetManualAddress (IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  EFI_STATUS Check = StaticListCheck (State, DataSize, sizeof (EFI_IP4_CONFIG2_MANUAL_ADDRESS));
  if (EFI_ERROR (Check)) {
    return Check;
  }
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  IP4_CONFIG2_ITEM *Item = &State->DataItem[Ip4Config2DataTypeManualAddress];
  if ((Data == NULL) || (DataSize == 0)) {
    EmptyItem (Item);
    // Without a manual address the default interface is replaced by a fresh one with no address.
    if (EFI_ERROR (Ip4RebuildDefaultInterface (Service))) {
      return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
  const EFI_IP4_CONFIG2_MANUAL_ADDRESS *First = (const EFI_IP4_CONFIG2_MANUAL_ADDRESS *) Data;
  UINT32 Address = Ip4FromNet (First->Address);
  UINT32 Mask = Ip4FromNet (First->SubnetMask);
  // Checked, and copied below, before the item is touched, so a refused address or a failed
  // allocation keeps the previous setting.
  if (!Ip4StationAddressValid (Address, Mask)) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Copy = PoolAllocCopy (DataSize, Data);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EmptyItem (Item);
  Item->Data = Copy;
  Item->DataSize = DataSize;
  // While the item is in this state, Ip4Config2SetData answers EFI_ACCESS_DENIED and
  // Ip4Config2GetData returns EFI_NOT_READY.
  Item->Status = EFI_NOT_READY;
  // Lets Ip4SetDefaultAddress replace an interface that already has an address instead of
  // renumbering it under its children.
  Service->Replacing = TRUE;
  EFI_STATUS Status = Ip4SetDefaultAddress (Service, Address, Mask);
  Item->Status = Status;
  // EFI_NOT_READY is not treated as a failure: the data stays in the item, which remains locked
  // against further sets.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_READY)) {
    EmptyItem (Item);
  }
  return Status;
}

EFI_STATUS SetGateway (IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  EFI_STATUS Check = StaticListCheck (State, DataSize, sizeof (EFI_IPv4_ADDRESS));
  if (EFI_ERROR (Check)) {
    return Check;
  }
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  IP4_CONFIG2_ITEM *Item = &State->DataItem[Ip4Config2DataTypeGateway];
  const EFI_IPv4_ADDRESS *New = (const EFI_IPv4_ADDRESS *) Data;
  // A count of 0 skips the checks below and ends in clearing the item, after the old routes are
  // gone.
  UINTN NewCount = (Data != NULL) ? DataSize / sizeof (EFI_IPv4_ADDRESS) : 0;
  // The new list is checked before any route changes, so a refused list
  // leaves the item and its routes as they were.
  UINT32 Mask = DefaultMask (Service);
  for (UINTN Index = 0; Index < NewCount; Index++) {
    UINT32 Gateway = Ip4FromNet (New[Index]);
    // With a mask known, each gateway must be a usable host address under it. Without one only the
    // plainly impossible values can be refused: zero, all ones and multicast.
    if ((Mask != 0) && !NetIp4IsUsableHost (Gateway, Mask)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Mask == 0) && ((Gateway == 0) || (Gateway == 0xFFFFFFFF) || Ip4IsMulticast (Gateway))) {
      return EFI_INVALID_PARAMETER;
    }
    // Each entry is compared with those after it, which finds any duplicate; two equal gateways
    // would mean the same default route twice.
    for (UINTN Other = Index + 1; Other < NewCount; Other++) {
      if (Ip4FromNet (New[Other]) == Gateway) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // The old routes go first because ReplaceItemData overwrites or frees the buffer that Old points
  // into.
  const EFI_IPv4_ADDRESS *Old = (const EFI_IPv4_ADDRESS *) Item->Data;
  for (UINTN Index = 0; (Old != NULL) && (Index < Item->DataSize / sizeof (EFI_IPv4_ADDRESS)); Index++) {
    if (Service->DefaultRoutes != NULL) {
      Ip4RouteDelete (Service->DefaultRoutes, 0, 0, Ip4FromNet (Old[Index]));
    }
  }
  if (NewCount == 0) {
    EmptyItem (Item);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ReplaceItemData (Item, DataSize, Data);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Destination 0 with mask 0 matches every address, which makes each gateway a default route.
  for (UINTN Index = 0; (Service->DefaultRoutes != NULL) && (Index < NewCount); Index++) {
    Ip4RouteAdd (Service->DefaultRoutes, 0, 0, Ip4FromNet (New[Index]));
  }
  return EFI_SUCCESS;
}

// Kept apart from SetDns so that DhcpDone can store a lease's servers under the DHCP policy, where
// SetDns refuses.
EFI_STATUS DnsSetter (IP4_CONFIG2_ITEM *Item, UINTN DataSize, const VOID *Data) {
  if ((DataSize == 0) || ((DataSize % sizeof (EFI_IPv4_ADDRESS)) != 0)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const EFI_IPv4_ADDRESS *New = (const EFI_IPv4_ADDRESS *) Data;
  UINTN Count = DataSize / sizeof (EFI_IPv4_ADDRESS);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT32 Server = Ip4FromNet (New[Index]);
    if ((Server == 0) || (Server == 0xFFFFFFFF)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if ((Item->DataSize == DataSize) && (Item->Data != NULL)) {
    BOOLEAN Same = TRUE;
    const EFI_IPv4_ADDRESS *Old = (const EFI_IPv4_ADDRESS *) Item->Data;
    // Order does not count: when the item holds A, B, a new list B, A is taken as unchanged and
    // the stored order stays.
    for (UINTN Index = 0; Same && (Index < Count); Index++) {
      BOOLEAN Seen = FALSE;
      for (UINTN Other = 0; Other < Count; Other++) {
        Seen = Seen || (MemCompare (&Old[Other], &New[Index], 4) == 0);
      }
      Same = Seen;
    }
    if (Same) {
      Item->Status = EFI_SUCCESS;
      // Tells Ip4Config2SetData that there is nothing to write to the variable.
      return EFI_ABORTED;
    }
  }
  return ReplaceItemData (Item, DataSize, Data);
}

EFI_STATUS SetDns (IP4_CONFIG2_STATE *State, UINTN DataSize, VOID *Data) {
  if (State->Policy != Ip4Config2PolicyStatic) {
    return EFI_WRITE_PROTECTED;
  }
  IP4_CONFIG2_ITEM *Item = &State->DataItem[Ip4Config2DataTypeDnsServer];
  // Servers set by hand belong in the stored configuration, so this undoes the flag that the
  // switch to DHCP left on the item.
  Item->Attribute &= (UINT8) ~IP4_CONFIG2_ITEM_VOLATILE;
  if ((Data == NULL) || (DataSize == 0)) {
    EmptyItem (Item);
    return EFI_SUCCESS;
  }
  return DnsSetter (Item, DataSize, Data);
}

// ---- the EFIAPI members ---------------------------------------------------------

EFI_STATUS EFIAPI Ip4Config2SetData (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                     UINTN DataSize, VOID *Data) {
  // Data and size must agree: both given sets an item, both absent clears it, and a mix is
  // refused.
  if ((This == NULL) || ((Data == NULL) != (DataSize == 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_STATE *State = IP4_CONFIG2_STATE_FROM_PROTOCOL (This);
  // DhcpDone changes the same items from an event notification at TPL_CALLBACK, so the work here
  // is done at that level too.
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  IP4_CONFIG2_ITEM *Item = &State->DataItem[DataType];
  if (Item->Status == EFI_NOT_READY) {
    return EFI_ACCESS_DENIED;
  }
  // Interface information has no set handler, which makes it read-only.
  if (Item->SetData == NULL) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = Item->SetData (State, DataSize, Data);
  if (!EFI_ERROR (Status)) {
    SignalItem (Item);
    // A failed write is not reported: the running configuration stands.
    (VOID) Ip4StoredConfigWrite (ServiceOf (State)->MacText, State);
  } else if (Status == EFI_ABORTED) {
    // Listeners are signalled even though the value is unchanged, so a caller waiting for its own
    // set to take effect is still woken.
    SignalItem (Item);
    Status = EFI_SUCCESS;
  }
  return Status;
}

EFI_STATUS EFIAPI Ip4Config2GetData (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                     UINTN *DataSize, VOID *Data) {
  if ((This == NULL) || (DataSize == NULL) || ((*DataSize != 0) && (Data == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_STATE *State = IP4_CONFIG2_STATE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  IP4_CONFIG2_ITEM *Item = &State->DataItem[DataType];
  // An empty item gives EFI_NOT_FOUND here and one whose address is still being set gives
  // EFI_NOT_READY.
  if (EFI_ERROR (Item->Status)) {
    return Item->Status;
  }
  if (Item->GetData != NULL) {
    return Item->GetData (State, DataSize, Data);
  }
  // The caller's size is saved first because DataSize is overwritten with the needed size, which
  // the caller gets on success and failure alike.
  UINTN Given = *DataSize;
  *DataSize = Item->DataSize;
  if (Given < Item->DataSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  MemCopy (Data, Item->Data, Item->DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2RegisterNotify (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                            EFI_EVENT Event) {
  if ((This == NULL) || (Event == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_UNSUPPORTED;
  }
  IP4_CONFIG2_STATE *State = IP4_CONFIG2_STATE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  NET_KEY_MAP *Map = &State->DataItem[DataType].EventMap;
  // An event can be registered once per data type; the same event may still be used for other
  // types.
  if (NetKeyMapFind (Map, Event) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  return EFI_ERROR (NetKeyMapAppend (Map, Event, NULL)) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Config2UnregisterNotify (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                              EFI_EVENT Event) {
  if ((This == NULL) || (Event == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataType >= Ip4Config2DataTypeMaximum) {
    return EFI_NOT_FOUND;
  }
  IP4_CONFIG2_STATE *State = IP4_CONFIG2_STATE_FROM_PROTOCOL (This);
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  NET_KEY_MAP *Map = &State->DataItem[DataType].EventMap;
  NET_KEY_MAP_ITEM *Found = NetKeyMapFind (Map, Event);
  if (Found == NULL) {
    return EFI_NOT_FOUND;
  }
  // Removes the map entry alone; the event still belongs to the caller, who closes it.
  NetKeyMapRemoveItem (Map, Found);
  return EFI_SUCCESS;
}

}  // namespace

// ---- DHCPv4 -------------------------------------------------------------------

namespace {

// Runs when the DHCP exchange ends, and is also called directly by Ip4DhcpStart when the child is
// already bound. Whatever the outcome, the child is released at the end, so the default interface
// and the items must have everything they need from the lease by then.
VOID EFIAPI DhcpDone (EFI_EVENT, VOID *Context) {
  IP4_CONFIG2_STATE *State = (IP4_CONFIG2_STATE *) Context;
  NET_CHECK ((State->Signature == IP4_CONFIG2_SIGNATURE) && (State->Dhcp4 != NULL), return);
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  EFI_DHCP4_MODE_DATA Mode;
  EFI_STATUS Status = State->Dhcp4->GetModeData (State->Dhcp4, &Mode);
  if (!EFI_ERROR (Status) && (Mode.State == Dhcp4Bound)) {
    UINT32 Address = Ip4FromNet (Mode.ClientAddress);
    UINT32 Mask = Ip4FromNet (Mode.SubnetMask);
    UINT32 Router = Ip4FromNet (Mode.RouterAddress);
    // The address goes in before the router: Ip4SetDefaultAddress may replace the whole route set,
    // and a route added earlier would be lost with it.
    if (Ip4StationAddressValid (Address, Mask) && !EFI_ERROR (Ip4SetDefaultAddress (Service, Address, Mask))) {
      if ((Router != 0) && (Service->DefaultRoutes != NULL)) {
        Ip4RouteAdd (Service->DefaultRoutes, 0, 0, Router);
      }
      // The reply's DNS servers: option 6, a non-zero multiple of 4 bytes.
      UINT32 Count = 0;
      EFI_DHCP4_PACKET *Reply = Mode.ReplyPacket;
      // Parse runs twice: without a list it reports the number of options through
      // EFI_BUFFER_TOO_SMALL, then it fills a list of that size.
      if ((Reply != NULL) && (State->Dhcp4->Parse (State->Dhcp4, Reply, &Count, NULL) == EFI_BUFFER_TOO_SMALL)) {
        EFI_DHCP4_PACKET_OPTION **List =
          (EFI_DHCP4_PACKET_OPTION **) PoolAllocZeroed (sizeof (EFI_DHCP4_PACKET_OPTION *) * (Count + 1));
        IP4_POOL_GUARD Guard (List);
        if ((List != NULL) && !EFI_ERROR (State->Dhcp4->Parse (State->Dhcp4, Reply, &Count, List))) {
          for (UINT32 Index = 0; Index < Count; Index++) {
            if (List[Index]->OpCode != 6) {
              continue;
            }
            if ((List[Index]->Length != 0) && ((List[Index]->Length % 4) == 0)) {
              (VOID) DnsSetter (&State->DataItem[Ip4Config2DataTypeDnsServer], List[Index]->Length, List[Index]->Data);
            }
            // Ends the search at the first option 6, whether or not its length was acceptable.
            break;
          }
          // From now on SetPolicy treats a repeated DHCP policy as no change instead of starting
          // another exchange.
          State->DhcpSuccess = TRUE;
        }
      }
    } else {
      DEBUG ((DEBUG_WARN, "Ip4: DHCP offered an address that cannot be used\n"));
    }
  } else {
    DEBUG ((DEBUG_WARN, "Ip4: DHCP on %s ended without a lease\n", Service->MacText));
  }
  Ip4DhcpRelease (State);
  DispatchDeferredCalls ();
}

VOID EFIAPI DhcpServiceAppeared (EFI_EVENT, VOID *Context) {
  IP4_CONFIG2_STATE *State = (IP4_CONFIG2_STATE *) Context;
  // The policy may have turned static while the notification was waiting, and a child may exist
  // already; in both cases there is nothing to start.
  if ((State->DhcpChildHandle == NULL) && (State->Policy == Ip4Config2PolicyDhcp)) {
    (VOID) Ip4DhcpStart (State);
  }
}

}  // namespace

// Undoes whatever part of Ip4DhcpStart was reached. Each step is guarded by its own pointer and
// clears it, so calling this twice, or with nothing started, does no harm.
VOID Ip4DhcpRelease (IP4_CONFIG2_STATE *State) {
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  if (State->Dhcp4 != NULL) {
    State->Dhcp4->Stop (State->Dhcp4);
    // A NULL configuration resets the DHCP instance. The protocol is then closed before the child
    // is destroyed below, as a child whose protocol is still open by this driver may refuse to go.
    State->Dhcp4->Configure (State->Dhcp4, NULL);
    gBS->CloseProtocol (State->DhcpChildHandle, &gEfiDhcp4ProtocolGuid, Service->Image, Service->Controller);
    State->Dhcp4 = NULL;
  }
  if (State->DhcpChildHandle != NULL) {
    NetServiceChildDestroy (Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid,
                            State->DhcpChildHandle);
    State->DhcpChildHandle = NULL;
  }
  if (State->DhcpDoneEvent != NULL) {
    gBS->CloseEvent (State->DhcpDoneEvent);
    State->DhcpDoneEvent = NULL;
  }
}

EFI_STATUS Ip4DhcpStart (IP4_CONFIG2_STATE *State) {
  IP4_NIC_SERVICE *Service = ServiceOf (State);
  // An exchange under way or already finished counts as success, so a caller wanting a new one
  // must first set the service back to unstarted, as Ip4DhcpRestart does.
  if ((Service->State > IP4_SERVICE_UNSTARTED) || (State->DhcpChildHandle != NULL)) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = NetServiceChildCreate (Service->Controller, Service->Image, &gEfiDhcp4ServiceBindingProtocolGuid,
                                             &State->DhcpChildHandle);
  if (EFI_ERROR (Status)) {
    State->DhcpChildHandle = NULL;
    // EFI_UNSUPPORTED is taken as no DHCPv4 service being present yet. One notification is
    // registered and kept across repeated attempts; the caller still gets the error.
    if ((Status == EFI_UNSUPPORTED) && (State->DhcpServiceNotify == NULL)) {
      State->DhcpServiceNotify = ProtocolNotifyEventCreate (&gEfiDhcp4ServiceBindingProtocolGuid, TPL_CALLBACK,
                                                            DhcpServiceAppeared, State,
                                                            &State->DhcpServiceRegistration);
    }
    return Status;
  }
  // A child now exists, so there is no further need to wait for the service.
  if (State->DhcpServiceNotify != NULL) {
    gBS->CloseEvent (State->DhcpServiceNotify);
    State->DhcpServiceNotify = NULL;
  }
  Status = gBS->OpenProtocol (State->DhcpChildHandle, &gEfiDhcp4ProtocolGuid, (VOID **) &State->Dhcp4, Service->Image,
                              Service->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR (Status)) {
    // With Dhcp4 cleared, the release skips stopping and closing the protocol and just destroys
    // the child.
    State->Dhcp4 = NULL;
    Ip4DhcpRelease (State);
    return Status;
  }
  EFI_DHCP4_MODE_DATA Mode;
  Status = State->Dhcp4->GetModeData (State->Dhcp4, &Mode);
  if (EFI_ERROR (Status)) {
    Ip4DhcpRelease (State);
    return Status;
  }
  // Another user of DHCP on this NIC has already obtained a lease, so it is applied at once.
  // DhcpDone releases the child, and no completion event exists at this point.
  if (Mode.State == Dhcp4Bound) {
    DhcpDone (NULL, State);
    return EFI_SUCCESS;
  }
  // Ask for the subnet mask, the routers and the DNS servers.
  static const UINT8 Request[5] = {55, 3, 1, 3, 6};
  // The bytes are laid out as a DHCP option: code 55, the parameter request list, then length 3,
  // then the requested option codes 1, 3 and 6.
  EFI_DHCP4_PACKET_OPTION *Options[1] = {(EFI_DHCP4_PACKET_OPTION *) Request};
  // Starts from the instance's current settings, so nothing but the option list changes.
  EFI_DHCP4_CONFIG_DATA Config = Mode.ConfigData;
  Config.OptionCount = 1;
  Config.OptionList = Options;
  Status = State->Dhcp4->Configure (State->Dhcp4, &Config);
  if (!EFI_ERROR (Status)) {
    // The event has to exist before Start: with an event Start returns without waiting, and
    // DhcpDone picks up the result later.
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DhcpDone, State, &State->DhcpDoneEvent);
  }
  if (!EFI_ERROR (Status)) {
    Status = State->Dhcp4->Start (State->Dhcp4, State->DhcpDoneEvent);
  }
  if (EFI_ERROR (Status)) {
    Ip4DhcpRelease (State);
    return Status;
  }
  // Marks the exchange as running, which makes further calls of this function return early until
  // the state is set back.
  Service->State = IP4_SERVICE_STARTED;
  DispatchDeferredCalls ();
  return EFI_SUCCESS;
}

// Both settings are needed: the unstarted state gets past the early return in Ip4DhcpStart, and
// Replacing lets the new lease take the place of an address already set. If a DHCP child still
// exists, no second exchange is started.
VOID EFIAPI Ip4DhcpRestart (VOID *Context) {
  IP4_NIC_SERVICE *Service = (IP4_NIC_SERVICE *) Context;
  if (Service->State > IP4_SERVICE_UNSTARTED) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  Service->Replacing = TRUE;
  (VOID) Ip4DhcpStart (&Service->Config2);
}

BOOLEAN Ip4StationAddressValid (UINT32 Address, UINT32 Mask) {
  if (Mask == 0) {
    return Address == 0;
  }
  if (NetIp4MaskLength (Mask) == NET_IP4_MASK_NOT_CONTIGUOUS) {
    return FALSE;
  }
  UINT32 Class = NetIp4Class (Address);
  if ((Class < NET_IP4_CLASS_A) || (Class > NET_IP4_CLASS_C)) {
    return FALSE;
  }
  return NetIp4IsUsableHost (Address, Mask);
}

// Swaps the default interface and route table for new ones. If either cannot be created, both
// pointers stay NULL, which is why other code here tests them before use.
EFI_STATUS Ip4RebuildDefaultInterface (IP4_NIC_SERVICE *Service) {
  if (Service->DefaultRoutes != NULL) {
    Ip4RouteSetRelease (Service->DefaultRoutes);
    Service->DefaultRoutes = NULL;
  }
  if (Service->DefaultIf != NULL) {
    Ip4InterfaceCancelReceive (Service->DefaultIf);
    Ip4InterfaceRelease (Service->DefaultIf, NULL);
    Service->DefaultIf = NULL;
  }
  // Fragments collected so far came in through the old interface, so reassembly starts over with
  // an empty table.
  Ip4CleanAssembleTable (&Service->Assemble);
  Ip4InitAssembleTable (&Service->Assemble);
  IP4_LINK_INTERFACE *Interface = Ip4InterfaceCreate (Service->Mnp, Service->Controller, Service->Image);
  if (Interface == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_ROUTE_SET *Routes = Ip4RouteSetCreate ();
  if (Routes == NULL) {
    // The interface is not yet published in the service, so it must be given back here or it would
    // leak.
    Ip4InterfaceRelease (Interface, NULL);
    return EFI_OUT_OF_RESOURCES;
  }
  // Both objects exist by now, so the service never holds one without the other.
  Service->DefaultIf = Interface;
  Service->DefaultRoutes = Routes;
  ListInsertAtHead (&Service->InterfaceList, &Interface->Link);
  Ip4InterfaceReceive (Interface, Ip4InputFrame, Service);
  // The new interface has no address, so an earlier started or configured state no longer holds;
  // this is also what allows a new DHCP exchange.
  if ((Service->State == IP4_SERVICE_STARTED) || (Service->State == IP4_SERVICE_CONFIGURED)) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  return EFI_SUCCESS;
}

// The common path for manual and leased addresses. On success the service is configured and
// Replacing is used up, so each later replacement has to ask for it again.
EFI_STATUS Ip4SetDefaultAddress (IP4_NIC_SERVICE *Service, UINT32 Address, UINT32 Mask) {
  // The default interface can be missing after a rebuild that ran out of memory.
  NET_CHECK (Service->DefaultIf != NULL, return EFI_DEVICE_ERROR);
  IP4_LINK_INTERFACE *Interface = Service->DefaultIf;
  // Setting the same address and mask again keeps the interface, its children and its routes
  // untouched.
  if (Interface->Configured && (Interface->Address == Address) && (Interface->SubnetMask == Mask)) {
    Service->State = IP4_SERVICE_CONFIGURED;
    Service->Replacing = FALSE;
    return EFI_SUCCESS;
  }
  if (Service->Replacing) {
    // An unnumbered default is given the address in place, so children
    // waiting on it for a mapping get one; a numbered one is replaced and
    // its children keep the old address.
    if (Interface->Configured) {
      EFI_STATUS Status = Ip4RebuildDefaultInterface (Service);
      if (EFI_ERROR (Status)) {
        return Status;
      }
      // The rebuild released the interface this pointer referred to, so it has to be read again.
      Interface = Service->DefaultIf;
    }
  }
  if (Service->State == IP4_SERVICE_CONFIGURED) {
    Service->State = IP4_SERVICE_UNSTARTED;
  }
  EFI_STATUS Status = Ip4InterfaceSetAddress (Interface, Address, Mask);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Children already attached to the interface each open its ARP protocol, which records them as
  // users of the ARP child. The returned pointer itself is not needed.
  if (Interface->ArpHandle != NULL) {
    for (LIST_ENTRY *Node = Interface->IpInstances.ForwardLink; Node != &Interface->IpInstances;
         Node = Node->ForwardLink) {
      IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_INTERFACE_LINK (Node);
      EFI_ARP_PROTOCOL *Arp = NULL;
      Status = gBS->OpenProtocol (Interface->ArpHandle, &gEfiArpProtocolGuid, (VOID **) &Arp, Service->Image,
                                  Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
  }
  Ip4RouteAdd (Service->DefaultRoutes, Address & Mask, Mask, 0);
  Service->State = IP4_SERVICE_CONFIGURED;
  Service->Replacing = FALSE;
  return EFI_SUCCESS;
}

// Saves the items in one variable named after the NIC's MAC text. The item pointers are borrowed,
// so State must not change until the buffer is built.
EFI_STATUS Ip4StoredConfigWrite (const CHAR16 *MacText, IP4_CONFIG2_STATE *State) {
  IP4_STORED_ITEM Items[IP4_CONFIG2_ITEM_COUNT];
  MemZero (Items, sizeof (Items));
  for (UINTN Type = IP4_CONFIG2_ITEM_POLICY; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    const IP4_CONFIG2_ITEM *Item = &State->DataItem[Type];
    // Items that are volatile, empty or still pending are left out. After a switch to DHCP just
    // the policy remains: manual address and gateway were emptied, and DNS is marked volatile.
    if (((Item->Attribute & IP4_CONFIG2_ITEM_VOLATILE) == 0) && !EFI_ERROR (Item->Status)) {
      Items[Type].Present = TRUE;
      Items[Type].DataSize = (UINT32) Item->DataSize;
      Items[Type].Data = (const UINT8 *) Item->Data;
    }
  }
  UINTN Size = 0;
  EFI_STATUS Status = Ip4StoredConfigBuild (Items, NULL, &Size);
  // The call without a buffer is made to learn the size, so EFI_BUFFER_TOO_SMALL is the expected
  // answer; even a success here is turned into an error.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }
  UINT8 *Buffer = (UINT8 *) PoolAlloc (Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD Guard (Buffer);
  Status = Ip4StoredConfigBuild (Items, Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return gRT->SetVariable ((CHAR16 *) MacText, (EFI_GUID *) &gEfiIp4Config2ProtocolGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Size, Buffer);
}

// Fills the items from the stored variable without running their set handlers, so neither the
// interface nor the routes change here. EFI_NOT_FOUND covers both a missing variable and one that
// was refused and deleted.
EFI_STATUS Ip4StoredConfigRead (const CHAR16 *MacText, IP4_CONFIG2_STATE *State) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable ((CHAR16 *) MacText, (EFI_GUID *) &gEfiIp4Config2ProtocolGuid, NULL, &Size,
                                        NULL);
  // Asked with size 0, an existing variable answers EFI_BUFFER_TOO_SMALL and gives its size; a
  // missing one ends here with EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  UINT8 *Buffer = (UINT8 *) PoolAlloc (Size);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  IP4_POOL_GUARD Guard (Buffer);
  Status = gRT->GetVariable ((CHAR16 *) MacText, (EFI_GUID *) &gEfiIp4Config2ProtocolGuid, NULL, &Size, Buffer);
  IP4_STORED_VIEW View;
  IP4_STORED_REFUSAL Why = EFI_ERROR (Status) ? IP4_STORED_REFUSAL::TooShort
                                              : Ip4StoredConfigParse (Buffer, Size, &View);
  if (EFI_ERROR (Status) || (Why != IP4_STORED_REFUSAL::None)) {
    DEBUG ((DEBUG_WARN, "Ip4: stored configuration %s refused (%a), deleted\n", MacText,
            EFI_ERROR (Status) ? "unreadable" : Ip4StoredRefusalText (Why)));
    // A data size of 0 deletes the variable. Together with the EFI_NOT_FOUND below, this makes
    // Ip4Config2Init write a fresh one.
    gRT->SetVariable ((CHAR16 *) MacText, (EFI_GUID *) &gEfiIp4Config2ProtocolGuid,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 0, NULL);
    return EFI_NOT_FOUND;
  }
  for (UINTN Type = IP4_CONFIG2_ITEM_POLICY; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    const IP4_STORED_ITEM *Stored = &View.Item[Type];
    IP4_CONFIG2_ITEM *Item = &State->DataItem[Type];
    if (!Stored->Present) {
      continue;
    }
    if ((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) != 0) {
      // Fixed items are copied straight into a field of the state, so a stored size that differs
      // would overrun it or fill it in part; such an item keeps its default.
      if (Stored->DataSize != Item->DataSize) {
        continue;
      }
      MemCopy (Item->Data, Stored->Data, Stored->DataSize);
    } else {
      // The item needs its own pool copy because the guard frees Buffer on return and EmptyItem
      // later frees Data. If the copy fails, this item is skipped and the others still load.
      VOID *Copy = PoolAllocCopy (Stored->DataSize, Stored->Data);
      if (Copy == NULL) {
        continue;
      }
      EmptyItem (Item);
      Item->Data = Copy;
      Item->DataSize = Stored->DataSize;
    }
    Item->Status = EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

// Builds the state in the order its parts depend on: list position and items, defaults, stored
// values, then the protocol and the form. After a failure Ip4Config2Clean undoes what was done.
EFI_STATUS Ip4Config2Init (IP4_CONFIG2_STATE *State, IP4_NIC_SERVICE *Service) {
  MemZero (State, sizeof (*State));
  State->Signature = IP4_CONFIG2_SIGNATURE;
  // The lowest index no other NIC uses; the list stays in index order.
  UINT16 Index = 0;
  LIST_ENTRY *Node = mConfig2StateList.ForwardLink;
  // Index counts along with the nodes, so the first node with a larger number marks a gap: with 0,
  // 1 and 3 in use, the node 3 is met at index 2, and the new state becomes 2 and goes before it.
  // Without a gap the walk ends at the list head, and inserting before that appends.
  for (; Node != &mConfig2StateList; Node = Node->ForwardLink, Index++) {
    if (BASE_CR (Node, IP4_CONFIG2_STATE, Link)->IfIndex > Index) {
      break;
    }
  }
  State->IfIndex = Index;
  NetListInsertBefore (Node, &State->Link);

  for (IP4_CONFIG2_ITEM &Item : State->DataItem) {
    NetKeyMapInit (&Item.EventMap);
    Item.Status = EFI_NOT_FOUND;
  }
  IP4_CONFIG2_ITEM *Info = &State->DataItem[Ip4Config2DataTypeInterfaceInfo];
  // Fixed, because Data points into the state itself and must not be freed; volatile, because the
  // contents are derived from the NIC and have no place in the variable.
  Info->Attribute = IP4_CONFIG2_ITEM_SIZE_FIXED | IP4_CONFIG2_ITEM_VOLATILE;
  Info->Data = &State->InterfaceInfo;
  Info->DataSize = sizeof (State->InterfaceInfo);
  Info->GetData = GetInterfaceInfo;
  Info->Status = EFI_SUCCESS;
  // The size is given in bytes for 16 characters; the first NIC becomes eth0.
  UnicodeFormat (State->InterfaceInfo.Name, 16 * sizeof (CHAR16), u"eth%d", (UINTN) State->IfIndex);
  State->InterfaceInfo.IfType = Service->LinkMode.IfType;
  State->InterfaceInfo.HwAddressSize = Service->LinkMode.HwAddressSize;
  MemCopy (&State->InterfaceInfo.HwAddress, &Service->LinkMode.CurrentAddress, sizeof (EFI_MAC_ADDRESS));

  IP4_CONFIG2_ITEM *Policy = &State->DataItem[Ip4Config2DataTypePolicy];
  Policy->Attribute = IP4_CONFIG2_ITEM_SIZE_FIXED;
  Policy->Data = &State->Policy;
  Policy->DataSize = sizeof (State->Policy);
  Policy->SetData = SetPolicy;
  Policy->Status = EFI_SUCCESS;
  // The default must be in place before the stored configuration is read, which overwrites it
  // through the item's Data pointer.
  State->Policy = Ip4Config2PolicyStatic;
  State->DataItem[Ip4Config2DataTypeManualAddress].SetData = SetManualAddress;
  State->DataItem[Ip4Config2DataTypeGateway].SetData = SetGateway;
  State->DataItem[Ip4Config2DataTypeDnsServer].SetData = SetDns;
  // Set ahead of the steps that can fail, since Ip4Config2Clean does nothing without it and the
  // state is already linked into the list.
  State->Configured = TRUE;

  EFI_STATUS Status = Ip4StoredConfigRead (Service->MacText, State);
  // On first use, or after a refused variable, the defaults are written; if that fails too,
  // initialisation fails.
  if (Status == EFI_NOT_FOUND) {
    Status = Ip4StoredConfigWrite (Service->MacText, State);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  State->Config2 = {Ip4Config2SetData, Ip4Config2GetData, Ip4Config2RegisterNotify, Ip4Config2UnregisterNotify};
  State->Form = (IP4_FORM_CALLBACK *) PoolAllocZeroed (sizeof (IP4_FORM_CALLBACK));
  if (State->Form == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Ip4FormInit (State, State->Form);
  if (EFI_ERROR (Status)) {
    PoolFree (State->Form);
    // Cleared so that Ip4Config2Clean does not unload a form that was never set up.
    State->Form = NULL;
  }
  return Status;
}

// Does nothing for a state that was not initialised or is already cleaned. DHCP goes first,
// because its completion event carries this state as context and would otherwise still act on it.
VOID Ip4Config2Clean (IP4_CONFIG2_STATE *State) {
  if (!State->Configured) {
    return;
  }
  Ip4DhcpRelease (State);
  // This notification can outlive Ip4DhcpRelease, which leaves it alone, and it too holds a
  // pointer to the state.
  if (State->DhcpServiceNotify != NULL) {
    gBS->CloseEvent (State->DhcpServiceNotify);
    State->DhcpServiceNotify = NULL;
  }
  for (IP4_CONFIG2_ITEM &Item : State->DataItem) {
    // Policy and interface information live inside the state, so there is no buffer to free for
    // them.
    if ((Item.Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) == 0) {
      EmptyItem (&Item);
    }
    NetKeyMapClean (&Item.EventMap);
  }
  if (State->Form != NULL) {
    Ip4FormUnload (State->Form);
    PoolFree (State->Form);
    State->Form = NULL;
  }
  // Takes the state off the list, which frees its interface number for the next NIC.
  ListUnlinkNode (&State->Link);
  State->Configured = FALSE;
}
