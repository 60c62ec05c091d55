// mode: lists the console's text modes or switches to one by its size.
#include "protocol/simple_text_out.h"
#include "shell/debug/debug1/debug1.h"

namespace {

// The number of arguments picks the path: none lists the sizes the console reports, two ask for a
// switch to that size. Both paths walk the mode numbers from 0 up to MaxMode and ask QueryMode for
// each size, so a mode whose query fails is passed over, not treated as an error. A switch needs
// an exact match of columns and rows.
constexpr EFI_STRING_ID STR_MODE_SET_FAIL = 563;
constexpr EFI_STRING_ID STR_MODE_NO_MATCH = 564;
constexpr EFI_STRING_ID STR_MODE_LIST_HEAD = 565;
constexpr EFI_STRING_ID STR_MODE_LIST_ITEM = 566;

SHELL_STATUS ModeRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"mode";
  // The count includes the command's own name, so "mode 80 25" gives 3 and its two texts sit at
  // positions 1 and 2.
  UINTN Positional = ParamPackageCount (Package);
  if (Positional >= 4) {
    DEBUG1_PRINT (STR_GEN_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  if (Positional == 2) {
    DEBUG1_PRINT (STR_GEN_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Positional == 1) {
    DEBUG1_PRINT (STR_MODE_LIST_HEAD);
    for (UINTN Mode = 0; Mode < (UINTN) Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0, Rows = 0;
      if (!EFI_ERROR (Out->QueryMode (Out, Mode, &Columns, &Rows))) {
        DEBUG1_PRINT (STR_MODE_LIST_ITEM, Columns, Rows, Mode == (UINTN) Out->Mode->Mode ? u'*' : u' ');
      }
    }
    return SHELL_SUCCESS;
  }
  const CHAR16 *ColumnText = ParamPackageGetRaw (Package, 1);
  const CHAR16 *RowText = ParamPackageGetRaw (Package, 2);
  BOOLEAN Valid = TRUE;
  const CHAR16 *const Texts[] = {ColumnText, RowText};
  // Both texts are checked before giving up, so "mode x y" reports each bad word.
  for (const CHAR16 *Text : Texts) {
    if (!Debug1IsNumber (Text)) {
      DEBUG1_PRINT (STR_GEN_PARAM_INV, Cmd, Text);
      Valid = FALSE;
    }
  }
  if (!Valid) {
    DEBUG1_PRINT (STR_MODE_NO_MATCH, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN WantColumns = ShellParseUintn (ColumnText);
  UINTN WantRows = ShellParseUintn (RowText);
  for (UINTN Mode = 0; Mode < (UINTN) Out->Mode->MaxMode; Mode++) {
    UINTN Columns = 0, Rows = 0;
    // The first mode of the exact size decides the outcome: when SetMode refuses it, no later mode
    // of the same size is tried.
    if (EFI_ERROR (Out->QueryMode (Out, Mode, &Columns, &Rows)) || Columns != WantColumns || Rows != WantRows) {
      continue;
    }
    if (EFI_ERROR (Out->SetMode (Out, Mode))) {
      DEBUG1_PRINT (STR_MODE_SET_FAIL, Cmd);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  DEBUG1_PRINT (STR_MODE_NO_MATCH, Cmd);
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS EFIAPI ModeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"mode", gDebug1EmptyParams, TRUE, ModeRun);
}
