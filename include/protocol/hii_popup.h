// The HII pop-up protocol: a framed message from a driver's string package
// with Ok, Cancel, Yes and No buttons.
#pragma once

#include "protocol/hii_database.h"

inline constexpr EFI_GUID gEfiHiiPopupProtocolGuid = {
    0x4311EDC0, 0x6054, 0x46D4, {0x9E, 0x40, 0x89, 0x3E, 0xA9, 0x52, 0xFC, 0xCC}};

#define EFI_HII_POPUP_PROTOCOL_REVISION 1

enum EFI_HII_POPUP_STYLE : UINT32 {
  EfiHiiPopupStyleInfo,
  EfiHiiPopupStyleWarning,
  EfiHiiPopupStyleError,
};

enum EFI_HII_POPUP_TYPE : UINT32 {
  EfiHiiPopupTypeOk,
  EfiHiiPopupTypeOkCancel,
  EfiHiiPopupTypeYesNo,
  EfiHiiPopupTypeYesNoCancel,
};

enum EFI_HII_POPUP_SELECTION : UINT32 {
  EfiHiiPopupSelectionOk,
  EfiHiiPopupSelectionCancel,
  EfiHiiPopupSelectionYes,
  EfiHiiPopupSelectionNo,
};

struct EFI_HII_POPUP_PROTOCOL;

// Without UserSelection the pop-up stays drawn and the call returns at
// once; with it the call returns the button the user chose.
typedef EFI_STATUS (EFIAPI *EFI_HII_CREATE_POPUP) (EFI_HII_POPUP_PROTOCOL *This, EFI_HII_POPUP_STYLE PopupStyle,
                                                   EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                                                   EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION *UserSelection);

struct EFI_HII_POPUP_PROTOCOL {
  UINT64 Revision;
  EFI_HII_CREATE_POPUP CreatePopup;
};
static_assert (sizeof (EFI_HII_POPUP_PROTOCOL) == 16);
static_assert (sizeof (EFI_HII_POPUP_SELECTION) == 4);
