// The firmware DXE IPL stand-in's part of the S3 cycle (see
// platform/sec/s3_scenario.h): the fw_cfg request, the suspend, the
// boot-script executor the resume enters, and the stubs at the waking
// vectors, which run outside any image and so are assembly (the 64-bit one
// checks in C++ once on a stack of its own).
#include "platform/sec/s3_scenario.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/pci_lib.h"
#include "foundation/pei/services.h"
#include "foundation/pei/synchronization.h"
#include "pei/platform/fw_cfg.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/tpm_registers.h"
#include "pi/ppi/mp_services.h"
#include "pi/ppi/s3_resume.h"
#include "pi/s3_records.h"
#include "platform/sec/firmware/debug_exit.h"

#define S3_TEXT(x) S3_VALUE (x)
#define S3_VALUE(x) #x

extern "C" {
VOID EFIAPI S3BootScriptExecutorEntry (VOID *Context, VOID *ResumeState);
VOID WakeStub64 (VOID);
VOID EFIAPI WakeCheck64 (UINT16 CodeSelector);
extern const UINT8 WakeStub32[];
// The executor's routine that enters a 16-bit waking vector, and the 16-bit
// stub, copied together to S3_REAL_MODE_STUB (they run there only).
extern const UINT8 S3RealModeThunk[];
extern const UINT8 S3RealModeStub16[];
extern const UINT8 S3RealModeThunkEnd[];
}

namespace {

// Longest HOB list walked for the MP data HOB.
constexpr UINTN kMaxHobListBytes = 0x100000;

// Where the copies of the real-mode thunk and the 16-bit stub lie.
UINT64 RealModeCopy (const UINT8 *Label) { return S3_REAL_MODE_STUB + (UINT64) (Label - S3RealModeThunk); }

// TPM2_Shutdown(TPM_SU_STATE), as an operating system sends it before a
// suspend: the TPM keeps its state, and TPM2_Startup(STATE) on the wake
// resumes it instead of starting clear.
VOID ShutdownTpmForSuspend () {
  TpmSettleInterfaceTokens ();
  UINT8 Type = PeiPcdGet8 (kPcdTpmInterfaceType);
  if (Type == TpmInterfaceNone || Type == TpmInterfaceUnknown) {
    DEBUG ((DEBUG_INFO, "DXE IPL stand-in: no TPM to shut down\n"));
    return;
  }
  const UINT8 Shutdown[] = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x45, 0x00, 0x01};
  UINT8 Response[16];
  UINT32 ResponseSize = sizeof (Response);
  EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Shutdown), Shutdown, &ResponseSize, Response);
  UINT32 Code = EFI_ERROR (Status) || ResponseSize < 10 ? 0xFFFFFFFFu : TpmBe32 (Response + 6);
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: TPM2_Shutdown(STATE) %r, response code 0x%x\n", Status, Code));
}

// What a procedure run through the MP services on the resume saw.  On the
// caller's stack: this module runs in place and cannot write its globals.
struct AP_CALL {
  const EFI_PEI_SERVICES **Services;
  EFI_PEI_MP_SERVICES_PPI *Mp;
  volatile UINT32 Ran;
  volatile UINT32 Marked;  // one bit per processor number below 32
};

VOID EFIAPI MarkProcessor (VOID *Argument) {
  auto *Call = (AP_CALL *) Argument;
  UINTN Number = 32;
  if (!EFI_ERROR (Call->Mp->WhoAmI (Call->Services, Call->Mp, &Number)) && Number < 32) {
    UINT32 Old;
    do {
      Old = Call->Marked;
    } while (InterlockedCompareExchange32 (&Call->Marked, Old, Old | (1u << Number)) != Old);
  }
  InterlockedIncrement32 (&Call->Ran);
}

