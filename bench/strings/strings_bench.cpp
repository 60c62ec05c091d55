// StrnLenS, StrCompare and StrCpyS against their std::char_traits<char16_t>
// equivalents at 16, 256 and 4096 characters, and the ordered collection's
// insert, find and delete of 10^5 random keys against std::map.  Prints the
// ratio (standard library time / our time) of each pair measured in this
// run: above 1 means ours is faster.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/heap_pool.h"
#include "bench/ratio_reporter.h"
#include "foundation/collection/ordered_collection.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

using Traits = std::char_traits<char16_t>;

// Letters cycle from 'a' through 'w' (23 of them), so the default 'z', and the 'y' used by the
// compare benchmarks, occur nowhere before the last position. Two texts of equal length therefore
// match up to that final character.
std::u16string Text (size_t Length, char16_t Last = u'z') {
  std::u16string S;
  for (size_t Index = 0; Index < Length; Index++) {
    S.push_back ((char16_t) (u'a' + Index % 23));
  }
  // back () needs a non-empty string, so a length of 0 returns the empty text and ignores Last.
  if (Length != 0) {
    S.back () = Last;
  }
  return S;
}

// --- Strings -----------------------------------------------------------------

void OursLength (benchmark::State &State) {
  std::u16string S = Text (State.range (0));
  for (auto _ : State) {
    // The bound is one more than the length, so the terminator lies within it: for 16 characters
    // the bound is 17 and the terminator has index 16.
    benchmark::DoNotOptimize (StrnLenS (S.c_str (), S.size () + 1));
  }
}

void StdLength (benchmark::State &State) {
  std::u16string S = Text (State.range (0));
  for (auto _ : State) {
    benchmark::DoNotOptimize (Traits::length (S.c_str ()));
  }
}

// Two texts that differ in their last character: the whole length is read.
void OursCompare (benchmark::State &State) {
  std::u16string A = Text (State.range (0), u'y'), B = Text (State.range (0), u'z');
  for (auto _ : State) {
    benchmark::DoNotOptimize (StrCompare (A.c_str (), B.c_str ()));
  }
}

void StdCompare (benchmark::State &State) {
  std::u16string A = Text (State.range (0), u'y'), B = Text (State.range (0), u'z');
  for (auto _ : State) {
    const char16_t *X = A.c_str (), *Y = B.c_str ();
    // Building the views inside the timed loop makes the standard side scan both texts for their
    // terminators, because StrCompare is likewise given only pointers and no lengths.
    benchmark::DoNotOptimize (std::u16string_view (X).compare (std::u16string_view (Y)));
  }
}

void OursCopy (benchmark::State &State) {
  std::u16string S = Text (State.range (0));
  // One element more than the text, for the terminator.
  std::vector<CHAR16> Destination (S.size () + 1);
  for (auto _ : State) {
    benchmark::DoNotOptimize (StrCpyS (Destination.data (), Destination.size (), S.c_str ()));
    // Makes the compiler treat the destination as read, so the stores of each pass cannot be
    // dropped as dead.
    benchmark::ClobberMemory ();
  }
}

// The bounded copy's standard form: measure within the room, then copy.
void StdCopy (benchmark::State &State) {
  std::u16string S = Text (State.range (0));
  std::vector<char16_t> Destination (S.size () + 1);
  for (auto _ : State) {
    const char16_t *Source = S.c_str ();
    const char16_t *End = Traits::find (Source, Destination.size (), u'\0');
    // A null End means no terminator within the room; Length then equals the room and the copy
    // below is skipped. With 16 characters the room is 17, End is at index 16, and 16 < 17 lets
    // the copy and its terminator through.
    size_t Length = End ? (size_t) (End - Source) : Destination.size ();
    if (Length < Destination.size ()) {
      Traits::copy (Destination.data (), Source, Length);
      Destination[Length] = 0;
    }
    benchmark::ClobberMemory ();
  }
}

// --- Collection --------------------------------------------------------------

constexpr int kKeys = 100000;

