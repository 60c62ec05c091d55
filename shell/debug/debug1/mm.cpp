// mm: shows or changes one item, or a run of items, of system memory,
// memory-mapped I/O, I/O ports or PCI (Express) configuration space.
#include "base/hw.h"
#include "protocol/cpu_io2.h"
#include "protocol/pci_root_bridge_io.h"
#include "shell/debug/debug1/debug1.h"

namespace {

constexpr EFI_STRING_ID STR_MM_NOT_ALIGNED = 586;
constexpr EFI_STRING_ID STR_MM_PCIE_ADDRESS_RANGE = 587;
constexpr EFI_STRING_ID STR_MM_MMIO = 588;
constexpr EFI_STRING_ID STR_MM_IO = 589;
constexpr EFI_STRING_ID STR_MM_PCI = 590;
constexpr EFI_STRING_ID STR_MM_MEM = 591;
constexpr EFI_STRING_ID STR_MM_PCIE = 592;
constexpr EFI_STRING_ID STR_MM_ADDRESS = 593;
constexpr EFI_STRING_ID STR_MM_BUF = 594;
constexpr EFI_STRING_ID STR_MM_ERROR = 595;

// The values are also indexes into kAccessNames, and they cross the MmAccess interface as UINT8
// because this enum is local to the file.
enum class MM_ACCESS_TYPE : UINT8 { Mem = 0, Mmio = 1, Io = 2, Pci = 3, Pcie = 4 };

const ParamItem kMmParams[] = {
  {u"-mmio", ParamFlag}, {u"-mem", ParamFlag}, {u"-io", ParamFlag}, {u"-pci", ParamFlag},
  {u"-pcie", ParamFlag}, {u"-n", ParamFlag},   {u"-w", ParamValue}, {NULL, ParamKindEnd},
};

// Indexed by MM_ACCESS_TYPE, so the order has to follow the enum's values and not the order of the
// flags in kMmParams.
const EFI_STRING_ID kAccessNames[] = {STR_MM_MEM, STR_MM_MMIO, STR_MM_IO, STR_MM_PCI, STR_MM_PCIE};

// One permitted item width. Largest serves as the upper limit for values typed by the user and as
// the mask for values shown; Code is the number by which both protocols name the width, 0 for 8
// bits up to 3 for 64 bits.
struct WIDTH_ROW {
  UINTN Bytes;
  UINT64 Largest;
  UINT32 Code;
};
constexpr WIDTH_ROW kWidths[] = {
  {1, 0xFF, 0}, {2, 0xFFFF, 1}, {4, 0xFFFFFFFF, 2}, {8, 0xFFFFFFFFFFFFFFFFull, 3},
};

// Gives NULL for a width other than 1, 2, 4 or 8, which is how MmRun detects a bad -w value.
const WIDTH_ROW *WidthFind (UINT64 Bytes) {
  for (const WIDTH_ROW &Row : kWidths) {
    if (Row.Bytes == Bytes) {
      return &Row;
    }
  }
  return NULL;
}

// The item address as the root bridge's configuration layout: bus << 24,
// device << 16, function << 8, and the register in bits 0-7 or, from 0x100
// on, in the extended-register field.
UINT64 PciAddressOf (MM_ACCESS_TYPE Type, UINT64 Address) {
  UINT64 Register, Function, Device, Bus;
  // The two layouts differ in the register's width, 8 bits for PCI and 12 for PCIe, which moves
  // the other fields up by 4 bits. Each of those takes a full 8 bits, so the PCIe form is not the
  // packed ECAM layout, where the bus starts at bit 20.
  if (Type == MM_ACCESS_TYPE::Pci) {
    Register = Address & 0xFF;
    Function = (Address >> 8) & 0xFF;
    Device = (Address >> 16) & 0xFF;
    Bus = (Address >> 24) & 0xFF;
  } else {
    Register = Address & 0xFFF;
    Function = (Address >> 12) & 0xFF;
    Device = (Address >> 20) & 0xFF;
    Bus = (Address >> 28) & 0xFF;
  }
  // The segment is left out, as it is expressed by the choice of bridge. PCIe address 0x1020301104
  // splits into bus 2, device 3, function 1 and register 0x104, which gives 0x02030100 here.
  UINT64 Result = (Bus << 24) | (Device << 16) | (Function << 8);
  // Register 0x104 goes into the upper half, giving 0x10402030100 with a zero low byte. Register
  // 0x04 stays low, giving 0x02030104.
  return Register < 0x100 ? Result | Register : Result | (Register << 32);
}

// A direct access, for when neither protocol did it.  I/O ports have no
// 8-byte access: such a read yields 0 and a write does nothing.
VOID DirectAccess (MM_ACCESS_TYPE Type, BOOLEAN Read, UINT64 Address, UINTN Width, VOID *Buffer) {
  // Whatever is not MMIO is handled as a port below, so callers may pass only Mmio or Io.
  if (Type == MM_ACCESS_TYPE::Mmio) {
    UINTN At = (UINTN) Address;
    switch (Width) {
      // The casts give both arms of the conditional the type VOID, since one arm is an assignment
      // and the other a call.
      case 1: Read ? (VOID) (*(UINT8 *) Buffer = MmioRead8 (At)) : (VOID) MmioWrite8 (At, *(UINT8 *) Buffer); break;
      case 2: Read ? (VOID) (*(UINT16 *) Buffer = MmioRead16 (At)) : (VOID) MmioWrite16 (At, *(UINT16 *) Buffer); break;
      case 4: Read ? (VOID) (*(UINT32 *) Buffer = MmioRead32 (At)) : (VOID) MmioWrite32 (At, *(UINT32 *) Buffer); break;
      default: Read ? (VOID) (*(UINT64 *) Buffer = MmioRead64 (At)) : (VOID) MmioWrite64 (At, *(UINT64 *) Buffer); break;
    }
    return;
  }
  // x86 port numbers have 16 bits; higher address bits are dropped here.
  UINT16 Port = (UINT16) Address;
  switch (Width) {
    case 1: Read ? (VOID) (*(UINT8 *) Buffer = PortRead8 (Port)) : (VOID) PortWrite8 (Port, *(UINT8 *) Buffer); break;
    case 2: Read ? (VOID) (*(UINT16 *) Buffer = PortRead16 (Port)) : (VOID) PortWrite16 (Port, *(UINT16 *) Buffer); break;
    case 4: Read ? (VOID) (*(UINT32 *) Buffer = PortRead32 (Port)) : (VOID) PortWrite32 (Port, *(UINT32 *) Buffer); break;
    default:
      DEBUG ((DEBUG_ERROR, "mm: no 8-byte port access at 0x%Lx\n", Address));
      if (Read) {
        *(UINT64 *) Buffer = 0;
      }
      break;
  }
}

}  // namespace

