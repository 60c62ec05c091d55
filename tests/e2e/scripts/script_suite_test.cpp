// The script suite: every script of volume/ run by the Shell image through
// the runner in batch mode, on a copy of that folder as fs0:, with the keys
// the script reads; the console's text must be expected/<script>.txt and
// the shell must leave no pool block behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/e2e/spawn.h"

namespace {

using e2e::Slurp;

struct Script {
  const char *Name;
  const char *Keys;
  int Exit;
};

class ScriptSuite : public testing::TestWithParam<Script> {
 protected:
  std::string Dir;
  void SetUp () override {
    char Template[] = "/tmp/script-suite-XXXXXX";
    Dir = mkdtemp (Template);
    std::string Command = "cp -r '" SCRIPTS "/volume' '" + Dir + "/volume' && cp '" SHELL_IMAGE "' '" + Dir +
                          "/volume/Shell.efi' && cp '" CHECK_IMAGE "' '" + Dir + "/volume/check.efi'";
    ASSERT_EQ (std::system (Command.c_str ()), 0);
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  e2e::SpawnResult Run (const Script &S) {
    std::ofstream (Dir + "/keys", std::ios::binary) << S.Keys;
    return e2e::Spawn ({RUNNER, "--fs", Dir + "/volume", "--vars", Dir + "/vars.bin", "--keys", Dir + "/keys",
                        Dir + "/volume/Shell.efi", "-nomap", "-noversion", "-nointerrupt", "-exit",
                        std::string ("fs0:\\") + S.Name + ".nsh"},
                       Dir);
  }
};

TEST_P (ScriptSuite, PrintsItsTranscript) {
  e2e::SpawnResult R = Run (GetParam ());
  EXPECT_EQ (R.Exit, GetParam ().Exit) << R.Out << R.Err;
  EXPECT_EQ (R.Out, Slurp (std::string (SCRIPTS "/expected/") + GetParam ().Name + ".txt"));
  EXPECT_EQ (R.Err.find ("pool block(s)"), std::string::npos) << R.Err;
}

// general: echo and its state, '@' lines, alias, type and cat of 8-bit and
// UTF-16 files, lasterror after each, ver, help, and pause answered by a key
// and then by q, which ends the script.
// flow: if with every kind of operand and operator, /i and /s, not, and/or
// grouped from the right, nested if/else/endif, goto forwards and round
// the end, shift past the ninth argument, exit /b from a nested script, and
// a goto to no label, which ends the script.
// loops: for over words, quoted words and file patterns, ranges up, down,
// by a step and empty, nested loops, a goto out of a loop, a loop right
// after another one, and a bound too long, which ends the script.
// exit: the code reaches the shell's caller (the runner exits with 100 plus
// the code).  execute: a script's exit code, an image's status and a
// command's failure reach the caller of the shell protocol's Execute.  thenlast, noendif: if's syntax errors.
INSTANTIATE_TEST_SUITE_P (Scripts, ScriptSuite,
                          testing::Values (Script{"general", "xq", 0}, Script{"flow", "", 21}, Script{"exit", "", 116},
                                           Script{"thenlast", "", 21}, Script{"noendif", "", 21},
                                           Script{"loops", "", 21}, Script{"execute", "", 0}),
                          [] (const testing::TestParamInfo<Script> &Info) { return std::string (Info.param.Name); });

}  // namespace
