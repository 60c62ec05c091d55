// In-memory wires, TAP devices and the pcap tee.
#include "platform/net/link.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// Moves Ethernet frames between an adapter and a memory queue, a TAP device or another link,
// through the common Send and Receive calls, neither of which waits for a frame or for queue
// space. A memory wire is two bounded queues, each shared by both ends and guarded by its own
// lock. PcapTee wraps another link and logs frames on their way through.
struct WireQueue {
  std::mutex Lock;
  std::deque<Frame> Frames;
  size_t Capacity;
  uint64_t Dropped = 0;
};

class WireEnd : public FrameLink {
 public:
  WireEnd (std::shared_ptr<WireQueue> Out, std::shared_ptr<WireQueue> In) : Out (std::move (Out)), In (std::move (In)) {}
  bool Send (const Frame &Frame) override {
    std::lock_guard<std::mutex> Hold (Out->Lock);
    // A full queue refuses the new frame and keeps the older ones, so order is preserved. A
    // capacity of 0 drops every frame.
    if (Out->Frames.size () >= Out->Capacity) {
      Out->Dropped++;
      return false;
    }
    Out->Frames.push_back (Frame);
    return true;
  }
  bool Receive (Frame &Frame) override {
    std::lock_guard<std::mutex> Hold (In->Lock);
    if (In->Frames.empty ()) return false;
    Frame = std::move (In->Frames.front ());
    In->Frames.pop_front ();
    return true;
  }

 private:
  std::shared_ptr<WireQueue> Out, In;
};

}  // namespace

std::pair<std::shared_ptr<FrameLink>, std::shared_ptr<FrameLink>> MemoryWire::Pair (size_t Capacity) {
  auto AtoB = std::make_shared<WireQueue> ();
  auto BtoA = std::make_shared<WireQueue> ();
  AtoB->Capacity = BtoA->Capacity = Capacity;
  // The queues are crossed: the first end's outgoing queue is the second end's incoming one.
  // Shared ownership lets either end outlive the other.
  return {std::make_shared<WireEnd> (AtoB, BtoA), std::make_shared<WireEnd> (BtoA, AtoB)};
}

TapLink::TapLink (const std::string &Name) {
  Fd = open ("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    Why = std::string ("cannot open /dev/net/tun: ") + std::strerror (errno);
    return;
  }
  ifreq Request{};
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  // Copies at most 15 characters; the zeroed request supplies the terminator, and a longer name is
  // cut.
  std::strncpy (Request.ifr_name, Name.c_str (), IFNAMSIZ - 1);
  if (ioctl (Fd, TUNSETIFF, &Request) != 0) {
    // The error text is built before close, which could change errno.
    Why = std::string ("cannot attach TAP device ") + Name + ": " + std::strerror (errno);
    close (Fd);
    Fd = -1;
  }
}

TapLink::~TapLink () {
  if (Fd >= 0) close (Fd);
}

bool TapLink::Send (const Frame &Out) {
  return Fd >= 0 && write (Fd, Out.data (), Out.size ()) == (ssize_t) Out.size ();
}

bool TapLink::Receive (Frame &In) {
  if (Fd < 0) return false;
  // Each read returns one frame, so the buffer is made large first and then cut to the size that
  // arrived. With nothing waiting, the non-blocking read fails and In is left empty.
  In.resize (65536);
  ssize_t Got = read (Fd, In.data (), In.size ());
  if (Got <= 0) {
    In.clear ();
    return false;
  }
  In.resize ((size_t) Got);
  return true;
}

PcapTee::PcapTee (std::shared_ptr<FrameLink> Link, const std::string &Path) : Inner (std::move (Link)) {
  File = std::fopen (Path.c_str (), "wb");
  // Without a file the tee still forwards frames; Write just returns.
  if (File == nullptr) return;
  // Magic, version 2.4, zone 0, accuracy 0, snap length, link type 1 (Ethernet).
  const uint32_t Header[] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 1};
  std::fwrite (Header, sizeof (Header), 1, File);
}

PcapTee::~PcapTee () {
  if (File) std::fclose (File);
}

void PcapTee::Write (const Frame &Data) {
  if (File == nullptr) return;
  timeval Now;
  gettimeofday (&Now, nullptr);
  // The captured and original lengths are equal because frames are stored whole.
  const uint32_t Record[] = {(uint32_t) Now.tv_sec, (uint32_t) Now.tv_usec, (uint32_t) Data.size (), (uint32_t) Data.size ()};
  std::fwrite (Record, sizeof (Record), 1, File);
  std::fwrite (Data.data (), 1, Data.size (), File);
  // Flushing after each frame keeps the capture readable while the program runs or if it ends
  // abruptly.
  std::fflush (File);
}

bool PcapTee::Send (const Frame &Out) {
  // Logged before sending, so a frame the inner link then drops is still in the capture.
  Write (Out);
  return Inner->Send (Out);
}

bool PcapTee::Receive (Frame &In) {
  if (!Inner->Receive (In)) return false;
  Write (In);
  return true;
}

}  // namespace platform
