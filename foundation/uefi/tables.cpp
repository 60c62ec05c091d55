// Configuration-table lookup and the HOB list the PEI phase handed over.
#include "foundation/base/guid.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"
#include "pi/hob.h"


// Finds firmware tables by GUID and walks the HOB list found that way. The search clears the
// output before it starts and stops at the first match, so a miss leaves NULL. HobListGet and
// DxeServicesGet search once and keep the pointer in a global, asserting if nothing was found.
EFI_STATUS ConfigTableFind (const EFI_GUID *TableGuid, VOID **Table) {
  *Table = NULL;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID *HobListGet (VOID) {
  if (mHobList == NULL) {
    EFI_STATUS Status = ConfigTableFind (&gEfiHobListGuid, &mHobList);
    ASSERT_EFI_ERROR (Status);
    ASSERT_AS (mHobList != NULL, "mHobList != ((void *) 0)");
  }
  return mHobList;
}

EFI_DXE_SERVICES *DxeServicesGet (VOID) {
  if (gDS == NULL) {
    EFI_STATUS Status = ConfigTableFind (&gEfiDxeServicesTableGuid, (VOID **) &gDS);
    ASSERT_EFI_ERROR (Status);
    ASSERT_AS (gDS != NULL, "gDS != ((void *) 0)");
  }
  return gDS;
}

// The search includes HobStart itself, so to find a further match the caller must first step past
// the returned HOB by its length. The result points at the HOB's header, not its data.
VOID *HobNextGuid (const EFI_GUID *Guid, const VOID *HobStart) {
  ASSERT_AS (HobStart != NULL, "HobStart != ((void *) 0)");
  if (HobStart == NULL) {
    return NULL;
  }
  const UINT8 *Hob = (const UINT8 *) HobStart;
  for (;;) {
    const EFI_HOB_GENERIC_HEADER *Header = (const EFI_HOB_GENERIC_HEADER *) Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return NULL;
    }
    // A HOB shorter than its header would never advance the walk.
    if (Header->HobLength < sizeof (EFI_HOB_GENERIC_HEADER)) {
      return NULL;
    }
    // The length is checked before Name is read: a GUID HOB needs 24 bytes, 8 of header and 16 of
    // GUID.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof (EFI_HOB_GUID_TYPE) &&
        CompareGuid (Guid, &((const EFI_HOB_GUID_TYPE *) Hob)->Name)) {
      return (VOID *) Hob;
    }
    Hob += Header->HobLength;
  }
}
