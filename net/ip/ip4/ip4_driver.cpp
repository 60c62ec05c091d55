// The IPv4 driver's binding: one service per NIC that offers the managed
// network and ARP, with its service binding and configuration protocol,
// the children it creates, the one-second tick and the media check, and
// the component names.
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_ipsec.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/net_nic.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "protocol/loaded_image.h"

namespace {

// Binds IPv4 to a NIC by building one service record per controller and publishing two protocols
// embedded in it, from which later calls recover the record. Start creates the service, applies
// the stored configuration, begins reception and then arms two timers. These timers drive child
// aging, fragment and IGMP upkeep, and a DHCP restart when the link returns. Children are created
// and destroyed through the service binding and kept in a list that the tick also walks, so
// changes to that list are made at TPL_CALLBACK. Stop works out from the handle it receives
// whether a DHCP child, the default interface's ARP child, some IP children or the whole service
// is going away.
EFI_STATUS EFIAPI Ip4CreateChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
EFI_STATUS EFIAPI Ip4DestroyChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);

// Runs at TPL_CALLBACK, the level Ip4CreateChild and Ip4DestroyChild raise to, so the child list
// can't change under this walk from their side. The signature test catches a context that is not a
// live service record.
VOID EFIAPI SecondTick (EFI_EVENT, VOID *Context) {
  IP4_NIC_SERVICE *Service = (IP4_NIC_SERVICE *) Context;
  NET_CHECK (Service->Signature == IP4_SERVICE_SIGNATURE, return);
  Ip4AssembleTick (&Service->Assemble);
  // The next link is read after the child's tick returns, so Ip4ChildTick must leave its child in
  // the list.
  for (LIST_ENTRY *Node = Service->ChildList.ForwardLink; Node != &Service->ChildList; Node = Node->ForwardLink) {
    Ip4ChildTick (IP4_INSTANCE_FROM_CHILD_LINK (Node));
  }
  Ip4IgmpServiceTick (Service);
  // Deferred calls run after the walk is over, so work queued during the ticks is handled in this
  // tick instead of waiting for the next one.
  DispatchDeferredCalls ();
}

// Polls the link and reacts to the change from down to up. If one check finds no media, LinkUp
// becomes FALSE; when a check 500 ms later finds media again, WasUp is FALSE and the DHCP restart
// is signalled, provided the policy is DHCP. A link that stays up signals nothing.
VOID EFIAPI MediaCheck (EFI_EVENT, VOID *Context) {
  IP4_NIC_SERVICE *Service = (IP4_NIC_SERVICE *) Context;
  NET_CHECK (Service->Signature == IP4_SERVICE_SIGNATURE, return);
  EFI_SIMPLE_NETWORK_MODE Mode;
  EFI_STATUS Status = Service->Mnp->GetModeData (Service->Mnp, NULL, &Mode);
  // EFI_NOT_STARTED is let through, as in CreateService. Any other error leaves LinkUp as it was,
  // so a failed query can't look like a link change.
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    return;
  }
  BOOLEAN WasUp = Service->LinkUp;
  Service->LinkUp = Mode.MediaPresent;
  if (!WasUp && Mode.MediaPresent && (Service->Config2.Policy == Ip4Config2PolicyDhcp) &&
      (Service->DhcpRestartEvent != NULL)) {
    gBS->SignalEvent (Service->DhcpRestartEvent);
    // The restart event notifies at TPL_NOTIFY, above this callback, so DhcpRestartNotify has
    // already queued its call when SignalEvent returns, and it can be run here at once.
    DispatchDeferredCalls ();
  }
}

// Does no DHCP work at TPL_NOTIFY; it passes the service on to Ip4DhcpRestart, which then runs at
// TPL_CALLBACK.
VOID EFIAPI DhcpRestartNotify (EFI_EVENT, VOID *Context) {
  QueueDeferredCall (TPL_CALLBACK, Ip4DhcpRestart, Context);
}

