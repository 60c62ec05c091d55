// The resume itself: the entry point, S3RestoreConfig2 with the SMM
// hand-over, and the boot-script step.  What follows the boot script (the
// waking vector) is in wake_os.cpp.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/report_status_code.h"
#include "foundation/pei/services.h"
#include "pei/wakepath/wakepath.h"
#include "pi/ppi/mm.h"
#include "protocol/status_code.h"

namespace {

// Regions opened, closed or locked at most: the MM access PPI is the
// platform's, and a broken one must not keep the resume turning.
constexpr UINTN kMaxMmRegions = 64;
// The smallest stack the executor is entered on.
constexpr UINT64 kMinBootScriptStack = 0x1000;

EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};
const EFI_PEI_PPI_DESCRIPTOR kS3ResumePpiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                 &gEfiPeiS3Resume2PpiGuid, &mS3ResumePpi};
const EFI_PEI_PPI_DESCRIPTOR kS3SmmInitDoneList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                   &gS3SmmInitDonePpiGuid, NULL};

const UINT64 kSmmS3Signature32 = 0x32335F33534D4D53ULL;  // "SMMS3_32"
const UINT64 kSmmS3Signature64 = 0x34365F33534D4D53ULL;  // "SMMS3_64"

// A place on the current stack to come back to: the caller's frame
// address (a local's address could lie on a sanitizer's stack copy).
// Whatever lies below it is dead by the time anything returns there.
#define StackHere() ((UINT64) (UINTN) __builtin_frame_address (0) & ~0xFULL)

VOID ReportResumeFailed () {
  (VOID) PeiReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MAJOR, WAKEPATH_CODE_RESUME_FAILED);
}

// The module's GDT with its 64-bit code and flat data selectors, loaded
// with interrupts off; the interrupt state is then put back.  The IDT's
// gates were built against the code selector of the GDT before, which in
// this one may be data (0x18): an exception from here on would fault again
// on its own gate and reset the machine instead of being reported, so the
// gates follow the code segment to its new selector.
VOID LoadModuleGdt () {
  IA32_DESCRIPTOR Gdtr;
  BOOLEAN Interrupts = (BOOLEAN) ((CpuReadEflags () & EFLAGS_IF) != 0);
  CpuDisableInterrupts ();
  UINT16 OldCs = CpuReadCs ();
  CpuLoadGdt (WakepathGdtr (&Gdtr), WAKEPATH_CODE64_SELECTOR, WAKEPATH_DATA_SELECTOR);
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  WakepathRetargetGates (&Idtr, OldCs, WAKEPATH_CODE64_SELECTOR);
  if (Interrupts) {
    CpuEnableInterrupts ();
  }
}

// The SMRAM descriptor the platform's SMM left for this path, if any.
const EFI_MMRAM_DESCRIPTOR *SmramDescriptor () {
  const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gEfiAcpiVariableGuid);
  if ((Hob == NULL) || (Hob->Header.HobLength < sizeof (*Hob) + sizeof (EFI_MMRAM_DESCRIPTOR))) {
    return NULL;
  }
  return (const EFI_MMRAM_DESCRIPTOR *) (Hob + 1);
}

EFI_PEI_MM_ACCESS_PPI *MmAccess () {
  VOID *Ppi = NULL;
  return EFI_ERROR (PeiLibLocatePpi (&gEfiPeiMmAccessPpiGuid, 0, NULL, &Ppi)) ? NULL : (EFI_PEI_MM_ACCESS_PPI *) Ppi;
}

// Runs one MM access operation over regions 0, 1, ... until it fails.
VOID ForEachMmRegion (EFI_PEI_MM_ACCESS_PPI *Access, EFI_PEI_MM_REGION_OPERATION Operation) {
  auto **Services = (EFI_PEI_SERVICES **) PeiServicesTable ();
  for (UINTN Index = 0; Index < kMaxMmRegions; Index++) {
    if (EFI_ERROR (Operation (Services, Access, Index))) {
      return;
    }
  }
}

// An SMI to every processor but this one, then to this one; Wakepath keeps
// its own two ICR writes (xAPIC or x2APIC by the APIC base MSR).
VOID SendSmiToAllProcessors () {
  constexpr UINT32 kMsrApicBase = 0x1B;
  UINT64 ApicBase = MsrRead (kMsrApicBase);
  if ((ApicBase & (1u << 10)) != 0) {
    UINT32 Self = (UINT32) MsrRead (0x802);
    MsrWrite (0x830, 0xC4200);
    MsrWrite (0x830, ((UINT64) Self << 32) | 0x4200);
    return;
  }
  UINTN Base = (UINTN) (ApicBase & 0xFFFFF000ULL);
  UINT32 Self = MmioRead32 (Base + 0x20) >> 24;
  MmioWrite32 (Base + 0x300, 0xC4200);
  MmioWrite32 (Base + 0x310, Self << 24);
  MmioWrite32 (Base + 0x300, 0x4200);
}

