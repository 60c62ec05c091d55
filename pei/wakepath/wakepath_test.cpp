// The resume on the emulated machine: S3RestoreConfig2 restores the boxes a
// previous boot left, enters a stand-in boot-script executor on its stack,
// which returns through S3ResumeBootOs; the waking vector is entered in the
// mode the FACS asks for.  Also the refusals, and the SMM hand-over against
// stand-in MM PPIs and an SMM S3 resume state.
#include <algorithm>
#include <string>

#include "foundation/base/guid.h"

#include "foundation/pei/hob_lib.h"
#include "pei/wakepath/wakepath_fixture_test.h"
#include "pi/ppi/mm.h"
#include "pi/ppi/signals.h"
#include "platform/machine/stacks.h"
#include "protocol/status_code.h"

namespace {

using wakepathtest::WakepathBench;

constexpr uint64_t kContext = 0x400000;       // where the S3 context belongs
constexpr uint64_t kExecutorVariable = 0x401000;
constexpr uint64_t kFacs = 0x402000;
constexpr uint64_t kRunStack = 0x2100000;     // top of the stack the resume runs on
constexpr uint64_t kScriptStack = 0x2200000;  // the executor's stack
constexpr uint64_t kScriptStackSize = 0x10000;

// What the stand-ins saw.
struct Seen {
  bool ExecutorEntered = false;
  ACPI_S3_CONTEXT Context{};
  uint16_t ExecutorCs = 0;
  uint64_t ExecutorStack = 0;
  bool Woke64 = false;
  uint16_t WakeCs = 0;
  uint64_t WakeStack = 0;
  bool Woke16 = false;
  uint32_t Vector16 = 0;
  uint64_t ScriptStatus = 0;
  bool SmmEntered = false;
  void *SmmContext1 = nullptr;
  void *SmmContext2 = reinterpret_cast<void *> (1);
  uint64_t SmmCr3 = 0;
  std::vector<std::string> MmCalls;
  std::vector<EFI_GUID> Signals;
  std::vector<uint64_t> Icr;
} gSeen;

// A processor in x2APIC mode with APIC ID 3, its ICR writes recorded.
void UseX2Apic () {
  auto &Cpu = machine::Current ().Cpu;
  Cpu.Apics = nullptr;  // the MSRs below stand in for the APIC model
  Cpu.SetMsr (0x1B, 0xFEE00D00);
  Cpu.SetMsr (0x802, 3);
  Cpu.SetMsr (0x830, 0);
  Cpu.OnMsrWrite = [] (uint32_t Index, uint64_t Value) {
    if (Index == 0x830) gSeen.Icr.push_back (Value);
  };
}

VOID EFIAPI Transfer16 (UINT32 Vector, UINT32) {
  gSeen.Woke16 = true;
  gSeen.Vector16 = Vector;
  machine::LeaveRun ();
}

// The boot-script executor: runs no script, leaves the 16-bit transfer
// routine and a status, and returns as the real one does.
VOID EFIAPI Executor (VOID *Context, VOID *State) {
  gSeen.ExecutorEntered = true;
  gSeen.Context = *(ACPI_S3_CONTEXT *) Context;
  gSeen.ExecutorCs = machine::Current ().Regs.Cs;
  gSeen.ExecutorStack = machine::Current ().Memory.GuestAddress (__builtin_frame_address (0));
  auto *Resume = (PEI_S3_RESUME_STATE *) State;
  Resume->AsmTransferControl = (UINT64) (UINTN) Transfer16;
  Resume->ReturnStatus = gSeen.ScriptStatus;
  // An executor of its own IDT: S3ResumeBootOs loads the saved one back.
  machine::Current ().Regs.Idtr = {0x0F, 0x1000};
  CpuSwitchStack ((CPU_SWITCH_STACK_ENTRY) (UINTN) Resume->ReturnEntryPoint, Context, State,
                  (VOID *) (UINTN) Resume->ReturnStackPointer);
  // Back only when the machine let a stopped resume go on; the frames
  // below the return stack pointer are gone.
  machine::LeaveRun ();
}

}  // namespace

