// The SEV-ES paths of the AP start-up: the hypervisor, not INIT and SIPI,
// starts and parks an SEV-ES guest's APs.  Before a wake-up the boot
// processor leaves a far jump to the wake-up buffer in the SEV work area
// for the reset code; a parked AP waits in an AP reset hold and, released,
// goes back to real mode and through the start-up code again.
#pragma once

#include "base/hw.h"
#include "pei/mp/mp_lib.h"

// The AP jump in the SEV work area: at +4 the bytes 2E FF 2E 0C B0 (a far
// jump through the pointer at +0xC), at +0xC the pointer: offset 0 and the
// wake-up buffer's segment.
#define SEV_WORK_AREA_AP_JUMP         0x04
#define SEV_WORK_AREA_AP_JUMP_POINTER 0x0C

// The GHCB exit that parks an AP until the hypervisor wakes it.
#define SVM_EXIT_AP_RESET_HOLD 0x80000004ULL

// Writes the AP jump to WakeupBuffer (below 1 MiB, 16-byte aligned).
VOID SevEsPlaceApResetJump (UINTN WakeupBuffer);

// The wake-up buffer with the APs' reset stacks (MaxCpus of
// SEV_ES_AP_RESET_STACK_SIZE bytes, rounded up to 4 KiB) right below it,
// searched as GetWakeupBuffer does; all ones when nothing fits.
// *ResetStackTop receives the top of the stacks.
UINTN SevEsGetWakeupBuffer (const VOID *HobList, UINTN WakeupBufferSize, UINT32 MaxCpus, UINTN BelowAddress,
                            UINTN *ResetStackTop);

// The first 16-bit code descriptor (code, D and L clear) and the first
// 32-bit one (code, D set, L clear) of the GDT at Gdtr; FALSE when either
// is missing.
BOOLEAN SevEsApResetSelectors (const IA32_DESCRIPTOR *Gdtr, UINT16 *Code16, UINT16 *Code32);

// Waits in AP reset holds through this processor's GHCB until the
// hypervisor reports a wake-up (a non-zero exit information 2).  On the
// first run the AP leaves the start-up code's count just before.
VOID SevEsWaitForWakeUp (MP_CPU_EXCHANGE_INFO *ExchangeInfo, BOOLEAN FirstRun);

// Where a woken AP goes back to the start-up code: the newest MP record,
// the wake-up buffer, the two code selectors and this AP's reset stack.
// FALSE when the AP is not in the record or the GDT lacks a selector.
struct SEV_ES_AP_RESET {
  UINTN BufferStart;
  UINT16 Code16;
  UINT16 Code32;
  UINTN StackStart;
};
BOOLEAN SevEsApResetArguments (MP_CPU_EXCHANGE_INFO *ExchangeInfo, SEV_ES_AP_RESET *Reset);

// An SEV-ES AP's park: reset holds until woken, then the real-mode switch
// into the start-up code.  Never returns.
[[noreturn]] VOID SevEsParkAp (MP_CPU_EXCHANGE_INFO *ExchangeInfo, BOOLEAN FirstRun);
