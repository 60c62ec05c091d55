// Entry of every unit-test executable.  Death tests re-execute the binary,
// so each one starts as a freshly loaded image with its own globals.
#include <gtest/gtest.h>

#include "platform/machine/machine.h"

int main (int argc, char **argv) {
  testing::InitGoogleTest (&argc, argv);
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  machine::Reset ();
  return RUN_ALL_TESTS ();
}
