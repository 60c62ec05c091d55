// Plain text to the system table's console output.
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"

EFI_STATUS ConsoleMessagePrint (const CHAR16 *Text) {
  if (Text == NULL || gST == NULL || gST->ConOut == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gST->ConOut->OutputString (gST->ConOut, Text);
}
