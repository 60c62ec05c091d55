// pci: lists every function the root bridges expose, or shows one
// function's configuration space and, with -i, decodes it.
#include "protocol/pci_root_bridge_io.h"
#include "shell/debug/pci/pci.h"

namespace {

constexpr EFI_STRING_ID STR_PCI_HANDLE_CFG_ERR = 608;
constexpr EFI_STRING_ID STR_PCI_NO_FIND = 610;
constexpr EFI_STRING_ID STR_PCI_NO_CFG = 611;
constexpr EFI_STRING_ID STR_PCI_INFO = 612;
constexpr EFI_STRING_ID STR_PCI_TITLE = 613;
constexpr EFI_STRING_ID STR_PCI_LINE_P1 = 614;
constexpr EFI_STRING_ID STR_PCI_LINE_P2 = 615;

// The parser's table of switches: -s and -ec take a value, -i stands alone, and the NULL row ends
// the list.
const ParamItem kPciParams[] = {{u"-s", ParamValue}, {u"-i", ParamFlag}, {u"-ec", ParamValue}, {NULL, ParamKindEnd}};

// Packs a location the way the root bridge protocol expects it: function from bit 8, device from
// bit 16, bus from bit 24. A register below 0x100 sits in the low byte; a higher one would spill
// into the function bits, so it moves to the upper 32 bits. Bus 2, device 3, function 1 gives
// 0x02030110 for register 0x10 and 0x10002030100 for register 0x100.
UINT64 ConfigAddress (UINT16 Bus, UINT16 Device, UINT16 Function, UINT32 Register) {
  return (UINT64) Bus << 24 | (UINT64) Device << 16 | (UINT64) Function << 8 |
         (Register >= 0x100 ? (UINT64) Register << 32 : Register);
}

// The bridge on Handle and its descriptor list; a list the bridge does not
// support is NULL ("none") and still a success.
EFI_STATUS RootBridgeLookup (EFI_HANDLE Handle, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL **Bridge, const UINT8 **Descriptors) {
  EFI_STATUS Status = gBS->HandleProtocol (Handle, &gEfiPciRootBridgeIoProtocolGuid, (VOID **) Bridge);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  VOID *Resources = NULL;
  Status = (*Bridge)->Configuration (*Bridge, &Resources);
  // Tested before the general error check, because this one error means the bridge has no list to
  // give, not that the lookup failed.
  if (Status == EFI_UNSUPPORTED) {
    *Descriptors = NULL;
    return EFI_SUCCESS;
  }
  *Descriptors = (const UINT8 *) Resources;
  // Success without a list is turned into an error, since NULL descriptors would otherwise be
  // taken for "none" and scanned as buses 0 to 0xFF.
  return EFI_ERROR (Status) ? Status : (Resources == NULL ? EFI_NOT_FOUND : EFI_SUCCESS);
}

// The next bus range in the list at *Cursor; FALSE after the last.  A list
// of "none" is the single range 0..0xFF.
BOOLEAN NextBusRange (const UINT8 *Descriptors, UINTN *Cursor, UINT16 *Min, UINT16 *Max) {
  if (Descriptors == NULL) {
    // With no list to step through, the cursor only records that the single range has been handed
    // out.
    if (*Cursor != 0) {
      return FALSE;
    }
    *Cursor = 1;
    *Min = 0;
    *Max = 0xFF;
    return TRUE;
  }
  for (;;) {
    const UINT8 *At = Descriptors + *Cursor * sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR);
    // The end tag is recognised by its first byte alone, so this test has to come before the entry
    // is read as a full descriptor.
    if (*At == ACPI_END_TAG_DESCRIPTOR) {
      return FALSE;
    }
    // Advanced before the type test, so memory and I/O entries are stepped over and the next call
    // resumes after the range just returned.
    ++*Cursor;
    const auto *D = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *) At;
    if (D->ResType == ACPI_ADDRESS_SPACE_TYPE_BUS) {
      *Min = (UINT16) D->AddrRangeMin;
      *Max = (UINT16) D->AddrRangeMax;
      return TRUE;
    }
  }
}

