// Boardinit's entry and its steps.  The memory sizing, CPU counting, MTRR
// and SEV work is in the libraries beside this file; this file runs them
// in order, writes the tokens and builds the HOBs and PPIs.
#include "pei/platform/boardinit.h"

#include "base/hw.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/pci_lib.h"
#include "foundation/pei/services.h"
#include "pei/platform/cpu_count.h"
#include "pei/platform/fw_cfg.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pei/platform/memory_detect.h"
#include "pei/platform/mtrr.h"
#include "pei/platform/platform_tokens.h"
#include "pi/firmware_volume.h"
#include "pi/ppi/firmware_volume_info.h"
#include "pi/ppi/signals.h"
#include "uefi/guids.h"
#include "uefi/memory.h"

namespace {

constexpr UINT64 kFourGb = 0x100000000ULL;
constexpr UINT32 kSystemMemoryAttributes = 0x3C07;
constexpr UINT32 kMmioAttributes = 0x407;
constexpr UINT32 kIoAttributes = 0x3;
constexpr UINT8 kCmosShutdownS3 = 0xFE;
// End of the 32-bit PCI window. On Q35 the window starts at 0xC0000000, which makes it 0x3C000000
// bytes long.
constexpr UINT32 kPciWindowEnd = 0xFC000000;
// The configuration window covers 0xB0000000 to 0xC0000000. Low RAM must end at or below its
// start, and the Q35 PCI window begins right at its end.
constexpr UINT32 kPciExBarBase = 0xB0000000;
constexpr UINT32 kPciExBarSize = 0x10000000;

// The record behind each MP-services notification: the callbacks run after
// the entry returned, so what they need travels with their descriptor.
constexpr UINT32 kMpCallbackSignature = SIGNATURE_32 ('B', 'i', 'M', 'p');
// A callback receives only the address of Notify and gets back to the record by subtracting the
// field's offset. BOARDINIT_STATE cannot serve for this, since it lives on the entry's stack.
struct BOARDINIT_MP_CALLBACK {
  UINT32 Signature;
  EFI_PEI_NOTIFY_DESCRIPTOR Notify;
  UINT64 FeatureControlValue;
};
#define BOARDINIT_MP_CALLBACK_FROM_NOTIFY(Descriptor) \
  CR (Descriptor, BOARDINIT_MP_CALLBACK, Notify, kMpCallbackSignature)

#pragma pack(push, 1)
// The table goes into a HOB as raw bytes, so the entry size is part of the format and is checked
// below.
struct EFI_MEMORY_TYPE_INFORMATION {
  UINT32 Type;
  UINT32 NumberOfPages;
};
#pragma pack(pop)
static_assert (sizeof (EFI_MEMORY_TYPE_INFORMATION) == 8);

// The counts are in 4 KiB pages: 0x80 is 512 KiB, 0x10 is 64 KiB and 0x100 is 1 MiB.
const EFI_MEMORY_TYPE_INFORMATION kDefaultMemoryTypeInformation[] = {
    {EfiACPIMemoryNVS, 0x80},          {EfiACPIReclaimMemory, 0x10},     {EfiReservedMemoryType, 0x80},
    {EfiRuntimeServicesCode, 0x100}, {EfiRuntimeServicesData, 0x100}, {15, 0}};  // 15 ends the table
static_assert (sizeof (kDefaultMemoryTypeInformation) == 48);

// This PPI has no interface, hence the NULL; its presence is the signal. The descriptor is static
// because the PPI database keeps pointing to it.
const EFI_PEI_PPI_DESCRIPTOR kMasterBootModeList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMasterBootModePpiGuid, NULL};

VOID Ram (EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_SYSTEM_MEMORY, kSystemMemoryAttributes, Base, Size);
}

VOID Mmio (EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_MEMORY_MAPPED_IO, kMmioAttributes, Base, Size);
}

// The OS must leave NVS memory alone, so its contents are still there on an S3 resume. Without S3
// the area can be given back to the OS after boot.
EFI_MEMORY_TYPE NvsOrBootServicesData (const BOARDINIT_STATE *State) {
  return State->S3Supported ? EfiACPIMemoryNVS : EfiBootServicesData;
}

// 4 GiB and more on the 0x1237 board is never reached: TopOfLowRam is
// a 32-bit quantity by its CMOS encoding.
UINT32 TopOfLowRam () { return GetSystemMemorySizeBelow4gb (); }

BOOLEAN S3Resume (const BOARDINIT_STATE *State) { return (BOOLEAN) (State->BootMode == BOOT_ON_S3_RESUME); }

