// The DXE IPL stand-in and its readable HOB dump.
#include "platform/sec/dxe_ipl.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/machine/machine.h"
#include "platform/machine/stacks.h"
#include "base/hw.h"
#include "pi/hob.h"
#include "pi/ppi/dxe_ipl.h"
#include "pi/ppi/mp_services.h"
#include "pi/ppi/s3_resume.h"
#include "pi/ppi/signals.h"
#include "pi/s3_records.h"
#include "platform/machine/chipset.h"

namespace sec {

namespace {

// Installs a DXE IPL PPI whose entry ends a run of the emulated machine where DXE would start and
// leaves its findings in gLast. On a normal boot it records the HOB list and, if RequestS3 named a
// wake mode, saves the resume data and asks the chipset to suspend. On a resume it calls the S3
// resume PPI; BootScriptExecutor runs the script and goes back to the resume code, and a wake stub
// for the chosen mode gives the verdict. RequestS3 must come before the boot that is to suspend.
DxeIplReport gLast;
// Unlike gLast this is not reset by a run; it holds until the next RequestS3.
S3_WAKE_MODE gS3Request = S3_WAKE_MODE::None;

// Where the stand-in's 32- and 16-bit waking vectors point: no code is
// there; the processor's entry in the mode is caught by the machine.
constexpr uint32_t kWake32Vector = 0x50000;
// Below 1 MiB, as real mode requires. Transfer16 compares the vector it is handed with this value.
constexpr uint32_t kWake16Vector = 0x41000;

// For addresses that are printed or reported; pointers that are dereferenced stay as they are.
uint64_t Guest (uint64_t Value) { return machine::Current ().Memory.ToGuestIfInside (Value); }

// The attribute lets the compiler check the arguments against the format string.
std::string Format (const char *Format, ...) __attribute__ ((format (printf, 1, 2)));
std::string Format (const char *Format, ...) {
  char Text[256];
  va_list Args;
  va_start (Args, Format);
  // Text beyond 255 characters is cut off, and the result is still terminated.
  std::vsnprintf (Text, sizeof Text, Format, Args);
  va_end (Args);
  return Text;
}

std::string GuidText (const EFI_GUID &Guid) {
  return Format ("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2, Guid.Data3,
                 Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                 Guid.Data4[6], Guid.Data4[7]);
}

// Indexed by the UEFI memory type number, so the order of the names must not change: 7 is
// Conventional, and from 12 on the answer is "?".
const char *MemoryTypeName (uint32_t Type) {
  static const char *const kNames[] = {"Reserved",       "LoaderCode",   "LoaderData",  "BootServicesCode",
                                       "BootServicesData", "RuntimeCode", "RuntimeData", "Conventional",
                                       "Unusable",       "AcpiReclaim",  "AcpiNvs",     "Mmio"};
  return Type < sizeof kNames / sizeof kNames[0] ? kNames[Type] : "?";
}

// Raw must have Length readable bytes, which DescribeHobList checks first. A HOB too short for its
// type breaks out of the switch and ends at "Truncated", so its missing fields are not read.
std::string DescribeOne (const uint8_t *Raw, uint16_t Type, uint16_t Length) {
  auto Range = [] (uint64_t Base, uint64_t Size) {
    return Format ("0x%08" PRIX64 "-0x%08" PRIX64, Guest (Base), Guest (Base) + Size);
  };
  switch (Type) {
    case EFI_HOB_TYPE_HANDOFF: {
      if (Length < sizeof (EFI_HOB_HANDOFF_INFO_TABLE)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *> (Raw);
      return Format ("Handoff version %u boot mode 0x%02X memory 0x%08" PRIX64 "-0x%08" PRIX64 " free 0x%08" PRIX64
                     "-0x%08" PRIX64 " end 0x%08" PRIX64,
                     Hob->Version, Hob->BootMode, Guest (Hob->EfiMemoryBottom), Guest (Hob->EfiMemoryTop),
                     Guest (Hob->EfiFreeMemoryBottom), Guest (Hob->EfiFreeMemoryTop), Guest (Hob->EfiEndOfHobList));
    }
    case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
      if (Length < sizeof (EFI_HOB_MEMORY_ALLOCATION)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_MEMORY_ALLOCATION *> (Raw);
      const auto &D = Hob->AllocDescriptor;
      static const EFI_GUID kZero = {};
      // An all-zero name means the allocation is unnamed, and nothing is added for it.
      std::string Name = std::memcmp (&D.Name, &kZero, sizeof kZero) == 0 ? "" : " name " + GuidText (D.Name);
      return Format ("MemoryAllocation %s %s", Range (D.MemoryBaseAddress, D.MemoryLength).c_str (),
                     MemoryTypeName (D.MemoryType)) +
             Name;
    }
    case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
      if (Length < sizeof (EFI_HOB_RESOURCE_DESCRIPTOR)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *> (Raw);
      return Format ("Resource type %u attributes 0x%X %s", Hob->ResourceType, Hob->ResourceAttribute,
                     Range (Hob->PhysicalStart, Hob->ResourceLength).c_str ());
    }
    case EFI_HOB_TYPE_GUID_EXTENSION: {
      if (Length < sizeof (EFI_HOB_GUID_TYPE)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_GUID_TYPE *> (Raw);
      // The rest after the 24-byte header and GUID: a HOB of length 32 carries 8 data bytes.
      return "Guid " + GuidText (Hob->Name) + Format (" data %u bytes", unsigned (Length - sizeof (*Hob)));
    }
    case EFI_HOB_TYPE_FV: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME *> (Raw);
      return "Fv " + Range (Hob->BaseAddress, Hob->Length);
    }
    case EFI_HOB_TYPE_FV2: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME2)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME2 *> (Raw);
      return "Fv2 " + Range (Hob->BaseAddress, Hob->Length) + " volume " + GuidText (Hob->FvName) + " file " +
             GuidText (Hob->FileName);
    }
    case EFI_HOB_TYPE_FV3: {
      if (Length < sizeof (EFI_HOB_FIRMWARE_VOLUME3)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_FIRMWARE_VOLUME3 *> (Raw);
      return "Fv3 " + Range (Hob->BaseAddress, Hob->Length) +
             Format (" authentication 0x%X extracted %u", Hob->AuthenticationStatus, Hob->ExtractedFv);
    }
    case EFI_HOB_TYPE_CPU: {
      if (Length < sizeof (EFI_HOB_CPU)) break;
      auto *Hob = reinterpret_cast<const EFI_HOB_CPU *> (Raw);
      return Format ("Cpu memory %u bits io %u bits", Hob->SizeOfMemorySpace, Hob->SizeOfIoSpace);
    }
    case EFI_HOB_TYPE_MEMORY_POOL:
      // Cannot go below zero, because DescribeHobList has refused lengths shorter than the generic
      // header.
      return Format ("Pool %u bytes", unsigned (Length - sizeof (EFI_HOB_GENERIC_HEADER)));
    case EFI_HOB_TYPE_UNUSED:
      return "Unused";
    default:
      return Format ("Type 0x%04X", Type);
  }
  return "Truncated";
}

// Text on the debug port, as the images' messages arrive there.
void DebugText (const std::string &Text) {
  for (char C : Text) {
    PortWrite8 (0x402, static_cast<uint8_t> (C));
  }
}

// A stub's verdict: said on the debug port, kept for the runner, and the
// end of the run (the operating system would go on from here).
[[noreturn]] void Woken (const std::string &Line, bool Expected) {
  DebugText (Line + "\n");
  DebugText (std::string ("wake stub: ") + (Expected ? "state as expected" : "state NOT as expected") + "\n");
  gLast.Woken = true;
  gLast.WakeStateExpected = Expected;
  machine::LeaveRun ();
}

// One bit for each mark that is missing, placed above the bits the 16- and 32-bit stubs add for
// their own checks. With only the lock box mark missing the result is 0x40; with all three present
// it is 0.
uint32_t MarkBits () {
  BOOLEAN Script, Cmos, Box;
  S3ResumeMarks (&Script, &Cmos, &Box);
  return (Script ? 0 : 0x20) | (Box ? 0 : 0x40) | (Cmos ? 0 : 0x80);
}

}  // namespace

extern "C" {
// The 64-bit stub leaves the 128-byte stack it is given at once, for one
// of its own, as the firmware's stub does.
uint64_t gSecWakeStackTop = 0;
void SecWake64Body ();
VOID EFIAPI SecWake64 (VOID *, VOID *);
}
// The new stack top is a multiple of 16, so the call enters the C++ function with the alignment
// its calling convention expects. That function ends the run and does not return; ud2 traps if it
// ever should.
asm (R"(
  .text
  .globl SecWake64
SecWake64:
  movq gSecWakeStackTop(%rip), %rsp
  call SecWake64Body
  ud2
)");

void SecWake64Body () {
  auto &Regs = machine::Current ().Regs;
  BOOLEAN Script, Cmos, Box;
  S3ResumeMarks (&Script, &Cmos, &Box);
  // Long mode needs both paging (CR0 bit 31) and PAE (CR4 bit 5), so the two are tested together.
  bool LongMode = (Regs.Cr0 & 0x80000000u) != 0 && (Regs.Cr4 & 0x20) != 0;
  Woken (Format ("wake stub: 64-bit vector reached: cs 0x%x, long mode %d, paging %d, boot script %d, cmos %d, "
                 "lock box %d",
                 Regs.Cs, LongMode, (Regs.Cr0 & 0x80000000u) != 0, Script, Cmos, Box),
         Regs.Cs == 0x38 && LongMode && Script && Cmos && Box);
}

namespace {

// Called as the resume state's AsmTransferControl, as a host function in place of a real switch to
// 16-bit code. The bit 0x02 means a wrong vector, as in Entered32; the right vector with the boot
// script mark missing gives 0x20.
VOID EFIAPI Transfer16 (UINT32 Vector, UINT32) {
  uint32_t Failed = MarkBits () | (Vector == kWake16Vector ? 0 : 0x02);
  Woken (Format ("wake stub: 16-bit vector reached in real mode at its CS:IP; failed checks 0x%02X", Failed),
         Failed == 0);
}

// The machine calls this through OnProtectedModeEntry. The low bits say what was wrong: 0x01
// paging still on, 0x02 another entry point, 0x04 CS, 0x08 DS. Paging on together with a wrong DS
// gives 0x09, if the marks are all there.
void Entered32 (uint32_t EntryPoint, uint32_t) {
  auto &Regs = machine::Current ().Regs;
  uint32_t Failed = MarkBits ();
  if ((Regs.Cr0 & 0x80000000u) != 0) Failed |= 0x01;
  if (Regs.Cs != 0x10) Failed |= 0x04;
  if (Regs.Ds != 0x18) Failed |= 0x08;
  if (EntryPoint != kWake32Vector) Failed |= 0x02;
  Woken (Format ("wake stub: 32-bit vector reached in protected mode without paging, cs 0x%X, ds 0x%X; failed checks "
                 "0x%02X",
                 Regs.Cs, Regs.Ds, Failed),
         Failed == 0);
}

// The boot-script executor, entered by the resume on its own stack; it
// comes back through the resume state's return entry.
VOID EFIAPI BootScriptExecutor (VOID *Context, VOID *StateArgument) {
  auto *State = static_cast<PEI_S3_RESUME_STATE *> (StateArgument);
  DebugText (Format ("boot-script executor: entered with the resume state at 0x%llx\n",
                     static_cast<unsigned long long> (Guest (reinterpret_cast<uintptr_t> (State)))));
  UINTN Count = 0;
  BOOT_SCRIPT_REFUSAL Reason = S3RunBootScript (&Count);
  DebugText (Reason == BOOT_SCRIPT_REFUSAL::None
                 ? Format ("boot-script executor: %u records run\n", unsigned (Count))
                 : Format ("boot-script executor: script refused (%s) after %u records\n",
                           BootScriptRefusalName (Reason), unsigned (Count)));
  // A refused script does not end the run here; the resume code gets the failure in the state and
  // decides how to go on.
  State->ReturnStatus = Reason == BOOT_SCRIPT_REFUSAL::None ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  // Has to be in place before the stack switch, since the resume code goes on from there with this
  // state.
  State->AsmTransferControl = reinterpret_cast<uintptr_t> (Transfer16);
  // Continues at the return entry on the stack recorded in the state, with Context and State as
  // its arguments.
  CpuSwitchStack (reinterpret_cast<CPU_SWITCH_STACK_ENTRY> (static_cast<uintptr_t> (State->ReturnEntryPoint)), Context,
                  State, reinterpret_cast<VOID *> (static_cast<uintptr_t> (State->ReturnStackPointer)));
  machine::LeaveRun ();  // a resume the machine let go on after it stopped
}

// The normal boot's part of the cycle: what the resume needs, then S3.
void PrepareAndSuspend (S3_WAKE_MODE Mode, uint64_t MpRecord) {
  // Static, because the 64-bit stub uses this memory after the suspend, long after this function's
  // own frame is gone.
  static std::vector<uint8_t> WakeStack (0x10000);
  // The stack grows down, so the top is the end of the buffer, rounded down to 16 bytes: an end at
  // 0x1018 gives 0x1010.
  gSecWakeStackTop = (reinterpret_cast<uintptr_t> (WakeStack.data () + WakeStack.size ())) & ~uint64_t (0xF);
  // Both vectors start at zero and one of them is filled in below, so the resume has a single
  // target. The 32- and 64-bit modes share XWakingVector and differ in Ask64BitWake.
  S3_SAVE_INPUT Input = {reinterpret_cast<uintptr_t> (BootScriptExecutor), 0, 0, FALSE, MpRecord};
  const char *Name = "64-bit";
  if (Mode == S3_WAKE_MODE::Wake64) {
    Input.XWakingVector = reinterpret_cast<uintptr_t> (SecWake64);
    Input.Ask64BitWake = TRUE;
  } else if (Mode == S3_WAKE_MODE::Wake32) {
    Name = "32-bit";
    Input.XWakingVector = kWake32Vector;
  } else {
    Name = "16-bit";
    Input.WakingVector = kWake16Vector;
  }
  // Must precede the register write below, since that write is what suspends the machine.
  S3SaveForResume (&Input);
  auto &Chip = *machine::Current ().Chip;
  DebugText (Format ("DXE IPL stand-in: S3 prepared for a %s waking vector; suspending\n", Name));
  // The chipset counts suspend requests; a changed count after the write is the proof that it took
  // this one.
  unsigned Before = Chip.S3Requests;
  // The register at offset 4 is ACPI's PM1 control. Mask 0x3C00 clears the sleep type (bits 10 to
  // 12) and sleep enable (bit 13); then type 1 and the enable bit are set and the other bits kept.
  // A value of 0x0001 is written back as 0x2401.
  uint16_t Control = PortRead16 (static_cast<uint16_t> (Chip.PmBase () + 4));
  PortWrite16 (static_cast<uint16_t> (Chip.PmBase () + 4),
               static_cast<uint16_t> ((Control & ~0x3C00u) | (1u << 10) | (1u << 13)));
  gLast.Suspended = Chip.S3Requests != Before;
  if (!gLast.Suspended) {
    DebugText ("DXE IPL stand-in: the chipset did not suspend\n");
  }
}

EFI_STATUS EFIAPI DxeIplEntry (const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **PeiServices, EFI_PEI_HOB_POINTERS HobList) {
  // Static, because the PEI foundation keeps a pointer to an installed descriptor and does not
  // copy it.
  static EFI_PEI_PPI_DESCRIPTOR EndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiEndOfPeiSignalPpiGuid, nullptr};
  auto **Services = const_cast<const EFI_PEI_SERVICES **> (PeiServices);
  // On a resume the S3 path takes over where DXE would start; without the
  // S3 resume PPI the boot ends as a normal one.
  EFI_BOOT_MODE BootMode = 0;
  VOID *S3Resume = nullptr;
  if (!EFI_ERROR ((*Services)->GetBootMode (Services, &BootMode)) && BootMode == BOOT_ON_S3_RESUME &&
      !EFI_ERROR ((*Services)->LocatePpi (Services, &gEfiPeiS3Resume2PpiGuid, 0, nullptr, &S3Resume))) {
    // Clears what the suspending boot left, Suspended included, so a caller that needs those
    // values must take them before the resume.
    gLast = {};
    gLast.Resumed = true;
    // The 32-bit stub: the machine's entry into protected mode.
    machine::Current ().Regs.OnProtectedModeEntry = Entered32;
    // The MP services Corewake installed on the resume, as far as the
    // machine's one processor goes.
    VOID *Mp = nullptr;
    // Only reported: a missing PPI or a failed count does not stop the resume.
    if (!EFI_ERROR ((*Services)->LocatePpi (Services, &gEfiPeiMpServicesPpiGuid, 0, nullptr, &Mp))) {
      auto *MpServices = static_cast<EFI_PEI_MP_SERVICES_PPI *> (Mp);
      UINTN Count = 0, Enabled = 0;
      EFI_STATUS Status = MpServices->GetNumberOfProcessors (Services, MpServices, &Count, &Enabled);
      DebugText (Format ("DXE IPL stand-in: MP services on the resume: %u processors (%s)\n", (unsigned) Count,
                         EFI_ERROR (Status) ? "failed" : "Success"));
    } else {
      DebugText ("DXE IPL stand-in: no MP services on the resume\n");
    }
    DebugText ("DXE IPL stand-in: S3 resume through the S3 resume PPI\n");
    auto *Ppi = static_cast<EFI_PEI_S3_RESUME2_PPI *> (S3Resume);
    // Comes back only if no wake stub was reached, because a stub leaves the run itself.
    // ResumeStatus then says why; after a wake it keeps its reset value. The protected-mode hook
    // above must be set before this call.
    gLast.ResumeStatus = Ppi->S3RestoreConfig2 (Ppi);
    DebugText ("DXE IPL stand-in: the S3 resume returned\n");
    machine::LeaveRun ();
  }
  (*Services)->InstallPpi (Services, &EndOfPei);

