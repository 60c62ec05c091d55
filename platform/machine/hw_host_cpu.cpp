// Host side of the processor-state, MMIO and stack-switch routines of
// include/base/hw.h: the emulated machine's registers and buses.
#include "base/hw.h"

#include <random>

#include "platform/machine/ap_threads.h"
#include "platform/machine/hw_host.h"
#include "platform/machine/machine.h"
#include "platform/machine/stacks.h"

using machine::BusRead;
using machine::BusWrite;
using machine::Current;
using machine::Machine;

extern "C" {

// The template argument sets the width: MmioRead16 asks the bus for 2 bytes and narrows the 64-bit
// answer to 16 bits. An address that neither a device nor guest RAM claims ends in Machine::Fault,
// not in all ones.
UINT8 MmioRead8 (UINTN Address) { return BusRead<UINT8> (&Machine::MmioRead, Address); }
UINT16 MmioRead16 (UINTN Address) { return BusRead<UINT16> (&Machine::MmioRead, Address); }
UINT32 MmioRead32 (UINTN Address) { return BusRead<UINT32> (&Machine::MmioRead, Address); }
UINT64 MmioRead64 (UINTN Address) { return BusRead<UINT64> (&Machine::MmioRead, Address); }

// T is deduced from Value, so the parameter type alone sets the width; changing it changes the bus
// access. The result is the value passed in, not a read back from the device.
UINT8 MmioWrite8 (UINTN Address, UINT8 Value) { return BusWrite (&Machine::MmioWrite, Address, Value); }
UINT16 MmioWrite16 (UINTN Address, UINT16 Value) { return BusWrite (&Machine::MmioWrite, Address, Value); }
UINT32 MmioWrite32 (UINTN Address, UINT32 Value) { return BusWrite (&Machine::MmioWrite, Address, Value); }
UINT64 MmioWrite64 (UINTN Address, UINT64 Value) { return BusWrite (&Machine::MmioWrite, Address, Value); }

// Accesses through this pointer go straight to host memory: they do not pass through MmioRead or
// MmioWrite, so no mapped device sees them and MmioLog does not record them.
VOID *PhysicalAddressPointer (EFI_PHYSICAL_ADDRESS Address) { return Current ().Memory.HostPointer (Address); }

VOID CpuReadIdtr (IA32_DESCRIPTOR *Idtr) {
  Idtr->Limit = machine::ThisCpu ().Idtr.Limit;
  Idtr->Base = machine::ThisCpu ().Idtr.Base;
}

VOID CpuWriteIdtr (const IA32_DESCRIPTOR *Idtr) {
  machine::ThisCpu ().Idtr = {Idtr->Limit, Idtr->Base};
  machine::ThisCpu ().Note ("lidt");
}

VOID CpuReadGdtr (IA32_DESCRIPTOR *Gdtr) {
  Gdtr->Limit = machine::ThisCpu ().Gdtr.Limit;
  Gdtr->Base = machine::ThisCpu ().Gdtr.Base;
}

VOID CpuWriteGdtr (const IA32_DESCRIPTOR *Gdtr) {
  machine::ThisCpu ().Gdtr = {Gdtr->Limit, Gdtr->Base};
  machine::ThisCpu ().Note ("lgdt");
}

// Table and selectors change together, since a processor keeps using its old cached descriptors
// until the segment registers are reloaded. The whole switch leaves one note.
VOID CpuLoadGdt (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector, UINT16 DataSelector) {
  auto &Regs = machine::ThisCpu ();
  Regs.Gdtr = {Gdtr->Limit, Gdtr->Base};
  Regs.Cs = CodeSelector;
  Regs.Ss = DataSelector;
  Regs.Ds = DataSelector;
  Regs.Note ("lgdt");
}

// The processor leaves this process's code: the machine records where it
// went, lets the test's stand-in for the 32-bit code run, and ends the run.
VOID CpuEnterProtectedMode (const IA32_DESCRIPTOR *Gdtr, UINT16 CodeSelector, UINT16 DataSelector, UINT32 EntryPoint,
                            UINT32 StackTop) {
  auto &Regs = machine::ThisCpu ();
  Regs.InterruptsEnabled = false;
  Regs.Gdtr = {Gdtr->Limit, Gdtr->Base};
  Regs.Cs = CodeSelector;
  Regs.Ss = DataSelector;
  Regs.Ds = DataSelector;
  // Bit 31 of CR0 is paging and bit 5 of CR4 is PAE. Paging goes off first because the processor
  // refuses to clear PAE while long mode is active; the other bits of both registers are kept.
  Regs.Cr0 &= ~0x80000000ull;
  Regs.Cr4 &= ~0x20ull;
  Regs.Note ("protected mode");
  // Recorded before the callback runs, so the callback already finds its own entry at the end of
  // the list.
  Regs.ProtectedModeEntries.push_back ({EntryPoint, StackTop});
  if (Regs.OnProtectedModeEntry) {
    Regs.OnProtectedModeEntry (EntryPoint, StackTop);
  }
  machine::LeaveRun ();
}

UINT16 CpuReadTr (VOID) { return machine::ThisCpu ().Tr; }
UINT16 CpuReadCs (VOID) { return machine::ThisCpu ().Cs; }
UINT16 CpuReadSs (VOID) { return machine::ThisCpu ().Ss; }
UINT16 CpuReadLdtr (VOID) { return machine::ThisCpu ().Ldtr; }

VOID CpuWriteTr (UINT16 Selector) {
  machine::ThisCpu ().Tr = Selector;
  machine::ThisCpu ().Note ("ltr");
}

// Bit 1 of EFLAGS always reads 1.
UINTN CpuReadEflags (VOID) { return 0x2 | (machine::ThisCpu ().InterruptsEnabled ? EFLAGS_IF : 0); }

VOID CpuDisableInterrupts (VOID) {
  machine::ThisCpu ().InterruptsEnabled = false;
  machine::ThisCpu ().Note ("cli");
}

VOID CpuEnableInterrupts (VOID) {
  machine::ThisCpu ().InterruptsEnabled = true;
  machine::ThisCpu ().Note ("sti");
}

UINTN CpuReadCr0 (VOID) { return machine::ThisCpu ().Cr0; }
UINTN CpuWriteCr0 (UINTN Value) {
  machine::ThisCpu ().Cr0 = Value;
  machine::ThisCpu ().Note ("cr0");
  return Value;
}

UINTN CpuReadCr3 (VOID) { return machine::ThisCpu ().Cr3; }
UINTN CpuWriteCr3 (UINTN Value) {
  machine::ThisCpu ().Cr3 = Value;
  // Loading CR3 flushes the TLB, so a write of the value already there counts as a flush too.
  ++machine::ThisCpu ().TlbFlushes;
  machine::ThisCpu ().Note ("cr3");
  return Value;
}

UINTN CpuReadCr4 (VOID) { return machine::ThisCpu ().Cr4; }
UINTN CpuWriteCr4 (UINTN Value) {
  machine::ThisCpu ().Cr4 = Value;
  machine::ThisCpu ().Note ("cr4");
  return Value;
}

namespace {
// Returns a reference so that one check serves both reads and writes. Only 0 to 3, 6 and 7 get
// past it, as Fault ends the process.
uint64_t &DebugRegister (UINTN Index) {
  if (Index > 7 || Index == 4 || Index == 5) {
    Current ().Fault ("mov of DR4 or DR5 or past DR7: invalid opcode");
  }
  return machine::ThisCpu ().Dr[Index];
}
}  // namespace

UINTN CpuReadDr (UINTN Index) { return DebugRegister (Index); }
UINTN CpuWriteDr (UINTN Index, UINTN Value) {
  // The store comes before the name lookup, so a bad index such as 9 faults here and is never used
  // on kNames.
  DebugRegister (Index) = Value;
  static const char *const kNames[] = {"dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7"};
  machine::ThisCpu ().Note (kNames[Index]);
  return Value;
}

VOID CpuWriteBackInvalidateCaches (VOID) {
  ++machine::ThisCpu ().CacheFlushes;
  machine::ThisCpu ().Note ("wbinvd");
}

// An AP's thread sleeps until INIT.  On the boot processor nothing would
// wake it with interrupts off; the emulation lets the clock move and
// returns, so a halt loop still sees time pass.
VOID CpuHalt (VOID) {
  // Counted and noted before the AP branch, which may keep this thread asleep for a long time.
  ++machine::ThisCpu ().Halts;
  machine::ThisCpu ().Note ("hlt");
  // A true result means the halt was handled on an AP's own thread, so the shared clock must not
  // be moved for it as well.
  if (machine::ApThreads *Aps = Current ().Aps.get (); Aps != nullptr && Aps->HaltOnApThread ()) {
    return;
  }
  Current ().Clock.Advance (Current ().Clock.HaltStepNs);
}

UINT64 CpuReadXcr (UINT32 Index) {
  auto &Xcr = machine::ThisCpu ().Xcr;
  // Looked up with find, as operator[] would quietly create an unsupported register with value 0.
  // Fault does not return, so the iterator is valid below.
  auto It = Xcr.find (Index);
  if (It == Xcr.end ()) {
    Current ().Fault ("xgetbv of an unsupported XCR: general-protection fault");
  }
  return It->second;
}

BOOLEAN CpuRdRand64 (UINT64 *Value) {
  auto &Regs = machine::ThisCpu ();
  // The query goes through the CPU model and so adds a leaf 1 entry to CpuIdLog. SetNoSev gives
  // ECX 0x80000000, where bit 30 is clear; a test that wants RDRAND has to set it, for instance
  // with 0xC0000000.
  if ((Current ().Cpu.CpuId (1, 0).Ecx & (1u << 30)) == 0) {
    Current ().Fault ("rdrand without the instruction (CPUID 1 ECX bit 30): invalid-opcode fault");
  }
  ++Regs.RdRandCalls;
  Regs.Note ("rdrand");
  // Forced failures come first and use up no scripted value: with RdRandNotReady at 2, two calls
  // return FALSE with 0 stored, and the third delivers.
  if (Regs.RdRandNotReady != 0) {
    --Regs.RdRandNotReady;
    *Value = 0;
    return FALSE;
  }
  if (!Regs.RdRandValues.empty ()) {
    *Value = Regs.RdRandValues.front ();
    Regs.RdRandValues.erase (Regs.RdRandValues.begin ());
    return TRUE;
  }
  // Used once the scripted values run out. The device yields 32 bits a call, so two draws are
  // joined into 64.
  std::random_device Device;
  *Value = (static_cast<uint64_t> (Device ()) << 32) | Device ();
  return TRUE;
}

VOID CpuVmgExit (VOID) {
  auto &Regs = machine::ThisCpu ();
  ++Regs.VmgExits;
  Regs.Note ("vmgexit");
  // An empty handler stands for a guest without SEV-ES. Fault ends the process, so the call below
  // never meets an empty function.
  if (!Regs.VmgExitHandler) {
    Current ().Fault ("VMGEXIT outside an SEV-ES guest");
  }
  Regs.VmgExitHandler ();
}
}
