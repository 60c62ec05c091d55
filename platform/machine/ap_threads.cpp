// Application processors as host threads: INIT and start-up IPIs, halts,
// the start-up stand-in and the role exchange's change of processor.
#include "platform/machine/ap_threads.h"

#include <cstdio>

#include "base/hw.h"
#include "pei/mp/mp_host.h"
#include "platform/machine/fw_cfg.h"
#include "platform/machine/machine.h"

// The start-up code's stand-in, when the processor start-up library is
// linked (pei/mp/mp_host_startup.cpp).
extern "C" BOOLEAN EFIAPI ApStartupHostEntry (UINT64 BufferAddress, UINT32 Bist) __attribute__ ((weak));

namespace machine {

namespace {

thread_local CpuRegisters *tRegs = nullptr;
thread_local void *tSlot = nullptr;  // the calling AP thread's slot

constexpr uint32_t kDeliveryMode = 0x700;
constexpr uint32_t kInit = 0x500;
constexpr uint32_t kStartup = 0x600;
constexpr uint32_t kLevelAssert = 1u << 14;
constexpr uint32_t kTriggerLevel = 1u << 15;
constexpr uint32_t kShorthand = 3u << 18;
constexpr uint32_t kSelf = 1u << 18;
constexpr uint32_t kAllIncludingSelf = 2u << 18;
constexpr uint32_t kAllExcludingSelf = 3u << 18;
constexpr uint32_t kEferMsr = 0xC0000080;

// An AP after INIT: real mode, caches on, paging off, interrupts off.
CpuRegisters ResetRegisters () {
  CpuRegisters Regs;
  Regs.Cr0 = 0x60000010;
  Regs.Cr3 = 0;
  Regs.Cr4 = 0;
  Regs.Cs = 0;
  Regs.Ss = 0;
  Regs.Ds = 0;
  Regs.Idtr = {0x3FF, 0};
  Regs.Gdtr = {0xFFFF, 0};
  Regs.Xcr = {{0, 0x1}};
  return Regs;
}

}  // namespace

CpuRegisters &ThisCpu () { return tRegs != nullptr ? *tRegs : Current ().Regs; }

ApThreads::ApThreads (Machine &Owner) : Owner (Owner) { Host.assign (Owner.Apics->Count (), nullptr); }

ApThreads::~ApThreads () { PowerOff (); }

void ApThreads::PowerOff () {
  {
    std::lock_guard<std::mutex> Guard (Mutex);
    Off = true;
    for (auto &S : Slots) {
      S->InitPending = true;
    }
  }
  Wake.notify_all ();
  for (auto &S : Slots) {
    if (S->Thread.joinable ()) {
      S->Thread.join ();
    }
  }
}

// The slot of the thread running Processor, made (with its thread waiting
// for a start-up IPI) on first use.  Called with Mutex held.
ApThreads::Slot &ApThreads::SlotFor (unsigned Processor) {
  if (Host[Processor] == nullptr) {
    auto S = std::make_unique<Slot> ();
    S->Processor = Processor;
    S->Regs = ResetRegisters ();
    Slot *Raw = S.get ();
    Host[Processor] = Raw;
    Slots.push_back (std::move (S));
    Raw->Thread = std::thread (&ApThreads::ThreadMain, this, Raw);
  }
  return *Host[Processor];
}

void ApThreads::Init (unsigned Processor) {
  Slot &S = SlotFor (Processor);
  ++InitCount;
  if (S.Vector >= 0) {
    // A start-up IPI it had not begun yet is forgotten with the reset.
    S.Vector = -1;
    if (S.Starting.exchange (false)) {
      --StartingCount;
    }
  }
  if (S.Running) {
    S.InitPending = true;
  }
}

// A start-up IPI counts only in the wait for one: after power-on or INIT,
// and before another start-up IPI was taken.
void ApThreads::Startup (unsigned Processor, uint32_t Vector) {
  Slot &S = SlotFor (Processor);
  bool Waiting = !S.Running || S.InitPending;
  if (!Waiting || S.Vector >= 0) {
    return;
  }
  S.Vector = static_cast<int> (Vector);
  S.Starting = true;
  ++StartingCount;
}

void ApThreads::Deliver (const IpiRecord &Ipi) {
  uint32_t Mode = Ipi.Command & kDeliveryMode;
  if (Mode != kInit && Mode != kStartup) {
    return;  // fixed, NMI, SMI ... are not modelled
  }
  // The de-assert form of INIT (level, trigger level) does nothing on
  // processors after the P6 family.
  if (Mode == kInit && (Ipi.Command & kLevelAssert) == 0 && (Ipi.Command & kTriggerLevel) != 0) {
    return;
  }
  auto &Apics = *Owner.Apics;
  std::vector<unsigned> Targets;
  uint32_t Shorthand = Ipi.Command & kShorthand;
  for (unsigned Index = 0; Index < Apics.Count (); ++Index) {
    bool Match = Shorthand == kSelf ? Index == Ipi.From
               : Shorthand == kAllIncludingSelf ? true
               : Shorthand == kAllExcludingSelf ? Index != Ipi.From
               : Apics.Processor (Index).ApicId == (Ipi.X2Apic ? Ipi.Destination : (Ipi.Destination & 0xFF));
    if (Match) {
      Targets.push_back (Index);
    }
  }
  {
    std::lock_guard<std::mutex> Guard (Mutex);
    if (Off) {
      return;
    }
    for (unsigned Index : Targets) {
      if (Index == MainProcessor) {
        char Text[96];
        std::snprintf (Text, sizeof Text, "%s to processor %u, which runs the boot path: not modelled",
                       Mode == kInit ? "INIT" : "start-up IPI", Index);
        Owner.Fault (Text);
      }
      if (Mode == kInit) {
        Init (Index);
      } else {
        Startup (Index, Ipi.Command & 0xFF);
      }
    }
  }
  Wake.notify_all ();
}

void ApThreads::EndStarting (Slot *S) {
  if (S->Starting.exchange (false)) {
    --StartingCount;
  }
}

// The calling AP has run to a wait: its start is over, unless the flag is
// already a later start-up IPI's (taken after INIT, not yet begun).  Called
// with Mutex held.
void ApThreads::EndOwnStart (Slot *S) {
  if (S->Vector < 0) {
    EndStarting (S);
  }
}

void ApThreads::Escape (Slot *S) { std::longjmp (S->ResetPoint, 1); }

void ApThreads::ThreadMain (Slot *S) {
  tSlot = S;
  tRegs = &S->Regs;
  for (;;) {
    uint32_t Vector;
    {
      std::unique_lock<std::mutex> Guard (Mutex);
      Wake.wait (Guard, [&] { return Off || (S->Vector >= 0 && !S->Running); });
      if (Off) {
        EndStarting (S);
        return;
      }
      Vector = static_cast<uint32_t> (S->Vector);
      S->Vector = -1;
      S->Running = true;
      S->InitPending = false;
      LocalApics::SetCurrentProcessor (S->Processor);
    }
    // INIT reset the registers and EFER; the MTRRs and the rest stay.
    S->Regs = ResetRegisters ();
    Owner.Cpu.SetMsrOf (S->Processor, kEferMsr, 0);
    ++StartupCount;
    if (setjmp (S->ResetPoint) == 0) {
      if (StartupCode) {
        StartupCode (static_cast<uint64_t> (Vector) << 12);
        HaltOnApThread ();
      }
      if (ApStartupHostEntry == nullptr) {
        Owner.Fault ("start-up IPI: no stand-in for the start-up code is linked");
      }
      ApStartupHostEntry (static_cast<uint64_t> (Vector) << 12, 0);
      char Text[96];
      std::snprintf (Text, sizeof Text, "start-up IPI to page 0x%X, which holds no start-up code", Vector << 12);
      Owner.Fault (Text);
    }
    // Back here through INIT (or the power going off).
    std::lock_guard<std::mutex> Guard (Mutex);
    EndOwnStart (S);
    S->Running = false;
    S->InitPending = false;
  }
}

bool ApThreads::PauseMayAdvanceClock () {
  auto *S = static_cast<Slot *> (tSlot);
  if (S != nullptr) {
    if (S->InitPending) {
      Escape (S);
    }
    if (S->Starting) {
      std::lock_guard<std::mutex> Guard (Mutex);
      EndOwnStart (S);
    }
  }
  if (StartingCount.load () > 0) {
    std::this_thread::yield ();
    return false;
  }
  return true;
}

bool ApThreads::HaltOnApThread () {
  auto *S = static_cast<Slot *> (tSlot);
  if (S == nullptr) {
    return false;
  }
  {
    std::unique_lock<std::mutex> Guard (Mutex);
    EndOwnStart (S);
    Wake.wait (Guard, [&] { return S->InitPending.load (); });
  }
  Escape (S);
}

void ApThreads::TakeProcessor (unsigned Index) {
  std::lock_guard<std::mutex> Guard (Mutex);
  auto *S = static_cast<Slot *> (tSlot);
  if (S != nullptr) {
    S->Processor = Index;
  } else {
    MainProcessor = Index;
  }
  Host[Index] = S;
  LocalApics::SetCurrentProcessor (Index);
}

void PresentProcessors (Machine &M, unsigned Count) {
  std::vector<uint32_t> Ids;
  for (unsigned Index = 0; Index < Count; ++Index) {
    Ids.push_back (Index);
  }
  M.Apics->SetProcessors (Ids);
  M.Config->SetCpuCounts (static_cast<uint16_t> (Count), static_cast<uint16_t> (Count));
  // One thread per core: leaf 0xB's thread level has no bits, its core
  // level all that the highest ID needs; leaf 1 counts at most 255.
  unsigned CoreBits = 0;
  while ((1u << CoreBits) < Count) {
    ++CoreBits;
  }
  auto One = M.Cpu.CpuId (1, 0);
  One.Ebx = (One.Ebx & 0xFF00FFFF) | ((Count > 255 ? 255u : Count) << 16);
  One.Edx |= 1u << 28;   // more than one logical processor
  One.Ecx |= 1u << 21;   // x2APIC
  M.Cpu.SetLeaf (1, 0, One);
  M.Cpu.SetLeaf (0xB, 0, {0, 1, 0x100, 0});
  M.Cpu.SetLeaf (0xB, 1, {CoreBits, Count, 0x201, 0});
  M.Cpu.SetLeaf (0xB, 2, {0, 0, 2, 0});
  M.Cpu.SnapshotResetMsrs ();
  if (M.Aps) {
    M.Aps->PowerOff ();
  }
  M.Aps.reset ();
  if (Count > 1) {
    M.Aps = std::make_shared<ApThreads> (M);
    ApThreads *Aps = M.Aps.get ();
    M.Apics->OnIpi = [Aps] (const IpiRecord &Ipi) { Aps->Deliver (Ipi); };
  }
}

}  // namespace machine

extern "C" UINT32 MachineProcessorIndex (VOID) { return machine::LocalApics::CurrentProcessor (); }

extern "C" VOID MachineTakeProcessor (UINT32 Index) {
  auto &Aps = machine::Current ().Aps;
  if (Aps) {
    Aps->TakeProcessor (Index);
  } else {
    machine::LocalApics::SetCurrentProcessor (Index);
  }
}
