// Test support for the Level2 commands: the shell protocol of the shell
// core over host directories mounted as volumes, the set's strings in the
// emulated HII database, a scripted console for answers, and a handler run
// with its Argv, its standard output captured as text.
#pragma once

#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "platform/console/console.h"
#include "platform/hii/hii.h"
#include "shell/commands/level2/level2.h"
#include "shell/core/command_sets.h"
#include "shell/core/shell_protocol_test.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

// Text collected by CaptureWrite during one handler run. Run empties it before calling the
// handler, so output from separate runs does not mix.
std::u16string gCaptured;
EFI_FILE_PROTOCOL gCaptureFile{};

// The file protocol counts bytes, so the size is halved to get characters: 10 bytes append 5.
// *Size is left as it came, which reports a complete write.
EFI_STATUS EFIAPI CaptureWrite (EFI_FILE_PROTOCOL *, UINTN *Size, const VOID *Data) {
  gCaptured.append ((const char16_t *) Data, *Size / sizeof (char16_t));
  return EFI_SUCCESS;
}

class Level2Test : public ShellProtocolTest {
 protected:
  void SetUp () override {
    ShellProtocolTest::SetUp ();
    // The HII state is reset and the cached protocol pointers cleared together, so nothing carries
    // over from an earlier test.
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    gHiiConfigRouting = nullptr;
    Console.Install (*Fw);
    UINT8 *Array = StringPackageArrayBuild (gLevel2Strings, "en-US");
    ASSERT_NE (Array, nullptr);
    Level2HiiHandle = HiiPackagesRegister (&Level2PackageListGuid, Fw->HostImage, Array, NULL);
    PoolFree (Array);
    ASSERT_NE (Level2HiiHandle, nullptr);
    // CaptureWrite is stored after FakeFile has filled the record, so it is the Write that stays.
    // StdOut and StdErr share the record, so errors and listing text land in Out in the order they
    // were printed.
    FakeFile (gCaptureFile);
    gCaptureFile.Write = CaptureWrite;
    Parameters.StdOut = &gCaptureFile;
    Parameters.StdErr = &gCaptureFile;
    ASSERT_EQ (gBS->InstallProtocolInterface (&ShellHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &gShellProtocolRecord),
               EFI_SUCCESS);
    ASSERT_EQ (gBS->InstallProtocolInterface (&Fw->HostImage, &gEfiShellParametersProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &Parameters),
               EFI_SUCCESS);
    ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
    // The pool baseline is taken last and therefore includes whatever the string registration
    // still holds. TearDown has to correct for that.
    PoolBefore = Fw->Mem.Pool.size ();
  }
  void TearDown () override {
    HandleParsingCleanUp ();  // the handle numbers map -v asked for
    ShellLibUnbind (Fw->HostImage);
    gBS->UninstallProtocolInterface (Fw->HostImage, &gEfiShellParametersProtocolGuid, &Parameters);
    gBS->UninstallProtocolInterface (ShellHandle, &gEfiShellProtocolGuid, &gShellProtocolRecord);
    // Removing the package list frees pool that was already live when PoolBefore was taken, so the
    // baseline drops by the same number of allocations. If the pool goes from 10 entries to 7
    // here, PoolBefore is lowered by 3.
    size_t Before = Fw->Mem.Pool.size ();
    HiiPackagesRemove (Level2HiiHandle);
    Level2HiiHandle = nullptr;
    PoolBefore -= Before - Fw->Mem.Pool.size ();
    ShellProtocolTest::TearDown ();
  }

  // Runs Handler on Args (the command name first); the output is in Out.
  SHELL_STATUS Run (SHELL_RUN_COMMAND Handler, std::vector<std::u16string> Args) {
    gCaptured.clear ();
    // Argv points into the strings of Args, which is taken by value and so lives until Run
    // returns.
    std::vector<CHAR16 *> Argv;
    for (std::u16string &Arg : Args) {
      Argv.push_back ((CHAR16 *) Arg.c_str ());
    }
    Parameters.Argv = Argv.data ();
    Parameters.Argc = Argv.size ();
    SHELL_STATUS Status = Handler (Fw->HostImage, &Fw->SystemTable);
    // Argv dies with this call, so Parameters must not keep pointing at it.
    Parameters.Argv = nullptr;
    Parameters.Argc = 0;
    Out = Utf8 (gCaptured);
    return Status;
  }
  // Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair gives two.
  static std::string Utf8 (const std::u16string &Text) {
    std::string Narrow;
    for (char16_t C : Text) {
      Narrow.push_back (C < 0x80 ? (char) C : '?');
    }
    return Narrow;
  }
  bool Has (const std::string &Text) const { return Out.find (Text) != std::string::npos; }
  static void Write (const std::string &Path, const std::string &Data) {
    FILE *File = fopen (Path.c_str (), "wb");
    ASSERT_NE (File, nullptr);
    fwrite (Data.data (), 1, Data.size (), File);
    fclose (File);
  }
  static std::string ReadHost (const std::string &Path) {
    std::string Data;
    FILE *File = fopen (Path.c_str (), "rb");
    // The marker lets a test tell an absent file from an empty one, which returns an empty string.
    if (File == nullptr) {
      return "<missing>";
    }
    char Buffer[4096];
    size_t Got;
    while ((Got = fread (Buffer, 1, sizeof Buffer, File)) > 0) {
      Data.append (Buffer, Got);
    }
    fclose (File);
    return Data;
  }

  console::Console Console;
  EFI_HANDLE ShellHandle = nullptr;
  std::string Out;
};

}  // namespace