// Hands over to the SMM environment's S3 entry (step 4 of the resume).
// The 64-bit entry is entered on its own stack with its own CR3; a 32-bit
// one cannot be from a 64-bit PEI phase without a way back to long mode,
// so it is left out and the resume goes on without it.
VOID SmmHandOver (const EFI_MMRAM_DESCRIPTOR *Smram, ACPI_S3_CONTEXT *Context,
                  BOOT_SCRIPT_EXECUTOR_VARIABLE *Executor) {
  EFI_PEI_MM_ACCESS_PPI *Access = MmAccess ();
  if (Access != NULL) {
    ForEachMmRegion (Access, Access->Open);
  }
  if (WakepathReadableRange (Smram->CpuStart, sizeof (SMM_S3_RESUME_STATE)) != WAKEPATH_REFUSAL::None) {
    DEBUG ((DEBUG_ERROR, "Wakepath: SMM S3 resume state refused (%a)\n",
            WakepathRefusalName (WAKEPATH_REFUSAL::AddressAbove4Gb)));
    return;
  }
  auto *State = (SMM_S3_RESUME_STATE *) PhysicalAddressPointer (Smram->CpuStart);
  State->ReturnCs = CpuReadCs ();
  State->ReturnEntryPoint = (UINT64) (UINTN) S3ResumeExecuteBootScript;
  State->ReturnContext1 = (UINT64) (UINTN) Context;
  State->ReturnContext2 = (UINT64) (UINTN) Executor;
  State->ReturnStackPointer = StackHere ();
  DEBUG ((DEBUG_INFO, "SMM S3 Signature                = %x\n", State->Signature));
  DEBUG ((DEBUG_INFO, "SMM S3 Stack Base               = %x\n", State->SmmS3StackBase));
  DEBUG ((DEBUG_INFO, "SMM S3 Stack Size               = %x\n", State->SmmS3StackSize));
  DEBUG ((DEBUG_INFO, "SMM S3 Resume Entry Point       = %x\n", State->SmmS3ResumeEntryPoint));
  DEBUG ((DEBUG_INFO, "SMM S3 CR0                      = %x\n", State->SmmS3Cr0));
  DEBUG ((DEBUG_INFO, "SMM S3 CR3                      = %x\n", State->SmmS3Cr3));
  DEBUG ((DEBUG_INFO, "SMM S3 CR4                      = %x\n", State->SmmS3Cr4));
  DEBUG ((DEBUG_INFO, "SMM S3 Return CS                = %x\n", State->ReturnCs));
  DEBUG ((DEBUG_INFO, "SMM S3 Return Entry Point       = %x\n", State->ReturnEntryPoint));
  DEBUG ((DEBUG_INFO, "SMM S3 Return Context1          = %x\n", State->ReturnContext1));
  DEBUG ((DEBUG_INFO, "SMM S3 Return Context2          = %x\n", State->ReturnContext2));
  DEBUG ((DEBUG_INFO, "SMM S3 Return Stack Pointer     = %x\n", State->ReturnStackPointer));
  DEBUG ((DEBUG_INFO, "SMM S3 Smst                     = %x\n", State->Smst));

  if (State->Signature == kSmmS3Signature32) {
    DEBUG ((DEBUG_WARN, "Wakepath: the SMM S3 entry is 32-bit; a 64-bit PEI phase does not enter it\n"));
    return;
  }
  if (State->Signature != kSmmS3Signature64) {
    return;
  }
  UINT64 StackTop = State->SmmS3StackBase + State->SmmS3StackSize;
  if ((State->SmmS3StackSize == 0) || (StackTop < State->SmmS3StackBase)) {
    DEBUG ((DEBUG_ERROR, "Wakepath: SMM S3 stack refused (%a)\n",
            WakepathRefusalName (WAKEPATH_REFUSAL::BootScriptStackBad)));
    return;
  }
  LoadModuleGdt ();
  // Already in long mode: the entry's own page tables replace these, with
  // no paging switch in between.
  if (State->SmmS3Cr3 != 0) {
    CpuWriteCr3 ((UINTN) State->SmmS3Cr3);
  }
  CpuSwitchStack ((CPU_SWITCH_STACK_ENTRY) (UINTN) State->SmmS3ResumeEntryPoint, Context, NULL,
                  (VOID *) (UINTN) (StackTop & ~0xFULL));
}

}  // namespace

