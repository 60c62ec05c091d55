// Languages of a package list, and strings fetched and stored in them.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// Configuration-language namespaces never get display strings.
BOOLEAN ConfigurationLanguage (const CHAR8 *Language) { return AsciiStrnCompare (Language, "x-UEFI", 6) == 0; }

// Stores String under *StringId in every ";"-separated language of
// Languages (a writable copy, cut in place) but the "x-UEFI" ones: the
// first creates the string when *StringId is 0, the others set it.  Stops
// at the first failure (then *StringId is 0).
VOID StoreInEach (EFI_HII_STRING_PROTOCOL *Strings, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID *StringId,
                  const EFI_STRING String, CHAR8 *Languages) {
  for (CHAR8 *Language = Languages; *Language != '\0';) {
    CHAR8 *End = Language;
    while (*End != '\0' && *End != ';') {
      ++End;
    }
    CHAR8 Separator = *End;
    *End = '\0';
    if (!ConfigurationLanguage (Language)) {
      EFI_STATUS Status = *StringId == 0
                            ? Strings->NewString (Strings, HiiHandle, StringId, Language, NULL, String, NULL)
                            : Strings->SetString (Strings, HiiHandle, *StringId, Language, String, NULL);
      if (EFI_ERROR (Status)) {
        *StringId = 0;
        return;
      }
    }
    if (Separator == '\0') {
      return;
    }
    Language = End + 1;
  }
}

}  // namespace

CHAR8 *HiiLanguagesGet (EFI_HII_HANDLE HiiHandle) {
  ASSERT_AS (HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  EFI_HII_STRING_PROTOCOL *Strings = HiiStringProtocolGet ();
  if (HiiHandle == NULL || Strings == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  CHAR8 Probe;
  EFI_STATUS Status = Strings->GetLanguages (Strings, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  CHAR8 *Languages = (CHAR8 *) PoolAlloc (Size);
  if (Languages == NULL) {
    return NULL;
  }
  Status = Strings->GetLanguages (Strings, HiiHandle, Languages, &Size);
  if (EFI_ERROR (Status)) {
    PoolFree (Languages);
    return NULL;
  }
  return Languages;
}

EFI_STRING HiiStringFetch (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT_AS (HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  ASSERT_AS (StringId != 0, "StringId != 0");
  EFI_HII_STRING_PROTOCOL *Strings = HiiStringProtocolGet ();
  if (HiiHandle == NULL || StringId == 0 || Strings == NULL) {
    return NULL;
  }
  CHAR8 *Supported = HiiLanguagesGet (HiiHandle);
  if (Supported == NULL) {
    return NULL;
  }
  CHAR8 *Platform = NULL;
  UINTN PlatformSize;
  // An absent platform language is allowed.
  (VOID) GlobalVariableReadAlloc (u"PlatformLang", (VOID **) &Platform, &PlatformSize);
  // The supported list's own first code always matches; an absent
  // candidate is an empty text, which never does.
  CHAR8 *Best = LanguageBestMatch (Supported, FALSE, Language != NULL ? Language : "",
                                   Platform != NULL ? Platform : "", Supported, NULL);
  EFI_STRING String = NULL;
  if (Best != NULL) {
    UINTN Size = 0;
    CHAR16 Probe;
    EFI_STATUS Status = Strings->GetString (Strings, Best, HiiHandle, StringId, &Probe, &Size, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      String = (EFI_STRING) PoolAllocZeroed (Size);
      if (String != NULL &&
          EFI_ERROR (Strings->GetString (Strings, Best, HiiHandle, StringId, String, &Size, NULL))) {
        PoolFree (String);
        String = NULL;
      }
    }
    PoolFree (Best);
  }
  PoolFree (Supported);
  if (Platform != NULL) {
    PoolFree (Platform);
  }
  return String;
}

EFI_STRING_ID HiiStringStore (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const EFI_STRING String) {
  return HiiStringStore (HiiHandle, StringId, String, NULL);
}

EFI_STRING_ID HiiStringStore (EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const EFI_STRING String,
                              const CHAR8 *Languages) {
  ASSERT_AS (HiiHandle != NULL, "HiiHandle != ((void *) 0)");
  ASSERT_AS (String != NULL, "String != ((void *) 0)");
  EFI_HII_STRING_PROTOCOL *Strings = HiiStringProtocolGet ();
  if (HiiHandle == NULL || String == NULL || Strings == NULL) {
    return 0;
  }
  CHAR8 *List = Languages != NULL ? (CHAR8 *) PoolAllocCopy (AsciiStrSize (Languages), Languages)
                                  : HiiLanguagesGet (HiiHandle);
  if (List == NULL) {
    return 0;
  }
  EFI_STRING_ID Id = StringId;
  StoreInEach (Strings, HiiHandle, &Id, String, List);
  PoolFree (List);
  return Id;
}
