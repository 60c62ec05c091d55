// Debug messages and assertions as the debug console port sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/debug/debug.h"
#include "platform/machine/machine.h"

namespace {

// Exercises debug messages and assertions on an emulated machine, then checks the console's
// output, the port log and the list of recorded assertions. The fixture resets the machine before
// each test. The routines' memory of the port probe is not part of the machine, so cases that
// depend on a first probe run in EXPECT_EXIT children and answer through the exit code. An
// assertion ends the process with code 134 unless the test first sets the Continue mode.
class Debug : public testing::Test {
 protected:
  void SetUp () override { machine::Reset (); }
  machine::Machine &M () { return machine::Current (); }

  // Port writes only (the probe read is not output).
  std::vector<machine::PortAccess> Writes () {
    std::vector<machine::PortAccess> Out;
    for (auto &A : M ().PortLog) {
      if (A.Write) Out.push_back (A);
    }
    return Out;
  }
};

TEST_F (Debug, MessageIsFormattedAndWrittenAsOneStringWrite) {
  DebugMessage (DEBUG_INFO, "value %d of %a\n", 42, "x");
  EXPECT_EQ (M ().Debug->Output, "value 42 of x\r\n");
  auto W = Writes ();
  ASSERT_EQ (W.size (), 1u);
  // One string write carries the whole message, so the text is complete before the port is
  // touched.
  EXPECT_TRUE (W[0].String);
  EXPECT_EQ (W[0].Port, DEBUG_PORT);
  // 13 characters of text plus the "\r\n" that the single "\n" becomes; no terminating NUL is
  // sent.
  EXPECT_EQ (W[0].Count, 15u);
}

TEST_F (Debug, DisabledLevelsProduceNothing) {
  struct Row {
    const char *Note;
    UINTN Level;
    bool Printed;
  };
  // Adding DEBUG_LOAD to DEBUG_INFO does not silence the message. Level 0 has no bit that could
  // match an enabled level, so it prints nothing.
  constexpr Row kRows[] = {
    {"error", DEBUG_ERROR, true},
    {"verbose", DEBUG_VERBOSE, true},
    {"info", DEBUG_INFO, true},
    {"warn", DEBUG_WARN, true},
    {"info and load", DEBUG_INFO | DEBUG_LOAD, true},
    {"dispatch never prints", DEBUG_DISPATCH, false},
    {"mtrr never prints", DEBUG_MTRR, false},
    {"no level", 0, false},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Clears the "m" of an earlier row, which would otherwise be counted in this row's output.
    machine::Reset ();
    DebugMessage (R.Level, "m");
    EXPECT_EQ (machine::Current ().Debug->Output, R.Printed ? "m" : "");
  }
}

TEST_F (Debug, LongMessageReachesThePortAsItsFirst511Characters) {
  std::string Long (600, 'q');
  DebugMessage (DEBUG_ERROR, "%a", Long.c_str ());
  EXPECT_EQ (M ().Debug->Output, Long.substr (0, 511));
  auto W = Writes ();
  // The remaining 89 of the 600 characters are dropped, not sent in a second write.
  ASSERT_EQ (W.size (), 1u);
  EXPECT_EQ (W[0].Count, 511u);
}

// The probe belongs to the image, so each case runs in a fresh one.
TEST_F (Debug, NoConsoleMeansNoWrites) {
  // The probe byte must change before the first message, because the first answer is kept. Without
  // a console the assertion is still recorded and still stops in the dead loop. The child folds
  // all its checks into exit code 0 or 1, the only result the parent sees.
  EXPECT_EXIT (
    {
      machine::Reset ();
      M ().Debug->ProbeByte = 0xFF;
      M ().Asserts = machine::AssertMode::Continue;
      DebugMessage (DEBUG_ERROR, "lost\n");
      AssertReport ("a.c", 1, "x");
      bool Stopped = M ().Assertions.size () == 1 && M ().Assertions[0].Stop == "deadloop";
      std::exit ((Writes ().empty () && M ().Debug->Output.empty () && Stopped) ? 0 : 1);
    },
    testing::ExitedWithCode (0), "");
}

// A fresh image probes the port at its first message and never again.
TEST (DebugPort, IsProbedExactlyOncePerImage) {
  EXPECT_EXIT (
    {
      machine::Reset ();
      bool First = DebugPortPresent ();
      DebugMessage (DEBUG_ERROR, "one");
      DebugMessage (DEBUG_ERROR, "two");
      AssertReport ("f", 1, "e");  // aborts after the report; the exit code carries the count
      std::exit (First ? 10 : 11);
    },
    testing::ExitedWithCode (134), "");
  // Two messages and one direct query share a single probe read, and the exit code carries that
  // count.
  EXPECT_EXIT (
    {
      machine::Reset ();
      DebugMessage (DEBUG_ERROR, "one");
      DebugMessage (DEBUG_ERROR, "two");
      (VOID) DebugPortPresent ();
      std::exit ((int) machine::Current ().Debug->ProbeReads);
    },
    testing::ExitedWithCode (1), "");
}

TEST (DebugPort, AbsentConsoleIsRememberedToo) {
  // The negative answer is kept as well: the second message neither probes again nor prints. Code
  // 99 is set apart for the case where text did reach the console, so it cannot be mistaken for a
  // probe count.
  EXPECT_EXIT (
    {
      machine::Reset ();
      machine::Current ().Debug->ProbeByte = 0;
      DebugMessage (DEBUG_ERROR, "one");
      machine::Current ().Debug->ProbeByte = 0xE9;  // appearing later is not noticed
      DebugMessage (DEBUG_ERROR, "two");
      std::exit (machine::Current ().Debug->Output.empty () ? (int) machine::Current ().Debug->ProbeReads : 99);
    },
    testing::ExitedWithCode (1), "");
}

TEST_F (Debug, AssertionReportsPathLineAndExpression) {
  M ().Asserts = machine::AssertMode::Continue;
  AssertReport ("foundation/x/y.cpp", 1234, "Buffer != ((void *) 0)");
  EXPECT_EQ (M ().Debug->Output, "ASSERT foundation/x/y.cpp(1234): Buffer != ((void *) 0)\r\n");
  ASSERT_EQ (M ().Assertions.size (), 1u);
  EXPECT_EQ (M ().Assertions[0].File, "foundation/x/y.cpp");
  EXPECT_EQ (M ().Assertions[0].Line, 1234u);
  EXPECT_EQ (M ().Assertions[0].Expression, "Buffer != ((void *) 0)");
  // The stop of an image that keeps the library's endless wait; one that defines
  // gAssertStopsAtBreakpoint as TRUE records "breakpoint" instead.
  EXPECT_EQ (M ().Assertions[0].Stop, "deadloop");
}

TEST_F (Debug, AssertMacroPassesItsSourceText) {
  M ().Asserts = machine::AssertMode::Continue;
  int Value = 3;
  ASSERT (Value == 4);
  // ASSERT reports the text of its own condition, while ASSERT_AS reports the string it is given,
  // whatever the condition says.
  ASSERT_AS (Value == 5, "Value == ((void *) 0)");
  ASSERT (Value == 3);
  // The third condition holds and leaves no record.
  ASSERT_EQ (M ().Assertions.size (), 2u);
  EXPECT_EQ (M ().Assertions[0].Expression, "Value == 4");
  EXPECT_EQ (M ().Assertions[1].Expression, "Value == ((void *) 0)");
  EXPECT_TRUE (M ().Assertions[0].File.ends_with ("foundation/debug/debug_test.cpp"));
}

TEST_F (Debug, AssertEfiErrorPrintsTheStatusByNameThenAsserts) {
  M ().Asserts = machine::AssertMode::Continue;
  // Must stay directly above the macro, since the expected line number is counted from here.
  UINTN Line = __LINE__ + 1;
  ASSERT_EFI_ERROR (EFI_NOT_FOUND);
  // Tests are not built with the product's path mapping, so the path is absolute here.
  EXPECT_EQ (M ().Debug->Output, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT " + std::string (__FILE__) + "(" +
                                   std::to_string (Line) + "): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n");
  ASSERT_EQ (M ().Assertions.size (), 1u);
  // The expression text is fixed: it says Status even though the macro was given a constant.
  EXPECT_EQ (M ().Assertions[0].Expression, "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
}

TEST_F (Debug, AssertEfiErrorWithAWarningReportsNothing) {
  // An error status has its top bit set and is negative as a signed number; 1 is a warning and
  // passes like success.
  ASSERT_EFI_ERROR ((EFI_STATUS) 1);
  ASSERT_EFI_ERROR (EFI_SUCCESS);
  EXPECT_EQ (M ().Debug->Output, "");
  EXPECT_TRUE (M ().Assertions.empty ());
}

TEST_F (Debug, FailedAssertionStopsTheImage) {
  EXPECT_EXIT (AssertReport ("f.c", 7, "x"), testing::ExitedWithCode (134), "deadloop.*f.c\\(7\\): x");
}

TEST_F (Debug, SevGuestWritesTheMessageByteByByte) {
  M ().Cpu.SetSev ();
  DebugMessage (DEBUG_ERROR, "abc");
  EXPECT_EQ (M ().Debug->Output, "abc");
  auto W = Writes ();
  // With SEV on, each character is a separate one-byte write instead of part of a string write, so
  // "abc" takes three.
  ASSERT_EQ (W.size (), 3u);
  for (auto &A : W) {
    EXPECT_FALSE (A.String);
    EXPECT_EQ (A.Width, 1u);
  }
}

TEST_F (Debug, SwitchesAnswerTrue) {
  EXPECT_TRUE (DebugOutputEnabled ());
  EXPECT_TRUE (DebugCodeBlocksEnabled ());
}

}  // namespace
