// The registers an AP keeps across wake-ups: an INIT resets them, so each
// AP puts back the set it saved (or the boot processor's) before it runs a
// procedure.
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "pei/mp/mp_lib.h"

namespace {

constexpr UINT32 kCpuidDebuggingExtensions = 1u << 2;  // CPUID 1 EDX
// A task-state descriptor: present, system, type 9 (available) or 11 (busy).
constexpr UINT64 kDescriptorPresent = 1ull << 47;
constexpr UINT64 kDescriptorTypeAndS = 0x1Full << 40;
constexpr UINT64 kTssAvailable = 0x09ull << 40;
constexpr UINT64 kTssBusyBit = 0x02ull << 40;

BOOLEAN HasDebugRegisters () {
  UINT32 Edx = 0;
  CpuIdEx (1, 0, nullptr, nullptr, nullptr, &Edx);
  return (Edx & kCpuidDebuggingExtensions) != 0;
}

// ltr faults on a busy task-state segment, and every processor that loads
// the boot processor's selector finds it busy: clear the bit first.
VOID RestoreTaskRegister (const CPU_VOLATILE_REGISTERS *Registers) {
  UINTN Offset = Registers->Tr & ~(UINTN) 7;
  if (Offset == 0 || Offset + 16 > (UINTN) Registers->Gdtr.Limit + 1) {
    return;
  }
  auto *Entry = (UINT8 *) Registers->Gdtr.Base + Offset;
  UINT64 Descriptor;
  MemCopy (&Descriptor, Entry, sizeof (Descriptor));
  if ((Descriptor & kDescriptorPresent) == 0 || (Descriptor & kDescriptorTypeAndS & ~kTssBusyBit) != kTssAvailable) {
    return;
  }
  if ((Descriptor & kTssBusyBit) != 0) {
    Descriptor &= ~kTssBusyBit;
    MemCopy (Entry, &Descriptor, sizeof (Descriptor));
  }
  CpuWriteTr (Registers->Tr);
}

}  // namespace

VOID SaveVolatileRegisters (CPU_VOLATILE_REGISTERS *Registers) {
  Registers->Cr0 = CpuReadCr0 ();
  Registers->Cr3 = CpuReadCr3 ();
  Registers->Cr4 = CpuReadCr4 ();
  if (HasDebugRegisters ()) {
    Registers->Dr0 = CpuReadDr (0);
    Registers->Dr1 = CpuReadDr (1);
    Registers->Dr2 = CpuReadDr (2);
    Registers->Dr3 = CpuReadDr (3);
    Registers->Dr6 = CpuReadDr (6);
    Registers->Dr7 = CpuReadDr (7);
  }
  CpuReadGdtr (&Registers->Gdtr);
  CpuReadIdtr (&Registers->Idtr);
  Registers->Tr = CpuReadTr ();
}

VOID RestoreVolatileRegisters (const CPU_VOLATILE_REGISTERS *Registers, BOOLEAN RestoreDebugRegisters) {
  CpuWriteCr0 (Registers->Cr0);
  CpuWriteCr3 (Registers->Cr3);
  CpuWriteCr4 (Registers->Cr4);
  if (RestoreDebugRegisters && HasDebugRegisters ()) {
    CpuWriteDr (0, Registers->Dr0);
    CpuWriteDr (1, Registers->Dr1);
    CpuWriteDr (2, Registers->Dr2);
    CpuWriteDr (3, Registers->Dr3);
    CpuWriteDr (6, Registers->Dr6);
    CpuWriteDr (7, Registers->Dr7);
  }
  CpuWriteGdtr (&Registers->Gdtr);
  CpuWriteIdtr (&Registers->Idtr);
  RestoreTaskRegister (Registers);
}

const CPU_VOLATILE_REGISTERS *ApVolatileRegisters (const CPU_MP_DATA *Mp, UINT32 Number) {
  const CPU_VOLATILE_REGISTERS *Own = &Mp->CpuData[Number].VolatileRegisters;
  if (Mp->InitFlag == ApInitReconfig || Own->Cr3 == 0) {
    return &Mp->CpuData[0].VolatileRegisters;
  }
  return Own;
}
