// NIC identity, children through service bindings, media detection, the
// default unload routine and the random seed.
#include "net/ip/netlib/net_nic.h"

#include "foundation/base/unaligned.h"
#include "net/ip/netlib/net_support.h"
#include "protocol/adapter_information.h"
#include "protocol/driver_binding.h"
#include "protocol/managed_network.h"

namespace {

// Answers questions about a network handle and manages objects around it through firmware
// protocols. The MAC address and media calls begin at NetFindSnpHandle, which resolves a handle,
// or the device path it carries, to a Simple Network interface. NetQueryMediaState prefers the
// adapter information protocol and falls back on NetProbeMedia, which may restart the interface to
// learn the link state. The two child helpers share one way of opening a service binding, while
// unloading and the random numbers stand apart. No state is kept between calls.
constexpr CHAR16 kHex[] = u"0123456789ABCDEF";

UINTN NodeLength (const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Path nodes are packed end to end, so the two length bytes may lie at an odd address.
  return ReadUnalignedU16 (Node->Length);
}

}  // namespace

// Identity ---------------------------------------------------------------------

EFI_HANDLE NetFindSnpHandle (EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp) {
  NET_CHECK (Snp != NULL, return NULL);
  *Snp = NULL;

  VOID *Interface = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiSimpleNetworkProtocolGuid, &Interface))) {
    *Snp = (EFI_SIMPLE_NETWORK_PROTOCOL *) Interface;
    return Handle;
  }

  // The handle has no interface of its own, so look for one on a handle further up its device
  // path.
  VOID *Path = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, &Path)) || (Path == NULL)) {
    return NULL;
  }
  // LocateDevicePath picks the handle whose path matches the longest leading part of this one, and
  // moves the pointer it is given past that part. A child whose path extends the NIC's path
  // therefore resolves to the NIC.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *) Path;
  EFI_HANDLE SnpHandle = NULL;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleNetworkProtocolGuid, &Remaining, &SnpHandle))) {
    return NULL;
  }
  if (EFI_ERROR (gBS->HandleProtocol (SnpHandle, &gEfiSimpleNetworkProtocolGuid, &Interface))) {
    return NULL;
  }
  *Snp = (EFI_SIMPLE_NETWORK_PROTOCOL *) Interface;
  return SnpHandle;
}

// Walks the path node by node up to the end of the entire path. Zero covers a missing path, a
// malformed node, no VLAN node and a VLAN node with ID zero, so a caller cannot tell these apart.
UINT16 NetReadVlanId (EFI_HANDLE Handle) {
  VOID *Path = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, &Path)) || (Path == NULL)) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = (const EFI_DEVICE_PATH_PROTOCOL *) Path;
  // A node shorter than its header would never advance: the walk ends there.
  while (!((Node->Type == END_DEVICE_PATH_TYPE) && (Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE))) {
    UINTN Length = NodeLength (Node);
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    // The length is tested before the cast, so a VLAN node too short to hold an ID is stepped over
    // rather than read past its end.
    if ((Node->Type == MESSAGING_DEVICE_PATH) && (Node->SubType == MSG_VLAN_DP) && (Length >= sizeof (VLAN_PATH_NODE))) {
      return ReadUnalignedU16 (&((const VLAN_PATH_NODE *) Node)->VlanId);
    }
    Node = (const EFI_DEVICE_PATH_PROTOCOL *) ((const UINT8 *) Node + Length);
  }
  return 0;
}

