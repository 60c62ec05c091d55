// An image that stops at a breakpoint (as the shell does): it defines its own
// gAssertStopsAtBreakpoint, which replaces the library's endless wait.
#include <gtest/gtest.h>

#include "foundation/debug/debug.h"
#include "platform/machine/machine.h"

extern "C" const BOOLEAN gAssertStopsAtBreakpoint = TRUE;

namespace {

TEST (DebugBreakpoint, FailedAssertionTraps) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  AssertReport ("shell.c", 9, "x");
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Stop, "breakpoint");
  EXPECT_EQ (machine::Current ().Pauses, 0u);
}

TEST (DebugBreakpoint, TrapEndsTheRun) {
  machine::Reset ();
  EXPECT_EXIT (AssertReport ("shell.c", 9, "x"), testing::ExitedWithCode (134), "breakpoint");
}

}  // namespace
