// The foundation's memory routines against glibc's memcpy, memset and
// memcmp at 64 B, 4 KiB and 1 MiB.  Prints glibc time / foundation time
// (above 1: the foundation is faster).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ratio_reporter.h"
#include "foundation/base/memory.h"

namespace {

constexpr size_t kMaximum = 1 << 20;
UINT8 *gSource;
UINT8 *gDestination;

void OursCopy (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    MemCopy (gDestination, gSource, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}
void GlibcCopy (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    memcpy (gDestination, gSource, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}

void OursZero (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    MemZero (gDestination, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}
void GlibcZero (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    memset (gDestination, 0, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}

// Equal buffers: the whole length is compared.
void OursCompare (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  memcpy (gDestination, gSource, Size);
  for (auto _ : State) {
    benchmark::DoNotOptimize (MemCompare (gDestination, gSource, Size));
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}
void GlibcCompare (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  memcpy (gDestination, gSource, Size);
  for (auto _ : State) {
    benchmark::DoNotOptimize (memcmp (gDestination, gSource, Size));
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}

#define SIZES ->Arg (64)->Arg (4096)->Arg (kMaximum)
BENCHMARK (OursCopy) SIZES;
BENCHMARK (GlibcCopy) SIZES;
BENCHMARK (OursZero) SIZES;
BENCHMARK (GlibcZero) SIZES;
BENCHMARK (OursCompare) SIZES;
BENCHMARK (GlibcCompare) SIZES;

}  // namespace

int main (int argc, char **argv) {
  gSource = static_cast<UINT8 *> (aligned_alloc (64, kMaximum));
  gDestination = static_cast<UINT8 *> (aligned_alloc (64, kMaximum));
  for (size_t I = 0; I < kMaximum; ++I) gSource[I] = (UINT8) (I * 131 + 7);
  memset (gDestination, 1, kMaximum);

  benchmark::Initialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  std::printf ("\nratios (glibc time / foundation time; above 1: the foundation is faster)\n");
  for (const char *Pair : {"Copy", "Zero", "Compare"}) {
    for (size_t Size : {(size_t) 64, (size_t) 4096, kMaximum}) {
      std::string Suffix = "/" + std::to_string (Size);
      Reporter.PrintRatio (std::string (Pair) + Suffix, std::string ("Ours") + Pair + Suffix,
                           std::string ("Glibc") + Pair + Suffix);
    }
  }
  return 0;
}
