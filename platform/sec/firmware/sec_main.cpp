// The firmware SEC's C++ half.  The reset path enters it in long mode on
// the temporary stack; it installs an IDT that reports processor
// exceptions, finds the boot volume in flash and the PEI core file in it,
// and enters the PEI foundation with the PI hand-off record and the SEC's
// PPIs (temporary-RAM migration and release, platform information).
//
// It runs from flash, which is read-only: nothing here writes a global.
// What must outlive a call lives in low RAM at the addresses of
// sec_layout.h.  A boot volume that cannot be used is reported on the debug
// port and ends the run with a status QEMU's exit device hands the test.
#include "base/hw.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pecoff/pe_coff.h"
#include "pei/core/fv/fv.h"
#include "pi/ppi/sec_platform_information.h"
#include "pi/ppi/temporary_ram.h"
#include "pi/sec_handoff.h"
#include "platform/sec/firmware/debug_exit.h"
#include "platform/sec/firmware/sec_layout.h"

extern "C" {
// reset_path.cpp
EFI_STATUS EFIAPI SecTemporaryRamMigration (const EFI_PEI_SERVICES **PeiServices,
                                            EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                            EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
extern const UINT8 SecExceptionStubs[];

[[noreturn]] VOID EFIAPI SecStartup (UINT32 Bist);
[[noreturn]] VOID EFIAPI SecExceptionReport (UINT64 Vector, const UINT64 *Frame);
}

namespace {

constexpr UINT64 kFourGb = 0x100000000ULL;
constexpr UINTN kStubSize = 16;

// The built-in self-test result the reset path brought, kept in low RAM.
volatile UINT32 *BistRecord () { return (volatile UINT32 *) (UINTN) SEC_BIST_RECORD; }

#pragma pack(push, 1)
struct IDT_GATE {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 Attributes;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;
};
#pragma pack(pop)
static_assert (sizeof (IDT_GATE) == 16);

// Every vector an interrupt gate to its stub; the 16 bytes below the table
// hold the foundation's services pointer and are cleared.
VOID InstallExceptionReporting () {
  auto *Gates = (IDT_GATE *) (UINTN) SEC_IDT_BASE;
  MemZero ((VOID *) (UINTN) (SEC_IDT_BASE - 16), SEC_IDT_VECTORS * sizeof (IDT_GATE) + 16);
  for (UINTN Vector = 0; Vector < SEC_IDT_VECTORS; Vector++) {
    UINT64 Handler = (UINT64) (UINTN) SecExceptionStubs + Vector * kStubSize;
    Gates[Vector].OffsetLow = (UINT16) Handler;
    Gates[Vector].Selector = SEC_CODE64_SELECTOR;
    Gates[Vector].Attributes = 0x8E;  // present, ring 0, 64-bit interrupt gate
    Gates[Vector].OffsetMiddle = (UINT16) (Handler >> 16);
    Gates[Vector].OffsetHigh = (UINT32) (Handler >> 32);
  }
  IA32_DESCRIPTOR Idtr = {(UINT16) (SEC_IDT_VECTORS * sizeof (IDT_GATE) - 1), (UINTN) SEC_IDT_BASE};
  CpuWriteIdtr (&Idtr);
}

// The entry of the PEI core image in Volume, which must run where it lies.
// NULL, with the reason on the debug port, when there is none.
EFI_PEI_CORE_ENTRY_POINT PeiCoreEntryOf (const FV_VOLUME *Volume) {
  const VOID *Handle = NULL;
  if (EFI_ERROR (FvFindFileByType (Volume, EFI_FV_FILETYPE_PEI_CORE, &Handle))) {
    DEBUG ((DEBUG_ERROR, "SEC: no PEI core file in the volume at 0x%lx\n", (UINT64) (UINTN) Volume->Header));
    return NULL;
  }
  FV_FILE File;
  if (EFI_ERROR (FvFileOf (Volume, Handle, &File))) {
    return NULL;
  }
  const EFI_SECTION_TYPE Kinds[] = {EFI_SECTION_PE32, EFI_SECTION_TE};
  for (EFI_SECTION_TYPE Kind : Kinds) {
    FV_SECTION_SEARCH Search = {};
    Search.Type = Kind;
    Search.IsFfs3 = Volume->IsFfs3;
    VOID *Image = NULL;
    UINT32 Authentication = 0;
    if (EFI_ERROR (FvFindSection (&Search, File.Data, File.DataSize, &Image, &Authentication))) {
      continue;
    }
    PE_COFF_LOADER_BUFFER Section = {Image, (UINTN) Search.FoundLength};
    PE_COFF_LOADER_IMAGE_CONTEXT Context;
    MemZero (&Context, sizeof (Context));
    Context.Handle = &Section;
    Context.ImageRead = PeCoffLoaderReadFromBuffer;
    if (EFI_ERROR (PeCoffLoaderGetImageInfo (&Context))) {
      DEBUG ((DEBUG_ERROR, "SEC: the PEI core image at 0x%lx is not a PE or TE image\n", (UINT64) (UINTN) Image));
      return NULL;
    }
    // Flash cannot be written: the image must have been laid out and
    // rebased to run where it lies, so that loading it writes nothing.
    UINTN Here = (UINTN) Image + (Context.IsTeImage ? Context.TeStrippedOffset : 0) -
                 (Context.IsTeImage ? sizeof (EFI_TE_IMAGE_HEADER) : 0);
    if ((Context.ImageAddress != Here) || (Context.ImageSize > Search.FoundLength)) {
      DEBUG ((DEBUG_ERROR, "SEC: the PEI core image at 0x%lx is linked at 0x%lx, not where it lies\n",
              (UINT64) Here, Context.ImageAddress));
      return NULL;
    }
    if (EFI_ERROR (PeCoffLoaderLoadImage (&Context))) {
      DEBUG ((DEBUG_ERROR, "SEC: the PEI core image at 0x%lx does not load in place\n", (UINT64) Here));
      return NULL;
    }
    return (EFI_PEI_CORE_ENTRY_POINT) (UINTN) Context.EntryPoint;
  }
  DEBUG ((DEBUG_ERROR, "SEC: the PEI core file in the volume at 0x%lx has no image\n",
          (UINT64) (UINTN) Volume->Header));
  return NULL;
}

// Searches flash from 4 GiB down for the first volume whose header holds
// and which carries a PEI core file.  Volumes lie on 4 KiB boundaries.
const EFI_FIRMWARE_VOLUME_HEADER *FindBootVolume (EFI_PEI_CORE_ENTRY_POINT *Entry) {
  for (UINT64 At = kFourGb - SEC_FLASH_SEARCH_STEP; At >= SEC_FLASH_SEARCH_LOW; At -= SEC_FLASH_SEARCH_STEP) {
    const auto *Header = (const EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) At;
    // The signature alone also turns up in code that compares with it.
    if ((Header->Signature != EFI_FVH_SIGNATURE) || (!CompareGuid (&Header->FileSystemGuid, &gEfiFirmwareFileSystem2Guid) &&
                                                    !CompareGuid (&Header->FileSystemGuid, &gEfiFirmwareFileSystem3Guid))) {
      continue;
    }
    FV_VOLUME Volume;
    EFI_STATUS Status = FvCheckVolume (Header, kFourGb - At, &Volume);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "SEC: the volume at 0x%lx fails its header checks (%r)\n", At, Status));
      continue;
    }
    DEBUG ((DEBUG_INFO, "SEC: volume at 0x%lx, 0x%lx bytes\n", At, Volume.Length));
    *Entry = PeiCoreEntryOf (&Volume);
    if (*Entry != NULL) {
      return Header;
    }
  }
  return NULL;
}