VOID SignalGuidToMm (const EFI_GUID *Guid) {
  DEBUG ((DEBUG_INFO, "Signal %g to SMM - Enter\n", Guid));
  VOID *Ppi = NULL;
  EFI_STATUS Status = PeiLibLocatePpi (&gEfiPeiMmCommunicationPpiGuid, 0, NULL, &Ppi);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status));
    return;
  }
  EFI_MM_COMMUNICATE_HEADER Header;
  GuidCopy (&Header.HeaderGuid, Guid);
  Header.MessageLength = 0;
  UINTN Size = sizeof (Header);
  auto *Communication = (EFI_PEI_MM_COMMUNICATION_PPI *) Ppi;
  Status = Communication->Communicate (Communication, &Header, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n", Status));
  }
  DEBUG ((DEBUG_INFO, "Signal %g to SMM - Exit (%r)\n", Guid, Status));
}

VOID EFIAPI S3ResumeExecuteBootScript (VOID *ContextArgument, VOID *ExecutorArgument) {
  auto *Context = (ACPI_S3_CONTEXT *) ContextArgument;
  auto *Executor = (BOOT_SCRIPT_EXECUTOR_VARIABLE *) ExecutorArgument;
  DEBUG ((DEBUG_INFO, "S3ResumeExecuteBootScript()\n"));

  if (SmramDescriptor () != NULL) {
    SendSmiToAllProcessors ();
    EFI_PEI_MM_ACCESS_PPI *Access = MmAccess ();
    if (Access != NULL) {
      DEBUG ((DEBUG_INFO, "Close all SMRAM regions before executing boot script\n"));
      ForEachMmRegion (Access, Access->Close);
      DEBUG ((DEBUG_INFO, "Lock all SMRAM regions before executing boot script\n"));
      ForEachMmRegion (Access, Access->Lock);
    }
    DEBUG ((DEBUG_INFO, "Signal S3SmmInitDone\n"));
    EFI_STATUS Status = PeiLibInstallPpi (&kS3SmmInitDoneList);
    ASSERT_EFI_ERROR (Status);
    SignalGuidToMm (&gS3SmmInitDonePpiGuid);
  }

  LoadModuleGdt ();

  auto *ResumeState = (PEI_S3_RESUME_STATE *) PeiPoolAllocZeroed (sizeof (PEI_S3_RESUME_STATE));
  if (ResumeState == NULL) {
    ReportResumeFailed ();
    ASSERT_AS (ResumeState != NULL, "PeiS3ResumeState != ((void *) 0)");
    return;
  }
  DEBUG ((DEBUG_INFO, "PeiS3ResumeState - %x\r\n", (UINT64) (UINTN) ResumeState));
  // The code segment this phase runs on: a 64-bit one, where a 32-bit PEI
  // phase would hand its 32-bit selector.
  ResumeState->ReturnCs = CpuReadCs ();
  ResumeState->ReturnEntryPoint = (UINT64) (UINTN) S3ResumeBootOs;
  ResumeState->ReturnStackPointer = StackHere ();
  IA32_DESCRIPTOR Idtr;
  CpuReadIdtr (&Idtr);
  ResumeState->Idtr.Limit = Idtr.Limit;
  ResumeState->Idtr.Base = Idtr.Base;

  UINT64 StackTop = Context->BootScriptStackBase + Context->BootScriptStackSize;
  if ((Context->BootScriptStackSize < kMinBootScriptStack) || (StackTop < Context->BootScriptStackBase) ||
      (WakepathReadableRange (Context->BootScriptStackBase, Context->BootScriptStackSize) != WAKEPATH_REFUSAL::None)) {
    DEBUG ((DEBUG_ERROR, "Wakepath: boot script refused (%a)\n",
            WakepathRefusalName (WAKEPATH_REFUSAL::BootScriptStackBad)));
    WakepathStop (WAKEPATH_CODE_RESUME_FAILED);
    return;
  }
  (VOID) PeiReportStatusCode (EFI_PROGRESS_CODE, WAKEPATH_CODE_BOOT_SCRIPT);
  DEBUG ((DEBUG_INFO, "transfer control to Standalone Boot Script Executor\r\n"));
  CpuSwitchStack ((CPU_SWITCH_STACK_ENTRY) (UINTN) Executor->BootScriptExecutorEntrypoint, Context, ResumeState,
                  PhysicalAddressPointer (StackTop & ~0xFULL));
  // The executor comes back through S3ResumeBootOs, never here.
  DEBUG ((DEBUG_ERROR, "Wakepath: the boot-script executor returned\n"));
  WakepathStop (WAKEPATH_CODE_RESUME_FAILED);
}

