// The shell's own string package.
#include "shell/core/shell_strings.h"

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/string_package.h"
#include "shell/lib/shell_lib.h"
#include "foundation/strings/strings.h"

// Keeps the shell's own messages in a table, registers them with HII as one string package and
// prints the prompt from that package. ShellStringsRegister sets the handle below,
// ShellPromptPrint looks its strings up through it, and ShellStringsUnregister removes the package
// and clears it. While the handle is NULL the prompt prints nothing.
EFI_HII_HANDLE gShellHiiHandle = NULL;

namespace {

// The builder refuses rows whose ids do not ascend and stops at the first NULL text, so a new row
// goes in id order before the last one. Row 1 must stay the language's name, since the package
// header refers to string 1.
const SHELL_STRING_ROW kShellStrings[] = {
  {1, u"English"},
  {STR_SHELL_PROMPT, u"%E%s\\> %N"},
  {STR_GEN_PARAM_INV, u"The argument '%B%s%N' is incorrect.\r\n"},
  {STR_SHELL_SHELL, u"%EShell> %N"},
  {STR_SHELL_STARTUP_QUESTION,
   u"%NPress %HESC%N in %d seconds to skip %Estartup.nsh%N or any other key to continue."},
  {6, u"%NPress ENTER to continue:%E"},
  {7, u"%NPress ENTER to continue or 'Q' break:%E"},
  {STR_SHELL_NOT_FOUND,
   u"%N'%E%s%N' is not recognized as an internal or external command, operable program, or script file.\r\n"},
  {STR_SHELL_CRLF, u"\r\n"},
  {STR_SHELL_ERROR, u"%NCommand Error Status: %r\r\n"},
  {STR_SHELL_ERROR_SCRIPT, u"%NScript Error Status: %r (line number %d)\r\n"},
  {STR_SHELL_INVALID_MAPPING, u"%N'%B%s%N' is not a valid mapping.\r\n"},
  {STR_SHELL_INVALID_SPLIT, u"Invalid use of pipe (%B|%N).\r\n"},
  {STR_SHELL_INVALID_REDIR, u"Unable to redirect file.\r\n"},
  {STR_SHELL_REDUNDA_REDIR, u"Redundant redirection specified.\r\n"},
  {STR_VER_OUTPUT_MAIN_SHELL, u"UEFI %s Shell v%d.%d\r\n"},
  {STR_VER_OUTPUT_MAIN_SUPPLIER, u"%s\r\n"},
  {STR_VER_OUTPUT_MAIN_UEFI, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
  {STR_SHELL_NO_IN_EX, u"No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n"},
  {STR_SHELL_IMAGE_NOT_APP, u"The image is not an application.\r\n"},
  {0, NULL},
};

}  // namespace

EFI_STATUS ShellStringsRegister (EFI_HANDLE ImageHandle) {
  gShellHiiHandle = StringPackageRegister (&ShellPackageListGuid, ImageHandle, kShellStrings);
  return gShellHiiHandle != NULL ? EFI_SUCCESS : EFI_NOT_STARTED;
}

VOID ShellStringsUnregister (VOID) {
  if (gShellHiiHandle != NULL) {
    HiiPackagesRemove (gShellHiiHandle);
    // Cleared so that a second call does nothing and ShellPromptPrint stops using the removed
    // package.
    gShellHiiHandle = NULL;
  }
}

VOID ShellPromptPrint (VOID) {
  if (gShellHiiHandle == NULL) {
    return;
  }
  const CHAR16 *Cwd = GetCurDir (NULL);
  // A directory shorter than two characters counts as none. "FS0:" prints as "FS0:\> ".
  if (Cwd != NULL && StrLen (Cwd) >= 2) {
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_PROMPT, gShellHiiHandle, Cwd);
  } else {
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_SHELL, gShellHiiHandle);
  }
}
