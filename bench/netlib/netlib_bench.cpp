// Checksums and clone, slice, duplicate and copy-out of the network support
// library against lwIP's inet_chksum_pbuf and pbuf routines on the same
// 1500-byte data split into 1, 3 and 8 ranges, and copy-out and duplicate
// against one rep movsb of the same bytes.  Copy-out and duplicate run
// twice: over ranges that follow one another in memory (one buffer cut in
// pieces) and over ranges 64 bytes apart (pieces from separate buffers, as
// a reassembled datagram has them), which no copy can join.  Prints the ratio (alternative
// time / netlib time) of each pair measured in this run, interleaved: above
// 1 means the library is faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/heap_pool.h"
#include "bench/ratio_reporter.h"
#include "bench/string_instructions.h"
#include "foundation/uefi/uefi_lib.h"
#include "net/ip/netlib/net_buffer.h"

#if NETLIB_BENCH_LWIP
extern "C" {
#include "lwip/inet_chksum.h"
#include "lwip/init.h"
#include "lwip/pbuf.h"
}
static const char *const kAlternative = "lwIP";
#else
static const char *const kAlternative = "reference";
#endif

namespace {

constexpr uint32_t kFrame = 1500;
constexpr uint32_t kGap = 64;
alignas (64) uint8_t gData[kFrame + 8 * kGap + 64];

std::vector<uint32_t> Split (int Ranges) {
  std::vector<uint32_t> Sizes (Ranges, kFrame / Ranges);
  Sizes.back () += kFrame % Ranges;
  return Sizes;
}

VOID EFIAPI NoFree (VOID *) {}

// One packet over the data, one range per piece; odd piece sizes put the
// later ranges at odd offsets, so the swap path is measured too.  Apart,
// a gap of kGap bytes follows every piece.
NET_PACKET *MakePacket (int Ranges, bool Apart = false) {
  std::vector<NET_EXT_FRAGMENT> Table;
  uint32_t At = 0;
  for (uint32_t Size : Split (Ranges)) {
    Table.push_back ({Size, gData + At});
    At += Size + (Apart ? kGap : 0);
  }
  return NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), 0, 0, NoFree, nullptr);
}

#if NETLIB_BENCH_LWIP
pbuf *MakeChain (int Ranges, bool Apart = false) {
  pbuf *Head = nullptr;
  uint32_t At = 0;
  for (uint32_t Size : Split (Ranges)) {
    pbuf *Piece = pbuf_alloc_reference (gData + At, (u16_t) Size, PBUF_REF);
    At += Size + (Apart ? kGap : 0);
    if (Head == nullptr) {
      Head = Piece;
    } else {
      pbuf_cat (Head, Piece);
    }
  }
  return Head;
}
#else
uint16_t ReferenceSum (const uint8_t *Data, size_t Len) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index + 1 < Len; Index += 2) Sum += (uint32_t) Data[Index] | ((uint32_t) Data[Index + 1] << 8);
  if (Len & 1) Sum += Data[Len - 1];
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (uint16_t) Sum;
}
#endif

// Checksums ----------------------------------------------------------------------

void NetlibChecksum (benchmark::State &State) {
  NET_PACKET *Packet = MakePacket ((int) State.range (0));
  for (auto _ : State) benchmark::DoNotOptimize (NetPacketChecksum (Packet));
  NetPacketRelease (Packet);
}

void AltChecksum (benchmark::State &State) {
#if NETLIB_BENCH_LWIP
  pbuf *Chain = MakeChain ((int) State.range (0));
  for (auto _ : State) benchmark::DoNotOptimize (inet_chksum_pbuf (Chain));
  pbuf_free (Chain);
#else
  for (auto _ : State) benchmark::DoNotOptimize (ReferenceSum (gData, kFrame));
#endif
}

// Sharing and copying --------------------------------------------------------------

void NetlibClone (benchmark::State &State) {
  NET_PACKET *Packet = MakePacket ((int) State.range (0));
  for (auto _ : State) {
    NET_PACKET *Clone = NetPacketClone (Packet);
    benchmark::DoNotOptimize (Clone);
    NetPacketRelease (Clone);
  }
  NetPacketRelease (Packet);
}

