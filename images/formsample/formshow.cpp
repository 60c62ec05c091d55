// Formshow: an application that hands one form set to the platform's form
// browser.  Its command line is "formshow GUID"; every registered package
// list is offered, so the form set is found wherever a driver published it.
#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"

extern "C" const EFI_GUID gImageFileGuid = {0x6A1D0F40, 0x2C4B, 0x4E71, {0x8B, 0x5A, 0x13, 0x9E, 0x40, 0x7C, 0x21, 0x01}};

namespace {

// What a failed start tells the user, by its status.
struct FORMSHOW_MESSAGE {
  EFI_STATUS Status;
  const CHAR16 *Text;
};
const FORMSHOW_MESSAGE kMessages[] = {
  {EFI_INVALID_PARAMETER, u"usage: formshow FORM-SET-GUID\r\n"},
  {EFI_UNSUPPORTED, u"formshow: no form browser\r\n"},
  {EFI_NOT_FOUND, u"formshow: no such form set\r\n"},
};

VOID Report (EFI_STATUS Status) {
  for (const FORMSHOW_MESSAGE &Row : kMessages) {
    if (Row.Status == Status) {
      ConsoleMessagePrint (Row.Text);
    }
  }
}

// The form set GUID from the command line: the word after the first space.
EFI_STATUS FormSetFromOptions (EFI_HANDLE ImageHandle, EFI_GUID *Guid) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  EFI_STATUS Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  if (EFI_ERROR (Status) || Loaded->LoadOptions == NULL || Loaded->LoadOptionsSize < sizeof (CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  // The options come from outside: read no further than their size.
  const CHAR16 *Options = (const CHAR16 *) Loaded->LoadOptions;
  UINTN Count = Loaded->LoadOptionsSize / sizeof (CHAR16);
  UINTN At = 0;
  while (At < Count && Options[At] != 0 && Options[At] != u' ') {
    ++At;
  }
  while (At < Count && Options[At] == u' ') {
    ++At;
  }
  CHAR16 Text[40];
  UINTN Length = 0;
  while (At + Length < Count && Options[At + Length] != 0 && Options[At + Length] != u' ' && Length < 36) {
    Text[Length] = Options[At + Length];
    ++Length;
  }
  Text[Length] = 0;
  return Length == 36 && !RETURN_ERROR (StrToGuid (Text, Guid)) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS Show (EFI_HANDLE ImageHandle) {
  EFI_GUID Guid;
  EFI_STATUS Status = FormSetFromOptions (ImageHandle, &Guid);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FORM_BROWSER2_PROTOCOL *Browser = NULL;
  Status = gBS->LocateProtocol (&gEfiFormBrowser2ProtocolGuid, NULL, (VOID **) &Browser);
  if (EFI_ERROR (Status)) {
    return EFI_UNSUPPORTED;
  }
  EFI_HII_HANDLE *Handles = HiiHandlesList ();
  if (Handles == NULL) {
    return EFI_NOT_FOUND;
  }
  UINTN Count = 0;
  while (Handles[Count] != NULL) {
    ++Count;
  }
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  Status = Browser->SendForm (Browser, Handles, Count, &Guid, 0, NULL, &Request);
  PoolFree (Handles);
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FormshowEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  EFI_STATUS Status = Show (ImageHandle);
  if (EFI_ERROR (Status)) {
    Report (Status);
  }
  return Status;
}
