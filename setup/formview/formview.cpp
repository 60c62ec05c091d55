// The driver: entry and unload, the private record with the two protocols
// it publishes, and the members FormDisplay, ExitDisplay and
// ConfirmDataChange.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/form_browser_extension.h"
#include "protocol/loaded_image.h"
#include "setup/formview/formview.h"

namespace {

// Publishes the display engine on one handle and answers the browser's calls through it. Entry
// starts the library and the strings before it installs the protocols, then registers two hot keys
// if the browser's extension is there; unload removes the protocols first and the strings and
// library after. A display call keeps the caller's form and result record in globals, then either
// shows a status dialog or runs layout, menu and navigation.
#define DISPLAY_ENGINE_PRIVATE_SIGNATURE SIGNATURE_32 ('F', 'D', 'D', 'V')

struct DISPLAY_ENGINE_PRIVATE {
  UINT32 Signature;
  EFI_HANDLE Handle;
  FORM_DISPLAY_ENGINE_PROTOCOL FromDisplayProt;
  EFI_HII_POPUP_PROTOCOL PopupProtocol;
};

// The record of a pop-up protocol instance, or NULL when This is not ours.
DISPLAY_ENGINE_PRIVATE *PrivateFromPopup (EFI_HII_POPUP_PROTOCOL *This) {
  if (This == NULL) {
    return NULL;
  }
  // BASE_CR steps back from the PopupProtocol field to the record around it, so This must point at
  // the embedded field itself; a copy of the protocol structure has no record around it.
  DISPLAY_ENGINE_PRIVATE *Private = BASE_CR (This, DISPLAY_ENGINE_PRIVATE, PopupProtocol);
  return Private->Signature == DISPLAY_ENGINE_PRIVATE_SIGNATURE ? Private : NULL;
}

EFI_STATUS EFIAPI PopupCreate (EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                               EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Message,
                               EFI_HII_POPUP_SELECTION *UserSelection) {
  if (PrivateFromPopup (This) == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return CreatePopup (This, PopupStyle, PopupType, HiiHandle, Message, UserSelection);
}

// The values follow the field order of the struct. Handle starts as NULL, which makes the first
// install create a new handle and tells FormviewUnload that nothing is installed.
DISPLAY_ENGINE_PRIVATE mPrivateData = {
  DISPLAY_ENGINE_PRIVATE_SIGNATURE,
  NULL,
  {FormDisplay, ExitDisplay, ConfirmDataChange},
  {EFI_HII_POPUP_PROTOCOL_REVISION, PopupCreate},
};

EFI_INPUT_KEY mF10 = {SCAN_F10, 0};
EFI_INPUT_KEY mF9 = {SCAN_F9, 0};

// Zeroing the record after the two opcode copies are freed leaves NULL pointers, so a second call
// frees nothing.
VOID HighlightFree () {
  if (gHighligthMenuInfo.HLTOpCode != NULL) {
    PoolFree (gHighligthMenuInfo.HLTOpCode);
  }
  if (gHighligthMenuInfo.TOSOpCode != NULL) {
    PoolFree (gHighligthMenuInfo.TOSOpCode);
  }
  MemZero (&gHighligthMenuInfo, sizeof (gHighligthMenuInfo));
}

}  // namespace

EFI_STATUS EFIAPI FormDisplay (FORM_DISPLAY_ENGINE_FORM *FormData, USER_INPUT *UserInputData) {
  ASSERT_AS (FormData != NULL, "FormData != ((void *) 0)");
  if (FormData == NULL || UserInputData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  gFormData = FormData;
  gUserInput = UserInputData;
  // Cleared before the status dialog or the layout can return, so neither hands back an action
  // from an earlier call.
  MemZero (gUserInput, sizeof (*gUserInput));
  gMisMatch = FALSE;
  if (FormData->BrowserStatus != BROWSER_SUCCESS) {
    return BrowserStatusShow (FormData);
  }
  EFI_STATUS Status = LayoutForm (FormData);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  MenuListBuild (FormData);
  Status = UiDisplayMenu (FormData);
  // Set after navigation, so until then gLastForm still names the form shown before. A status
  // dialog or a failed layout returns earlier and leaves it unchanged.
  gLastForm.HiiHandle = FormData->HiiHandle;
  gLastForm.FormSetGuid = FormData->FormSetGuid;
  gLastForm.FormId = FormData->FormId;
  MenuListFree ();
  return Status;
}

VOID EFIAPI ExitDisplay (VOID) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  (VOID) ConOut->SetAttribute (ConOut, HIGHLIGHT_ATTRIBUTE);
  (VOID) ConOut->ClearScreen (ConOut);
  gClearScreen = TRUE;
}

UINTN EFIAPI ConfirmDataChange (VOID) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  EFI_INPUT_KEY Key;
  (VOID) ConIn->ReadKeyStroke (ConIn, &Key);  // a key left over from before the question is dropped
  // Setting bit 0x20 folds an ASCII capital to its small letter: 'Y' 0x59 becomes 0x79, the code
  // of 'y'. The key is folded the same way below.
  CHAR16 Yes = LibraryText (LIB_STR_YES_LETTER)[0] | 0x20;
  CHAR16 No = LibraryText (LIB_STR_NO_LETTER)[0] | 0x20;
  for (;;) {
    ShowMessageBox (&Key, LibraryText (LIB_STR_EMPTY), LibraryText (LIB_STR_SAVE_QUESTION),
                    LibraryText (LIB_STR_SAVE_KEYS), LibraryText (LIB_STR_EMPTY), NULL);
    if (Key.ScanCode == SCAN_ESC) {
      return BROWSER_ACTION_NONE;
    }
    CHAR16 C = Key.UnicodeChar | 0x20;
    // A key with only a scan code has UnicodeChar 0, which would fold to 0x20; the test for zero
    // keeps it from counting as a letter.
    if (Key.UnicodeChar != 0 && C == Yes) {
      return BROWSER_ACTION_SUBMIT;
    }
    if (Key.UnicodeChar != 0 && C == No) {
      return BROWSER_ACTION_DISCARD;
    }
  }
}