  // Cleared after the end-of-PEI signal is installed, so that callbacks waiting for it have run
  // before the HOB list is recorded.
  gLast = {};
  gLast.Reached = true;
  gLast.Services = Services;
  gLast.HobListAddress = Guest (reinterpret_cast<uintptr_t> (HobList.Raw));
  uint64_t IdtBase = machine::Current ().Regs.Idtr.Base;
  gLast.IdtBase = Guest (IdtBase);
  // On x64 the PEI services pointer is kept in the 8 bytes just before the IDT; they are copied so
  // they can be compared with Services.
  std::memcpy (&gLast.ServicesCell, reinterpret_cast<const void *> (static_cast<uintptr_t> (IdtBase - 8)), 8);
  auto &Memory = machine::Current ().Memory;
  // Bounds both walks of the list. For a list in the machine's memory it is the distance to the
  // end of that memory: at 0x7F000 of 0x80000 bytes it is 0x1000. Elsewhere a fixed 64 KiB
  // applies.
  size_t Limit = Memory.Contains (HobList.Raw) ? Memory.Size () - Memory.GuestAddress (HobList.Raw) : 0x10000;
  gLast.HobText = DescribeHobList (HobList.Raw, Limit);
  // The bytes of the list, through its end HOB.
  const uint8_t *Raw = HobList.Raw;
  size_t Used = 0;
  // Type is at offset 0 and length at offset 2 of the 8-byte header. A 56-byte handoff HOB and the
  // end HOB give 64 bytes.
  while (Used + 8 <= Limit) {
    uint16_t Type, Length;
    std::memcpy (&Type, Raw + Used, 2);
    std::memcpy (&Length, Raw + Used + 2, 2);
    // Stops in front of a malformed HOB, so Used covers complete ones only; a length of zero would
    // otherwise repeat forever.
    if (Length < 8 || Length > Limit - Used) break;
    Used += Length;
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
  }
  gLast.HobBytes.assign (Raw, Raw + Used);
  // Done last, because it sets Suspended in the report that was reset and filled above, and reads
  // the MP record from the bytes just measured.
  if (gS3Request != S3_WAKE_MODE::None) {
    PrepareAndSuspend (gS3Request, S3MpRecordInHobList (HobList.Raw, Used));
  }
  machine::LeaveRun ();
}

// This and the descriptor below have static storage, since the foundation goes on using them after
// the installing function returns.
EFI_DXE_IPL_PPI mDxeIpl = {DxeIplEntry};
EFI_PEI_PPI_DESCRIPTOR mDxeIplDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiDxeIplPpiGuid, &mDxeIpl};

}  // namespace

