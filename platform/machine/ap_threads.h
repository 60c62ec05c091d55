// The application processors as host threads.  Each AP is a thread with its
// own identity: its processor index (so its local APIC, its APIC ID in CPUID
// and its MSRs), and its own registers.  The local APICs' INIT and start-up
// IPIs reach it here: INIT resets it into the wait for a start-up IPI, and a
// start-up IPI runs the start-up code at the vector's page, which on the
// host is a stand-in that the processor-start-up library links (weak
// symbol ApStartupHostEntry): it checks that the page holds the real code,
// does what that code does and enters the AP's C routine.  HLT parks the
// thread until the next INIT.
//
// INIT cannot stop a host thread where it stands: an AP takes it at its next
// pause or halt (every wait loop of the firmware pauses), and leaves the
// frames it was in as a processor's reset would.
//
// Time: the virtual clock stands still while an AP that took a start-up IPI
// has not yet paused or halted, so a boot processor spinning on a time-out
// cannot outrun host threads that the host has not scheduled yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/machine/cpu_state.h"
#include "platform/machine/local_apic.h"

namespace machine {

class Machine;

class ApThreads {
 public:
  explicit ApThreads (Machine &Owner);
  ~ApThreads ();
  ApThreads (const ApThreads &) = delete;
  ApThreads &operator= (const ApThreads &) = delete;

  // Delivers one interrupt command (LocalApics::OnIpi).
  void Deliver (const IpiRecord &Ipi);

  // Every AP thread leaves at its next pause or halt and is joined.
  void PowerOff ();

  // The hardware seam of the calling thread (hw_host*.cpp).  Pause: FALSE
  // when the clock must stand (see above); on an AP with an INIT pending it
  // does not return.  Halt on an AP thread waits for INIT and does not
  // return; TRUE when the caller is not an AP thread (the halt is the
  // machine's ordinary one).
  bool PauseMayAdvanceClock ();
  bool HaltOnApThread ();

  // The calling thread takes processor Index (the host side of a role
  // exchange: the registers stay with the thread, the processor changes).
  void TakeProcessor (unsigned Index);

  // Tests: run in place of the start-up code's stand-in with the page's
  // address; when it returns the AP halts.  Set before the first SIPI.
  std::function<void (uint64_t PageAddress)> StartupCode;

  // Observations: how many start-up IPIs started an AP, and INITs taken.
  unsigned Startups () const { return StartupCount.load (); }
  unsigned Inits () const { return InitCount.load (); }

 private:
  struct Slot {
    unsigned Processor = 0;
    std::thread Thread;
    CpuRegisters Regs;
    bool Running = false;     // executing start-up code or firmware
    int Vector = -1;          // a start-up IPI taken and not yet begun
    std::atomic<bool> InitPending{false};
    std::atomic<bool> Starting{false};
    std::jmp_buf ResetPoint;
  };

  void ThreadMain (Slot *S);
  Slot &SlotFor (unsigned Processor);
  void Init (unsigned Processor);
  void Startup (unsigned Processor, uint32_t Vector);
  void EndStarting (Slot *S);
  void EndOwnStart (Slot *S);
  [[noreturn]] void Escape (Slot *S);

  Machine &Owner;
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Off = false;
  std::vector<std::unique_ptr<Slot>> Slots;  // by processor index at creation
  std::vector<Slot *> Host;                  // the slot running each processor; null: the main thread's
  unsigned MainProcessor = 0;                // the processor the main thread runs
  std::atomic<int> StartingCount{0};
  std::atomic<unsigned> StartupCount{0};
  std::atomic<unsigned> InitCount{0};
};

// Presents Count processors as QEMU's -smp Count does: APIC IDs 0 to
// Count - 1 (x2APIC IDs above 255), the boot and possible counts in fw_cfg,
// the topology leaves (one thread per core, Count cores in a package), the
// APs' power-on MSRs from processor 0's now, and a host thread per AP.
void PresentProcessors (Machine &M, unsigned Count);

}  // namespace machine