// Reads or writes one item between the address space and Buffer.  A failing
// configuration access reads as all ones, as absent hardware does.
VOID MmAccess (UINT8 AccessType, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridge, EFI_CPU_IO2_PROTOCOL *CpuIo,
               BOOLEAN Read, UINT64 Address, UINTN Width, VOID *Buffer) {
  MM_ACCESS_TYPE Type = (MM_ACCESS_TYPE) AccessType;
  const WIDTH_ROW *Row = WidthFind (Width);
  // An unknown width falls back to code 0, one byte. MmRun does not get here with one, because it
  // takes its width from kWidths.
  UINT32 Code = Row != NULL ? Row->Code : 0;
  switch (Type) {
    case MM_ACCESS_TYPE::Mem:
      // System memory is copied directly, with neither protocol involved, so Address has to be one
      // the processor can reach as it stands.
      if (Read) {
        MemCopy (Buffer, (VOID *) (UINTN) Address, Width);
      } else {
        MemCopy ((VOID *) (UINTN) Address, Buffer, Width);
      }
      return;
    case MM_ACCESS_TYPE::Mmio:
    case MM_ACCESS_TYPE::Io: {
      BOOLEAN Mmio = Type == MM_ACCESS_TYPE::Mmio;
      // Starting from an error lets one Status drive the whole chain: the bridge is tried if there
      // is one, CPU I/O 2 if that failed or was absent, and the direct access if Status is still
      // an error.
      EFI_STATUS Status = EFI_NOT_FOUND;
      if (RootBridge != NULL) {
        // Mem and Io of a protocol have the same Read and Write pair, so picking the pair first
        // leaves one call for both spaces.
        EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS &Space = Mmio ? RootBridge->Mem : RootBridge->Io;
        Status = (Read ? Space.Read : Space.Write) (RootBridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH) Code,
                                                    Address, 1, Buffer);
      }
      if (EFI_ERROR (Status) && CpuIo != NULL) {
        EFI_CPU_IO_PROTOCOL_ACCESS &Space = Mmio ? CpuIo->Mem : CpuIo->Io;
        Status = (Read ? Space.Read : Space.Write) (CpuIo, (EFI_CPU_IO_PROTOCOL_WIDTH) Code, Address, 1, Buffer);
      }
      if (EFI_ERROR (Status)) {
        DirectAccess (Type, Read, Address, Width, Buffer);
      }
      return;
    }
    case MM_ACCESS_TYPE::Pci:
    case MM_ACCESS_TYPE::Pcie: {
      // Buffer is left as it was. MmRun turns such requests away before it calls, since
      // configuration space has no fallback path.
      if (RootBridge == NULL) {
        return;
      }
      UINT64 PciAddress = PciAddressOf (Type, Address);
      EFI_STATUS Status = (Read ? RootBridge->Pci.Read : RootBridge->Pci.Write) (
          RootBridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH) Code, PciAddress, 1, Buffer);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "mm: configuration access at 0x%Lx failed: %r\n", PciAddress, Status));
        // Fills only the item's width, so a failed 2-byte read shows 0xFFFF. A failed write leaves
        // no trace but the debug message.
        if (Read) {
          MemFill (Buffer, Width, 0xFF);
        }
      }
      return;
    }
  }
}

