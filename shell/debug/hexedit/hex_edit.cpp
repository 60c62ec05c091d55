// hexedit: the command line (-f file, -d device first count, -m address
// size, or a file name) turned into the editor's first source.
#include "shell/debug/hexedit/buffer_image.h"
#include "shell/debug/hexedit/hexedit.h"
#include "shell/debug/editors/editor_bars.h"

namespace {

// Turns the hexedit command line into one HEX_EDIT_REQUEST and hands it to HexEditorRun. The
// command handler passes this table and HexEditRun to the shared command runner. The flags take no
// value of their own, so the arguments are read by position, from index 1 on. The first flag found
// in the order -d, -f, -m decides the source; without a flag it is a given file name or a
// generated default.
const ParamItem kHexEditParams[] = {
  {u"-f", ParamFlag},
  {u"-d", ParamFlag},
  {u"-m", ParamFlag},
  {NULL, ParamKindEnd},
};

const CHAR16 *const kCommand = u"hexedit";

// Holds a pool copy of the default file name for the editor's run.
struct NAME_GUARD {
  // Stays NULL unless the default name is used; a name from the command line belongs to the
  // package and must not be put here.
  CHAR16 *Name = NULL;
  ~NAME_GUARD () {
    if (Name != NULL) {
      PoolFree (Name);
    }
  }
};

SHELL_STATUS HexEditRun (ParamPackage *Package) {
  HEX_EDIT_REQUEST Request{};
  NAME_GUARD Default;
  UINTN Count = ParamPackageCount (Package);
  if (ParamPackageHasFlag (Package, u"-d")) {
    // The count includes the command itself: 4 is the command, the device, the first block and the
    // number of blocks.
    if (Debug1ArgumentCount (kCommand, Package, 4, 4) != SHELL_SUCCESS) {
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *First = ParamPackageGetRaw (Package, 2);
    const CHAR16 *Blocks = ParamPackageGetRaw (Package, 3);
    if (!ShellIsNumberText (First, FALSE, FALSE) || !ShellIsNumberText (Blocks, FALSE, FALSE)) {
      DEBUG1_PRINT (STR_GEN_NO_VALUE, kCommand, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    Request = {kHexSourceDisk, ParamPackageGetRaw (Package, 1), ShellParseUintn (First), ShellParseUintn (Blocks)};
  } else if (ParamPackageHasFlag (Package, u"-f")) {
    if (Debug1ArgumentCount (kCommand, Package, 2, 2) != SHELL_SUCCESS) {
      return SHELL_INVALID_PARAMETER;
    }
    Request = {kHexSourceFile, ParamPackageGetRaw (Package, 1), 0, 0};
    if (!EditorIsValidFileName (Request.Name)) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, kCommand, Request.Name);
      return SHELL_INVALID_PARAMETER;
    }
  } else if (ParamPackageHasFlag (Package, u"-m")) {
    if (Debug1ArgumentCount (kCommand, Package, 3, 3) != SHELL_SUCCESS) {
      return SHELL_INVALID_PARAMETER;
    }
    // The editor reaches the 32-bit physical space only.
    UINT64 Address = ShellParseUintn (ParamPackageGetRaw (Package, 1)) & 0xFFFFFFFF;
    Request = {kHexSourceMemory, NULL, Address, ShellParseUintn (ParamPackageGetRaw (Package, 2))};
  } else if (Count > 1) {
    if (Count > 2) {
      DEBUG1_PRINT (STR_GEN_TOO_MANY, kCommand);
      return SHELL_INVALID_PARAMETER;
    }
    Request = {kHexSourceFile, ParamPackageGetRaw (Package, 1), 0, 0};
    if (!EditorIsValidFileName (Request.Name)) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, kCommand, Request.Name);
      return SHELL_INVALID_PARAMETER;
    }
  } else {
    if (ShellCurrentDir () == NULL) {
      DEBUG1_PRINT (STR_GEN_NO_CWD, kCommand);
      return SHELL_NOT_FOUND;
    }
    // The request only borrows this name. The guard frees it when the function returns, which is
    // after HexEditorRun has finished with it.
    Default.Name = EditorGetDefaultFileName (u"bin");
    if (Default.Name == NULL) {
      DEBUG1_PRINT (STR_GEN_OUT_MEM, kCommand);
      return SHELL_OUT_OF_RESOURCES;
    }
    Request = {kHexSourceFile, Default.Name, 0, 0};
  }
  // Catches -f and a plain file name; the default name has already passed the same test, with a
  // different return code.
  if (Request.Kind == kHexSourceFile && ShellCurrentDir () == NULL) {
    DEBUG1_PRINT (STR_GEN_NO_CWD, kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // HexEditorRun has printed its own message by now, so its errors are folded into one shell
  // status.
  return EFI_ERROR (HexEditorRun (Request)) ? SHELL_UNSUPPORTED : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI HexEditCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (kCommand, kHexEditParams, TRUE, HexEditRun);
}