EFI_STATUS EFIAPI S3RestoreConfig2 (EFI_PEI_S3_RESUME2_PPI *This) {
  DEBUG ((DEBUG_INFO, "Enter S3 PEIM\r\n"));
  UINT64 ContextAddress = 0;
  UINT64 ExecutorAddress = 0;
  UINTN Length = sizeof (ContextAddress);
  EFI_STATUS Status = RestoreLockBox (&gEfiAcpiVariableGuid, &ContextAddress, &Length);
  if (!EFI_ERROR (Status)) {
    Status = RestoreLockBox (&gEfiAcpiS3ContextGuid, NULL, NULL);
  }
  if (!EFI_ERROR (Status)) {
    Length = sizeof (ExecutorAddress);
    Status = RestoreLockBox (&gEfiBootScriptExecutorVariableGuid, &ExecutorAddress, &Length);
  }
  if (!EFI_ERROR (Status)) {
    Status = RestoreLockBox (&gEfiBootScriptExecutorContextGuid, NULL, NULL);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Wakepath: the S3 lock boxes could not be restored - %r\n", Status));
    ReportResumeFailed ();
    return Status;
  }
  WAKEPATH_REFUSAL Reason = WAKEPATH_REFUSAL::None;
  if ((ContextAddress == 0) || (ExecutorAddress == 0)) {
    Reason = WAKEPATH_REFUSAL::AddressZero;
  } else if (WakepathReadableRange (ContextAddress, sizeof (ACPI_S3_CONTEXT)) != WAKEPATH_REFUSAL::None ||
             WakepathReadableRange (ExecutorAddress, sizeof (BOOT_SCRIPT_EXECUTOR_VARIABLE)) != WAKEPATH_REFUSAL::None) {
    Reason = WAKEPATH_REFUSAL::AddressAbove4Gb;
  }
  if (Reason != WAKEPATH_REFUSAL::None) {
    DEBUG ((DEBUG_ERROR, "Wakepath: S3 context refused (%a)\n", WakepathRefusalName (Reason)));
    ReportResumeFailed ();
    return EFI_SECURITY_VIOLATION;
  }
  auto *Context = (ACPI_S3_CONTEXT *) PhysicalAddressPointer (ContextAddress);
  auto *Executor = (BOOT_SCRIPT_EXECUTOR_VARIABLE *) PhysicalAddressPointer (ExecutorAddress);

  UINT32 WakingVector = 0;
  if ((Context->AcpiFacsTable != 0) &&
      (WakepathReadableRange (Context->AcpiFacsTable, sizeof (ACPI_FACS)) == WAKEPATH_REFUSAL::None)) {
    WakingVector = ((const ACPI_FACS *) PhysicalAddressPointer (Context->AcpiFacsTable))->FirmwareWakingVector;
  }
  DEBUG ((DEBUG_INFO, "AcpiS3Context = %x\n", ContextAddress));
  DEBUG ((DEBUG_INFO, "Waking Vector = %x\n", WakingVector));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->AcpiFacsTable = %x\n", Context->AcpiFacsTable));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->IdtrProfile = %x\n", Context->IdtrProfile));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->S3NvsPageTableAddress = %x\n", Context->S3NvsPageTableAddress));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->S3DebugBufferAddress = %x\n", Context->S3DebugBufferAddress));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->BootScriptStackBase = %x\n", Context->BootScriptStackBase));
  DEBUG ((DEBUG_INFO, "AcpiS3Context->BootScriptStackSize = %x\n", Context->BootScriptStackSize));
  DEBUG ((DEBUG_INFO, "EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %x\n",
          Executor->BootScriptExecutorEntrypoint));

  Status = RestoreAllLockBoxInPlace ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Wakepath: a lock box was refused; the saved state is not trusted - %r\n", Status));
    ReportResumeFailed ();
    return Status;
  }

  const EFI_MMRAM_DESCRIPTOR *Smram = SmramDescriptor ();
  if (Smram != NULL) {
    SmmHandOver (Smram, Context, Executor);
  }
  S3ResumeExecuteBootScript (Context, Executor);
  ReportResumeFailed ();
  return EFI_LOAD_ERROR;
}

extern "C" EFI_STATUS EFIAPI WakepathEntryPoint (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  (VOID) AcpiTimerLibConstructor ();
  auto *Signature = (UINT32 *) PhysicalAddressPointer (LOCK_BOX_AREA_BASE);
  if (*Signature != LOCK_BOX_AREA_SIGNATURE) {
    *Signature = LOCK_BOX_AREA_SIGNATURE;
  }
  EFI_STATUS Status = PeiLibInstallPpi (&kS3ResumePpiList);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