// lwIP shares a packet by taking a reference to its chain (pbuf_ref), as a
// clone shares the vector; releasing it drops the reference again.
void AltClone (benchmark::State &State) {
#if NETLIB_BENCH_LWIP
  pbuf *Chain = MakeChain ((int) State.range (0));
  for (auto _ : State) {
    pbuf_ref (Chain);
    benchmark::DoNotOptimize (Chain);
    pbuf_free (Chain);
  }
  pbuf_free (Chain);
#else
  for (auto _ : State) {
    void *Copy = std::malloc (256);
    benchmark::DoNotOptimize (Copy);
    std::free (Copy);
  }
#endif
}

// Bytes 100..1099: a middle slice, as a fragment or a TCP segment is cut.
void NetlibSlice (benchmark::State &State) {
  NET_PACKET *Packet = MakePacket ((int) State.range (0));
  for (auto _ : State) {
    NET_PACKET *Slice = NetPacketSlice (Packet, 100, 1000, 0);
    benchmark::DoNotOptimize (Slice);
    NetPacketRelease (Slice);
  }
  NetPacketRelease (Packet);
}

// lwIP has one pbuf per range: a window is a reference pbuf over each piece
// that meets it, and the shared data is held by a reference to the chain
// (pbuf_ref), as a slice holds the vector.
void AltSlice (benchmark::State &State) {
#if NETLIB_BENCH_LWIP
  std::vector<uint32_t> Sizes = Split ((int) State.range (0));
  pbuf *Chain = MakeChain ((int) State.range (0));
  for (auto _ : State) {
    pbuf_ref (Chain);
    pbuf *Head = nullptr;
    uint32_t At = 0;
    for (uint32_t Size : Sizes) {
      uint32_t Start = std::max (At, 100u), End = std::min (At + Size, 1100u);
      if (Start < End) {
        pbuf *Piece = pbuf_alloc_reference (gData + Start, (u16_t) (End - Start), PBUF_REF);
        if (Head == nullptr) Head = Piece; else pbuf_cat (Head, Piece);
      }
      At += Size;
    }
    benchmark::DoNotOptimize (Head);
    pbuf_free (Head);
    pbuf_free (Chain);
  }
  pbuf_free (Chain);
#else
  for (auto _ : State) benchmark::DoNotOptimize (gData + 100);
#endif
}

void NetlibCopyOut (benchmark::State &State) {
  NET_PACKET *Packet = MakePacket ((int) State.range (0), State.range (1) != 0);
  alignas (64) static uint8_t Out[kFrame];
  for (auto _ : State) {
    benchmark::DoNotOptimize (NetPacketCopyOut (Packet, 0, kFrame, Out));
    benchmark::ClobberMemory ();
  }
  NetPacketRelease (Packet);
}

void AltCopyOut (benchmark::State &State) {
  alignas (64) static uint8_t Out[kFrame];
#if NETLIB_BENCH_LWIP
  pbuf *Chain = MakeChain ((int) State.range (0), State.range (1) != 0);
  for (auto _ : State) {
    benchmark::DoNotOptimize (pbuf_copy_partial (Chain, Out, kFrame, 0));
    benchmark::ClobberMemory ();
  }
  pbuf_free (Chain);
#else
  for (auto _ : State) {
    std::memcpy (Out, gData, kFrame);
    benchmark::ClobberMemory ();
  }
#endif
}

void NetlibDuplicate (benchmark::State &State) {
  NET_PACKET *Packet = MakePacket ((int) State.range (0), State.range (1) != 0);
  for (auto _ : State) {
    NET_PACKET *Copy = NetPacketDuplicate (Packet, 0);
    benchmark::DoNotOptimize (Copy);
    NetPacketRelease (Copy);
  }
  NetPacketRelease (Packet);
}

void AltDuplicate (benchmark::State &State) {
#if NETLIB_BENCH_LWIP
  pbuf *Chain = MakeChain ((int) State.range (0), State.range (1) != 0);
  for (auto _ : State) {
    pbuf *Copy = pbuf_clone (PBUF_RAW, PBUF_RAM, Chain);
    benchmark::DoNotOptimize (Copy);
    pbuf_free (Copy);
  }
  pbuf_free (Chain);
#else
  for (auto _ : State) {
    void *Copy = std::malloc (kFrame);
    std::memcpy (Copy, gData, kFrame);
    benchmark::DoNotOptimize (Copy);
    std::free (Copy);
  }
#endif
}

// The limit of a copy without vector registers: one rep movsb of the frame.
void RepMovsbFrame (benchmark::State &State) {
  alignas (64) static uint8_t Out[kFrame];
  for (auto _ : State) {
    RepMovsb (Out, gData, kFrame);
    benchmark::ClobberMemory ();
  }
}
BENCHMARK (RepMovsbFrame);