// Undoes what CreateService and Start built, in reverse order.
EFI_STATUS CleanService (IP4_NIC_SERVICE *Service) {
  // Each step below tests its own member and clears it afterwards, so this also works on a service
  // that CreateService built only in part. The record itself is not freed: that is left to the
  // caller, which may still need it after a failure.
  Service->State = IP4_SERVICE_DESTROY;
  // The timers go first, so that no tick or media check runs on a service whose parts are being
  // taken down.
  if (Service->TickTimer != NULL) {
    gBS->SetTimer (Service->TickTimer, TimerCancel, 0);
    gBS->CloseEvent (Service->TickTimer);
    Service->TickTimer = NULL;
  }
  if (Service->MediaTimer != NULL) {
    gBS->SetTimer (Service->MediaTimer, TimerCancel, 0);
    gBS->CloseEvent (Service->MediaTimer);
    Service->MediaTimer = NULL;
  }
  // The interface was created on Mnp, so it is released while Mnp is still open. If the release
  // fails, DefaultIf keeps its value and the function returns before it touches the routes, the
  // MNP child or the configuration.
  if (Service->DefaultIf != NULL) {
    Ip4InterfaceCancelReceive (Service->DefaultIf);
    EFI_STATUS Status = Ip4InterfaceRelease (Service->DefaultIf, NULL);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Service->DefaultIf = NULL;
  }
  if (Service->DefaultRoutes != NULL) {
    Ip4RouteSetRelease (Service->DefaultRoutes);
    Service->DefaultRoutes = NULL;
  }
  Ip4CleanAssembleTable (&Service->Assemble);
  // IGMP is cleaned while the protocol is still open. The BY_DRIVER open is then closed before the
  // MNP child that carries the protocol is destroyed.
  if (Service->Mnp != NULL) {
    Ip4IgmpClean (Service);
    gBS->CloseProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, Service->Image,
                        Service->Controller);
    Service->Mnp = NULL;
  }
  if (Service->MnpChildHandle != NULL) {
    NetServiceChildDestroy (Service->Controller, Service->Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                            Service->MnpChildHandle);
    Service->MnpChildHandle = NULL;
  }
  if (Service->DhcpRestartEvent != NULL) {
    gBS->CloseEvent (Service->DhcpRestartEvent);
    Service->DhcpRestartEvent = NULL;
  }
  Service->Replacing = FALSE;
  Ip4Config2Clean (&Service->Config2);
  if (Service->MacText != NULL) {
    PoolFree (Service->MacText);
    Service->MacText = NULL;
  }
  return EFI_SUCCESS;
}

