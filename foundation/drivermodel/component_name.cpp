// Component-name tables: rows of (language list, name), looked up and
// extended for the languages a driver supports.
#include "foundation/debug/debug.h"
#include "foundation/drivermodel/driver_model.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// TRUE when the three characters at A and at B are equal and none is a NUL
// (the lists come from other drivers: a short one must not be read past).
BOOLEAN SameIso639 (const CHAR8 *A, const CHAR8 *B) {
  for (UINTN Index = 0; Index < 3; ++Index) {
    // Testing A alone for NUL is enough: a NUL in B differs from A's non-NUL character and ends
    // the comparison too.
    if (A[Index] == '\0' || A[Index] != B[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// Step 2 of the lookup: the language is one the driver supports.
BOOLEAN Supported (const CHAR8 *Language, const CHAR8 *SupportedLanguages, BOOLEAN Iso639Language) {
  // The flag selects the list format: codes separated by ";" and compared whole, or three-letter
  // codes run together.
  if (!Iso639Language) {
    return !EFI_ERROR (LanguageListContains (SupportedLanguages, Language));
  }
  // For "fra" in "engfra" the entry at 0 fails, the step is 3, and the entry at 3 matches.
  for (const CHAR8 *Entry = SupportedLanguages; *Entry != '\0';) {
    if (SameIso639 (Entry, Language)) {
      return TRUE;
    }
    // Step by a whole code, stopping at a NUL inside it.
    UINTN Step = 0;
    // In "engfr" the second step stops after 2 characters, so Entry lands on the NUL and the outer
    // loop ends.
    while (Step < 3 && Entry[Step] != '\0') {
      ++Step;
    }
    Entry += Step;
  }
  return FALSE;
}

// TRUE when one code of the row's language list begins Language.
BOOLEAN RowAnswers (const CHAR8 *RowLanguages, const CHAR8 *Language) {
  // This is a prefix test, unlike LanguageListContains: the row "eng;en" answers "en-US" through
  // its code "en".
  for (const CHAR8 *Code = RowLanguages; *Code != '\0';) {
    UINTN Length = 0;
    while (Code[Length] != '\0' && Code[Length] != ';') {
      ++Length;
    }
    // An empty code, as in ";en", has no characters to differ and would otherwise answer every
    // language.
    if (Length != 0 && AsciiStrnCompare (Code, Language, Length) == 0) {
      return TRUE;
    }
    Code += Length;
    // At the end of the list Code stays on the NUL, which the loop condition needs to see.
    if (*Code == ';') {
      ++Code;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS LanguageListContains (const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  if (SupportedLanguages == NULL || Language == NULL) {
    return EFI_UNSUPPORTED;
  }
  UINTN Wanted = AsciiStrLen (Language);
  for (const CHAR8 *Code = SupportedLanguages; *Code != '\0';) {
    UINTN Length = 0;
    while (Code[Length] != '\0' && Code[Length] != ';') {
      ++Length;
    }
    // Equal lengths are required so that "en" does not match the first two characters of "en-US".
    if (Length == Wanted && AsciiStrnCompare (Code, Language, Length) == 0) {
      return EFI_SUCCESS;
    }
    Code += Length;
    if (*Code == ';') {
      ++Code;
    }
  }
  return EFI_UNSUPPORTED;
}

// The language must pass the supported list before the table is searched, and the first row that
// answers wins. The caller receives the table's own string, not a copy, so it lasts as long as the
// table does. On failure *UnicodeString is left untouched.
EFI_STATUS UnicodeStringLookup (const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                                const EFI_UNICODE_STRING_TABLE *UnicodeStringTable, CHAR16 **UnicodeString,
                                BOOLEAN Iso639Language) {
  if (Language == NULL || UnicodeString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (SupportedLanguages == NULL || UnicodeStringTable == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (!Supported (Language, SupportedLanguages, Iso639Language)) {
    return EFI_UNSUPPORTED;
  }
  for (const EFI_UNICODE_STRING_TABLE *Row = UnicodeStringTable; Row->Language != NULL; ++Row) {
    if (RowAnswers (Row->Language, Language)) {
      *UnicodeString = Row->UnicodeString;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Builds a larger table beside the old one and swaps it in as the last step, so a failure leaves
// the caller's table as it was. The table must come from pool, because the old array is freed.
EFI_STATUS UnicodeStringAdd (const CHAR8 *Language, const CHAR8 *SupportedLanguages,
                             EFI_UNICODE_STRING_TABLE **UnicodeStringTable, const CHAR16 *UnicodeString,
                             BOOLEAN Iso639Language) {
  if (Language == NULL || UnicodeString == NULL || UnicodeStringTable == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The NULL list is refused first because the three-letter search in Supported reads through it.
  if (SupportedLanguages == NULL || !Supported (Language, SupportedLanguages, Iso639Language)) {
    return EFI_UNSUPPORTED;
  }
  UINTN Rows = 0;
  EFI_UNICODE_STRING_TABLE *Old = *UnicodeStringTable;
  if (Old != NULL) {
    for (; Old[Rows].Language != NULL; ++Rows) {
      // The prefix rule applies here too: a row "en" makes adding "en-US" a duplicate.
      if (RowAnswers (Old[Rows].Language, Language)) {
        return EFI_ALREADY_STARTED;
      }
    }
  }
  // One extra row is for the new entry and one for the terminator: a table of 1 row grows to 3
  // slots.
  EFI_UNICODE_STRING_TABLE *New = (EFI_UNICODE_STRING_TABLE *) PoolAlloc ((Rows + 2) * sizeof (EFI_UNICODE_STRING_TABLE));
  if (New == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Rows; ++Index) {
    // Copies the pointers, not the texts, so both arrays refer to the same strings until Old is
    // freed.
    New[Index] = Old[Index];
  }
  New[Rows].Language = (CHAR8 *) PoolAllocCopy (AsciiStrSize (Language), Language);
  New[Rows].UnicodeString = (CHAR16 *) PoolAllocCopy (StrSize (UnicodeString), UnicodeString);
  // Either copy may have failed alone, so whichever succeeded is released along with the new
  // array.
  if (New[Rows].Language == NULL || New[Rows].UnicodeString == NULL) {
    if (New[Rows].Language != NULL) {
      PoolFree (New[Rows].Language);
    }
    if (New[Rows].UnicodeString != NULL) {
      PoolFree (New[Rows].UnicodeString);
    }
    PoolFree (New);
    return EFI_OUT_OF_RESOURCES;
  }
  New[Rows + 1].Language = NULL;
  New[Rows + 1].UnicodeString = NULL;
  // Just the array goes; its texts now belong to New. Other pointers to the old array become
  // stale.
  if (Old != NULL) {
    PoolFree (Old);
  }
  *UnicodeStringTable = New;
  return EFI_SUCCESS;
}

EFI_STATUS UnicodeStringTableFree (EFI_UNICODE_STRING_TABLE *UnicodeStringTable) {
  if (UnicodeStringTable == NULL) {
    return EFI_SUCCESS;
  }
  // Texts and array must all be pool memory, as UnicodeStringAdd makes them; a static table must
  // not be passed.
  for (EFI_UNICODE_STRING_TABLE *Row = UnicodeStringTable; Row->Language != NULL; ++Row) {
    PoolFree (Row->Language);
    if (Row->UnicodeString != NULL) {
      PoolFree (Row->UnicodeString);
    }
  }
  PoolFree (UnicodeStringTable);
  return EFI_SUCCESS;
}