// The DXE volume's name in flash (pei_flash.fvm).
constexpr EFI_GUID kDxeVolumeName = {0x4F1B6C2D, 0x7E38, 0x4A95, {0xB0, 0xD4, 0x61, 0xC2, 0xE8, 0xA7, 0xF3, 0x10}};

// The header of an empty FFS2 volume filling the DXE slot.
VOID WriteEmptyDxeVolume (EFI_FIRMWARE_VOLUME_HEADER *Header) {
  MemZero (Header, sizeof (*Header) + sizeof (EFI_FV_BLOCK_MAP_ENTRY));
  GuidCopy (&Header->FileSystemGuid, &gEfiFirmwareFileSystem2Guid);
  Header->FvLength = SEC_DXE_FV_SIZE;
  Header->Signature = EFI_FVH_SIGNATURE;
  Header->Attributes = 0x0004FEFF;  // memory-mapped, erase polarity 1, 16-byte alignment
  Header->HeaderLength = (UINT16) (sizeof (*Header) + sizeof (EFI_FV_BLOCK_MAP_ENTRY));
  Header->Revision = 2;
  Header->BlockMap[0].NumBlocks = SEC_DXE_FV_SIZE / 0x1000;
  Header->BlockMap[0].Length = 0x1000;
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < Header->HeaderLength / 2; Index++) {
    Sum = (UINT16) (Sum + ((const UINT16 *) Header)[Index]);
  }
  Header->Checksum = (UINT16) (0x10000 - Sum);
}

