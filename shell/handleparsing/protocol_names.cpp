// Protocol names both ways, names registered at run time, protocol dumps by
// GUID, and drivers' own names in the best language.
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_binding.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/handle_parsing_internal.h"
#include "uefi/guids.h"

// Looks protocol names up by GUID and GUIDs by name, across two fixed row tables and one that
// RegisterGuidName grows in pool. A row holds a string id rather than usable text, so a search by
// name fetches and compares the text of row after row. HandleParsingHiiInit registers the string
// package on first need and keeps its handle here; HandleParsingCleanUp drops the handle together
// with the added rows, and a later call registers the package afresh. HandleDisplayName takes
// another path and asks the driver's own component name protocols, in the language
// DriverBestLanguage picks.
EFI_HII_HANDLE mHandleParsingHiiHandle = NULL;

namespace {

// Names added through RegisterGuidName; the rows own nothing but
// themselves (the GUID is held in the row).
PROTOCOL_NAME_ROW *mAddedProtocolNameTable = NULL;
// The added table has no closing row with a zero StringId, so this count is what bounds a walk
// over it.
UINTN mAddedProtocolNameCount = 0;

// Name of Row in Language, a new pool string or NULL.
CHAR16 *RowName (const PROTOCOL_NAME_ROW *Row, const CHAR8 *Language) {
  // ProtocolNameToGuid does not register the package itself and relies on this call.
  HandleParsingHiiInit ();
  return HiiStringFetch (mHandleParsingHiiHandle, Row->StringId, Language);
}

// The first row of Table (ending at a zero StringId, or after Count rows)
// whose name in Language equals Name without regard to case.
const PROTOCOL_NAME_ROW *RowNamed (const PROTOCOL_NAME_ROW *Table, UINTN Count, const CHAR16 *Name,
                                   const CHAR8 *Language) {
  // Count is tested before the row is read, so the row past the end of the added table is not
  // touched.
  for (UINTN Index = 0; Index < Count && Table[Index].StringId != 0; Index++) {
    CHAR16 *Text = RowName (&Table[Index], Language);
    // Decided before Text is freed. The comparison takes the address of each string pointer, as a
    // sort callback does; a row with no text in Language cannot match.
    const BOOLEAN Equal = Text != NULL && Name != NULL && StringSortCompare (&Name, &Text) == 0;
    if (Text != NULL) {
      PoolFree (Text);
    }
    if (Equal) {
      return &Table[Index];
    }
  }
  return NULL;
}

}  // namespace

// A failed attempt leaves the handle NULL, so the next call tries again.
VOID HandleParsingHiiInit (VOID) {
  if (mHandleParsingHiiHandle != NULL) {
    return;
  }
  UINT8 *Package = ProtocolNamePackageBuild ();
  if (Package != NULL) {
    mHandleParsingHiiHandle = HiiPackagesRegister (&HandleParsingPackageListGuid, gImageHandle, Package, NULL);
    PoolFree (Package);
  }
  ASSERT (mHandleParsingHiiHandle != NULL);
}