// Reads a fw_cfg file of exactly Size bytes; FALSE (nothing read) for a
// missing file or one of any other size.
BOOLEAN ReadExactFile (const CHAR8 *Name, UINTN Size, VOID *Buffer) {
  UINT16 Key;
  UINTN FileSize;
  // The size is compared before anything is read, so the caller's buffer is untouched when FALSE
  // is returned.
  if (EFI_ERROR (QemuFwCfgLocateItem (Name, &Key, &FileSize)) || (FileSize != Size)) {
    return FALSE;
  }
  // Selecting the item puts the read position at its start; the read then continues from there.
  QemuFwCfgSetSelector (Key);
  QemuFwCfgReadData (Size, Buffer);
  return TRUE;
}

VOID EFIAPI ClearCacheOnAp (VOID *) { CpuWriteBackInvalidateCaches (); }

// The register belongs to the processor that writes it, so each one has to run this. Argument
// points to one shared value that is only read.
VOID EFIAPI WriteFeatureControl (VOID *Argument) { MsrWrite (MSR_IA32_FEATURE_CONTROL, *(const UINT64 *) Argument); }

// Runs Procedure on every AP, then on this processor.  A machine without
// APs (EFI_NOT_STARTED) is not a failure.
EFI_STATUS RunOnAllProcessors (EFI_PEI_SERVICES **PeiServices, VOID *Ppi, EFI_AP_PROCEDURE Procedure,
                               VOID *Argument) {
  auto *MpServices = (EFI_PEI_MP_SERVICES_PPI *) Ppi;
  // FALSE lets the APs run at the same time and 0 sets no time limit. The call returns when they
  // are done, so Argument has to stay valid only until then.
  EFI_STATUS Status =
      MpServices->StartupAllAPs ((const EFI_PEI_SERVICES **) PeiServices, MpServices, Procedure, FALSE, 0, Argument);
  if (EFI_ERROR (Status) && (Status != EFI_NOT_STARTED)) {
    DEBUG ((DEBUG_ERROR, "%a: StartupAllAps(): %r\n", "RunOnAllProcessors", Status));
    return Status;
  }
  // This processor is not among the APs and runs the procedure itself. After a real failure above
  // it does not, and the error goes back to the caller.
  Procedure (Argument);
  return EFI_SUCCESS;
}

// Registers Notify for the MP services PPI with a record that carries the
// feature-control value; the record is pool memory, moved with the heap.
EFI_STATUS RegisterMpCallback (EFI_PEIM_NOTIFY_ENTRY_POINT Notify, UINT64 FeatureControlValue) {
  auto *Record = (BOARDINIT_MP_CALLBACK *) PeiPoolAllocZeroed (sizeof (BOARDINIT_MP_CALLBACK));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Signature = kMpCallbackSignature;
  Record->Notify.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Record->Notify.Guid = &gEfiPeiMpServicesPpiGuid;
  Record->Notify.Notify = Notify;
  Record->FeatureControlValue = FeatureControlValue;
  // The PPI database keeps the pointer to Notify, so the record must not be freed or live on the
  // stack.
  return PeiLibNotifyPpi (&Record->Notify);
}

// Step 3's S3 support query: "etc/system-states", byte 3 bit 7.
VOID S3SupportInitialization (BOARDINIT_STATE *State) {
  UINT8 SystemStates[6];
  // The array is looked at only after the read filled it. On any other outcome S3Supported keeps
  // the FALSE that the entry's zeroing gave it.
  if (!ReadExactFile ("etc/system-states", sizeof (SystemStates), SystemStates) || ((SystemStates[3] & 0x80) == 0)) {
    return;
  }
  DEBUG ((DEBUG_INFO, "S3 support was detected on QEMU\n"));
  State->S3Supported = TRUE;
  // The state field serves this module; the token carries the same answer to later ones.
  EFI_STATUS Status = PeiPcdSetBool (PCD_TOKEN_S3_SUPPORTED, TRUE);
  ASSERT_EFI_ERROR (Status);
}

// Step 4: the 64-bit window's tokens and the first non-address.
UINT64 FirstNonAddressInitialization (const BOARDINIT_STATE *State) {
  UINT64 Pci64Base = 0;
  // The token holds the wanted window size on entry. GetFirstNonAddress may change it, and the
  // result is written back below.
  UINT64 Pci64Size = PeiPcdGet64 (PCD_TOKEN_PCI_MMIO64_SIZE);
  UINT64 FirstNonAddress = GetFirstNonAddress (S3Resume (State), &Pci64Base, &Pci64Size);
  if (!S3Resume (State)) {
    // A size of 0 means no 64-bit window, so the base token is left alone.
    if (Pci64Size == 0) {
      PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_MMIO64_SIZE, 0));
    } else {
      PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_MMIO64_BASE, Pci64Base));
      PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_MMIO64_SIZE, Pci64Size));
    }
  }
  return FirstNonAddress;
}

