// setsize: sets the size of files, creating the ones that do not exist.
#include "shell/debug/debug1/debug1.h"

namespace {

// Every named file is opened, or created if it cannot be opened, and gets the new size through its
// file information record. The files are handled one after another, and the first failure ends the
// command with the earlier files already resized.
constexpr EFI_STRING_ID STR_SET_SIZE_FAIL = 556;
constexpr EFI_STRING_ID STR_SET_SIZE_DONE = 557;

SHELL_STATUS SetSizeRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"setsize";
  UINTN Positional = ParamPackageCount (Package);
  // At least three entries are needed: the command name, the size and one file. With "setsize 100
  // a b" the files are positions 2 and 3.
  if (Debug1ArgumentCount (Cmd, Package, 3, MAX_UINTN) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *SizeText = ParamPackageGetRaw (Package, 1);
  if (!Debug1IsNumber (SizeText)) {
    DEBUG1_PRINT (STR_GEN_SIZE_REQUIRED, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 NewSize = ShellParseUintn (SizeText);
  for (UINTN Position = 2; Position < Positional; Position++) {
    const CHAR16 *Name = ParamPackageGetRaw (Package, Position);
    SHELL_FILE_HANDLE File = NULL;
    // The create flag is used only in a second attempt, after a plain open has failed.
    if (EFI_ERROR (ShellFileOpenByName (Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) &&
        EFI_ERROR (ShellFileOpenByName (Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                        0))) {
      if (Position == 2) {
        DEBUG1_PRINT (STR_GEN_FILE_NOT_SPEC, Cmd);
      } else {
        DEBUG1_PRINT (STR_GEN_FILE_OPEN_FAIL, Cmd, Name);
      }
      return SHELL_INVALID_PARAMETER;
    }
    SHELL_STATUS Status = SHELL_SUCCESS;
    EFI_FILE_INFO *Info = ShellFileGetInfo (File);
    if (Info == NULL) {
      DEBUG1_PRINT (STR_SET_SIZE_FAIL, Cmd, Name);
      Status = SHELL_INVALID_PARAMETER;
    } else {
      // The record is read, changed in this one field and written back whole, so the file's other
      // attributes and times go back as they were read.
      Info->FileSize = NewSize;
      EFI_STATUS Set = gEfiShellProtocol->SetFileInfo (File, Info);
      if (Set == EFI_VOLUME_FULL) {
        DEBUG1_PRINT (STR_GEN_VOLUME_FULL, Cmd);
        Status = SHELL_VOLUME_FULL;
      } else if (EFI_ERROR (Set)) {
        DEBUG1_PRINT (STR_SET_SIZE_FAIL, Cmd, Name);
        Status = SHELL_INVALID_PARAMETER;
      } else {
        DEBUG1_PRINT (STR_SET_SIZE_DONE, Name);
      }
      PoolFree (Info);
    }
    // Failures above only set Status, so that the file is closed on each path before the command
    // returns.
    ShellFileClose (File);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI SetSizeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"setsize", gDebug1EmptyParams, TRUE, SetSizeRun);
}
