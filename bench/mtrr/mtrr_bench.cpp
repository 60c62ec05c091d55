// The variable-MTRR calculation against the greedy split (one MTRR per
// aligned power-of-two piece of each range not of the default type) over
// the same generated range lists: time per list and MTRRs per list.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "pei/platform/mtrr.h"

namespace {

// Builds 64 pseudo-random memory maps once, then counts for each the MTRRs that the library's
// calculation yields and those of a simple greedy split. Both timed loops go over the same static
// lists, and main goes over them once more after the benchmarks to total the counts outside the
// timing. Addresses stay below kSpace, which is also the limit handed to the calculation.
constexpr uint64_t kSpace = 1ull << 36;

struct Lists {
  std::vector<std::vector<MTRR_MEMORY_RANGE>> All;
  Lists () {
    // The fixed seed gives the same lists on every run, so MTRR totals of two runs can be
    // compared.
    std::mt19937_64 Random (2122);
    const uint32_t Types[] = {CacheUncacheable, CacheWriteThrough, CacheWriteBack};
    while (All.size () < 64) {
      std::vector<MTRR_MEMORY_RANGE> R (64);
      R[0] = {0, kSpace, CacheWriteBack};
      UINTN Count = 1;
      for (unsigned i = 0, n = 1 + Random () % 5; i < n; ++i) {
        uint64_t A = (Random () % (kSpace >> 20)) << 20, B = (Random () % (kSpace >> 20)) << 20;
        if (A > B) std::swap (A, B);
        if (A != B) MtrrRangeListSetType (R.data (), R.size (), &Count, A, B - A, Types[Random () % 3]);
      }
      R.resize (Count);
      All.push_back (R);
    }
  }
};

const Lists &Generated () {
  static Lists L;
  return L;
}

size_t Ours (const std::vector<MTRR_MEMORY_RANGE> &Ranges) {
  // The calculation takes a writable pointer, so it works on a copy and the shared lists stay
  // intact for the next pass; the copy is part of the measured time.
  std::vector<MTRR_MEMORY_RANGE> Work (Ranges);
  static uint8_t Scratch[MTRR_SCRATCH_SIZE];
  UINTN Size = sizeof Scratch;
  MTRR_MEMORY_RANGE Mtrrs[256];
  UINTN Count = 0;
  MtrrRangesToVariableMtrrs (Work.data (), Work.size (), CacheWriteBack, kSpace, Scratch, &Size, Mtrrs, 256, &Count);
  return Count;
}

size_t Greedy (const std::vector<MTRR_MEMORY_RANGE> &Ranges) {
  size_t Count = 0;
  for (auto &R : Ranges) {
    if (R.Type == CacheWriteBack) continue;
    for (uint64_t Base = R.BaseAddress, End = Base + R.Length; Base < End; ++Count) {
      // The lowest set bit of Base is the largest block its alignment allows; halving then fits it
      // to what is left. From 3 MiB to 8 MiB this gives 1 MiB at 3 and 4 MiB at 4, so two MTRRs.
      uint64_t Size = Base == 0 ? kSpace : (Base & (~Base + 1));
      while (Size > End - Base) Size >>= 1;
      Base += Size;
    }
  }
  return Count;
}

void Calculation (benchmark::State &State) {
  for (auto _ : State) {
    for (auto &L : Generated ().All) benchmark::DoNotOptimize (Ours (L));
  }
}
void GreedySplit (benchmark::State &State) {
  for (auto _ : State) {
    for (auto &L : Generated ().All) benchmark::DoNotOptimize (Greedy (L));
  }
}
BENCHMARK (Calculation);
BENCHMARK (GreedySplit);

}  // namespace

int main (int argc, char **argv) {
  benchmark::Initialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  size_t OursTotal = 0, GreedyTotal = 0;
  for (auto &L : Generated ().All) {
    OursTotal += Ours (L);
    GreedyTotal += Greedy (L);
  }
  double A, B;
  // One iteration covers all 64 lists: 640000 ns per pass is 10 us per list.
  if (Reporter.Pair ("Calculation", "GreedySplit", A, B)) {
    std::printf ("\n64 range lists: calculation %.1f us per list, greedy split %.3f us per list (time ratio %.1f)\n",
                 A / 64 / 1000, B / 64 / 1000, A / B);
  }
  std::printf ("MTRRs: calculation %zu, greedy split %zu (%.2f per list against %.2f)\n", OursTotal, GreedyTotal,
               OursTotal / 64.0, GreedyTotal / 64.0);
  return 0;
}
