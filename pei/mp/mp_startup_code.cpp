// The AP start-up code.  Offsets inside it are fixed: the 32-bit entry at
// 0x41 and the 64-bit entry at 0xA7 (reached through the far pointers of the
// exchange block), the end at 0x255; .org makes the build fail if the code
// ever outgrows a slot.  The exchange block sits just after the code in the
// wake-up buffer (AP_EXCHANGE_BLOCK_OFFSET), and the real-mode code
// addresses it from the buffer's own segment.
#include "pei/mp/mp_startup_code.h"

#include "foundation/debug/debug.h"

#include "pei/mp/exception_handler.h"
#include "pei/mp/mp_lib.h"

#if defined(FW_FIRMWARE)
#define AP_STARTUP_SECTION ".text"
#else
#define AP_STARTUP_SECTION ".section .rodata"
#endif

#define STR2(X) #X
#define STR(X) STR2 (X)

// Exchange block fields, as offsets from the buffer start.
#define EX_STACK_START   STR (AP_EXCHANGE_BLOCK_OFFSET + 0)
#define EX_STACK_SIZE    STR (AP_EXCHANGE_BLOCK_OFFSET + 8)
#define EX_CFUNCTION     STR (AP_EXCHANGE_BLOCK_OFFSET + 16)
#define EX_GDTR          STR (AP_EXCHANGE_BLOCK_OFFSET + 24)
#define EX_IDTR          STR (AP_EXCHANGE_BLOCK_OFFSET + 34)
#define EX_BUFFER_START  STR (AP_EXCHANGE_BLOCK_OFFSET + 44)
#define EX_AP_INDEX      STR (AP_EXCHANGE_BLOCK_OFFSET + 60)
#define EX_DATA_SEGMENT  STR (AP_EXCHANGE_BLOCK_OFFSET + 76)
#define EX_ENABLE_NX     STR (AP_EXCHANGE_BLOCK_OFFSET + 84)
#define EX_CR3           STR (AP_EXCHANGE_BLOCK_OFFSET + 92)
#define EX_INIT_FLAG     STR (AP_EXCHANGE_BLOCK_OFFSET + 100)
#define EX_CPU_INFO      STR (AP_EXCHANGE_BLOCK_OFFSET + 108)
#define EX_NUM_EXECUTING STR (AP_EXCHANGE_BLOCK_OFFSET + 116)
#define EX_FPU_INIT      STR (AP_EXCHANGE_BLOCK_OFFSET + 132)
#define EX_MODE32_PTR    STR (AP_EXCHANGE_BLOCK_OFFSET + 140)
#define EX_MODE64_PTR    STR (AP_EXCHANGE_BLOCK_OFFSET + 146)
#define EX_LA57          STR (AP_EXCHANGE_BLOCK_OFFSET + 152)

static_assert (AP_EXCHANGE_BLOCK_OFFSET + 162 < 0x1000, "the exchange block fits the buffer's first page");
static_assert (AP_REAL_MODE_SWITCH_PM16_OFFSET + AP_REAL_MODE_SWITCH_PM16_SIZE ==
               AP_REAL_MODE_SWITCH_OFFSET + AP_REAL_MODE_SWITCH_SIZE, "the 16-bit part ends the switch");

// The GHCB MSR and the MSR protocol's CPUID request (function 0x004, the
// register in bits 30-31, the leaf in EDX) and response (0x005).
#define MSR_GHCB            0xC0010130
#define GHCB_CPUID_EAX      0x00000004
#define GHCB_CPUID_EBX      0x40000004
#define GHCB_CPUID_EDX      0xC0000004
#define GHCB_CPUID_RESPONSE 0x005

