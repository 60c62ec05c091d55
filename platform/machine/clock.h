// The machine's virtual clock.  Time moves only when a test steps it or when
// the processor spins: every pause hint lets PauseStepNs pass, so a busy
// wait on a timer ends after a bounded number of turns whatever the host's
// speed.
#pragma once

#include <atomic>
#include <cstdint>

namespace machine {

class VirtualClock {
 public:
  // Atomic: with a host thread per processor every one of them may spin.
  std::atomic<uint64_t> Nanoseconds{0};
  uint64_t PauseStepNs = 1000;
  uint64_t HaltStepNs = 1000000;

  void Advance (uint64_t Ns) { Nanoseconds.fetch_add (Ns, std::memory_order_relaxed); }

  // Whole ticks of a counter of Hz since the clock started.
  uint64_t Ticks (uint64_t Hz) const {
    return static_cast<uint64_t> ((static_cast<unsigned __int128> (Nanoseconds.load (std::memory_order_relaxed)) * Hz) / 1000000000u);
  }
};

}  // namespace machine
