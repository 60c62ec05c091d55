// The cd command: shows or changes the current directory of the current
// file system.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {
// Prints the current directory, or resolves one argument to a full path and makes it current. The
// path is built from the argument, the current directory and its map name, cleaned in place,
// checked to be a directory, and then cut at the colon for SetCurDir. Nothing changes until that
// last call, so each earlier exit leaves the current directory as it was.
const ParamItem kNoParams[] = {{NULL, ParamKindEnd}};
}  // namespace

SHELL_STATUS EFIAPI CdCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"cd", kNoParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (2) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"cd");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Cwd = ShellCurrentDir ();
  if (Cwd == NULL) {
    LEVEL2_PRINT (L2_NO_CWD, u"cd");
    return SHELL_NOT_FOUND;
  }
  if (Params.Raw (1) == NULL) {
    LEVEL2_PRINT (L2_CD_PRINT, Cwd);
    return SHELL_SUCCESS;
  }
  LEVEL2_POOL<CHAR16> Argument;
  LEVEL2_POOL<CHAR16> Map (Level2MapOf (Cwd));
  if (EFI_ERROR (StrDupUnquoted (Argument.Out (), Params.Raw (1))) || Map.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const CHAR16 *Text = Argument.Get ();
  INTN Colon = Level2Find (Text, u':');
  // Only the current file system's directories can be entered.
  UINTN MapLength = StrLen (Map.Get ()) - 1;
  if (Colon >= 0 && ((UINTN) Colon != MapLength || StrNoCaseCompareN (Text, Map.Get (), MapLength) != 0)) {
    LEVEL2_PRINT (L2_NO_MAPPING, u"cd");
    return SHELL_INVALID_PARAMETER;
  }
  LEVEL2_POOL<CHAR16> Full;
  // In "fs0:\dir", "fs0:efi" and "efi" both lead to "efi" below "dir", "\efi" goes onto the map
  // name, and "fs0:\efi" is taken whole.
  if (Colon >= 0 && Text[Colon + 1] != u'\\' && Text[Colon + 1] != u'/') {
    Full.Reset (Level2Join (Cwd, u"\\", Text + Colon + 1));
  } else if (Text[0] == u'\\') {
    Full.Reset (Level2Join (Map.Get (), Text));
  } else if (Colon < 0) {
    Full.Reset (Level2Join (Cwd, u"\\", Text));
  } else {
    Full.Reset (Level2Join (Text, NULL));
  }
  if (Full.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCleanUp (Full.Get ());
  CHAR16 *Path = Full.Get ();
  INTN Split = Level2Find (Path, u':');
  if (Split < 0 || Path[Split + 1] == 0) {
    return SHELL_SUCCESS;
  }
  if (ShellPathIsDirectory (Path) != EFI_SUCCESS) {
    LEVEL2_PRINT (L2_NOT_DIR, u"cd", Path);
    return SHELL_NOT_FOUND;
  }
  LEVEL2_POOL<CHAR16> FileSystem (Level2CopyN (Path, (UINTN) Split + 1));
  if (FileSystem.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // SetCurDir gets the two halves apart: "fs0:\efi" becomes "fs0:" and "efi".
  const CHAR16 *Directory = Path + Split + 1;
  while (*Directory == u'\\') {
    Directory++;
  }
  if (EFI_ERROR (gEfiShellProtocol->SetCurDir (FileSystem.Get (), Directory))) {
    LEVEL2_PRINT (L2_DIR_NOT_FOUND, u"cd", Path);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
