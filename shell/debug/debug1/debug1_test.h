// Test support for the Debug1 commands: the shell core's own protocol record
// over host directories mounted as volumes, the set's string package in the
// emulated HII database, a console, and a command line run through a
// handler with its standard output captured.
#pragma once

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/machine/machine.h"
#include "foundation/hii/hii_lib.h"
#include "platform/hii/hii.h"
#include "shell/core/shell_protocol_test.h"
#include "shell/core/string_package.h"
#include "shell/debug/debug1/debug1.h"

namespace debug1_test {

// A register file of 256 bytes on the machine's memory bus.
class Registers : public machine::MmioDevice {
 public:
  uint8_t Bytes[0x100] = {};
  uint64_t Read (uint64_t Address, unsigned Width) override {
    uint64_t Value = 0;
    std::memcpy (&Value, Bytes + (Address & 0xFF), Width);
    return Value;
  }
  void Write (uint64_t Address, unsigned Width, uint64_t Value) override {
    std::memcpy (Bytes + (Address & 0xFF), &Value, Width);
  }
};

// The command's standard output: every write appended as UCS-2.
struct CaptureFile {
  EFI_FILE_PROTOCOL File{};
  std::u16string Text;
};

inline CaptureFile *gCapture = nullptr;

inline EFI_STATUS EFIAPI CaptureWrite (EFI_FILE_PROTOCOL *, UINTN *Size, const VOID *Buffer) {
  gCapture->Text.append ((const char16_t *) Buffer, *Size / 2);
  return EFI_SUCCESS;
}

// Runs a host command line; its output (stderr too) and exit status.
inline std::string HostCommand (const std::string &Line, int *Exit = nullptr) {
  std::string Output;
  FILE *Pipe = popen ((Line + " 2>&1").c_str (), "r");
  char Buffer[4096];
  size_t Got;
  while (Pipe != nullptr && (Got = fread (Buffer, 1, sizeof Buffer, Pipe)) != 0) {
    Output.append (Buffer, Got);
  }
  int Status = Pipe != nullptr ? pclose (Pipe) : -1;
  if (Exit != nullptr) {
    *Exit = WEXITSTATUS (Status);
  }
  return Output;
}

class Debug1Test : public ShellProtocolTest {
 protected:
  void SetUp () override {
    ShellProtocolTest::SetUp ();
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    Con = std::make_unique<console::Console> ();
    Con->Install (*Fw);
    FakeFile (Capture.File);
    Capture.File.Write = CaptureWrite;
    gCapture = &Capture;
    Parameters.StdOut = &Capture.File;
    Parameters.StdErr = &Capture.File;
    EFI_HANDLE Image = Fw->HostImage;
    ASSERT_EQ (gBS->InstallMultipleProtocolInterfaces (&Image, &gEfiShellProtocolGuid, &gShellProtocolRecord,
                                                       &gEfiShellParametersProtocolGuid, &Parameters, nullptr),
               EFI_SUCCESS);
    ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
    StringsAdd ();
    gBS->CreateEvent (0, TPL_APPLICATION, nullptr, nullptr, &gShellProtocolRecord.ExecutionBreak);
  }
  void TearDown () override {
    gBS->CloseEvent (gShellProtocolRecord.ExecutionBreak);
    gShellProtocolRecord.ExecutionBreak = nullptr;
    HiiPackagesRemove (Debug1HiiHandle);
    Debug1HiiHandle = nullptr;
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    gCapture = nullptr;
    ShellProtocolTest::TearDown ();
  }

  // Adds the set's string package, as its registration does.
  void StringsAdd () {
    UINT8 *Array = StringPackageArrayBuild (gDebug1Strings, "en-US");
    ASSERT_NE (Array, nullptr);
    Debug1HiiHandle = HiiPackagesRegister (&Debug1PackageListGuid, Fw->HostImage, Array, nullptr);
    PoolFree (Array);
    ASSERT_NE (Debug1HiiHandle, nullptr);
  }
  // Runs Handler on the words of Line (split at blanks; Argv[0] is the first
  // word) and keeps what it printed in Out.
  SHELL_STATUS Run (SHELL_RUN_COMMAND Handler, const std::u16string &Line) {
    std::vector<std::u16string> Words;
    std::u16string Word;
    for (char16_t C : Line + u" ") {
      if (C == u' ') {
        if (!Word.empty ()) {
          Words.push_back (Word);
        }
        Word.clear ();
      } else {
        Word.push_back (C);
      }
    }
    std::vector<CHAR16 *> Argv;
    for (auto &W : Words) {
      Argv.push_back ((CHAR16 *) W.c_str ());
    }
    Parameters.Argv = Argv.data ();
    Parameters.Argc = Argv.size ();
    Capture.Text.clear ();
    SHELL_STATUS Status = Handler (Fw->HostImage, &Fw->SystemTable);
    Parameters.Argv = nullptr;
    Parameters.Argc = 0;
    Out = Plain (Capture.Text);
    BufferToFreeListFree ();
    return Status;
  }
  // The text as 8-bit characters.
  static std::string Plain (const std::u16string &Text) {
    std::string Result;
    for (char16_t C : Text) {
      Result.push_back (C < 0x80 ? (char) C : '?');
    }
    return Result;
  }
  // A number as upper-case hexadecimal text.
  static std::u16string Hex (uint64_t Value) {
    char Text[32];
    std::snprintf (Text, sizeof Text, "%llX", (unsigned long long) Value);
    return std::u16string (Text, Text + std::strlen (Text));
  }
  // One command line with the status and the whole output it must give.
  struct Expected {
    const char16_t *Line;
    SHELL_STATUS Status;
    const char *Message;
  };
  template <size_t N>
  void ExpectRows (SHELL_RUN_COMMAND Handler, const Expected (&Rows)[N]) {
    for (const Expected &Row : Rows) {
      SCOPED_TRACE (Plain (Row.Line));
      EXPECT_EQ (Run (Handler, Row.Line), Row.Status);
      EXPECT_EQ (Out, Row.Message);
    }
  }
  void RequestBreak () { gBS->SignalEvent (gShellProtocolRecord.ExecutionBreak); }

  std::unique_ptr<console::Console> Con;
  CaptureFile Capture;
  std::string Out;
};

}  // namespace debug1_test
