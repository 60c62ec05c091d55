// The shell protocol's GUID-name members, answered from this library's
// name tables.  The shell core sits below this library, so it reaches them
// through its seam table, which ShellGuidNamesConnect fills.
#include "foundation/base/memory.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/buffer_list.h"
#include "shell/core/shell_protocol.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

EFI_STATUS EFIAPI ShellRegisterGuidName (const EFI_GUID *Guid, const CHAR16 *Name) {
  return RegisterGuidName (Guid, Name);
}

EFI_STATUS EFIAPI ShellGetGuidName (const EFI_GUID *Guid, const CHAR16 **Name) {
  CHAR16 *Text = GuidToProtocolName (Guid, NULL);
  if (Text != NULL && *Text == 0) {
    PoolFree (Text);
    Text = NULL;
  }
  if (Text == NULL) {
    return EFI_NOT_FOUND;
  }
  // The shell frees it after the command line, as its other returned texts.
  *Name = (const CHAR16 *) BufferToFreeAdd (Text);
  return *Name == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellGetGuidFromName (const CHAR16 *Name, EFI_GUID *Guid) {
  EFI_GUID *Found = NULL;
  EFI_STATUS Status = ProtocolNameToGuid (Name, NULL, &Found);
  if (!EFI_ERROR (Status)) {
    MemCopy (Guid, Found, sizeof (EFI_GUID));
  }
  return Status;
}

}  // namespace

VOID ShellGuidNamesConnect (VOID) {
  gShellCoreSeams.RegisterGuidName = ShellRegisterGuidName;
  gShellCoreSeams.GetGuidName = ShellGetGuidName;
  gShellCoreSeams.GetGuidFromName = ShellGetGuidFromName;
}