// The MP services on the resume, before the S3 resume PPI takes over: the
// processor count and one procedure on every AP.
VOID CallEveryApOnResume () {
  AP_CALL Call = {PeiServicesTable (), NULL, 0, 0};
  if (EFI_ERROR (PeiLibLocatePpi (&gEfiPeiMpServicesPpiGuid, 0, NULL, (VOID **) &Call.Mp))) {
    DEBUG ((DEBUG_ERROR, "DXE IPL stand-in: no MP services on the resume\n"));
    return;
  }
  UINTN Count = 0, Enabled = 0;
  EFI_STATUS Status = Call.Mp->GetNumberOfProcessors (Call.Services, Call.Mp, &Count, &Enabled);
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: MP services on the resume: %d processors (%r)\n", (UINT32) Count, Status));
  if (EFI_ERROR (Status) || Count < 2) {
    return;
  }
  Status = Call.Mp->StartupAllAPs (Call.Services, Call.Mp, MarkProcessor, FALSE, 10000000, &Call);
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: StartupAllAPs %r, the procedure ran %d times, on processors 0x%x\n", Status,
          Call.Ran, Call.Marked));
}

}  // namespace

S3_WAKE_MODE S3WakeModeRequested (VOID) {
  UINT16 Key;
  UINTN Size;
  if (EFI_ERROR (QemuFwCfgLocateItem ("opt/vantor/s3-wake", &Key, &Size)) || (Size < 2) || (Size > 3)) {
    return S3_WAKE_MODE::None;
  }
  CHAR8 Text[3] = {0, 0, 0};
  QemuFwCfgSetSelector (Key);
  QemuFwCfgReadData (Size, Text);
  if ((Text[0] == '6') && (Text[1] == '4')) return S3_WAKE_MODE::Wake64;
  if ((Text[0] == '3') && (Text[1] == '2')) return S3_WAKE_MODE::Wake32;
  if ((Text[0] == '1') && (Text[1] == '6')) return S3_WAKE_MODE::Wake16;
  return S3_WAKE_MODE::None;
}

VOID S3PrepareAndSuspend (S3_WAKE_MODE Mode) {
  VOID *HobList = NULL;
  (VOID) PeiLibGetHobList (&HobList);
  S3_SAVE_INPUT Input = {(UINT64) (UINTN) S3BootScriptExecutorEntry, 0, 0, FALSE,
                         HobList != NULL ? S3MpRecordInHobList (HobList, kMaxHobListBytes) : 0};
  const CHAR8 *Name = "64-bit";
  switch (Mode) {
    case S3_WAKE_MODE::Wake64:
      Input.XWakingVector = (UINT64) (UINTN) WakeStub64;
      Input.Ask64BitWake = TRUE;
      break;
    case S3_WAKE_MODE::Wake32:
      Name = "32-bit";
      Input.XWakingVector = (UINT64) (UINTN) WakeStub32;
      break;
    default:
      Name = "16-bit";
      Input.WakingVector = (UINT32) RealModeCopy (S3RealModeStub16);
      break;
  }
  S3SaveForResume (&Input);
  MemCopy ((VOID *) (UINTN) S3_REAL_MODE_STUB, S3RealModeThunk, (UINTN) (S3RealModeThunkEnd - S3RealModeThunk));
  const auto *Facs = (const ACPI_FACS *) (UINTN) S3_FACS;

  ShutdownTpmForSuspend ();
  UINT16 PmBase = PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2)) == 0x29C0 ? 0x600 : 0xB000;
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: S3 prepared for a %a waking vector at 0x%lx; suspending\n", Name,
          Facs->XFirmwareWakingVector != 0 ? Facs->XFirmwareWakingVector : (UINT64) Facs->FirmwareWakingVector));
  // SLP_TYP 1 is S3 in the sleep states QEMU's ACPI tables give; SLP_EN.
  UINT16 Control = PortRead16 ((UINT16) (PmBase + 4));
  PortWrite16 ((UINT16) (PmBase + 4), (UINT16) ((Control & ~0x3C00u) | (1u << 10) | (1u << 13)));
  for (UINTN Spin = 0; Spin < 200000000; Spin++) {
    CpuPause ();
  }
  DEBUG ((DEBUG_ERROR, "DXE IPL stand-in: the chipset did not suspend\n"));
}