EFI_STATUS EFIAPI FormviewUnload (EFI_HANDLE ImageHandle) {
  if (mPrivateData.Handle != NULL) {
    (VOID) gBS->UninstallMultipleProtocolInterfaces (mPrivateData.Handle, &gFormDisplayEngineProtocolGuid,
                                                     &mPrivateData.FromDisplayProt, &gEfiHiiPopupProtocolGuid,
                                                     &mPrivateData.PopupProtocol, NULL);  // nothing else to undo
    mPrivateData.Handle = NULL;
  }
  EngineStringsStop ();
  HighlightFree ();
  DisplayLibStop ();
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI FormviewEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  // The HII database, string and routing protocols must be there.
  (VOID) HiiDatabaseGet ();
  (VOID) HiiStringProtocolGet ();
  (VOID) HiiConfigRoutingGet ();
  DisplayLibStart (ImageHandle);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &LoadedImage)) &&
      LoadedImage != NULL) {
    LoadedImage->Unload = FormviewUnload;
  }
  EngineStringsStart (ImageHandle);
  // The first install writes the new handle into mPrivateData.Handle and the second adds to that
  // same handle, which lets unload remove both protocols with one call.
  EFI_STATUS Status = gBS->InstallProtocolInterface (&mPrivateData.Handle, &gFormDisplayEngineProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &mPrivateData.FromDisplayProt);
  ASSERT_EFI_ERROR (Status);
  Status = gBS->InstallProtocolInterface (&mPrivateData.Handle, &gEfiHiiPopupProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &mPrivateData.PopupProtocol);
  ASSERT_EFI_ERROR (Status);
  HighlightFree ();
  MemZero (&gLastForm, sizeof (gLastForm));
  gClearScreen = TRUE;

  FORM_BROWSER_EXTENSION2_PROTOCOL *Extension = NULL;
  // The extension is optional: without it no hot key is registered and entry still succeeds. The
  // help texts come from EngineText, so this follows EngineStringsStart.
  if (!EFI_ERROR (gBS->LocateProtocol (&gFormBrowserExtension2ProtocolGuid, NULL, (VOID **) &Extension)) &&
      Extension != NULL) {
    (VOID) Extension->RegisterHotKey (&mF10, BROWSER_ACTION_SUBMIT, 0, (EFI_STRING) EngineText (STR_F10_SAVE));
    (VOID) Extension->RegisterHotKey (&mF9, BROWSER_ACTION_DEFAULT, 0,
                                      (EFI_STRING) EngineText (STR_F9_RESET_TO_DEFAULTS));  // the browser keeps copies
  }
  return EFI_SUCCESS;
}