// The 64-bit waking vector: like an operating system's it leaves the
// 128-byte stack it was given at once, for one of its own, keeping where
// the given one was.
extern "C" {
uint64_t gWakepathTestWakeRsp = 0;
alignas (16) unsigned char gWakepathTestWakeStack[0x10000];
unsigned char *gWakepathTestWakeStackTop = gWakepathTestWakeStack + sizeof gWakepathTestWakeStack;
VOID EFIAPI WakepathTestWake64 (VOID *, VOID *);
void WakepathTestWake64Body () {
  gSeen.Woke64 = true;
  gSeen.WakeCs = machine::Current ().Regs.Cs;
  gSeen.WakeStack = gWakepathTestWakeRsp;
  machine::LeaveRun ();
}
}
asm (R"(
  .text
  .globl WakepathTestWake64
WakepathTestWake64:
  movq %rsp, gWakepathTestWakeRsp(%rip)
  movq gWakepathTestWakeStackTop(%rip), %rsp
  call WakepathTestWake64Body
  ud2
)");

namespace {

constexpr auto Wake64 = WakepathTestWake64;

// The debug port's text with line ends as "\n" alone.
std::string Lines (std::string Text) {
  Text.erase (std::remove (Text.begin (), Text.end (), '\r'), Text.end ());
  return Text;
}

class Resume : public WakepathBench {
 protected:
  void SetUp () override {
    WakepathBench::SetUp ();
    gSeen = {};
    IdtBefore = machine::Current ().Regs.Idtr;
    ASSERT_EQ (WakepathEntryPoint (NULL, Bench.Services ()), EFI_SUCCESS);
  }

  // The boxes a previous boot leaves, with the S3 context's place
  // scribbled over (the in-place restore puts it back).
  void SaveBoxes () {
    ACPI_S3_CONTEXT Context{};
    Context.AcpiFacsTable = kFacs;
    Context.BootScriptStackBase = kScriptStack;
    Context.BootScriptStackSize = kScriptStackSize;
    Context.IdtrProfile = 0x1234;
    std::vector<uint8_t> Bytes ((uint8_t *) &Context, (uint8_t *) &Context + sizeof Context);
    std::memset (Bench.Ram (kContext), 0xA5, sizeof Context);
    uint64_t Address = kContext;
    AddBox (gEfiAcpiVariableGuid, 0, std::vector<uint8_t> ((uint8_t *) &Address, (uint8_t *) &Address + 8), false);
    AddBox (gEfiAcpiS3ContextGuid, kContext, Bytes, true);
    Address = kExecutorVariable;
    AddBox (gEfiBootScriptExecutorVariableGuid, 0,
            std::vector<uint8_t> ((uint8_t *) &Address, (uint8_t *) &Address + 8), false);
    BOOT_SCRIPT_EXECUTOR_VARIABLE Variable{(UINT64) (UINTN) Executor};
    AddBox (gEfiBootScriptExecutorContextGuid, kExecutorVariable,
            std::vector<uint8_t> ((uint8_t *) &Variable, (uint8_t *) &Variable + sizeof Variable), true);
  }

  ACPI_FACS &Facs () { return *(ACPI_FACS *) Bench.Ram (kFacs); }
  void SetFacs (uint32_t Vector, uint64_t XVector, uint8_t Version, uint32_t Flags, uint32_t OspmFlags) {
    ACPI_FACS F{};
    F.Signature = FACS_SIGNATURE;
    F.Length = sizeof F;
    F.FirmwareWakingVector = Vector;
    F.XFirmwareWakingVector = XVector;
    F.Version = Version;
    F.Flags = Flags;
    F.OspmFlags = OspmFlags;
    Facs () = F;
  }

  static void RunResume (void *Self) {
    auto *Test = (Resume *) Self;
    VOID *Ppi = NULL;
    ASSERT_EQ (PeiLibLocatePpi (&gEfiPeiS3Resume2PpiGuid, 0, NULL, &Ppi), EFI_SUCCESS);
    Test->Returned = ((EFI_PEI_S3_RESUME2_PPI *) Ppi)->S3RestoreConfig2 ((EFI_PEI_S3_RESUME2_PPI *) Ppi);
    Test->DidReturn = true;
  }
  void Run () { machine::RunOnStack (RunResume, this, Bench.Ram (kRunStack)); }

