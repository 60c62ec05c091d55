// Dumps of bus protocols: the PCI root bridge, PCI functions, USB
// interfaces and a bus's preferred drivers.
#include "foundation/devicepath/device_path.h"
#include "protocol/bus_specific_driver_override.h"
#include "protocol/loaded_image.h"
#include "protocol/pci_io.h"
#include "protocol/usb_io.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/protocol_dump_internal.h"
#include "shell/handleparsing/protocol_name_table.h"
#include "uefi/guids.h"

namespace {

// First byte of an ACPI QWORD address space descriptor. The resource loop runs only while it finds
// this value, so a descriptor of another kind ends the listing too.
constexpr UINT8 kQwordDescriptor = 0x8A;

}  // namespace

// Only this dump has a short form, the bare name; the others in these dumps return NULL unless
// Verbose is set. A failed append gives NULL rather than partial text.
CHAR16 *PciRootBridgeIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return FormatAppend (NULL, u"PciRootBridgeIo");
  }
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge =
      DumpProtocolOpen<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL> (Handle, &gEfiPciRootBridgeIoProtocolGuid);
  if (Bridge == NULL) {
    return NULL;
  }
  CHAR16 *Out = NULL;
  if (!DUMP_APPEND (Out, u"  ParentHandle..: %%H%x%%N\r\n  Segment #.....: %%H%x%%N\r\n", Bridge->ParentHandle,
                    Bridge->SegmentNumber)) {
    return NULL;
  }
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  // These two lines are optional: if the service is absent or fails, they are left out and the
  // dump goes on.
  if (Bridge->GetAttributes != NULL && !EFI_ERROR (Bridge->GetAttributes (Bridge, &Supports, &Attributes))) {
    if (!DUMP_APPEND (Out, u"  Attributes....: %%H%x%%N\r\n  Supports......: %%H%x%%N\r\n", Attributes, Supports)) {
      return NULL;
    }
  }
  VOID *Resources = NULL;
  if (Bridge->Configuration != NULL && !EFI_ERROR (Bridge->Configuration (Bridge, &Resources)) && Resources != NULL) {
    if (!DUMP_APPEND (Out, u"   Type  Flag  Base              Limit             Gran\r\n   ====  ====  "
                           u"================  ================  ====")) {
      return NULL;
    }
    // The list is the bridge's own memory; it ends at the first byte that
    // does not open a QWORD descriptor (the end tag).
    for (const UINT8 *Walker = (const UINT8 *) Resources; *Walker == kQwordDescriptor;
         Walker += sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      // The loop condition has already checked the tag byte, so the fields read through this cast
      // belong to a QWORD descriptor.
      const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *D = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *) Walker;
      // The label carries the line break that starts its row, which is why the header text above
      // ends without one.
      const CHAR16 *Label = D->ResType == 0 ? u"\r\n   MEM : "
                            : D->ResType == 1 ? u"\r\n   IO  : "
                            : D->ResType == 2 ? u"\r\n   BUS : "
                                              : u"";
      if (!DUMP_APPEND (Out, u"%s%%H%02x    %016lx  %016lx  %02x%%N", Label, D->SpecificFlag, D->AddrRangeMin,
                        D->AddrRangeMax, D->AddrSpaceGranularity)) {
        return NULL;
      }
    }
  }
  return Out;
}

