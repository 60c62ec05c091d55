// Access to the configuration database through its DXE protocol, located
// once per image.
#include "foundation/debug/debug.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"


// Finds the protocol on first use and keeps it in mPcd, through which the accessors below pass
// their token numbers. A failed lookup raises an assertion.
PCD_PROTOCOL *PcdProtocolGet (VOID) {
  if (mPcd == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **) &mPcd);
    ASSERT_EFI_ERROR (Status);
    ASSERT_AS (mPcd != NULL, "mPcd != ((void *) 0)");
  }
  return mPcd;
}

UINT16 LibPcdGet16 (UINTN TokenNumber) {
  return PcdProtocolGet ()->Get16 (TokenNumber);
}

UINT32 LibPcdGet32 (UINTN TokenNumber) {
  return PcdProtocolGet ()->Get32 (TokenNumber);
}

UINT64 LibPcdGet64 (UINTN TokenNumber) {
  return PcdProtocolGet ()->Get64 (TokenNumber);
}

BOOLEAN LibPcdGetBool (UINTN TokenNumber) {
  return PcdProtocolGet ()->GetBool (TokenNumber);
}

// Returns the protocol's own status, so a refused write reaches the caller; the getters return
// only a value.
EFI_STATUS LibPcdSet32 (UINTN TokenNumber, UINT32 Value) {
  return PcdProtocolGet ()->Set32 (TokenNumber, Value);
}
