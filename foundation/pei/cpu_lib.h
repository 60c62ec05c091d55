// Processor helpers of the PEI images: interrupt state, caches, descriptor
// tables, CPUID, stack switching, small arithmetic and checksums, and port
// and MMIO accesses with the alignment checks the images keep.
#pragma once

#include "base/hw.h"
#include "uefi/types.h"

// Interrupt state.  Save-and-disable returns whether interrupts were on.
BOOLEAN CpuInterruptsEnabled (VOID);
BOOLEAN CpuSaveAndDisableInterrupts (VOID);
BOOLEAN CpuSetInterruptState (BOOLEAN InterruptState);

// sgdt into Gdtr, which must not be NULL.
VOID CpuGdtrRead (IA32_DESCRIPTOR *Gdtr);

// Caches on (write back and invalidate, then clear CD and NW) and off (set
// CD, clear NW, then write back and invalidate); TLB flush by reloading CR3.
VOID CpuCacheEnable (VOID);
VOID CpuCacheDisable (VOID);
VOID CpuTlbFlush (VOID);

// CPUID into the outputs that are not NULL; returns the leaf.
UINT32 CpuIdLeaf (UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 CpuIdLeafEx (UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// Endless pause loop on a volatile zero: the end of a failed assertion.
VOID CpuStop (VOID);

// The switch from 32-bit to 64-bit paging is not available in this 64-bit
// phase: after the argument checks the call stops at an assertion.
VOID CpuEnable64BitPagingAndJump (UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2, UINT64 NewStack);

// Calls EntryPoint (Context1, Context2) on NewStack (16-byte aligned top of
// the new stack).  A return of the entry stops at an assertion.
VOID SwitchStack (CPU_SWITCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);

// Nothing to do on this processor beyond the range check; returns Address.
VOID *InvalidateInstructionCacheRange (VOID *Address, UINTN Length);

// Index of the highest set bit, -1 for 0.
INTN HighBitSet32 (UINT32 Operand);
INTN HighBitSet64 (UINT64 Operand);
// The largest power of two not above Operand; 0 for 0.
UINT64 PowerOfTwoBelow64 (UINT64 Operand);
// Shifts by Count, which must be below 64.
UINT64 ShiftLeftU64 (UINT64 Operand, UINTN Count);
UINT64 ShiftRightU64 (UINT64 Operand, UINTN Count);

// Sum of the bytes (modulo 256) and of the 32-bit words (modulo 2^32).
UINT8 Sum8 (const UINT8 *Buffer, UINTN Length);
UINT32 Sum32 (const UINT32 *Buffer, UINTN Length);

// Case-insensitive ASCII compare ('a'-'z' as upper case): the difference of
// the first differing folded characters, 0 when equal.
INTN AsciiStrCaseCompare (const CHAR8 *FirstString, const CHAR8 *SecondString);

// Port and MMIO accesses; the 32-bit forms assert 4-byte alignment.
UINT8 IoRead8 (UINTN Port);
UINT16 IoRead16 (UINTN Port);
UINT32 IoRead32 (UINTN Port);
UINT8 IoWrite8 (UINTN Port, UINT8 Value);
UINT16 IoWrite16 (UINTN Port, UINT16 Value);
UINT32 IoWrite32 (UINTN Port, UINT32 Value);
UINT32 MmioRead32Checked (UINTN Address);
UINT32 MmioWrite32Checked (UINTN Address, UINT32 Value);
