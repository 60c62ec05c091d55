// The HII string protocol: strings of a package list by id and language.
#pragma once

#include "protocol/hii_package.h"

// Adds, reads and replaces the strings of a registered package list, and lists its languages.
// NewString hands out the id that GetString and SetString later take, and one id stands for the
// same text in each language.
struct EFI_HII_STRING_PROTOCOL;

// StringId is an output here, while SetString takes an existing id by value.
typedef EFI_STATUS (EFIAPI *EFI_HII_NEW_STRING) (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                 EFI_STRING_ID *StringId, const CHAR8 *Language,
                                                 const CHAR16 *LanguageName, const EFI_STRING String,
                                                 const EFI_FONT_INFO *StringFontInfo);
// Language comes before PackageList, unlike in the other calls. StringSize counts bytes with the
// terminator, so "Yes" needs 8; if the buffer is too small, it returns the size needed.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_STRING) (const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                                 EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                                 EFI_STRING String, UINTN *StringSize,
                                                 EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS (EFIAPI *EFI_HII_SET_STRING) (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                 EFI_STRING_ID StringId, const CHAR8 *Language,
                                                 const EFI_STRING String, const EFI_FONT_INFO *StringFontInfo);
// Languages receives one ASCII list separated by semicolons; LanguagesSize is its capacity in
// bytes, then the size needed.
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_LANGUAGES) (const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                    CHAR8 *Languages, UINTN *LanguagesSize);
typedef EFI_STATUS (EFIAPI *EFI_HII_GET_2ND_LANGUAGES) (const EFI_HII_STRING_PROTOCOL *This,
                                                        EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage,
                                                        CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert (sizeof (EFI_HII_STRING_PROTOCOL) == 40);