// Step 7: the CPU counts and their tokens.
VOID CpuCountInitialization (BOARDINIT_STATE *State) {
  UINT16 BootCpuCount = 0;
  UINT32 MaxCpuCount = 0;
  // The token is first read as the configured limit and, after the count, overwritten with the
  // maximum found.
  MaxCpuCountInitialization (State->HostBridgeDevId, PeiPcdGet32 (PCD_TOKEN_MAX_CPU_COUNT), &BootCpuCount,
                             &MaxCpuCount);
  ASSERT_AS (BootCpuCount <= MaxCpuCount, "BootCpuCount <= mMaxCpuCount");
  // Kept for BoardinitPublishPeiMemory, which sizes the S3 area by it, and for the SEV-ES set-up.
  State->MaxCpuCount = MaxCpuCount;
  PlatformTokenWriteCheck (PeiPcdSet32 (PCD_TOKEN_BOOT_CPU_COUNT, BootCpuCount));
  PlatformTokenWriteCheck (PeiPcdSet32 (PCD_TOKEN_MAX_CPU_COUNT, MaxCpuCount));
}

// Step 10c: every fixed range write-back, no variable MTRR, default
// write-back, from MTRRs in their reset state.
VOID MtrrResetToWriteBack () {
  MTRR_SETTINGS Settings;
  MtrrReadAll (&Settings);
  // The three checks protect the OR below: write-back (6) comes out right only if the default
  // type's byte is still 0.
  ASSERT_AS ((Settings.MtrrDefType & MTRR_DEF_TYPE_E) == 0, "(MtrrSettings.MtrrDefType & 0x00000800) == 0");
  ASSERT_AS ((Settings.MtrrDefType & MTRR_DEF_TYPE_FE) == 0, "(MtrrSettings.MtrrDefType & 0x00000400) == 0");
  ASSERT_AS ((Settings.MtrrDefType & 0xFF) == 0, "(MtrrSettings.MtrrDefType & 0xFF) == 0");
  for (UINTN Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    // Each fixed MTRR holds eight one-byte types, and 6 is write-back.
    Settings.Fixed.Mtrr[Index] = 0x0606060606060606ULL;
  }
  // A zero mask register has its valid bit clear, which turns the variable range off.
  MemZero (&Settings.Variables, sizeof (Settings.Variables));
  Settings.MtrrDefType |= MTRR_DEF_TYPE_E | MTRR_DEF_TYPE_FE | CacheWriteBack;
  MtrrWriteAll (&Settings);
}

// Must come after MtrrResetToWriteBack, which would clear the variable ranges set here.
VOID SetUncacheable (UINT64 Base, UINT64 Length) {
  RETURN_STATUS Status = MtrrSetMemoryAttribute (Base, Length, CacheUncacheable);
  ASSERT_EFI_ERROR (Status);
}

