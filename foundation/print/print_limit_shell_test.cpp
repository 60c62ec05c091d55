// An image with its own console print limit (as the shell, 8000 characters)
// links its definition instead of the library's 320.
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/print/print.h"
#include "platform/machine/machine.h"

extern "C" const UINTN gConsolePrintLimit = 8000;

namespace {

TEST (ShellPrintLimit, ConsoleOutputKeepsEightThousandCharacters) {
  machine::Reset ();
  fake_firmware::Firmware F;
  fake_firmware::Install (F);
  std::string Long (9000, 'q');
  EXPECT_EQ (ConsoleAsciiFormatPrint ("%a", Long.c_str ()), 8000u);
  EXPECT_EQ (F.Console.size (), 8000u);
  gST = nullptr;
  gBS = nullptr;
}

}  // namespace
