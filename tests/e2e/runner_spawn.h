// Runs a command line (the runner with an image and its arguments) with
// stdin from /dev/null, and keeps what it wrote to stdout and stderr.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace e2e {

inline std::string Slurp (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

struct SpawnResult {
  int Exit = -1;  // the exit status, or 128 + the signal
  std::string Out, Err;
};

// Scratch is a folder for the two output files.
inline SpawnResult Spawn (std::vector<std::string> Command, const std::string &Scratch) {
  std::vector<char *> Argv;
  for (std::string &A : Command) {
    Argv.push_back (A.data ());
  }
  Argv.push_back (nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init (&Actions);
  posix_spawn_file_actions_addopen (&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen (&Actions, 1, (Scratch + "/stdout").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen (&Actions, 2, (Scratch + "/stderr").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  SpawnResult Result;
  pid_t Pid;
  int Status = -1;
  if (posix_spawn (&Pid, Argv[0], &Actions, nullptr, Argv.data (), environ) == 0) {
    waitpid (Pid, &Status, 0);
    Result.Exit = WIFEXITED (Status) ? WEXITSTATUS (Status) : 128 + WTERMSIG (Status);
  }
  posix_spawn_file_actions_destroy (&Actions);
  Result.Out = Slurp (Scratch + "/stdout");
  Result.Err = Slurp (Scratch + "/stderr");
  return Result;
}

}  // namespace e2e
