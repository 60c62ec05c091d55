// The processors' local APICs: one register page per processor behind the
// xAPIC window at 0xFEE00000 and the x2APIC MSRs 0x800-0x8FF, the APIC base
// MSR 0x1B, and the interrupt command register, whose writes are recorded as
// IPIs and handed to whoever models the other processors.
//
// Which processor is asking is a per-thread index (SetCurrentProcessor), so
// that each host thread of the multi-processor tier sees its own APIC and its
// own APIC ID in CPUID.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/machine/mmio.h"

namespace machine {

// One interrupt command as the sender wrote it.
struct IpiRecord {
  unsigned From;          // processor index of the sender
  uint32_t Destination;   // APIC ID (ignored with a shorthand)
  uint32_t Command;       // the low command word: vector, delivery mode, shorthand
  bool X2Apic;            // sent through MSR 0x830
  uint32_t HighWordAtSend;  // xAPIC: the command-high register when the low word was written
  uint64_t TimeNs;          // the machine's virtual time at the send
};

class LocalApics : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFEE00000;
  static constexpr uint32_t kBaseMsr = 0x1B;

  struct Apic {
    uint32_t ApicId = 0;
    uint64_t BaseMsr = 0;                 // bit 8 BSP, bit 10 x2APIC, bit 11 enable
    std::map<uint32_t, uint32_t> Regs;    // by xAPIC offset
    unsigned BusyLeft = 0;                // reads of command-low still showing delivery pending
  };

  LocalApics () { SetProcessors ({0}); }

  // Processor 0 is the boot processor.  Every APIC starts enabled in xAPIC
  // mode with the reset values of its registers.
  void SetProcessors (const std::vector<uint32_t> &ApicIds);
  std::size_t Count () const { return Cpus.size (); }
  Apic &Processor (unsigned Index) { return Cpus.at (Index); }

  // The calling thread's processor (0 unless set).
  static void SetCurrentProcessor (unsigned Index);
  static unsigned CurrentProcessor ();
  Apic &Current () { return Cpus.at (CurrentProcessor ()); }

  // After each command the delivery-status bit reads as pending this many
  // times, so senders must wait for it.
  unsigned BusyReads = 0;

  std::vector<IpiRecord> Ipis;                 // every command, in order
  std::function<void (const IpiRecord &)> OnIpi;  // delivery to the other processors

  uint64_t Read (uint64_t Address, unsigned Width) override;
  void Write (uint64_t Address, unsigned Width, uint64_t Value) override;

  // The APIC's MSRs; FALSE for an MSR that is not the APIC's.  An x2APIC
  // register outside x2APIC mode is a general-protection fault.
  bool ReadMsr (uint32_t Index, uint64_t &Value);
  bool WriteMsr (uint32_t Index, uint64_t Value);

 private:
  std::vector<Apic> Cpus;
  std::recursive_mutex Lock;
  uint32_t ReadRegister (Apic &Cpu, uint32_t Offset, bool X2);
  void WriteRegister (Apic &Cpu, uint32_t Offset, uint32_t Value);
  Apic &Window (uint64_t Address, unsigned Width, uint32_t &Offset);
  bool X2Register (Apic &Cpu, uint32_t Index, const char *What, uint32_t &Offset);
  void Send (Apic &Cpu, uint32_t Destination, uint32_t Command, bool X2, uint32_t High);
};

}  // namespace machine
