// Spin locks and interlocked operations shared between processors (the
// multi-processor start-up runs procedures on the application processors).
// A lock cell holds 1 when released and 2 when held; any other value is a
// contract violation.
#pragma once

#include "uefi/types.h"

typedef volatile UINTN SPIN_LOCK_CELL;

#define SPIN_LOCK_RELEASED ((UINTN) 1)
#define SPIN_LOCK_ACQUIRED ((UINTN) 2)

// Ten seconds of PM-timer ticks.
#define SPIN_LOCK_TIMEOUT_TICKS 35795450u

SPIN_LOCK_CELL *SpinLockInit (SPIN_LOCK_CELL *SpinLock);

// One compare-exchange of 1 with 2: TRUE when the lock was free.
BOOLEAN SpinLockTryAcquire (SPIN_LOCK_CELL *SpinLock);

// Spins until the lock is taken.  After SPIN_LOCK_TIMEOUT_TICKS it reports
// the time-out as an assertion and, if that returns, gives up without the
// lock.
SPIN_LOCK_CELL *SpinLockAcquire (SPIN_LOCK_CELL *SpinLock);

SPIN_LOCK_CELL *SpinLockRelease (SPIN_LOCK_CELL *SpinLock);

// Atomic 32-bit operations; each returns the new value, or (compare and
// exchange) the value found.
UINT32 InterlockedIncrement32 (volatile UINT32 *Value);
UINT32 InterlockedDecrement32 (volatile UINT32 *Value);
UINT32 InterlockedCompareExchange32 (volatile UINT32 *Value, UINT32 CompareValue, UINT32 ExchangeValue);
UINT64 InterlockedCompareExchange64 (volatile UINT64 *Value, UINT64 CompareValue, UINT64 ExchangeValue);

// Takes Lock (with its time-out), stores State into *ProcessorState, and
// releases the lock.
VOID SetProcessorState (SPIN_LOCK_CELL *Lock, volatile UINT32 *ProcessorState, UINT32 State);
