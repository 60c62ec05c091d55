// Whole-machine tests start the runner as a separate process: its standard
// input from /dev/null, its output into files the test then reads.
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

// Runs Command (its first word the program's path) with standard output
// into OutPath and standard error into ErrPath; the exit status, 128 plus
// the signal for a process killed, or -1 when it could not be started.
inline int Spawn (std::vector<std::string> Command, const std::string &OutPath, const std::string &ErrPath) {
  std::vector<char *> Argv;
  for (std::string &Word : Command) {
    Argv.push_back (Word.data ());
  }
  Argv.push_back (nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init (&Actions);
  posix_spawn_file_actions_addopen (&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen (&Actions, 1, OutPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen (&Actions, 2, ErrPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t Pid;
  int Started = posix_spawn (&Pid, Argv[0], &Actions, nullptr, Argv.data (), environ);
  posix_spawn_file_actions_destroy (&Actions);
  if (Started != 0) {
    return -1;
  }
  int Status = -1;
  waitpid (Pid, &Status, 0);
  return WIFEXITED (Status) ? WEXITSTATUS (Status) : 128 + WTERMSIG (Status);
}

}  // namespace e2e
