// The quick sort against a literal reference of its partition scheme, and
// its stack use on the inputs that make that scheme quadratic.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/base/quick_sort.h"
#include "platform/machine/machine.h"

namespace {

struct Record {
  UINT32 Key;
  UINT32 Id;  // where the record started; shows the order of equal keys
};

INTN EFIAPI CompareKeys (const VOID *A, const VOID *B) {
  UINT32 X = ((const Record *) A)->Key, Y = ((const Record *) B)->Key;
  return (X < Y) ? -1 : (X > Y) ? 1 : 0;
}

// The scheme as written: Lomuto, last element as pivot, recursion on the
// part below the pivot and a loop on the part above.
void ReferenceSort (Record *Items, size_t Count) {
  while (Count >= 2) {
    Record *Pivot = &Items[Count - 1];
    size_t Low = 0;
    for (size_t I = 0; I + 1 < Count; ++I) {
      if (CompareKeys (&Items[I], Pivot) <= 0) {
        std::swap (Items[Low], Items[I]);
        ++Low;
      }
    }
    std::swap (Items[Low], Items[Count - 1]);
    if (Low > 1) ReferenceSort (Items, Low);
    Items += Low + 1;
    Count -= Low + 1;
  }
}

bool SameOrder (const std::vector<Record> &A, const std::vector<Record> &B) {
  return std::equal (A.begin (), A.end (), B.begin (), B.end (),
                     [] (const Record &X, const Record &Y) { return X.Key == Y.Key && X.Id == Y.Id; });
}

std::vector<Record> Numbered (std::vector<UINT32> Keys) {
  std::vector<Record> Out;
  for (UINT32 I = 0; I < Keys.size (); ++I) Out.push_back ({Keys[I], I});
  return Out;
}

TEST (QuickSortCore, LeavesEqualKeysInTheOrderOfItsScheme) {
  std::mt19937 Random (12345);
  for (int Round = 0; Round < 300; ++Round) {
    size_t Count = Random () % 64;
    UINT32 Range = 1 + Random () % 6;  // few distinct keys: many ties
    std::vector<UINT32> Keys (Count);
    for (auto &K : Keys) K = Random () % Range;
    std::vector<Record> Mine = Numbered (Keys), Reference = Mine;
    Record Scratch;
    Mine.reserve (1);  // a real buffer even when empty
    QuickSortCore (Mine.data (), Mine.size (), sizeof (Record), CompareKeys, &Scratch);
    ReferenceSort (Reference.data (), Reference.size ());
    ASSERT_TRUE (SameOrder (Mine, Reference)) << "round " << Round;
    ASSERT_TRUE (std::is_sorted (Mine.begin (), Mine.end (), [] (auto &A, auto &B) { return A.Key < B.Key; }));
  }
}

TEST (QuickSortCore, SortsSmallAndOddElementSizes) {
  struct Row {
    const char *Note;
    std::vector<UINT32> Keys;
  };
  const Row kRows[] = {
    {"empty", {}},
    {"one", {5}},
    {"two reversed", {2, 1}},
    {"all equal", {7, 7, 7, 7, 7}},
    {"reverse", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    {"sorted", {0, 1, 2, 3, 4, 5}},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::vector<Record> Mine = Numbered (R.Keys), Reference = Mine;
    Record Scratch;
    Mine.reserve (1);
    QuickSortCore (Mine.data (), Mine.size (), sizeof (Record), CompareKeys, &Scratch);
    ReferenceSort (Reference.data (), Reference.size ());
    EXPECT_TRUE (SameOrder (Mine, Reference));
  }
}

// Reverse-sorted input on a 32 KiB stack: the scheme as written recurses
// about n/2 deep there (5000 frames); the sort must stay at log2 n.  The
// scheme is quadratic on this input, which bounds the size a unit test can
// afford.
void *SortReversed (void *Argument) {
  auto *Items = static_cast<std::vector<Record> *> (Argument);
  Record Scratch;
  QuickSortCore (Items->data (), Items->size (), sizeof (Record), CompareKeys, &Scratch);
  return nullptr;
}

TEST (QuickSortCore, ReverseSortedInputFitsASmallStack) {
  std::vector<UINT32> Keys (10000);
  for (size_t I = 0; I < Keys.size (); ++I) Keys[I] = (UINT32) (Keys.size () - I);
  std::vector<Record> Items = Numbered (Keys);

  pthread_attr_t Attributes;
  pthread_attr_init (&Attributes);
  pthread_attr_setstacksize (&Attributes, 32 * 1024);
  pthread_t Thread;
  ASSERT_EQ (pthread_create (&Thread, &Attributes, SortReversed, &Items), 0);
  pthread_join (Thread, nullptr);
  pthread_attr_destroy (&Attributes);

  for (size_t I = 0; I < Items.size (); ++I) ASSERT_EQ (Items[I].Key, I + 1);
}

TEST (QuickSortCore, MissingBuffersAreAssertions) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  Record Scratch, One{1, 0};
  QuickSortCore (nullptr, 2, sizeof (Record), CompareKeys, &Scratch);
  QuickSortCore (&One, 1, sizeof (Record), CompareKeys, nullptr);
  auto &A = machine::Current ().Assertions;
  ASSERT_EQ (A.size (), 2u);
  EXPECT_EQ (A[0].Expression, "BufferToSort != ((void *) 0)");
  EXPECT_EQ (A[1].Expression, "BufferOneElement != ((void *) 0)");
}

}  // namespace
