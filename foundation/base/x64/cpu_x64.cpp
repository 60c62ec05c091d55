// Firmware bodies of the processor-state, MMIO and stack-switch routines of
// include/base/hw.h: one or a few instructions each.
#include "base/hw.h"

extern "C" {

UINT8 MmioRead8 (UINTN Address) { return *(volatile UINT8 *) Address; }
UINT16 MmioRead16 (UINTN Address) { return *(volatile UINT16 *) Address; }
UINT32 MmioRead32 (UINTN Address) { return *(volatile UINT32 *) Address; }
UINT64 MmioRead64 (UINTN Address) { return *(volatile UINT64 *) Address; }
UINT8 MmioWrite8 (UINTN Address, UINT8 Value) {
  *(volatile UINT8 *) Address = Value;
  return Value;
}
UINT16 MmioWrite16 (UINTN Address, UINT16 Value) {
  *(volatile UINT16 *) Address = Value;
  return Value;
}
UINT32 MmioWrite32 (UINTN Address, UINT32 Value) {
  *(volatile UINT32 *) Address = Value;
  return Value;
}
UINT64 MmioWrite64 (UINTN Address, UINT64 Value) {
  *(volatile UINT64 *) Address = Value;
  return Value;
}

// Memory is identity-mapped in this phase.
VOID *PhysicalAddressPointer (EFI_PHYSICAL_ADDRESS Address) { return (VOID *) (UINTN) Address; }

VOID CpuReadIdtr (IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__ ("sidt %0" : "=m" (*Idtr)); }
VOID CpuWriteIdtr (const IA32_DESCRIPTOR *Idtr) { __asm__ __volatile__ ("lidt %0" : : "m" (*Idtr) : "memory"); }
VOID CpuReadGdtr (IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__ ("sgdt %0" : "=m" (*Gdtr)); }
VOID CpuWriteGdtr (const IA32_DESCRIPTOR *Gdtr) { __asm__ __volatile__ ("lgdt %0" : : "m" (*Gdtr) : "memory"); }

UINT16 CpuReadCs (VOID) {
  UINT16 Selector;
  __asm__ __volatile__ ("movw %%cs, %0" : "=r" (Selector));
  return Selector;
}

UINT16 CpuReadSs (VOID) {
  UINT16 Selector;
  __asm__ __volatile__ ("movw %%ss, %0" : "=r" (Selector));
  return Selector;
}

UINT16 CpuReadLdtr (VOID) {
  UINT16 Selector;
  __asm__ __volatile__ ("sldt %0" : "=r" (Selector));
  return Selector;
}

UINT16 CpuReadTr (VOID) {
  UINT16 Selector;
  __asm__ __volatile__ ("str %0" : "=r" (Selector));
  return Selector;
}

VOID CpuWriteTr (UINT16 Selector) { __asm__ __volatile__ ("ltr %0" : : "r" (Selector) : "memory"); }

UINTN CpuReadEflags (VOID) {
  UINTN Eflags;
  __asm__ __volatile__ ("pushfq\n\tpopq %0" : "=r" (Eflags));
  return Eflags;
}

VOID CpuDisableInterrupts (VOID) { __asm__ __volatile__ ("cli" : : : "memory"); }
VOID CpuEnableInterrupts (VOID) { __asm__ __volatile__ ("sti" : : : "memory"); }

UINTN CpuReadCr0 (VOID) {
  UINTN Value;
  __asm__ __volatile__ ("mov %%cr0, %0" : "=r" (Value));
  return Value;
}
UINTN CpuWriteCr0 (UINTN Value) {
  __asm__ __volatile__ ("mov %0, %%cr0" : : "r" (Value) : "memory");
  return Value;
}
UINTN CpuReadCr3 (VOID) {
  UINTN Value;
  __asm__ __volatile__ ("mov %%cr3, %0" : "=r" (Value));
  return Value;
}
UINTN CpuWriteCr3 (UINTN Value) {
  __asm__ __volatile__ ("mov %0, %%cr3" : : "r" (Value) : "memory");
  return Value;
}
UINTN CpuReadCr4 (VOID) {
  UINTN Value;
  __asm__ __volatile__ ("mov %%cr4, %0" : "=r" (Value));
  return Value;
}
UINTN CpuWriteCr4 (UINTN Value) {
  __asm__ __volatile__ ("mov %0, %%cr4" : : "r" (Value) : "memory");
  return Value;
}

// Each debug register is its own instruction.
#define DR_CASE(N, Read)                                                  \
  case N:                                                                 \
    if (Read) {                                                           \
      __asm__ __volatile__ ("mov %%dr" #N ", %0" : "=r" (Value));         \
    } else {                                                              \
      __asm__ __volatile__ ("mov %0, %%dr" #N : : "r" (Value) : "memory"); \
    }                                                                     \
    break;

static UINTN DebugRegister (UINTN Index, BOOLEAN Read, UINTN Value) {
  switch (Index) {
    DR_CASE (0, Read)
    DR_CASE (1, Read)
    DR_CASE (2, Read)
    DR_CASE (3, Read)
    DR_CASE (6, Read)
    DR_CASE (7, Read)
    default:
      break;
  }
  return Value;
}
#undef DR_CASE

UINTN CpuReadDr (UINTN Index) { return DebugRegister (Index, TRUE, 0); }
UINTN CpuWriteDr (UINTN Index, UINTN Value) { return DebugRegister (Index, FALSE, Value); }

VOID CpuWriteBackInvalidateCaches (VOID) { __asm__ __volatile__ ("wbinvd" : : : "memory"); }
VOID CpuHalt (VOID) { __asm__ __volatile__ ("hlt" : : : "memory"); }

UINT64 CpuReadXcr (UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__ ("xgetbv" : "=a" (Low), "=d" (High) : "c" (Index));
  return ((UINT64) High << 32) | Low;
}

BOOLEAN CpuRdRand64 (UINT64 *Value) {
  UINT64 Random;
  UINT8 Ready;
  __asm__ __volatile__ ("rdrand %0; setc %1" : "=r" (Random), "=qm" (Ready) : : "cc");
  *Value = Random;
  return (BOOLEAN) Ready;
}

VOID CpuVmgExit (VOID) { __asm__ __volatile__ ("rep; vmmcall" : : : "memory"); }

// rcx EntryPoint, rdx Context1, r8 Context2, r9 NewStack.  rbx holds the old
// stack across the call (callee-saved), so a returning entry comes back.
__attribute__ ((naked)) VOID CpuSwitchStack (CPU_SWITCH_STACK_ENTRY EntryPoint, VOID *Context1, VOID *Context2, VOID *NewStack) {
  __asm__ __volatile__ (
    "pushq %rbx\n\t"
    "movq %rsp, %rbx\n\t"
    "movq %rcx, %rax\n\t"
    "movq %rdx, %rcx\n\t"
    "movq %r8, %rdx\n\t"
    "leaq -32(%r9), %rsp\n\t"
    "callq *%rax\n\t"
    "movq %rbx, %rsp\n\t"
    "popq %rbx\n\t"
    "retq");
}
}

extern "C" {

// rcx Gdtr, dx CodeSelector, r8w DataSelector.  The far return goes back to
// the caller through the new code selector.
__attribute__ ((naked)) VOID CpuLoadGdt (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector, UINT16 DataSelector) {
  __asm__ __volatile__ (
    "lgdt (%rcx)\n\t"
    "movw %r8w, %ds\n\t"
    "movw %r8w, %es\n\t"
    "movw %r8w, %fs\n\t"
    "movw %r8w, %gs\n\t"
    "movw %r8w, %ss\n\t"
    "popq %rax\n\t"
    "movzwl %dx, %edx\n\t"
    "pushq %rdx\n\t"
    "pushq %rax\n\t"
    "lretq");
}

// rcx Gdtr, dx CodeSelector, r8w DataSelector, r9d EntryPoint, StackTop the
// fifth argument (above the return address and the 32-byte home area).
// Paging can only be turned off from compatibility mode, so the far return
// to the 32-bit code selector comes first; clearing CR0.PG then leaves
// long mode, and EFER.LME is cleared so it stays left.
__attribute__ ((naked)) VOID CpuEnterProtectedMode (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector,
                                                   UINT16 DataSelector, UINT32 EntryPoint, UINT32 StackTop) {
  __asm__ __volatile__ (
    "cli\n\t"
    "movl 40(%rsp), %edi\n\t"
    "movl %r9d, %esi\n\t"
    "movzwl %r8w, %ebx\n\t"
    "lgdt (%rcx)\n\t"
    "movzwl %dx, %edx\n\t"
    "leaq 1f(%rip), %rax\n\t"
    "pushq %rdx\n\t"
    "pushq %rax\n\t"
    "lretq\n\t"
    ".code32\n"
    "1:\n\t"
    "movl %cr0, %eax\n\t"
    "andl $0x7FFFFFFF, %eax\n\t"
    "movl %eax, %cr0\n\t"
    "movl $0xC0000080, %ecx\n\t"
    "rdmsr\n\t"
    "andl $0xFFFFFEFF, %eax\n\t"
    "wrmsr\n\t"
    "movl %cr4, %eax\n\t"
    "andl $0xFFFFFFDF, %eax\n\t"
    "movl %eax, %cr4\n\t"
    "movw %bx, %ds\n\t"
    "movw %bx, %es\n\t"
    "movw %bx, %fs\n\t"
    "movw %bx, %gs\n\t"
    "movw %bx, %ss\n\t"
    "movl %edi, %esp\n\t"
    "jmpl *%esi\n\t"
    ".code64");
}
}
