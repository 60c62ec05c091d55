// Test support for the shell protocol and its users: a map list, the
// shell's own files and a parameters record behind the seams, and host
// directories mounted as volumes under map names.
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
#include "shell/core/shell_protocol.h"
#include "shell/lib/command_lib.h"

struct SHELL_MAP_ENTRY {
  std::u16string Name;
  std::vector<uint8_t> Path;
  std::u16string Dir;  // empty: the root
};

namespace {

std::vector<std::unique_ptr<SHELL_MAP_ENTRY>> gMaps;
SHELL_MAP_ENTRY *gCurrent = nullptr;
std::u16string gEnvFileName;
EFI_FILE_PROTOCOL gFakeStdOut{}, gFakeStdErr{}, gFakeNul{}, gFakeStdIn{}, gFakeEnvFile{};

std::u16string Upper (const CHAR16 *Text) {
  std::u16string Out;
  for (; *Text != 0; ++Text) {
    Out.push_back ((*Text >= u'a' && *Text <= u'z') ? (char16_t) (*Text - 32) : *Text);
  }
  return Out;
}

SHELL_MAP_ENTRY *MapNext (SHELL_MAP_ENTRY *Previous) {
  for (size_t Index = 0; Index < gMaps.size (); Index++) {
    if (Previous == nullptr) {
      return gMaps[Index].get ();
    }
    if (gMaps[Index].get () == Previous) {
      return Index + 1 < gMaps.size () ? gMaps[Index + 1].get () : nullptr;
    }
  }
  return nullptr;
}
SHELL_MAP_ENTRY *MapFind (const CHAR16 *Name) {
  for (auto &Map : gMaps) {
    if (Upper (Map->Name.c_str ()) == Upper (Name)) {
      return Map.get ();
    }
  }
  return nullptr;
}
const CHAR16 *MapName (SHELL_MAP_ENTRY *Map) { return Map->Name.c_str (); }
const EFI_DEVICE_PATH_PROTOCOL *MapDevicePath (SHELL_MAP_ENTRY *Map) {
  return (const EFI_DEVICE_PATH_PROTOCOL *) Map->Path.data ();
}
const CHAR16 *MapCurrentDirectory (SHELL_MAP_ENTRY *Map) { return Map->Dir.empty () ? nullptr : Map->Dir.c_str (); }
EFI_STATUS MapSetCurrentDirectory (SHELL_MAP_ENTRY *Map, const CHAR16 *Dir) {
  Map->Dir = Dir == nullptr ? u"" : Dir;
  return EFI_SUCCESS;
}
SHELL_MAP_ENTRY *CurrentMap () { return gCurrent; }
VOID SetCurrentMap (SHELL_MAP_ENTRY *Map) { gCurrent = Map; }
EFI_STATUS CreateEnvironmentFile (const CHAR16 *Name, SHELL_FILE_HANDLE *File) {
  gEnvFileName = Name;
  *File = &gFakeEnvFile;
  return EFI_SUCCESS;
}

// A console-like file: every member answers, none does anything; reads
// find nothing.
EFI_STATUS EFIAPI FakeDone (EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakeRead (EFI_FILE_PROTOCOL *, UINTN *Size, VOID *) {
  *Size = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FakeWrite (EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FakeGetPosition (EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI FakeSetPosition (EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
void FakeFile (EFI_FILE_PROTOCOL &File) {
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
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
    for (EFI_FILE_PROTOCOL *File : {&gFakeStdOut, &gFakeStdErr, &gFakeNul, &gFakeStdIn, &gFakeEnvFile}) {
      FakeFile (*File);
    }
    gShellCoreSeams = {};
    gShellCoreSeams.MapNext = MapNext;
    gShellCoreSeams.MapFind = MapFind;
    gShellCoreSeams.MapName = MapName;
    gShellCoreSeams.MapDevicePath = MapDevicePath;
    gShellCoreSeams.MapCurrentDirectory = MapCurrentDirectory;
    gShellCoreSeams.MapSetCurrentDirectory = MapSetCurrentDirectory;
    gShellCoreSeams.CurrentMap = CurrentMap;
    gShellCoreSeams.SetCurrentMap = SetCurrentMap;
    gShellCoreSeams.StdOutFile = &gFakeStdOut;
    gShellCoreSeams.StdErrFile = &gFakeStdErr;
    gShellCoreSeams.NulFile = &gFakeNul;
    gShellCoreSeams.CreateEnvironmentFile = CreateEnvironmentFile;
    Parameters.StdIn = &gFakeStdIn;
    gShellParameters = &Parameters;
  }
  void TearDown () override {
    gMaps.clear ();
    gCurrent = nullptr;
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
    char Template[] = "/tmp/shell_protocol_test.XXXXXX";
    EXPECT_NE (mkdtemp (Template), nullptr);
    Dirs.push_back (Template);
    Volumes.push_back (std::make_unique<storage::Volume> (Template, (unsigned) Volumes.size ()));
    EXPECT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
    AddMap (Name, Volumes.back ()->DevicePath ());
    return Template;
  }
  void AddMap (const std::u16string &Name, const std::vector<uint8_t> &Path) {
    gMaps.push_back (std::make_unique<SHELL_MAP_ENTRY> (SHELL_MAP_ENTRY{Name, Path, u""}));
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