namespace {

// The first root bridge whose descriptors cover the item, or NULL.
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeFind (EFI_HANDLE *Handles, UINTN Count, MM_ACCESS_TYPE Type,
                                                 UINT64 Address) {
  if (Type == MM_ACCESS_TYPE::Mem) {
    return NULL;
  }
  // These shifts have to agree with PciAddressOf. PCI address 0x100000000 is segment 1, bus 0;
  // PCIe address 0x1020301104 is segment 1, bus 2.
  UINT64 Segment = 0, Bus = 0;
  if (Type == MM_ACCESS_TYPE::Pci) {
    Bus = (Address >> 24) & 0xFF;
    Segment = (Address >> 32) & 0xFFFF;
  } else if (Type == MM_ACCESS_TYPE::Pcie) {
    Bus = (Address >> 28) & 0xFF;
    Segment = (Address >> 36) & 0xFFFF;
  }
  BOOLEAN Config = Type == MM_ACCESS_TYPE::Pci || Type == MM_ACCESS_TYPE::Pcie;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciRootBridgeIoProtocolGuid, (VOID **) &Bridge))) {
      continue;
    }
    // Bus numbers repeat from one segment to the next, so a matching bus range means nothing until
    // the segment agrees. For ports and MMIO the segment plays no part.
    if (Config && Bridge->SegmentNumber != Segment) {
      continue;
    }
    VOID *Resources = NULL;
    // A bridge that cannot list its ranges is passed over, and the search goes on with the next
    // one.
    if (EFI_ERROR (Bridge->Configuration (Bridge, &Resources)) || Resources == NULL) {
      continue;
    }
    // The bridge's own descriptors, each 46 bytes, ended by the end tag.
    for (const UINT8 *Cursor = (const UINT8 *) Resources; *Cursor != ACPI_END_TAG_DESCRIPTOR;
         Cursor += sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      const auto *D = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *) Cursor;
      // Configuration space is matched by bus number against bus ranges, ports and MMIO by the
      // address itself against ranges of their own kind.
      UINT64 Probe = Config ? Bus : Address;
      BOOLEAN Matches = (D->ResType == ACPI_ADDRESS_SPACE_TYPE_BUS && Config) ||
                        (D->ResType == ACPI_ADDRESS_SPACE_TYPE_IO && Type == MM_ACCESS_TYPE::Io) ||
                        (D->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM && Type == MM_ACCESS_TYPE::Mmio);
      // Both ends are inclusive: a range of 0 to 0x7F takes bus 0x7F but not 0x80.
      if (Matches && Probe >= D->AddrRangeMin && Probe <= D->AddrRangeMax) {
        return Bridge;
      }
    }
  }
  // For MMIO and ports this is no error, as MmAccess then goes on to CPU I/O 2 or the direct
  // access. MmRun treats it as one for configuration space.
  return NULL;
}

