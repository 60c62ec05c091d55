// The runner end to end: the check image loaded twice, printing, reading and
// writing files on a mapped directory, variables that survive a second run,
// keys from a file, and the exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string Slurp (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

class Runner : public testing::Test {
 protected:
  std::string Dir, Volume;
  void SetUp () override {
    char Template[] = "/tmp/dxe-runner-XXXXXX";
    Dir = mkdtemp (Template);
    Volume = Dir + "/volume";
    mkdir (Volume.c_str (), 0755);
    std::ofstream (Volume + "/input.txt") << "hello from the host";
    std::string Copy = "cp '" CHECK_IMAGE "' '" + Volume + "/Check.efi.so'";
    ASSERT_EQ (std::system (Copy.c_str ()), 0);
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  // Runs the runner with its standard input from /dev/null; Out and Err get
  // what it wrote.
  int Run (std::vector<std::string> Arguments, std::string *Out = nullptr, std::string *Err = nullptr) {
    Arguments.insert (Arguments.begin (), RUNNER);
    std::vector<char *> Argv;
    for (std::string &A : Arguments) {
      Argv.push_back (A.data ());
    }
    Argv.push_back (nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init (&Actions);
    posix_spawn_file_actions_addopen (&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&Actions, 1, (Dir + "/stdout").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&Actions, 2, (Dir + "/stderr").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t Pid;
    int Status = -1;
    EXPECT_EQ (posix_spawn (&Pid, RUNNER, &Actions, nullptr, Argv.data (), environ), 0);
    posix_spawn_file_actions_destroy (&Actions);
    waitpid (Pid, &Status, 0);
    if (Out) {
      *Out = Slurp (Dir + "/stdout");
    }
    if (Err) {
      *Err = Slurp (Dir + "/stderr");
    }
    return WIFEXITED (Status) ? WEXITSTATUS (Status) : 128 + WTERMSIG (Status);
  }
};

TEST_F (Runner, HelpNamesEveryOption) {
  std::string Out;
  ASSERT_EQ (Run ({"--help"}, &Out), 0);
  for (const char *Option : {"--fs", "--read-only-fs", "--vars", "--keys", "--driver", "--runs", "--transcript",
                             "--screen", "--debug-port", "--real-time", "--virtual-time", "--help", "Exit status"}) {
    EXPECT_NE (Out.find (Option), std::string::npos) << Option;
  }
}

TEST_F (Runner, TwoLoadsPrintReadAndWriteFilesAndVariablesSurviveTheNextRun) {
  std::string Vars = Dir + "/vars.bin";
  std::string Image = Volume + "/Check.efi.so";
  std::string Out, Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Vars, "--runs", "2", "--transcript", Dir + "/t.txt", Image, "alpha"}, &Out,
                  &Err),
             0)
    << Err;
  // Each load is a fresh copy: its own global counts one run.
  EXPECT_NE (Out.find ("copy run 1, stored run 1"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("copy run 1, stored run 2"), std::string::npos) << Out;
  EXPECT_EQ (Out.find ("copy run 2"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("input hello from the host"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("options \"" + Image + " alpha\""), std::string::npos) << Out;
  // The print engine ends lines with CR LF, in files too.
  EXPECT_EQ (Slurp (Volume + "/output.txt"), "run 1\r\nrun 2\r\n");
  EXPECT_NE (Slurp (Dir + "/t.txt").find ("stored run 2\r\n"), std::string::npos);

  ASSERT_EQ (Run ({"--fs", Volume, "--vars", Vars, Image}, &Out, &Err), 0) << Err;
  EXPECT_NE (Out.find ("copy run 1, stored run 3"), std::string::npos) << Out;
  EXPECT_EQ (Slurp (Volume + "/output.txt"), "run 1\r\nrun 2\r\nrun 3\r\n");
  // Without the variable file nothing was kept.
  ASSERT_EQ (Run ({"--fs", Volume, Image}, &Out), 0);
  EXPECT_NE (Out.find ("stored run 1"), std::string::npos) << Out;
}

TEST_F (Runner, KeysComeFromTheKeyFileAndAnEmptyOneEndsTheRun) {
  std::string Image = Volume + "/Check.efi.so";
  std::ofstream (Dir + "/keys") << "\x1B[Bq";
  std::string Out, Err;
  ASSERT_EQ (Run ({"--fs", Volume, "--keys", Dir + "/keys", Image, "--wait"}, &Out, &Err), 0) << Err;
  EXPECT_NE (Out.find ("key 0 scan 2"), std::string::npos) << Out;  // cursor down comes first
  std::ofstream (Dir + "/none") << "";
  EXPECT_EQ (Run ({"--fs", Volume, "--keys", Dir + "/none", Image, "--wait"}, &Out, &Err), 124);
  EXPECT_NE (Err.find ("no input left to deliver"), std::string::npos) << Err;
}

TEST_F (Runner, ExitStatusFollowsTheImage) {
  std::string Image = Volume + "/Check.efi.so";
  std::string Err;
  EXPECT_EQ (Run ({"--fs", Volume, Image, "--fail"}, nullptr, &Err), 14);  // EFI_NOT_FOUND
  EXPECT_NE (Err.find ("returned status 0x800000000000000e"), std::string::npos) << Err;
  // Outside every mapped directory the image is loaded from its bytes.
  std::string Out;
  EXPECT_EQ (Run ({CHECK_IMAGE}, &Out), 0);
  EXPECT_NE (Out.find ("copy run 1"), std::string::npos);
  std::ofstream (Dir + "/junk.so") << "not an image";
  EXPECT_EQ (Run ({Dir + "/junk.so"}, nullptr, &Err), 126);
  EXPECT_EQ (Run ({"--runs", "0", Image}), 125);
  EXPECT_EQ (Run ({}), 125);
  EXPECT_EQ (Run ({"--fs", Dir + "/missing", Image}), 125);
}

}  // namespace