// Builds the service as a chain in which each step runs if Status is still good, so the first
// failure skips the rest and reaches the single cleanup at the end. That cleanup relies on the
// zeroed allocation: a member that was never built is NULL and gets passed over. Out is written on
// success alone, and the caller then owns the record.
EFI_STATUS CreateService (EFI_HANDLE Controller, EFI_HANDLE Image, IP4_NIC_SERVICE **Out) {
  IP4_NIC_SERVICE *Service = (IP4_NIC_SERVICE *) PoolAllocZeroed (sizeof (IP4_NIC_SERVICE));
  if (Service == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Service->Signature = IP4_SERVICE_SIGNATURE;
  Service->ServiceBinding = {Ip4CreateChild, Ip4DestroyChild};
  Service->State = IP4_SERVICE_UNSTARTED;
  ListHeadInit (&Service->ChildList);
  ListHeadInit (&Service->InterfaceList);
  // The tables, the IGMP state and the list heads are set up before anything can fail, because
  // CleanService handles the fragment table and Config2 even when the later steps never ran.
  Ip4InitAssembleTable (&Service->Assemble);
  Ip4IgmpInitState (&Service->Igmp);
  ListHeadInit (&Service->Config2.Link);
  // Image is the agent handle used to open protocols for this service. The closes in CleanService
  // and Ip4DestroyChild must name the same agent to match those opens.
  Service->Image = Image;
  Service->Controller = Controller;
  EFI_MANAGED_NETWORK_CONFIG_DATA &Mnp = Service->MnpSettings;
  // 0x0800 is the EtherType of IPv4, so the MNP child delivers IPv4 frames and leaves ARP to its
  // own service.
  Mnp.ProtocolTypeFilter = 0x0800;
  Mnp.EnableUnicastReceive = TRUE;
  Mnp.EnableMulticastReceive = TRUE;
  Mnp.EnableBroadcastReceive = TRUE;
  Mnp.FlushQueuesOnReset = TRUE;
  // Starting as up means that the first media check with a cable present is no transition and does
  // not restart DHCP. A down state has to be seen first.
  Service->LinkUp = TRUE;

  // The timers are created here but not armed; Ip4DriverStart sets them once the service is fully
  // running.
  EFI_STATUS Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, SecondTick, Service,
                                        &Service->TickTimer);
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, MediaCheck, Service, &Service->MediaTimer);
  }
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, DhcpRestartNotify, Service, &Service->DhcpRestartEvent);
  }
  if (!EFI_ERROR (Status)) {
    Status = NetServiceChildCreate (Controller, Image, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                    &Service->MnpChildHandle);
  }
  if (!EFI_ERROR (Status)) {
    Status = gBS->OpenProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, (VOID **) &Service->Mnp,
                                Image, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR (Status)) {
      // CleanService takes a non-NULL Mnp as proof of an open to close, so a failed open must
      // leave NULL.
      Service->Mnp = NULL;
    }
  }
  if (!EFI_ERROR (Status)) {
    Status = Service->Mnp->Configure (Service->Mnp, &Service->MnpSettings);
  }
  if (!EFI_ERROR (Status)) {
    Status = Service->Mnp->GetModeData (Service->Mnp, NULL, &Service->LinkMode);
    // The mode query may report EFI_NOT_STARTED without this being a failure of the service.
    if (Status == EFI_NOT_STARTED) {
      Status = EFI_SUCCESS;
    }
  }
  if (!EFI_ERROR (Status)) {
    Status = Ip4IgmpStart (Service);
  }
  if (!EFI_ERROR (Status)) {
    // The MAC text must exist before the configuration is set up and applied, since
    // ApplyStoredConfig uses it to find the stored settings of this NIC.
    Status = NetFormatMacString (Controller, Image, &Service->MacText);
  }
  if (!EFI_ERROR (Status)) {
    Service->DefaultIf = Ip4InterfaceCreate (Service->Mnp, Controller, Image);
    Service->DefaultRoutes = Ip4RouteSetCreate ();
    if ((Service->DefaultIf == NULL) || (Service->DefaultRoutes == NULL)) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      ListInsertAtHead (&Service->InterfaceList, &Service->DefaultIf->Link);
    }
  }
  if (!EFI_ERROR (Status)) {
    Status = Ip4Config2Init (&Service->Config2, Service);
  }
  if (EFI_ERROR (Status)) {
    CleanService (Service);
    PoolFree (Service);
    return Status;
  }
  // Mtu counts the payload after a minimum IPv4 header. A link with 1500-byte packets gives 1500 -
  // 20 = 1480, and 1476 on a VLAN, where the 4-byte tag also takes room.
  Service->Mtu = Service->LinkMode.MaxPacketSize - IP4_MIN_HEADLEN;
  if (NetReadVlanId (Controller) != 0) {
    Service->Mtu -= 4;
  }
  Service->SavedMtu = Service->Mtu;
  *Out = Service;
  return EFI_SUCCESS;
}

