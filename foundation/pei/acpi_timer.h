// The ACPI power-management timer of the emulated chipset: a free-running
// 24-bit counter at 3579545 Hz.  Each image finds the timer port itself at
// start-up (AcpiTimerLibConstructor) and busy-waits on it for delays.
#pragma once

#include "uefi/types.h"

#define ACPI_TIMER_FREQUENCY 3579545u
#define ACPI_TIMER_COUNT_MASK 0xFFFFFFu

// Finds (and if needed enables) the PM I/O block through the host bridge's
// power-management function.  On a machine without a supported host bridge
// (microvm) there is no timer: the error is reported and the library counts
// time itself (see AcpiTimerRead), so the start-up goes on.
EFI_STATUS AcpiTimerLibConstructor (VOID);

// The timer's 24-bit value.  An image run in place from flash keeps no
// port it found, so the read looks it up again in the chipset.  Without a
// timer every read advances a software count by the ticks one I/O delay (a
// write to port 0x80) takes, so waits and time-outs still end.
UINT32 AcpiTimerRead (VOID);

// Busy-waits at least Microseconds; returns its argument.
UINTN DelayMicroseconds (UINTN Microseconds);

// Busy-waits about 30 microseconds (108 ticks).
VOID DelayThirtyMicroseconds (VOID);

// Random bytes from the low byte of timer readings 1 microsecond apart.
// Weak: a few bits of entropy per byte at best.  Return TRUE.
BOOLEAN TimerRandomBytes8 (UINT8 *Buffer);
BOOLEAN TimerRandomBytes16 (UINT8 *Buffer);

// The port found by the constructor (0 when there is no timer).
UINT16 AcpiTimerPort (VOID);