// The reset-time code leaves the DXE volume at its fixed address for the
// platform module to announce, as a decompressed main volume would lie
// there: the flash volume named kDxeVolumeName, or an empty volume when
// flash holds none.  Only the volume's own bytes are written: before the
// MTRRs are set all memory is uncached, and under nested KVM each
// megabyte written then costs about a second.
VOID PlaceDxeVolume () {
  auto *Slot = (UINT8 *) (UINTN) SEC_DXE_FV_BASE;
  for (UINT64 At = kFourGb - SEC_FLASH_SEARCH_STEP; At >= SEC_FLASH_SEARCH_LOW; At -= SEC_FLASH_SEARCH_STEP) {
    const auto *Header = (const EFI_FIRMWARE_VOLUME_HEADER *) (UINTN) At;
    FV_VOLUME Volume;
    if ((Header->Signature != EFI_FVH_SIGNATURE) || EFI_ERROR (FvCheckVolume (Header, kFourGb - At, &Volume)) ||
        (Volume.Name == NULL) || !CompareGuid (Volume.Name, &kDxeVolumeName)) {
      continue;
    }
    if (Volume.Length > SEC_DXE_FV_SIZE) {
      DEBUG ((DEBUG_ERROR, "SEC: the DXE volume at 0x%lx does not fit its slot\n", At));
      break;
    }
    MemCopy (Slot, Header, (UINTN) Volume.Length);
    DEBUG ((DEBUG_INFO, "SEC: DXE volume at 0x%lx, 0x%lx bytes, placed at 0x%x\n", At, Volume.Length,
            SEC_DXE_FV_BASE));
    return;
  }
  WriteEmptyDxeVolume ((EFI_FIRMWARE_VOLUME_HEADER *) Slot);
  DEBUG ((DEBUG_INFO, "SEC: no DXE volume in flash; an empty one at 0x%x\n", SEC_DXE_FV_BASE));
}

EFI_STATUS EFIAPI SecTemporaryRamDone (VOID) {
  // Nothing may use temporary RAM any more: poisoned, a stale pointer into
  // it reads as a non-canonical address and faults.
  MemFill ((VOID *) (UINTN) SEC_TEMP_RAM_BASE, SEC_TEMP_RAM_SIZE, 0xDE);
  DEBUG ((DEBUG_INFO, "SEC: temporary RAM released\n"));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecPlatformInformation (const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  if (StructureSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*StructureSize < sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD)) || (Record == NULL)) {
    *StructureSize = sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  Record->Uint32 = *BistRecord ();
  *StructureSize = sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD);
  return EFI_SUCCESS;
}

const EFI_TEMPORARY_RAM_SUPPORT_PPI mTemporaryRamSupport = {SecTemporaryRamMigration};
const EFI_PEI_TEMPORARY_RAM_DONE_PPI mTemporaryRamDone = {SecTemporaryRamDone};
const EFI_SEC_PLATFORM_INFORMATION_PPI mPlatformInformation = {SecPlatformInformation};

