// Test support for the console logger and the line editor: the emulated
// console behind the logger, the shell's own protocol record bound as the
// running shell with the console streams, the page-break prompts in a
// string package, and host directories mounted as mapped volumes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/platform_test.h"
#include "platform/hii/hii.h"
#include "platform/storage/volume.h"
#include "shell/core/buffer_list.h"
#include "shell/core/console_logger.h"
#include "shell/core/env_store.h"
#include "shell/core/file_adapters.h"
#include "shell/core/line_editor.h"
#include "shell/core/map_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/string_package.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

namespace {

class ConsoleShell : public OnPlatform {
 protected:
  void SetUp () override {
    OnPlatform::SetUp ();
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    CommandLibConstructor ();
    ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);  // collation for the file searches
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
    Parameters.StdIn = &StdInFile;
    Parameters.StdOut = &StdOutFile;
    Parameters.StdErr = &StdErrFile;
    gShellParameters = &Parameters;
    gEfiShellProtocol = &gShellProtocolRecord;
    gEfiShellParametersProtocol = &Parameters;
    gShellPageBreakEnabled = FALSE;
    const SHELL_STRING_ROW Rows[] = {{6, u"%NPress ENTER to continue:%E"},
                                   {7, u"%NPress ENTER to continue or 'Q' break:%E"},
                                   {0, nullptr}};
    UINT8 *Package = StringPackageArrayBuild (Rows, "en-US");
    ASSERT_NE (Package, nullptr);
    static constexpr EFI_GUID kList = {0x5E11C0DE, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    Hii = HiiPackagesRegister (&kList, Fw->HostImage, Package, nullptr);
    PoolFree (Package);
    ASSERT_NE (Hii, nullptr);
    LineEditorSettingsInit (Hii);
    ASSERT_EQ (ConsoleLoggerInstall (3, &Logger), EFI_SUCCESS);
  }
  void TearDown () override {
    if (Logger != nullptr) {
      EXPECT_EQ (ConsoleLoggerUninstall (Logger), EFI_SUCCESS);
    }
    LineEditorSettingsFree ();
    HiiPackagesRemove (Hii);
    MapListFree ();
    gShellParameters = nullptr;
    gEfiShellProtocol = nullptr;
    gEfiShellParametersProtocol = nullptr;
    gShellPageBreakEnabled = FALSE;
    gShellHaltOutput = FALSE;
    gShellNoConsoleOut = FALSE;
    if (gShellProtocolRecord.ExecutionBreak != nullptr) {
      gBS->CloseEvent (gShellProtocolRecord.ExecutionBreak);
      gShellProtocolRecord.ExecutionBreak = nullptr;
    }
    Volumes.clear ();
    for (const std::string &Dir : Dirs) {
      EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0);
    }
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    OnPlatform::TearDown ();
  }

  // A host directory as a volume mapped under Name; its path.
  std::string Mount (const std::u16string &Name) {
    char Template[] = "/tmp/console_shell_test.XXXXXX";
    EXPECT_NE (mkdtemp (Template), nullptr);
    Dirs.push_back (Template);
    Volumes.push_back (std::make_unique<storage::Volume> (Template, (unsigned) Volumes.size ()));
    EXPECT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
    const std::vector<uint8_t> &Path = Volumes.back ()->DevicePath ();
    EXPECT_EQ (AddMapNode ((const CHAR16 *) Name.c_str (), (const EFI_DEVICE_PATH_PROTOCOL *) Path.data (), 0, FALSE),
               EFI_SUCCESS);
    return Template;
  }

  // Writes through the shell's console output, the logger.
  EFI_STATUS Print (const std::u16string &Text) { return gST->ConOut->OutputString (gST->ConOut, (CHAR16 *) Text.c_str ()); }
  VOID Place (UINTN Column, UINTN Row) { gST->ConOut->SetCursorPosition (gST->ConOut, Column, Row); }
  // Keys handed out as the shell polls for them.
  VOID Keys (const std::string &Bytes) { Con->SetKeyScript (Bytes); }
  std::string Row (int Index) { return Con->Row (Index); }

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_HII_HANDLE Hii = nullptr;
  CONSOLE_LOGGER_PRIVATE_DATA *Logger = nullptr;
  std::vector<std::unique_ptr<storage::Volume>> Volumes;
  std::vector<std::string> Dirs;
};

}  // namespace