// Applies what the stored variable holds through the installed protocol.
VOID ApplyStoredConfig (IP4_NIC_SERVICE *Service) {
  IP4_CONFIG2_STATE *State = &Service->Config2;
  if (EFI_ERROR (Ip4StoredConfigRead (Service->MacText, State))) {
    return;
  }
  // The order of the types matters: the policy comes first, because it decides whether the manual
  // address, gateway and DNS items are applied at all.
  for (UINT32 Type = Ip4Config2DataTypePolicy; Type <= Ip4Config2DataTypeDnsServer; Type++) {
    IP4_CONFIG2_ITEM *Item = &State->DataItem[Type];
    if (EFI_ERROR (Item->Status) || (Item->DataSize == 0)) {
      continue;
    }
    // SetData gets a private copy because the item's own buffer is freed below before the call.
    // The guard frees the copy on each way out of this pass, including continue and return.
    VOID *Copy = PoolAllocCopy (Item->DataSize, Item->Data);
    if (Copy == NULL) {
      return;
    }
    IP4_POOL_GUARD Guard (Copy);
    UINTN Size = Item->DataSize;
    // The handlers compare against what the item holds: start from empty.
    if (Type != Ip4Config2DataTypePolicy) {
      // Items marked as fixed in size do not own a pool block, so their pointer is dropped without
      // a free.
      if ((Item->Attribute & IP4_CONFIG2_ITEM_SIZE_FIXED) == 0) {
        PoolFree (Item->Data);
      }
      Item->Data = NULL;
      Item->DataSize = 0;
      Item->Status = EFI_NOT_FOUND;
    } else {
      // The item already holds the stored policy: apply it as a change.
      UINT32 Stored = State->Policy;
      // With the policy set back to static, a stored DHCP policy looks like a change to SetData
      // and takes effect. A stored static policy already matches, so there is nothing to apply.
      State->Policy = Ip4Config2PolicyStatic;
      if (Stored == Ip4Config2PolicyStatic) {
        continue;
      }
    }
    EFI_STATUS Status = State->Config2.SetData (&State->Config2, (EFI_IP4_CONFIG2_DATA_TYPE) Type, Size, Copy);
    // EFI_NOT_READY is not reported as a failure. Other errors are logged, and the loop goes on
    // with the next item.
    if (EFI_ERROR (Status) && (Status != EFI_NOT_READY)) {
      DEBUG ((DEBUG_WARN, "Ip4: stored item %u not applied: %r\n", Type, Status));
    }
    // Under DHCP the address, gateway and DNS servers come from the lease, so the stored manual
    // items are left alone.
    if ((Type == Ip4Config2DataTypePolicy) && (State->Policy == Ip4Config2PolicyDhcp)) {
      return;
    }
  }
}