// The foundation only reads the list: it can stay in flash.
const EFI_PEI_PPI_DESCRIPTOR mSecPpiList[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiTemporaryRamSupportPpiGuid, (VOID *) &mTemporaryRamSupport},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiTemporaryRamDonePpiGuid, (VOID *) &mTemporaryRamDone},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiSecPlatformInformationPpiGuid,
     (VOID *) &mPlatformInformation},
};

const CHAR8 *const kExceptionNames[SEC_IDT_VECTORS] = {
    "#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD", "#NM", "#DF", "?",   "#TS", "#NP", "#SS", "#GP", "#PF", "?",
    "#MF", "#AC", "#MC", "#XM", "#VE", "#CP", "?",   "?",   "?",   "?",   "?",   "?",   "#HV", "#VC", "#SX", "?"};

}  // namespace

// Frame: CR2, vector, error code, then RIP, CS, RFLAGS, RSP, SS as the
// processor pushed them.
extern "C" VOID EFIAPI SecExceptionReport (UINT64 Vector, const UINT64 *Frame) {
  DEBUG ((DEBUG_ERROR, "SEC: processor exception %ld %a, error code 0x%lx, at RIP 0x%lx RSP 0x%lx CR2 0x%lx\n",
          Vector, kExceptionNames[Vector % SEC_IDT_VECTORS], Frame[2], Frame[3], Frame[6], Frame[0]));
  SecDebugExit (SEC_EXIT_EXCEPTION);
}

extern "C" VOID EFIAPI SecStartup (UINT32 Bist) {
  *BistRecord () = Bist;
  InstallExceptionReporting ();
  // The boot processor's local APIC software-enabled, its local interrupts
  // still masked as reset left them: the processor start-up hands its timer
  // settings to the APs from there.
  volatile UINT32 *Spurious = (volatile UINT32 *) (UINTN) (SEC_LOCAL_APIC_BASE + 0xF0);
  *Spurious = *Spurious | 0x100;
  DEBUG ((DEBUG_INFO, "SEC: long mode; temporary RAM 0x%x-0x%x, stack 0x%x-0x%x\n", SEC_TEMP_RAM_BASE,
          SEC_TEMP_RAM_BASE + SEC_TEMP_RAM_SIZE, SEC_STACK_BASE, SEC_STACK_BASE + SEC_STACK_SIZE));

  EFI_PEI_CORE_ENTRY_POINT Entry = NULL;
  const EFI_FIRMWARE_VOLUME_HEADER *BootVolume = FindBootVolume (&Entry);
  if (BootVolume == NULL) {
    DEBUG ((DEBUG_ERROR, "SEC: no volume in flash holds a PEI core to enter\n"));
    SecDebugExit (SEC_EXIT_NO_PEI_CORE);
  }
  PlaceDxeVolume ();
  DEBUG ((DEBUG_INFO, "SEC: entering the PEI core at 0x%lx\n", (UINT64) (UINTN) Entry));

  // On the temporary stack, as the foundation expects the record to be.
  EFI_SEC_PEI_HAND_OFF SecCoreData;
  MemZero (&SecCoreData, sizeof (SecCoreData));
  SecCoreData.DataSize = sizeof (SecCoreData);
  SecCoreData.BootFirmwareVolumeBase = (VOID *) BootVolume;
  SecCoreData.BootFirmwareVolumeSize = (UINTN) BootVolume->FvLength;
  SecCoreData.TemporaryRamBase = (VOID *) (UINTN) SEC_TEMP_RAM_BASE;
  SecCoreData.TemporaryRamSize = SEC_TEMP_RAM_SIZE;
  SecCoreData.PeiTemporaryRamBase = (VOID *) (UINTN) SEC_HEAP_BASE;
  SecCoreData.PeiTemporaryRamSize = SEC_HEAP_SIZE;
  SecCoreData.StackBase = (VOID *) (UINTN) SEC_STACK_BASE;
  SecCoreData.StackSize = SEC_STACK_SIZE;
  Entry (&SecCoreData, mSecPpiList);

  DEBUG ((DEBUG_ERROR, "SEC: the PEI core returned\n"));
  SecDebugExit (SEC_EXIT_RETURNED);
}
