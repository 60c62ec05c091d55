// The end of the resume: where the boot-script executor returns, the checks
// of the FACS, and the transfer to the waking vector in the mode it needs.
// This phase runs in long mode, so a 64-bit vector is entered directly and
// a 32-bit one only after leaving long mode for protected mode without
// paging, as the ACPI waking conventions ask; the 16-bit one is entered by
// the routine the executor left for it.
#include "foundation/debug/debug.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/report_status_code.h"
#include "foundation/pei/services.h"
#include "pei/wakepath/wakepath.h"
#include "pi/ppi/signals.h"
#include "protocol/status_code.h"

namespace {

// The module's GDT: flat 32-bit code 0x10 and data 0x18, 16-bit code 0x28
// and data 0x30, 64-bit code 0x38.  Accessed bits are preset: the table may
// sit in read-only flash, where the processor could not set them.
alignas (16) const UINT64 mWakepathGdt[9] = {
    0,
    0,
    0x00CF9B000000FFFFULL,  // 0x10 flat 32-bit code
    0x00CF93000000FFFFULL,  // 0x18 flat data
    0,
    0x00009B000000FFFFULL,  // 0x28 16-bit code
    0x000093000000FFFFULL,  // 0x30 16-bit data
    0x00AF9B000000FFFFULL,  // 0x38 64-bit code
    0,
};
static_assert (sizeof (mWakepathGdt) - 1 == 0x47);

// The stack the waking vector starts on.
constexpr UINTN kWakeStackSize = 128;

const EFI_PEI_PPI_DESCRIPTOR kBootScriptFinishedList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                        &gS3BootScriptFinishedPpiGuid, NULL};
const EFI_PEI_PPI_DESCRIPTOR kEndOfPeiList = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiEndOfPeiSignalPpiGuid, NULL};

typedef VOID (EFIAPI *WAKE_TRANSFER_CONTROL) (UINT32 WakingVector, UINT32 Argument);

// The FACS of the S3 context, or NULL with the reason.
const ACPI_FACS *UsableFacs (const ACPI_S3_CONTEXT *Context, WAKEPATH_REFUSAL *Reason) {
  *Reason = WAKEPATH_REFUSAL::None;
  if (Context->AcpiFacsTable == 0) {
    *Reason = WAKEPATH_REFUSAL::FacsMissing;
    return NULL;
  }
  *Reason = WakepathReadableRange (Context->AcpiFacsTable, sizeof (ACPI_FACS));
  if (*Reason != WAKEPATH_REFUSAL::None) {
    return NULL;
  }
  const auto *Facs = (const ACPI_FACS *) PhysicalAddressPointer (Context->AcpiFacsTable);
  if (Facs->Signature != FACS_SIGNATURE) {
    *Reason = WAKEPATH_REFUSAL::FacsBadSignature;
  } else if ((Facs->FirmwareWakingVector == 0) && (Facs->XFirmwareWakingVector == 0)) {
    *Reason = WAKEPATH_REFUSAL::FacsNoWakingVector;
  }
  return *Reason == WAKEPATH_REFUSAL::None ? Facs : NULL;
}

VOID NoWakingVector (WAKEPATH_REFUSAL Reason) {
  DEBUG ((DEBUG_ERROR, "Wakepath: waking vector refused (%a)\n", WakepathRefusalName (Reason)));
  WakepathStop (WAKEPATH_CODE_NO_WAKING_VECTOR);
}

}  // namespace

const IA32_DESCRIPTOR *WakepathGdtr (IA32_DESCRIPTOR *Gdtr) {
  Gdtr->Limit = (UINT16) (sizeof (mWakepathGdt) - 1);
  Gdtr->Base = (UINTN) mWakepathGdt;
  return Gdtr;
}

VOID WakepathRetargetGates (const IA32_DESCRIPTOR *Idtr, UINT16 OldCs, UINT16 NewCs) {
  // A 64-bit gate: offset 15:0, selector, IST, type with the present bit,
  // offset 31:16, offset 63:32, reserved.
  constexpr UINTN kGateSize = 16;
  constexpr UINTN kSelectorAt = 2;
  constexpr UINTN kTypeAt = 5;
  if ((Idtr->Base == 0) || (OldCs == NewCs)) {
    return;
  }
  auto *Gate = (UINT8 *) Idtr->Base;
  for (UINTN Count = ((UINTN) Idtr->Limit + 1) / kGateSize; Count > 0; --Count, Gate += kGateSize) {
    UINT16 Selector = (UINT16) (Gate[kSelectorAt] | (Gate[kSelectorAt + 1] << 8));
    if (((Gate[kTypeAt] & 0x80) != 0) && (Selector == OldCs)) {
      Gate[kSelectorAt] = (UINT8) NewCs;
      Gate[kSelectorAt + 1] = (UINT8) (NewCs >> 8);
    }
  }
}

