// The foundation's memory routines against glibc's memcpy, memset and
// memcmp at 64 B, 4 KiB and 1 MiB, and against the bare string
// instructions around the lengths at which the routines switch to them.
// Prints glibc time / foundation time (above 1: the foundation is faster).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/string_instructions.h"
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

// The string instructions alone, to place the thresholds at which the
// routines switch to them: below a threshold ours should win, above it
// the two should agree.
void StringCopy (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    RepMovsb (gDestination, gSource, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}
void StringZero (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  for (auto _ : State) {
    RepStosb (gDestination, 0, Size);
    benchmark::ClobberMemory ();
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}
void StringCompare (benchmark::State &State) {
  size_t Size = (size_t) State.range (0);
  memcpy (gDestination, gSource, Size);
  for (auto _ : State) {
    benchmark::DoNotOptimize (RepeCmpsb (gDestination, gSource, Size));
  }
  State.SetBytesProcessed ((int64_t) State.iterations () * (int64_t) Size);
}

constexpr size_t kSizes[] = {64, 4096, kMaximum};
constexpr size_t kThresholdSizes[] = {256, 512, 1024, 2048};
#define SIZES ->Arg (64)->Arg (256)->Arg (512)->Arg (1024)->Arg (1536)->Arg (2048)->Arg (4096)->Arg (kMaximum)
#define THRESHOLD_SIZES ->Arg (256)->Arg (512)->Arg (1024)->Arg (2048)
BENCHMARK (OursCopy) SIZES;
BENCHMARK (GlibcCopy) SIZES;
BENCHMARK (StringCopy) THRESHOLD_SIZES;
BENCHMARK (OursZero) SIZES;
BENCHMARK (GlibcZero) SIZES;
BENCHMARK (StringZero) THRESHOLD_SIZES;
BENCHMARK (OursCompare) SIZES;
BENCHMARK (GlibcCompare) SIZES;
BENCHMARK (StringCompare) THRESHOLD_SIZES->Arg (1536)->Arg (4096);

}  // namespace

int main (int argc, char **argv) {
  gSource = static_cast<UINT8 *> (aligned_alloc (64, kMaximum));
  gDestination = static_cast<UINT8 *> (aligned_alloc (64, kMaximum));
  for (size_t I = 0; I < kMaximum; ++I) gSource[I] = (UINT8) (I * 131 + 7);
  memset (gDestination, 1, kMaximum);

  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  std::printf ("\nratios (glibc time / foundation time; above 1: the foundation is faster)\n");
  for (const char *Pair : {"Copy", "Zero", "Compare"}) {
    for (size_t Size : kSizes) {
      std::string Suffix = "/" + std::to_string (Size);
      Reporter.PrintRatio (std::string (Pair) + Suffix, std::string ("Ours") + Pair + Suffix,
                           std::string ("Glibc") + Pair + Suffix);
    }
  }
  std::printf ("\naround the string-instruction thresholds (string instruction time / foundation time)\n");
  for (const char *Pair : {"Copy", "Zero", "Compare"}) {
    for (size_t Size : kThresholdSizes) {
      std::string Suffix = "/" + std::to_string (Size);
      Reporter.PrintRatio (std::string (Pair) + Suffix, std::string ("Ours") + Pair + Suffix,
                           std::string ("String") + Pair + Suffix, "string");
    }
  }
  // Below Compare's threshold (the word loop against the instruction), at
  // 4 KiB, and there the bare repe cmpsb against glibc: the most MemCompare
  // can reach without vector registers.
  for (const char *Size : {"/1536", "/4096"}) {
    Reporter.PrintRatio (std::string ("Compare") + Size, std::string ("OursCompare") + Size,
                         std::string ("StringCompare") + Size, "string");
  }
  Reporter.PrintRatio ("repe cmpsb alone/4096", "StringCompare/4096", "GlibcCompare/4096", "glibc");
  return 0;
}