VOID S3ResumeFromDxeIpl (VOID) {
  VOID *Ppi = NULL;
  if (EFI_ERROR (PeiLibLocatePpi (&gEfiPeiS3Resume2PpiGuid, 0, NULL, &Ppi))) {
    return;
  }
  CallEveryApOnResume ();
  DEBUG ((DEBUG_INFO, "DXE IPL stand-in: S3 resume through the S3 resume PPI\n"));
  auto *Resume = (EFI_PEI_S3_RESUME2_PPI *) Ppi;
  EFI_STATUS Status = Resume->S3RestoreConfig2 (Resume);
  DEBUG ((DEBUG_ERROR, "DXE IPL stand-in: the S3 resume returned - %r\n", Status));
  SecDebugExit (S3_EXIT_RESUME_FAILED);
}

extern "C" VOID EFIAPI S3BootScriptExecutorEntry (VOID *Context, VOID *ResumeStateArgument) {
  auto *ResumeState = (PEI_S3_RESUME_STATE *) ResumeStateArgument;
  DEBUG ((DEBUG_INFO, "boot-script executor: entered with the resume state at 0x%lx\n", (UINT64) (UINTN) ResumeState));
  // Asked for by a test: an exception on the resume path after the resume
  // module switched to its own GDT, which the PEI handlers must report.
  UINT16 Key;
  UINTN Size;
  if (!EFI_ERROR (QemuFwCfgLocateItem ("opt/vantor/s3-fault", &Key, &Size))) {
    DEBUG ((DEBUG_INFO, "boot-script executor: raising #UD with cs 0x%x\n", (UINT32) CpuReadCs ()));
    __asm__ __volatile__ ("ud2");
  }
  UINTN Count = 0;
  BOOT_SCRIPT_REFUSAL Reason = S3RunBootScript (&Count);
  if (Reason == BOOT_SCRIPT_REFUSAL::None) {
    DEBUG ((DEBUG_INFO, "boot-script executor: %d records run\n", (UINT32) Count));
  } else {
    DEBUG ((DEBUG_ERROR, "boot-script executor: script refused (%a) after %d records\n",
            BootScriptRefusalName (Reason), (UINT32) Count));
  }
  ResumeState->ReturnStatus = Reason == BOOT_SCRIPT_REFUSAL::None ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  ResumeState->AsmTransferControl = RealModeCopy (S3RealModeThunk);
  CpuSwitchStack ((CPU_SWITCH_STACK_ENTRY) (UINTN) ResumeState->ReturnEntryPoint, Context, ResumeState,
                  (VOID *) (UINTN) ResumeState->ReturnStackPointer);
  SecDebugExit (S3_EXIT_RESUME_FAILED);
}

// The 64-bit stub's checks, on a stack of its own.
extern "C" VOID EFIAPI WakeCheck64 (UINT16 CodeSelector) {
  BOOLEAN LongMode = (BOOLEAN) ((MsrRead (0xC0000080) & 0x400) != 0);
  BOOLEAN Paging = (BOOLEAN) ((CpuReadCr0 () & 0x80000000u) != 0);
  BOOLEAN Script, Cmos, Box;
  S3ResumeMarks (&Script, &Cmos, &Box);
  DEBUG ((DEBUG_INFO, "wake stub: 64-bit vector reached: cs 0x%x, long mode %d, paging %d, boot script %d, cmos %d, lock box %d\n",
          (UINT32) CodeSelector, LongMode, Paging, Script, Cmos, Box));
  BOOLEAN Ok = (BOOLEAN) ((CodeSelector == 0x38) && LongMode && Paging && Script && Cmos && Box);
  DEBUG ((DEBUG_INFO, "wake stub: %a\n", Ok ? "state as expected" : "state NOT as expected"));
  SecDebugExit (Ok ? S3_EXIT_WAKE_OK : S3_EXIT_WAKE_WRONG);
}