// Refers to the one shared report, which the next boot to reach DxeIplEntry overwrites; copy it to
// compare two runs.
DxeIplReport &LastDxeIpl () { return gLast; }

// S3_WAKE_MODE::None turns suspending off again.
void RequestS3 (S3_WAKE_MODE Mode) { gS3Request = Mode; }

// Writes one line for each HOB and ends with "End", a malformed length or "Unterminated", so the
// last line tells how the walk finished. Limit is the number of bytes that may be read from
// HobList.
std::string DescribeHobList (const void *HobList, size_t Limit) {
  std::string Text;
  auto *Raw = static_cast<const uint8_t *> (HobList);
  size_t Offset = 0;
  while (Offset + sizeof (EFI_HOB_GENERIC_HEADER) <= Limit) {
    EFI_HOB_GENERIC_HEADER Header;
    // Copied out, so the header need not be aligned.
    std::memcpy (&Header, Raw + Offset, sizeof Header);
    uint64_t Address = Guest (reinterpret_cast<uintptr_t> (Raw + Offset));
    // Tested before the length, so an end HOB closes the list whatever length it carries.
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Text += Format ("0x%08" PRIX64 " End\n", Address);
      return Text;
    }
    // The lower bound keeps the walk advancing, the upper one keeps DescribeOne inside Limit.
    if (Header.HobLength < sizeof Header || Header.HobLength > Limit - Offset) {
      Text += Format ("0x%08" PRIX64 " Malformed length 0x%X\n", Address, Header.HobLength);
      return Text;
    }
    Text += Format ("0x%08" PRIX64 " ", Address) + DescribeOne (Raw + Offset, Header.HobType, Header.HobLength) + "\n";
    Offset += Header.HobLength;
  }
  return Text + "Unterminated\n";
}

// Only publishes the PPI; DxeIplEntry runs later, when the PEI foundation calls it at the end of
// its work.
EFI_STATUS EFIAPI DxeIplStandInEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi (PeiServices, &mDxeIplDescriptor);
}

}  // namespace sec
