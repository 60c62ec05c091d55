// The common entry of the exception stubs (firmware build).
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

extern "C" __attribute__ ((naked)) VOID CommonExceptionEntry (VOID) {
  __asm__ __volatile__ (
    "popq %rax\n\t"
    // The hook-after re-entry has no processor frame: make room for one,
    // which the handler fills from the values it saved.
    "cmpq $0, (%rsp)\n\t"
    "jge 1f\n\t"
    "subq $40, %rsp\n\t"
    "pushq 40(%rsp)\n\t"
    "1:\n\t"
    "pushq %rbp\n\t"
    "movq %rsp, %rbp\n\t"
    "subq $8, %rsp\n\t"
    "andq $-16, %rsp\n\t"
    "pushq %r15\n\t"
    "pushq %r14\n\t"
    "pushq %r13\n\t"
    "pushq %r12\n\t"
    "pushq %r11\n\t"
    "pushq %r10\n\t"
    "pushq %r9\n\t"
    "pushq %r8\n\t"
    "pushq %rax\n\t"
    "pushq %rcx\n\t"
    "pushq %rdx\n\t"
    "pushq %rbx\n\t"
    // rbx := the processor's frame: 8 bytes higher when an error code
    // was pushed (vectors of the error-code bitmap, never the re-entry).
    "movq 8(%rbp), %rcx\n\t"
    "leaq 16(%rbp), %rbx\n\t"
    "testq %rcx, %rcx\n\t"
    "js 2f\n\t"
    "cmpq $32, %rcx\n\t"
    "jae 2f\n\t"
    "movl $0x20227D00, %eax\n\t"
    "btl %ecx, %eax\n\t"
    "jnc 2f\n\t"
    "addq $8, %rbx\n\t"
    "2:\n\t"
    "movq %rbx, -8(%rbp)\n\t"
    "pushq 24(%rbx)\n\t"          // RSP
    "pushq (%rbp)\n\t"            // RBP
    "pushq %rsi\n\t"
    "pushq %rdi\n\t"
    "pushq 32(%rbx)\n\t"          // SS
    "pushq 8(%rbx)\n\t"           // CS
    "xorl %eax, %eax\n\t"
    "movw %ds, %ax\n\t"
    "pushq %rax\n\t"
    "movw %es, %ax\n\t"
    "pushq %rax\n\t"
    "movw %fs, %ax\n\t"
    "pushq %rax\n\t"
    "movw %gs, %ax\n\t"
    "pushq %rax\n\t"
    "pushq (%rbx)\n\t"            // RIP
    // IDTR, then GDTR, each as {base, limit}.
    "subq $16, %rsp\n\t"
    "sidt (%rsp)\n\t"
    "movzwl (%rsp), %eax\n\t"
    "movq 2(%rsp), %rcx\n\t"
    "movq %rcx, (%rsp)\n\t"
    "movq %rax, 8(%rsp)\n\t"
    "subq $16, %rsp\n\t"
    "sgdt (%rsp)\n\t"
    "movzwl (%rsp), %eax\n\t"
    "movq 2(%rsp), %rcx\n\t"
    "movq %rcx, (%rsp)\n\t"
    "movq %rax, 8(%rsp)\n\t"
    "xorl %eax, %eax\n\t"
    "str %ax\n\t"
    "pushq %rax\n\t"              // TR
    "xorl %eax, %eax\n\t"
    "sldt %ax\n\t"
    "pushq %rax\n\t"              // LDTR
    "pushq 16(%rbx)\n\t"          // RFLAGS
    "movq %cr8, %rax\n\t"
    "pushq %rax\n\t"
    "movq %cr4, %rax\n\t"
    "orq $0x208, %rax\n\t"        // DE and OSFXSR, for FXSAVE and the debug registers
    "movq %rax, %cr4\n\t"
    "pushq %rax\n\t"
    "movq %cr3, %rax\n\t"
    "pushq %rax\n\t"
    "movq %cr2, %rax\n\t"
    "pushq %rax\n\t"
    "pushq $0\n\t"                // CR1
    "movq %cr0, %rax\n\t"
    "pushq %rax\n\t"
    // Debug registers: under SEV-ES reading them raises #VC, so vector 29
    // stores zeros.
    "cmpq $29, 8(%rbp)\n\t"
    "je 3f\n\t"
    "movq %dr7, %rax\n\t"
    "pushq %rax\n\t"
    "movq %dr6, %rax\n\t"
    "pushq %rax\n\t"
    "movq %dr3, %rax\n\t"
    "pushq %rax\n\t"
    "movq %dr2, %rax\n\t"
    "pushq %rax\n\t"
    "movq %dr1, %rax\n\t"
    "pushq %rax\n\t"
    "movq %dr0, %rax\n\t"
    "pushq %rax\n\t"
    "jmp 4f\n\t"
    "3:\n\t"
    "xorl %eax, %eax\n\t"
    "pushq %rax\n\t"
    "pushq %rax\n\t"
    "pushq %rax\n\t"
    "pushq %rax\n\t"
    "pushq %rax\n\t"
    "pushq %rax\n\t"
    "4:\n\t"
    "subq $512, %rsp\n\t"
    "fxsave (%rsp)\n\t"
    // Exception data: the error code, or 0.
    "xorl %eax, %eax\n\t"
    "leaq 16(%rbp), %rcx\n\t"
    "cmpq %rcx, %rbx\n\t"
    "je 5f\n\t"
    "movq 16(%rbp), %rax\n\t"
    "5:\n\t"
    "pushq %rax\n\t"
    // CommonExceptionHandler (vector, context): ms_abi, 32 bytes of home
    // space, the stack 16-byte aligned at the call.
    "movq 8(%rbp), %rcx\n\t"
    "movq %rsp, %rdx\n\t"
    "subq $40, %rsp\n\t"
    "callq CommonExceptionHandler\n\t"
    "addq $40, %rsp\n\t"
    // The answer: a previous handler's address, or for IRETQ 1 when an
    // error code must be dropped and 0 when not.
    "testq %rax, %rax\n\t"
    "jnz 6f\n\t"
    "movq -8(%rbp), %rbx\n\t"
    "leaq 16(%rbp), %rcx\n\t"
    "cmpq %rcx, %rbx\n\t"
    "setne %al\n\t"
    "6:\n\t"
    "movq %rax, 8(%rbp)\n\t"
    "movq -8(%rbp), %rbx\n\t"
    "addq $8, %rsp\n\t"           // exception data
    "fxrstor (%rsp)\n\t"
    "addq $512, %rsp\n\t"
    "addq $48, %rsp\n\t"          // the debug registers are left as they are
    "popq %rax\n\t"
    "movq %rax, %cr0\n\t"
    "addq $8, %rsp\n\t"           // CR1
    "popq %rax\n\t"
    "movq %rax, %cr2\n\t"
    "popq %rax\n\t"
    "movq %rax, %cr3\n\t"
    "popq %rax\n\t"
    "movq %rax, %cr4\n\t"
    "popq %rax\n\t"
    "movq %rax, %cr8\n\t"
    "popq 16(%rbx)\n\t"           // RFLAGS
    "addq $48, %rsp\n\t"          // LDTR, TR, GDTR, IDTR
    "popq (%rbx)\n\t"             // RIP
    "addq $16, %rsp\n\t"          // GS, FS
    "popq %rax\n\t"
    "movw %ax, %es\n\t"
    "popq %rax\n\t"
    "movw %ax, %ds\n\t"
    "popq 8(%rbx)\n\t"            // CS
    "popq 32(%rbx)\n\t"           // SS
    "popq %rdi\n\t"
    "popq %rsi\n\t"
    "popq (%rbp)\n\t"             // RBP, loaded last
    "popq 24(%rbx)\n\t"           // RSP
    "popq %rbx\n\t"
    "popq %rdx\n\t"
    "popq %rcx\n\t"
    "popq %rax\n\t"
    "popq %r8\n\t"
    "popq %r9\n\t"
    "popq %r10\n\t"
    "popq %r11\n\t"
    "popq %r12\n\t"
    "popq %r13\n\t"
    "popq %r14\n\t"
    "popq %r15\n\t"
    "movq %rbp, %rsp\n\t"
    "popq %rbp\n\t"
    "cmpq $1, (%rsp)\n\t"
    "ja 8f\n\t"
    "je 7f\n\t"
    "addq $8, %rsp\n\t"
    "iretq\n\t"
    "7:\n\t"
    "addq $16, %rsp\n\t"
    "iretq\n\t"
    "8:\n\t"
    "retq\n\t");                  // into the previous handler, frame as delivered
}