__asm__ (
  AP_STARTUP_SECTION "\n"
  ".balign 16\n"
  ".globl ApStartupCode\n"
  ASM_LOCAL_SYMBOL (ApStartupCode)
  "ApStartupCode:\n"
  ".code16\n"
  // Real mode, CS = the buffer's segment; EAX holds the BIST.
  "  movl %eax, %ebp\n"
  "  movw %cs, %ax\n"
  "  movw %ax, %ds\n"
  "  movw %ax, %es\n"
  "  movw %ax, %ss\n"
  "  xorw %ax, %ax\n"
  "  movw %ax, %fs\n"
  "  movw %ax, %gs\n"
  "  movl " EX_BUFFER_START ", %ebx\n"
  "  movl " EX_DATA_SEGMENT ", %edx\n"
  "  lgdtl " EX_GDTR "\n"
  "  lidtl " EX_IDTR "\n"
  "  movl %cr0, %eax\n"
  "  orl $0x3, %eax\n"                    // PE and MP
  "  movl %eax, %cr0\n"
  "  ljmpl *" EX_MODE32_PTR "\n"
  ".org ApStartupCode + " STR (AP_STARTUP_ENTRY32_OFFSET) ", 0xCC\n"
  ".code32\n"
  // Protected mode; EBX = the buffer's flat address, DX = the data selector.
  "  movw %dx, %ds\n"
  "  movw %dx, %es\n"
  "  movw %dx, %fs\n"
  "  movw %dx, %gs\n"
  "  movw %dx, %ss\n"
  "  movl %ebx, %esi\n"
  "  cmpb $0, " EX_ENABLE_NX "(%esi)\n"
  "  jz 1f\n"
  "  movl $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  orl $0x800, %eax\n"                  // EFER.NXE
  "  wrmsr\n"
  "1:\n"
  "  movl %cr4, %eax\n"
  "  orl $0x20, %eax\n"                   // PAE
  "  cmpb $0, " EX_LA57 "(%esi)\n"
  "  jz 2f\n"
  "  orl $0x1000, %eax\n"                 // LA57
  "2:\n"
  "  movl %eax, %cr4\n"
  "  movl " EX_CR3 "(%esi), %eax\n"
  "  movl %eax, %cr3\n"
  "  movl $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  orl $0x100, %eax\n"                  // EFER.LME
  "  wrmsr\n"
  "  movl %cr0, %eax\n"
  "  orl $0x80000000, %eax\n"             // PG
  "  movl %eax, %cr0\n"
  "  ljmpl *" EX_MODE64_PTR "(%esi)\n"
  ".org ApStartupCode + " STR (AP_STARTUP_ENTRY64_OFFSET) ", 0xCC\n"
  ".code64\n"
  // Long mode.  RDI = the exchange block; RBX = this AP's index.
  "  movl %esi, %esi\n"
  "  leaq " STR (AP_EXCHANGE_BLOCK_OFFSET) "(%rsi), %rdi\n"
  "  cmpq $1, 100(%rdi)\n"
  "  jne 3f\n"
  // First wake-up: count in, and take the next index (the first AP gets 1).
  "  lock incq 116(%rdi)\n"
  "  movl $1, %eax\n"
  "  lock xaddq %rax, 60(%rdi)\n"
  "  incq %rax\n"
  "  movq %rax, %rbx\n"
  // Under SEV-ES every processor has its own GHCB: two pages (the GHCB and
  // its per-CPU page) per index.
  "  cmpb $0, 153(%rdi)\n"
  "  jz 11f\n"
  "  movq %rbx, %rax\n"
  "  shlq $13, %rax\n"
  "  addq 154(%rdi), %rax\n"
  "  movq %rax, %rdx\n"
  "  shrq $32, %rdx\n"
  "  movl $" STR (MSR_GHCB) ", %ecx\n"
  "  wrmsr\n"
  "11:\n"
  "  leaq 1(%rbx), %rax\n"
  "  imulq 8(%rdi), %rax\n"
  "  addq (%rdi), %rax\n"
  "  movq %rax, %rsp\n"
  "  jmp 6f\n"
  // Later wake-ups: find this processor's entry by its initial APIC ID.
  // Under SEV-ES CPUID would raise #VC, and there is no stack for it yet.
  "3:\n"
  "  cmpb $0, 153(%rdi)\n"
  "  jnz 20f\n"
  "  xorl %eax, %eax\n"
  "  cpuid\n"
  "  cmpl $0xB, %eax\n"
  "  jb 4f\n"
  "  movl $0xB, %eax\n"
  "  xorl %ecx, %ecx\n"
  "  cpuid\n"
  "  testw %bx, %bx\n"
  "  jz 4f\n"
  "  movl %edx, %r9d\n"
  "  jmp 5f\n"
  "4:\n"
  "  movl $1, %eax\n"
  "  cpuid\n"
  "  shrl $24, %ebx\n"
  "  movl %ebx, %r9d\n"
  "5:\n"
  "  movq 108(%rdi), %rax\n"
  "  xorl %ebx, %ebx\n"
  "7:\n"
  "  cmpl %r9d, (%rax)\n"
  "  je 8f\n"
  "  addq $20, %rax\n"
  "  incq %rbx\n"
  "  cmpq $0x10000, %rbx\n"               // an ID missing from the list parks the AP
  "  jb 7b\n"
  "9:\n"
  "  cli\n"
  "  hlt\n"
  "  jmp 9b\n"
  "8:\n"
  "  movq 12(%rax), %rsp\n"
  "6:\n"
  // The BIST lies just below the stack top; then the entry routine with
  // (exchange block, index), ms_abi with its home space.
  "  pushq %rbp\n"
  "  subq $40, %rsp\n"
  "  movq 132(%rdi), %rax\n"
  "  testq %rax, %rax\n"
  "  jz 10f\n"
  "  callq *%rax\n"
  "10:\n"
  "  movq %rdi, %rcx\n"
  "  movq %rbx, %rdx\n"
  "  callq *16(%rdi)\n"
  "  jmp 9b\n"
  // The APIC ID under SEV-ES, asked of the hypervisor through the GHCB MSR
  // protocol (the MSR is kept in R10 and put back): the highest leaf, then
  // leaf 0xB's EBX and EDX, or leaf 1's EBX.
  "20:\n"
  "  movl $" STR (MSR_GHCB) ", %ecx\n"
  "  rdmsr\n"
  "  shlq $32, %rdx\n"
  "  orq %rax, %rdx\n"
  "  movq %rdx, %r10\n"
  "  xorl %edx, %edx\n"
  "  movl $" STR (GHCB_CPUID_EAX) ", %eax\n"
  "  leaq 21f(%rip), %r11\n"
  "  jmp 30f\n"
  "21:\n"
  "  cmpl $0xB, %edx\n"
  "  jb 23f\n"
  "  movl $0xB, %edx\n"
  "  movl $" STR (GHCB_CPUID_EBX) ", %eax\n"
  "  leaq 22f(%rip), %r11\n"
  "  jmp 30f\n"
  "22:\n"
  "  testw %dx, %dx\n"
  "  jz 23f\n"
  "  movl $0xB, %edx\n"
  "  movl $" STR (GHCB_CPUID_EDX) ", %eax\n"
  "  leaq 24f(%rip), %r11\n"
  "  jmp 30f\n"
  "23:\n"
  "  movl $1, %edx\n"
  "  movl $" STR (GHCB_CPUID_EBX) ", %eax\n"
  "  leaq 25f(%rip), %r11\n"
  "  jmp 30f\n"
  "25:\n"
  "  shrl $24, %edx\n"
  "24:\n"
  "  movl %edx, %r9d\n"
  "  movq %r10, %rax\n"
  "  movq %r10, %rdx\n"
  "  shrq $32, %rdx\n"
  "  movl $" STR (MSR_GHCB) ", %ecx\n"
  "  wrmsr\n"
  "  jmp 5b\n"
  // One request: EAX = the request word, EDX = the leaf; the register
  // comes back in EDX, and the caller continues at R11.  An answer that is
  // not a CPUID response parks the AP.
  "30:\n"
  "  movl $" STR (MSR_GHCB) ", %ecx\n"
  "  wrmsr\n"
  "  .byte 0xF3, 0x0F, 0x01, 0xD9\n"     // VMGEXIT
  "  rdmsr\n"
  "  andl $0xFFF, %eax\n"
  "  cmpl $" STR (GHCB_CPUID_RESPONSE) ", %eax\n"
  "  jne 9b\n"
  "  jmpq *%r11\n"
  ".org ApStartupCode + " STR (AP_STARTUP_CODE_SIZE) ", 0xCC\n"
  // The real-mode switch of the SEV-ES AP reset-hold path: entered in long
  // mode (ms_abi: RCX = the buffer, DX = a 16-bit code selector, R8W = a
  // 32-bit code selector, R9 = the AP's reset stack below 1 MiB); it leaves
  // long mode and paging through compatibility mode, enters real mode from
  // 16-bit protected mode and returns by IRET to the start of the buffer,
  // interrupts off, EAX 0 and EDX holding CPUID 1 EAX, as a SIPI would start
  // it.
  "  cli\n"
  "  movq %r9, %rsp\n"
  "  movl %ecx, %esi\n"
  "  movzwl %dx, %edi\n"
  "  movzwl %r8w, %r8d\n"
  "  movl $1, %eax\n"
  "  cpuid\n"
  "  movl %eax, %ebp\n"
  "  pushq %r8\n"
  "  leaq 12f(%rip), %rax\n"
  "  pushq %rax\n"
  "  lretq\n"
  ".code32\n"
  "12:\n"
  "  movl %cr0, %eax\n"
  "  andl $0x7FFFFFFF, %eax\n"           // paging off leaves long mode
  "  movl %eax, %cr0\n"
  "  movl $0xC0000080, %ecx\n"
  "  rdmsr\n"
  "  andl $0xFFFFF6FF, %eax\n"           // EFER.LME and NXE
  "  wrmsr\n"
  "  xorl %eax, %eax\n"
  "  movl %eax, %cr4\n"
  "  movl %esi, %ebx\n"
  "  shrl $4, %ebx\n"                    // the buffer's segment
  // The real-mode stack: SS:SP with SP at least 16, the same place.
  "  movl %esp, %ecx\n"
  "  shrl $4, %ecx\n"
  "  decl %ecx\n"
  "  movl %esp, %edx\n"
  "  andl $0xF, %edx\n"
  "  addl $0x10, %edx\n"
  "  pushl %edi\n"
  "  leal " STR (AP_REAL_MODE_SWITCH_PM16_OFFSET) "(%esi), %eax\n"
  "  pushl %eax\n"
  "  movl %edx, %edi\n"
  "  movl %ebp, %edx\n"
  "  lretl\n"
  ".org ApStartupCode + " STR (AP_REAL_MODE_SWITCH_PM16_OFFSET) ", 0xCC\n"
  ".code16\n"
  // 16-bit protected mode, CS a 16-bit segment: protection off, then the
  // real-mode stack and an IRET frame of FLAGS 0x2, the buffer's segment
  // and offset 0.
  "  movl %cr0, %eax\n"
  "  andl $0xFFFFFFFE, %eax\n"
  "  movl %eax, %cr0\n"
  "  xorl %eax, %eax\n"                  // no self-test result: healthy
  "  movw %cx, %ss\n"
  // All of ESP: SS keeps its 32-bit stack attribute in real mode.
  "  movl %edi, %esp\n"
  "  pushw $2\n"
  "  pushw %bx\n"
  "  pushw $0\n"
  "  iretw\n"
  ".org ApStartupCode + " STR (AP_REAL_MODE_SWITCH_PM16_OFFSET + AP_REAL_MODE_SWITCH_PM16_SIZE) ", 0xCC\n"
  ".code64\n"
  ".globl ApStartupCodeEnd\n"
  ASM_LOCAL_SYMBOL (ApStartupCodeEnd)
  "ApStartupCodeEnd:\n"
#if defined(FW_FIRMWARE)
  ".text\n"
#else
  ".text\n"
#endif
);

