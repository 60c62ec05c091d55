// The emulated SEC: temporary RAM, the boot volume header, the SEC PPIs and
// the entry into the PEI foundation on the temporary stack.
#include "platform/sec/sec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hw.h"
#include "platform/machine/local_apic.h"
#include "platform/machine/machine.h"
#include "platform/machine/stacks.h"
#include "pi/ppi/firmware_volume_info.h"
#include "pi/ppi/sec_core.h"
#include "pi/ppi/sec_platform_information.h"
#include "pi/ppi/temporary_ram.h"

// The stack range being migrated, for the trampoline's frame-pointer fix.
extern "C" uintptr_t gSecOldStackBase = 0;
extern "C" uintptr_t gSecOldStackEnd = 0;

namespace sec {

namespace {

constexpr uint32_t kStackFill = 0x5AA55AA5;
constexpr uint64_t kPage = 0x1000;

Sec *gRunning = nullptr;

machine::GuestMemory &Memory () { return machine::Current ().Memory; }

uint64_t Guest (uint64_t HostAddress) { return Memory ().ToGuestIfInside (HostAddress); }

}  // namespace

void ReleaseTemporaryRam (Sec &Self) {
  const Layout &Ram = Self.Config ().Ram;
  Memory ().Poison (Ram.TemporaryRamBase, Ram.TemporaryRamSize);
  if (Self.Config ().ProtectReleasedRam) {
    Memory ().Protect (Ram.TemporaryRamBase & ~(kPage - 1), (Ram.TemporaryRamSize + kPage - 1) & ~(kPage - 1));
  }
  Self.Seen.TemporaryRamReleased = true;
}

// Temporary RAM holds live stack frames; a checked build must copy them as
// raw memory.
__attribute__ ((no_sanitize ("address"))) void CopyRaw (uint8_t *To, const uint8_t *From, uint64_t Length) {
  for (uint64_t Index = 0; Index < Length; ++Index) {
    reinterpret_cast<volatile uint8_t *> (To)[Index] = From[Index];
  }
}

struct SecAccess {
  // Copies the stack part of temporary RAM to the start of the permanent
  // copy and the heap part behind it, moves the IDT with the stack, and
  // returns the distance the stack moved.
  static INT64 Migrate (uint64_t TemporaryMemoryBase, uint64_t PermanentMemoryBase, uint64_t CopySize) {
    Sec &Self = *gRunning;
    const Layout &Ram = Self.Settings.Ram;
    auto *From = reinterpret_cast<uint8_t *> (TemporaryMemoryBase);
    auto *To = reinterpret_cast<uint8_t *> (PermanentMemoryBase);
    auto *StackHost = static_cast<uint8_t *> (Memory ().HostPointer (Ram.StackBase, Ram.StackSize));
    auto *HeapHost = static_cast<uint8_t *> (Memory ().HostPointer (Ram.HeapBase, Ram.HeapSize));
    if (From != Memory ().HostPointer (Ram.TemporaryRamBase) || CopySize != Ram.TemporaryRamSize ||
        !Memory ().Contains (To, CopySize)) {
      machine::Current ().Fault ("TemporaryRamMigration: range is not this SEC's temporary RAM");
    }
    CopyRaw (To, StackHost, Ram.StackSize);
    CopyRaw (To + Ram.StackSize, HeapHost, Ram.HeapSize);
    INT64 StackOffset = reinterpret_cast<intptr_t> (To) - reinterpret_cast<intptr_t> (StackHost);

    auto &Idtr = machine::Current ().Regs.Idtr;
    Self.Seen.IdtBaseBefore = Guest (Idtr.Base);
    Idtr.Base += StackOffset;
    Self.Seen.IdtBaseAfter = Guest (Idtr.Base);

    Self.Seen.Migrated = true;
    Self.Seen.MigratedFrom = Guest (TemporaryMemoryBase);
    Self.Seen.MigratedTo = Guest (PermanentMemoryBase);
    Self.Seen.MigratedSize = CopySize;
    gSecOldStackBase = reinterpret_cast<uintptr_t> (StackHost);
    gSecOldStackEnd = gSecOldStackBase + Ram.StackSize;
    return StackOffset;
  }
};

extern "C" {
INT64 EFIAPI SecMigrateHelper (UINT64 TemporaryMemoryBase, UINT64 PermanentMemoryBase, UINT64 CopySize) {
  return sec::SecAccess::Migrate (TemporaryMemoryBase, PermanentMemoryBase, CopySize);
}

// Runs on the moved stack: the old temporary RAM is released at once, so
// any later use of it is caught.
VOID EFIAPI SecAfterMigration (VOID) { sec::ReleaseTemporaryRam (*sec::Running ()); }

EFI_STATUS EFIAPI SecTemporaryRamMigration (const EFI_PEI_SERVICES **PeiServices,
                                            EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                            EFI_PHYSICAL_ADDRESS PermanentMemoryBase, UINTN CopySize);
}

// Microsoft convention: rcx PeiServices, rdx TemporaryMemoryBase,
// r8 PermanentMemoryBase, r9 CopySize.  After the copy the caller continues
// on the copy of its stack: rsp moves by the stack's distance, and so does
// rbp when it is a frame pointer into the old stack.
asm (R"(
  .text
  .globl SecTemporaryRamMigration
  .type SecTemporaryRamMigration, @function
SecTemporaryRamMigration:
  sub $40, %rsp
  mov %rdx, %rcx
  mov %r8, %rdx
  mov %r9, %r8
  call SecMigrateHelper
  add $40, %rsp
  mov gSecOldStackBase(%rip), %r10
  cmp %r10, %rbp
  jb 1f
  mov gSecOldStackEnd(%rip), %r10
  cmp %r10, %rbp
  jae 1f
  add %rax, %rbp
1:
  add %rax, %rsp
  sub $40, %rsp
  call SecAfterMigration
  add $40, %rsp
  xor %eax, %eax
  ret
)");

namespace {

EFI_STATUS EFIAPI SecTemporaryRamDone (VOID) {
  Sec &Self = *gRunning;
  if (!Self.Seen.TemporaryRamReleased) {
    ReleaseTemporaryRam (Self);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecPlatformInformation (const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                          EFI_SEC_PLATFORM_INFORMATION_RECORD *Record) {
  if (StructureSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*StructureSize < sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD) || Record == nullptr) {
    *StructureSize = sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD);
    return EFI_BUFFER_TOO_SMALL;
  }
  Record->Uint32 = 0;  // built-in self-test passed
  *StructureSize = sizeof (EFI_SEC_PLATFORM_INFORMATION_RECORD);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SecGetHobs (const EFI_SEC_HOB_DATA_PPI *, EFI_HOB_GENERIC_HEADER **HobList) {
  *HobList = reinterpret_cast<EFI_HOB_GENERIC_HEADER *> (gRunning->HobBufferData ());
  return EFI_SUCCESS;
}

EFI_TEMPORARY_RAM_SUPPORT_PPI mTemporaryRamSupport = {SecTemporaryRamMigration};
EFI_PEI_TEMPORARY_RAM_DONE_PPI mTemporaryRamDone = {SecTemporaryRamDone};
EFI_SEC_PLATFORM_INFORMATION_PPI mPlatformInformation = {SecPlatformInformation};
EFI_SEC_HOB_DATA_PPI mSecHobData = {SecGetHobs};

// A volume in its slot: the one given, or the PI volume header of an empty
// FFS2 volume; the rest erased.
void PlaceVolume (const char *What, uint64_t Base, uint64_t Size, const std::vector<uint8_t> &Volume) {
  auto &Mem = Memory ();
  Mem.Fill (Base, Size, 0xFF);
  if (!Volume.empty ()) {
    // Cutting it to the slot would hand the foundation a different volume.
    if (Volume.size () > Size) {
      machine::Current ().Fault (std::string ("SEC: a ") + What + " of " + std::to_string (Volume.size ()) +
                                 " bytes does not fit the slot of " + std::to_string (Size));
    }
    Mem.Write (Base, Volume.data (), Volume.size ());
    return;
  }
  uint8_t Header[0x48] = {};
  std::memcpy (Header + 16, &gEfiFirmwareFileSystem2Guid, 16);
  uint64_t Length = Size;
  std::memcpy (Header + 32, &Length, 8);
  std::memcpy (Header + 40, "_FVH", 4);
  uint32_t Attributes = 0x0004FEFF;  // memory-mapped, erase polarity 1, 16-byte alignment
  std::memcpy (Header + 44, &Attributes, 4);
  uint16_t HeaderLength = sizeof (Header);
  std::memcpy (Header + 48, &HeaderLength, 2);
  Header[55] = 2;  // revision
  uint32_t Blocks[4] = {static_cast<uint32_t> (Size / kPage), static_cast<uint32_t> (kPage), 0, 0};
  std::memcpy (Header + 56, Blocks, sizeof (Blocks));
  uint16_t Sum = 0;
  for (unsigned i = 0; i < sizeof (Header); i += 2) {
    Sum = static_cast<uint16_t> (Sum + (Header[i] | (Header[i + 1] << 8)));
  }
  uint16_t Checksum = static_cast<uint16_t> (0x10000 - Sum);
  std::memcpy (Header + 50, &Checksum, 2);
  Mem.Write (Base, Header, sizeof (Header));
}

}  // namespace

Sec *Running () { return gRunning; }

Sec::Sec (Options Config) : Settings (std::move (Config)) {}

Sec::~Sec () {
  if (gRunning == this) {
    gRunning = nullptr;
  }
}

uint8_t *Sec::HobBufferData () { return HobBuffer.data (); }

void Sec::Prepare () {
  const Layout &Ram = Settings.Ram;
  auto &Mem = Memory ();
  if (Ram.StackBase < Ram.TemporaryRamBase || Ram.StackBase + Ram.StackSize > Ram.TemporaryRamBase + Ram.TemporaryRamSize ||
      Ram.HeapBase < Ram.TemporaryRamBase || Ram.HeapBase + Ram.HeapSize > Ram.TemporaryRamBase + Ram.TemporaryRamSize) {
    machine::Current ().Fault ("SEC layout: stack and heap must lie in temporary RAM");
  }
  // A SEC after a reset (an S3 wake) finds the temporary RAM the last run
  // released usable again, as the processor does.
  Mem.Unprotect (Ram.TemporaryRamBase & ~(kPage - 1), (Ram.TemporaryRamSize + kPage - 1) & ~(kPage - 1));
  Mem.Fill (Ram.TemporaryRamBase, Ram.TemporaryRamSize, 0);
  for (uint64_t Address = Ram.StackBase; Address + 4 <= Ram.StackBase + Ram.StackSize; Address += 4) {
    Mem.Put<uint32_t> (Address, kStackFill);
  }
  PlaceVolume ("boot volume", Ram.BootFvBase, Ram.BootFvSize, Settings.BootVolume);
  PlaceVolume ("DXE volume", Ram.DxeFvBase, Ram.DxeFvSize, Settings.DxeVolume);

  // The IDT sits at the top of the stack with the services cell below it.
  uint64_t IdtSize = Ram.IdtVectors * 16ull;
  uint64_t IdtBase = (Ram.StackBase + Ram.StackSize - IdtSize) & ~15ull;
  Mem.Fill (IdtBase - 16, IdtSize + 16, 0);
  IA32_DESCRIPTOR Idtr = {static_cast<UINT16> (IdtSize - 1), reinterpret_cast<UINTN> (Mem.HostPointer (IdtBase))};
  CpuWriteIdtr (&Idtr);
  CpuDisableInterrupts ();

  Ppis.clear ();
  auto Add = [this] (const EFI_GUID &Guid, void *Ppi) {
    Ppis.push_back ({EFI_PEI_PPI_DESCRIPTOR_PPI, &Guid, Ppi});
  };
  if (Settings.TemporaryRamSupport) {
    Add (gEfiTemporaryRamSupportPpiGuid, &mTemporaryRamSupport);
  }
  if (Settings.TemporaryRamDone) {
    Add (gEfiTemporaryRamDonePpiGuid, &mTemporaryRamDone);
  }
  Add (gEfiSecPlatformInformationPpiGuid, &mPlatformInformation);
  if (Settings.OfferSecHobs) {
    HobBuffer = Settings.SecHobs;
    const uint8_t End[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
    HobBuffer.insert (HobBuffer.end (), End, End + 8);
    Add (gEfiSecHobDataPpiGuid, &mSecHobData);
  }
  for (const auto &Extra : Settings.ExtraPpis) {
    Ppis.push_back (Extra);
  }
  for (auto &Descriptor : Ppis) {
    Descriptor.Flags &= ~static_cast<UINTN> (EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
  }
  Ppis.back ().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
}

// Runs on the temporary stack: the hand-off record is a local of this
// frame, in temporary RAM, as the foundation expects; the foundation finds
// its copy by the stack's distance after the migration.  The address
// checker may keep an address-taken local in a frame of its own off the
// stack, so this frame is not instrumented.
__attribute__ ((no_sanitize ("address"))) void Sec::StartOnStack (void *Argument) {
  auto &Self = *static_cast<Sec *> (Argument);
  const Layout &Ram = Self.Settings.Ram;
  auto &Mem = Memory ();
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
  SecCoreData.DataSize = sizeof (SecCoreData);
  SecCoreData.BootFirmwareVolumeBase = Mem.HostPointer (Ram.BootFvBase, Ram.BootFvSize);
  SecCoreData.BootFirmwareVolumeSize = Ram.BootFvSize;
  SecCoreData.TemporaryRamBase = Mem.HostPointer (Ram.TemporaryRamBase, Ram.TemporaryRamSize);
  SecCoreData.TemporaryRamSize = Ram.TemporaryRamSize;
  SecCoreData.PeiTemporaryRamBase = Mem.HostPointer (Ram.HeapBase, Ram.HeapSize);
  SecCoreData.PeiTemporaryRamSize = Ram.HeapSize;
  SecCoreData.StackBase = Mem.HostPointer (Ram.StackBase, Ram.StackSize);
  SecCoreData.StackSize = Ram.StackSize;
  Self.Seen.Entered = true;
  Self.CoreEntry (&SecCoreData, Self.Ppis.data ());
  // The foundation never returns; an image stopped in Continue mode may.
}

void Sec::Run (EFI_PEI_CORE_ENTRY_POINT Entry) {
  CoreEntry = Entry;
  gRunning = this;
  Prepare ();
  // As the firmware's SEC: the boot processor's local APIC software-enabled,
  // its local interrupts masked as reset left them.
  machine::Current ().Apics->Processor (0).Regs[0xF0] |= 0x100;
  const Layout &Ram = Settings.Ram;
  uint64_t IdtBase = machine::Current ().Memory.GuestAddress (
    reinterpret_cast<void *> (static_cast<uintptr_t> (machine::Current ().Regs.Idtr.Base)));
  uint64_t StackTop = (IdtBase - 16) & ~15ull;
  (void) Ram;
  machine::RunOnStack (StartOnStack, this, Memory ().HostPointer (StackTop));
  gRunning = nullptr;
}

}  // namespace sec
