// ACPI PM timer library: finding the timer through the host bridge's
// power-management function, delays, and timer-based random bytes.
#include "foundation/pei/acpi_timer.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/cpu_lib.h"
#include "foundation/pei/pci_lib.h"

namespace {

// Where each supported host bridge keeps the PM base register and its
// enable bit.
struct PM_FUNCTION {
  UINT16 HostBridgeId;
  UINTN BaseRegister;   // PCI_CFG_ADDRESS of the 32-bit PM base register
  UINTN EnableRegister;  // PCI_CFG_ADDRESS of the byte with the enable bit
  UINT8 EnableBit;
  UINT32 DefaultBase;
  UINT32 BaseMask;       // bits of the old register value that are kept
};

constexpr PM_FUNCTION kPmFunctions[] = {
  {0x1237, PCI_CFG_ADDRESS (0, 1, 3, 0x40), PCI_CFG_ADDRESS (0, 1, 3, 0x80), 0x01, 0xB000, 0xFFFF003F},
  {0x29C0, PCI_CFG_ADDRESS (0, 0x1F, 0, 0x40), PCI_CFG_ADDRESS (0, 0x1F, 0, 0x44), 0x80, 0x0600, 0xFFFF007F},
};

constexpr UINT32 kWaitRoundTicks = 0x400000;  // 2^22: half the counter's range
constexpr UINT32 kSignBit = 0x800000;
constexpr UINT32 kThirtyMicrosecondTicks = 108;

// Without a timer: the I/O delay port, and the ticks one write to it is
// taken to last (about 1.1 microseconds, the cost of a port access).
constexpr UINT16 kIoDelayPort = 0x80;
constexpr UINT32 kIoDelayTicks = 4;

UINT16 mTimerPort;
UINT32 mSoftwareCount;

// Waits Delta ticks (at most 2^22) from now.
VOID WaitTicks (UINT32 Delta) {
  UINT32 Start = AcpiTimerRead ();
  while (((Start + Delta - AcpiTimerRead ()) & kSignBit) == 0) {
    CpuPause ();
  }
}

const PM_FUNCTION *FindPmFunction (UINT16 HostBridgeId) {
  for (const auto &Candidate : kPmFunctions) {
    if (Candidate.HostBridgeId == HostBridgeId) {
      return &Candidate;
    }
  }
  return NULL;
}

// The timer port of an enabled PM block; 0 when there is none.
UINT16 EnabledTimerPort (const PM_FUNCTION *Function) {
  if ((Function == NULL) || ((PciCfgRead8 (Function->EnableRegister) & Function->EnableBit) == 0)) {
    return 0;
  }
  UINT32 Base = PciCfgRead32 (Function->BaseRegister) & 0xFFFE;
  return (UINT16) (Base + 8);
}

}  // namespace

EFI_STATUS AcpiTimerLibConstructor (VOID) {
  UINT16 HostBridgeId = PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2));
  const PM_FUNCTION *Function = FindPmFunction (HostBridgeId);
  if (Function == NULL) {
    // No supported host bridge (microvm): there is no PM timer to find.
    // Stopping here would stop every module that only wants a delay, so
    // the library falls back to counting I/O delays.
    DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor", HostBridgeId));
    mTimerPort = 0;
    return EFI_SUCCESS;
  }

  if ((PciCfgRead8 (Function->EnableRegister) & Function->EnableBit) == 0) {
    UINT32 Old = PciCfgRead32 (Function->BaseRegister);
    PciCfgWrite32 (Function->BaseRegister, Function->DefaultBase | (Old & Function->BaseMask));
    PciCfgOr8 (Function->EnableRegister, Function->EnableBit);
  }
  mTimerPort = EnabledTimerPort (Function);
  return EFI_SUCCESS;
}

UINT16 AcpiTimerPort (VOID) { return mTimerPort; }

UINT32 AcpiTimerRead (VOID) {
  // A module run in place from flash cannot keep the port it found: the
  // chipset still has it, so it is looked up again there.
  UINT16 Port = mTimerPort;
  if (Port == 0) {
    Port = EnabledTimerPort (FindPmFunction (PciCfgRead16 (PCI_CFG_ADDRESS (0, 0, 0, 2))));
  }
  if (Port == 0) {
    PortWrite8 (kIoDelayPort, 0);
    mSoftwareCount += kIoDelayTicks;
    return mSoftwareCount & ACPI_TIMER_COUNT_MASK;
  }
  return IoRead32 (Port) & ACPI_TIMER_COUNT_MASK;
}

UINTN DelayMicroseconds (UINTN Microseconds) {
  // Split so that the product cannot overflow: floor (us * f / 10^6).
  UINT64 Ticks = (UINT64) (Microseconds / 1000000) * ACPI_TIMER_FREQUENCY +
                 (UINT64) (Microseconds % 1000000) * ACPI_TIMER_FREQUENCY / 1000000;
  UINT64 Rounds = Ticks >> 22;
  WaitTicks ((UINT32) (Ticks & (kWaitRoundTicks - 1)));
  while (Rounds-- != 0) {
    WaitTicks (kWaitRoundTicks);
  }
  return Microseconds;
}

VOID DelayThirtyMicroseconds (VOID) {
  UINT32 Start = AcpiTimerRead ();
  while (((AcpiTimerRead () - Start - kThirtyMicrosecondTicks) & kSignBit) != 0) {
    CpuPause ();
  }
}

BOOLEAN TimerRandomBytes8 (UINT8 *Buffer) {
  for (UINTN Index = 0; Index < 8; Index++) {
    Buffer[Index] = (UINT8) AcpiTimerRead ();
    DelayMicroseconds (1);
  }
  return TRUE;
}

BOOLEAN TimerRandomBytes16 (UINT8 *Buffer) {
  TimerRandomBytes8 (Buffer);
  return TimerRandomBytes8 (Buffer + 8);
}
