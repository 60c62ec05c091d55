// The root bridges' and CPU I/O 2's members over the emulated machine.
#include "platform/dxe/io_protocols.h"

#include <cstring>

#include "platform/dxe/services.h"
#include "platform/machine/chipset.h"
#include "platform/machine/machine.h"
#include "platform/machine/pci.h"
#include "protocol/device_path.h"

namespace dxe {

namespace {

// Bridges and the CPU I/O instance found from their interfaces.
std::map<const void *, PciRootBridge *> &Bridges () {
  // Protocol members are plain function pointers that receive just the interface address, so the
  // address of a bridge's Protocol field is the key that leads back to the object. Install adds
  // the entry.
  static std::map<const void *, PciRootBridge *> Map;
  return Map;
}
std::map<const void *, CpuIo2 *> &CpuIos () {
  static std::map<const void *, CpuIo2 *> Map;
  return Map;
}

// The low two bits of a width select 1, 2, 4 or 8 bytes and the bits above them select normal,
// FIFO or fill. Width 6, a FIFO one, gives 1 << 2 = 4 bytes; width 9, a fill one, gives 2.
unsigned UnitBytes (unsigned Width) { return 1u << (Width & 3); }

// Zero-extends a unit of up to 8 bytes. The copy works for a buffer of any alignment, and the
// value comes out right because the host is little-endian.
uint64_t Load (const VOID *Buffer, unsigned Bytes) {
  uint64_t Value = 0;
  std::memcpy (&Value, Buffer, Bytes);
  return Value;
}

// Moves Count units between the machine and Buffer.  Fifo widths keep the
// address, fill widths keep the buffer position.
template <typename ReadFn, typename WriteFn>
void Transfer (bool Write, unsigned Width, uint64_t Address, UINTN Count, VOID *Buffer, ReadFn Read,
               WriteFn WriteOne) {
  unsigned Bytes = UnitBytes (Width);
  bool Fifo = Width >= 4 && Width < 8;
  bool Fill = Width >= 8;
  auto *Cursor = static_cast<uint8_t *> (Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    // For two 4-byte units at 0x1000, a normal width touches 0x1000 and 0x1004 and moves 4 bytes
    // through Buffer. FIFO touches 0x1000 twice but still moves through Buffer, and fill touches
    // both addresses with the same 4 buffer bytes.
    if (Write) {
      WriteOne (Address, Bytes, Load (Cursor, Bytes));
    } else {
      uint64_t Value = Read (Address, Bytes);
      std::memcpy (Cursor, &Value, Bytes);
    }
    if (!Fifo) {
      Address += Bytes;
    }
    if (!Fill) {
      Cursor += Bytes;
    }
  }
}

void LogAccess (bool RootBridge, IoSpace Space, bool Write, unsigned Width, uint64_t Address, UINTN Count,
                const VOID *Buffer) {
  unsigned Bytes = UnitBytes (Width);
  // Runs after the transfer, so a read logs what it put at the start of Buffer. With a Count of 0
  // nothing was moved, and the value is logged as 0 without looking at Buffer.
  IoLog ().push_back ({RootBridge, Space, Write, Bytes, Address, Count != 0 ? Load (Buffer, Bytes) : 0, Count});
}

// The space and direction are template arguments because the published signature has no room for
// them; each instance is a separate function to place in the protocol table. An interface that was
// not installed is refused before any object is touched.
template <IoSpace Space, bool Write>
EFI_STATUS EFIAPI BridgeMember (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                UINT64 Address, UINTN Count, VOID *Buffer) {
  auto Found = Bridges ().find (This);
  if (Found == Bridges ().end ()) {
    return EFI_INVALID_PARAMETER;
  }
  return Found->second->Access (Space, Write, Width, Address, Count, Buffer);
}

EFI_STATUS EFIAPI BridgeConfiguration (EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, VOID **Resources) {
  auto Found = Bridges ().find (This);
  // Resources is checked here because PciRootBridge::Configuration writes through it without a
  // test of its own.
  if (Found == Bridges ().end () || Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Found->second->Configuration (Resources);
}

template <IoSpace Space, bool Write>
EFI_STATUS EFIAPI CpuMember (EFI_CPU_IO2_PROTOCOL *This, EFI_CPU_IO_PROTOCOL_WIDTH Width, UINT64 Address,
                             UINTN Count, VOID *Buffer) {
  auto Found = CpuIos ().find (This);
  if (Found == CpuIos ().end ()) {
    return EFI_INVALID_PARAMETER;
  }
  return Found->second->Access (Space, Write, Width, Address, Count, Buffer);
}

// Checks a request as the published members do: a known width, a buffer,
// an aligned address, I/O below 64 KiB.
EFI_STATUS CheckRequest (IoSpace Space, unsigned Width, uint64_t Address, UINTN Count, const VOID *Buffer) {
  // A null Buffer is refused even when Count is 0.
  if (Width >= EfiPciWidthMaximum || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  unsigned Bytes = UnitBytes (Width);
  // Bytes is a power of two, so Bytes - 1 masks the bits that must be clear: a 4-byte unit at
  // 0x1002 leaves 2 and is unsupported.
  if ((Address & (Bytes - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // Ports have no 8-byte unit. Address is tested before it is subtracted, so 0x10000 - Address
  // cannot wrap. At 0xFFFC one 4-byte unit just fits (4 > 4 is false) and two do not.
  if (Space == IoSpace::Io && (Bytes == 8 || Address > 0xFFFF || Count * Bytes > 0x10000 - Address)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

bool MemoryReachable (uint64_t Address, uint64_t Bytes) {
  machine::Machine &M = machine::Current ();
  // An empty range counts as reachable, which also keeps Address + Bytes - 1 from naming the byte
  // before it.
  return Bytes == 0 || (M.MmioReachable (Address, 1) && M.MmioReachable (Address + Bytes - 1, 1));
}

}  // namespace

std::vector<uint8_t> AcpiDevicePath (uint16_t PnpId, uint32_t Uid) {
  uint32_t Hid = EISA_PNP_ID (PnpId);
  std::vector<uint8_t> Path = {ACPI_DEVICE_PATH, ACPI_DP, sizeof (ACPI_HID_DEVICE_PATH), 0};
  // Both values go out low byte first. PNP id 0x0A03 becomes 0x0A0341D0 and is stored as D0 41 03
  // 0A. With the 4-byte header this makes the 12-byte node, and the end node brings the path to 16
  // bytes.
  for (uint32_t Value : {Hid, Uid}) {
    for (unsigned Shift = 0; Shift < 32; Shift += 8) {
      Path.push_back ((uint8_t) (Value >> Shift));
    }
  }
  Path.insert (Path.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

std::vector<IoAccess> &IoLog () {
  static std::vector<IoAccess> Log;
  return Log;
}

// Fills the protocol table and prepares the resource list that Configuration hands out. Nothing
// can reach the bridge through its protocol until Install has registered it.
PciRootBridge::PciRootBridge (uint32_t Segment, std::vector<Window> Windows) : Windows (std::move (Windows)) {
  Protocol.Mem = {BridgeMember<IoSpace::Mem, false>, BridgeMember<IoSpace::Mem, true>};
  Protocol.Io = {BridgeMember<IoSpace::Io, false>, BridgeMember<IoSpace::Io, true>};
  Protocol.Pci = {BridgeMember<IoSpace::Pci, false>, BridgeMember<IoSpace::Pci, true>};
  Protocol.Configuration = BridgeConfiguration;
  Protocol.SegmentNumber = Segment;
  // The parameter of the same name has been moved from by now, so the loop must name the member.
  for (const Window &W : this->Windows) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR D{};
    D.Desc = ACPI_ADDRESS_SPACE_DESCRIPTOR;
    // The length field leaves out the tag byte and the two length bytes in front of it: 46 - 3 =
    // 43.
    D.Len = sizeof D - 3;
    D.ResType = W.Type;
    D.AddrRangeMin = W.Min;
    D.AddrRangeMax = W.Max;
    // Min and Max are both inclusive, so buses 0 to 0xFF have a length of 256.
    D.AddrLen = W.Max - W.Min + 1;
    auto *Bytes = reinterpret_cast<const uint8_t *> (&D);
    Descriptors.insert (Descriptors.end (), Bytes, Bytes + sizeof D);
  }
  // The end tag takes two bytes, the tag itself and a checksum of 0, and tells a caller where the
  // list stops.
  Descriptors.push_back (ACPI_END_TAG_DESCRIPTOR);
  Descriptors.push_back (0);
}

EFI_STATUS PciRootBridge::Install (Firmware &Fw, uint32_t Uid) {
  // Held in a member because the installed device path is a pointer into this vector; a local
  // would be gone when Install returns.
  Path = AcpiDevicePath (0x0A03, Uid);
  // Registered before the protocol is published, so a caller that finds the interface also finds
  // the bridge. The key is an address inside this object, which is why bridges cannot be copied.
  Bridges ()[&Protocol] = this;
  return InstallMultipleProtocolInterfaces (&DeviceHandle, &gEfiDevicePathProtocolGuid, Path.data (),
                                            &gEfiPciRootBridgeIoProtocolGuid, &Protocol, nullptr);
}

EFI_STATUS PciRootBridge::Configuration (VOID **Resources) {
  // Callers get a pointer to the bridge's own list, not a copy, so it stays the bridge's to free.
  if (ConfigurationUnsupported) {
    return EFI_UNSUPPORTED;
  }
  *Resources = Descriptors.data ();
  return EFI_SUCCESS;
}

bool PciRootBridge::InWindow (uint8_t Type, uint64_t First, uint64_t Bytes) const {
  for (const Window &W : Windows) {
    // The whole range must lie in one window. Comparing distances avoids an overflow in First +
    // Bytes: in a window of 0x1000 to 0x1FFF, 4 bytes at 0x1FFC pass (3 <= 3) and 8 do not (7 >
    // 3). A Bytes of 0 wraps to the largest value and so fits no ordinary window.
    if (W.Type == Type && First >= W.Min && First <= W.Max && Bytes - 1 <= W.Max - First) {
      return true;
    }
  }
  return false;
}

// Answers one unit from the first source that applies: Live, then this bridge's Functions, then
// the chipset's function on segment 0, else all ones. Access has already checked the bus and the
// register range.
uint64_t PciRootBridge::PciRead (uint64_t Address, unsigned Width) {
  // Packs the bus from bits 24 to 31, the device from bits 16 to 20 and the function from bits 8
  // to 10. Address 0x001F0340 gives 0x1F << 3 | 3 = 0xFB and register 0x40.
  uint32_t Bdf = (uint32_t) ((Address >> 24) & 0xFF) << 8 | (uint32_t) ((Address >> 16) & 0x1F) << 3 |
                 (uint32_t) ((Address >> 8) & 7);
  // A non-zero upper half is the extended register number and replaces the low byte.
  uint32_t Register = (Address >> 32) != 0 ? (uint32_t) (Address >> 32) : (uint32_t) (Address & 0xFF);
  if (Live) {
    return Live->Read (Bdf, Register, Width);
  }
  auto Own = Functions.find (Bdf);
  if (Own != Functions.end ()) {
    uint64_t Value = 0;
    std::memcpy (&Value, &Own->second[Register], Width);
    return Value;
  }
  machine::Machine &M = machine::Current ();
  // The chipset's functions are read by an 8-bit register number, so extended registers do not
  // reach them and fall through to all ones.
  if (Protocol.SegmentNumber == 0 && Register < 0x100 && M.Chip && M.Chip->Pci) {
    if (machine::PciFunction *F = M.Chip->Pci->Find (Bdf)) {
      uint64_t Value = 0;
      for (unsigned Index = 0; Index < Width; Index++) {
        Value |= (uint64_t) F->Get8 ((uint8_t) (Register + Index)) << (8 * Index);
      }
      return Value;
    }
  }
  // Width 2 gives 0xFFFF. Width 8 is a case of its own because a shift by 64 is undefined.
  return Width == 8 ? ~0ull : (1ull << (8 * Width)) - 1;
}

// Picks its target in the same order as PciRead. A write to a function that no source knows is
// dropped.
void PciRootBridge::PciWrite (uint64_t Address, unsigned Width, uint64_t Value) {
  uint32_t Bdf = (uint32_t) ((Address >> 24) & 0xFF) << 8 | (uint32_t) ((Address >> 16) & 0x1F) << 3 |
                 (uint32_t) ((Address >> 8) & 7);
  uint32_t Register = (Address >> 32) != 0 ? (uint32_t) (Address >> 32) : (uint32_t) (Address & 0xFF);
  if (Live) {
    Live->Write (Bdf, Register, Width, Value);
    return;
  }
  auto Own = Functions.find (Bdf);
  if (Own != Functions.end ()) {
    std::memcpy (&Own->second[Register], &Value, Width);
    return;
  }
  machine::Machine &M = machine::Current ();
  if (Protocol.SegmentNumber == 0 && Register < 0x100 && M.Chip && M.Chip->Pci) {
    if (machine::PciFunction *F = M.Chip->Pci->Find (Bdf)) {
      // The function's own write rules (read-only bits, side effects) apply.
      for (unsigned Index = 0; Index < Width; Index += 4) {
        unsigned Part = Width - Index < 4 ? Width - Index : 4;
        F->Write ((uint8_t) (Register + Index), Part, (uint32_t) (Value >> (8 * Index)));
      }
    }
  }
}

EFI_STATUS PciRootBridge::Access (IoSpace Space, bool Write, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                  uint64_t Address, UINTN Count, VOID *Buffer) {
  EFI_STATUS Status = CheckRequest (Space, Width, Address, Count, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Looked at after the request check, so a malformed request still gets its own status. The
  // injected status is not cleared here and holds until the test resets it.
  std::optional<EFI_STATUS> &Fail = Space == IoSpace::Mem ? FailMem : Space == IoSpace::Io ? FailIo : FailPci;
  if (Fail) {
    return *Fail;
  }
  unsigned Bytes = UnitBytes (Width);
  bool Fifo = Width >= 4 && Width < 8;
  // A FIFO access stays on one unit however large Count is, so just that unit has to fit the
  // window.
  uint64_t Span = Fifo ? Bytes : Count * Bytes;
  machine::Machine &M = machine::Current ();
  switch (Space) {
    case IoSpace::Mem:
      // The range has to be both in a window this bridge decodes and backed by something in the
      // machine.
      if (!InWindow (ACPI_ADDRESS_SPACE_TYPE_MEM, Address, Span) || !MemoryReachable (Address, Span)) {
        return EFI_INVALID_PARAMETER;
      }
      Transfer (Write, Width, Address, Count, Buffer, [&] (uint64_t A, unsigned B) { return M.MmioRead (A, B); },
                [&] (uint64_t A, unsigned B, uint64_t V) { M.MmioWrite (A, B, V); });
      break;
    case IoSpace::Io:
      if (!InWindow (ACPI_ADDRESS_SPACE_TYPE_IO, Address, Span)) {
        return EFI_INVALID_PARAMETER;
      }
      Transfer (Write, Width, Address, Count, Buffer,
                [&] (uint64_t A, unsigned B) { return (uint64_t) M.PortRead ((uint16_t) A, B); },
                [&] (uint64_t A, unsigned B, uint64_t V) { M.PortWrite ((uint16_t) A, B, (uint32_t) V); });
      break;
    case IoSpace::Pci: {
      uint64_t Register = (Address >> 32) != 0 ? (Address >> 32) : (Address & 0xFF);
      // Only the bus number is matched against the windows. Registers may run to the end of the 4
      // KiB space in the extended form, but must stop at 0x100 when the number came from the low
      // byte.
      if (!InWindow (ACPI_ADDRESS_SPACE_TYPE_BUS, (Address >> 24) & 0xFF, 1) || Register + Span > 0x1000 ||
          ((Address >> 32) == 0 && Register + Span > 0x100)) {
        return EFI_INVALID_PARAMETER;
      }
      // Units step through the register number, which for the extended
      // space sits above bit 32 and would not move with the address.
      uint64_t Function = Address & 0xFFFFFF00;
      // Puts a register number back into address form: for function 0x001F0300, register 0x40
      // gives 0x001F0340 and register 0x104 gives 0x104001F0300. Transfer can then count plain
      // register numbers.
      auto At = [Function] (uint64_t R) { return R >= 0x100 ? Function | R << 32 : Function | R; };
      Transfer (Write, Width, Register, Count, Buffer, [&] (uint64_t R, unsigned B) { return PciRead (At (R), B); },
                [&] (uint64_t R, unsigned B, uint64_t V) { PciWrite (At (R), B, V); });
      break;
    }
  }
  // Reached on success alone, so refused and injected failures leave no log entry. Address is the
  // caller's, not the stepped register.
  LogAccess (true, Space, Write, Width, Address, Count, Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS CpuIo2::Install (Firmware &Fw) {
  Protocol.Mem = {CpuMember<IoSpace::Mem, false>, CpuMember<IoSpace::Mem, true>};
  Protocol.Io = {CpuMember<IoSpace::Io, false>, CpuMember<IoSpace::Io, true>};
  // As with the bridges, the key is the address of the Protocol field, so this object has to stay
  // in place while callers can use the interface.
  CpuIos ()[&Protocol] = this;
  EFI_HANDLE Handle = nullptr;
  return InstallProtocolInterface (&Handle, &gEfiCpuIo2ProtocolGuid, EFI_NATIVE_INTERFACE, &Protocol);
}

EFI_STATUS CpuIo2::Access (IoSpace Space, bool Write, EFI_CPU_IO_PROTOCOL_WIDTH Width, uint64_t Address,
                           UINTN Count, VOID *Buffer) {
  EFI_STATUS Status = CheckRequest (Space, Width, Address, Count, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The protocol has no configuration members, so whatever is not memory is port I/O.
  std::optional<EFI_STATUS> &Fail = Space == IoSpace::Mem ? FailMem : FailIo;
  if (Fail) {
    return *Fail;
  }
  unsigned Bytes = UnitBytes (Width);
  bool Fifo = Width >= 4 && Width < 8;
  machine::Machine &M = machine::Current ();
  if (Space == IoSpace::Mem) {
    // There are no windows here: memory just has to be reachable, and ports were already held to
    // 64 KiB by CheckRequest. A Count of 0 therefore succeeds without moving anything.
    if (!MemoryReachable (Address, Fifo ? Bytes : Count * Bytes)) {
      return EFI_INVALID_PARAMETER;
    }
    Transfer (Write, Width, Address, Count, Buffer, [&] (uint64_t A, unsigned B) { return M.MmioRead (A, B); },
              [&] (uint64_t A, unsigned B, uint64_t V) { M.MmioWrite (A, B, V); });
  } else {
    Transfer (Write, Width, Address, Count, Buffer,
              [&] (uint64_t A, unsigned B) { return (uint64_t) M.PortRead ((uint16_t) A, B); },
              [&] (uint64_t A, unsigned B, uint64_t V) { M.PortWrite ((uint16_t) A, B, (uint32_t) V); });
  }
  LogAccess (false, Space, Write, Width, Address, Count, Buffer);
  return EFI_SUCCESS;
}

}  // namespace dxe
