// Local APIC access.  xAPIC registers are 32-bit MMIO in the window the APIC
// base MSR names; x2APIC registers are MSRs, and its interrupt command is the
// single 64-bit MSR 0x830.
#include "pei/mp/local_apic.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "pei/mp/cpu_topology.h"

namespace {

constexpr UINT64 kApicBaseX2 = 1u << 10;
constexpr UINT64 kApicBaseEnable = 1u << 11;
constexpr UINT32 kDeliveryPending = 1u << 12;
constexpr UINT32 kLvtMasked = 1u << 16;
constexpr UINT32 kTimerPeriodic = 1u << 17;
constexpr UINT32 kSoftwareEnable = 1u << 8;

// Processors of family 4 and 5 have no APIC base MSR.
BOOLEAN ApicBaseMsrExists () {
  UINT32 Eax = 0;
  CpuIdEx (1, 0, &Eax, nullptr, nullptr, nullptr);
  UINT32 Family = (Eax >> 8) & 0xF;
  return Family != 4 && Family != 5;
}

UINT32 MmioOffsetToMsr (UINTN MmioOffset) { return (UINT32) (X2APIC_MSR_BASE_ADDRESS + (MmioOffset >> 4)); }

// Sub-leaf 0 of leaf 0xB reports a non-zero processor count where the leaf
// is real.
BOOLEAN ExtendedTopologyLeafExists () {
  UINT32 MaxLeaf = 0;
  CpuIdEx (0, 0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf < 0xB) {
    return FALSE;
  }
  UINT32 Ebx = 0;
  CpuIdEx (0xB, 0, nullptr, &Ebx, nullptr, nullptr);
  return (Ebx & 0xFFFF) != 0;
}

}  // namespace

