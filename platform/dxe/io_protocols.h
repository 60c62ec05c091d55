// The machine's PCI root bridges and its CPU I/O 2 protocol: memory, I/O
// port and configuration access over the emulated devices (guest RAM and
// MMIO devices, the port bus, the chipset's PCI functions), each access
// written to a log the tests read.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/cpu_io2.h"
#include "protocol/pci_root_bridge_io.h"

namespace dxe {

enum class IoSpace : uint8_t { Mem, Io, Pci };

// One access made through one of the protocols.
struct IoAccess {
  bool RootBridge;   // false: CPU I/O 2
  IoSpace Space;
  bool Write;
  unsigned Width;    // bytes per unit
  uint64_t Address;  // a PCI one in the root bridge's configuration layout
  uint64_t Value;    // of the first unit
  uint64_t Count;
};

// A device path of one ACPI node (EISA PNP id Hid, Uid) and the end node.
std::vector<uint8_t> AcpiDevicePath (uint16_t PnpId, uint32_t Uid);

// The shared log of every bridge and the CPU I/O 2 instance.
std::vector<IoAccess> &IoLog ();

class PciRootBridge {
 public:
  struct Window {
    uint8_t Type;  // ACPI_ADDRESS_SPACE_TYPE_MEM, _IO or _BUS
    uint64_t Min, Max;
  };
  PciRootBridge (uint32_t Segment, std::vector<Window> Windows);
  PciRootBridge (const PciRootBridge &) = delete;
  PciRootBridge &operator= (const PciRootBridge &) = delete;

  // Installs the protocol with an ACPI device path (PNP0A03, UID = Uid).
  EFI_STATUS Install (Firmware &Fw, uint32_t Uid = 0);
  EFI_HANDLE Handle () const { return DeviceHandle; }

  alignas (8) EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Protocol{};

  // Configuration space this bridge answers itself (4 KiB per function,
  // keyed by bus << 8 | device << 3 | function); on segment 0 a function not
  // listed here is the chipset's.  Absent functions read all ones.
  std::map<uint32_t, std::array<uint8_t, 4096>> Functions;

  // A live configuration space (a QEMU machine driven over qtest, say):
  // when set it answers every configuration access in place of Functions
  // and the chipset.  Register is the offset in the function's 4 KiB.
  struct ConfigBackend {
    virtual ~ConfigBackend () = default;
    virtual uint64_t Read (uint32_t Bdf, uint32_t Register, unsigned Width) = 0;
    virtual void Write (uint32_t Bdf, uint32_t Register, unsigned Width, uint64_t Value) = 0;
  };
  std::shared_ptr<ConfigBackend> Live;

  // Fault injection: the next accesses of a space fail with the status.
  std::optional<EFI_STATUS> FailMem, FailIo, FailPci;
  bool ConfigurationUnsupported = false;

  EFI_STATUS Access (IoSpace Space, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width, uint64_t Address,
                     UINTN Count, VOID *Buffer);
  EFI_STATUS Configuration (VOID **Resources);

 private:
  bool InWindow (uint8_t Type, uint64_t First, uint64_t Bytes) const;
  uint64_t PciRead (uint64_t Address, unsigned Width);
  void PciWrite (uint64_t Address, unsigned Width, uint64_t Value);
  std::vector<Window> Windows;
  std::vector<uint8_t> Descriptors;
  std::vector<uint8_t> Path;
  EFI_HANDLE DeviceHandle = nullptr;
};

// CPU I/O 2 over the whole machine.  Memory that no device claims and that
// is not guest RAM fails with EFI_INVALID_PARAMETER instead of faulting.
class CpuIo2 {
 public:
  EFI_STATUS Install (Firmware &Fw);
  alignas (8) EFI_CPU_IO2_PROTOCOL Protocol{};
  std::optional<EFI_STATUS> FailMem, FailIo;
  EFI_STATUS Access (IoSpace Space, bool Write, EFI_CPU_IO_PROTOCOL_WIDTH Width, uint64_t Address, UINTN Count,
                     VOID *Buffer);
};

}  // namespace dxe
