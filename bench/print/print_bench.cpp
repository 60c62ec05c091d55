// The print engine against the C library's snprintf on formats both
// dialects print alike.  Prints glibc time / engine time per format (above
// 1: the engine is faster).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/ratio_reporter.h"
#include "foundation/print/print.h"

namespace {

// Formats the same values with the print engine and with snprintf, in three pairs of benchmarks
// that all write to this one buffer. Each loop keeps the returned value and clobbers memory, so
// the compiler can't drop the formatting as unused. main runs the pairs and then prints one ratio
// for each, finding them by their registered names.
char gBuffer[256];

// Each case: the engine's format and snprintf's, with the same arguments.
void EngineMixed (benchmark::State &State) {
  for (auto _ : State) {
    // The engine's %a takes an ASCII string, where C's %a prints a floating-point number, so the
    // snprintf twin uses %s.
    benchmark::DoNotOptimize (AsciiFormat (gBuffer, sizeof gBuffer, "%d %08X %a", 123456, 0xBEEFu, "firmware"));
    benchmark::ClobberMemory ();
  }
}
void GlibcMixed (benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize (snprintf (gBuffer, sizeof gBuffer, "%d %08X %s", 123456, 0xBEEFu, "firmware"));
    benchmark::ClobberMemory ();
  }
}

void EngineIntegers (benchmark::State &State) {
  for (auto _ : State) {
    // Covers a negative number, one above INT32_MAX, both kinds of padding and a 64-bit value: 7
    // becomes four spaces and a 7, and -1 << 40 is -1099511627776.
    benchmark::DoNotOptimize (
      AsciiFormat (gBuffer, sizeof gBuffer, "%d %u %5d %-8X|%ld", -42, 4000000000u, 7, 0xABCu, (INT64) -1 << 40));
    benchmark::ClobberMemory ();
  }
}
void GlibcIntegers (benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize (
      snprintf (gBuffer, sizeof gBuffer, "%d %u %5d %-8X|%ld", -42, 4000000000u, 7, 0xABCu, (long) -1 << 40));
    benchmark::ClobberMemory ();
  }
}

void EngineText (benchmark::State &State) {
  for (auto _ : State) {
    // The left-aligned field pads "fs0:" with eight spaces to 12 characters.
    benchmark::DoNotOptimize (
      AsciiFormat (gBuffer, sizeof gBuffer, "file %a size %u in %-12a done", "EFI/BOOT/BOOTX64.EFI", 1474560u, "fs0:"));
    benchmark::ClobberMemory ();
  }
}
void GlibcText (benchmark::State &State) {
  for (auto _ : State) {
    benchmark::DoNotOptimize (
      snprintf (gBuffer, sizeof gBuffer, "file %s size %u in %-12s done", "EFI/BOOT/BOOTX64.EFI", 1474560u, "fs0:"));
    benchmark::ClobberMemory ();
  }
}

BENCHMARK (EngineMixed);
BENCHMARK (GlibcMixed);
BENCHMARK (EngineIntegers);
BENCHMARK (GlibcIntegers);
BENCHMARK (EngineText);
BENCHMARK (GlibcText);

}  // namespace

int main (int argc, char **argv) {
  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  std::printf ("\nratios (glibc snprintf time / print engine time; above 1: the engine is faster)\n");
  // The names must match the registered functions; a pair that did not run prints no line.
  Reporter.PrintRatio ("\"%d %08X %a\"", "EngineMixed", "GlibcMixed");
  Reporter.PrintRatio ("integers", "EngineIntegers", "GlibcIntegers");
  Reporter.PrintRatio ("text", "EngineText", "GlibcText");
  return 0;
}