// Walks bridge, bus range, bus, device and function in that order and prints a line for each
// function that answers. The title waits for the first of them, so an empty machine prints
// nothing. A bridge that fails its lookup ends the whole listing.
SHELL_STATUS PciList (EFI_HANDLE *Handles, UINTN Count) {
  BOOLEAN Titled = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
    const UINT8 *Descriptors = NULL;
    if (EFI_ERROR (RootBridgeLookup (Handles[Index], &Bridge, &Descriptors))) {
      DEBUG1_PRINT (STR_PCI_HANDLE_CFG_ERR, u"pci");
      return SHELL_NOT_FOUND;
    }
    UINTN Cursor = 0;
    UINT16 Min, Max;
    while (NextBusRange (Descriptors, &Cursor, &Min, &Max)) {
      // Bus is wider than Max on purpose: a 16-bit counter would wrap at a Max of 0xFFFF and never
      // leave the loop.
      for (UINT32 Bus = Min; Bus <= Max; Bus++) {
        for (UINT16 Device = 0; Device <= 0x1F; Device++) {
          for (UINT16 Function = 0; Function <= 7; Function++) {
            if (ShellBreakRequested ()) {
              return SHELL_ABORTED;
            }
            // 0xFFFF is also what an absent function reads as, so a read that stores nothing
            // counts as absent.
            UINT16 Vendor = 0xFFFF;
            Bridge->Pci.Read (Bridge, EfiPciWidthUint16, ConfigAddress ((UINT16) Bus, Device, Function, 0), 1,
                              &Vendor);
            if (Vendor == 0xFFFF) {
              // Without function 0 there is no device, so the other seven are not probed. A gap at
              // a higher function is merely skipped, since function numbers need not be
              // contiguous.
              if (Function == 0) {
                break;
              }
              continue;
            }
            // Four dwords cover offsets 0 to 0x0F, enough for the IDs, the class code at 9 and the
            // header type at 0x0E.
            UINT32 Header[4] = {};
            Bridge->Pci.Read (Bridge, EfiPciWidthUint32, ConfigAddress ((UINT16) Bus, Device, Function, 0), 4,
                              Header);
            const UINT8 *Bytes = (const UINT8 *) Header;
            if (!Titled) {
              DEBUG1_PRINT (STR_PCI_TITLE);
              Titled = TRUE;
            }
            DEBUG1_PRINT (STR_PCI_LINE_P1, (UINT64) Bridge->SegmentNumber, (UINT64) Bus, (UINT64) Device,
                          (UINT64) Function);
            PciPrintClass (Bytes + 9, FALSE);
            // The vendor is the low half of the first dword and the device ID the high half:
            // 0x56781234 prints 1234 and then 5678.
            DEBUG1_PRINT (STR_PCI_LINE_P2, (UINT64) (Header[0] & 0xFFFF), (UINT64) (Header[0] >> 16),
                          (UINT64) Bytes[9]);
            // Bit 7 of the header type marks a multi-function device. When function 0 has it
            // clear, the remaining functions are not probed, as some single-function devices
            // answer for all of them.
            if (Function == 0 && (Bytes[0x0E] & 0x80) == 0) {
              break;
            }
          }
        }
      }
    }
  }
  return SHELL_SUCCESS;
}