// Step 12b: the DXE volume's HOB, its reservation and its FV-info PPI.
VOID PublishDxeVolume (const BOARDINIT_STATE *State) {
  DEBUG ((DEBUG_INFO, "Platform PEI Firmware Volume Initialization\n"));
  // The PEI volume becomes NVS memory when S3 is supported. The DXE volume below is plain
  // boot-services memory, since the resume path does not publish it.
  PeiHobBuildMemoryAllocation (BOARDINIT_PEI_FV_BASE, BOARDINIT_PEI_FV_SIZE, NvsOrBootServicesData (State));

  // The HOB library refuses (and reports) a volume off its alignment.
  auto *Header = (const EFI_FIRMWARE_VOLUME_HEADER *) PhysicalAddressPointer (BOARDINIT_DXE_FV_BASE);
  // The volume is announced three times: this HOB is for the DXE phase, the allocation keeps
  // others from using its memory, and the PPI makes the PEI core search it.
  PeiHobBuildFv ((EFI_PHYSICAL_ADDRESS) (UINTN) Header, BOARDINIT_DXE_FV_SIZE);
  PeiHobBuildMemoryAllocation (BOARDINIT_DXE_FV_BASE, BOARDINIT_DXE_FV_SIZE, EfiBootServicesData);

  // Both come from the pool because the PPI database goes on pointing to them after this function
  // returns. The descriptor needs no zeroing, as its three fields are all set below.
  auto *Info = (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI *) PeiPoolAllocZeroed (sizeof (EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  auto *Descriptor = (EFI_PEI_PPI_DESCRIPTOR *) PeiPoolAlloc (sizeof (EFI_PEI_PPI_DESCRIPTOR));
  ASSERT_AS ((Info != NULL) && (Descriptor != NULL), "FvInfoPpi != NULL");
  if ((Info == NULL) || (Descriptor == NULL)) {
    return;
  }
  GuidCopy (&Info->FvFormat, &gEfiFirmwareFileSystem2Guid);
  // The PPI names the FFS2 format without looking, so the volume's own header has to agree.
  ASSERT_AS (CompareGuid (&Header->FileSystemGuid, &gEfiFirmwareFileSystem2Guid),
             "CompareGuid (&(((EFI_FIRMWARE_VOLUME_HEADER *) FvInfo)->FileSystemGuid), &gEfiFirmwareFileSystem2Guid)");
  Info->FvInfo = (VOID *) Header;
  Info->FvInfoSize = BOARDINIT_DXE_FV_SIZE;
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = &gEfiPeiFirmwareVolumeInfoPpiGuid;
  Descriptor->Ppi = Info;
  EFI_STATUS Status = PeiLibInstallPpi (Descriptor);
  ASSERT_EFI_ERROR (Status);
}

// Step 12e: two boolean files into their tokens; any failure leaves the
// token as it was.
VOID BooleanFileToToken (const CHAR8 *Name, UINTN TokenNumber) {
  BOOLEAN Value;
  // Value is set only on success, so it must not be read in the other case.
  if (!EFI_ERROR (FwCfgParseBool (Name, &Value))) {
    PlatformTokenWriteCheck (PeiPcdSetBool (TokenNumber, Value));
  }
}

// Step 16: the feature-control value, when the hypervisor gives one.
VOID InstallFeatureControlCallback () {
  UINT64 Value = 0;
  // Without the file there is no value to write and no callback is registered.
  if (!ReadExactFile ("etc/msr_feature_control", sizeof (Value), &Value)) {
    return;
  }
  EFI_STATUS Status = RegisterMpCallback (OnMpServicesAvailable, Value);
  // A failed registration is logged and the boot goes on.
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallFeatureControlCallback", Status));
  }
}

}  // namespace

VOID BoardinitDebugDumpCmos (VOID) {
  DEBUG ((DEBUG_INFO, "CMOS:\n"));
  // 128 registers in eight rows of sixteen; the row's first index is printed in front.
  for (UINT32 Index = 0; Index < 0x80; Index++) {
    if ((Index % 16) == 0) {
      DEBUG ((DEBUG_INFO, "%02x:", Index));
    }
    DEBUG ((DEBUG_INFO, " %02x", (UINT32) CmosRead8 ((UINT8) Index)));
    if ((Index % 16) == 15) {
      DEBUG ((DEBUG_INFO, "\n"));
    }
  }
}

// S3 support has to be known first, because it decides whether a resume request is accepted. Later
// steps read the result through S3Resume.
VOID BoardinitBootModeInitialization (BOARDINIT_STATE *State) {
  S3SupportInitialization (State);
  State->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (CmosRead8 (CMOS_SHUTDOWN_STATUS) == kCmosShutdownS3) {
    // A resume request on a machine without S3 has no reserved memory to
    // resume into: boot normally instead of failing later.
    if (State->S3Supported) {
      State->BootMode = BOOT_ON_S3_RESUME;
    } else {
      DEBUG ((DEBUG_WARN, "%a: S3 resume requested without S3 support, booting normally\n",
              "BootModeInitialization"));
    }
  }
  // Cleared after it was read, so that the next reset is not taken for another resume.
  CmosWrite8 (CMOS_SHUTDOWN_STATUS, 0x00);
  // The mode is set before the PPI is installed, because modules waiting for that PPI may read the
  // mode as soon as they run.
  EFI_STATUS Status = PeiLibSetBootMode (State->BootMode);
  ASSERT_EFI_ERROR (Status);
  Status = PeiLibInstallPpi (&kMasterBootModeList);
  ASSERT_EFI_ERROR (Status);
}

