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

enum class MmAccessType : UINT8 { Mem = 0, Mmio = 1, Io = 2, Pci = 3, Pcie = 4 };

const ParamItem mMmParams[] = {
  {u"-mmio", ParamFlag}, {u"-mem", ParamFlag}, {u"-io", ParamFlag}, {u"-pci", ParamFlag},
  {u"-pcie", ParamFlag}, {u"-n", ParamFlag},   {u"-w", ParamValue}, {NULL, ParamKindEnd},
};

const EFI_STRING_ID mAccessNames[] = {STR_MM_MEM, STR_MM_MMIO, STR_MM_IO, STR_MM_PCI, STR_MM_PCIE};

struct WidthRow {
  UINTN Bytes;
  UINT64 Largest;
  UINT32 Code;
};
constexpr WidthRow mWidths[] = {
  {1, 0xFF, 0}, {2, 0xFFFF, 1}, {4, 0xFFFFFFFF, 2}, {8, 0xFFFFFFFFFFFFFFFFull, 3},
};

const WidthRow *WidthFind (UINT64 Bytes) {
  for (const WidthRow &Row : mWidths) {
    if (Row.Bytes == Bytes) {
      return &Row;
    }
  }
  return NULL;
}

// The item address as the root bridge's configuration layout: bus << 24,
// device << 16, function << 8, and the register in bits 0-7 or, from 0x100
// on, in the extended-register field.
UINT64 PciAddressOf (MmAccessType Type, UINT64 Address) {
  UINT64 Register, Function, Device, Bus;
  if (Type == MmAccessType::Pci) {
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
  UINT64 Result = (Bus << 24) | (Device << 16) | (Function << 8);
  return Register < 0x100 ? Result | Register : Result | (Register << 32);
}

// A direct access, for when neither protocol did it.  I/O ports have no
// 8-byte access: such a read yields 0 and a write does nothing.
VOID DirectAccess (MmAccessType Type, BOOLEAN Read, UINT64 Address, UINTN Width, VOID *Buffer) {
  if (Type == MmAccessType::Mmio) {
    UINTN At = (UINTN) Address;
    switch (Width) {
      case 1: Read ? (VOID) (*(UINT8 *) Buffer = MmioRead8 (At)) : (VOID) MmioWrite8 (At, *(UINT8 *) Buffer); break;
      case 2: Read ? (VOID) (*(UINT16 *) Buffer = MmioRead16 (At)) : (VOID) MmioWrite16 (At, *(UINT16 *) Buffer); break;
      case 4: Read ? (VOID) (*(UINT32 *) Buffer = MmioRead32 (At)) : (VOID) MmioWrite32 (At, *(UINT32 *) Buffer); break;
      default: Read ? (VOID) (*(UINT64 *) Buffer = MmioRead64 (At)) : (VOID) MmioWrite64 (At, *(UINT64 *) Buffer); break;
    }
    return;
  }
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
  MmAccessType Type = (MmAccessType) AccessType;
  const WidthRow *Row = WidthFind (Width);
  UINT32 Code = Row != NULL ? Row->Code : 0;
  switch (Type) {
    case MmAccessType::Mem:
      if (Read) {
        MemCopy (Buffer, (VOID *) (UINTN) Address, Width);
      } else {
        MemCopy ((VOID *) (UINTN) Address, Buffer, Width);
      }
      return;
    case MmAccessType::Mmio:
    case MmAccessType::Io: {
      BOOLEAN Mmio = Type == MmAccessType::Mmio;
      EFI_STATUS Status = EFI_NOT_FOUND;
      if (RootBridge != NULL) {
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
    case MmAccessType::Pci:
    case MmAccessType::Pcie: {
      if (RootBridge == NULL) {
        return;
      }
      UINT64 PciAddress = PciAddressOf (Type, Address);
      EFI_STATUS Status = (Read ? RootBridge->Pci.Read : RootBridge->Pci.Write) (
          RootBridge, (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH) Code, PciAddress, 1, Buffer);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "mm: configuration access at 0x%Lx failed: %r\n", PciAddress, Status));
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
EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeFind (EFI_HANDLE *Handles, UINTN Count, MmAccessType Type,
                                                 UINT64 Address) {
  if (Type == MmAccessType::Mem) {
    return NULL;
  }
  UINT64 Segment = 0, Bus = 0;
  if (Type == MmAccessType::Pci) {
    Bus = (Address >> 24) & 0xFF;
    Segment = (Address >> 32) & 0xFFFF;
  } else if (Type == MmAccessType::Pcie) {
    Bus = (Address >> 28) & 0xFF;
    Segment = (Address >> 36) & 0xFFFF;
  }
  BOOLEAN Config = Type == MmAccessType::Pci || Type == MmAccessType::Pcie;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiPciRootBridgeIoProtocolGuid, (VOID **) &Bridge))) {
      continue;
    }
    if (Config && Bridge->SegmentNumber != Segment) {
      continue;
    }
    VOID *Resources = NULL;
    if (EFI_ERROR (Bridge->Configuration (Bridge, &Resources)) || Resources == NULL) {
      continue;
    }
    // The bridge's own descriptors, each 46 bytes, ended by the end tag.
    for (const UINT8 *Cursor = (const UINT8 *) Resources; *Cursor != ACPI_END_TAG_DESCRIPTOR;
         Cursor += sizeof (EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
      const auto *D = (const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR *) Cursor;
      UINT64 Probe = Config ? Bus : Address;
      BOOLEAN Matches = (D->ResType == ACPI_ADDRESS_SPACE_TYPE_BUS && Config) ||
                        (D->ResType == ACPI_ADDRESS_SPACE_TYPE_IO && Type == MmAccessType::Io) ||
                        (D->ResType == ACPI_ADDRESS_SPACE_TYPE_MEM && Type == MmAccessType::Mmio);
      if (Matches && Probe >= D->AddrRangeMin && Probe <= D->AddrRangeMax) {
        return Bridge;
      }
    }
  }
  return NULL;
}

SHELL_STATUS MmRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"mm";
  if (Debug1ArgumentCount (Cmd, Package, 2, 3) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ParamPackageHasFlag (Package, u"-w") && ParamPackageGetValue (Package, u"-w") == NULL) {
    DEBUG1_PRINT (STR_GEN_NO_VALUE, Cmd, u"-w");
    return SHELL_INVALID_PARAMETER;
  }
  struct {
    const CHAR16 *Flag;
    MmAccessType Type;
  } const Spaces[] = {{u"-mmio", MmAccessType::Mmio},
                      {u"-mem", MmAccessType::Mem},
                      {u"-io", MmAccessType::Io},
                      {u"-pci", MmAccessType::Pci},
                      {u"-pcie", MmAccessType::Pcie}};
  MmAccessType Type = MmAccessType::Mem;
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
  BOOLEAN Interactive = !Batch && !ParamPackageHasFlag (Package, u"-n");

  const WidthRow *Width = &mWidths[0];
  const CHAR16 *WidthText = ParamPackageGetValue (Package, u"-w");
  if (WidthText != NULL) {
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
  if ((Address & (Width->Bytes - 1)) != 0) {
    DEBUG1_PRINT (STR_MM_NOT_ALIGNED, Cmd, Address);
    return SHELL_INVALID_PARAMETER;
  }

  EFI_CPU_IO2_PROTOCOL *CpuIo = NULL;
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
  PoolGuard HandlesGuard{Handles};
  BOOLEAN Config = Type == MmAccessType::Pci || Type == MmAccessType::Pcie;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
  if (HandleCount != 0) {
    Bridge = RootBridgeFind (Handles, HandleCount, Type, Address);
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
    if (EFI_ERROR (ShellParseUint64 (ValueText, &Value, TRUE, FALSE)) || Value > Width->Largest) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, ValueText);
      return SHELL_INVALID_PARAMETER;
    }
    MmAccess ((UINT8) Type, Bridge, CpuIo, FALSE, Address, Width->Bytes, &Value);
    return SHELL_SUCCESS;
  }

  if (!Interactive) {
    UINT64 Value = 0;
    if (!Batch) {
      DEBUG1_PRINT (mAccessNames[(UINT8) Type]);
    }
    MmAccess ((UINT8) Type, Bridge, CpuIo, TRUE, Address, Width->Bytes, &Value);
    if (!Batch) {
      DEBUG1_PRINT (STR_MM_ADDRESS, Address);
    }
    DEBUG1_PRINT (STR_MM_BUF, Width->Bytes * 2, Value & Width->Largest);
    ShellPrintAt (-1, -1, u"\r\n");
    return SHELL_SUCCESS;
  }

  // The walk: item after item until the user answers q, Q or ".".
  BOOLEAN Complete = FALSE;
  CHAR16 *Answer = NULL;
  do {
    UINT64 Value = 0;
    MmAccess ((UINT8) Type, Bridge, CpuIo, TRUE, Address, Width->Bytes, &Value);
    DEBUG1_PRINT (mAccessNames[(UINT8) Type]);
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
    if (Text != NULL && *Text != 0) {
      if (*Text == u'q' || *Text == u'Q' || *Text == u'.') {
        Complete = TRUE;
      } else {
        UINT64 NewValue = 0;
        if (EFI_ERROR (ShellParseUint64 (Text, &NewValue, TRUE, TRUE)) || NewValue > Width->Largest) {
          ShellPrintAt (-1, -1, u"\r\n");
          DEBUG1_PRINT (STR_MM_ERROR, Cmd);
          continue;  // the same item again
        }
        MmAccess ((UINT8) Type, Bridge, CpuIo, FALSE, Address, Width->Bytes, &NewValue);
      }
    }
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
  return Debug1CommandRun (u"mm", mMmParams, FALSE, MmRun);
}