// A positional or switch value as a 16-bit hexadecimal number; prints the
// hexadecimal message when it is none.
BOOLEAN HexArgument (const CHAR16 *Text, UINT64 *Value) {
  if (EFI_ERROR (ShellParseUint64 (Text, Value, TRUE, TRUE))) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV_HEX, u"pci", Text);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS PciShow (ParamPackage *Package, EFI_HANDLE *Handles, UINTN Count) {
  const CHAR16 *Cmd = u"pci";
  // Anything not given on the command line keeps these values: segment 0, and a filter of 0xFFFF,
  // which selects all extended capabilities.
  UINT64 Segment = 0, Bus = 0, Device = 0, Function = 0, Filter = 0xFFFF;
  const CHAR16 *Text = ParamPackageGetValue (Package, u"-s");
  if (Text != NULL && !HexArgument (Text, &Segment)) {
    return SHELL_INVALID_PARAMETER;
  }
  // Position 0 is the command name. The limits are the widest values a PCI address can carry: 8
  // bits of bus, 5 of device, 3 of function.
  struct {
    UINTN Position;
    UINT64 *Value;
    UINT64 Limit;
  } const Positions[] = {{1, &Bus, 0xFF}, {2, &Device, 0x1F}, {3, &Function, 7}};
  for (const auto &P : Positions) {
    Text = ParamPackageGetRaw (Package, P.Position);
    if (Text == NULL) {
      continue;
    }
    if (!HexArgument (Text, P.Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    if (*P.Value > P.Limit) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  Text = ParamPackageGetValue (Package, u"-ec");
  if (Text != NULL && !HexArgument (Text, &Filter)) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT16 Seg16 = (UINT16) Segment;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Found = NULL;
  // The first bridge with the right segment and a range holding the bus wins. Both are needed,
  // because several bridges can share a segment and split its buses.
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
    const UINT8 *Descriptors = NULL;
    if (EFI_ERROR (RootBridgeLookup (Handles[Index], &Bridge, &Descriptors))) {
      DEBUG1_PRINT (STR_PCI_NO_FIND, Cmd, (UINT64) Seg16, Bus);
      return SHELL_NOT_FOUND;
    }
    if (Bridge->SegmentNumber != Seg16) {
      continue;
    }
    UINTN Cursor = 0;
    UINT16 Min, Max;
    while (NextBusRange (Descriptors, &Cursor, &Min, &Max)) {
      if (Min <= Bus && Bus <= Max) {
        Found = Bridge;
        break;
      }
    }
  }
  if (Found == NULL) {
    DEBUG1_PRINT (STR_PCI_NO_FIND, Cmd, (UINT64) Seg16, Bus);
    return SHELL_NOT_FOUND;
  }

  UINT8 Low[0x100];
  if (EFI_ERROR (Found->Pci.Read (Found, EfiPciWidthUint8,
                                  ConfigAddress ((UINT16) Bus, (UINT16) Device, (UINT16) Function, 0), 0x100, Low))) {
    DEBUG1_PRINT (STR_PCI_NO_CFG, Cmd);
    return SHELL_ACCESS_DENIED;
  }
  DEBUG1_PRINT (STR_PCI_INFO, (UINT64) Seg16, Bus, Device, Function, (UINT64) Seg16, Bus, Device, Function);
  PrintHexDump (2, 0, 0x40, Low);
  ShellPrintAt (-1, -1, u"\r\n");
  PrintHexDump (2, 0x40, 0xC0, Low + 0x40);

  // Space only borrows Low and the pool buffer, so it must not outlive this function.
  PCI_SPACE Space;
  Space.Low = Low;
  UINTN CapOffset = PciExpressCapabilityFind (Space);
  POOL_GUARD Ext;
  // Extended space is read only for a function with a PCI Express capability. If the allocation or
  // the read fails, Space.Ext stays NULL and the command carries on with the first 256 bytes.
  if (CapOffset != 0) {
    Ext.Buffer = PoolAlloc (0xF00);
    if (Ext.Buffer != NULL &&
        EFI_ERROR (Found->Pci.Read (Found, EfiPciWidthUint32,
                                    ConfigAddress ((UINT16) Bus, (UINT16) Device, (UINT16) Function, 0x100), 0xF00 / 4,
                                    Ext.Buffer))) {
      DEBUG ((DEBUG_WARN, "pci: extended space of %02x:%02x.%x does not read\n", (UINT32) Bus, (UINT32) Device,
              (UINT32) Function));
      PoolFree (Ext.Buffer);
      // Cleared so that Space.Ext, assigned next, does not point at freed memory.
      Ext.Buffer = NULL;
    }
    Space.Ext = (const UINT8 *) Ext.Buffer;
  }
  // Reading the break request clears it, so it is read once for both uses.
  BOOLEAN Break = Space.Ext != NULL && ShellBreakRequested ();
  if (Space.Ext != NULL && !Break) {
    ShellPrintAt (-1, -1, u"\r\n%HStart dumping PCIex extended configuration space (0x100 - 0xFFF).%N\r\n\r\n");
    PrintHexDump (2, 0x100, 0xF00, Space.Ext);
  }
  // A break drops the extended dump and the PCI Express decoding, but the common header is still
  // explained.
  if (ParamPackageHasFlag (Package, u"-i")) {
    ShellPrintAt (-1, -1, u"\r\n");
    PciExplainCommonHeader (Space);
    if (Space.Ext != NULL && !Break) {
      PciExpressExplain (Space, CapOffset, (UINT16) Filter);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS PciRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"pci";
  UINTN Positional = ParamPackageCount (Package);
  // The count includes the command name: 1 lists everything, 3 or 4 select a function, and 2 is a
  // bus without a device.
  if (Positional == 2) {
    DEBUG1_PRINT (STR_GEN_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positional > 4) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  static const CHAR16 *const kValued[] = {u"-ec", u"-s"};
  for (const CHAR16 *Switch : kValued) {
    if (ParamPackageHasFlag (Package, Switch) && ParamPackageGetValue (Package, Switch) == NULL) {
      DEBUG1_PRINT (STR_GEN_NO_VALUE, Cmd, Switch);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Starts with room for one handle. With more bridges LocateHandle fails and puts the needed byte
  // count in Size, so the second call fits: three bridges with 8-byte handles turn 8 into 24.
  UINTN Size = sizeof (EFI_HANDLE);
  POOL_GUARD Handles{PoolAlloc (Size)};
  if (Handles.Buffer == NULL) {
    DEBUG1_PRINT (STR_GEN_OUT_MEM, Cmd);
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status =
    gBS->LocateHandle (ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Size, (EFI_HANDLE *) Handles.Buffer);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolFree (Handles.Buffer);
    Handles.Buffer = PoolAlloc (Size);
    if (Handles.Buffer == NULL) {
      DEBUG1_PRINT (STR_GEN_OUT_MEM, Cmd);
      return SHELL_OUT_OF_RESOURCES;
    }
    Status =
      gBS->LocateHandle (ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &Size, (EFI_HANDLE *) Handles.Buffer);
  }
  if (EFI_ERROR (Status)) {
    DEBUG1_PRINT (STR_GEN_PCIRBIO_NF, Cmd);
    return SHELL_NOT_FOUND;
  }
  // After success Size holds the bytes returned, not the bytes allocated.
  UINTN Count = Size / sizeof (EFI_HANDLE);
  if (Positional == 1) {
    return PciList ((EFI_HANDLE *) Handles.Buffer, Count);
  }
  return PciShow (Package, (EFI_HANDLE *) Handles.Buffer, Count);
}

}  // namespace

SHELL_STATUS EFIAPI PciCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"pci", kPciParams, TRUE, PciRun);
}