UINTN ReadApicMode (VOID) {
  if (!ApicBaseMsrExists ()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  UINT64 Base = MsrRead (MSR_IA32_APIC_BASE);
  ASSERT_AS ((Base & kApicBaseEnable) != 0, "ApicBaseMsr.Bits.EN != 0");
  return (Base & kApicBaseX2) != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

UINTN GetLocalApicBaseAddress (VOID) {
  if (!ApicBaseMsrExists ()) {
    return LOCAL_APIC_DEFAULT_BASE;
  }
  return (UINTN) (MsrRead (MSR_IA32_APIC_BASE) & ~(UINT64) 0xFFF);
}

UINT32 ReadLocalApicReg (UINTN MmioOffset) {
  ASSERT ((MmioOffset & 0xF) == 0);
  if (ReadApicMode () == LOCAL_APIC_MODE_XAPIC) {
    return MmioRead32 (GetLocalApicBaseAddress () + MmioOffset);
  }
  // The destination format register does not exist in x2APIC mode, and the
  // command's high half is part of the 64-bit command MSR.
  ASSERT_AS (MmioOffset != XAPIC_DFR_OFFSET, "MmioOffset != 0x0e0");
  ASSERT_AS (MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  return (UINT32) MsrRead (MmioOffsetToMsr (MmioOffset));
}

VOID WriteLocalApicReg (UINTN MmioOffset, UINT32 Value) {
  ASSERT ((MmioOffset & 0xF) == 0);
  if (ReadApicMode () == LOCAL_APIC_MODE_XAPIC) {
    MmioWrite32 (GetLocalApicBaseAddress () + MmioOffset, Value);
    return;
  }
  ASSERT_AS (MmioOffset != XAPIC_ICR_HIGH_OFFSET, "MmioOffset != 0x310");
  ASSERT_AS (MmioOffset != XAPIC_ICR_LOW_OFFSET, "MmioOffset != 0x300");
  MsrWrite (MmioOffsetToMsr (MmioOffset), Value);
}

VOID SendIpi (UINT32 IcrLow, UINT32 ApicId) {
  if (ReadApicMode () == LOCAL_APIC_MODE_X2APIC) {
    MsrWrite (X2APIC_MSR_ICR_ADDRESS, ((UINT64) ApicId << 32) | IcrLow);
    return;
  }
  ASSERT_AS (ApicId <= 0xff, "ApicId <= 0xff");
  UINTN Base = GetLocalApicBaseAddress ();
  // An interrupt handler that sends an IPI of its own between the two
  // command writes would change the destination: keep interrupts off, and
  // give the command-high register back as it was found.
  BOOLEAN InterruptsWereOn = (CpuReadEflags () & EFLAGS_IF) != 0;
  CpuDisableInterrupts ();
  UINT32 SavedHigh = MmioRead32 (Base + XAPIC_ICR_HIGH_OFFSET);
  while ((MmioRead32 (Base + XAPIC_ICR_LOW_OFFSET) & kDeliveryPending) != 0) {
    CpuPause ();
  }
  MmioWrite32 (Base + XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  MmioWrite32 (Base + XAPIC_ICR_LOW_OFFSET, IcrLow);
  while ((MmioRead32 (Base + XAPIC_ICR_LOW_OFFSET) & kDeliveryPending) != 0) {
    CpuPause ();
  }
  MmioWrite32 (Base + XAPIC_ICR_HIGH_OFFSET, SavedHigh);
  if (InterruptsWereOn) {
    CpuEnableInterrupts ();
  }
}

VOID SendInitIpi (UINT32 ApicId) { SendIpi (LOCAL_APIC_INIT_IPI, ApicId); }

VOID SendInitIpiAllExcludingSelf (VOID) { SendIpi (LOCAL_APIC_INIT_IPI_ALL_EXCLUDING_SELF, 0); }

VOID SendStartupIpi (UINT32 ApicId, UINT32 StartupRoutine) {
  SendIpi (LOCAL_APIC_STARTUP_IPI | ((StartupRoutine >> 12) & 0xFF), ApicId);
}

VOID SendStartupIpiAllExcludingSelf (UINT32 StartupRoutine) {
  SendIpi (LOCAL_APIC_STARTUP_IPI_ALL_EXCLUDING_SELF | ((StartupRoutine >> 12) & 0xFF), 0);
}

namespace {

// One INIT-SIPI(-SIPI) sequence; Broadcast selects the all-excluding-self
// shorthand.
VOID InitSipiSipi (BOOLEAN Broadcast, UINT32 ApicId, UINT32 StartupRoutine) {
  ASSERT_AS (StartupRoutine < 0x100000, "StartupRoutine < 0x100000");
  ASSERT_AS ((StartupRoutine & 0xfff) == 0, "(StartupRoutine & 0xfff) == 0");
  Broadcast ? SendInitIpiAllExcludingSelf () : SendInitIpi (ApicId);
  DelayMicroseconds (10000);
  Broadcast ? SendStartupIpiAllExcludingSelf (StartupRoutine) : SendStartupIpi (ApicId, StartupRoutine);
  // AMD processors take the first SIPI; a second would restart them.
  if (!StandardSignatureIsAuthenticAmd ()) {
    DelayMicroseconds (200);
    Broadcast ? SendStartupIpiAllExcludingSelf (StartupRoutine) : SendStartupIpi (ApicId, StartupRoutine);
  }
}

}  // namespace

VOID SendInitSipiSipi (UINT32 ApicId, UINT32 StartupRoutine) { InitSipiSipi (FALSE, ApicId, StartupRoutine); }

VOID SendInitSipiSipiAllExcludingSelf (UINT32 StartupRoutine) { InitSipiSipi (TRUE, 0, StartupRoutine); }

UINT32 ReadInitialApicId (VOID) {
  if (ReadApicMode () == LOCAL_APIC_MODE_X2APIC) {
    return ReadCurrentApicId ();
  }
  UINT32 Value = 0;
  if (ExtendedTopologyLeafExists ()) {
    CpuIdEx (0xB, 0, nullptr, nullptr, nullptr, &Value);
    return Value;
  }
  CpuIdEx (1, 0, nullptr, &Value, nullptr, nullptr);
  return Value >> 24;
}

UINT32 ReadCurrentApicId (VOID) {
  UINT32 Id = ReadLocalApicReg (XAPIC_ID_OFFSET);
  if (ReadApicMode () == LOCAL_APIC_MODE_X2APIC) {
    return Id;
  }
  // The xAPIC register holds only 8 bits: an ID beyond them is the initial one.
  UINT32 Initial = ReadInitialApicId ();
  return Initial < 0x100 ? (Id >> 24) : Initial;
}

VOID ProgramVirtualWireMode (VOID) {
  UINT32 Spurious = ReadLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET);
  Spurious = (Spurious & 0xFE00u) | 0x0F | kSoftwareEnable;
  WriteLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET, Spurious);

  // Clear delivery mode (8-10), pin polarity (13), trigger mode (15) and
  // the mask (16), then choose the delivery mode.
  constexpr UINT32 kCleared = (7u << 8) | (1u << 13) | (1u << 15) | kLvtMasked;
  UINT32 Lint0 = ReadLocalApicReg (XAPIC_LVT_LINT0_OFFSET);
  WriteLocalApicReg (XAPIC_LVT_LINT0_OFFSET, (Lint0 & ~kCleared) | (7u << 8));  // ExtINT
  UINT32 Lint1 = ReadLocalApicReg (XAPIC_LVT_LINT1_OFFSET);
  WriteLocalApicReg (XAPIC_LVT_LINT1_OFFSET, (Lint1 & ~kCleared) | (4u << 8));  // NMI
}

VOID DisableLvtInterrupts (VOID) {
  WriteLocalApicReg (XAPIC_LVT_LINT0_OFFSET, ReadLocalApicReg (XAPIC_LVT_LINT0_OFFSET) | kLvtMasked);
  WriteLocalApicReg (XAPIC_LVT_LINT1_OFFSET, ReadLocalApicReg (XAPIC_LVT_LINT1_OFFSET) | kLvtMasked);
}

VOID DisableApicTimerInterrupt (VOID) {
  WriteLocalApicReg (XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET) | kLvtMasked);
}

VOID SwitchToX2ApicMode (VOID) {
  if (ApicBaseMsrExists () && ReadApicMode () == LOCAL_APIC_MODE_XAPIC) {
    MsrWrite (MSR_IA32_APIC_BASE, MsrRead (MSR_IA32_APIC_BASE) | kApicBaseX2);
  }
}

VOID InitializeApicTimer (UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector) {
  UINT32 Spurious = ReadLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET);
  if ((Spurious & kSoftwareEnable) == 0) {
    WriteLocalApicReg (XAPIC_SPURIOUS_VECTOR_OFFSET, Spurious | kSoftwareEnable);
  }
  WriteLocalApicReg (XAPIC_TIMER_INIT_COUNT_OFFSET, InitCount);
  if (DivideValue != 0) {
    ASSERT_AS (DivideValue <= 128, "DivideValue <= 128");
    ASSERT_AS ((DivideValue & (DivideValue - 1)) == 0, "DivideValue == GetPowerOfTwo32((UINT32)DivideValue)");
    // Divide 2 is 0b000, 4 is 0b001, ... 128 is 0b110, and 1 is 0b111, the
    // top bit of the three stored in bit 3.
    UINT32 Index = 0;
    while ((1u << (Index + 1)) < DivideValue && Index < 7) {
      ++Index;
    }
    UINT32 Code = DivideValue == 1 ? 7 : Index;
    UINT32 Divide = ReadLocalApicReg (XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET) & ~0xBu;
    Divide |= (Code & 3) | ((Code & 4) << 1);
    WriteLocalApicReg (XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET, Divide);
  }
  UINT32 Lvt = ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET) & 0xFFFC0000u;  // keep bits 18-31
  Lvt |= Vector;
  if (PeriodicMode) {
    Lvt |= kTimerPeriodic;
  }
  WriteLocalApicReg (XAPIC_LVT_TIMER_OFFSET, Lvt);
}

VOID GetApicTimerState (UINTN *DivideValue, BOOLEAN *PeriodicMode, UINT8 *Vector) {
  UINT32 Divide = ReadLocalApicReg (XAPIC_TIMER_DIVIDE_CONFIGURATION_OFFSET);
  UINT32 Index = (Divide & 3) | ((Divide & 8) >> 1);
  if (DivideValue != nullptr) {
    *DivideValue = (UINTN) 1 << ((Index + 1) & 7);
  }
  UINT32 Lvt = ReadLocalApicReg (XAPIC_LVT_TIMER_OFFSET);
  if (PeriodicMode != nullptr) {
    *PeriodicMode = (Lvt & kTimerPeriodic) != 0;
  }
  if (Vector != nullptr) {
    *Vector = (UINT8) Lvt;
  }
}
