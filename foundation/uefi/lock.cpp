// Task-priority locks: raise the TPL before marking the lock held, mark it
// released before restoring the TPL.  Past a failed assertion (a debugger
// letting it go on) a lock that was never set up is taken as released, but a
// held lock is not taken again, since that would overwrite its holder's saved
// TPL, and a free lock is not released, since nobody saved a TPL for it.
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

static VOID LockTake (TPL_LOCK *Lock) {
  Lock->OwnerTpl = gBS->RaiseTPL (Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

VOID LockAcquire (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock == EfiLockReleased, "Lock->Lock == EfiLockReleased");
  if (Lock->Lock == EfiLockAcquired) {
    return;
  }
  LockTake (Lock);
}

EFI_STATUS LockTryAcquire (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock != EfiLockUninitialized, "Lock->Lock != EfiLockUninitialized");
  if (Lock->Lock == EfiLockAcquired) {
    return EFI_ACCESS_DENIED;
  }
  LockTake (Lock);
  return EFI_SUCCESS;
}

VOID LockRelease (TPL_LOCK *Lock) {
  ASSERT_AS (Lock != NULL, "Lock != ((void *) 0)");
  ASSERT_AS (Lock->Lock == EfiLockAcquired, "Lock->Lock == EfiLockAcquired");
  if (Lock->Lock != EfiLockAcquired) {
    return;
  }
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL (Tpl);
}