// Row and GUID pointers handed out from the added table are dead after this. The added rows go
// with the package because their string ids were issued for it.
VOID HandleParsingCleanUp (VOID) {
  if (mHandleParsingHiiHandle != NULL) {
    HiiPackagesRemove (mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = NULL;
  }
  if (mAddedProtocolNameTable != NULL) {
    PoolFree (mAddedProtocolNameTable);
    mAddedProtocolNameTable = NULL;
  }
  mAddedProtocolNameCount = 0;
  HandleIndexListFree ();
}

// Added rows are searched before the fixed ones. The result points into a table, and one into the
// added table lasts only until the next RegisterGuidName, which may move it.
const PROTOCOL_NAME_ROW *ProtocolNameRowOf (const EFI_GUID *Guid) {
  ASSERT_AS (Guid != NULL, "Guid != ((void *) 0)");
  if (Guid == NULL) {
    return NULL;
  }
  for (UINTN Index = 0; Index < mAddedProtocolNameCount; Index++) {
    if (CompareGuid (&mAddedProtocolNameTable[Index].Guid, Guid)) {
      return &mAddedProtocolNameTable[Index];
    }
  }
  static const PROTOCOL_NAME_ROW *const kTables[] = {EmulatorProtocolNameTable, ProtocolNameTable};
  for (const PROTOCOL_NAME_ROW *Table : kTables) {
    for (const PROTOCOL_NAME_ROW *Row = Table; Row->StringId != 0; Row++) {
      if (CompareGuid (&Row->Guid, Guid)) {
        return Row;
      }
    }
  }
  return NULL;
}

// The text is a new pool string that the caller frees; NULL means an unknown GUID or no text in
// Language.
CHAR16 *GuidToProtocolName (const EFI_GUID *Guid, const CHAR8 *Language) {
  HandleParsingHiiInit ();
  const PROTOCOL_NAME_ROW *Row = ProtocolNameRowOf (Guid);
  return Row == NULL ? NULL : RowName (Row, Language);
}

EFI_STATUS ProtocolNameToGuid (const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid) {
  *Guid = NULL;
  // MAX_UINTN leaves the zero StringId as the end of a fixed table.
  const PROTOCOL_NAME_ROW *Row = RowNamed (EmulatorProtocolNameTable, MAX_UINTN, Name, Language);
  if (Row == NULL) {
    Row = RowNamed (ProtocolNameTable, MAX_UINTN, Name, Language);
  }
  // Added names come last, so a name registered at run time that equals a fixed one still resolves
  // to the fixed GUID.
  if (Row == NULL && mAddedProtocolNameCount != 0) {
    Row = RowNamed (mAddedProtocolNameTable, mAddedProtocolNameCount, Name, Language);
  }
  if (Row == NULL) {
    return EFI_NOT_FOUND;
  }
  *Guid = (EFI_GUID *) &Row->Guid;
  return EFI_SUCCESS;
}

// NULL also stands for a known protocol without a dump routine, which is the case for each GUID
// added by RegisterGuidName.
CHAR16 *ProtocolInfoDump (EFI_HANDLE Handle, const EFI_GUID *Guid, BOOLEAN Verbose) {
  ASSERT_AS (Handle != NULL, "TheHandle != ((void *) 0)");
  ASSERT_AS (Guid != NULL, "Guid != ((void *) 0)");
  if (Handle == NULL || Guid == NULL) {
    return NULL;
  }
  HandleParsingHiiInit ();
  const PROTOCOL_NAME_ROW *Row = ProtocolNameRowOf (Guid);
  return (Row == NULL || Row->Dump == NULL) ? NULL : Row->Dump (Handle, Verbose);
}

// Only the GUID has to be new: one found in any of the three tables is refused, while the name is
// not compared with existing names.
EFI_STATUS RegisterGuidName (const EFI_GUID *Guid, const CHAR16 *Name) {
  HandleParsingHiiInit ();
  if (Guid == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (ProtocolNameRowOf (Guid) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  // One new id holding the name in every language of the package but the
  // "x-UEFI" ones.
  const EFI_STRING_ID Id = HiiStringStore (mHandleParsingHiiHandle, 0, (EFI_STRING) Name);
  if (Id == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  PROTOCOL_NAME_ROW *Grown = (PROTOCOL_NAME_ROW *) PoolRealloc (
      mAddedProtocolNameCount * sizeof (PROTOCOL_NAME_ROW), (mAddedProtocolNameCount + 1) * sizeof (PROTOCOL_NAME_ROW),
      mAddedProtocolNameTable);
  // A failed growth gives up the names added earlier too. Pointer and count are reset together so
  // that no lookup walks a freed table.
  if (Grown == NULL) {
    if (mAddedProtocolNameTable != NULL) {
      PoolFree (mAddedProtocolNameTable);
      mAddedProtocolNameTable = NULL;
    }
    mAddedProtocolNameCount = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  mAddedProtocolNameTable = Grown;
  // The old count is the new row's index: with two rows present, the new one is row 2 and the
  // count becomes 3.
  PROTOCOL_NAME_ROW &Row = mAddedProtocolNameTable[mAddedProtocolNameCount++];
  Row.StringId = Id;
  GuidCopy (&Row.Guid, Guid);
  Row.Dump = NULL;
  Row.Name = NULL;
  return EFI_SUCCESS;
}

// Count is in GUIDs, not bytes. When it is too small, Guids is not touched and the needed number
// comes back for a second call; on success Count stays as passed.
EFI_STATUS KnownProtocolGuids (EFI_GUID *Guids, UINTN *Count) {
  const UINTN Needed = EMULATOR_PROTOCOL_NAME_TABLE_ROWS + PROTOCOL_NAME_TABLE_ROWS + mAddedProtocolNameCount;
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINTN Next = 0;
  for (UINTN Index = 0; Index < EMULATOR_PROTOCOL_NAME_TABLE_ROWS; Index++) {
    GuidCopy (&Guids[Next++], &EmulatorProtocolNameTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < PROTOCOL_NAME_TABLE_ROWS; Index++) {
    GuidCopy (&Guids[Next++], &ProtocolNameTable[Index].Guid);
  }
  for (UINTN Index = 0; Index < mAddedProtocolNameCount; Index++) {
    GuidCopy (&Guids[Next++], &mAddedProtocolNameTable[Index].Guid);
  }
  return EFI_SUCCESS;
}

// The caller frees the result, after checking it for NULL.
CHAR8 *DriverBestLanguage (const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  CHAR8 *Platform = NULL;
  UINTN Size = 0;
  // The variable is text; anything without its terminator is not used.
  if (!EFI_ERROR (GlobalVariableReadAlloc (u"PlatformLang", (VOID **) &Platform, &Size)) &&
      (Size == 0 || Platform[Size - 1] != 0)) {
    PoolFree (Platform);
    Platform = NULL;
  }
  // Candidates go in order of preference: the caller's language, the platform's, then the driver's
  // own list. NULL ends them.
  CHAR8 *Best = LanguageBestMatch (SupportedLanguages, FALSE, Language != NULL ? Language : "",
                                   Platform != NULL ? Platform : "", SupportedLanguages, NULL);
  if (Platform != NULL) {
    PoolFree (Platform);
  }
  return Best;
}

// The returned text is the driver's own, not a copy, so the caller must not free it.
CHAR16 *HandleDisplayName (EFI_HANDLE Handle, const CHAR8 *Language) {
  static const EFI_GUID *const kNameProtocols[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Guid : kNameProtocols) {
    EFI_COMPONENT_NAME_PROTOCOL *Name = NULL;
    // An open with GET_PROTOCOL needs no matching close.
    if (EFI_ERROR (gBS->OpenProtocol (Handle, Guid, (VOID **) &Name, gImageHandle, NULL,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Name == NULL) {
      continue;
    }
    CHAR8 *Best = DriverBestLanguage (Name->SupportedLanguages, Language);
    CHAR16 *DriverName = NULL;
    EFI_STATUS Status = Name->GetDriverName (Name, Best, &DriverName);
    if (Best != NULL) {
      PoolFree (Best);
    }
    // A newer protocol that fails or gives no text does not end the search; the older one is asked
    // next.
    if (!EFI_ERROR (Status) && DriverName != NULL) {
      return DriverName;
    }
  }
  return NULL;
}
