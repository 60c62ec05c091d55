// A small shell protocol for the library's tests: standard output to the
// emulated console or to a memory file, memory files with positions and
// information, an environment, a current directory, and file names of the
// form "fsN:\path" opened on the emulated machine's volumes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/shell.h"
#include "protocol/simple_file_system.h"

namespace testshell {

struct MemoryFile {
  std::vector<uint8_t> Data;
  UINT64 Position = 0;
};

class TestShell {
 public:
  TestShell ();
  ~TestShell ();
  TestShell (const TestShell &) = delete;
  TestShell &operator= (const TestShell &) = delete;

  // Installs both protocols on Image (the host program's own handle).
  void Install (dxe::Firmware &Fw, EFI_HANDLE Image);

  alignas (8) EFI_SHELL_PROTOCOL Protocol{};
  alignas (8) EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};

  // Standard output: the console (the default) or a memory file.
  void RedirectStdOut ();
  std::u16string Redirected () const;  // what the memory file holds, as text

  // A memory file holding Bytes, as a handle.
  SHELL_FILE_HANDLE NewMemoryFile (const std::vector<uint8_t> &Bytes);

  // Names: "FS0:" maps to a simple-file-system handle.
  std::map<std::u16string, EFI_HANDLE> Maps;
  std::map<std::u16string, std::u16string> CurDirs;  // "FS0:" -> "FS0:\dir"
  std::u16string CurrentMap;                         // the map of the current directory
  std::map<std::u16string, std::u16string> Env;
  bool PageBreak = false;
  std::vector<std::string> Calls;  // member names, in call order

  // Files the shell opened, to tell them from the memory files.
  std::map<SHELL_FILE_HANDLE, std::unique_ptr<MemoryFile>> MemoryFiles;
  std::u16string Console = u"console";  // the console handle's identity
  std::u16string ReturnedEnv;           // storage of GetEnv's last answer

  static TestShell *Current;
};

}  // namespace testshell
