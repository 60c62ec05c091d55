// The console logger and the line editor as the shell's console seams:
// what ShellMain calls to put the logger in front of the console, reset its
// page break before each prompt and halt output on Ctrl-S.
#include "shell/core/console_seams.h"

#include "shell/core/console_logger.h"
#include "shell/core/line_editor.h"
#include "shell/core/shell_main.h"
#include "shell/core/shell_strings.h"

namespace {

CONSOLE_LOGGER_PRIVATE_DATA *mLogger = NULL;

EFI_STATUS LoggerInstall (UINTN ScreenCount) {
  LineEditorSettingsInit (gShellHiiHandle);
  gShellLineEditor.LogScreenCount = ScreenCount;
  return ConsoleLoggerInstall (ScreenCount, &mLogger);
}

EFI_STATUS LoggerUninstall () {
  LineEditorSettingsFree ();
  EFI_STATUS Status = mLogger == NULL ? EFI_NOT_STARTED : ConsoleLoggerUninstall (mLogger);
  mLogger = NULL;
  return Status;
}

VOID PageBreakReset () {
  // The shell's strings are registered after the logger: the prompts the
  // logger and the editor ask take them from here on.
  gShellLineEditor.HiiHandle = gShellHiiHandle;
  LoggerPageBreakReset (mLogger);
}

VOID HaltOutput () { gShellHaltOutput = TRUE; }

}  // namespace

VOID ShellConsoleSeamsConnect (VOID) {
  gShellConsoleSeams.LoggerInstall = LoggerInstall;
  gShellConsoleSeams.LoggerUninstall = LoggerUninstall;
  gShellConsoleSeams.LoggerPageBreakReset = PageBreakReset;
  gShellConsoleSeams.HaltOutput = HaltOutput;
}
