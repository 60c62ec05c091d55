// The processor registers the PEI images touch beyond CPUID and MSRs: the
// interrupt flag, descriptor-table registers, control registers, XCRs, and
// the counts of cache, TLB and halt instructions.  Every change is also
// appended to Trace, so tests can check the order of a sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace machine {

struct DescriptorRegister {
  uint16_t Limit = 0;
  uint64_t Base = 0;
};

class CpuRegisters {
 public:
  bool InterruptsEnabled = false;
  DescriptorRegister Idtr;
  DescriptorRegister Gdtr;
  uint16_t Tr = 0;
  uint16_t Cs = 0x18;    // the 64-bit code selector of the SEC's GDT
  uint16_t Ss = 0x08;    // the flat data selector
  uint16_t Ds = 0x08;
  uint16_t Ldtr = 0;
  // Long mode with paging, protection and write protection; caches on.
  uint64_t Cr0 = 0x80010033;
  uint64_t Cr3 = 0;
  uint64_t Cr4 = 0x00000668;
  std::map<uint32_t, uint64_t> Xcr{{0, 0x7}};
  // DR0-DR7 with their reset values (DR4 and DR5 are not reachable).
  uint64_t Dr[8] = {0, 0, 0, 0, 0, 0, 0xFFFF0FF0, 0x400};

  uint64_t CacheFlushes = 0;  // wbinvd
  uint64_t TlbFlushes = 0;    // CR3 writes
  uint64_t Halts = 0;
  uint64_t VmgExits = 0;

  // rdrand: the values it hands out, in order, once the first
  // RdRandNotReady calls have found none ready; when the list runs out,
  // values from the host's random device.  Without CPUID 1 ECX bit 30 the
  // instruction faults.
  std::vector<uint64_t> RdRandValues;
  unsigned RdRandNotReady = 0;
  uint64_t RdRandCalls = 0;

  // The hypervisor's answer to VMGEXIT (the GHCB protocol).  Without one the
  // instruction faults, as it would outside an SEV-ES guest.
  std::function<void ()> VmgExitHandler;

  // Where CpuEnterProtectedMode left for (entry point, stack top), and
  // what a test runs in place of the 32-bit code there.
  struct ProtectedModeEntry {
    uint32_t EntryPoint = 0;
    uint32_t StackTop = 0;
  };
  std::vector<ProtectedModeEntry> ProtectedModeEntries;
  std::function<void (uint32_t EntryPoint, uint32_t StackTop)> OnProtectedModeEntry;
  // "cli", "sti", "lidt", "lgdt", "ltr", "cr0", "cr3", "cr4", "dr0"-"dr7",
  // "wbinvd", "hlt", "vmgexit", "rdrand", in execution order.
  std::vector<std::string> Trace;
  bool TraceEnabled = true;

  void Note (const char *Event) {
    if (TraceEnabled) {
      Trace.emplace_back (Event);
    }
  }
};

}  // namespace machine
