// Stack switches for the host build: RunOnStack / LeaveRun, and the host
// body of CpuSwitchStack (include/base/hw.h).  Both are a few instructions;
// they only move the stack pointer and call.
#include "platform/machine/stacks.h"

#include <cstdint>

#include "base/hw.h"
#include "platform/machine/machine.h"

extern "C" {
void MachineRunOnStackAsm (void (*Routine) (void *), void *Argument, void *StackTop, uintptr_t *SavedStack);
[[noreturn]] void MachineResumeHostAsm (uintptr_t SavedStack);
}

// System V: rdi Routine, rsi Argument, rdx StackTop, rcx SavedStack.  The
// callee-saved registers go on the host stack; its pointer is the whole
// saved context.
asm (R"(
  .text
  .globl MachineRunOnStackAsm
  .type MachineRunOnStackAsm, @function
MachineRunOnStackAsm:
  push %rbp
  push %rbx
  push %r12
  push %r13
  push %r14
  push %r15
  mov %rsp, (%rcx)
  mov %rcx, %r12
  mov %rdx, %rsp
  mov %rdi, %rax
  mov %rsi, %rdi
  call *%rax
  mov (%r12), %rsp
  jmp 1f
  .globl MachineResumeHostAsm
  .type MachineResumeHostAsm, @function
MachineResumeHostAsm:
  mov %rdi, %rsp
1:
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbx
  pop %rbp
  ret
)");

// System V: rdi EntryPoint, rsi Context1, rdx Context2, rcx NewStack.  The
// entry is EFIAPI: Context1 in rcx, Context2 in rdx, 32 bytes of home space
// at the new stack pointer.  rbx keeps the old stack across the call; the
// Microsoft convention preserves it too.
asm (R"(
  .text
  .globl CpuSwitchStack
  .type CpuSwitchStack, @function
CpuSwitchStack:
  push %rbp
  mov %rsp, %rbp
  push %rbx
  push %rbx
  mov %rsp, %rbx
  mov %rdi, %rax
  mov %rcx, %r8
  mov %rsi, %rcx
  lea -32(%r8), %rsp
  call *%rax
  mov %rbx, %rsp
  pop %rbx
  pop %rbx
  pop %rbp
  ret
)");

namespace machine {

namespace {
// Saved host stack pointers of the nested runs; the cells must not move
// while a run is active, so they are a fixed array.
constexpr unsigned kMaxDepth = 8;
uintptr_t gSavedStacks[kMaxDepth];
unsigned gDepth = 0;
}  // namespace

void RunOnStack (void (*Routine) (void *), void *Argument, void *StackTop) {
  if ((reinterpret_cast<uintptr_t> (StackTop) & 15) != 0) {
    Current ().Fault ("RunOnStack: stack top not 16-byte aligned");
  }
  if (gDepth == kMaxDepth) {
    Current ().Fault ("RunOnStack nested too deeply");
  }
  unsigned Slot = gDepth++;
  MachineRunOnStackAsm (Routine, Argument, StackTop, &gSavedStacks[Slot]);
  gDepth = Slot;
}

void LeaveRun () {
  if (gDepth == 0) {
    Current ().Fault ("LeaveRun outside RunOnStack");
  }
  MachineResumeHostAsm (gSavedStacks[gDepth - 1]);
}

unsigned RunDepth () { return gDepth; }

}  // namespace machine