  bool Installed (const EFI_GUID &Guid) {
    VOID *Ppi;
    return PeiLibLocatePpi (&Guid, 0, NULL, &Ppi) == EFI_SUCCESS;
  }

  machine::DescriptorRegister IdtBefore;
  EFI_STATUS Returned = EFI_SUCCESS;
  bool DidReturn = false;
};

TEST_F (Resume, EntersA64BitVectorDirectlyAfterTheBootScript) {
  SaveBoxes ();
  SetFacs (0x9000, (UINT64) (UINTN) Wake64, 2, FACS_FLAG_64BIT_WAKE_SUPPORTED, FACS_OSPM_FLAG_64BIT_WAKE);
  Run ();
  ASSERT_TRUE (gSeen.ExecutorEntered);
  EXPECT_FALSE (DidReturn);
  // The context came back in place over the scribbled copy.
  EXPECT_EQ ((uint64_t) gSeen.Context.AcpiFacsTable, kFacs);
  EXPECT_EQ ((uint64_t) gSeen.Context.IdtrProfile, 0x1234u);
  // The executor ran on its own stack, after the module's GDT was loaded.
  EXPECT_GT (gSeen.ExecutorStack, kScriptStack);
  EXPECT_LT (gSeen.ExecutorStack, kScriptStack + kScriptStackSize);
  EXPECT_EQ (gSeen.ExecutorCs, WAKEPATH_CODE64_SELECTOR);
  EXPECT_EQ (machine::Current ().Regs.Gdtr.Limit, 0x47);
  ASSERT_TRUE (gSeen.Woke64);
  EXPECT_FALSE (gSeen.Woke16);
  EXPECT_TRUE (machine::Current ().Regs.ProtectedModeEntries.empty ());
  // On a 128-byte stack of PEI pool.
  const auto *HandOff = Bench.HandOff ();
  EXPECT_GE (gSeen.WakeStack, HandOff->EfiMemoryBottom);
  EXPECT_LT (gSeen.WakeStack, HandOff->EfiFreeMemoryBottom);
  EXPECT_EQ (machine::Current ().Regs.Idtr.Base, IdtBefore.Base);
  EXPECT_TRUE (Installed (gS3BootScriptFinishedPpiGuid));
  EXPECT_TRUE (Installed (gEfiEndOfPeiSignalPpiGuid));
  EXPECT_FALSE (Installed (gS3SmmInitDonePpiGuid));
  EXPECT_TRUE (Reported (EFI_PROGRESS_CODE, WAKEPATH_CODE_BOOT_SCRIPT));
  EXPECT_TRUE (Reported (EFI_PROGRESS_CODE, WAKEPATH_CODE_OS_WAKE));
  std::string Log = Lines (Bench.TakeOutput ());
  for (const char *Line : {"Enter S3 PEIM\n", "AcpiS3Context = 400000\n", "Waking Vector = 9000\n",
                           "S3ResumeExecuteBootScript()\n", "transfer control to Standalone Boot Script Executor\n",
                           "Signal EndOfS3Resume\n", "Transfer to 64bit OS waking vector - "}) {
    EXPECT_NE (Log.find (Line), std::string::npos) << Line << "\n" << Log;
  }
}

// The gates were built on the earlier GDT's code selector 0x18, data in the
// module's GDT: after the switch they name the 64-bit code selector, so an
// exception is still delivered.  Gates of another selector and absent ones
// are left alone.
TEST_F (Resume, TheIdtGatesFollowTheCodeSegmentIntoTheModuleGdt) {
  struct Gate {
    uint8_t Type;
    uint16_t Selector;
    uint16_t Expected;
  };
  const Gate Cases[] = {{0x8E, 0x18, WAKEPATH_CODE64_SELECTOR}, {0x8F, 0x18, WAKEPATH_CODE64_SELECTOR},
                        {0x8E, 0x08, 0x08}, {0x0E, 0x18, 0x18}, {0x00, 0x18, 0x18}};
  ASSERT_GE ((size_t) IdtBefore.Limit + 1, sizeof Cases / sizeof Cases[0] * 16);
  auto *Idt = (uint8_t *) (uintptr_t) IdtBefore.Base;
  for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++) {
    std::memset (Idt + I * 16, 0x5A, 16);
    Idt[I * 16 + 5] = Cases[I].Type;
    std::memcpy (Idt + I * 16 + 2, &Cases[I].Selector, 2);
  }
  machine::Current ().Regs.Cs = 0x18;
  SaveBoxes ();
  SetFacs (0x9000, (UINT64) (UINTN) Wake64, 2, FACS_FLAG_64BIT_WAKE_SUPPORTED, FACS_OSPM_FLAG_64BIT_WAKE);
  Run ();
  ASSERT_TRUE (gSeen.Woke64);
  for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++) {
    uint16_t Selector;
    std::memcpy (&Selector, Idt + I * 16 + 2, 2);
    EXPECT_EQ (Selector, Cases[I].Expected) << "gate " << I;
    // Nothing but the selector changes.
    EXPECT_EQ (Idt[I * 16], 0x5A) << "gate " << I;
    EXPECT_EQ (Idt[I * 16 + 15], 0x5A) << "gate " << I;
    EXPECT_EQ (Idt[I * 16 + 5], Cases[I].Type) << "gate " << I;
  }
}

