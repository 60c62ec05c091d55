// The Shell image on the emulated machine, run by the runner in batch mode:
// a start file and its output, redirection into the volume, images started
// with their arguments, a driver refused, Execute nesting two further
// copies of the shell with escapes intact, Ctrl-C stopping a long script and
// Ctrl-S pausing its output, the start-up script beside the image and along
// "path" and with "-startup", "-noconsoleout", a wrong option, a machine
// without file systems.
// Every run is checked for blocks the shell left allocated and for a
// system table put back as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/spawn.h"

namespace {

using e2e::Slurp;

size_t Count (const std::string &Text, const std::string &Part) {
  size_t Found = 0;
  for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) {
    Found++;
  }
  return Found;
}

class ShellRuns : public testing::Test {
 protected:
  std::string Dir, Volume;
  void SetUp () override {
    char Template[] = "/tmp/shell-runs-XXXXXX";
    Dir = mkdtemp (Template);
    Volume = Dir + "/volume";
    mkdir (Volume.c_str (), 0755);
    Copy (SHELL_IMAGE, "Shell.efi");
    Copy (CHECK_IMAGE, "check.efi");
    Copy (DRIVER_IMAGE, "drv.efi");
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  void Copy (const std::string &From, const std::string &To) {
    std::string Command = "mkdir -p \"$(dirname '" + Volume + "/" + To + "')\" && cp '" + From + "' '" + Volume + "/" +
                          To + "'";
    ASSERT_EQ (std::system (Command.c_str ()), 0);
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    std::ofstream (Volume + "/" + Name, std::ios::binary) << Bytes;
  }
  // long.nsh: a line waiting for a key, then Lines lines of output.
  void PutLongScript (int Lines) {
    std::string Long = "@check readkey\r\n";
    for (int Index = 0; Index < Lines; Index++) {
      Long += "@check print line\r\n";
    }
    Put ("long.nsh", Long);
  }
  // Runs the shell at Image (in the volume) with Arguments and Keys; Out is
  // the console's text.  The leak report and the system-table check must
  // stay silent.
  int Shell (std::vector<std::string> Arguments, std::string &Out, const std::string &Keys = "",
             const std::string &Image = "Shell.efi") {
    std::ofstream (Dir + "/keys", std::ios::binary) << Keys;
    std::vector<std::string> Command = {RUNNER, "--fs", Volume, "--vars", Dir + "/vars.bin", "--keys", Dir + "/keys",
                                        Volume + "/" + Image};
    Command.insert (Command.end (), Arguments.begin (), Arguments.end ());
    int Status = e2e::Spawn (Command, Dir + "/stdout", Dir + "/stderr");
    EXPECT_NE (Status, -1) << "the runner did not start";
    Out = Slurp (Dir + "/stdout");
    std::string Err = Slurp (Dir + "/stderr");
    EXPECT_EQ (Err.find ("pool block(s)"), std::string::npos) << Err;
    EXPECT_EQ (Err.find ("system table"), std::string::npos) << Err;
    return Status;
  }
  static constexpr const char *kQuiet[] = {"-nomap", "-noversion", "-nointerrupt", "-exit"};
  std::vector<std::string> Quiet (std::vector<std::string> More) {
    std::vector<std::string> All (std::begin (kQuiet), std::end (kQuiet));
    All.insert (All.end (), More.begin (), More.end ());
    return All;
  }
};

TEST_F (ShellRuns, AStartFileRunsWithItsArgumentsAndItsOutputRedirected) {
  Put ("t.nsh",
       "@fs0:\r\n"
       "@check print %1 %2 %3\r\n"
       "# a comment\r\n"
       "check print echoed\r\n"
       "@check print into a file > out.txt\r\n"
       "@check print %lasterror%\r\n"
       "@check fail\r\n"
       "@check print never\r\n");
  std::string Out;
  EXPECT_EQ (Shell (Quiet ({"fs0:\\t.nsh", "a", "\"b c\""}), Out), 14) << Out;
  EXPECT_EQ (Out,
             "check [a] [b c] []\n"
             "FS0:\\> check print echoed\n"
             "check [echoed]\n"
             "check [0x0]\n"
             "Script Error Status: Not Found (line number 7)\n"
             "Command Error Status: Not Found\n");
  std::string Expected = "\xFF\xFE";
  for (char C : std::string ("check [into] [a] [file]\r\n")) {
    Expected += std::string (1, C) + '\0';
  }
  EXPECT_EQ (Slurp (Volume + "/out.txt"), Expected);
  // What the shell writes ("lasterror", "cwd", the built-in values) is
  // volatile: nothing of it reaches the variable file.
  std::string Stored = Slurp (Dir + "/vars.bin");
  for (const char *Name : {"lasterror", "uefishellversion", "nonesting"}) {
    std::string Wide;
    for (const char *C = Name; *C != 0; C++) {
      Wide += std::string (1, *C) + '\0';
    }
    EXPECT_EQ (Stored.find (Wide), std::string::npos) << Name;
  }
}

TEST_F (ShellRuns, ADriverGivenAsACommandIsRefused) {
  std::string Out;
  EXPECT_EQ (Shell (Quiet ({"drv.efi"}), Out), 3) << Out;
  EXPECT_EQ (Out, "The image is not an application.\nCommand Error Status: Unsupported\n");
}

TEST_F (ShellRuns, ExecuteNestsFreshShellsThatKeepEscapesAndPrintNoBanner) {
  Put ("n.nsh",
       "@check copy\r\n"
       "@check execute check execute check copy\r\n"
       "@check execute-file fs0:\\line.txt\r\n"
       "@check copy\r\n");
  Put ("line.txt", "check print a^#b \"\" ^%cwd^%\r\n");
  std::string Out;
  EXPECT_EQ (Shell ({"-nomap", "-nointerrupt", "-exit", "fs0:\\n.nsh"}, Out), 0) << Out;
  EXPECT_EQ (Count (Out, "UEFI Interactive Shell"), 1u) << Out;
  size_t Banner = Out.find ("Zorvik\n");
  ASSERT_NE (Banner, std::string::npos) << Out;
  Out = Out.substr (Out.find ('\n', Out.find ("UEFI v", Banner)) + 1);
  EXPECT_EQ (Out,
             "copy run 1, root shell\n"
             "copy run 1, nested shell\n"
             "execute Success returned Success\n"
             "execute Success returned Success\n"
             "check [a#b] [] [%cwd%]\n"
             "execute Success returned Success\n"
             "copy run 1, root shell\n");
}

TEST_F (ShellRuns, CtrlCStopsALongScript) {
  PutLongScript (50);
  std::string Out;
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-exit", "fs0:\\long.nsh"}, Out, "x"), 0);
  EXPECT_EQ (Count (Out, "check [line]"), 50u) << Out;
  // The first key is for the script's first line; Ctrl-C comes after it.
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-exit", "fs0:\\long.nsh"}, Out, "x\x03"), 0);
  EXPECT_EQ (Count (Out, "check [line]"), 0u) << Out;
}

TEST_F (ShellRuns, CtrlSPausesTheOutputUntilAnotherKey) {
  PutLongScript (20);
  std::string Out;
  // Paused with no key to come: the run waits until the key file is done.
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-exit", "fs0:\\long.nsh"}, Out, "x\x13"), 124);
  EXPECT_LT (Count (Out, "check [line]"), 20u) << Out;
  // Any other key goes on, and is not read by anyone else.
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-exit", "fs0:\\long.nsh"}, Out, "x\x13y"), 0);
  EXPECT_EQ (Count (Out, "check [line]"), 20u) << Out;
  EXPECT_EQ (Out.find ("check [y]"), std::string::npos);
  // Ctrl-S while paused keeps the pause.
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-exit", "fs0:\\long.nsh"}, Out, "x\x13\x13"), 124);
  EXPECT_LT (Count (Out, "check [line]"), 20u) << Out;
}

TEST_F (ShellRuns, StartupRunsTheStartupScriptInsteadOfTheGivenFile) {
  Put ("startup.nsh", "@check print started %0 %1\r\n");
  Put ("t.nsh", "@check print given\r\n");
  struct Row {
    const char *Note;
    std::vector<std::string> Options;
    const char *Out;
  } Rows[] = {
    {"a file alone", {"fs0:\\t.nsh", "a"}, "check [given]\n"},
    {"-startup", {"-startup", "fs0:\\t.nsh", "a"}, "check [started] [FS0:\\startup.nsh] []\n"},
    {"-startup over -nostartup", {"-nostartup", "-StartUp", "fs0:\\t.nsh"}, "check [started] [FS0:\\startup.nsh] []\n"},
    {"-nostartup alone", {"-nostartup"}, ""},
    // After the file every word is the file's.
    {"-startup after the file", {"fs0:\\t.nsh", "-startup"}, "check [given]\n"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::vector<std::string> Options = {"-nomap", "-noversion", "-nointerrupt", "-noconsolein"};
    Options.insert (Options.end (), R.Options.begin (), R.Options.end ());
    std::string Out;
    EXPECT_EQ (Shell (Options, Out), 0) << Out;
    EXPECT_EQ (Out, R.Out);
  }
}

TEST_F (ShellRuns, NoConsoleOutKeepsTheConsoleSilentButFilesStillWritten) {
  Put ("t.nsh",
       "@fs0:\r\n"
       "@check print hidden\r\n"
       "@check print kept > out.txt\r\n"
       "nosuchcommand\r\n"
       "@check fail\r\n");
  std::string Out;
  // Not even the banner or the error messages reach the console; the
  // status still comes out.
  EXPECT_EQ (Shell ({"-nomap", "-nointerrupt", "-noconsoleout", "-exit", "fs0:\\t.nsh"}, Out), 14) << Out;
  EXPECT_EQ (Out, "");
  std::string Expected = "\xFF\xFE";
  for (char C : std::string ("check [kept]\r\n")) {
    Expected += std::string (1, C) + '\0';
  }
  EXPECT_EQ (Slurp (Volume + "/out.txt"), Expected);
  // The same run without it shows them.
  EXPECT_EQ (Shell ({"-nomap", "-nointerrupt", "-exit", "fs0:\\t.nsh"}, Out), 14) << Out;
  EXPECT_NE (Out.find ("check [hidden]"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("'nosuchcommand' is not recognized"), std::string::npos) << Out;
}

TEST_F (ShellRuns, TheStartupScriptIsFoundBesideTheImageAndAlongThePath) {
  Put ("startup.nsh", "@check print started %0\r\n");
  std::string Out;
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-nointerrupt", "-noconsolein"}, Out), 0) << Out;
  EXPECT_EQ (Out, "check [started] [FS0:\\startup.nsh]\n");
  // From \efi\boot the script at the root is found along "path".
  Copy (SHELL_IMAGE, "efi/boot/Shell.efi");
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-delay", "0", "-noconsolein"}, Out, "", "efi/boot/Shell.efi"), 0)
      << Out;
  EXPECT_EQ (Out, "check [started] [FS0:\\startup.nsh]\n");
  // ESC during the countdown skips it; the prompt then waits for keys that
  // never come.
  EXPECT_EQ (Shell ({"-nomap", "-noversion", "-delay", "2"}, Out, "\x1B"), 124);
  EXPECT_EQ (Out, "Press ESC in 2 seconds to skip startup.nsh or any other key to continue.\nShell> ");
}

TEST_F (ShellRuns, AWrongOptionEndsTheShell) {
  std::string Out;
  EXPECT_EQ (Shell ({"-NoMap", "-foo"}, Out), 2);
  EXPECT_NE (Out.find ("The argument '-foo' is incorrect."), std::string::npos) << Out;
}

TEST_F (ShellRuns, AMachineWithoutFileSystemsStartsAShellWithNoMaps) {
  std::ofstream (Dir + "/keys", std::ios::binary) << "map\rexit\r";
  int Status = e2e::Spawn ({RUNNER, "--keys", Dir + "/keys", SHELL_IMAGE, "-nostartup", "-noversion"},
                           Dir + "/stdout", Dir + "/stderr");
  std::string Out = Slurp (Dir + "/stdout");
  std::string Err = Slurp (Dir + "/stderr");
  EXPECT_EQ (Status, 0) << Out << Err;
  EXPECT_EQ (Err.find ("ASSERT"), std::string::npos) << Err;
  EXPECT_EQ (Err.find ("pool block(s)"), std::string::npos) << Err;
  EXPECT_NE (Out.find ("Shell> map"), std::string::npos) << Out;
  EXPECT_EQ (Out.find ("FS0:"), std::string::npos) << Out;
}

}  // namespace
