// Test support for the shell protocol and its users: a parameters record
// with a quiet standard input, and host directories mounted as volumes and
// entered in the shell's map list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/devicepath/device_path.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/machine_test.h"
#include "platform/storage/volume.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/core/map_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/lib/command_lib.h"

namespace {

EFI_FILE_PROTOCOL gFakeStdIn{};

// A console-like file: every member answers, none does anything; reads
// find nothing.
EFI_STATUS EFIAPI FakeDone (EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
// A size of zero with success is how a file reports its end, so a reader stops here instead of
// waiting for input.
EFI_STATUS EFIAPI FakeRead (EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) {
  *Size = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeWrite (EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakeGetPosition (EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FakeSetPosition (EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
void FakeFile (EFI_FILE_PROTOCOL &File) {
  // Clears the record first, so members not set below are NULL even if it was filled before.
  File = {};
  File.Revision = 0x00010000;
  File.Close = FakeDone;
  File.Delete = FakeDone;
  File.Flush = FakeDone;
  File.Read = FakeRead;
  File.Write = FakeWrite;
  File.GetPosition = FakeGetPosition;
  File.SetPosition = FakeSetPosition;
}

class ShellProtocolTest : public LibraryOnMachine {
 protected:
  // The base class goes first because the machine must exist before the shell libraries allocate
  // from it.
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
    FakeFile (gFakeStdIn);
    gShellCoreSeams = {};
    Parameters.StdIn = &gFakeStdIn;
    gShellParameters = &Parameters;
  }
  // Maps go before the volumes they name, and the host directories only after the volumes are
  // destroyed. The machine comes last, as the clean-up calls before it still need it.
  void TearDown () override {
    MapListFree ();
    gShellCoreSeams = {};
    gShellParameters = nullptr;
    Volumes.clear ();
    for (const std::string &Dir : Dirs) {
      std::string Command = "rm -rf '" + Dir + "'";
      EXPECT_EQ (std::system (Command.c_str ()), 0);
    }
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    LibraryOnMachine::TearDown ();
  }
  // A host directory as a volume, mapped under Name.
  std::string Mount (const std::u16string &Name) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char Template[] = "/tmp/shell_protocol_test.XXXXXX";
    EXPECT_NE (mkdtemp (Template), nullptr);
    Dirs.push_back (Template);
    // The number passed is the count before this volume is added, so it equals the volume's index
    // in Volumes.
    Volumes.push_back (std::make_unique<storage::Volume> (Template, (unsigned) Volumes.size ()));
    EXPECT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
    AddMap (Name, Volumes.back ()->DevicePath ());
    return Template;
  }
  void AddMap (const std::u16string &Name, const std::vector<uint8_t> &Path) {
    ASSERT_EQ (AddMapNode ((const CHAR16 *) Name.c_str (), (const EFI_DEVICE_PATH_PROTOCOL *) Path.data (), 0, FALSE),
               EFI_SUCCESS);
  }
  // Makes Name the current map at its root.
  void Enter (const CHAR16 *Name) { ASSERT_EQ (SetCurDir (nullptr, Name), EFI_SUCCESS); }
  std::string Cwd () {
    const CHAR16 *Text = GetCurDir (nullptr);
    return Text == nullptr ? "<none>" : Narrow (Text);
  }
  static bool Exists (const std::string &Path) {
    struct stat Info;
    return stat (Path.c_str (), &Info) == 0;
  }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  std::vector<std::unique_ptr<storage::Volume>> Volumes;
  std::vector<std::string> Dirs;
};

}  // namespace
