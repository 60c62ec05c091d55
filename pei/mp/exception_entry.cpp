// The common entry of the exception stubs.  The same bytes in both builds:
// code in firmware, data on the host, where tests run them under an x86
// emulator.
//
// On entry the stack holds the stub's saved RAX, the vector (negative for
// the hook-after re-entry, which arrives by a jump, not by an exception),
// the error code for vectors that have one, and the processor's frame
// (RIP, CS, RFLAGS, RSP, SS).  The entry builds EFI_SYSTEM_CONTEXT_X64 on a
// 16-byte aligned stack, calls CommonExceptionHandler, writes the context
// back, and then returns with IRETQ or continues in the previous handler
// with the processor's frame as it was delivered.
//
// Frame of this routine: [rbp] the interrupted RBP, [rbp+8] the vector (then
// the handler's answer), [rbp-8] the address of the processor's frame.
#include "pei/mp/exception_handler.h"

#if defined(FW_FIRMWARE)
#define EXCEPTION_ENTRY_SECTION ".text"
#else
// Data with an absolute address in it: relocated at load, then read-only.
#define EXCEPTION_ENTRY_SECTION ".section .data.rel.ro"
#endif

__asm__ (
    EXCEPTION_ENTRY_SECTION "\n"
    ".globl CommonExceptionEntry\n"
    ASM_LOCAL_SYMBOL (CommonExceptionEntry)
    "CommonExceptionEntry:\n"

    "popq %rax\n"
    // The hook-after re-entry has no processor frame: make room for one,
    // which the handler fills from the values it saved.
    "cmpq $0, (%rsp)\n"
    "jge 1f\n"
    "subq $40, %rsp\n"
    "pushq 40(%rsp)\n"
    "1:\n"
    "pushq %rbp\n"
    "movq %rsp, %rbp\n"
    "subq $8, %rsp\n"
    "andq $-16, %rsp\n"
    "pushq %r15\n"
    "pushq %r14\n"
    "pushq %r13\n"
    "pushq %r12\n"
    "pushq %r11\n"
    "pushq %r10\n"
    "pushq %r9\n"
    "pushq %r8\n"
    "pushq %rax\n"
    "pushq %rcx\n"
    "pushq %rdx\n"
    "pushq %rbx\n"
    // rbx := the processor's frame: 8 bytes higher when an error code
    // was pushed (vectors of the error-code bitmap, never the re-entry).
    "movq 8(%rbp), %rcx\n"
    "leaq 16(%rbp), %rbx\n"
    "testq %rcx, %rcx\n"
    "js 2f\n"
    "cmpq $32, %rcx\n"
    "jae 2f\n"
    "movl $0x20227D00, %eax\n"
    "btl %ecx, %eax\n"
    "jnc 2f\n"
    "addq $8, %rbx\n"
    "2:\n"
    "movq %rbx, -8(%rbp)\n"
    "pushq 24(%rbx)\n"          // RSP
    "pushq (%rbp)\n"            // RBP
    "pushq %rsi\n"
    "pushq %rdi\n"
    "pushq 32(%rbx)\n"          // SS
    "pushq 8(%rbx)\n"           // CS
    "xorl %eax, %eax\n"
    "movw %ds, %ax\n"
    "pushq %rax\n"
    "movw %es, %ax\n"
    "pushq %rax\n"
    "movw %fs, %ax\n"
    "pushq %rax\n"
    "movw %gs, %ax\n"
    "pushq %rax\n"
    "pushq (%rbx)\n"            // RIP
    // IDTR, then GDTR, each as {base, limit}.
    "subq $16, %rsp\n"
    "sidt (%rsp)\n"
    "movzwl (%rsp), %eax\n"
    "movq 2(%rsp), %rcx\n"
    "movq %rcx, (%rsp)\n"
    "movq %rax, 8(%rsp)\n"
    "subq $16, %rsp\n"
    "sgdt (%rsp)\n"
    "movzwl (%rsp), %eax\n"
    "movq 2(%rsp), %rcx\n"
    "movq %rcx, (%rsp)\n"
    "movq %rax, 8(%rsp)\n"
    "xorl %eax, %eax\n"
    "str %ax\n"
    "pushq %rax\n"              // TR
    "xorl %eax, %eax\n"
    "sldt %ax\n"
    "pushq %rax\n"              // LDTR
    "pushq 16(%rbx)\n"          // RFLAGS
    "movq %cr8, %rax\n"
    "pushq %rax\n"
    "movq %cr4, %rax\n"
    "orq $0x208, %rax\n"        // DE and OSFXSR, for FXSAVE and the debug registers
    "movq %rax, %cr4\n"
    "pushq %rax\n"
    "movq %cr3, %rax\n"
    "pushq %rax\n"
    "movq %cr2, %rax\n"
    "pushq %rax\n"
    "pushq $0\n"                // CR1
    "movq %cr0, %rax\n"
    "pushq %rax\n"
    // Debug registers: under SEV-ES reading them raises #VC, so vector 29
    // stores zeros.
    "cmpq $29, 8(%rbp)\n"
    "je 3f\n"
    "movq %dr7, %rax\n"
    "pushq %rax\n"
    "movq %dr6, %rax\n"
    "pushq %rax\n"
    "movq %dr3, %rax\n"
    "pushq %rax\n"
    "movq %dr2, %rax\n"
    "pushq %rax\n"
    "movq %dr1, %rax\n"
    "pushq %rax\n"
    "movq %dr0, %rax\n"
    "pushq %rax\n"
    "jmp 4f\n"
    "3:\n"
    "xorl %eax, %eax\n"
    "pushq %rax\n"
    "pushq %rax\n"
    "pushq %rax\n"
    "pushq %rax\n"
    "pushq %rax\n"
    "pushq %rax\n"
    "4:\n"
    "subq $512, %rsp\n"
    "fxsave (%rsp)\n"
    // Exception data: the error code, or 0.
    "xorl %eax, %eax\n"
    "leaq 16(%rbp), %rcx\n"
    "cmpq %rcx, %rbx\n"
    "je 5f\n"
    "movq 16(%rbp), %rax\n"
    "5:\n"
    "pushq %rax\n"
    // CommonExceptionHandler (vector, context): ms_abi, 32 bytes of home
    // space, the stack 16-byte aligned at the call.
    "movq 8(%rbp), %rcx\n"
    "movq %rsp, %rdx\n"
    "subq $40, %rsp\n"
    "movabsq $CommonExceptionHandler, %rax\n"
    "callq *%rax\n"
    "addq $40, %rsp\n"
    // The answer: a previous handler's address, or for IRETQ 1 when an
    // error code must be dropped and 0 when not.
    "testq %rax, %rax\n"
    "jnz 6f\n"
    "movq -8(%rbp), %rbx\n"
    "leaq 16(%rbp), %rcx\n"
    "cmpq %rcx, %rbx\n"
    "setne %al\n"
    "6:\n"
    "movq %rax, 8(%rbp)\n"
    "movq -8(%rbp), %rbx\n"
    "addq $8, %rsp\n"           // exception data
    "fxrstor (%rsp)\n"
    "addq $512, %rsp\n"
    "addq $48, %rsp\n"          // the debug registers are left as they are
    "popq %rax\n"
    "movq %rax, %cr0\n"
    "addq $8, %rsp\n"           // CR1
    "popq %rax\n"
    "movq %rax, %cr2\n"
    "popq %rax\n"
    "movq %rax, %cr3\n"
    "popq %rax\n"
    "movq %rax, %cr4\n"
    "popq %rax\n"
    "movq %rax, %cr8\n"
    "popq 16(%rbx)\n"           // RFLAGS
    "addq $48, %rsp\n"          // LDTR, TR, GDTR, IDTR
    "popq (%rbx)\n"             // RIP
    "addq $16, %rsp\n"          // GS, FS
    "popq %rax\n"
    "movw %ax, %es\n"
    "popq %rax\n"
    "movw %ax, %ds\n"
    "popq 8(%rbx)\n"            // CS
    "popq 32(%rbx)\n"           // SS
    "popq %rdi\n"
    "popq %rsi\n"
    "popq (%rbp)\n"             // RBP, loaded last
    "popq 24(%rbx)\n"           // RSP
    "popq %rbx\n"
    "popq %rdx\n"
    "popq %rcx\n"
    "popq %rax\n"
    "popq %r8\n"
    "popq %r9\n"
    "popq %r10\n"
    "popq %r11\n"
    "popq %r12\n"
    "popq %r13\n"
    "popq %r14\n"
    "popq %r15\n"
    "movq %rbp, %rsp\n"
    "popq %rbp\n"
    "cmpq $1, (%rsp)\n"
    "ja 8f\n"
    "je 7f\n"
    "addq $8, %rsp\n"
    "iretq\n"
    "7:\n"
    "addq $16, %rsp\n"
    "iretq\n"
    "8:\n"
    "retq\n"
    ".globl CommonExceptionEntryEnd\n"
    ASM_LOCAL_SYMBOL (CommonExceptionEntryEnd)
    "CommonExceptionEntryEnd:\n"
    ".text\n");