// Needs the processor count and the address width, so both must be in State. PEI memory is the S3
// area on a resume and the top part of low RAM otherwise.
VOID BoardinitPublishPeiMemory (BOARDINIT_STATE *State) {
  UINT64 LowerMemorySize = TopOfLowRam ();
  if (State->S3Supported) {
    // 512 KiB plus 32 KiB for each processor: four processors give 0x80000 + 4 * 0x8000 = 0xA0000.
    // With low RAM ending at 0x80000000 the area starts at 0x7FF60000.
    State->S3AcpiReservedMemorySize = 0x80000 + State->MaxCpuCount * 0x8000;
    State->S3AcpiReservedMemoryBase = (UINT32) LowerMemorySize - State->S3AcpiReservedMemorySize;
    // A normal boot must keep its own PEI memory below the area, so the usable top moves down.
    LowerMemorySize = State->S3AcpiReservedMemoryBase;
  }
  UINT64 MemoryBase;
  UINT64 MemorySize;
  // On a resume the rest of RAM belongs to the sleeping OS; only the area reserved by the earlier
  // boot may be written.
  if (S3Resume (State)) {
    MemoryBase = State->S3AcpiReservedMemoryBase;
    MemorySize = State->S3AcpiReservedMemorySize;
  } else {
    UINT64 Cap = PeiMemoryCap (State->PhysMemAddressWidth);
    DEBUG ((DEBUG_INFO, "%a: mPhysMemAddressWidth=%d PeiMemoryCap=%u KB\n", "PublishPeiMemory",
            (UINT32) State->PhysMemAddressWidth, (UINT32) (Cap >> 10)));
    MemoryBase = BOARDINIT_PEI_MEMORY_BASE;
    // The test avoids an unsigned wrap when low RAM ends below the base. The resulting 0 is caught
    // by the first assertion.
    MemorySize = LowerMemorySize > MemoryBase ? LowerMemorySize - MemoryBase : 0;
    // With more room than the cap, the memory is taken from the top: low RAM up to 0x80000000 and
    // a cap of 0x4000000 give a base of 0x7C000000.
    if (MemorySize > Cap) {
      MemoryBase = LowerMemorySize - Cap;
      MemorySize = Cap;
    }
  }
  ASSERT_AS (MemorySize > 0, "MemoryLength > 0");
  // Written as a subtraction, since MemoryBase + MemorySize could itself overflow.
  ASSERT_AS (MemorySize <= (0xFFFFFFFFFFFFFFFFULL - MemoryBase + 1),
             "MemoryLength <= (0xFFFFFFFFFFFFFFFFULL - MemoryBegin + 1)");
  EFI_STATUS Status =
      PeiLibInstallPeiMemory ((EFI_PHYSICAL_ADDRESS) (UINTN) PhysicalAddressPointer (MemoryBase), MemorySize);
  ASSERT_EFI_ERROR (Status);
}

VOID BoardinitQemuInitializeRam (const BOARDINIT_STATE *State) {
  DEBUG ((DEBUG_INFO, "%a called\n", "QemuInitializeRam"));
  UINT64 LowerMemorySize = TopOfLowRam ();
  // Reported on a resume too, unlike the RAM above 1 MiB. GetWakeupBuffer accepts only system
  // memory below 1 MiB such as this.
  Ram (0, 0xA0000);
  if (!S3Resume (State)) {
    // The gap from 0xA0000 to 1 MiB is not RAM here. With 2 GiB of low RAM this range is
    // 0x7FF00000 bytes long.
    Ram (0x100000, LowerMemorySize - 0x100000);
    // When the E820 scan fails, the memory above 4 GiB is described as one range of the detected
    // size.
    if (EFI_ERROR (ScanOrAdd64BitE820Ram (NULL))) {
      UINT64 UpperMemorySize = GetSystemMemorySizeAbove4gb ();
      if (UpperMemorySize != 0) {
        Ram (kFourGb, UpperMemorySize);
      }
    }
  }
  // The HOBs above are already built, so without MTRRs only the cache set-up is skipped.
  if (!MtrrQuerySupport ()) {
    return;
  }
  // First everything becomes write-back, then the exceptions are cut out. The opposite order would
  // lose them.
  MtrrResetToWriteBack ();
  SetUncacheable (0xA0000, 0x100000 - 0xA0000);
  if (State->HostBridgeDevId == BOARDINIT_MICROVM_NO_BRIDGE) {
    // Microvm has no uncached PCI hole to start at (its base stays 0), and
    // making all low RAM uncached would be wrong: its devices lie above
    // low RAM, so that is what stays uncached.
    SetUncacheable (LowerMemorySize, kFourGb - LowerMemorySize);
  } else {
    // From QemuUc32Base to 4 GiB is device space. The entry has to fill in that field before it
    // calls this function.
    SetUncacheable (State->QemuUc32Base, kFourGb - State->QemuUc32Base);
  }
}

