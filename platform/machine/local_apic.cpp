// Local APIC model: register pages per processor, the base MSR and the
// x2APIC MSR window, and IPI recording.
#include "platform/machine/local_apic.h"

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"

namespace machine {

namespace {

thread_local unsigned tCurrentProcessor = 0;

constexpr uint32_t kIdReg = 0x020;
constexpr uint32_t kVersionReg = 0x030;
constexpr uint32_t kLdrReg = 0x0D0;
constexpr uint32_t kDfrReg = 0x0E0;
constexpr uint32_t kSpuriousReg = 0x0F0;
constexpr uint32_t kIcrLow = 0x300;
constexpr uint32_t kIcrHigh = 0x310;
constexpr uint32_t kDeliveryPending = 1u << 12;

constexpr uint64_t kBspBit = 1u << 8;
constexpr uint64_t kX2Bit = 1u << 10;
constexpr uint64_t kEnableBit = 1u << 11;

// Does not return, because Fault ends the process; callers rely on that and have no error path. A
// text longer than the buffer is cut off.
[[noreturn]] void GeneralProtection (const char *What, uint32_t Index) {
  char Text[96];
  std::snprintf (Text, sizeof Text, "%s 0x%X: general-protection fault", What, Index);
  Current ().Fault (Text);
}

}  // namespace

void LocalApics::SetCurrentProcessor (unsigned Index) { tCurrentProcessor = Index; }
unsigned LocalApics::CurrentProcessor () { return tCurrentProcessor; }

// Rebuilds the vector, so references taken earlier from Processor or Current no longer hold.
// Recorded IPIs stay.
void LocalApics::SetProcessors (const std::vector<uint32_t> &ApicIds) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  Cpus.clear ();
  for (std::size_t Index = 0; Index < ApicIds.size (); ++Index) {
    Apic Cpu;
    Cpu.ApicId = ApicIds[Index];
    // Processor 0 gets 0xFEE00900 (base, enable, BSP), the others 0xFEE00800.
    Cpu.BaseMsr = kBase | kEnableBit | (Index == 0 ? kBspBit : 0);
    // Reset values: masked LVT entries, flat destination format, APIC
    // software-disabled with spurious vector 0xFF.
    Cpu.Regs[kVersionReg] = 0x00050014;
    Cpu.Regs[kDfrReg] = 0xFFFFFFFF;
    Cpu.Regs[kSpuriousReg] = 0x000000FF;
    // Bit 16 is the mask bit of a local vector table entry.
    for (uint32_t Lvt : {0x320u, 0x330u, 0x340u, 0x350u, 0x360u, 0x370u}) {
      Cpu.Regs[Lvt] = 0x00010000;
    }
    Cpus.push_back (Cpu);
  }
}

uint32_t LocalApics::ReadRegister (Apic &Cpu, uint32_t Offset, bool X2) {
  if (Offset == kIdReg) {
    // The xAPIC register has room for 8 bits in its top byte: ID 0x12 reads as 0x12000000 there
    // and as plain 0x12 in x2APIC mode.
    return X2 ? Cpu.ApicId : (Cpu.ApicId & 0xFF) << 24;
  }
  if (Offset == kIcrLow && !X2) {
    // The stored pending bit is dropped and made up from BusyLeft, which each read lowers. With
    // BusyReads at 2, two reads after a send show bit 12 set and the third shows it clear.
    uint32_t Value = Cpu.Regs[kIcrLow] & ~kDeliveryPending;
    if (Cpu.BusyLeft != 0) {
      --Cpu.BusyLeft;
      Value |= kDeliveryPending;
    }
    return Value;
  }
  // The logical ID is computed from the APIC ID and not stored: ID 0x23 is cluster 2, bit 3, so
  // 0x00020008.
  if (Offset == kLdrReg && X2) {
    // Cluster in bits 16-31, one bit of sixteen within it.
    return ((Cpu.ApicId >> 4) << 16) | (1u << (Cpu.ApicId & 0xF));
  }
  auto It = Cpu.Regs.find (Offset);
  // A register never written and without a reset value reads as 0, and the read adds no entry.
  return It == Cpu.Regs.end () ? 0 : It->second;
}

void LocalApics::WriteRegister (Apic &Cpu, uint32_t Offset, uint32_t Value) {
  if (Offset == kIdReg) {
    return;  // read-only here
  }
  Cpu.Regs[Offset] = Value;
  // Writing the low word is what sends, so the high word must be written first. Its top byte is
  // the destination: 0x03000000 addresses APIC 3.
  if (Offset == kIcrLow) {
    Send (Cpu, Cpu.Regs[kIcrHigh] >> 24, Value, false, Cpu.Regs[kIcrHigh]);
  }
}