EFI_STATUS NetReadMacAddress (EFI_HANDLE Handle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize) {
  NET_CHECK ((MacAddress != NULL) && (AddressSize != NULL), return EFI_INVALID_PARAMETER);

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  EFI_SIMPLE_NETWORK_MODE ModeCopy;
  const EFI_SIMPLE_NETWORK_MODE *Mode = NULL;
  if (NetFindSnpHandle (Handle, &Snp) != NULL) {
    Mode = Snp->Mode;
  } else {
    // No Simple Network to ask: a managed-network child fills the mode even
    // while it is unconfigured.
    VOID *Interface = NULL;
    EFI_STATUS Status = gBS->HandleProtocol (Handle, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    EFI_SERVICE_BINDING_PROTOCOL *Binding = (EFI_SERVICE_BINDING_PROTOCOL *) Interface;
    EFI_HANDLE Child = NULL;
    Status = Binding->CreateChild (Binding, &Child);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Status = gBS->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Interface);
    if (!EFI_ERROR (Status)) {
      EFI_MANAGED_NETWORK_PROTOCOL *Mnp = (EFI_MANAGED_NETWORK_PROTOCOL *) Interface;
      Status = Mnp->GetModeData (Mnp, NULL, &ModeCopy);
      // The child was created a moment ago and not configured, so this status is expected and
      // counts as success.
      if (Status == EFI_NOT_STARTED) {
        Status = EFI_SUCCESS;
      }
    }
    // The child goes away whether or not its mode could be read. ModeCopy lives on this stack
    // frame and stays usable afterwards; the Mnp interface does not.
    Binding->DestroyChild (Binding, Child);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Mode = &ModeCopy;
  }

  // A mode claiming more than the address field holds is cut to the field.
  UINTN Size = Mode->HwAddressSize;
  if (Size > sizeof (EFI_MAC_ADDRESS)) {
    Size = sizeof (EFI_MAC_ADDRESS);
  }
  *AddressSize = Size;
  // Only Size bytes are written. The rest of the caller's address field keeps its old content, so
  // AddressSize has to be used with it.
  MemCopy (MacAddress->Addr, Mode->CurrentAddress.Addr, Size);
  return EFI_SUCCESS;
}

EFI_STATUS NetFormatMacString (EFI_HANDLE Handle, EFI_HANDLE ImageHandle, CHAR16 **MacString) {
  NET_CHECK (MacString != NULL, return EFI_INVALID_PARAMETER);

  EFI_MAC_ADDRESS Mac;
  UINTN Size = 0;
  EFI_STATUS Status = NetReadMacAddress (Handle, &Mac, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Two digits for each address byte, five characters for a backslash and the VLAN ID, and one
  // terminator: a six-byte address takes 2 * 6 + 5 + 1 = 18. The VLAN part is reserved even when
  // it stays unused. The buffer passes to the caller on success.
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed ((2 * Size + 5 + 1) * sizeof (CHAR16));
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Size; Index++) {
    Text[Length++] = kHex[Mac.Addr[Index] >> 4];
    Text[Length++] = kHex[Mac.Addr[Index] & 0xF];
  }
  UINT16 VlanId = NetReadVlanId (Handle);
  if (VlanId != 0) {
    Text[Length++] = u'\\';
    // Four digits, highest first and padded with zeros: VLAN 100 is 0x0064 and comes out as 0064.
    for (INTN Shift = 12; Shift >= 0; Shift -= 4) {
      Text[Length++] = kHex[(VlanId >> Shift) & 0xF];
    }
  }
  Text[Length] = u'\0';
  *MacString = Text;
  return EFI_SUCCESS;
}

// Children and controllers ---------------------------------------------------------

