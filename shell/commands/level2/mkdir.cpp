// The mkdir command: directories made with any missing parents.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// The command takes no flags, so the table holds nothing but its end entry.
const ParamItem kNoParams[] = {{NULL, ParamKindEnd}};

// Opens Path, or makes it a directory when it does not open.
EFI_STATUS OpenOrMake (const CHAR16 *Path) {
  SHELL_FILE_HANDLE Handle = NULL;
  // Opening comes first so that an existing parent counts as success.
  EFI_STATUS Status = ShellFileOpenByName (Path, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    Status = ShellMakeDirectory (Path, &Handle);
  }
  if (!EFI_ERROR (Status) && Handle != NULL) {
    ShellFileClose (&Handle);
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI MkDirCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"mkdir", kNoParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (1) == NULL) {
    LEVEL2_PRINT (L2_TOO_FEW, u"mkdir");
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Params.Raw (Index) != NULL; Index++) {
    const CHAR16 *Name = Params.Raw (Index);
    SHELL_FILE_HANDLE Handle = NULL;
    // An existing target is reported and the remaining arguments are still handled, whereas a
    // failed creation below ends the command.
    if (!EFI_ERROR (ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0))) {
      ShellFileClose (&Handle);
      LEVEL2_PRINT (L2_MKDIR_EXISTS, Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // PathCleanUp edits in place, so it gets a copy; Name stays as typed for the messages.
    LEVEL2_POOL<CHAR16> Clean (Level2Join (Name, NULL));
    if (Clean.Get () == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    PathCleanUp (Clean.Get ());
    CHAR16 *Text = Clean.Get ();
    EFI_STATUS Status = EFI_SUCCESS;
    // Each prefix ending at a "\" (the root's included, which opens), then
    // the whole path.
    for (UINTN Cut = 1; Text[Cut] != 0 && !EFI_ERROR (Status); Cut++) {
      // For "fs0:\a\b" the cuts fall at offsets 4 and 6, giving "fs0:\" and "fs0:\a\"; a "\" at
      // the very end is left to the final call.
      if (Text[Cut] != u'\\' || Text[Cut + 1] == 0) {
        continue;
      }
      CHAR16 Saved = Text[Cut + 1];
      Text[Cut + 1] = 0;
      Status = OpenOrMake (Text);
      // The character is put back whatever the outcome, since the next prefix and the final call
      // need the full text.
      Text[Cut + 1] = Saved;
    }
    if (!EFI_ERROR (Status)) {
      Status = OpenOrMake (Text);
    }
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_MKDIR_FAILED, Name);
      return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_ACCESS_DENIED;
    }
  }
  return Result;
}
