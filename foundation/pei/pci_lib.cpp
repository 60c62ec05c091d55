/*
 * Reads and writes PCI configuration space through the I/O port pair 0xCF8 and 0xCFC. Each access
 * builds a CONFIG_WINDOW, which selects the register with interrupts off, then uses the window's
 * DataPort; leaving the scope puts the earlier selection and interrupt state back.
 */
#include "foundation/pei/pci_lib.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/cpu_lib.h"

namespace {

constexpr UINT16 kAddressPort = 0xCF8;
constexpr UINT16 kDataPort = 0xCFC;

// The 0xCF8 value for a configuration address (mechanism #1).
UINT32 Cf8Address (UINTN Address) {
  UINTN Bus = (Address >> 20) & 0xFF;
  UINTN Device = (Address >> 15) & 0x1F;
  UINTN Function = (Address >> 12) & 0x7;
  // The port selects a whole dword, so the low two bits go into DataPort instead. Bus 0, device
  // 31, function 2, register 0xA1 (address 0xFA0A1) gives 0x8000FAA0 and port 0xCFD.
  UINTN Register = Address & 0xFC;
  return (UINT32) (0x80000000u | (Bus << 16) | (Device << 11) | (Function << 8) | Register);
}

// Brackets one data access: disable interrupts, save 0xCF8, select the
// register; the destructor restores 0xCF8, then the interrupt state.
class CONFIG_WINDOW {
 public:
  explicit CONFIG_WINDOW (UINTN Address) {
    // Interrupts go off first, so that no handler on this processor can select another register
    // before the data access.
    InterruptState = CpuSaveAndDisableInterrupts ();
    SavedAddress = PortRead32 (kAddressPort);
    PortWrite32 (kAddressPort, Cf8Address (Address));
    DataPort = (UINT16) (kDataPort + (Address & 3));
  }
  ~CONFIG_WINDOW () {
    PortWrite32 (kAddressPort, SavedAddress);
    CpuSetInterruptState (InterruptState);
  }
  CONFIG_WINDOW (const CONFIG_WINDOW &) = delete;
  CONFIG_WINDOW &operator= (const CONFIG_WINDOW &) = delete;

  UINT16 DataPort;

 private:
  BOOLEAN InterruptState;
  UINT32 SavedAddress;
};

}  // namespace

UINT8 PciCfgRead8 (UINTN Address) {
  CONFIG_WINDOW Window (Address);
  // The port is read before Window is destroyed, so the selection still holds.
  return PortRead8 (Window.DataPort);
}

UINT16 PciCfgRead16 (UINTN Address) {
  ASSERT_AS ((Address & 1) == 0, "(Address & 1) == 0");
  CONFIG_WINDOW Window (Address);
  return PortRead16 (Window.DataPort);
}

UINT32 PciCfgRead32 (UINTN Address) {
  ASSERT_AS ((Address & 3) == 0, "(Address & 3) == 0");
  CONFIG_WINDOW Window (Address);
  return PortRead32 (Window.DataPort);
}

UINT8 PciCfgWrite8 (UINTN Address, UINT8 Value) {
  CONFIG_WINDOW Window (Address);
  return PortWrite8 (Window.DataPort, Value);
}

UINT32 PciCfgWrite32 (UINTN Address, UINT32 Value) {
  ASSERT_AS ((Address & 3) == 0, "(Address & 3) == 0");
  CONFIG_WINDOW Window (Address);
  return PortWrite32 (Window.DataPort, Value);
}

UINT8 PciCfgOr8 (UINTN Address, UINT8 OrData) {
  CONFIG_WINDOW Window (Address);
  // Read and write share one window, so no interrupt handler can change the register in between.
  return PortWrite8 (Window.DataPort, (UINT8) (PortRead8 (Window.DataPort) | OrData));
}
