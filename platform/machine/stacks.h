// Running guest code on guest stacks.  The PEI phase starts on a stack in
// temporary RAM and moves to one in permanent memory; on the host both are
// real stack switches inside this process (a user-mode stack pointer change
// needs no privilege).  RunOnStack gives the host a way back: LeaveRun,
// called from any depth and any stack below it, resumes the innermost
// RunOnStack as if its routine had returned.
#pragma once

namespace machine {

// Calls Routine (Argument) with the stack pointer at StackTop (16-byte
// aligned).  Returns when Routine returns or when LeaveRun is called.
void RunOnStack (void (*Routine) (void *), void *Argument, void *StackTop);

// Abandons every frame above the innermost RunOnStack and returns there.
[[noreturn]] void LeaveRun ();

// Nesting depth of RunOnStack (0 on the host's own stack).
unsigned RunDepth ();

}  // namespace machine
