// A test module of the firmware build: once it runs from permanent memory
// (its globals are then writable) it probes fw_cfg and prints what it
// reads, so a test can compare it with what QEMU was given: the transport,
// the boot CPU count, the possible CPUs by the hot-plug registers, the
// e820 table, a blob read by DMA and again by the
// data port (each as length and FNV-1a hash), and the boolean and decimal
// parsers on named files.
#include "foundation/debug/debug.h"
#include "foundation/pei/pci_lib.h"
#include "pei/platform/cpu_count.h"
#include "pei/platform/fw_cfg.h"
#include "pi/pei_services.h"
#include "pi/ppi/signals.h"
#include "uefi/memory.h"

extern "C" EFI_STATUS EFIAPI FwCfgProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

namespace {

// Installed when the probe is done; the DXE IPL stand-in waits for it.
constexpr EFI_GUID kFwCfgProbeDonePpiGuid = {0x6A1F3C23, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};
EFI_PEI_PPI_DESCRIPTOR mDonePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                   (EFI_GUID *) &kFwCfgProbeDonePpiGuid, NULL};

constexpr UINTN kMaxE820Entries = 128;
constexpr UINTN kMaxBlobBytes = 16u << 20;

#pragma pack(push, 1)
struct E820_ENTRY {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
#pragma pack(pop)
static_assert (sizeof (E820_ENTRY) == 20);

UINT32 Fnv1a (const UINT8 *Bytes, UINTN Length) {
  UINT32 Hash = 0x811C9DC5;
  for (UINTN Index = 0; Index < Length; Index++) {
    Hash = (Hash ^ Bytes[Index]) * 0x01000193;
  }
  return Hash;
}

VOID PrintE820 (VOID) {
  UINT16 Key;
  UINTN Size;
  if (EFI_ERROR (QemuFwCfgLocateItem ("etc/e820", &Key, &Size))) {
    DEBUG ((DEBUG_INFO, "fw_cfg probe: no etc/e820\n"));
    return;
  }
  QemuFwCfgSetSelector (Key);
  for (UINTN Index = 0; Index < Size / sizeof (E820_ENTRY) && Index < kMaxE820Entries; Index++) {
    E820_ENTRY Entry;
    QemuFwCfgReadData (sizeof (Entry), &Entry);
    DEBUG ((DEBUG_INFO, "fw_cfg probe: e820 0x%LX 0x%LX %u\n", Entry.Base, Entry.Length, Entry.Type));
  }
}

// The blob through each transport in turn: DMA (when offered), then the
// data port.
VOID PrintBlob (const EFI_PEI_SERVICES **PeiServices) {
  UINT16 Key;
  UINTN Size;
  if (EFI_ERROR (QemuFwCfgLocateItem ("opt/vantor/blob", &Key, &Size)) || Size > kMaxBlobBytes) {
    DEBUG ((DEBUG_INFO, "fw_cfg probe: no opt/vantor/blob\n"));
    return;
  }
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  EFI_STATUS Status = (*PeiServices)->AllocatePages (PeiServices, EfiBootServicesData, (Size + 0xFFF) >> 12, &Buffer);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "fw_cfg probe: no pages for the blob: %r\n", Status));
    return;
  }
  UINT8 *Bytes = (UINT8 *) (UINTN) Buffer;
  BOOLEAN Dma = FwCfgDmaSupported;
  // "opt/vantor/blob-passes" set to "dma" or "port" reads once by that
  // transport alone and neither hashes nor clears the bytes: the
  // benchmark's runs, which time the transport and nothing else.
  CHAR8 Mode[8];
  UINTN ModeSize = sizeof (Mode);
  BOOLEAN TransportOnly = FALSE;
  if (!EFI_ERROR (FwCfgReadFileAsString ("opt/vantor/blob-passes", &ModeSize, Mode))) {
    TransportOnly = TRUE;
    FwCfgDmaSupported = (BOOLEAN) (Dma && (ModeSize == 4) && (Mode[0] == 'd'));
  }
  for (UINTN Pass = 0; Pass < (TransportOnly ? 1u : 2u); Pass++) {
    QemuFwCfgSetSelector (Key);
    QemuFwCfgReadData (Size, Bytes);
    if (TransportOnly) {
      DEBUG ((DEBUG_INFO, "fw_cfg probe: blob %Lu bytes by %a\n", (UINT64) Size, FwCfgDmaSupported ? "DMA" : "port"));
      break;
    }
    DEBUG ((DEBUG_INFO, "fw_cfg probe: blob %Lu bytes by %a, hash 0x%08X\n", (UINT64) Size,
            FwCfgDmaSupported ? "DMA" : "port", Fnv1a (Bytes, Size)));
    for (UINTN Index = 0; Index < Size; Index++) {
      Bytes[Index] = 0;
    }
    FwCfgDmaSupported = FALSE;
  }
  FwCfgDmaSupported = Dma;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FwCfgProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    return (*PeiServices)->RegisterForShadow (FileHandle);
  }
  QemuFwCfgInitialize ();
  DEBUG ((DEBUG_INFO, "fw_cfg probe: supported %u, DMA %u\n", (UINT32) FwCfgSupported, (UINT32) FwCfgDmaSupported));
  QemuFwCfgSetSelector (FW_CFG_ITEM_BOOT_CPU_COUNT);
  UINT16 Cpus = 0;
  QemuFwCfgReadData (sizeof (Cpus), &Cpus);
  DEBUG ((DEBUG_INFO, "fw_cfg probe: boot CPUs %u\n", (UINT32) Cpus));
  // The possible CPUs from the hypervisor's CPU hot-plug registers.
  UINT16 Bridge = PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2));
  UINT16 BootCpus = 0;
  UINT32 MaxCpus = 0;
  MaxCpuCountInitialization (Bridge, 64, &BootCpus, &MaxCpus);
  DEBUG ((DEBUG_INFO, "fw_cfg probe: host bridge 0x%04x, CPUs %u of %u\n", (UINT32) Bridge, (UINT32) BootCpus, MaxCpus));
  PrintE820 ();
  PrintBlob (PeiServices);
  static const CHAR8 *const kBoolFiles[] = {"opt/vantor/flag", "opt/vantor/word"};
  for (const CHAR8 *Name : kBoolFiles) {
    BOOLEAN Flag = FALSE;
    EFI_STATUS Status = FwCfgParseBool (Name, &Flag);
    DEBUG ((DEBUG_INFO, "fw_cfg probe: %a bool %r %u\n", Name, Status, (UINT32) Flag));
  }
  UINT64 Number = 0;
  EFI_STATUS Status = FwCfgParseDecimal ("opt/vantor/number", &Number);
  DEBUG ((DEBUG_INFO, "fw_cfg probe: opt/vantor/number decimal %r %Lu\n", Status, Number));
  return (*PeiServices)->InstallPpi (PeiServices, &mDonePpi);
}
