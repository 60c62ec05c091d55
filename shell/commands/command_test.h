// Test support for command handlers: the emulated machine with a console
// and the HII database, the tests' shell protocol bound to the shell
// library, a command set's string package registered, and a command line run
// through a handler with what it printed on the console.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/platform_test.h"
#include "platform/hii/hii.h"
#include "shell/core/string_package.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/test_shell_test.h"

class CommandTest : public OnPlatform {
 protected:
  // Rows: the set's string package; *HiiHandle receives its handle.
  void SetUpCommands (const SHELL_STRING_ROW *Rows, EFI_HII_HANDLE *HiiHandle) {
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    Shell.Install (*Fw, Fw->HostImage);
    ASSERT_EQ (ShellLibBind (Fw->HostImage, &Fw->SystemTable), EFI_SUCCESS);
    ASSERT_EQ (CommandLibConstructor (), EFI_SUCCESS);
    UINT8 *Packages = StringPackageArrayBuild (Rows, "en-US");
    ASSERT_NE (Packages, nullptr);
    static const EFI_GUID kListGuid = {0x7E57C0DE, 0x24, 0x24, {1, 2, 3, 4, 5, 6, 7, 8}};
    *HiiHandle = HiiPackagesRegister (&kListGuid, Fw->HostImage, Packages, NULL);
    PoolFree (Packages);
    ASSERT_NE (*HiiHandle, nullptr);
    Strings = HiiHandle;
    ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
    PoolBefore = Fw->Mem.Pool.size ();
  }
  void TearDown () override {
    HandleParsingCleanUp ();
    EXPECT_EQ (Fw->Mem.Pool.size (), PoolBefore) << "pool left allocated by the commands";
    CommandLibDestructor ();
    EXPECT_EQ (ShellLibUnbind (Fw->HostImage), EFI_SUCCESS);
    if (Strings != nullptr) {
      *Strings = nullptr;
    }
    Shell.MemoryFiles.clear ();
    PoolBefore = Fw->Mem.Pool.size ();
    OnPlatform::TearDown ();
  }

  // Runs Handler on the words of Line (split at blanks; a word in double
  // quotes keeps its blanks and loses the quotes, as the shell's split
  // does); the console output of the run is in Out.
  SHELL_STATUS Run (SHELL_RUN_COMMAND Handler, const std::u16string &Line) {
    std::vector<std::u16string> Words;
    std::u16string Word;
    bool InQuote = false, Any = false;
    for (char16_t C : Line) {
      if (C == u'"') {
        InQuote = !InQuote;
        Any = true;
      } else if (C == u' ' && !InQuote) {
        if (Any) Words.push_back (Word);
        Word.clear ();
        Any = false;
      } else {
        Word.push_back (C);
        Any = true;
      }
    }
    if (Any) Words.push_back (Word);
    return RunWords (Handler, Words);
  }
  SHELL_STATUS RunWords (SHELL_RUN_COMMAND Handler, const std::vector<std::u16string> &Words) {
    std::vector<CHAR16 *> Argv;
    for (const std::u16string &W : Words) Argv.push_back ((CHAR16 *) W.c_str ());
    Argv.push_back (nullptr);
    Shell.Parameters.Argv = Argv.data ();
    Shell.Parameters.Argc = Words.size ();
    size_t Before = Con->Transcript.size ();
    SHELL_STATUS Status = Handler (nullptr, &Fw->SystemTable);
    Out.clear ();
    for (size_t At = Before; At < Con->Transcript.size (); At++) {
      char16_t C = Con->Transcript[At];
      Out.push_back (C < 0x80 ? (char) C : '?');
    }
    Shell.Parameters.Argv = nullptr;
    Shell.Parameters.Argc = 0;
    return Status;
  }
  // Out without the carriage returns.
  std::string Lines () const {
    std::string Text;
    for (char C : Out) {
      if (C != '\r') Text.push_back (C);
    }
    return Text;
  }

  testshell::TestShell Shell;
  std::string Out;
  EFI_HII_HANDLE *Strings = nullptr;
};