// Called on a normal boot only. The NVS areas keep their contents for a later resume, so the
// addresses must be the same in both boots.
VOID BoardinitReserveEarlyAreas (const BOARDINIT_STATE *State) {
  if (State->S3Supported) {
    // Base and size were worked out by BoardinitPublishPeiMemory, which therefore has to run
    // first.
    PeiHobBuildMemoryAllocation (State->S3AcpiReservedMemoryBase, State->S3AcpiReservedMemorySize, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation (0x810000, 0x10000, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation (0x807000, 0x1000, EfiACPIMemoryNVS);
    PeiHobBuildMemoryAllocation (0x800000, 0x6000, EfiACPIMemoryNVS);
    // These three areas are set aside only when SEV-ES is active.
    if (SevEsIsActive ()) {
      PeiHobBuildMemoryAllocation (0x808000, 0x1000, EfiACPIMemoryNVS);
      PeiHobBuildMemoryAllocation (0x809000, 0x2000, EfiACPIMemoryNVS);
      PeiHobBuildMemoryAllocation (0x80C000, 0x1000, EfiACPIMemoryNVS);
    }
  }
  // Starts a normal boot with an empty page. A resume does not come here, so what the earlier boot
  // stored is still present.
  MemZero (PhysicalAddressPointer (BOARDINIT_LOCK_BOX_PAGE), 0x1000);
  PeiHobBuildMemoryAllocation (BOARDINIT_LOCK_BOX_PAGE, 0x1000, NvsOrBootServicesData (State));
  // Reserved but not cleared, unlike the page before.
  PeiHobBuildMemoryAllocation (BOARDINIT_SEV_WORK_AREA, 0x1000, NvsOrBootServicesData (State));
}

VOID BoardinitMemMapInitialization (const BOARDINIT_STATE *State) {
  Mmio (0xA0000, 0x60000);
  // Microvm has no PCI window to describe. It reports three device pages and leaves the PCI tokens
  // as they are.
  if (State->HostBridgeDevId == BOARDINIT_MICROVM_NO_BRIDGE) {
    Mmio (0xFEA00000, 0x1000);
    Mmio (0xFEC00000, 0x1000);
    Mmio (0xFEC10000, 0x1000);
    return;
  }
  UINT32 LowerMemorySize = TopOfLowRam ();
  UINT32 PciBase;
  if (State->HostBridgeDevId == BOARDINIT_Q35_HOST_BRIDGE) {
    // RAM reaching past this address would lie under the configuration window.
    ASSERT_AS (LowerMemorySize <= kPciExBarBase, "TopOfLowRam <= PciExBarBase");
    PciBase = 0xC0000000;
  } else {
    ASSERT_AS (LowerMemorySize <= State->QemuUc32Base, "TopOfLowRam <= mQemuUc32Base");
    // The window begins where BoardinitQemuInitializeRam made memory uncacheable, so the MTRRs and
    // the HOBs agree.
    PciBase = State->QemuUc32Base;
  }
  // PciBase lies below the window's end in both branches; on Q35 the result is 0xFC000000 -
  // 0xC0000000 = 0x3C000000.
  UINT32 PciSize = kPciWindowEnd - PciBase;
  Mmio (PciBase, PciSize);
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_MMIO32_BASE, PciBase));
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_MMIO32_SIZE, PciSize));
  Mmio (0xFEC00000, 0x1000);  // I/O APIC
  Mmio (0xFED00000, 0x400);   // HPET
  if (State->HostBridgeDevId == BOARDINIT_Q35_HOST_BRIDGE) {
    Mmio (0xFED1C000, 0x4000);  // chipset root complex registers
    // The resource HOB describes the range and the allocation HOB marks it as taken, so that
    // nothing else is placed there.
    PeiHobBuildResourceDescriptor (EFI_RESOURCE_MEMORY_RESERVED, kMmioAttributes, kPciExBarBase, kPciExBarSize);
    PeiHobBuildMemoryAllocation (kPciExBarBase, kPciExBarSize, EfiReservedMemoryType);
  }
  Mmio (0xFEE00000, 0x100000);  // local APIC
  // Both windows end at the top of the 64 KiB port space: 0x6000 + 0xA000 and 0xC000 + 0x4000 are
  // each 0x10000.
  UINT32 PciIoBase = State->HostBridgeDevId == BOARDINIT_Q35_HOST_BRIDGE ? 0x6000 : 0xC000;
  UINT32 PciIoSize = State->HostBridgeDevId == BOARDINIT_Q35_HOST_BRIDGE ? 0xA000 : 0x4000;
  PeiHobBuildResourceDescriptor (EFI_RESOURCE_IO, kIoAttributes, PciIoBase, PciIoSize);
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_IO_BASE, PciIoBase));
  PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_PCI_IO_SIZE, PciIoSize));
}

