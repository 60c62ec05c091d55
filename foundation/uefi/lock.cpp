// Task-priority locks: raise the TPL before marking the lock held, mark it
// released before restoring the TPL.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

VOID LockAcquire (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock == EfiLockReleased, "Lock->Lock == EfiLockReleased");
  Lock->OwnerTpl = gBS->RaiseTPL (Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

EFI_STATUS LockTryAcquire (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock != EfiLockUninitialized, "Lock->Lock != EfiLockUninitialized");
  if (Lock->Lock == EfiLockAcquired) {
    return EFI_ACCESS_DENIED;
  }
  LockAcquire (Lock);
  return EFI_SUCCESS;
}

VOID LockRelease (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock == EfiLockAcquired, "Lock->Lock == EfiLockAcquired");
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL (Tpl);
}