namespace {

EFI_STATUS OpenBinding (EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *Guid, EFI_SERVICE_BINDING_PROTOCOL **Binding) {
  VOID *Interface = NULL;
  // GET_PROTOCOL only looks the interface up, so no matching CloseProtocol is needed.
  EFI_STATUS Status = gBS->OpenProtocol (Controller, Guid, &Interface, Image, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  *Binding = (EFI_SERVICE_BINDING_PROTOCOL *) Interface;
  return Status;
}

}  // namespace

EFI_STATUS NetServiceChildCreate (EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                  EFI_HANDLE *ChildHandle) {
  NET_CHECK ((ServiceBindingGuid != NULL) && (ChildHandle != NULL), return EFI_INVALID_PARAMETER);
  EFI_SERVICE_BINDING_PROTOCOL *Binding;
  EFI_STATUS Status = OpenBinding (Controller, Image, ServiceBindingGuid, &Binding);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // ChildHandle is an input too: with NULL in it CreateChild makes a new handle, otherwise it adds
  // the protocol to the handle given.
  return Binding->CreateChild (Binding, ChildHandle);
}

EFI_STATUS NetServiceChildDestroy (EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                   EFI_HANDLE ChildHandle) {
  NET_CHECK (ServiceBindingGuid != NULL, return EFI_INVALID_PARAMETER);
  EFI_SERVICE_BINDING_PROTOCOL *Binding;
  EFI_STATUS Status = OpenBinding (Controller, Image, ServiceBindingGuid, &Binding);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return Binding->DestroyChild (Binding, ChildHandle);
}

EFI_HANDLE NetFindNicHandle (EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = NULL;
  UINTN Count = 0;
  if (EFI_ERROR (gBS->OpenProtocolInformation (Handle, ProtocolGuid, &Info, &Count))) {
    return NULL;
  }
  EFI_HANDLE Controller = NULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Tested as a bit because a driver may combine BY_DRIVER with EXCLUSIVE. The first such opener
    // decides the result.
    if ((Info[Index].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      Controller = Info[Index].ControllerHandle;
      break;
    }
  }
  // The firmware allocated this buffer for the caller, which is why the loop breaks instead of
  // returning.
  if (Info != NULL) {
    PoolFree (Info);
  }
  return Controller;
}

// Media ------------------------------------------------------------------------------

EFI_STATUS NetProbeMedia (EFI_HANDLE Handle, BOOLEAN *MediaPresent) {
  NET_CHECK (MediaPresent != NULL, return EFI_INVALID_PARAMETER);

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  if (NetFindSnpHandle (Handle, &Snp) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // This is the driver's live structure, not a copy, so the calls below change its fields behind
  // this pointer.
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  if (!Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }

  // The status call refreshes the mode's media flag.
  UINT32 Interrupts = 0;
  EFI_STATUS Status = Snp->GetStatus (Snp, &Interrupts, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }

  // Otherwise ask again after restarting the interface.
  UINT32 State = Mode->State;
  // The states are ordered stopped, started, initialized; a larger value is none that can be
  // restarted here.
  if (State > EfiSimpleNetworkInitialized) {
    return EFI_DEVICE_ERROR;
  }

  if (State == EfiSimpleNetworkInitialized) {
    UINT32 Enable = Mode->ReceiveFilterSetting;
    // ReceiveFilters wants the bits to turn on and those to turn off. The XOR leaves the supported
    // bits that are now off: mask 0x1F with setting 0x05 gives 0x1A.
    UINT32 Disable = Mode->ReceiveFilterMask ^ Enable;
    UINTN FilterCount = Mode->MCastFilterCount;
    // MCastFilter is a fixed array, and a larger count would make the copy below read past its
    // end.
    if (FilterCount > MAX_MCAST_FILTER_CNT) {
      FilterCount = MAX_MCAST_FILTER_CNT;
    }
    EFI_MAC_ADDRESS *Filters = NULL;
    BOOLEAN ResetFilters = TRUE;
    if (FilterCount > 0) {
      // The list is saved before the shutdown, which may clear it. Allocating this early also
      // means that running out of memory leaves the interface running as it was.
      Filters = (EFI_MAC_ADDRESS *) PoolAllocCopy (FilterCount * sizeof (EFI_MAC_ADDRESS), Mode->MCastFilter);
      if (Filters == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      ResetFilters = FALSE;
    }
    // Goes down from initialized to stopped and back up again. Each step needs the one before it,
    // so the first failure skips the rest and becomes the result.
    Status = Snp->Shutdown (Snp);
    if (!EFI_ERROR (Status)) {
      Status = Snp->Stop (Snp);
    }
    if (!EFI_ERROR (Status)) {
      Status = Snp->Start (Snp);
    }
    if (!EFI_ERROR (Status)) {
      Status = Snp->Initialize (Snp, 0, 0);
    }
    if (!EFI_ERROR (Status)) {
      *MediaPresent = Mode->MediaPresent;
      // Puts back the receive settings from before the restart. If this fails, the error is
      // returned although MediaPresent has already been written.
      Status = Snp->ReceiveFilters (Snp, Enable, Disable, ResetFilters, FilterCount, Filters);
    }
    if (Filters != NULL) {
      PoolFree (Filters);
    }
    return Status;
  }

  // Stopped or started: bring it up just long enough to look.
  Status = EFI_SUCCESS;
  if (State == EfiSimpleNetworkStopped) {
    Status = Snp->Start (Snp);
  }
  if (!EFI_ERROR (Status)) {
    if (EFI_ERROR (Snp->Initialize (Snp, 0, 0))) {
      Status = EFI_DEVICE_ERROR;
    } else {
      *MediaPresent = Mode->MediaPresent;
      Snp->Shutdown (Snp);
    }
  }
  // State still holds the value from before the probe, so a stopped interface is stopped again
  // while a started one is left started.
  if (State == EfiSimpleNetworkStopped) {
    Snp->Stop (Snp);
  }
  return Status;
}

namespace {

// Reads the adapter's media state.  UNSUPPORTED when the type is not offered.
EFI_STATUS ReadMediaState (EFI_ADAPTER_INFORMATION_PROTOCOL *Aip, EFI_STATUS *MediaState) {
  // GetInformation allocates the block and leaves freeing it to the caller, so each way out below
  // releases it.
  VOID *Block = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = Aip->GetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size);
  if (EFI_ERROR (Status)) {
    if (Block != NULL) {
      PoolFree (Block);
    }
    return Status;
  }
  // A block too short for its one field is not a state.
  if ((Block == NULL) || (Size < sizeof (EFI_ADAPTER_INFO_MEDIA_STATE))) {
    if (Block != NULL) {
      PoolFree (Block);
    }
    return EFI_DEVICE_ERROR;
  }
  *MediaState = ((EFI_ADAPTER_INFO_MEDIA_STATE *) Block)->MediaState;
  PoolFree (Block);
  return EFI_SUCCESS;
}

// The return value tells whether the probe worked, and MediaState what it found: an unplugged
// cable gives EFI_SUCCESS with EFI_NO_MEDIA stored. When the probe fails, MediaState is left
// alone.
EFI_STATUS ProbeInto (EFI_HANDLE Handle, EFI_STATUS *MediaState) {
  BOOLEAN Present = FALSE;
  EFI_STATUS Status = NetProbeMedia (Handle, &Present);
  if (!EFI_ERROR (Status)) {
    *MediaState = Present ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  return Status;
}

}  // namespace

EFI_STATUS NetQueryMediaState (EFI_HANDLE Handle, UINT64 Timeout, EFI_STATUS *MediaState) {
  NET_CHECK (MediaState != NULL, return EFI_INVALID_PARAMETER);
  *MediaState = EFI_SUCCESS;

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  EFI_HANDLE SnpHandle = NetFindSnpHandle (Handle, &Snp);
  if (SnpHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  VOID *Interface = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (SnpHandle, &gEfiAdapterInformationProtocolGuid, &Interface)) || (Interface == NULL)) {
    return ProbeInto (Handle, MediaState);
  }
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = (EFI_ADAPTER_INFORMATION_PROTOCOL *) Interface;
  EFI_STATUS Status = ReadMediaState (Aip, MediaState);
  // Only a missing media state type leads to the fallback; other errors go back to the caller
  // without touching the interface.
  if (Status == EFI_UNSUPPORTED) {
    return ProbeInto (Handle, MediaState);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // With less than one interval to spend there is no waiting, and the caller gets EFI_SUCCESS with
  // EFI_NOT_READY still in MediaState.
  if ((*MediaState != EFI_NOT_READY) || (Timeout < NET_MEDIA_POLL_INTERVAL)) {
    return EFI_SUCCESS;
  }

  // The link is settling: read again every 100 ms while time remains.
  EFI_EVENT Timer = NULL;
  // The event has no notify function because CheckEvent polls it. A successful check also clears
  // the signal, so one timer can be armed again for each round.
  if (EFI_ERROR (gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, NULL, NULL, &Timer))) {
    return EFI_DEVICE_ERROR;
  }
  do {
    if (EFI_ERROR (gBS->SetTimer (Timer, TimerRelative, NET_MEDIA_POLL_INTERVAL))) {
      gBS->CloseEvent (Timer);
      return EFI_DEVICE_ERROR;
    }
    while (gBS->CheckEvent (Timer) == EFI_NOT_READY) {
    }
    // Both loop conditions guarantee at least one interval here, so the unsigned subtraction
    // cannot wrap. A Timeout of 2.5 intervals allows two more reads and leaves half an interval
    // unused.
    Timeout -= NET_MEDIA_POLL_INTERVAL;
    Status = ReadMediaState (Aip, MediaState);
    if (EFI_ERROR (Status)) {
      gBS->CloseEvent (Timer);
      return Status;
    }
  } while ((*MediaState == EFI_NOT_READY) && (Timeout >= NET_MEDIA_POLL_INTERVAL));
  gBS->CloseEvent (Timer);

  return (*MediaState == EFI_NOT_READY) ? EFI_TIMEOUT : EFI_SUCCESS;
}

// Unload and seed ------------------------------------------------------------------------

EFI_STATUS EFIAPI NetUnloadImageDefault (EFI_HANDLE ImageHandle) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDriverBindingProtocolGuid, &Interface))) {
      continue;
    }
    EFI_DRIVER_BINDING_PROTOCOL *Binding = (EFI_DRIVER_BINDING_PROTOCOL *) Interface;
    // Other drivers have bindings too; only those that came from this image are taken down.
    if (Binding->ImageHandle != ImageHandle) {
      continue;
    }
    EFI_HANDLE BindingHandle = Binding->DriverBindingHandle;
    // Disconnecting comes before uninstalling, because the firmware reaches the driver's Stop
    // function through this binding. No list of managed controllers is kept, so each handle is
    // tried, and the ones this driver does not manage make no difference.
    for (UINTN Other = 0; Other < Count; Other++) {
      gBS->DisconnectController (Handles[Other], BindingHandle, NULL);
    }
    gBS->UninstallMultipleProtocolInterfaces (BindingHandle, &gEfiDriverBindingProtocolGuid, Binding, NULL);
    const EFI_GUID *const Names[] = {&gEfiComponentNameProtocolGuid, &gEfiComponentName2ProtocolGuid};
    for (const EFI_GUID *Name : Names) {
      VOID *NameInterface = NULL;
      // The name protocols are optional, so either may be missing.
      if (!EFI_ERROR (gBS->HandleProtocol (BindingHandle, Name, &NameInterface))) {
        gBS->UninstallMultipleProtocolInterfaces (BindingHandle, Name, NameInterface, NULL);
      }
    }
  }
  if (Handles != NULL) {
    PoolFree (Handles);
  }
  return EFI_SUCCESS;
}

