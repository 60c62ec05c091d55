// The SEV-ES AP start-up paths: the AP jump the reset code takes, the
// reset stacks below the wake-up buffer, and the park of an AP in the
// hypervisor's AP reset hold with its way back through real mode.
#include "pei/mp/mp_startup_sev.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "pei/mp/mp_startup_code.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pei/sev/vc_handler.h"

namespace {

// Prepares the SEV-ES start-up on the boot processor's side and runs the park on the AP's side.
// The boot side finds one block for stacks and buffer and writes the jump that leads to the
// buffer. The AP side loops in SevEsParkAp: hold through the GHCB, gather the buffer, selectors
// and stack, then switch to real mode. Both sides meet in the CPU_MP_DATA record, which holds the
// buffer address and the stack top.
constexpr UINTN kPage = 0x1000;
constexpr UINT8 kFarJumpThroughPointer[] = {0x2E, 0xFF, 0x2E, 0x0C, 0xB0};  // jmp far cs:[0xB00C]

// Descriptor fields: the type's code bit, the code/data (S) bit, L and D.
constexpr UINT64 kDescriptorCode = 1ull << 43;
constexpr UINT64 kDescriptorCodeOrData = 1ull << 44;
constexpr UINT64 kDescriptorLong = 1ull << 53;
constexpr UINT64 kDescriptorDefault32 = 1ull << 54;

// Alignment must be a power of two for the mask to work: 0x396 becomes 0x1000, while 0 and 0x1000
// stay as they are.
UINTN AlignUp (UINTN Value, UINTN Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

}  // namespace

VOID SevEsPlaceApResetJump (UINTN WakeupBuffer) {
  auto *Area = (UINT8 *) PhysicalAddressPointer (SEV_WORK_AREA_ADDRESS);
  MemCopy (Area + SEV_WORK_AREA_AP_JUMP, kFarJumpThroughPointer, sizeof (kFarJumpThroughPointer));
  // A real-mode far pointer stores the offset first, then the segment: 0x9F000 gives 0 and 0x9F00.
  UINT16 Pointer[2] = {0, (UINT16) (WakeupBuffer >> 4)};
  MemCopy (Area + SEV_WORK_AREA_AP_JUMP_POINTER, Pointer, sizeof (Pointer));
}

UINTN SevEsGetWakeupBuffer (const VOID *HobList, UINTN WakeupBufferSize, UINT32 MaxCpus, UINTN BelowAddress,
                            UINTN *ResetStackTop) {
  UINTN StackBytes = AlignUp ((UINTN) MaxCpus * SEV_ES_AP_RESET_STACK_SIZE, kPage);
  UINTN Start = GetWakeupBuffer (HobList, StackBytes + AlignUp (WakeupBufferSize, kPage), BelowAddress);
  // On failure *ResetStackTop is left unwritten, so callers must test the result first.
  if (Start == ~(UINTN) 0) {
    return Start;
  }
  // One search for both keeps the stacks below the buffer by construction.
  UINTN Buffer = Start + StackBytes;
  *ResetStackTop = Buffer;
  return Buffer;
}

BOOLEAN SevEsApResetSelectors (const IA32_DESCRIPTOR *Gdtr, UINT16 *Code16, UINT16 *Code32) {
  // Limit is the offset of the last valid byte, hence the + 1; a partial entry at the end is not
  // read.
  UINTN Count = ((UINTN) Gdtr->Limit + 1) / sizeof (UINT64);
  const auto *Gdt = (const UINT8 *) Gdtr->Base;
  BOOLEAN Found16 = FALSE, Found32 = FALSE;
  for (UINTN Index = 0; Index < Count && !(Found16 && Found32); ++Index) {
    UINT64 Descriptor;
    MemCopy (&Descriptor, Gdt + Index * sizeof (UINT64), sizeof (Descriptor));
    // A system descriptor (a TSS) has type bits like code; only code
    // segments qualify.
    if ((Descriptor & (kDescriptorCodeOrData | kDescriptorCode)) != (kDescriptorCodeOrData | kDescriptorCode) ||
        (Descriptor & kDescriptorLong) != 0) {
      continue;
    }
    if ((Descriptor & kDescriptorDefault32) == 0 && !Found16) {
      *Code16 = (UINT16) (Index * sizeof (UINT64));
      Found16 = TRUE;
    } else if ((Descriptor & kDescriptorDefault32) != 0 && !Found32) {
      *Code32 = (UINT16) (Index * sizeof (UINT64));
      Found32 = TRUE;
    }
  }
  // If the assertion returns, the caller still gets FALSE, and one of the two outputs may already
  // have been written.
  ASSERT_AS (Found16 && Found32, "Index != GdtEntryCount");
  return Found16 && Found32;
}

VOID SevEsWaitForWakeUp (MP_CPU_EXCHANGE_INFO *ExchangeInfo, BOOLEAN FirstRun) {
  auto *Ghcb = (UINT8 *) PhysicalAddressPointer (MsrRead (MSR_SEV_ES_GHCB) & ~(UINT64) 0xFFF);
  for (;;) {
    BOOLEAN Interrupts;
    GhcbPrepare (Ghcb, &Interrupts);
    // Leaving the count only once the GHCB is prepared keeps the AP counted until just before its
    // exit. Clearing FirstRun stops a repeated hold from subtracting again.
    if (FirstRun) {
      __atomic_sub_fetch ((volatile UINT64 *) (UINTN) &ExchangeInfo->NumApsExecuting, 1, __ATOMIC_SEQ_CST);
      FirstRun = FALSE;
    }
    UINT64 Event = GhcbExit (Ghcb, SVM_EXIT_AP_RESET_HOLD, 0, 0);
    UINT64 ExitInfo2;
    // Read while the GHCB is still held, since the release ends this use of it.
    MemCopy (&ExitInfo2, Ghcb + GHCB_SW_EXIT_INFO2, sizeof (ExitInfo2));
    GhcbRelease (Ghcb, Interrupts);
    if (Event == 0 && ExitInfo2 != 0) {
      return;
    }
  }
}

BOOLEAN SevEsApResetArguments (MP_CPU_EXCHANGE_INFO *ExchangeInfo, SEV_ES_AP_RESET *Reset) {
  auto *Mp = (CPU_MP_DATA *) (UINTN) ExchangeInfo->CpuMpData;
  // The exchange block may name an older record, so the chain is followed on each wake-up to reach
  // the current one.
  while (Mp->NewCpuMpData != nullptr) {
    Mp = Mp->NewCpuMpData;
  }
  UINT32 Number = 0;
  BOOLEAN Found = FindProcessorNumber (Mp, &Number);
  ASSERT_AS (Found, "!EFI_ERROR (Status)");
  IA32_DESCRIPTOR Gdtr;
  CpuReadGdtr (&Gdtr);
  if (!Found || !SevEsApResetSelectors (&Gdtr, &Reset->Code16, &Reset->Code32)) {
    return FALSE;
  }
  Reset->BufferStart = Mp->WakeupBuffer;
  // Stacks grow down, so processor N starts N slots below the top; number 0 starts at the top
  // itself.
  Reset->StackStart = Mp->SevEsApResetStackTop - (UINTN) Number * SEV_ES_AP_RESET_STACK_SIZE;
  return TRUE;
}

VOID SevEsParkAp (MP_CPU_EXCHANGE_INFO *ExchangeInfo, BOOLEAN FirstRun) {
  for (;;) {
    SevEsWaitForWakeUp (ExchangeInfo, FirstRun);
    FirstRun = FALSE;
    SEV_ES_AP_RESET Reset;
    // Without a full set of arguments the AP goes back to holding instead of jumping.
    if (SevEsApResetArguments (ExchangeInfo, &Reset)) {
      AsmApResetToRealMode (Reset.BufferStart, Reset.Code16, Reset.Code32, Reset.StackStart);
    }
  }
}