void LocalApics::Send (Apic &Cpu, uint32_t Destination, uint32_t Command, bool X2, uint32_t High) {
  // The sender's index comes from pointer arithmetic, so Cpu must be an element of Cpus itself,
  // not a copy.
  IpiRecord Record{static_cast<unsigned> (&Cpu - Cpus.data ()), Destination, Command, X2, High,
                   machine::Current ().Clock.Nanoseconds};
  Ipis.push_back (Record);
  Cpu.BusyLeft = BusyReads;
  // Runs with Lock held. The recursive mutex lets the handler use the APIC from this thread, but
  // another thread's access waits until it returns.
  if (OnIpi) {
    OnIpi (Record);
  }
}

// The checks shared by Read and Write, which must hold Lock. Registers sit 16 bytes apart, so
// 0xFEE00300 gives offset 0x300 while 0xFEE00304 faults.
LocalApics::Apic &LocalApics::Window (uint64_t Address, unsigned Width, uint32_t &Offset) {
  Apic &Cpu = Current ();
  Offset = static_cast<uint32_t> (Address - kBase);
  if (Width != 4 || (Offset & 0xF) != 0) {
    machine::Current ().Fault ("local APIC: access that is not an aligned 32-bit register");
  }
  if ((Cpu.BaseMsr & kX2Bit) != 0) {
    machine::Current ().Fault ("local APIC: xAPIC window used in x2APIC mode");
  }
  return Cpu;
}

uint64_t LocalApics::Read (uint64_t Address, unsigned Width) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  uint32_t Offset;
  Apic &Cpu = Window (Address, Width, Offset);
  return ReadRegister (Cpu, Offset, false);
}

void LocalApics::Write (uint64_t Address, unsigned Width, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  uint32_t Offset;
  Apic &Cpu = Window (Address, Width, Offset);
  WriteRegister (Cpu, Offset, static_cast<uint32_t> (Value));
}

bool LocalApics::X2Register (Apic &Cpu, uint32_t Index, const char *What, uint32_t &Offset) {
  // False sends the caller on to its other MSRs and leaves Offset unset. An index inside the range
  // either succeeds or faults.
  if (Index < 0x800 || Index > 0x8FF) {
    return false;
  }
  if ((Cpu.BaseMsr & kX2Bit) == 0) {
    GeneralProtection (What, Index);
  }
  // MSR numbers step by 1 where the page steps by 16: 0x830 becomes 0x300, and 0x80D becomes
  // 0x0D0.
  Offset = (Index - 0x800) << 4;
  // No destination format in x2APIC mode; the command's high half is part
  // of the 64-bit command MSR.
  if (Offset == kDfrReg || Offset == kIcrHigh) {
    GeneralProtection (What, Index);
  }
  return true;
}

bool LocalApics::ReadMsr (uint32_t Index, uint64_t &Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  Apic &Cpu = Current ();
  if (Index == kBaseMsr) {
    Value = Cpu.BaseMsr;
    return true;
  }
  uint32_t Offset;
  if (!X2Register (Cpu, Index, "rdmsr (x2APIC register)", Offset)) {
    return false;
  }
  if (Offset == kIcrLow) {
    // Read without ReadRegister because x2APIC mode has no delivery-pending bit; BusyLeft is not
    // used up.
    Value = Cpu.Regs[kIcrLow] | (static_cast<uint64_t> (Cpu.Regs[kIcrHigh]) << 32);
    return true;
  }
  Value = ReadRegister (Cpu, Offset, true);
  return true;
}

bool LocalApics::WriteMsr (uint32_t Index, uint64_t Value) {
  std::lock_guard<std::recursive_mutex> Guard (Lock);
  Apic &Cpu = Current ();
  if (Index == kBaseMsr) {
    // Leaving x2APIC mode for xAPIC mode directly is invalid on hardware.
    if ((Cpu.BaseMsr & kX2Bit) != 0 && (Value & kX2Bit) == 0 && (Value & kEnableBit) != 0) {
      GeneralProtection ("wrmsr (x2APIC to xAPIC)", Index);
    }
    // The BSP flag is writable, as a boot processor switch needs.
    Cpu.BaseMsr = Value;
    return true;
  }
  uint32_t Offset;
  if (!X2Register (Cpu, Index, "wrmsr (x2APIC register)", Offset)) {
    return false;
  }
  if (Offset == kLdrReg) {
    GeneralProtection ("wrmsr (read-only x2APIC register)", Index);
  }
  if (Offset == kIcrLow) {
    Cpu.Regs[kIcrLow] = static_cast<uint32_t> (Value);
    Cpu.Regs[kIcrHigh] = static_cast<uint32_t> (Value >> 32);
    // The destination is the full upper 32 bits, not a top byte, and HighWordAtSend is 0 because
    // it describes xAPIC sends only.
    Send (Cpu, static_cast<uint32_t> (Value >> 32), static_cast<uint32_t> (Value), true, 0);
    return true;
  }
  WriteRegister (Cpu, Offset, static_cast<uint32_t> (Value));
  return true;
}

}  // namespace machine
