// The lowest hardware-access routines: the only code that differs between the
// firmware build and the host build.
//
// In firmware each routine is one or a few instructions (foundation/base/x64).
// On the host the same symbols are provided by the emulated machine
// (platform/machine), since a Linux process cannot execute port I/O, MSR or
// descriptor-table instructions.  Everything above this seam is shared.
#pragma once

#include "uefi/types.h"

extern "C" {

// Single port accesses (in / out).  Each returns the value read or written.
UINT8 PortRead8 (UINT16 Port);
UINT16 PortRead16 (UINT16 Port);
UINT32 PortRead32 (UINT16 Port);
UINT8 PortWrite8 (UINT16 Port, UINT8 Value);
UINT16 PortWrite16 (UINT16 Port, UINT16 Value);
UINT32 PortWrite32 (UINT16 Port, UINT32 Value);

// Repeated string port accesses (cld; rep ins / rep outs) of Count units.
VOID PortReadString8 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortReadString16 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortReadString32 (UINT16 Port, UINTN Count, VOID *Buffer);
VOID PortWriteString8 (UINT16 Port, UINTN Count, const VOID *Buffer);
VOID PortWriteString16 (UINT16 Port, UINTN Count, const VOID *Buffer);
VOID PortWriteString32 (UINT16 Port, UINTN Count, const VOID *Buffer);

// CPUID with a sub-leaf; every output pointer may be NULL.
VOID CpuIdEx (UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// rdmsr / wrmsr.  The write returns the value written.
UINT64 MsrRead (UINT32 Index);
UINT64 MsrWrite (UINT32 Index, UINT64 Value);

// Spin-loop hint.
VOID CpuPause (VOID);

// int3: the shell's way of stopping at a failed assertion.
VOID CpuBreakpoint (VOID);

// Waits while *Counter is 0, with a pause hint per turn: the end of a failed
// assertion outside the shell.  Only a debugger that writes the counter lets
// it return.
VOID CpuDeadLoop (volatile UINTN *Counter);

// Tells the machine that an assertion failed, before the image stops.  In
// firmware nothing sees it but a debugger; the emulated machine uses it to
// report the text and to decide whether the stop returns.
VOID MachineAssertRaised (const CHAR8 *FileName, UINT64 LineNumber, const CHAR8 *Description);

// The host's side of a boot processor switch.  In firmware the two
// processors trade stacks and these are never called (0; nothing).  The
// emulated machine's processors are host threads, which cannot trade
// stacks: each thread takes the other's processor instead.
UINT32 MachineProcessorIndex (VOID);
VOID MachineTakeProcessor (UINT32 Index);
}

// ---------------------------------------------------------------------------
// Processor state, memory-mapped I/O and stack switching, as the PEI images
// use them.  Same seam: instructions in firmware (foundation/base/x64), the
// emulated machine's registers and buses on the host.

#pragma pack(push, 1)
// The operand of lidt / sidt / lgdt / sgdt.
struct IA32_DESCRIPTOR {
  UINT16 Limit;
  UINTN Base;
};
#pragma pack(pop)
static_assert (sizeof (IA32_DESCRIPTOR) == 10);
static_assert (OFFSET_OF (IA32_DESCRIPTOR, Base) == 2);

#define EFLAGS_IF 0x200u   // interrupt enable flag, bit 9
#define CR0_CD    0x40000000u
#define CR0_NW    0x20000000u

// Entry of a routine started on a new stack by CpuSwitchStack.
typedef VOID (EFIAPI *CPU_SWITCH_STACK_ENTRY) (VOID *Context1, VOID *Context2);

extern "C" {

// Memory-mapped registers (volatile accesses of exactly the given width).
// Each returns the value read or written.
UINT8 MmioRead8 (UINTN Address);
UINT16 MmioRead16 (UINTN Address);
UINT32 MmioRead32 (UINTN Address);
UINT64 MmioRead64 (UINTN Address);
UINT8 MmioWrite8 (UINTN Address, UINT8 Value);
UINT16 MmioWrite16 (UINTN Address, UINT16 Value);
UINT32 MmioWrite32 (UINTN Address, UINT32 Value);
UINT64 MmioWrite64 (UINTN Address, UINT64 Value);

// The pointer through which this processor reaches a fixed physical address
// (the lock-box page, the SEV work area): the address itself in firmware,
// the emulated machine's backing memory on the host.
VOID *PhysicalAddressPointer (EFI_PHYSICAL_ADDRESS Address);

// sidt / lidt / sgdt / lgdt / str / ltr.
VOID CpuReadIdtr (IA32_DESCRIPTOR *Idtr);
VOID CpuWriteIdtr (const IA32_DESCRIPTOR *Idtr);
VOID CpuReadGdtr (IA32_DESCRIPTOR *Gdtr);
VOID CpuWriteGdtr (const IA32_DESCRIPTOR *Gdtr);
UINT16 CpuReadTr (VOID);
VOID CpuWriteTr (UINT16 Selector);

// mov from cs / mov from ss / sldt.
UINT16 CpuReadCs (VOID);
UINT16 CpuReadSs (VOID);
UINT16 CpuReadLdtr (VOID);

// pushfq; cli; sti.
UINTN CpuReadEflags (VOID);
VOID CpuDisableInterrupts (VOID);
VOID CpuEnableInterrupts (VOID);

// Control registers.  The writes return the value written.
UINTN CpuReadCr0 (VOID);
UINTN CpuWriteCr0 (UINTN Value);
UINTN CpuReadCr3 (VOID);
UINTN CpuWriteCr3 (UINTN Value);
UINTN CpuReadCr4 (VOID);
UINTN CpuWriteCr4 (UINTN Value);

// mov from and to a debug register: Index 0-3, 6 or 7.  The write returns
// the value written.
UINTN CpuReadDr (UINTN Index);
UINTN CpuWriteDr (UINTN Index, UINTN Value);

// rdrand of 64 bits: TRUE with *Value filled when the processor's random
// number generator had a value ready (carry set), FALSE otherwise (try
// again).  Only where CPUID 1 ECX bit 30 reports the instruction.
BOOLEAN CpuRdRand64 (UINT64 *Value);

// wbinvd; hlt; xgetbv; rep vmmcall (the SEV-ES guest exit).
VOID CpuWriteBackInvalidateCaches (VOID);
VOID CpuHalt (VOID);
UINT64 CpuReadXcr (UINT32 Index);
VOID CpuVmgExit (VOID);

// Loads the stack pointer with NewStack - 32 (NewStack 16-byte aligned; the
// 32 bytes are the callee's register save area) and calls
// EntryPoint (Context1, Context2).  Returns, on the old stack, only when
// EntryPoint does.
VOID CpuSwitchStack (CPU_SWITCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack);

// lgdt, then CS reloaded with CodeSelector (a 64-bit code segment of the new
// table, by a far return) and DS, ES, FS, GS and SS with DataSelector.
// Interrupts must be off: the IDT's gates still name the old code selector.
VOID CpuLoadGdt (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector, UINT16 DataSelector);

// Leaves long mode for 32-bit protected mode without paging and jumps to
// EntryPoint on StackTop: loads Gdtr, enters CodeSelector (a flat 32-bit
// code segment) in compatibility mode, clears CR0.PG, EFER.LME and CR4.PAE,
// loads DataSelector into the data and stack segments.  Interrupts stay
// off.  The caller's code and StackTop must lie below 4 GiB, where the
// page tables map one to one.  Does not return.
VOID CpuEnterProtectedMode (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint,
                            UINT32 StackTop) __attribute__ ((noreturn));
}
