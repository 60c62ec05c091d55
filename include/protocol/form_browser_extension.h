// The form browser's extension protocol: hot keys a display engine adds to
// every form, and whether a submitted question asked for a reset.  This
// system's own interface between the browser and its users.
#pragma once

#include "protocol/simple_text_in.h"

inline constexpr EFI_GUID gFormBrowserExtension2ProtocolGuid = {
    0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};

struct FORM_BROWSER_EXTENSION2_PROTOCOL;

// Registers (Action not 0) or removes (Action 0) the hot key KeyData with
// its action bits, default id and footer help.  The browser keeps copies.
typedef EFI_STATUS (EFIAPI *REGISTER_HOT_KEY) (EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                               EFI_STRING HelpString);
// TRUE once a question flagged reset-required was submitted.
typedef BOOLEAN (EFIAPI *IS_RESET_REQUIRED) (VOID);

struct FORM_BROWSER_EXTENSION2_PROTOCOL {
  REGISTER_HOT_KEY RegisterHotKey;
  IS_RESET_REQUIRED IsResetRequired;
};
static_assert (sizeof (FORM_BROWSER_EXTENSION2_PROTOCOL) == 16);