// The stubs.  The 64-bit one takes a stack of its own (the resume gives it
// 128 bytes) and checks in C++; the 32-bit one runs in protected mode
// without paging, so it is all assembly: each failed check sets a bit, and
// the verdict and the bits go to the debug port.
asm (R"(
  .text
  .globl WakeStub64
WakeStub64:
  movq $)" S3_TEXT (S3_STUB_STACK_TOP) R"(, %rsp
  subq $32, %rsp
  movw %cs, %cx
  movzwl %cx, %ecx
  callq WakeCheck64
1:
  hlt
  jmp 1b

  .globl WakeStub32
  .code32
WakeStub32:
  movl $)" S3_TEXT (S3_STUB_STACK_TOP) R"(, %esp
  xorl %edi, %edi
  movl %cr0, %eax
  testl $0x80000000, %eax
  jz 2f
  orl $0x01, %edi
2:
  testl $1, %eax
  jnz 3f
  orl $0x02, %edi
3:
  movw %cs, %ax
  cmpw $0x10, %ax
  je 4f
  orl $0x04, %edi
4:
  movw %ds, %ax
  cmpw $0x18, %ax
  je 5f
  orl $0x08, %edi
5:
  movl $0xC0000080, %ecx
  rdmsr
  testl $0x500, %eax
  jz 6f
  orl $0x10, %edi
6:
  cmpl $)" S3_TEXT (S3_SCRIPT_VALUE) R"(, )" S3_TEXT (S3_SCRIPT_MARKER) R"(
  je 7f
  orl $0x20, %edi
7:
  cmpl $0x6B636F6C, )" S3_TEXT (S3_MARKER_BOX) R"(
  je 8f
  orl $0x40, %edi
8:
  call 9f
9:
  popl %ebp
  movw $0x402, %dx
  leal (WakeStub32Ok - 9b)(%ebp), %esi
  movb $)" S3_TEXT (S3_EXIT_WAKE_OK) R"(, %bl
  testl %edi, %edi
  jz 10f
  leal (WakeStub32Wrong - 9b)(%ebp), %esi
  movb $)" S3_TEXT (S3_EXIT_WAKE_WRONG) R"(, %bl
10:
  lodsb
  testb %al, %al
  jz 11f
  outb %al, %dx
  jmp 10b
11:
  movl %edi, %eax
  shrl $4, %eax
  andl $0xF, %eax
  movb (WakeStub32Hex - 9b)(%ebp, %eax), %al
  outb %al, %dx
  movl %edi, %eax
  andl $0xF, %eax
  movb (WakeStub32Hex - 9b)(%ebp, %eax), %al
  outb %al, %dx
  movb $0x0A, %al
  outb %al, %dx
  movb %bl, %al
  movw $)" S3_TEXT (SEC_DEBUG_EXIT_PORT) R"(, %dx
  outb %al, %dx
12:
  hlt
  jmp 12b
WakeStub32Ok:
  .asciz "wake stub: 32-bit vector reached in protected mode without paging, cs 0x10, ds 0x18; failed checks 0x"
WakeStub32Wrong:
  .asciz "wake stub: 32-bit vector reached in the wrong state; failed checks 0x"
WakeStub32Hex:
  .ascii "0123456789ABCDEF"
  .code64
)");

