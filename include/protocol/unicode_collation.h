// Unicode collation (version 2 shape; version 1 has the same members with
// ISO 639-2 language codes): case-insensitive comparison, pattern matching,
// case conversion and FAT 8.3 name conversion.
#pragma once

#include "uefi/types.h"

// Callers work through a table of function pointers and pass the table itself as the first
// argument of each call. The conversions write into buffers the caller supplies, and the packed
// layout keeps the member order that both sides of the interface share.
struct EFI_UNICODE_COLLATION_PROTOCOL;

typedef INTN (EFIAPI *EFI_UNICODE_COLLATION_STRICOLL) (EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *Str1,
                                                      const CHAR16 *Str2);
typedef BOOLEAN (EFIAPI *EFI_UNICODE_COLLATION_METAIMATCH) (EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                           const CHAR16 *String, const CHAR16 *Pattern);
typedef VOID (EFIAPI *EFI_UNICODE_COLLATION_STRLWR) (EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
typedef VOID (EFIAPI *EFI_UNICODE_COLLATION_STRUPR) (EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
// String has no size argument, so the caller must provide room for the converted name and its
// terminator.
typedef VOID (EFIAPI *EFI_UNICODE_COLLATION_FATTOSTR) (EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize,
                                                      const CHAR8 *Fat, CHAR16 *String);
typedef BOOLEAN (EFIAPI *EFI_UNICODE_COLLATION_STRTOFAT) (EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                         const CHAR16 *String, UINTN FatSize, CHAR8 *Fat);

#pragma pack(push, 1)
struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  CHAR8 *SupportedLanguages;
};
#pragma pack(pop)
// Six function pointers and one string pointer: 7 * 8 = 56.
static_assert (sizeof (EFI_UNICODE_COLLATION_PROTOCOL) == 56);

// An alias rather than a second struct, so a pointer to either version needs no cast.
typedef EFI_UNICODE_COLLATION_PROTOCOL EFI_UNICODE_COLLATION2_PROTOCOL;
