// Where an emulated adapter's frames go: an in-memory wire between two
// adapters (or an adapter and a test endpoint), a TAP device through
// /dev/net/tun, and a pcap tee that records every frame passing through
// another link.  Every queue is bounded: a flood drops frames, as a real
// link does, and Dropped counts them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using Frame = std::vector<uint8_t>;

class FrameLink {
 public:
  virtual ~FrameLink () = default;
  // Puts a whole frame on the link; false when it was dropped.
  virtual bool Send (const Frame &Out) = 0;
  // The next frame that arrived, if any; never waits.
  virtual bool Receive (Frame &In) = 0;
};

// The two ends of an in-memory wire: what one sends the other receives, in
// order, up to Capacity frames waiting per direction.
struct MemoryWire {
  static std::pair<std::shared_ptr<FrameLink>, std::shared_ptr<FrameLink>> Pair (size_t Capacity = 256);
};

// A TAP device of the process's network namespace, created (or attached)
// by name; frames carry no packet-information prefix.
class TapLink : public FrameLink {
 public:
  // Opens Name; Ok () tells whether it worked, Error () why not.
  explicit TapLink (const std::string &Name);
  ~TapLink () override;
  bool Ok () const { return Fd >= 0; }
  const std::string &Error () const { return Why; }
  bool Send (const Frame &Out) override;
  bool Receive (Frame &In) override;

 private:
  int Fd = -1;
  std::string Why;
};

// Writes every frame sent or received through Inner to a pcap file
// (Ethernet link type, microsecond stamps from the host clock).
class PcapTee : public FrameLink {
 public:
  PcapTee (std::shared_ptr<FrameLink> Inner, const std::string &Path);
  ~PcapTee () override;
  bool Send (const Frame &Out) override;
  bool Receive (Frame &In) override;

 private:
  void Write (const Frame &Data);
  std::shared_ptr<FrameLink> Inner;
  FILE *File = nullptr;
};

}  // namespace platform