VOID AsmGetAddressMap (MP_ASSEMBLY_ADDRESS_MAP *AddressMap) {
  AddressMap->RendezvousFunnelAddress = (UINT8 *) ApStartupCode;
  AddressMap->ModeEntryOffset = AP_STARTUP_ENTRY64_OFFSET;
  AddressMap->RendezvousFunnelSize = AP_STARTUP_CODE_SIZE;
  AddressMap->RelocateApLoopFuncAddress = nullptr;
  AddressMap->RelocateApLoopFuncSize = 0x11D;
  AddressMap->ModeTransitionOffset = AP_STARTUP_ENTRY32_OFFSET;
  AddressMap->SwitchToRealSize = AP_REAL_MODE_SWITCH_SIZE;
  AddressMap->SwitchToRealOffset = AP_REAL_MODE_SWITCH_OFFSET;
  AddressMap->SwitchToRealNoNxOffset = 0x214;
  AddressMap->SwitchToRealPM16ModeOffset = AP_REAL_MODE_SWITCH_PM16_OFFSET;
  AddressMap->SwitchToRealPM16ModeSize = AP_REAL_MODE_SWITCH_PM16_SIZE;
}

#if defined(FW_FIRMWARE)
// RCX = MyInfo, RDX = OthersInfo.  The state bytes are the only shared
// writes; every other byte of a record is written by its owner before its
// state says so.
extern "C" __attribute__ ((naked)) VOID EFIAPI AsmExchangeRole (CPU_EXCHANGE_ROLE_INFO *, CPU_EXCHANGE_ROLE_INFO *) {
  __asm__ __volatile__ (
    "pushq %rax\n\t" "pushq %rbx\n\t" "pushq %rcx\n\t" "pushq %rdx\n\t"
    "pushq %rsi\n\t" "pushq %rdi\n\t" "pushq %rbp\n\t"
    "pushq %r8\n\t" "pushq %r9\n\t" "pushq %r10\n\t" "pushq %r11\n\t"
    "pushq %r12\n\t" "pushq %r13\n\t" "pushq %r14\n\t" "pushq %r15\n\t"
    "movq %cr0, %rax\n\t" "pushq %rax\n\t"
    "movq %cr4, %rax\n\t" "pushq %rax\n\t"
    "pushfq\n\t"
    "sgdt 16(%rcx)\n\t"
    "sidt 32(%rcx)\n\t"
    "movq %rsp, 8(%rcx)\n\t"
    "movb $1, (%rcx)\n\t"
    "1:\n\t"
    "cmpb $1, (%rdx)\n\t"
    "je 2f\n\t"
    "pause\n\t"
    "jmp 1b\n\t"
    "2:\n\t"
    "lgdt 16(%rdx)\n\t"
    "lidt 32(%rdx)\n\t"
    "movq 8(%rdx), %rsp\n\t"
    "movb $2, (%rdx)\n\t"
    "3:\n\t"
    "cmpb $2, (%rcx)\n\t"
    "je 4f\n\t"
    "pause\n\t"
    "jmp 3b\n\t"
    "4:\n\t"
    "popfq\n\t"
    "popq %rax\n\t" "movq %rax, %cr4\n\t"
    "popq %rax\n\t" "movq %rax, %cr0\n\t"
    "popq %r15\n\t" "popq %r14\n\t" "popq %r13\n\t" "popq %r12\n\t"
    "popq %r11\n\t" "popq %r10\n\t" "popq %r9\n\t" "popq %r8\n\t"
    "popq %rbp\n\t" "popq %rdi\n\t" "popq %rsi\n\t"
    "popq %rdx\n\t" "popq %rcx\n\t" "popq %rbx\n\t" "popq %rax\n\t"
    "retq");
}