// The limit of a duplicate, which must also make its two blocks (the
// packet record and one block for vector and data): the same rep movsb
// with those two pool requests through gBS and their release.
void RepMovsbWithBlocks (benchmark::State &State) {
  UINTN RecordSize = sizeof (NET_PACKET) + sizeof (NET_BLOCK_RANGE);
  UINTN BlockSize = sizeof (NET_PACKET_VECTOR) + sizeof (NET_VECTOR_BLOCK) + kFrame;
  for (auto _ : State) {
    VOID *Record = PoolAlloc (RecordSize);
    UINT8 *Block = (UINT8 *) PoolAlloc (BlockSize);
    RepMovsb (Block + (BlockSize - kFrame), gData, kFrame);
    benchmark::DoNotOptimize (Record);
    benchmark::ClobberMemory ();
    PoolFree (Block);
    PoolFree (Record);
  }
}
BENCHMARK (RepMovsbWithBlocks);

#define PAIR(Name)                                     \
  BENCHMARK (Netlib##Name)->Arg (1)->Arg (3)->Arg (8); \
  BENCHMARK (Alt##Name)->Arg (1)->Arg (3)->Arg (8)

// The copying pairs, over adjoining ranges (0) and ranges apart (1).
#define COPY_PAIR(Name)                                            \
  BENCHMARK (Netlib##Name)->ArgsProduct ({{1, 3, 8}, {0, 1}}); \
  BENCHMARK (Alt##Name)->ArgsProduct ({{1, 3, 8}, {0, 1}})

PAIR (Checksum);
PAIR (Clone);
PAIR (Slice);
COPY_PAIR (CopyOut);
COPY_PAIR (Duplicate);

}  // namespace

int main (int argc, char **argv) {
  // The library's pool is the firmware's (one region, size classes), as in
  // an image; lwIP keeps the host heap of its Debian build
  // (MEM_LIBC_MALLOC).
  UseFirmwarePool ();
  for (uint32_t Index = 0; Index < sizeof (gData); Index++) gData[Index] = (uint8_t) (Index * 131 + 7);
#if NETLIB_BENCH_LWIP
  lwip_init ();
#endif
  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);

  std::printf ("\nratios (%s time / netlib time; above 1: netlib faster)\n", kAlternative);
  for (const char *Name : {"Checksum", "Clone", "Slice", "CopyOut", "Duplicate"}) {
    bool Copying = (std::string (Name) == "CopyOut") || (std::string (Name) == "Duplicate");
    for (int Apart : {0, 1}) {
      if (!Copying && Apart) continue;
      for (int Ranges : {1, 3, 8}) {
        std::string Suffix = "/" + std::to_string (Ranges) + (Copying ? "/" + std::to_string (Apart) : "");
        std::string Ours = std::string ("Netlib") + Name + Suffix, Theirs = std::string ("Alt") + Name + Suffix;
        double A, B;
        if (Reporter.Pair (Ours, Theirs, A, B)) {
          std::printf ("  %-10s %d range(s)%s: netlib %8.1f ns  %s %8.1f ns  %s\n", Name, Ranges,
                       Apart ? " apart" : "      ", A, kAlternative, B, Reporter.RatioText (Ours, Theirs).c_str ());
        }
      }
    }
  }
  // Both limits and both layouts for the copying cases.
  struct Limit {
    const char *Title, *Name, *Case;
  };
  for (const Limit &L : {Limit{"against one rep movsb of the 1500 bytes (rep movsb time / netlib time; 1 is the limit)",
                               "CopyOut", "RepMovsbFrame"},
                         Limit{"", "Duplicate", "RepMovsbFrame"},
                         Limit{"duplicate against one rep movsb with the two pool blocks a duplicate needs", "Duplicate",
                               "RepMovsbWithBlocks"}}) {
    if (L.Title[0] != 0) std::printf ("\n%s\n", L.Title);
    for (int Apart : {0, 1}) {
      for (int Ranges : {1, 3, 8}) {
        std::string Ours = std::string ("Netlib") + L.Name + "/" + std::to_string (Ranges) + "/" + std::to_string (Apart);
        double A, B;
        if (Reporter.Pair (Ours, L.Case, A, B)) {
          std::printf ("  %-10s %d range(s)%s: netlib %8.1f ns  limit %8.1f ns  %s\n", L.Name, Ranges,
                       Apart ? " apart" : "      ", A, B, Reporter.RatioText (Ours, L.Case).c_str ());
        }
      }
    }
  }
  return 0;
}
