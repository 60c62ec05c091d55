// A PEI foundation instance for unit tests, without a whole run: a fresh
// machine, an IDT with its services cell, and a PEI heap in guest memory
// with the hand-off HOB at its start.  Services reach the real foundation
// code through the services pointer, as a module's would.
#pragma once

#include <cstdint>
#include <string>

#include "pei/core/pei_core.h"

class PeiBench {
 public:
  static constexpr uint64_t kHeapBase = 0x1000000;
  static constexpr uint64_t kIdtBase = 0x800100;

  // RamSize 0 keeps the machine's default RAM.  FreshMachine FALSE keeps
  // the current machine and its settings (a fuzz target's, set up once).
  explicit PeiBench (uint64_t HeapSize = 0x8000, uint64_t RamSize = 0, bool FreshMachine = true);

  PrivateData Private;
  EFI_SEC_PEI_HAND_OFF SecCoreData{};

  const EFI_PEI_SERVICES **Services () { return (const EFI_PEI_SERVICES **) &Private.ServicesInUse; }
  EFI_HOB_HANDOFF_INFO_TABLE *HandOff () { return Private.HobList.HandoffInformationTable; }
  uint64_t Guest (const void *Host);
  uint64_t Guest (uint64_t HostAddress) { return Guest ((const void *) (uintptr_t) HostAddress); }
  void *Ram (uint64_t GuestAddress);

  // What the debug port received since the last call.
  std::string TakeOutput ();
};
