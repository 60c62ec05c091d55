// The probe the runner test starts after Quadnet: it finds the IPv4
// services the driver put on the adapters, prints each one's interface
// information and stored configuration, sets a static address when asked
// ("set"), and configures a child on the default address to show what the
// child sees.
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/ip4.h"
#include "protocol/ip4_config2.h"
#include "protocol/loaded_image.h"
#include "protocol/service_binding.h"

// Control goes down one adapter at a time: the entry point looks up the handles that carry the
// IPv4 service binding, ProbeNic writes and reads settings on one of them, and ProbeChild finishes
// that adapter with a short-lived child. LibraryStart has to come before the first use of gBS. The
// first error a helper returns ends the loop and becomes the image's status, while some failures
// are only printed.
extern "C" const EFI_GUID gImageFileGuid = {0x6B0E52A4, 0x13C8, 0x4F0D, {0x9A, 0x77, 0x2E, 0x51, 0xC0, 0x8D, 0x3B, 0x64}};

namespace {

// Ends without a line break, so callers can chain several pieces into one printed line.
VOID PrintAddress (const CHAR16 *What, const EFI_IPv4_ADDRESS &A) {
  ConsoleFormatPrint (u"%s %d.%d.%d.%d", What, (UINTN) A.Addr[0], (UINTN) A.Addr[1], (UINTN) A.Addr[2],
                      (UINTN) A.Addr[3]);
}

EFI_STATUS ProbeChild (EFI_HANDLE Nic) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (Nic, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_HANDLE Child = NULL;
  Status = Binding->CreateChild (Binding, &Child);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_IP4_PROTOCOL *Ip4 = NULL;
  Status = gBS->HandleProtocol (Child, &gEfiIp4ProtocolGuid, (VOID **) &Ip4);
  if (!EFI_ERROR (Status)) {
    EFI_IP4_CONFIG_DATA Config = {};
    Config.DefaultProtocol = 17;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    // A refused configuration is printed, not returned: the mode data is still read, and the
    // status of that read is what counts.
    EFI_STATUS Configured = Ip4->Configure (Ip4, &Config);
    EFI_IP4_MODE_DATA Mode = {};
    Status = Ip4->GetModeData (Ip4, &Mode, NULL, NULL);
    ConsoleFormatPrint (u"child: configure %r, started %d, configured %d, mtu %d", Configured, (UINTN) Mode.IsStarted,
                        (UINTN) Mode.IsConfigured, (UINTN) Mode.MaxPacketSize);
    PrintAddress (u",", Mode.ConfigData.StationAddress);
    ConsoleFormatPrint (u", routes %d\r\n", (UINTN) Mode.RouteCount);
  }
  // Reached also when the child's IPv4 protocol was not found, so a created child is destroyed
  // either way. An earlier error wins over one from here.
  EFI_STATUS Destroyed = Binding->DestroyChild (Binding, Child);
  return EFI_ERROR (Status) ? Status : Destroyed;
}

EFI_STATUS ProbeNic (EFI_HANDLE Nic, BOOLEAN Set) {
  EFI_IP4_CONFIG2_PROTOCOL *Config2 = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (Nic, &gEfiIp4Config2ProtocolGuid, (VOID **) &Config2);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Set) {
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual = {{{192, 0, 2, 2}}, {{255, 255, 255, 0}}};
    Status = Config2->SetData (Config2, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual);
    ConsoleFormatPrint (u"set: %r\r\n", Status);
    EFI_IPv4_ADDRESS Gateway = {{192, 0, 2, 1}};
    Status = Config2->SetData (Config2, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway);
    ConsoleFormatPrint (u"gateway: %r\r\n", Status);
  }
  UINT8 Buffer[512];
  // Size goes in as the buffer's capacity; interface information that needs more than 512 bytes
  // makes the call fail and ends the probe.
  UINTN Size = sizeof (Buffer);
  Status = Config2->GetData (Config2, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer;
  ConsoleFormatPrint (u"%s: mac %02x:%02x:%02x:%02x:%02x:%02x", Info->Name, (UINTN) Info->HwAddress.Addr[0],
                      (UINTN) Info->HwAddress.Addr[1], (UINTN) Info->HwAddress.Addr[2],
                      (UINTN) Info->HwAddress.Addr[3], (UINTN) Info->HwAddress.Addr[4],
                      (UINTN) Info->HwAddress.Addr[5]);
  PrintAddress (u", address", Info->StationAddress);
  PrintAddress (u", mask", Info->SubnetMask);
  ConsoleFormatPrint (u", routes %d\r\n", (UINTN) Info->RouteTableSize);
  // A failed read can leave this starting value, so the printed word counts only when the status
  // beside it is Success.
  EFI_IP4_CONFIG2_POLICY Policy = Ip4Config2PolicyStatic;
  Size = sizeof (Policy);
  Status = Config2->GetData (Config2, Ip4Config2DataTypePolicy, &Size, &Policy);
  ConsoleFormatPrint (u"policy: %a (%r)\r\n", Policy == Ip4Config2PolicyDhcp ? "dhcp" : "static", Status);
  return ProbeChild (Nic);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI QuadnetProbeEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const CHAR16 *Options = (Loaded->LoadOptionsSize >= sizeof (CHAR16)) ? (const CHAR16 *) Loaded->LoadOptions : u"";
  // A plain substring search: the space keeps "reset" from matching, but " settle" would match.
  BOOLEAN Set = StrStr (Options, u" set") != NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiIp4ServiceBindingProtocolGuid, NULL, &Count, &Handles);
  // With no adapter the lookup itself fails with EFI_NOT_FOUND, which the runner test sees as exit
  // status 14.
  if (EFI_ERROR (Status)) {
    ConsoleFormatPrint (u"ip4 services: none (%r)\r\n", Status);
    return Status;
  }
  ConsoleFormatPrint (u"ip4 services: %d\r\n", Count);
  for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
    Status = ProbeNic (Handles[Index], Set);
  }
  gBS->FreePool (Handles);
  return Status;
}