// FNINIT leaves the x87 control word at 0x037F, and MXCSR holds 0x1F80 from
// reset (nothing in this firmware uses SSE).  MXCSR is not loaded from
// memory: on a freshly started AP under nested KVM the load is an exit the
// hypervisor cannot emulate, which stops the machine.
extern "C" __attribute__ ((naked)) VOID EFIAPI InitializeFloatingPointUnits (VOID) {
  __asm__ __volatile__ (
    "fninit\n\t"
    "movq %cr4, %rax\n\t"
    "orq $0x200, %rax\n\t"      // OSFXSR
    "movq %rax, %cr4\n\t"
    "retq");
}

VOID AsmApResetToRealMode (UINTN BufferStart, UINT16 Code16, UINT16 Code32, UINTN StackStart) {
  auto Switch = (AP_RESET_TO_REAL_MODE) (BufferStart + AP_REAL_MODE_SWITCH_OFFSET);
  Switch (BufferStart, Code16, Code32, StackStart);
  for (;;) {
  }
}
#else
VOID AsmApResetToRealMode (UINTN, UINT16, UINT16, UINTN) {
  ASSERT_AS (FALSE, "the real-mode switch reached on the host");
  for (;;) {
  }
}
#endif
// The host's floating-point set-up and role exchange are in mp_host_startup.cpp.