std::vector<UINT64> Keys () {
  std::vector<UINT64> K (kKeys);
  // The fixed seed gives both collection benchmarks, and every run, the same keys in the same
  // order.
  std::mt19937_64 Random (99);
  for (auto &Key : K) {
    Key = Random ();
  }
  return K;
}

INTN EFIAPI CompareRecords (const VOID *A, const VOID *B) {
  UINT64 X = *(const UINT64 *) A, Y = *(const UINT64 *) B;
  // Two comparisons rather than X - Y, whose 64-bit difference can have the wrong sign: X = 2^63
  // and Y = 0 would come out negative as an INTN, while this gives 1 - 0 = 1.
  return (X > Y) - (X < Y);
}

// Insert all keys, find each, delete each in another order.
void OursCollection (benchmark::State &State) {
  // Inserts pass addresses inside K, while finds and deletes pass addresses inside Order, a
  // shuffled copy. A match thus rests on the key's value through CompareRecords, not on its
  // address. K keeps its size while the collection is in use, so those addresses stay valid.
  std::vector<UINT64> K = Keys (), Order = K;
  std::shuffle (Order.begin (), Order.end (), std::mt19937 (5));
  for (auto _ : State) {
    // The record is its own key, so one function can serve as both the record comparison and the
    // key comparison.
    ORDERED_COLLECTION *C = OrderedCollectionInit (CompareRecords, CompareRecords);
    for (UINT64 &Key : K) {
      OrderedCollectionInsert (C, nullptr, &Key);
    }
    for (UINT64 &Key : Order) {
      benchmark::DoNotOptimize (OrderedCollectionFind (C, &Key));
    }
    for (UINT64 &Key : Order) {
      // The delete takes an entry, not a key, so each removal includes a second search; the
      // std::map side pays for the same one.
      OrderedCollectionDelete (C, OrderedCollectionFind (C, &Key), nullptr);
    }
    OrderedCollectionUninit (C);
  }
}

void StdCollection (benchmark::State &State) {
  std::vector<UINT64> K = Keys (), Order = K;
  std::shuffle (Order.begin (), Order.end (), std::mt19937 (5));
  for (auto _ : State) {
    // The map is created and destroyed inside the timed loop, to match the Init and Uninit of the
    // other side.
    std::map<UINT64, UINT64 *> M;
    for (UINT64 &Key : K) {
      M.emplace (Key, &Key);
    }
    for (UINT64 &Key : Order) {
      benchmark::DoNotOptimize (M.find (Key));
    }
    for (UINT64 &Key : Order) {
      M.erase (M.find (Key));
    }
  }
}

// Each Arg is appended to the registered name, as in "OursLength/16", and main looks results up by
// that name. A size added here also needs its suffix in main's list.
BENCHMARK (OursLength)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (StdLength)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (OursCompare)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (StdCompare)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (OursCopy)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (StdCopy)->Arg (16)->Arg (256)->Arg (4096);
BENCHMARK (OursCollection)->Unit (benchmark::kMillisecond);
BENCHMARK (StdCollection)->Unit (benchmark::kMillisecond);

}  // namespace

int main (int argc, char **argv) {
  // Pool from the host heap, as std::map's nodes come from it.
  UseHeapPool ();
  BenchInitialize (&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);

  std::printf ("\nratios (std time / our time; above 1: ours faster)\n");
  auto Pair = [&] (const char *Name, const std::string &Suffix) {
    // Neither value is initialised; they are read only after Reporter.Pair has returned true.
    double Ours, Std;
    if (Reporter.Pair (std::string ("Ours") + Name + Suffix, std::string ("Std") + Name + Suffix, Ours, Std)) {
      std::printf ("  %-10s %-6s ours %10.1f  std %10.1f  %s\n", Name, Suffix.c_str (), Ours, Std,
                   Reporter.RatioText (std::string ("Ours") + Name + Suffix, std::string ("Std") + Name + Suffix).c_str ());
    }
  };
  for (const char *Name : {"Length", "Compare", "Copy"}) {
    for (const char *Size : {"/16", "/256", "/4096"}) {
      Pair (Name, Size);
    }
  }
  // The collection benchmarks are registered without an Arg, so their names carry no suffix.
  Pair ("Collection", "");
  return 0;
}
