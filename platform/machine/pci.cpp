/*
 * Emulates PCI configuration space behind an address port and a data window. A write to the
 * address port only latches a value in PciHost; a later data access decodes it to a function and
 * register, logs the access and forwards it to the PciFunction. The address must therefore be
 * written before the data is accessed. PciFunction keeps plain bytes, filters writes through a
 * mask and then runs its hook.
 */
#include "platform/machine/pci.h"

namespace machine {

PciFunction::PciFunction (uint16_t VendorId, uint16_t DeviceId) {
  Set (0x00, 2, VendorId);
  Set (0x02, 2, DeviceId);
  // Identification, revision, class and header type are read-only; the rest
  // is plain storage unless a device narrows it.
  WriteMask.fill (0xFF);
  for (uint8_t Offset : {0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0E}) {
    WriteMask[Offset] = 0;
  }
}

// Assembles the value low byte first. Bytes past offset 255 read as zero: a 4-byte read at 0xFE
// fills only the low 16 bits.
uint32_t PciFunction::Read (uint8_t Offset, unsigned Width) const {
  uint32_t Value = 0;
  for (unsigned i = 0; i < Width && Offset + i < 256; ++i) {
    Value |= uint32_t (Config[Offset + i]) << (8 * i);
  }
  return Value;
}

void PciFunction::Set (uint8_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned i = 0; i < Width && Offset + i < 256; ++i) {
    Config[Offset + i] = static_cast<uint8_t> (Value >> (8 * i));
  }
}

void PciFunction::Write (uint8_t Offset, unsigned Width, uint32_t Value) {
  for (unsigned i = 0; i < Width && Offset + i < 256; ++i) {
    uint8_t Mask = WriteMask[Offset + i];
    uint8_t Byte = static_cast<uint8_t> (Value >> (8 * i));
    // Read-only bits keep their old value: 0xAB with mask 0x0F and written byte 0xCD becomes 0xAD.
    Config[Offset + i] = static_cast<uint8_t> ((Config[Offset + i] & ~Mask) | (Byte & Mask));
  }
  // Runs once, after the whole value is stored, even when the mask dropped every bit.
  if (OnWrite) {
    OnWrite (Offset);
  }
}

PciFunction *PciHost::Find (uint32_t Bdf) {
  auto It = Functions.find (Bdf);
  return It == Functions.end () ? nullptr : It->second.get ();
}

uint32_t PciHost::Read (uint16_t Port, unsigned Width) {
  if (Port < kDataPort) {
    return Port == kAddressPort && Width == 4 ? Address : 0xFFFFFFFF;
  }
  uint32_t Bdf = (Address >> 8) & 0xFFFF;
  // With Address 0x8000F844, Bdf is 0xF8 (device 31, function 0), and port 0xCFE selects offset
  // 0x46.
  uint8_t Offset = static_cast<uint8_t> ((Address & 0xFC) + (Port - kDataPort));
  PciFunction *Function = (Address & 0x80000000u) ? Find (Bdf) : nullptr;
  uint32_t Value = Function ? Function->Read (Offset, Width) : 0xFFFFFFFF;
  Log.push_back ({false, Bdf, Offset, Width, Value, Current ().Regs.InterruptsEnabled});
  return Value;
}

void PciHost::Write (uint16_t Port, unsigned Width, uint32_t Value) {
  if (Port < kDataPort) {
    if (Port == kAddressPort && Width == 4) {
      Address = Value;
    }
    return;
  }
  uint32_t Bdf = (Address >> 8) & 0xFFFF;
  uint8_t Offset = static_cast<uint8_t> ((Address & 0xFC) + (Port - kDataPort));
  // Logged before the write, so an OnWrite hook already finds this access in Log.
  Log.push_back ({true, Bdf, Offset, Width, Value, Current ().Regs.InterruptsEnabled});
  if (PciFunction *Function = (Address & 0x80000000u) ? Find (Bdf) : nullptr) {
    Function->Write (Offset, Width, Value);
  }
}

}  // namespace machine
