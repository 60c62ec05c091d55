// Spin locks and interlocked operations, on the compiler's atomic builtins
// (lock cmpxchg / lock xadd on this processor).
#include "foundation/pei/synchronization.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"

namespace {
// Catches cells that were never initialised, since zero is not a valid state, and cells that were
// overwritten.
VOID CheckLockValue (UINTN LockValue) {
  ASSERT_AS (LockValue == SPIN_LOCK_ACQUIRED || LockValue == SPIN_LOCK_RELEASED,
             "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)");
}
}  // namespace

SPIN_LOCK_CELL *SpinLockInit (SPIN_LOCK_CELL *SpinLock) {
  ASSERT_AS (SpinLock != NULL, "SpinLock != ((void *) 0)");
  __atomic_store_n (SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_SEQ_CST);
  return SpinLock;
}

BOOLEAN SpinLockTryAcquire (SPIN_LOCK_CELL *SpinLock) {
  ASSERT_AS (SpinLock != NULL, "SpinLock != ((void *) 0)");
  // This read serves the validity check only. The exchange below decides alone, so a change of the
  // cell in between does no harm.
  UINTN LockValue = *SpinLock;
  CheckLockValue (LockValue);
  // The exchange is the strong form, which does not fail spuriously: FALSE means that the cell did
  // not hold 1.
  UINTN Expected = SPIN_LOCK_RELEASED;
  return __atomic_compare_exchange_n (SpinLock, &Expected, SPIN_LOCK_ACQUIRED, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)
           ? TRUE
           : FALSE;
}

SPIN_LOCK_CELL *SpinLockAcquire (SPIN_LOCK_CELL *SpinLock) {
  if (SpinLockTryAcquire (SpinLock)) {
    return SpinLock;
  }
  // The timer is read only after a first failed attempt. Elapsed ticks are summed in 64 bits
  // because the time-out exceeds the counter's range of 16777216, so start and end readings alone
  // would not do.
  UINT64 Total = 0;
  UINT32 Previous = AcpiTimerRead ();
  while (!SpinLockTryAcquire (SpinLock)) {
    CpuPause ();
    UINT32 Current = AcpiTimerRead ();
    // The 24-bit counter may have wrapped since the last reading.
    Total += Current >= Previous ? Current - Previous : Current + 0x1000000u - Previous;
    // Each step is measured from the last reading: from 0xFFFFF0 to 0x10 across the wrap it adds
    // 0x20.
    Previous = Current;
    if (Total >= SPIN_LOCK_TIMEOUT_TICKS) {
      ASSERT_AS (Total < SPIN_LOCK_TIMEOUT_TICKS, "Total < Timeout");
      break;
    }
  }
  return SpinLock;
}

SPIN_LOCK_CELL *SpinLockRelease (SPIN_LOCK_CELL *SpinLock) {
  ASSERT_AS (SpinLock != NULL, "SpinLock != ((void *) 0)");
  CheckLockValue (*SpinLock);
  __atomic_store_n (SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_SEQ_CST);
  return SpinLock;
}

// Wraps from 0xFFFFFFFF to 0.
UINT32 InterlockedIncrement32 (volatile UINT32 *Value) { return __atomic_add_fetch (Value, 1, __ATOMIC_SEQ_CST); }

UINT32 InterlockedDecrement32 (volatile UINT32 *Value) { return __atomic_sub_fetch (Value, 1, __ATOMIC_SEQ_CST); }

UINT32 InterlockedCompareExchange32 (volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue) {
  ASSERT_AS (Value != NULL, "Value != ((void *) 0)");
  // On a mismatch the builtin stores the value it found in CompareValue; on a match the two are
  // equal already. With 5 in the cell, comparing with 3 returns 5 and changes nothing, while
  // comparing with 5 returns 5 and stores ExchangeValue.
  __atomic_compare_exchange_n (Value, &CompareValue, ExchangeValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;
}

UINT64 InterlockedCompareExchange64 (volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue) {
  ASSERT_AS (Value != NULL, "Value != ((void *) 0)");
  __atomic_compare_exchange_n (Value, &CompareValue, ExchangeValue, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return CompareValue;
}

VOID SetProcessorState (SPIN_LOCK_CELL *Lock, volatile UINT32 *ProcessorState, UINT32 State) {
  SpinLockAcquire (Lock);
  *ProcessorState = State;
  SpinLockRelease (Lock);
}
