// Reassembly of the IPv4 driver against lwIP's ip4_reass on the same
// frames: a datagram of Count fragments of 1480 bytes, each frame copied
// into a fresh packet or pbuf, checked and collected, the datagram then
// released.  Debian's lwIP holds at most 10 fragments per datagram
// (IP_REASS_MAX_PBUFS), so the largest datagram (44 fragments, 65120 bytes) is measured for
// the driver alone.  Prints lwIP time / driver time: above 1 means the
// driver is faster.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/heap_pool.h"
#include "bench/ratio_reporter.h"
#include "net/ip/ip4/ip4_input.h"

extern "C" {
#include "lwip/init.h"
#include "lwip/ip4_frag.h"
#include "lwip/pbuf.h"
}

namespace {

constexpr uint32_t kPiece = 1480;

uint16_t Sum (const uint8_t *Data, size_t Len) {
  uint32_t Total = 0;
  for (size_t Index = 0; Index + 1 < Len; Index += 2) Total += (uint32_t) Data[Index] | ((uint32_t) Data[Index + 1] << 8);
  if (Len & 1) Total += Data[Len - 1];
  while (Total >> 16) Total = (Total & 0xFFFF) + (Total >> 16);
  return (uint16_t) Total;
}

// The frames of one datagram, in order.
std::vector<std::vector<uint8_t>> Frames (int Count, uint16_t Id) {
  std::vector<std::vector<uint8_t>> Out;
  for (int Index = 0; Index < Count; Index++) {
    bool More = Index + 1 < Count;
    std::vector<uint8_t> F = {0x45, 0, 0, 0, (uint8_t) (Id >> 8), (uint8_t) Id, 0, 0, 64, 17, 0, 0,
                              192, 0, 2, 1, 192, 0, 2, 2};
    uint16_t Total = 20 + kPiece;
    F[2] = (uint8_t) (Total >> 8);
    F[3] = (uint8_t) Total;
    uint16_t Field = (uint16_t) ((More ? 0x2000 : 0) | (Index * kPiece / 8));
    F[6] = (uint8_t) (Field >> 8);
    F[7] = (uint8_t) Field;
    uint16_t Check = (uint16_t) ~Sum (F.data (), 20);
    memcpy (&F[10], &Check, 2);
    F.resize (20 + kPiece, (uint8_t) Index);
    Out.push_back (F);
  }
  return Out;
}

void Ours (benchmark::State &State) {
  auto Set = Frames ((int) State.range (0), 7);
  IP4_ASSEMBLE_TABLE Table;
  Ip4InitAssembleTable (&Table);
  for (auto _ : State) {
    NET_PACKET *Whole = nullptr;
    for (const auto &F : Set) {
      NET_PACKET *Packet = NetPacketCreate ((UINT32) F.size ());
      memcpy (NetPacketClaimSpace (Packet, (UINT32) F.size (), FALSE), F.data (), F.size ());
      IP4_HEAD Head;
      const UINT8 *Options;
      UINT32 OptionLen;
      if (Ip4ParseHeader (Packet, FALSE, &Head, &Options, &OptionLen) != IP4_REFUSAL::None) {
        State.SkipWithError ("frame refused");
        NetPacketRelease (Packet);
        break;
      }
      IP4_REFUSAL Why;
      Whole = Ip4FragmentCollect (&Table, Packet, &Head, &Why);
    }
    if (Whole == nullptr) {
      State.SkipWithError ("datagram not reassembled");
      break;
    }
    benchmark::DoNotOptimize (Whole->TotalSize);
    NetPacketRelease (Whole);
  }
  Ip4CleanAssembleTable (&Table);
}

void Lwip (benchmark::State &State) {
  auto Set = Frames ((int) State.range (0), 7);
  for (auto _ : State) {
    pbuf *Whole = nullptr;
    for (const auto &F : Set) {
      pbuf *P = pbuf_alloc (PBUF_RAW, (u16_t) F.size (), PBUF_RAM);
      memcpy (P->payload, F.data (), F.size ());
      Whole = ip4_reass (P);
    }
    if (Whole == nullptr) {
      State.SkipWithError ("datagram not reassembled");
      break;
    }
    benchmark::DoNotOptimize (Whole->tot_len);
    pbuf_free (Whole);
  }
}

BENCHMARK (Ours)->Arg (2)->Arg (6)->Arg (10)->Arg (44);
BENCHMARK (Lwip)->Arg (2)->Arg (6)->Arg (10);

}  // namespace

int main (int argc, char **argv) {
  // The driver takes memory from the firmware's pool, as in an image; lwIP
  // from the host heap of its Debian build (MEM_LIBC_MALLOC).
  UseFirmwarePool ();
  lwip_init ();
  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  std::printf ("\nratios (lwIP ip4_reass time / driver time; above 1: the driver is faster)\n");
  for (int Count : {2, 6, 10}) {
    double A, B;
    std::string Suffix = "/" + std::to_string (Count);
    if (Reporter.Pair ("Ours" + Suffix, "Lwip" + Suffix, A, B)) {
      std::printf ("  %2d fragments: driver %9.1f ns  lwIP %9.1f ns  %s\n", Count, A, B,
                   Reporter.RatioText ("Ours" + Suffix, "Lwip" + Suffix).c_str ());
    }
  }
  return 0;
}
