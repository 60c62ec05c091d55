// The two standard sort compare routines, both ordering by the firmware's
// case-insensitive collation.
#include "foundation/sort/sort.h"

#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"

static EFI_UNICODE_COLLATION2_PROTOCOL *CollationGet (VOID) {
  if (mUnicodeCollation == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol (&gEfiUnicodeCollation2ProtocolGuid, NULL, (VOID **) &mUnicodeCollation);
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      mUnicodeCollation = NULL;
    }
  }
  return mUnicodeCollation;
}

/**
  StriColl of the collation, or, past a continued assertion that it is
  missing, a comparison that folds only ASCII letters, so sorting still ends
  in an order.
**/
static INTN Collate (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION2_PROTOCOL *Collation = CollationGet ();
  if (Collation != NULL) {
    return Collation->StriColl (Collation, First, Second);
  }
  for (;; First++, Second++) {
    CHAR16 A = (*First >= u'a' && *First <= u'z') ? (CHAR16) (*First - 0x20) : *First;
    CHAR16 B = (*Second >= u'a' && *Second <= u'z') ? (CHAR16) (*Second - 0x20) : *Second;
    if (A != B || A == 0) {
      return (INTN) A - (INTN) B;
    }
  }
}

INTN EFIAPI DevicePathSortCompare (const VOID *Buffer1, const VOID *Buffer2) {
  const EFI_DEVICE_PATH_PROTOCOL *First = *(const EFI_DEVICE_PATH_PROTOCOL *const *) Buffer1;
  const EFI_DEVICE_PATH_PROTOCOL *Second = *(const EFI_DEVICE_PATH_PROTOCOL *const *) Buffer2;
  if (First == NULL) {
    return Second == NULL ? 0 : -1;
  }
  if (Second == NULL) {
    return 1;
  }
  (VOID) CollationGet ();  // found before the texts, as every image does
  CHAR16 *FirstText = DevicePathToText (First, FALSE, FALSE);
  CHAR16 *SecondText = DevicePathToText (Second, FALSE, FALSE);
  INTN Result;
  if (FirstText == NULL) {
    Result = -1;
  } else if (SecondText == NULL) {
    Result = 1;
  } else {
    Result = Collate (FirstText, SecondText);
  }
  if (FirstText != NULL) {
    PoolFree (FirstText);
  }
  if (SecondText != NULL) {
    PoolFree (SecondText);
  }
  return Result;
}

INTN EFIAPI StringSortCompare (const VOID *Buffer1, const VOID *Buffer2) {
  return Collate (*(const CHAR16 *const *) Buffer1, *(const CHAR16 *const *) Buffer2);
}