// Version 1 has no OSPM flags: the 32-bit path, even with the 64-bit bits set.
TEST_F (Resume, EntersA32BitVectorInProtectedModeWithoutPaging) {
  SaveBoxes ();
  SetFacs (0x9000, 0x00123450, 1, FACS_FLAG_64BIT_WAKE_SUPPORTED, FACS_OSPM_FLAG_64BIT_WAKE);
  Run ();
  auto &Regs = machine::Current ().Regs;
  ASSERT_EQ (Regs.ProtectedModeEntries.size (), 1u);
  EXPECT_EQ (Regs.ProtectedModeEntries[0].EntryPoint, 0x00123450u);
  EXPECT_EQ (Regs.Cs, WAKEPATH_CODE32_SELECTOR);
  EXPECT_EQ (Regs.Ss, WAKEPATH_DATA_SELECTOR);
  EXPECT_EQ (Regs.Cr0 & 0x80000000u, 0u);
  EXPECT_EQ (Regs.Gdtr.Limit, 0x47);
  EXPECT_FALSE (gSeen.Woke64);
  EXPECT_NE (Bench.TakeOutput ().find ("Transfer to 32bit OS waking vector - 123450\r\n"), std::string::npos);
}

TEST_F (Resume, A64BitVectorTheOsDidNotAskForIsEnteredIn32BitMode) {
  SaveBoxes ();
  SetFacs (0, 0x00200000, 2, FACS_FLAG_64BIT_WAKE_SUPPORTED, 0);
  Run ();
  ASSERT_EQ (machine::Current ().Regs.ProtectedModeEntries.size (), 1u);
  EXPECT_FALSE (gSeen.Woke64);
}

TEST_F (Resume, OnlyAFirmwareWakingVectorTakesThe16BitPath) {
  SaveBoxes ();
  SetFacs (0x9A000, 0, 2, 0, 0);
  Run ();
  EXPECT_TRUE (gSeen.Woke16);
  EXPECT_EQ (gSeen.Vector16, 0x9A000u);
  EXPECT_TRUE (machine::Current ().Regs.ProtectedModeEntries.empty ());
  EXPECT_NE (Bench.TakeOutput ().find ("Transfer to 16bit OS waking vector - 9A000\r\n"), std::string::npos);
}

TEST_F (Resume, AFailedBootScriptIsReportedAndTheResumeGoesOn) {
  SaveBoxes ();
  gSeen.ScriptStatus = 0x8000000000000007ull;
  SetFacs (0, (UINT64) (UINTN) Wake64, 2, FACS_FLAG_64BIT_WAKE_SUPPORTED, FACS_OSPM_FLAG_64BIT_WAKE);
  Run ();
  EXPECT_TRUE (Reported (EFI_ERROR_CODE | EFI_ERROR_MINOR, WAKEPATH_CODE_BOOT_SCRIPT_FAILED));
  EXPECT_TRUE (gSeen.Woke64);
}

