// Shared pieces of the string library's tests: a fresh machine per test, the
// constraint message as the debug port shows it, and text helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/strings/strings.h"
#include "platform/machine/machine.h"

namespace strings_test {

// Names the print engine's %r gives the statuses of the safe routines.
inline const char *StatusName (RETURN_STATUS Status) {
  switch (Status) {
    case RETURN_INVALID_PARAMETER: return "Invalid Parameter";
    case RETURN_UNSUPPORTED: return "Unsupported";
    case RETURN_BAD_BUFFER_SIZE: return "Bad Buffer Size";
    case RETURN_BUFFER_TOO_SMALL: return "Buffer Too Small";
    case RETURN_ACCESS_DENIED: return "Access Denied";
    default: return "?";
  }
}

inline std::string DebugOutput () { return machine::Current ().Debug->Output; }

// The debug port holds exactly one constraint message for Routine and the
// failed check Check, reporting Status.
inline void ExpectConstraintMessage (const char *Routine, const char *Check, RETURN_STATUS Status) {
  std::string Output = DebugOutput ();
  std::string Tail = std::string (") ") + Routine + ": SAFE_STRING_CONSTRAINT_CHECK(" + Check +
                     ") failed.  Return " + StatusName (Status) + "\r\n";
  ASSERT_GE (Output.size (), Tail.size ()) << Output;
  EXPECT_EQ (Output.substr (Output.size () - Tail.size ()), Tail);
  // The source file (line) and then the tail, nothing else.
  std::string Head = Output.substr (0, Output.size () - Tail.size ());
  EXPECT_NE (Head.find ("foundation/strings/"), std::string::npos) << Output;
  size_t Open = Head.find ('(');
  ASSERT_NE (Open, std::string::npos) << Output;
  EXPECT_NE (Head.substr (Open + 1).find_first_of ("0123456789"), std::string::npos) << Output;
  EXPECT_EQ (Head.find_first_of (" \r\n"), std::string::npos) << Output;
}

inline void ExpectNoMessage () { EXPECT_EQ (DebugOutput (), ""); }

class StringsTest : public testing::Test {
 protected:
  void SetUp () override { machine::Reset (); }
  // Lets assertions return, to reach the fallback behind them.
  void ContinueAfterAssertions () { machine::Current ().Asserts = machine::AssertMode::Continue; }
  const std::vector<machine::AssertionRecord> &Assertions () { return machine::Current ().Assertions; }
};

inline std::u16string U16 (const char *Text) {
  std::u16string Out;
  for (; *Text != 0; Text++) {
    Out.push_back ((char16_t) (unsigned char) *Text);
  }
  return Out;
}

inline std::string Narrow (const std::u16string &Text) {
  std::string Out;
  for (char16_t C : Text) {
    Out.push_back (C < 0x80 ? (char) C : '?');
  }
  return Out;
}

}  // namespace strings_test
