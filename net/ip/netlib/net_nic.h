// The platform-facing half of the network support library: the NIC's
// identity (Simple Network handle, MAC address, VLAN id and the MAC text
// that names stored configuration), children through service bindings,
// media detection, the default unload routine and the random seed.
#pragma once

#include "protocol/device_path.h"
#include "protocol/simple_network.h"
#include "uefi/uefi.h"

// The VLAN node of a device path (messaging type 3, subtype 20).
typedef VLAN_DEVICE_PATH VLAN_PATH_NODE;

// 100 ms in the 100-ns units of timers and media waits.
#define NET_MEDIA_POLL_INTERVAL 1000000

// The handle carrying Simple Network for this controller (the handle itself,
// or the nearest one along its device path), with its interface; NULL when
// there is none.
EFI_HANDLE NetFindSnpHandle (EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **Snp);

// The VLAN id of the handle's device path; 0 without a path or VLAN node.
UINT16 NetReadVlanId (EFI_HANDLE Handle);

// The current MAC address, from Simple Network or else through a temporary
// managed-network child.
EFI_STATUS NetReadMacAddress (EFI_HANDLE Handle, EFI_MAC_ADDRESS *MacAddress, UINTN *AddressSize);

// The MAC text: two upper-case hexadecimal digits per address byte, then
// "\" and four hexadecimal digits when the VLAN id is not 0.  A new pool
// string the caller frees.  ImageHandle is not used.
EFI_STATUS NetFormatMacString (EFI_HANDLE Handle, EFI_HANDLE ImageHandle, CHAR16 **MacString);

// Creates or destroys a child through the service binding on Controller.
EFI_STATUS NetServiceChildCreate (EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                  EFI_HANDLE *ChildHandle);
EFI_STATUS NetServiceChildDestroy (EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                   EFI_HANDLE ChildHandle);

// The controller that opened ProtocolGuid on Handle by driver; NULL if none.
EFI_HANDLE NetFindNicHandle (EFI_HANDLE Handle, const EFI_GUID *ProtocolGuid);

// Media presence from Simple Network, restarting the interface when its
// status does not say; the interface is left in the state it was found in.
EFI_STATUS NetProbeMedia (EFI_HANDLE Handle, BOOLEAN *MediaPresent);

// The link state (SUCCESS, NO_MEDIA, NOT_READY ...) into MediaState, from the
// adapter-information media state when offered, else from NetProbeMedia.
// While the adapter reports NOT_READY the state is read again every 100 ms
// for up to Timeout (100-ns units); TIMEOUT when it is still not ready.
EFI_STATUS NetQueryMediaState (EFI_HANDLE Handle, UINT64 Timeout, EFI_STATUS *MediaState);

// Unload routine of the network drivers: disconnects and uninstalls every
// driver binding (and component names) this image installed.
EFI_STATUS EFIAPI NetUnloadImageDefault (EFI_HANDLE ImageHandle);

// A 32-bit seed from the time of day and the monotonic count.
UINT32 NetSeedFromClock (VOID);

// The generator step every caller uses: (Seed x 1103515245 + 12345) in
// 32-bit arithmetic, then modulo 0xFFFFFFFF.
UINT32 NetRandomNext (UINT32 Seed);