struct FacsRow {
  const char *Note;
  uint32_t Signature, Vector;
  uint64_t XVector, Address;
  const char *Reason;
};

TEST_F (Resume, AnUnusableFacsStopsTheResumeWithItsReason) {
  const FacsRow Rows[] = {
      {"no FACS", FACS_SIGNATURE, 0x9000, 0, 0, "(no FACS)"},
      {"bad signature", 0x54445352, 0x9000, 0, kFacs, "(bad FACS signature)"},
      {"no vector", FACS_SIGNATURE, 0, 0, kFacs, "(no waking vector)"},
      {"beyond 4 GiB", FACS_SIGNATURE, 0x9000, 0, 0xFFFFFFF0ull, "(address above 4 GiB)"},
      {"a 32-bit vector beyond 4 GiB", FACS_SIGNATURE, 0, 0x100000000ull, kFacs, "(waking vector above 4 GiB)"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    SetUp ();
    SaveBoxes ();
    SetFacs (Row.Vector, Row.XVector, 1, 0, 0);
    Facs ().Signature = Row.Signature;
    // The context copy is the second box's; point its FACS where the row says.
    LOCK_BOX_RECORD Record;
    std::memcpy (&Record, Bench.Ram (LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE + sizeof Record), sizeof Record);
    ((ACPI_S3_CONTEXT *) Bench.Ram (Record.CopyAddress))->AcpiFacsTable = Row.Address;
    Run ();
    EXPECT_FALSE (gSeen.Woke64);
    EXPECT_FALSE (gSeen.Woke16);
    EXPECT_TRUE (machine::Current ().Regs.ProtectedModeEntries.empty ());
    EXPECT_TRUE (Reported (EFI_ERROR_CODE | EFI_ERROR_MAJOR, WAKEPATH_CODE_NO_WAKING_VECTOR));
    EXPECT_NE (Bench.TakeOutput ().find (Row.Reason), std::string::npos);
    machine::Current ().Regs.ProtectedModeEntries.clear ();
  }
}

TEST_F (Resume, AMissingBoxEndsTheResumeBeforeAnythingRuns) {
  SaveBoxes ();
  // Rename the executor's box.
  LOCK_BOX_RECORD Record;
  uint64_t At = LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE + 2 * sizeof Record;
  std::memcpy (&Record, Bench.Ram (At), sizeof Record);
  Record.Guid.Data1 ^= 1;
  std::memcpy (Bench.Ram (At), &Record, sizeof Record);
  Run ();
  EXPECT_TRUE (DidReturn);
  EXPECT_EQ (Returned, EFI_NOT_FOUND);
  EXPECT_FALSE (gSeen.ExecutorEntered);
  EXPECT_TRUE (Reported (EFI_ERROR_CODE | EFI_ERROR_MAJOR, WAKEPATH_CODE_RESUME_FAILED));
}

TEST_F (Resume, AZeroContextAddressIsRefused) {
  SaveBoxes ();
  LOCK_BOX_RECORD Record;
  std::memcpy (&Record, Bench.Ram (LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE), sizeof Record);
  *(uint64_t *) Bench.Ram (Record.CopyAddress) = 0;
  Run ();
  EXPECT_EQ (Returned, EFI_SECURITY_VIOLATION);
  EXPECT_FALSE (gSeen.ExecutorEntered);
  EXPECT_NE (Bench.TakeOutput ().find ("S3 context refused (address zero)"), std::string::npos);
}

// An in-place box aimed at the memory this phase runs in: the whole resume
// is refused, nothing is overwritten.
TEST_F (Resume, ATamperedInPlaceBoxRefusesTheResume) {
  SaveBoxes ();
  uint64_t Target = Bench.Guest (Bench.HandOff ()->EfiFreeMemoryTop) - 0x100;
  std::vector<uint8_t> Before ((uint8_t *) Bench.Ram (Target), (uint8_t *) Bench.Ram (Target) + 16);
  AddBox (gEfiAcpiS3ContextGuid, Target, std::vector<uint8_t> (16, 0xCC), true);
  Run ();
  EXPECT_EQ (Returned, EFI_SECURITY_VIOLATION);
  EXPECT_FALSE (gSeen.ExecutorEntered);
  EXPECT_EQ (std::memcmp (Bench.Ram (Target), Before.data (), 16), 0);
}

TEST_F (Resume, AnUnusableExecutorStackStopsTheResume) {
  SaveBoxes ();
  LOCK_BOX_RECORD Record;
  std::memcpy (&Record, Bench.Ram (LOCK_BOX_AREA_BASE + LOCK_BOX_HEADER_SIZE + sizeof Record), sizeof Record);
  ((ACPI_S3_CONTEXT *) Bench.Ram (Record.CopyAddress))->BootScriptStackSize = 0;
  SetFacs (0x9000, 0, 1, 0, 0);
  Run ();
  EXPECT_FALSE (gSeen.ExecutorEntered);
  EXPECT_TRUE (Reported (EFI_ERROR_CODE | EFI_ERROR_MAJOR, WAKEPATH_CODE_RESUME_FAILED));
  EXPECT_NE (Bench.TakeOutput ().find ("boot script refused (boot-script stack unusable)"), std::string::npos);
}

// SMM: stand-in MM PPIs, the SMRAM descriptor HOB and a 64-bit SMM S3
// resume state whose entry returns.
constexpr uint64_t kSmmState = 0x500000;
constexpr uint64_t kSmmStack = 0x510000;

EFI_STATUS EFIAPI MmOpen (EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  gSeen.MmCalls.push_back ("open " + std::to_string (Index));
  return Index < 2 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI MmClose (EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  gSeen.MmCalls.push_back ("close " + std::to_string (Index));
  return Index < 2 ? EFI_SUCCESS : EFI_NOT_FOUND;
}
// A broken PPI that never fails: the loops are bounded.
EFI_STATUS EFIAPI MmLock (EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  gSeen.MmCalls.push_back ("lock");
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MmCommunicate (const EFI_PEI_MM_COMMUNICATION_PPI *, VOID *Buffer, UINTN *Size) {
  EXPECT_EQ (*Size, 24u);
  EXPECT_EQ (((EFI_MM_COMMUNICATE_HEADER *) Buffer)->MessageLength, 0u);
  gSeen.Signals.push_back (((EFI_MM_COMMUNICATE_HEADER *) Buffer)->HeaderGuid);
  return EFI_SUCCESS;
}
VOID EFIAPI SmmEntry (VOID *Context1, VOID *Context2) {
  gSeen.SmmEntered = true;
  gSeen.SmmContext1 = Context1;
  gSeen.SmmContext2 = Context2;
  gSeen.SmmCr3 = machine::Current ().Regs.Cr3;
}

TEST_F (Resume, HandsOverToSmmThenClosesAndLocksSmramBeforeTheScript) {
  static EFI_PEI_MM_ACCESS_PPI Access = {MmOpen, MmClose, MmLock, nullptr, FALSE, FALSE};
  static EFI_PEI_MM_COMMUNICATION_PPI Communication = {MmCommunicate};
  static EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiMmAccessPpiGuid, &Access},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMmCommunicationPpiGuid,
       &Communication}};
  ASSERT_EQ (PeiLibInstallPpi (List), EFI_SUCCESS);
  EFI_MMRAM_DESCRIPTOR Smram{0x500000, kSmmState, 0x100000, 0};
  ASSERT_NE (PeiHobBuildGuidData (&gEfiAcpiVariableGuid, &Smram, sizeof Smram), nullptr);
  SMM_S3_RESUME_STATE State{};
  std::memcpy (&State.Signature, "SMMS3_64", 8);
  State.SmmS3ResumeEntryPoint = (UINT64) (UINTN) SmmEntry;
  State.SmmS3StackBase = (UINT64) (UINTN) Bench.Ram (kSmmStack);
  State.SmmS3StackSize = 0x4000;
  State.SmmS3Cr3 = 0x7000;
  std::memcpy (Bench.Ram (kSmmState), &State, sizeof State);
  UseX2Apic ();
  SaveBoxes ();
  SetFacs (0, (UINT64) (UINTN) Wake64, 2, FACS_FLAG_64BIT_WAKE_SUPPORTED, FACS_OSPM_FLAG_64BIT_WAKE);
  Run ();
  ASSERT_TRUE (gSeen.SmmEntered);
  EXPECT_EQ (gSeen.SmmContext1, Bench.Ram (kContext));
  EXPECT_EQ (gSeen.SmmContext2, nullptr);
  EXPECT_EQ (gSeen.SmmCr3, 0x7000u);
  SMM_S3_RESUME_STATE After;
  std::memcpy (&After, Bench.Ram (kSmmState), sizeof After);
  EXPECT_EQ ((uint64_t) After.ReturnEntryPoint, (UINT64) (UINTN) S3ResumeExecuteBootScript);
  EXPECT_EQ ((uint64_t) After.ReturnContext1, (UINT64) (UINTN) Bench.Ram (kContext));
  EXPECT_EQ ((uint64_t) After.ReturnContext2, (UINT64) (UINTN) Bench.Ram (kExecutorVariable));
  EXPECT_NE ((uint64_t) After.ReturnStackPointer, 0u);
  std::vector<std::string> Opens (gSeen.MmCalls.begin (), gSeen.MmCalls.begin () + 3);
  EXPECT_EQ (Opens, (std::vector<std::string>{"open 0", "open 1", "open 2"}));
  EXPECT_EQ (std::count (gSeen.MmCalls.begin (), gSeen.MmCalls.end (), "close 2"), 1);
  EXPECT_EQ (std::count (gSeen.MmCalls.begin (), gSeen.MmCalls.end (), "lock"), 64);
  EXPECT_TRUE (Installed (gS3SmmInitDonePpiGuid));
  // The SMIs: all but this processor, then this one (APIC ID 3).
  EXPECT_EQ (gSeen.Icr, (std::vector<uint64_t>{0xC4200, (3ull << 32) | 0x4200}));
  ASSERT_EQ (gSeen.Signals.size (), 2u);
  EXPECT_TRUE (CompareGuid (&gSeen.Signals[0], &gS3SmmInitDonePpiGuid));
  EXPECT_TRUE (CompareGuid (&gSeen.Signals[1], &gEndOfS3ResumeSignalGuid));
  EXPECT_TRUE (gSeen.ExecutorEntered);
  EXPECT_TRUE (gSeen.Woke64);
  std::string Log = Lines (Bench.TakeOutput ());
  EXPECT_NE (Log.find ("SMM S3 Signature                = 534D4D53\n"), std::string::npos) << Log;
  EXPECT_NE (Log.find ("Close all SMRAM regions before executing boot script\n"), std::string::npos);
}

TEST_F (Resume, A32BitSmmEntryIsLeftOutAndTheScriptStillRuns) {
  EFI_MMRAM_DESCRIPTOR Smram{0x500000, kSmmState, 0x100000, 0};
  ASSERT_NE (PeiHobBuildGuidData (&gEfiAcpiVariableGuid, &Smram, sizeof Smram), nullptr);
  SMM_S3_RESUME_STATE State{};
  std::memcpy (&State.Signature, "SMMS3_32", 8);
  State.SmmS3ResumeEntryPoint = (UINT64) (UINTN) SmmEntry;
  std::memcpy (Bench.Ram (kSmmState), &State, sizeof State);
  UseX2Apic ();
  SaveBoxes ();
  SetFacs (0x9000, 0, 1, 0, 0);
  Run ();
  EXPECT_FALSE (gSeen.SmmEntered);
  EXPECT_TRUE (gSeen.ExecutorEntered);
  EXPECT_TRUE (gSeen.Woke16);
  std::string Log = Lines (Bench.TakeOutput ());
  EXPECT_NE (Log.find ("Locate Smm Communicate Ppi failed (Not Found)!\n"), std::string::npos) << Log;
}

}  // namespace
