/*
 * Builds a PEI core instance on the emulated machine. RAM is sized first, then the IDT is cleared
 * and loaded, and only then is the core initialised on its heap.
 */
#include "platform/sec/pei_bench.h"

#include "base/hw.h"
#include "platform/machine/machine.h"

PeiBench::PeiBench (uint64_t HeapSize, uint64_t RamSize, bool FreshMachine) {
  if (FreshMachine) {
    machine::Reset ();
  }
  auto &Memory = machine::Current ().Memory;
  if (RamSize != 0) {
    Memory.Configure (RamSize);
  }
  // Also clears the eight bytes below the IDT, so a kept machine passes on no old services
  // pointer.
  Memory.Fill (kIdtBase - 8, 0x200 + 8, 0);
  IA32_DESCRIPTOR Idtr = {0x1FF, (UINTN) Memory.HostPointer (kIdtBase)};
  CpuWriteIdtr (&Idtr);
  SecCoreData.DataSize = sizeof (SecCoreData);
  SecCoreData.PeiTemporaryRamBase = Memory.HostPointer (kHeapBase, HeapSize);
  SecCoreData.PeiTemporaryRamSize = HeapSize;
  PeiCoreInitializeInstance (&Private, &SecCoreData);
}

uint64_t PeiBench::Guest (const void *Host) { return machine::Current ().Memory.GuestAddress (Host); }

void *PeiBench::Ram (uint64_t GuestAddress) { return machine::Current ().Memory.HostPointer (GuestAddress); }

std::string PeiBench::TakeOutput () {
  std::string Text;
  // Swapping with an empty string leaves the port's buffer empty for the next call.
  Text.swap (machine::Current ().Debug->Output);
  return Text;
}
