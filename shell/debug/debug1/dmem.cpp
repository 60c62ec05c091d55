// dmem (alias mem): hex-dumps memory or memory-mapped I/O, and summarises
// the system table when it is what was dumped.
#include "protocol/pci_root_bridge_io.h"
#include "shell/debug/debug1/debug1.h"

namespace {

constexpr EFI_STRING_ID STR_DMEM_MEM = 579;
constexpr EFI_STRING_ID STR_DMEM_MMIO = 580;
constexpr EFI_STRING_ID STR_DMEM_SYSTEM_TABLE = 581;

// The NULL entry with ParamKindEnd closes the list, so new flags go before it.
const ParamItem kDmemParams[] = {{u"-mmio", ParamFlag}, {NULL, ParamKindEnd}};

// The system table's summary: the last entry of each kind of table wins.
VOID SystemTableSummary (UINT64 Address) {
  UINT64 Acpi1 = 0, Acpi2 = 0, Smbios = 0, Mps = 0;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    UINT64 Table = (UINT64) (UINTN) Entry.VendorTable;
    if (CompareGuid (&Entry.VendorGuid, &gEfiAcpi20TableGuid)) {
      Acpi2 = Table;
    } else if (CompareGuid (&Entry.VendorGuid, &gEfiAcpi10TableGuid)) {
      Acpi1 = Table;
    } else if (CompareGuid (&Entry.VendorGuid, &gEfiSmbiosTableGuid) ||
               CompareGuid (&Entry.VendorGuid, &gEfiSmbios3TableGuid)) {
      // Both SMBIOS GUIDs share one slot, so if the firmware publishes both tables, only the one
      // later in the configuration table is shown.
      Smbios = Table;
    } else if (CompareGuid (&Entry.VendorGuid, &gEfiMpsTableGuid)) {
      Mps = Table;
    }
  }
  // The arguments follow the order of the message's placeholders, with MPS ahead of SMBIOS and a
  // constant zero before the ACPI pair. Pointers are widened to UINT64 so that their size is the
  // same on 32-bit and 64-bit builds.
  DEBUG1_PRINT (STR_DMEM_SYSTEM_TABLE, Address, gST->Hdr.HeaderSize, gST->Hdr.Revision,
                (UINT64) (UINTN) gST->ConIn, (UINT64) (UINTN) gST->ConOut, (UINT64) (UINTN) gST->StdErr,
                (UINT64) (UINTN) gST->RuntimeServices, (UINT64) (UINTN) gST->BootServices, (UINT64) 0, Acpi1, Acpi2,
                Mps, Smbios);
}

SHELL_STATUS DmemRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"dmem";
  // The count takes in the command name at position 0, so 1 to 3 means an optional address at
  // position 1 and an optional size at position 2.
  if (Debug1ArgumentCount (Cmd, Package, 1, 3) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  // Without an address the dump covers the system table itself, which also triggers the summary at
  // the end.
  UINT64 Address = (UINT64) (UINTN) gST;
  UINT64 Size = sizeof (EFI_SYSTEM_TABLE);
  const CHAR16 *AddressText = ParamPackageGetRaw (Package, 1);
  if (AddressText != NULL) {
    // A bad address is only recorded here, so that a bad size on the same line is reported too
    // before the command gives up.
    if (!ShellIsNumberText (AddressText, TRUE, FALSE) ||
        EFI_ERROR (ShellParseUint64 (AddressText, &Address, TRUE, FALSE))) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, AddressText);
      Status = SHELL_INVALID_PARAMETER;
    }
    // Once an address is given, the default length becomes 512 bytes. "dmem 1000" covers 0x1000 to
    // 0x11FF, while "dmem 1000 20" covers 0x20, or 32, bytes.
    Size = 512;
    const CHAR16 *SizeText = ParamPackageGetRaw (Package, 2);
    // The size passes a decimal test but is read as hexadecimal.
    if (SizeText != NULL &&
        (!Debug1IsNumber (SizeText) || EFI_ERROR (ShellParseUint64 (SizeText, &Size, TRUE, FALSE)))) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, SizeText);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Status != SHELL_SUCCESS) {
    return Status;
  }
  if (ParamPackageHasFlag (Package, u"-mmio")) {
    EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Bridge = NULL;
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiPciRootBridgeIoProtocolGuid, NULL, (VOID **) &Bridge))) {
      DEBUG1_PRINT (STR_GEN_PCIRBIO_NF, Cmd);
      return SHELL_NOT_FOUND;
    }
    // Where UINTN is 32 bits, a size of 4 GB or more fails this comparison and ends as out of
    // resources instead of being cut to a smaller allocation.
    POOL_GUARD Buffer{Size == (UINTN) Size ? PoolAllocZeroed ((UINTN) Size) : NULL};
    if (Buffer.Buffer == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // With byte-wide accesses the count equals the size in bytes, so it matches the buffer's
    // length.
    if (EFI_ERROR (Bridge->Mem.Read (Bridge, EfiPciWidthUint8, Address, (UINTN) Size, Buffer.Buffer))) {
      DEBUG1_PRINT (STR_GEN_PCIRBIO_ER, Cmd);
      return SHELL_NOT_FOUND;
    }
    // The heading waits until the read has succeeded, so a failed read prints just the error.
    DEBUG1_PRINT (STR_DMEM_MMIO, Address, Size);
    PrintHexDump (2, (UINTN) Address, (UINTN) Size, Buffer.Buffer);
  } else {
    DEBUG1_PRINT (STR_DMEM_MEM, Address, Size);
    // Memory is dumped in place, without a copy, so the address must be readable by the processor.
    PrintHexDump (2, (UINTN) Address, (UINTN) Size, (const VOID *) (UINTN) Address);
  }
  // The test is on the address, not on missing arguments, so typing the system table's own address
  // brings the summary as well, whatever size was asked for.
  if (Address == (UINT64) (UINTN) gST) {
    SystemTableSummary (Address);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DmemCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"dmem", kDmemParams, TRUE, DmemRun);
}
