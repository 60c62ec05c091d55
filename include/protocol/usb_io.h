// USB I/O of one interface: only the descriptor query the shell uses is
// typed.
#pragma once

#include "uefi/uefi.h"

#pragma pack(push, 1)
// A firmware table gives access to one interface's descriptor, which is packed to match the
// nine-byte USB record. The untyped members only hold their slots, so that the typed one stays at
// the offset the firmware uses.
struct USB_INTERFACE_DESCRIPTOR {
  UINT8 Length;
  UINT8 DescriptorType;
  UINT8 InterfaceNumber;
  UINT8 AlternateSetting;
  UINT8 NumEndpoints;
  UINT8 InterfaceClass;
  UINT8 InterfaceSubClass;
  UINT8 InterfaceProtocol;
  UINT8 Interface;
};
#pragma pack(pop)
static_assert (sizeof (USB_INTERFACE_DESCRIPTOR) == 9);

struct EFI_USB_IO_PROTOCOL;
typedef EFI_STATUS (EFIAPI *EFI_USB_IO_GET_INTERFACE_DESCRIPTOR) (EFI_USB_IO_PROTOCOL *This,
                                                                  USB_INTERFACE_DESCRIPTOR *Descriptor);

// Each member is an 8-byte pointer, so natural alignment leaves no gaps and no packing is needed.
struct EFI_USB_IO_PROTOCOL {
  VOID *UsbControlTransfer;
  VOID *UsbBulkTransfer;
  VOID *UsbAsyncInterruptTransfer;
  VOID *UsbSyncInterruptTransfer;
  VOID *UsbIsochronousTransfer;
  VOID *UsbAsyncIsochronousTransfer;
  VOID *UsbGetDeviceDescriptor;
  VOID *UsbGetConfigDescriptor;
  EFI_USB_IO_GET_INTERFACE_DESCRIPTOR UsbGetInterfaceDescriptor;
  VOID *UsbGetEndpointDescriptor;
  VOID *UsbGetStringDescriptor;
  VOID *UsbGetSupportedLanguages;
  VOID *UsbPortReset;
};
// Eight pointers come first, 8 * 8 = 64; a slot added or dropped above would send the call to
// another service.
static_assert (OFFSET_OF (EFI_USB_IO_PROTOCOL, UsbGetInterfaceDescriptor) == 64);

inline constexpr EFI_GUID gEfiUsbIoProtocolGuid = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};
