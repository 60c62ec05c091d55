// Task-priority locks on the emulated machine's TPL and notify queue: the
// order of marking and restoring, nesting, the scope guard, and misuse.
#include <gtest/gtest.h>

#include "foundation/uefi/machine_test.h"

namespace {

// Drives the lock routines and the scope guard on the emulated firmware, checking the lock's
// fields and the machine's current TPL after each step. A test begins at TPL_APPLICATION, so that
// is the level a first acquire saves in OwnerTpl and its release restores. The table test at the
// end lets failed assertions return, to reach the handling behind them.
class TplLock : public LibraryOnMachine {};

struct SeenByNotify {
  TPL_LOCK *Lock;
  UINTN State = EfiLockUninitialized;
  EFI_TPL Tpl = 0;
  int Runs = 0;
};

VOID EFIAPI RecordLockState (EFI_EVENT Event, VOID *Context) {
  SeenByNotify *Seen = (SeenByNotify *) Context;
  // Sampled inside the notify, since after LockRelease returns the lock reads released whichever
  // step came first.
  Seen->State = Seen->Lock->Lock;
  Seen->Tpl = dxe::Current ().Tpl;
  Seen->Runs++;
}

TEST_F (TplLock, NotifiesHeldOffByTheLockRunOnReleaseAndSeeItReleased) {
  TPL_LOCK Lock = TPL_LOCK_INIT (TPL_NOTIFY);
  SeenByNotify Seen{&Lock};
  EFI_EVENT Event;
  ASSERT_EQ (gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordLockState, &Seen, &Event), EFI_SUCCESS);
  LockAcquire (&Lock);
  ASSERT_EQ (gBS->SignalEvent (Event), EFI_SUCCESS);
  EXPECT_EQ (Seen.Runs, 0) << "held off while the lock raises the TPL";
  // Restoring TPL_APPLICATION lets the pending TPL_CALLBACK notify run before this call returns.
  LockRelease (&Lock);
  EXPECT_EQ (Seen.Runs, 1);
  EXPECT_EQ (Seen.State, EfiLockReleased) << "marked released before the TPL dropped";
  EXPECT_EQ (Seen.Tpl, (EFI_TPL) TPL_CALLBACK);
  gBS->CloseEvent (Event);
}

TEST_F (TplLock, NestedLocksRestoreInTurn) {
  TPL_LOCK Outer = TPL_LOCK_INIT (TPL_CALLBACK), Inner = TPL_LOCK_INIT (TPL_NOTIFY);
  LockAcquire (&Outer);
  LockAcquire (&Inner);
  // The levels go APPLICATION, CALLBACK, NOTIFY, and each lock saves the one it found, so releases
  // must run in reverse order.
  EXPECT_EQ (Inner.OwnerTpl, (EFI_TPL) TPL_CALLBACK);
  LockRelease (&Inner);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_CALLBACK);
  LockRelease (&Outer);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
}

TEST_F (TplLock, TryAcquireOnAHeldLockIsDeniedAndLeavesTheTpl) {
  TPL_LOCK Lock = TPL_LOCK_INIT (TPL_NOTIFY);
  EXPECT_EQ (LockTryAcquire (&Lock), EFI_SUCCESS);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_NOTIFY);
  // The log size also exposes a raise and restore pair, which would leave the current TPL looking
  // unchanged.
  size_t TplChanges = Fw->TplLog.size ();
  EXPECT_EQ (LockTryAcquire (&Lock), EFI_ACCESS_DENIED);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_NOTIFY);
  EXPECT_EQ (Fw->TplLog.size (), TplChanges) << "no raise or restore for a busy lock";
  // A second take would have saved TPL_NOTIFY here, and the release below would then leave the
  // machine at that level.
  EXPECT_EQ (Lock.OwnerTpl, (EFI_TPL) TPL_APPLICATION);
  LockRelease (&Lock);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
}

TEST_F (TplLock, GuardHoldsTheLockForItsScope) {
  TPL_LOCK Lock = TPL_LOCK_INIT (TPL_CALLBACK);
  {
    TPL_LOCK_GUARD Held (&Lock);
    EXPECT_EQ (Lock.Lock, EfiLockAcquired);
    EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_CALLBACK);
  }
  EXPECT_EQ (Lock.Lock, EfiLockReleased);
  EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
}

// Misuse: each row starts from a lock in a given state and makes one call.
enum class Call { Acquire, TryAcquire, Release };

// Start is written straight into the lock without raising the TPL, so TplAfter is TPL_APPLICATION
// unless the call itself takes the lock.
struct MisuseRow {
  const char *Note;
  UINTN Start;
  Call Made;
  const char *Assertion;
  UINTN End;
  EFI_TPL TplAfter;
};

TEST_F (TplLock, MisuseIsAnAssertionThatNeverLosesTheHoldersLevel) {
  constexpr MisuseRow Rows[] = {
    {"acquire a held lock: left held, its saved level kept", EfiLockAcquired, Call::Acquire,
     "Lock->Lock == EfiLockReleased", EfiLockAcquired, TPL_APPLICATION},
    {"release a free lock: no level restored", EfiLockReleased, Call::Release, "Lock->Lock == EfiLockAcquired",
     EfiLockReleased, TPL_APPLICATION},
    {"release a lock never set up", EfiLockUninitialized, Call::Release, "Lock->Lock == EfiLockAcquired",
     EfiLockUninitialized, TPL_APPLICATION},
    {"acquire a lock never set up: taken as released", EfiLockUninitialized, Call::Acquire,
     "Lock->Lock == EfiLockReleased", EfiLockAcquired, TPL_NOTIFY},
    {"try a lock never set up: taken as released", EfiLockUninitialized, Call::TryAcquire,
     "Lock->Lock != EfiLockUninitialized", EfiLockAcquired, TPL_NOTIFY},
  };
  ContinueAfterAssertions ();
  for (const MisuseRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    machine::Current ().Assertions.clear ();
    // 0x1234 marks OwnerTpl as unwritten: a call that takes the lock replaces it with
    // TPL_APPLICATION, and a refused one must leave it.
    TPL_LOCK Lock{TPL_NOTIFY, 0x1234, Row.Start};
    switch (Row.Made) {
      case Call::Acquire: LockAcquire (&Lock); break;
      case Call::Release: LockRelease (&Lock); break;
      case Call::TryAcquire: EXPECT_EQ (LockTryAcquire (&Lock), EFI_SUCCESS); break;
    }
    EXPECT_EQ (AssertionTexts (), std::vector<std::string>{Row.Assertion});
    EXPECT_EQ (Lock.Lock, Row.End);
    EXPECT_EQ (Fw->Tpl, Row.TplAfter);
    // True just for the rows whose call took the lock. Those raised the TPL to TPL_NOTIFY, so it
    // is lowered by hand before the next row starts.
    if (Row.End == EfiLockAcquired && Row.Start != EfiLockAcquired) {
      EXPECT_EQ (Lock.OwnerTpl, (EFI_TPL) TPL_APPLICATION);
      gBS->RestoreTPL (TPL_APPLICATION);
    } else {
      EXPECT_EQ (Lock.OwnerTpl, (EFI_TPL) 0x1234);
    }
  }
}

}  // namespace