VOID WakepathStop (UINT32 Value) {
  (VOID) PeiReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MAJOR, Value);
  DEBUG ((DEBUG_ERROR, "Wakepath: S3 resume stopped\n"));
  volatile UINTN Leave = 0;
  while (Leave == 0) {
    CpuDisableInterrupts ();
    CpuDeadLoop (&Leave);
  }
}

VOID EFIAPI S3ResumeBootOs (VOID *ContextArgument, VOID *ResumeStateArgument) {
  auto *Context = (ACPI_S3_CONTEXT *) ContextArgument;
  auto *ResumeState = (PEI_S3_RESUME_STATE *) ResumeStateArgument;
  IA32_DESCRIPTOR Idtr;
  Idtr.Limit = ResumeState->Idtr.Limit;
  Idtr.Base = (UINTN) ResumeState->Idtr.Base;
  CpuWriteIdtr (&Idtr);
  if (ResumeState->ReturnStatus != 0) {
    (VOID) PeiReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MINOR, WAKEPATH_CODE_BOOT_SCRIPT_FAILED);
  }
  EFI_STATUS Status = PeiLibInstallPpi (&kBootScriptFinishedList);
  ASSERT_EFI_ERROR (Status);

  WAKEPATH_REFUSAL Reason;
  const ACPI_FACS *Facs = UsableFacs (Context, &Reason);
  if (Facs == NULL) {
    NoWakingVector (Reason);
    return;
  }

  Status = PeiLibInstallPpi (&kEndOfPeiList);
  ASSERT_EFI_ERROR (Status);
  DEBUG ((DEBUG_INFO, "Signal EndOfS3Resume\n"));
  SignalGuidToMm (&gEndOfS3ResumeSignalGuid);
  (VOID) PeiReportStatusCode (EFI_PROGRESS_CODE, WAKEPATH_CODE_OS_WAKE);

  // The FACS is read once into locals: the vectors cannot change between
  // the check and the jump.
  UINT64 XVector = Facs->XFirmwareWakingVector;
  UINT32 Vector = Facs->FirmwareWakingVector;
  BOOLEAN Wake64 = (BOOLEAN) ((Facs->Version >= 2) && ((Facs->Flags & FACS_FLAG_64BIT_WAKE_SUPPORTED) != 0) &&
                              ((Facs->OspmFlags & FACS_OSPM_FLAG_64BIT_WAKE) != 0));
  if (XVector != 0) {
    auto *Stack = (UINT8 *) PeiPoolAllocZeroed (kWakeStackSize + 16);
    if (Stack == NULL) {
      NoWakingVector (WAKEPATH_REFUSAL::None);
      return;
    }
    UINTN StackTop = ((UINTN) Stack + kWakeStackSize + 15) & ~(UINTN) 0xF;
    DEBUG ((DEBUG_INFO, "%a() Stack Base: 0x%x, Stack Size: 0x%x\n", "S3ResumeBootOs", (UINT64) (UINTN) Stack,
            (UINT64) kWakeStackSize));
    if (Wake64) {
      DEBUG ((DEBUG_INFO, "Transfer to 64bit OS waking vector - %x\r\n", XVector));
      CpuSwitchStack ((CPU_SWITCH_STACK_ENTRY) (UINTN) XVector, NULL, NULL, (VOID *) StackTop);
    } else {
      // The stack is PEI pool, which on a resume lies in the reserved
      // memory below 4 GiB; the vector is the operating system's word.
      if (XVector > 0xFFFFFFFFULL) {
        NoWakingVector (WAKEPATH_REFUSAL::WakingVectorAbove4Gb);
        return;
      }
      DEBUG ((DEBUG_INFO, "Transfer to 32bit OS waking vector - %x\r\n", XVector));
      IA32_DESCRIPTOR Gdtr;
      CpuEnterProtectedMode (WakepathGdtr (&Gdtr), WAKEPATH_CODE32_SELECTOR, WAKEPATH_DATA_SELECTOR, (UINT32) XVector,
                             (UINT32) StackTop);
    }
  } else {
    DEBUG ((DEBUG_INFO, "Transfer to 16bit OS waking vector - %x\r\n", (UINT64) Vector));
    if (ResumeState->AsmTransferControl == 0) {
      NoWakingVector (WAKEPATH_REFUSAL::NoTransferRoutine);
      return;
    }
    ((WAKE_TRANSFER_CONTROL) (UINTN) ResumeState->AsmTransferControl) (Vector, 0);
  }
  DEBUG ((DEBUG_ERROR, "Wakepath: the waking vector returned\n"));
  WakepathStop (WAKEPATH_CODE_NO_WAKING_VECTOR);
}