// AsmTransferControl (rcx waking vector), entered in long mode from the
// resume's copy at S3_REAL_MODE_STUB: its own GDT; compatibility mode, where
// paging can be turned off and long mode left; 16-bit protected mode
// through a code segment based at the copy; real mode; and a far return to
// vector >> 4 : vector & 0xF, on a stack just below the copy.  Then the
// 16-bit stub: it checks real mode, its CS:IP, the boot script's write and
// the in-place box, and reports as the 32-bit stub does.
asm (R"(
  .text
  .globl S3RealModeThunk
  .globl S3RealModeStub16
  .globl S3RealModeThunkEnd
  .code64
  .balign 16
S3RealModeThunk:
  cli
  movl %ecx, %ebx
  lgdt S3ThunkGdtr(%rip)
  pushq $0x08
  leaq S3Thunk32(%rip), %rax
  pushq %rax
  lretq
  .code32
S3Thunk32:
  movl %cr0, %eax
  andl $0x7FFFFFFF, %eax
  movl %eax, %cr0
  movl $0xC0000080, %ecx
  rdmsr
  andl $0xFFFFFEFF, %eax
  wrmsr
  movl %cr4, %eax
  andl $0xFFFFFFDF, %eax
  movl %eax, %cr4
  movw $0x20, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw %ax, %ss
  ljmpl $0x18, $(S3Thunk16 - S3RealModeThunk)
  .code16
S3Thunk16:
  movl %cr0, %eax
  andl $0xFFFFFFFE, %eax
  movl %eax, %cr0
  ljmp $()" S3_TEXT (S3_REAL_MODE_STUB) R"( >> 4), $(S3ThunkReal - S3RealModeThunk)
S3ThunkReal:
  xorw %ax, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %fs
  movw %ax, %gs
  movw $(()" S3_TEXT (S3_REAL_MODE_STUB) R"( >> 4) - 0x1000), %ax
  movw %ax, %ss
  movw $0xFFF0, %sp
  movl %ebx, %eax
  shrl $4, %eax
  pushw %ax
  andw $0xF, %bx
  pushw %bx
  lretw

  .balign 8
S3ThunkGdt:
  .quad 0
  .quad 0x00CF9B000000FFFF       # 0x08 flat 32-bit code
  .quad 0x00CF93000000FFFF       # 0x10 flat data
  .quad 0x00009B000000FFFF + ((()" S3_TEXT (S3_REAL_MODE_STUB) R"( >> 16) & 0xFF) << 32)  # 0x18 16-bit code at the copy
  .quad 0x000093000000FFFF       # 0x20 16-bit data
S3ThunkGdtr:
  .word 0x27
  .quad )" S3_TEXT (S3_REAL_MODE_STUB) R"( + (S3ThunkGdt - S3RealModeThunk)

  .balign 16
S3RealModeStub16:
  xorw %di, %di
  movl %cr0, %eax
  testb $1, %al
  jz 1f
  orw $0x01, %di
1:
  movw %cs, %ax
  cmpw $(()" S3_TEXT (S3_REAL_MODE_STUB) R"( + (S3RealModeStub16 - S3RealModeThunk)) >> 4), %ax
  je 2f
  orw $0x02, %di
2:
  call 3f
3:
  popw %bp
  cmpw $(3b - S3RealModeStub16), %bp
  je 4f
  orw $0x04, %di
4:
  movw $()" S3_TEXT (S3_SCRIPT_MARKER) R"( >> 4), %ax
  movw %ax, %ds
  cmpl $)" S3_TEXT (S3_SCRIPT_VALUE) R"(, ()" S3_TEXT (S3_SCRIPT_MARKER) R"( & 0xF)
  je 5f
  orw $0x08, %di
5:
  movw $()" S3_TEXT (S3_MARKER_BOX) R"( >> 4), %ax
  movw %ax, %ds
  cmpl $0x6B636F6C, ()" S3_TEXT (S3_MARKER_BOX) R"( & 0xF)
  je 6f
  orw $0x10, %di
6:
  movw %cs, %ax
  movw %ax, %ds
  movw $0x402, %dx
  movw $(S3Stub16Ok - S3RealModeStub16), %si
  movb $)" S3_TEXT (S3_EXIT_WAKE_OK) R"(, %bl
  testw %di, %di
  jz 7f
  movw $(S3Stub16Wrong - S3RealModeStub16), %si
  movb $)" S3_TEXT (S3_EXIT_WAKE_WRONG) R"(, %bl
7:
  lodsb
  testb %al, %al
  jz 8f
  outb %al, %dx
  jmp 7b
8:
  movw %di, %ax
  shrw $4, %ax
  andw $0xF, %ax
  movw %ax, %si
  movb (S3Stub16Hex - S3RealModeStub16)(%si), %al
  outb %al, %dx
  movw %di, %ax
  andw $0xF, %ax
  movw %ax, %si
  movb (S3Stub16Hex - S3RealModeStub16)(%si), %al
  outb %al, %dx
  movb $0x0A, %al
  outb %al, %dx
  movb %bl, %al
  movw $)" S3_TEXT (SEC_DEBUG_EXIT_PORT) R"(, %dx
  outb %al, %dx
9:
  hlt
  jmp 9b
S3Stub16Ok:
  .asciz "wake stub: 16-bit vector reached in real mode at its CS:IP; failed checks 0x"
S3Stub16Wrong:
  .asciz "wake stub: 16-bit vector reached in the wrong state; failed checks 0x"
S3Stub16Hex:
  .ascii "0123456789ABCDEF"
S3RealModeThunkEnd:
  .code64
)");