CHAR16 *PciIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_PCI_IO_PROTOCOL *PciIo = DumpProtocolOpen<EFI_PCI_IO_PROTOCOL> (Handle, &gEfiPciIoProtocolGuid);
  if (PciIo == NULL) {
    return NULL;
  }
  // Covers the 64-byte standard header at the start of PCI configuration space.
  UINT8 Config[64] = {};
  // A failed read shows zeros, as the bytes were never filled.
  (VOID) PciIo->Pci.Read (PciIo, EfiPciIoWidthUint8, 0, sizeof (Config), Config);
  // The status of GetLocation is dropped, so these need defined values before the call.
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  (VOID) PciIo->GetLocation (PciIo, &Segment, &Bus, &Device, &Function);
  CHAR16 *Out = NULL;
  // PCI configuration fields are little-endian, so the IDs are put together from low and high
  // bytes: 0x34, 0x12 prints as 1234. The class code is shown in byte order instead, programming
  // interface first and base class last, so a PCI-to-PCI bridge reads 00 04 06.
  if (!DUMP_APPEND (Out,
                    u"  Segment #.....: %02x\r\n  Bus #.........: %02x\r\n  Device #......: %02x\r\n  Function "
                    u"#....: %02x\r\n  ROM Size......: %lx\r\n  ROM Location..: %08x\r\n  Vendor ID.....: %04x\r\n  "
                    u"Device ID.....: %04x\r\n  Class Code....: %02x %02x %02x\r\n  Configuration Header :",
                    Segment, Bus, Device, Function, PciIo->RomSize, PciIo->RomImage,
                    (UINTN) (Config[0] | (Config[1] << 8)), (UINTN) (Config[2] | (Config[3] << 8)), Config[9],
                    Config[10], Config[11])) {
    return NULL;
  }
  for (UINTN Index = 0; Index < sizeof (Config); Index++) {
    // Indexes 0, 16, 32 and 48 open a new row, giving four rows of 16 bytes. The break at index 0
    // also ends the heading line.
    if (!DUMP_APPEND (Out, (Index % 16) == 0 ? u"\r\n       %02x" : u"%02x", Config[Index])) {
      return NULL;
    }
  }
  return Out;
}

CHAR16 *UsbIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = DumpProtocolOpen<EFI_USB_IO_PROTOCOL> (Handle, &gEfiUsbIoProtocolGuid);
  if (UsbIo == NULL) {
    return NULL;
  }
  USB_INTERFACE_DESCRIPTOR Interface = {};
  // Unlike the PCI dump, a failed read gives no text at all, so zeros are never shown as if they
  // were descriptor values.
  if (EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface))) {
    return NULL;
  }
  return FormatAppend (NULL,
                       u"  Interface Number #.....: %02x\r\n  Interface Class #......: %02x\r\n  Interface Subclass "
                       u"#...: %02x\r\n  Interface Protocol #...: %02x",
                       Interface.InterfaceNumber, Interface.InterfaceClass, Interface.InterfaceSubClass,
                       Interface.InterfaceProtocol);
}

// Lists the drivers in the order the bus reports them. The result is also NULL when it reports
// none, since Out is then never appended to.
CHAR16 *BusSpecificDriverOverrideProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose) {
  if (!Verbose) {
    return NULL;
  }
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *Override =
      DumpProtocolOpen<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL> (Handle, &gEfiBusSpecificDriverOverrideProtocolGuid);
  if (Override == NULL) {
    return NULL;
  }
  CHAR16 *Out = NULL;
  // NULL asks GetDriver for the first entry; afterwards the variable holds the previous answer,
  // from which the next one is found.
  EFI_HANDLE Driver = NULL;
  // Each call moves on from the handle it is given.  A driver that never
  // says the list is over is cut off after as many turns as a list could
  // sensibly hold.
  constexpr UINTN kMostDrivers = 1024;
  for (UINTN Turn = 0; Turn < kMostDrivers && !EFI_ERROR (Override->GetDriver (Override, &Driver)); Turn++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
    // GET_PROTOCOL only borrows the interface, so no matching CloseProtocol is needed.
    if (EFI_ERROR (gBS->OpenProtocol (Driver, &gEfiLoadedImageProtocolGuid, (VOID **) &Image, gImageHandle, NULL,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Image == NULL) {
      // Ends the walk but keeps the rows already gathered, which are returned below.
      break;
    }
    // An image without a file path still gets a row, with Path left NULL.
    CHAR16 *Path = Image->FilePath == NULL ? NULL : DevicePathToText (Image->FilePath, TRUE, TRUE);
    // The outcome is held in Ok so that Path is freed before the early return; returning straight
    // away would leak it.
    BOOLEAN Ok = DUMP_APPEND (Out, u"     Drv[%02x] File:%%H%s%%N", HandleIndexOf (Driver), Path);
    if (Path != NULL) {
      PoolFree (Path);
    }
    if (!Ok) {
      return NULL;
    }
  }
  return Out;
}
