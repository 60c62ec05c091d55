// edit: the command line (at most one file name, no switches) and the
// current directory the editor needs.
#include "shell/debug/edit/edit.h"

#include "foundation/strings/strings.h"
#include "protocol/shell.h"

namespace {

const CHAR16 *const kCommand = u"edit";

// Without a current directory the editor takes one from "path": its text
// after the first three characters, up to the first ';' and at most to
// the first '\' included.  A missing or short "path" leaves it as it is.
VOID CurrentDirectoryFromPath (VOID) {
  if (ShellCurrentDir () != NULL || gEfiShellProtocol == NULL) {
    return;
  }
  const CHAR16 *Path = ShellEnvGet (u"path");
  if (Path == NULL || StrLen (Path) <= 3) {
    return;
  }
  CHAR16 Directory[256];
  UINTN Length = 0;
  for (const CHAR16 *Walker = Path + 3; *Walker != 0 && *Walker != u';' && Length + 1 < 256; Walker++) {
    Directory[Length++] = *Walker;
    if (*Walker == u'\\') {
      break;
    }
  }
  Directory[Length] = 0;
  if (Length != 0) {
    gEfiShellProtocol->SetCurDir (NULL, Directory);
  }
}

SHELL_STATUS EditRun (ParamPackage *Package) {
  if (ParamPackageCount (Package) > 2) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  CurrentDirectoryFromPath ();
  TextEditorRun (ParamPackageGetRaw (Package, 1));
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI EditCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (kCommand, gDebug1EmptyParams, TRUE, EditRun);
}