// Checks everything about the request before the first access, then takes one of three ways: write
// the given value, show one item, or walk. An error return therefore means that nothing was read
// or written.
SHELL_STATUS MmRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"mm";
  // The counts include the command name, so 2 to 3 stands for an address and an optional value.
  if (Debug1ArgumentCount (Cmd, Package, 2, 3) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ParamPackageHasFlag (Package, u"-w") && ParamPackageGetValue (Package, u"-w") == NULL) {
    DEBUG1_PRINT (STR_GEN_NO_VALUE, Cmd, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  struct {
    const CHAR16 *Flag;
    MM_ACCESS_TYPE Type;
  } const Spaces[] = {{u"-mmio", MM_ACCESS_TYPE::Mmio},
                      {u"-mem", MM_ACCESS_TYPE::Mem},
                      {u"-io", MM_ACCESS_TYPE::Io},
                      {u"-pci", MM_ACCESS_TYPE::Pci},
                      {u"-pcie", MM_ACCESS_TYPE::Pcie}};
  MM_ACCESS_TYPE Type = MM_ACCESS_TYPE::Mem;
  // Counts the space flags so that two of them are refused; otherwise the last match in the table
  // would quietly win.
  UINTN Given = 0;
  for (const auto &Space : Spaces) {
    if (ParamPackageHasFlag (Package, Space.Flag)) {
      Type = Space.Type;
      Given++;
    }
  }
  if (Given > 1) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Batch = gEfiShellProtocol->BatchIsActive ();
  // Scripts never get the prompt, with or without -n.
  BOOLEAN Interactive = !Batch && !ParamPackageHasFlag (Package, u"-n");

  const WIDTH_ROW *Width = &kWidths[0];
  const CHAR16 *WidthText = ParamPackageGetValue (Package, u"-w");
  if (WidthText != NULL) {
    // The number test comes first, so "four" ends as NULL without being parsed. "3" parses but has
    // no row, and both get the same message.
    Width = Debug1IsNumber (WidthText) ? WidthFind (ShellParseUintn (WidthText)) : NULL;
    if (Width == NULL) {
      DEBUG1_PRINT (STR_GEN_PROBLEM_VAL, Cmd, WidthText, u"-w");
      return SHELL_INVALID_PARAMETER;
    }
  }
  const CHAR16 *AddressText = ParamPackageGetRaw (Package, 1);
  UINT64 Address = 0;
  if (EFI_ERROR (ShellParseUint64 (AddressText, &Address, TRUE, FALSE))) {
    DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, AddressText);
    return SHELL_INVALID_PARAMETER;
  }
  // The widths are powers of two, so Bytes - 1 masks the bits that have to be zero. Address 0x1001
  // with width 2 leaves 1 and is refused.
  if ((Address & (Width->Bytes - 1)) != 0) {
    DEBUG1_PRINT (STR_MM_NOT_ALIGNED, Cmd, Address);
    return SHELL_INVALID_PARAMETER;
  }

  EFI_CPU_IO2_PROTOCOL *CpuIo = NULL;
  // CPU I/O 2 is optional: without it MmAccess skips that step.
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiCpuIo2ProtocolGuid, NULL, (VOID **) &CpuIo))) {
    CpuIo = NULL;
  }
  EFI_HANDLE *Handles = NULL;
  UINTN HandleCount = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, NULL, &HandleCount,
                                          &Handles))) {
    HandleCount = 0;
    Handles = NULL;
  }
  // Holds the handle buffer across the many returns below, none of which frees it explicitly.
  POOL_GUARD HandlesGuard{Handles};
  BOOLEAN Config = Type == MM_ACCESS_TYPE::Pci || Type == MM_ACCESS_TYPE::Pcie;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
  if (HandleCount != 0) {
    Bridge = RootBridgeFind (Handles, HandleCount, Type, Address);
    // Bridges exist but none covers the address, so the address is at fault. With no bridge at all
    // the branch below reports the missing protocol instead.
    if (Config && Bridge == NULL) {
      DEBUG1_PRINT (STR_MM_PCIE_ADDRESS_RANGE, Cmd, Address);
      return SHELL_INVALID_PARAMETER;
    }
  } else if (Config) {
    DEBUG1_PRINT (STR_GEN_PCIRBIO_NF, Cmd);
    return SHELL_NOT_FOUND;
  }

  const CHAR16 *ValueText = ParamPackageGetRaw (Package, 2);
  if (ValueText != NULL) {
    UINT64 Value = 0;
    // A value too wide for the item is refused, not cut: 100 with the default width of one byte is
    // an error, as FF is the largest.
    if (EFI_ERROR (ShellParseUint64 (ValueText, &Value, TRUE, FALSE)) || Value > Width->Largest) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    // Passing the address of a UINT64 works for every width because the machine is little-endian:
    // the low bytes come first, and 0x1234 with width 2 is stored as 34 12.
    MmAccess ((UINT8) Type, Bridge, CpuIo, FALSE, Address, Width->Bytes, &Value);
    return SHELL_SUCCESS;
  }

  if (!Interactive) {
    // MmAccess fills only the item's width, so the upper bytes have to start at zero.
    UINT64 Value = 0;
    // A script gets the bare value, without the space's name and address, so that it can use the
    // output directly.
    if (!Batch) {
      DEBUG1_PRINT (kAccessNames[(UINT8) Type]);
    }
    MmAccess ((UINT8) Type, Bridge, CpuIo, TRUE, Address, Width->Bytes, &Value);
    if (!Batch) {
      DEBUG1_PRINT (STR_MM_ADDRESS, Address);
    }
    // Two digits for each byte, so a 2-byte item is shown with four.
    DEBUG1_PRINT (STR_MM_BUF, Width->Bytes * 2, Value & Width->Largest);
    ShellPrintAt (-1, -1, u"\r\n");
    return SHELL_SUCCESS;
  }

  // The walk: item after item until the user answers q, Q or ".".
  BOOLEAN Complete = FALSE;
  // Owned by this function. Each round frees the previous answer before it prompts again, and the
  // last one is freed after the loop.
  CHAR16 *Answer = NULL;
  do {
    UINT64 Value = 0;
    MmAccess ((UINT8) Type, Bridge, CpuIo, TRUE, Address, Width->Bytes, &Value);
    DEBUG1_PRINT (kAccessNames[(UINT8) Type]);
    DEBUG1_PRINT (STR_MM_ADDRESS, Address);
    DEBUG1_PRINT (STR_MM_BUF, Width->Bytes * 2, Value & Width->Largest);
    ShellPrintAt (-1, -1, u" > ");
    if (Answer != NULL) {
      PoolFree (Answer);
      Answer = NULL;
    }
    // A break or a console with nothing more to read ends the walk: a walk
    // that only advances on a failed prompt would never stop.
    if (EFI_ERROR (ShellPrompt (ShellPromptResponseTypeFreeform, NULL, (VOID **) &Answer))) {
      Complete = TRUE;
    }
    const CHAR16 *Text = Answer;
    while (Text != NULL && *Text == u' ') {
      Text++;
    }
    // An empty answer, or one of blanks only, keeps the item and moves on to the next.
    if (Text != NULL && *Text != 0) {
      // Only the first character counts, so "quit" ends the walk as well.
      if (*Text == u'q' || *Text == u'Q' || *Text == u'.') {
        Complete = TRUE;
      } else {
        UINT64 NewValue = 0;
        if (EFI_ERROR (ShellParseUint64 (Text, &NewValue, TRUE, TRUE)) || NewValue > Width->Largest) {
          ShellPrintAt (-1, -1, u"\r\n");
          DEBUG1_PRINT (STR_MM_ERROR, Cmd);
          // In a do-while loop this jumps to the condition, past the step of Address, and Complete
          // is still FALSE at this point.
          continue;  // the same item again
        }
        MmAccess ((UINT8) Type, Bridge, CpuIo, FALSE, Address, Width->Bytes, &NewValue);
      }
    }
    // Stepping by the width keeps the address aligned, so the check made before the loop need not
    // be repeated.
    Address += Width->Bytes;
    ShellPrintAt (-1, -1, u"\r\n");
  } while (!Complete);
  if (Answer != NULL) {
    PoolFree (Answer);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI MmCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"mm", kMmParams, FALSE, MmRun);
}