UINT32 NetSeedFromClock (VOID) {
  EFI_TIME Time;
  // Zeroed so that the seed does not depend on stack content if the clock cannot be read.
  MemZero (&Time, sizeof (Time));
  gRT->GetTime (&Time, NULL);
  // Gives each field its own byte: day 7 at 12:34:56 packs to 0x0C072238. With no nanoseconds, the
  // year 2024 shifted by 7 is 0x3F400 and turns that into 0x0C04D638.
  UINT32 Seed = (((UINT32) Time.Hour << 24) | ((UINT32) Time.Day << 16) | ((UINT32) Time.Minute << 8) | Time.Second);
  Seed ^= Time.Nanosecond;
  Seed ^= (UINT32) Time.Year << 7;
  UINT64 Count = 0;
  // The count grows with each call, so two seeds taken within the same clock reading still differ.
  gBS->GetNextMonotonicCount (&Count);
  return Seed + (UINT32) Count;
}

UINT32 NetRandomNext (UINT32 Seed) {
  // A linear congruential step that relies on 32-bit wraparound; the caller passes each result
  // back in as the next seed. Seed 0 gives 12345 and seed 1 gives 1103527590. The remainder
  // changes a single value, turning 0xFFFFFFFF into 0.
  UINT32 Step = Seed * 1103515245U + 12345U;
  return Step % 0xFFFFFFFFU;
}