VOID BoardinitMiscInitialization (const BOARDINIT_STATE *State) {
  // Read, change and write back, so that the port's other bits keep their values; bit 0 of this
  // port is a reset.
  PortWrite8 (0x92, (UINT8) (PortRead8 (0x92) | 0x02));  // A20
  PeiHobBuildCpu (State->PhysMemAddressWidth, 16);

  UINTN CommandRegister, ControlRegister, PmBaseRegister;
  UINT32 PmBaseMask, PmBase;
  UINT8 ControlEnable;
  // Picks the device that holds the power-management block: the LPC bridge at 0:1F.0 on Q35, the
  // PM function at 0:1.3 on the i440FX board. The code after the switch is then the same for both.
  switch (State->HostBridgeDevId) {
    case BOARDINIT_Q35_HOST_BRIDGE:
      CommandRegister = PCI_CFG_ADDRESS (0, 0x1F, 0, 0x04);
      ControlRegister = PCI_CFG_ADDRESS (0, 0x1F, 0, 0x44);
      ControlEnable = 0x80;
      PmBaseRegister = PCI_CFG_ADDRESS (0, 0x1F, 0, 0x40);
      // The mask clears the old address in bits 7 to 15 and keeps the rest. On i440FX the field
      // starts at bit 6, hence 0x3F in the other case.
      PmBaseMask = 0xFFFF007F;
      PmBase = 0x600;
      break;
    case BOARDINIT_I440FX_HOST_BRIDGE:
      CommandRegister = PCI_CFG_ADDRESS (0, 1, 3, 0x04);
      ControlRegister = PCI_CFG_ADDRESS (0, 1, 3, 0x80);
      ControlEnable = 0x01;
      PmBaseRegister = PCI_CFG_ADDRESS (0, 1, 3, 0x40);
      PmBaseMask = 0xFFFF003F;
      PmBase = 0xB000;
      break;
    case BOARDINIT_MICROVM_NO_BRIDGE:
      DEBUG ((DEBUG_INFO, "%a: microvm\n", "MiscInitialization"));
      PlatformTokenWriteCheck (PeiPcdSet16 (PCD_TOKEN_HOST_BRIDGE_ID, BOARDINIT_MICROVM_TOKEN_ID));
      // Return before the PCI accesses below, as there is no bridge to program.
      return;
    default:
      DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "MiscInitialization",
              (UINT32) State->HostBridgeDevId));
      ASSERT_AS (FALSE, "FALSE");
      return;
  }
  PlatformTokenWriteCheck (PeiPcdSet16 (PCD_TOKEN_HOST_BRIDGE_ID, State->HostBridgeDevId));

  // Each configuration access disables interrupts and puts 0xCF8 back.
  if ((PciCfgRead8 (ControlRegister) & ControlEnable) == 0) {
    // Done only while the block is still disabled, so a base already in use is not moved. The
    // address goes in first and the enable bit last; otherwise the block would answer at the wrong
    // ports for a moment.
    PciCfgWrite32 (PmBaseRegister, (PciCfgRead32 (PmBaseRegister) & PmBaseMask) | PmBase);
    PciCfgOr8 (CommandRegister, 0x01);
    PciCfgOr8 (ControlRegister, ControlEnable);
  }
  if (State->HostBridgeDevId == BOARDINIT_Q35_HOST_BRIDGE) {
    // The root complex base 0xFED1C000 with its enable bit set, the same range that the memory map
    // reports.
    PciCfgWrite32 (PCI_CFG_ADDRESS (0, 0x1F, 0, 0xF0), 0xFED1C001);
    // The low half is cleared first, which disables the window. Then the high half is set, and the
    // low half goes in last with its enable bit, so the window is never active at a half-written
    // address.
    PciCfgWrite32 (PCI_CFG_ADDRESS (0, 0, 0, 0x60), 0);
    PciCfgWrite32 (PCI_CFG_ADDRESS (0, 0, 0, 0x64), 0);
    PciCfgWrite32 (PCI_CFG_ADDRESS (0, 0, 0, 0x60), kPciExBarBase | 1);
  }
}

