// The calling processor's local APIC in xAPIC (memory-mapped) or x2APIC
// (MSR) mode: register access, interprocessor interrupts, virtual-wire mode,
// the LVT masks and the timer.  Every routine acts on the calling processor.
#pragma once

#include "uefi/types.h"

#define LOCAL_APIC_MODE_XAPIC  1
#define LOCAL_APIC_MODE_X2APIC 2

// xAPIC register offsets; in x2APIC mode MSR 0x800 + offset / 16.
#define XAPIC_ID_OFFSET                 0x020
#define XAPIC_DFR_OFFSET                0x0E0
#define XAPIC_SPURIOUS_VECTOR_OFFSET    0x0F0
#define XAPIC_ICR_LOW_OFFSET            0x300
#define XAPIC_ICR_HIGH_OFFSET           0x310
#define XAPIC_LVT_TIMER_OFFSET          0x320
#define XAPIC_LVT_LINT0_OFFSET          0x350
#define XAPIC_LVT_LINT1_OFFSET          0x360
#define XAPIC_TIMER_INIT_COUNT_OFFSET   0x380
#define XAPIC_TIMER_CURRENT_COUNT_OFFSET 0x390
#define XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET 0x3E0

#define MSR_IA32_APIC_BASE     0x1B
#define MSR_IA32_APIC_BASE_BSP (1u << 8)   // set on the boot processor
#define X2APIC_MSR_BASE_ADDRESS 0x800
#define X2APIC_MSR_ICR_ADDRESS  0x830

// Interrupt command words.
#define LOCAL_APIC_INIT_IPI                0x00004500u
#define LOCAL_APIC_STARTUP_IPI             0x00004600u
#define LOCAL_APIC_INIT_IPI_ALL_EXCLUDING_SELF    0x000C4500u
#define LOCAL_APIC_STARTUP_IPI_ALL_EXCLUDING_SELF 0x000C4600u

// The default xAPIC window when the processor has no APIC base MSR.
#define LOCAL_APIC_DEFAULT_BASE 0xFEE00000u

// LOCAL_APIC_MODE_XAPIC or LOCAL_APIC_MODE_X2APIC.  The APIC must be
// enabled (asserted) when the base MSR exists.
UINTN ReadApicMode (VOID);

// The xAPIC window's address.
UINTN GetLocalApicBaseAddress (VOID);

// A register by its xAPIC offset.  The interrupt command never goes through
// these in x2APIC mode (asserted): use SendIpi.
UINT32 ReadLocalApicReg (UINTN MmioOffset);
VOID WriteLocalApicReg (UINTN MmioOffset, UINT32 Value);

// Sends one interrupt command (the low word) to ApicId and waits until the
// xAPIC has delivered it.
VOID SendIpi (UINT32 IcrLow, UINT32 ApicId);

VOID SendInitIpi (UINT32 ApicId);
VOID SendInitIpiAllExcludingSelf (VOID);
VOID SendStartupIpi (UINT32 ApicId, UINT32 StartupRoutine);
VOID SendStartupIpiAllExcludingSelf (UINT32 StartupRoutine);

// INIT, 10 ms, SIPI to the start-up code at StartupRoutine (below 1 MiB,
// 4 KiB aligned), and on processors that are not AuthenticAMD a second SIPI
// 200 us later.
VOID SendInitSipiSipi (UINT32 ApicId, UINT32 StartupRoutine);
VOID SendInitSipiSipiAllExcludingSelf (UINT32 StartupRoutine);

// The APIC ID the processor came out of reset with, and the one the APIC
// reports now.
UINT32 ReadInitialApicId (VOID);
UINT32 ReadCurrentApicId (VOID);

// Spurious vector 0x0F with the APIC software-enabled, LINT0 as ExtINT and
// LINT1 as NMI: the wiring an operating system expects to find.
VOID ProgramVirtualWireMode (VOID);

// Masks LINT0 and LINT1; masks the timer interrupt.
VOID DisableLvtInterrupts (VOID);
VOID DisableApicTimerInterrupt (VOID);

// Switches the local APIC to x2APIC mode when it is in xAPIC mode.
VOID SwitchToX2ApicMode (VOID);

// Programs the timer: DivideValue 0 keeps the current divider, otherwise a
// power of two up to 128 (asserted); the vector and periodic bit as given,
// with the timer interrupt unmasked.
VOID InitializeApicTimer (UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector);

// The timer's divider, periodic flag and vector, as InitializeApicTimer takes them.
VOID GetApicTimerState (UINTN *DivideValue, BOOLEAN *PeriodicMode, UINT8 *Vector);