// Tests for the two service bindings the driver builds on, managed network and ARP. TEST_PROTOCOL
// opens nothing, so there is nothing to close afterwards.
EFI_STATUS EFIAPI Ip4DriverSupported (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
  EFI_STATUS Status = gBS->OpenProtocol (Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, NULL,
                                         This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return gBS->OpenProtocol (Controller, &gEfiArpServiceBindingProtocolGuid, NULL, This->DriverBindingHandle,
                            Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Brings the service up in a fixed order: build, publish, configure, receive, arm the timers. A
// failure after publishing withdraws both protocols before the record that contains them is freed.
EFI_STATUS EFIAPI Ip4DriverStart (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                  EFI_DEVICE_PATH_PROTOCOL *) {
  if (!EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiIp4ServiceBindingProtocolGuid, NULL,
                                     This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  IP4_NIC_SERVICE *Service = NULL;
  EFI_STATUS Status = CreateService (Controller, This->DriverBindingHandle, &Service);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->InstallMultipleProtocolInterfaces (&Controller, &gEfiIp4ServiceBindingProtocolGuid,
                                                   &Service->ServiceBinding, &gEfiIp4Config2ProtocolGuid,
                                                   &Service->Config2.Config2, NULL);
  if (EFI_ERROR (Status)) {
    CleanService (Service);
    PoolFree (Service);
    return Status;
  }
  ApplyStoredConfig (Service);
  Status = Ip4InterfaceReceive (Service->DefaultIf, Ip4InputFrame, Service);
  // EFI_ALREADY_STARTED counts as success, because applying the stored configuration can rebuild
  // the default interface, and the rebuild starts reception itself.
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    gBS->UninstallMultipleProtocolInterfaces (Controller, &gEfiIp4ServiceBindingProtocolGuid,
                                              &Service->ServiceBinding, &gEfiIp4Config2ProtocolGuid,
                                              &Service->Config2.Config2, NULL);
    CleanService (Service);
    PoolFree (Service);
    return Status;
  }
  // Armed last, so the periodic callbacks first see a service that has its configuration and is
  // receiving.
  gBS->SetTimer (Service->TickTimer, TimerPeriodic, IP4_TIMER_INTERVAL_IN_MS_100NS);
  gBS->SetTimer (Service->MediaTimer, TimerPeriodic, IP4_MEDIA_CHECK_100NS);
  Ip4SeedIdentification (NetSeedFromClock ());
  return EFI_SUCCESS;
}

// Controller may be the NIC or a child handle of a lower service. The lookups try MNP, then ARP,
// then DHCPv4, and finally the handle itself. What happens next depends on which one matched and
// on whether child handles were passed.
EFI_STATUS EFIAPI Ip4DriverStop (EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  EFI_HANDLE Nic = NetFindNicHandle (Controller, &gEfiManagedNetworkProtocolGuid);
  if (Nic == NULL) {
    Nic = NetFindNicHandle (Controller, &gEfiArpProtocolGuid);
  }
  BOOLEAN DhcpStop = FALSE;
  if (Nic == NULL) {
    Nic = NetFindNicHandle (Controller, &gEfiDhcp4ProtocolGuid);
    // Set when neither MNP nor ARP led to a NIC but DHCPv4 did, which means that it is the DHCPv4
    // child being stopped.
    DhcpStop = Nic != NULL;
  }
  if (Nic == NULL) {
    // Stopped through the NIC itself.
    if (!EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiIp4ServiceBindingProtocolGuid, NULL,
                                       This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
      Nic = Controller;
    }
  }
  // The handle leads to no NIC and carries no IPv4 service, so there is nothing to stop.
  if (Nic == NULL) {
    return EFI_SUCCESS;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Nic, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding,
                                    This->DriverBindingHandle, Nic, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING (Binding);
  // Losing the DHCPv4 child ends the use of DHCP but leaves the service, its interface and its
  // children in place.
  if (DhcpStop) {
    Ip4DhcpRelease (&Service->Config2);
    return EFI_SUCCESS;
  }
  // The default interface's own ARP child going away takes the address
  // with it: the interface starts again empty, the service stays.
  if ((Service->DefaultIf != NULL) && (Service->DefaultIf->ArpHandle == Controller)) {
    EFI_STATUS Status = Ip4RebuildDefaultInterface (Service);
    // Back to unstarted, because Ip4DhcpStart does nothing while the service is past that state.
    Service->State = IP4_SERVICE_UNSTARTED;
    return Status;
  }
  if (NumberOfChildren != 0) {
    BOOLEAN Destroyed;
    // Destroying a child frees its node, and other children may go with it, so the walk starts
    // again from the head after each success. The loop ends when a full pass destroys none.
    // Children already marked Destroying are skipped: Ip4DestroyChild reports success for them
    // without removing them, which would keep the loop running forever.
    do {
      Destroyed = FALSE;
      for (LIST_ENTRY *Node = Service->ChildList.ForwardLink; Node != &Service->ChildList; Node = Node->ForwardLink) {
        IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_CHILD_LINK (Node);
        BOOLEAN Named = FALSE;
        for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
          Named = Named || (ChildHandleBuffer[Index] == Instance->Handle);
        }
        if (Named && !Instance->Destroying && !EFI_ERROR (Ip4DestroyChild (Binding, Instance->Handle))) {
          Destroyed = TRUE;
          break;
        }
      }
    } while (Destroyed);
    // The result depends on the list being empty, not on the handles passed: with three children
    // of which two are named and destroyed, the answer is EFI_DEVICE_ERROR.
    return IsListEmpty (&Service->ChildList) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  // The service can't go while children still point to it.
  if (!IsListEmpty (&Service->ChildList)) {
    return EFI_DEVICE_ERROR;
  }
  // CleanService sets the destroy state before the step that can fail, so the old state is saved
  // to be put back.
  INTN OldState = Service->State;
  EFI_STATUS Status = CleanService (Service);
  if (EFI_ERROR (Status)) {
    Service->State = OldState;
    return Status;
  }
  gBS->UninstallMultipleProtocolInterfaces (Nic, &gEfiIp4ServiceBindingProtocolGuid, &Service->ServiceBinding,
                                            &gEfiIp4Config2ProtocolGuid, &Service->Config2.Config2, NULL);
  // Freed last, because both protocol interfaces just uninstalled are members of this record.
  PoolFree (Service);
  return EFI_SUCCESS;
}

// If *ChildHandle is NULL, the install creates a new handle; otherwise the IPv4 protocol is added
// to the handle given. The child joins the service's list as the final step, so a failure before
// that leaves no trace of it there.
EFI_STATUS EFIAPI Ip4CreateChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if ((This == NULL) || (ChildHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING (This);
  IP4_CHILD_INSTANCE *Instance = (IP4_CHILD_INSTANCE *) PoolAlloc (sizeof (IP4_CHILD_INSTANCE));
  if (Instance == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Ip4InitChild (Service, Instance);
  EFI_STATUS Status =
    gBS->InstallMultipleProtocolInterfaces (ChildHandle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto, NULL);
  if (EFI_ERROR (Status)) {
    PoolFree (Instance);
    return Status;
  }
  Instance->Handle = *ChildHandle;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NULL;
  // Records the new child as a user of the MNP child, which gives the driver model the parent and
  // child relation that GetControllerName later tests. Ip4DestroyChild closes this open with the
  // same agent and child handle.
  Status = gBS->OpenProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp,
                              Service->Image, Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR (Status)) {
    gBS->UninstallMultipleProtocolInterfaces (Instance->Handle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto, NULL);
    Ip4CleanChild (Instance);
    PoolFree (Instance);
    return Status;
  }
  // Keeps SecondTick from walking the list while the child is linked in.
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  ListInsertAtTail (&Service->ChildList, &Instance->ChildLink);
  Service->ChildCount++;
  return EFI_SUCCESS;
}

// Takes a child down in steps: mark it, close its opens on the lower protocols, withdraw its IPv4
// protocol, clean its state, then unlink and free it. The child stays in the list until the
// cleaning has succeeded.
EFI_STATUS EFIAPI Ip4DestroyChild (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if ((This == NULL) || (ChildHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING (This);
  EFI_IP4_PROTOCOL *Ip4 = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (ChildHandle, &gEfiIp4ProtocolGuid, (VOID **) &Ip4, Service->Image, ChildHandle,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (Ip4);
  // The handle may carry an IPv4 child of another NIC, which this service must not touch.
  if (Instance->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }
  IP4_TPL_GUARD Tpl (TPL_CALLBACK);
  // Uninstalling the protocol can stop drivers above, and these may ask to destroy the same child
  // again. The nested call returns success and leaves the work to the outer one.
  if (Instance->Destroying) {
    return EFI_SUCCESS;
  }
  Instance->Destroying = TRUE;
  gBS->CloseProtocol (Service->MnpChildHandle, &gEfiManagedNetworkProtocolGuid, Service->Image, ChildHandle);
  if ((Instance->Interface != NULL) && (Instance->Interface->ArpHandle != NULL)) {
    gBS->CloseProtocol (Instance->Interface->ArpHandle, &gEfiArpProtocolGuid, Service->Image, ChildHandle);
  }
  EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces (ChildHandle, &gEfiIp4ProtocolGuid,
                                                                &Instance->Ip4Proto, NULL);
  // The protocol is still in use by a driver that would not let go. Clearing the mark allows a
  // later attempt.
  if (EFI_ERROR (Status)) {
    Instance->Destroying = FALSE;
    return Status;
  }
  Status = Ip4CleanChild (Instance);
  if (EFI_ERROR (Status)) {
    // The state could not be cleaned, so the protocol goes back on the handle, and the child stays
    // in the list with its mark cleared.
    gBS->InstallMultipleProtocolInterfaces (&ChildHandle, &gEfiIp4ProtocolGuid, &Instance->Ip4Proto, NULL);
    Instance->Destroying = FALSE;
    return Status;
  }
  // This child may have been the reason for promiscuous reception, so the MNP setting is worked
  // out again.
  Ip4ServiceConfigMnp (Service);
  ListUnlinkNode (&Instance->ChildLink);
  Service->ChildCount--;
  PoolFree (Instance);
  return EFI_SUCCESS;
}

// ---- component names -------------------------------------------------------------

CHAR16 mDriverName[] = u"IP4 Network Service Driver";
// One buffer for all controllers: each successful call to GetControllerName overwrites the text
// handed out before, and callers must not free it.
CHAR16 mControllerName[40];

// Serves both name protocols. The language is checked against the list in This, so the same code
// accepts "eng" through one table and "en" through the other.
EFI_STATUS EFIAPI GetDriverName (EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName) {
  if ((This == NULL) || (Language == NULL) || (DriverName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR (LanguageListContains (This->SupportedLanguages, Language))) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = mDriverName;
  return EFI_SUCCESS;
}

// Names a child by its station address. Only children have a name here: a NULL Child is
// unsupported, and so is a handle that is not a child of this controller's MNP child.
EFI_STATUS EFIAPI GetControllerName (EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                     const CHAR8 *Language, CHAR16 **ControllerName) {
  if ((This == NULL) || (Controller == NULL) || (Language == NULL) || (ControllerName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Child == NULL) || EFI_ERROR (LanguageListContains (This->SupportedLanguages, Language))) {
    return EFI_UNSUPPORTED;
  }
  EFI_HANDLE MnpChild = NULL;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Controller, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding,
                                    gIp4DriverBinding.DriverBindingHandle, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  MnpChild = IP4_SERVICE_FROM_BINDING (Binding)->MnpChildHandle;
  // Succeeds for handles recorded by the BY_CHILD_CONTROLLER open in Ip4CreateChild.
  if (EFI_ERROR (ChildHandleTest (MnpChild, Child, &gEfiManagedNetworkProtocolGuid))) {
    return EFI_UNSUPPORTED;
  }
  EFI_IP4_PROTOCOL *Ip4 = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Child, &gEfiIp4ProtocolGuid, (VOID **) &Ip4, gIp4DriverBinding.DriverBindingHandle,
                                    Child, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  EFI_IP4_MODE_DATA Mode;
  EFI_STATUS Status = Ip4->GetModeData (Ip4, &Mode, NULL, NULL);
  // An address is shown once the child is both started and configured; until then, or if the query
  // fails, the fixed text is used.
  if (!EFI_ERROR (Status) && Mode.IsStarted && Mode.IsConfigured) {
    const UINT8 *A = Mode.ConfigData.StationAddress.Addr;
    UnicodeFormat (mControllerName, sizeof (mControllerName), u"IPv4 (SrcIP=%d.%d.%d.%d)", (UINTN) A[0], (UINTN) A[1],
                   (UINTN) A[2], (UINTN) A[3]);
  } else {
    UnicodeFormat (mControllerName, sizeof (mControllerName), u"IPv4 (Not started)");
  }
  *ControllerName = mControllerName;
  return EFI_SUCCESS;
}

}  // namespace

// The two NULL handles are blank until Ip4DriverEntryPoint passes this record to
// DriverModelInstall. The driver model prefers a higher version number when several drivers
// support a controller.
EFI_DRIVER_BINDING_PROTOCOL gIp4DriverBinding = {Ip4DriverSupported, Ip4DriverStart, Ip4DriverStop, 0x0A, 0, NULL, NULL};
// The older protocol takes three-letter ISO 639-2 codes, the newer one below takes RFC 4646 tags;
// apart from that the tables are the same.
const EFI_COMPONENT_NAME_PROTOCOL gIp4ComponentName = {GetDriverName, GetControllerName, (CHAR8 *) "eng"};
const EFI_COMPONENT_NAME2_PROTOCOL gIp4ComponentName2 = {GetDriverName, GetControllerName, (CHAR8 *) "en"};

// Sets up the libraries before anything that uses them and installs the driver binding last, so no
// controller can be started while the deferred-call library or the IPsec watch is not ready.
extern "C" EFI_STATUS EFIAPI Ip4DriverEntryPoint (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  HiiLibraryStart ();
  EFI_STATUS Status = DeferredCallLibStart ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Ip4IpSecWatch ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  // Lets the image be unloaded later. Failing to find the loaded-image protocol does not stop the
  // driver from starting.
  if (!EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded))) {
    Loaded->Unload = NetUnloadImageDefault;
  }
  return DriverModelInstall (ImageHandle, SystemTable, &gIp4DriverBinding, ImageHandle, &gIp4ComponentName,
                             &gIp4ComponentName2);
}