EFI_STATUS EFIAPI ClearCacheOnMpServicesAvailable (EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  (VOID) BOARDINIT_MP_CALLBACK_FROM_NOTIFY (NotifyDescriptor);
  DEBUG ((DEBUG_INFO, "%a: %a\n", "Boardinit", "ClearCacheOnMpServicesAvailable"));
  // The procedure takes no argument; the record is used here only for its signature check.
  return RunOnAllProcessors (PeiServices, Ppi, ClearCacheOnAp, NULL);
}

EFI_STATUS EFIAPI OnMpServicesAvailable (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                         VOID *Ppi) {
  BOARDINIT_MP_CALLBACK *Record = BOARDINIT_MP_CALLBACK_FROM_NOTIFY (NotifyDescriptor);
  DEBUG ((DEBUG_VERBOSE, "%a: %a\n", "Boardinit", "OnMpServicesAvailable"));
  // The pointer leads into the pool record, so the APs can read the value although the entry has
  // long returned.
  return RunOnAllProcessors (PeiServices, Ppi, WriteFeatureControl, &Record->FeatureControlValue);
}

// The order matters, because each step fills State for the next: boot mode, address width, bridge
// ID, processor count, then PEI memory and the RAM map. Failures are asserted or logged, and the
// entry still returns success.
extern "C" EFI_STATUS EFIAPI BoardinitEntryPoint (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  BOARDINIT_STATE State;
  // Zero is the default several steps rely on: S3Supported stays FALSE unless it is detected.
  MemZero (&State, sizeof (State));

  // Comes first because the S3 query and the later file reads go through fw_cfg.
  QemuFwCfgInitialize ();
  DEBUG ((DEBUG_INFO, "Platform PEIM Loaded\n"));
  BoardinitDebugDumpCmos ();
  BoardinitBootModeInitialization (&State);

  State.PhysMemAddressWidth = PhysMemAddressWidthFor (FirstNonAddressInitialization (&State));
  // Offset 2 of device 0:0.0 is the device ID. The later steps choose the board by it.
  State.HostBridgeDevId = PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2));
  CpuCountInitialization (&State);
  // Uses the address width for the cap and the processor count for the S3 area, both set just
  // above.
  BoardinitPublishPeiMemory (&State);
  State.QemuUc32Base = QemuUc32Base (State.HostBridgeDevId);
  BoardinitQemuInitializeRam (&State);

  // On a resume the earlier boot's reservations still hold and no DXE phase follows, so none of
  // this is needed.
  if (!S3Resume (&State)) {
    BoardinitReserveEarlyAreas (&State);
    EFI_PHYSICAL_ADDRESS VariableStore = 0;
    // 0x20 pages are 128 KiB. Runtime-services memory remains reserved once the OS is running.
    EFI_STATUS Status = PeiLibAllocatePages (EfiRuntimeServicesData, 0x20, &VariableStore);
    ASSERT_EFI_ERROR (Status);
    DEBUG ((DEBUG_INFO, "Reserved variable store memory: 0x%lX; size: %dkb\n", VariableStore, 128));
    PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_VARIABLE_STORE_BASE, VariableStore));
    PublishDxeVolume (&State);
    PeiHobBuildGuidData (&gEfiMemoryTypeInformationGuid, kDefaultMemoryTypeInformation,
                         sizeof (kDefaultMemoryTypeInformation));
    BoardinitMemMapInitialization (&State);
    BooleanFileToToken ("opt/vantor/PcdSetNxForStack", PCD_TOKEN_SET_NX_FOR_STACK);
    BooleanFileToToken ("opt/vantor/PcdResizeXterm", PCD_TOKEN_RESIZE_XTERM);
  }

  // Registered on a resume as well, since it stands outside the block above.
  EFI_STATUS Status = RegisterMpCallback (ClearCacheOnMpServicesAvailable, 0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "%a: failed to set up MP Services callback: %r\n", "InstallClearCacheCallback", Status));
  }

  if (MemEncryptSevIsEnabled ()) {
    UINT64 Mask = SevGetEncryptionMask ();
    PlatformTokenWriteCheck (PeiPcdSet64 (PCD_TOKEN_SEV_ENCRYPTION_MASK, Mask));
    DEBUG ((DEBUG_INFO, "SEV is enabled (mask 0x%lx)\n", Mask));
    PlatformTokenWriteCheck (PeiPcdSet32 (PCD_TOKEN_GUEST_ATTRIBUTES, 4));
    // Gets the maximum count rather than the boot count, so processors added later are covered
    // too.
    AmdSevEsInitialize (State.MaxCpuCount);
  }

  BoardinitMiscInitialization (&State);
  InstallFeatureControlCallback ();
  return EFI_SUCCESS;
}
