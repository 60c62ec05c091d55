// The firmware SEC's path from reset to C++: real mode, 32-bit protected
// mode, then long mode with identity page tables built in RAM, the
// temporary stack filled and the PEI heap cleared, and a call of
// SecStartup.  Also the exception stubs and the temporary-RAM migration,
// the few other places that need instructions C++ cannot express.
//
// The volume builder runs the image in place at its flash address and
// jumps here from the reset vector (16 bytes below 4 GiB), so this code
// lies in the last 64 KiB below 4 GiB, where the real-mode code segment
// (based at 0xFFFF0000 after reset) reaches it.  Until paging is on it
// finds its own address with call/pop and reaches its data by distances
// from there, so it needs no relocations the 16- and 32-bit code could
// not express; the far transfers are far returns to computed addresses.
//
// The GDT stays in flash, which is read-only: every descriptor has its
// accessed bit preset, since the processor could not set it there (KVM
// retries the far jump for ever; TCG hides this).
#include "platform/sec/firmware/sec_layout.h"

#define SEC_TEXT(x) SEC_VALUE (x)
#define SEC_VALUE(x) #x

asm (R"(
  .section .text$sec_reset,"xr"
  .code16
  .globl SecResetEntry16
SecResetEntry16:
  cli
  cld
  # eax holds the built-in self-test result; ebp keeps it to the C++ entry.
  movl %eax, %ebp
  xorw %ax, %ax
  movw %ax, %ss
  movw %ax, %ds
  movw $)" SEC_TEXT (SEC_REAL_MODE_STACK) R"(, %sp
  call 1f
1:
  popw %bx
  movzwl %bx, %ebx
  orl $0xFFFF0000, %ebx          # linear address of 1b
  # lgdt takes a pseudo-descriptor with the GDT's linear address, made in RAM.
  movw $(SecGdtEnd - SecGdt - 1), )" SEC_TEXT (SEC_REAL_MODE_SCRATCH) R"(
  leal (SecGdt - 1b)(%ebx), %eax
  movl %eax, )" SEC_TEXT (SEC_REAL_MODE_SCRATCH + 2) R"(
  lgdtl )" SEC_TEXT (SEC_REAL_MODE_SCRATCH) R"(
  movl %cr0, %eax
  orl $1, %eax                   # PE
  movl %eax, %cr0
  leal (SecEntry32 - 1b)(%ebx), %eax
  pushl $)" SEC_TEXT (SEC_CODE32_SELECTOR) R"(
  pushl %eax
  lretl

  .code32
SecEntry32:
  movw $)" SEC_TEXT (SEC_DATA_SELECTOR) R"(, %ax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  # Page tables: PML4[0] -> PDPT, PDPT[0..3] -> four page directories of
  # 2 MiB pages covering 4 GiB one to one.
  movl $)" SEC_TEXT (SEC_PAGE_TABLES) R"(, %edi
  movl $()" SEC_TEXT (SEC_PAGE_TABLES_SIZE) R"( / 4), %ecx
  xorl %eax, %eax
  rep stosl
  movl $)" SEC_TEXT (SEC_PAGE_TABLES) R"(, %edi
  leal 0x1003(%edi), %eax
  movl %eax, (%edi)
  movl $4, %ecx
  leal 0x1000(%edi), %esi        # PDPT
  leal 0x2003(%edi), %eax        # first page directory, present and writable
2:
  movl %eax, (%esi)
  addl $0x1000, %eax
  addl $8, %esi
  loop 2b
  leal 0x2000(%edi), %esi        # 2048 entries of the four directories
  movl $0x83, %eax               # present, writable, 2 MiB page
  movl $2048, %ecx
3:
  movl %eax, (%esi)
  addl $0x200000, %eax
  addl $8, %esi
  loop 3b
  movl %cr4, %eax
  orl $0x620, %eax               # PAE, OSFXSR, OSXMMEXCPT
  movl %eax, %cr4
  movl %edi, %cr3
  movl $0xC0000080, %ecx         # EFER
  rdmsr
  orl $0x100, %eax               # LME
  wrmsr
  movl %cr0, %eax
  andl $0x9FFFFFFB, %eax         # caches on (CD, NW clear), no EM
  orl $0x80010023, %eax          # PG, WP, NE, MP, PE
  movl %eax, %cr0
  leal (SecEntry64 - 1b)(%ebx), %eax
  pushl $)" SEC_TEXT (SEC_CODE64_SELECTOR) R"(
  pushl %eax
  lretl

  .code64
SecEntry64:
  movl $)" SEC_TEXT (SEC_DATA_SELECTOR) R"(, %eax
  movw %ax, %ds
  movw %ax, %es
  movw %ax, %ss
  movw %ax, %fs
  movw %ax, %gs
  movl $)" SEC_TEXT (SEC_STACK_BASE) R"(, %edi
  movl $()" SEC_TEXT (SEC_STACK_SIZE) R"( / 4), %ecx
  movl $)" SEC_TEXT (SEC_STACK_FILL) R"(, %eax
  rep stosl
  movl $)" SEC_TEXT (SEC_HEAP_BASE) R"(, %edi
  movl $()" SEC_TEXT (SEC_HEAP_SIZE) R"( / 4), %ecx
  xorl %eax, %eax
  rep stosl
  movq $)" SEC_TEXT (SEC_STACK_TOP) R"(, %rsp
  movl %ebp, %ecx
  xorl %ebp, %ebp
  subq $32, %rsp
  callq SecStartup
4:
  cli
  hlt
  jmp 4b

  .balign 8
SecGdt:
  .quad 0
  .quad 0x00CF93000000FFFF       # flat data, accessed
  .quad 0x00CF9B000000FFFF       # flat 32-bit code, accessed
  .quad 0x00AF9B000000FFFF       # 64-bit code, accessed
SecGdtEnd:

  # One 16-byte stub per vector: error code (0 where the processor pushes
  # none), vector, and the common report.
  .balign 16
  .globl SecExceptionStubs
SecExceptionStubs:
  .irp vector, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
  .balign 16
  .if (\vector == 8) || (\vector == 10) || (\vector == 11) || (\vector == 12) || (\vector == 13) || (\vector == 14) || (\vector == 17) || (\vector == 21) || (\vector == 29) || (\vector == 30)
  .else
  pushq $0
  .endif
  pushq $\vector
  jmp SecExceptionCommon
  .endr

SecExceptionCommon:
  movq %cr2, %rax
  pushq %rax
  movq 8(%rsp), %rcx             # vector
  movq %rsp, %rdx                # CR2, vector, error code, then the processor's frame
  andq $-16, %rsp
  subq $32, %rsp
  callq SecExceptionReport
5:
  cli
  hlt
  jmp 5b

  # EFI_TEMPORARY_RAM_SUPPORT_PPI.TemporaryRamMigration (PeiServices rcx,
  # TemporaryMemoryBase rdx, PermanentMemoryBase r8, CopySize r9): copies
  # temporary RAM, moves the IDT with it and returns on the copy of the
  # caller's stack (rbp too, when it is a frame pointer into the old one).
  .globl SecTemporaryRamMigration
SecTemporaryRamMigration:
  pushq %rsi
  pushq %rdi
  movq %rdx, %rsi
  movq %r8, %rdi
  movq %r9, %rcx
  cld
  rep movsb
  popq %rdi
  popq %rsi
  movq %r8, %rax
  subq %rdx, %rax
  subq $16, %rsp
  sidt (%rsp)
  addq %rax, 2(%rsp)
  lidt (%rsp)
  addq $16, %rsp
  cmpq %rdx, %rbp
  jb 6f
  leaq (%rdx,%r9), %r10
  cmpq %r10, %rbp
  jae 6f
  addq %rax, %rbp
6:
  addq %rax, %rsp
  xorl %eax, %eax
  retq
  .text
)");
