// UefiCompress: exact streams for hand-derived cases, the measuring call and
// bounded output, the staging size under allocation failure, block sizing,
// and round trips through the platform's decoder.
#include "shell/debug/compress/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress_support_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using compress_test::CompressWhole;
namespace dc = platform::decompress;

Bytes Text (const char *Value) {
  return Bytes (Value, Value + std::strlen (Value));
}

Bytes Decode (const Bytes &Stream, const dc::Observer *Watch = nullptr) {
  dc::StreamInfo Info;
  EXPECT_EQ (dc::ReadInfo (Stream, Info), dc::Reason::None);
  Bytes Output (Info.OriginalSize);
  dc::Reason Why = dc::Decode (Stream, Output, Watch);
  EXPECT_EQ (Why, dc::Reason::None) << dc::ReasonText (Why);
  return Output;
}

Bytes Random (size_t Size, uint32_t Seed, unsigned Alphabet = 256) {
  std::mt19937 Generator (Seed);
  Bytes Out (Size);
  for (uint8_t &Byte : Out) {
    Byte = (uint8_t) (Generator () % Alphabet);
  }
  return Out;
}

// kWords drawn with a skewed distribution: text-like data with many matches
// of varied lengths and distances.
Bytes Prose (size_t Size, uint32_t Seed) {
  static const char *const kWords[] = {
      "the ",  "firmware ", "volume ", "of ",   "and ",  "boot ",   "a ",     "driver ",  "image ",
      "to ",   "protocol ", "handle ", "is ",   "in ",   "table ",  "memory ", "map ",    "device ",
      "path ", "\n",        "section ", "for ", "with ", "variable ", "store ", "PE32+ ", "header "};
  std::mt19937 Generator (Seed);
  std::geometric_distribution<int> Pick (0.18);
  Bytes Out;
  while (Out.size () < Size) {
    const char *Word = kWords[std::min<size_t> ((size_t) Pick (Generator), std::size (kWords) - 1)];
    Out.insert (Out.end (), Word, Word + std::strlen (Word));
  }
  Out.resize (Size);
  return Out;
}

Bytes Repeat (size_t Size, const char *Pattern) {
  Bytes Out (Size);
  size_t Length = std::strlen (Pattern);
  for (size_t Index = 0; Index < Size; Index++) {
    Out[Index] = (uint8_t) Pattern[Index % Length];
  }
  return Out;
}

// A prefix of a de Bruijn sequence of order 3 over all byte values: no three
// consecutive bytes occur twice, so the coder can emit literals only.
Bytes DistinctTriples (size_t Size) {
  Bytes Out;
  int A[4] = {0, 0, 0, 0};
  std::function<void (int, int)> Walk = [&] (int T, int P) {
    if (Out.size () >= Size) {
      return;
    }
    if (T > 3) {
      if (3 % P == 0) {
        for (int Index = 1; Index <= P; Index++) {
          Out.push_back ((uint8_t) A[Index]);
        }
      }
      return;
    }
    A[T] = A[T - P];
    Walk (T + 1, P);
    for (int Value = A[T - P] + 1; Value < 256; Value++) {
      A[T] = Value;
      Walk (T + 1, T);
    }
  };
  Walk (1, 1);
  Out.resize (Size);
  return Out;
}

// Token count of every block of Stream.
std::vector<uint32_t> BlockTokens (const Bytes &Stream) {
  std::vector<uint32_t> Tokens;
  dc::Observer Watch;
  Watch.Block = [&] (const dc::BlockView &Block) { Tokens.push_back (Block.Tokens); };
  Decode (Stream, &Watch);
  return Tokens;
}

class UefiCompressTest : public testing::Test {
 protected:
  void SetUp () override { test_pool::Reset (); }
  void TearDown () override { EXPECT_EQ (test_pool::Current ().Outstanding, 0U) << "pool buffers leaked"; }
};

//
// Exact streams.
//

struct ExactRow {
  const char *Note;
  const char *Input;
  Bytes Expected;
};

TEST_F (UefiCompressTest, ProducesTheHandDerivedStreams) {
  const ExactRow kRows[] = {
      // Header (8, 0), one empty block: N = 0, single-symbol codes, flush.
      {"empty input", "",
       {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      // N = 1, C is the single symbol 0x41 (9 bits), the literal takes no bits.
      {"one literal", "A",
       {0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10, 0x00, 0x00}},
      // A literal, then a match of 4 at distance value 0.  T has lengths
      // (0, 0, 1, 1) with the 2-bit zero run after the third; C has zero
      // runs of 65 and 191 (T symbol 2 with 9 bits); P is the single symbol 0.
      {"literal then match", "AAAAA",
       {0x0B, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x02, 0x20, 0x04, 0x30, 0x20, 0xB6, 0x55, 0xC0, 0x10,
        0x00}},
      // Two literals 19 apart: the run of exactly 19 zero lengths is sent as
      // T symbols 0 and 1 with a count of 15.  T frequencies 1, 1, 1, 2 give
      // lengths 3, 3, 2, 1 through the heap's tie rule.
      {"zero run of nineteen", "AU",
       {0x0B, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x23, 0x68, 0x25, 0x68, 0x5A, 0xDF, 0xC0, 0x08,
        0x00}},
  };
  for (const ExactRow &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    Bytes Input = Text (Row.Input);
    EXPECT_EQ (CompressWhole (Input), Row.Expected);
    EXPECT_EQ (Decode (Row.Expected), Input);
  }
}

TEST_F (UefiCompressTest, GivesTheSameBytesOnEveryCall) {
  Bytes Input = Prose (50000, 7);
  Bytes First = CompressWhole (Input);
  (VOID) CompressWhole (Random (20000, 3));  // a different input in between
  EXPECT_EQ (CompressWhole (Input), First);
}

//
// Measuring and bounded output.
//

TEST_F (UefiCompressTest, MeasuringCallWithoutBufferReportsTheExactSize) {
  for (const Bytes &Input : {Bytes (), Text ("A"), Prose (30000, 1), Random (40000, 2)}) {
    SCOPED_TRACE (Input.size ());
    UINT64 Size = 0;
    ASSERT_EQ (UefiCompress (Input.data (), Input.size (), NULL, &Size), EFI_BUFFER_TOO_SMALL);
    Bytes Output (Size + 1, 0xEE);
    UINT64 Capacity = Output.size ();
    ASSERT_EQ (UefiCompress (Input.data (), Input.size (), Output.data (), &Capacity), EFI_SUCCESS);
    EXPECT_EQ (Capacity, Size);
    EXPECT_EQ (Output.back (), 0xEE) << "wrote past the stream";
    Output.pop_back ();
    EXPECT_EQ (Decode (Output), Input);
  }
}

TEST_F (UefiCompressTest, StoresOnlyWhatFitsAndCountsTheRest) {
  Bytes Input = Prose (600, 5);
  Bytes Full = CompressWhole (Input);
  constexpr size_t kGuard = 16;
  // Every capacity from 0 (the header does not fit either) to past the end.
  for (size_t Capacity = 0; Capacity <= Full.size () + 2; Capacity++) {
    SCOPED_TRACE (Capacity);
    Bytes Output (Capacity + kGuard, 0xA5);
    UINT64 Size = Capacity;
    EFI_STATUS Status = UefiCompress (Input.data (), Input.size (), Capacity ? Output.data () : NULL, &Size);
    EXPECT_EQ (Status, Capacity < Full.size () ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS);
    EXPECT_EQ (Size, Full.size ());
    size_t Stored = std::min (Capacity, Full.size ());
    EXPECT_TRUE (std::equal (Full.begin (), Full.begin () + Stored, Output.begin ()));
    EXPECT_TRUE (std::all_of (Output.begin () + Stored, Output.end (), [] (uint8_t B) { return B == 0xA5; }));
  }
}

//
// Arguments.
//

TEST_F (UefiCompressTest, RefusesMissingPointersAndInputsPastTheHeaderField) {
  uint8_t Byte = 0;
  UINT64 Size = 16;
  EXPECT_EQ (UefiCompress (&Byte, 1, &Byte, NULL), EFI_INVALID_PARAMETER);
  EXPECT_EQ (UefiCompress (NULL, 1, NULL, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ (UefiCompress (&Byte, 1, NULL, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Size, 16U);
  // 4 GiB does not fit the 32-bit original size; nothing is read.
  Size = 0;
  EXPECT_EQ (UefiCompress (&Byte, 0x100000000ULL, NULL, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ (test_pool::Current ().Calls, 0U);
}

//
// Working storage.
//

TEST_F (UefiCompressTest, FailedWorkingAllocationEndsOutOfResourcesAndFreesTheRest) {
  Bytes Input = Prose (1000, 9);
  // Text, levels, child counts, positions, parents, previous, next.
  for (uint64_t Failing = 1; Failing <= 7; Failing++) {
    SCOPED_TRACE (Failing);
    test_pool::Reset ().FailCalls = {Failing};
    UINT64 Size = 0;
    EXPECT_EQ (UefiCompress (Input.data (), Input.size (), NULL, &Size), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ (Size, 0U);
    EXPECT_EQ (test_pool::Current ().Outstanding, 0U);
  }
}

struct ShrinkRow {
  const char *Note;
  uint64_t FailedTries;
  size_t StagingSize;
  uint32_t FirstBlockTokens;
};

TEST_F (UefiCompressTest, StagingBufferShrinksToNineTenthsPerFailedTry) {
  // With literals only, each flag group is 9 bytes; a block is sent when a
  // group would start with fewer than 24 bytes free.
  const ShrinkRow kRows[] = {
      {"no failure", 0, 16384, 14544},
      {"one failure", 1, 14742, 13088},
      {"two failures", 2, 13266, 11776},
      {"twelve failures", 12, 4590, 4064},
      {"the last size at or above 4096", 13, 4131, 3656},
  };
  Bytes Input = DistinctTriples (20000);
  for (const ShrinkRow &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    test_pool::Pool &Pool = test_pool::Reset ();
    for (uint64_t Try = 0; Try < Row.FailedTries; Try++) {
      Pool.FailCalls.insert (8 + Try);
    }
    // One call: a measuring call would take the injected failures itself.
    Bytes Stream (64 * 1024);
    UINT64 Size = Stream.size ();
    ASSERT_EQ (UefiCompress (Input.data (), Input.size (), Stream.data (), &Size), EFI_SUCCESS);
    Stream.resize (Size);
    ASSERT_GE (Pool.Sizes.size (), 8 + Row.FailedTries);
    EXPECT_EQ (Pool.Sizes[7 + Row.FailedTries], Row.StagingSize);
    std::vector<uint32_t> Tokens = BlockTokens (Stream);
    ASSERT_FALSE (Tokens.empty ());
    EXPECT_EQ (Tokens[0], Row.FirstBlockTokens);
    EXPECT_EQ (Decode (Stream), Input);
  }
}

TEST_F (UefiCompressTest, FailsWhenTheStagingBufferWouldFallBelow4096Bytes) {
  test_pool::Pool &Pool = test_pool::Reset ();
  for (uint64_t Try = 8; Try < 40; Try++) {
    Pool.FailCalls.insert (Try);
  }
  Bytes Input = Text ("some input");
  UINT64 Size = 0;
  EXPECT_EQ (UefiCompress (Input.data (), Input.size (), NULL, &Size), EFI_OUT_OF_RESOURCES);
  // Fourteen tries: 16384 down to 4131; 3717 is never asked for.
  ASSERT_EQ (Pool.Sizes.size (), 7U + 14U);
  EXPECT_EQ (Pool.Sizes.back (), 4131U);
  EXPECT_EQ (Pool.Outstanding, 0U);
}

//
// Blocks and tokens.
//

TEST_F (UefiCompressTest, InputWithoutRepeatsIsSentAsLiteralBlocksWithASingleZeroPositionCode) {
  Bytes Input = DistinctTriples (40000);
  Bytes Stream = CompressWhole (Input);
  std::vector<dc::BlockView> Blocks;
  std::vector<int> PosSingles;
  uint32_t Matches = 0;
  dc::Observer Watch;
  Watch.Block = [&] (const dc::BlockView &Block) {
    Blocks.push_back (Block);
    PosSingles.push_back (Block.PosSingle);
  };
  Watch.Token = [&] (uint32_t Symbol, uint32_t) { Matches += Symbol >= 256; };
  EXPECT_EQ (Decode (Stream, &Watch), Input);
  EXPECT_EQ (Matches, 0U);
  ASSERT_EQ (Blocks.size (), 3U);
  EXPECT_EQ (Blocks[0].Tokens, 14544U);
  EXPECT_EQ (Blocks[1].Tokens, 14544U);
  EXPECT_EQ (Blocks[2].Tokens, 40000U - 2 * 14544U);
  EXPECT_EQ (PosSingles, (std::vector<int>{0, 0, 0}));
}

TEST_F (UefiCompressTest, RunOfOneByteIsOneLiteralThenLongestMatchesAtDistanceZero) {
  Bytes Input (5000, 'z');
  std::vector<std::pair<uint32_t, uint32_t>> Tokens;
  dc::Observer Watch;
  Watch.Token = [&] (uint32_t Symbol, uint32_t Distance) { Tokens.emplace_back (Symbol, Distance); };
  EXPECT_EQ (Decode (CompressWhole (Input), &Watch), Input);
  // 1 literal, 19 matches of 256 and one of 4999 - 19 * 256 = 135.
  ASSERT_EQ (Tokens.size (), 21U);
  EXPECT_EQ (Tokens[0], std::make_pair (uint32_t ('z'), 0U));
  for (size_t Index = 1; Index < 20; Index++) {
    EXPECT_EQ (Tokens[Index], std::make_pair (256U + 256 - 3, 0U)) << Index;
  }
  EXPECT_EQ (Tokens[20], std::make_pair (256U + 135 - 3, 0U));
}

// The deepest leaf of an unlimited Huffman tree over Freq.
unsigned UnlimitedDepth (const std::vector<uint64_t> &Freq) {
  using Item = std::pair<uint64_t, unsigned>;  // weight, depth of its deepest leaf
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> Queue;
  for (uint64_t F : Freq) {
    if (F != 0) {
      Queue.push ({F, 0});
    }
  }
  while (Queue.size () > 1) {
    Item A = Queue.top ();
    Queue.pop ();
    Item B = Queue.top ();
    Queue.pop ();
    Queue.push ({A.first + B.first, std::max (A.second, B.second) + 1});
  }
  return Queue.empty () ? 0 : Queue.top ().second;
}

TEST_F (UefiCompressTest, LimitsCodesThatAnUnlimitedTreeWouldMakeLongerThan16Bits) {
  // Literals only (no three bytes repeat): fourteen bytes in Fibonacci counts
  // (1 to 377) make a chain of depth 13, which hangs below 35 bytes used 380
  // times each.
  std::vector<uint32_t> Left (256, 0);
  for (int Symbol = 14; Symbol < 14 + 35; Symbol++) {
    Left[Symbol] = 380;
  }
  uint32_t A = 1, B = 1;
  for (int Symbol = 0; Symbol < 14; Symbol++) {
    Left[Symbol] = A;
    uint32_t C = A + B;
    A = B;
    B = C;
  }
  std::vector<uint8_t> Bag;
  for (int Symbol = 0; Symbol < 256; Symbol++) {
    Bag.insert (Bag.end (), Left[Symbol], (uint8_t) Symbol);
  }
  std::mt19937 Generator (11);
  std::vector<bool> Seen (1 << 24);
  Bytes Input;
  while (!Bag.empty ()) {
    size_t Pick = Generator () % Bag.size ();
    for (int Try = 0; (Try < 200) && (Input.size () >= 2); Try++) {
      uint32_t Triple = (Input[Input.size () - 2] << 16) | (Input.back () << 8) | Bag[Pick];
      if (!Seen[Triple]) {
        break;
      }
      Pick = Generator () % Bag.size ();
    }
    if (Input.size () >= 2) {
      Seen[(Input[Input.size () - 2] << 16) | (Input.back () << 8) | Bag[Pick]] = true;
    }
    Input.push_back (Bag[Pick]);
    Bag[Pick] = Bag.back ();
    Bag.pop_back ();
  }

  std::vector<std::vector<uint64_t>> Freqs;
  std::vector<unsigned> Longest;
  dc::Observer Watch;
  Watch.Block = [&] (const dc::BlockView &Block) {
    Freqs.emplace_back (510, 0);
    Longest.push_back (*std::max_element (Block.CharLengths.begin (), Block.CharLengths.end ()));
  };
  Watch.Token = [&] (uint32_t Symbol, uint32_t) { Freqs.back ()[Symbol]++; };
  EXPECT_EQ (Decode (CompressWhole (Input), &Watch), Input);
  ASSERT_FALSE (Freqs.empty ());
  EXPECT_GT (UnlimitedDepth (Freqs[0]), 16U) << "the input no longer needs the limit";
  EXPECT_EQ (Longest[0], 16U);
}

//
// Round trips.
//

struct RoundTripRow {
  const char *Note;
  std::function<Bytes ()> Make;
};

TEST_F (UefiCompressTest, RoundTripsThroughThePlatformDecoder) {
  const RoundTripRow kRows[] = {
      // Small and degenerate.
      {"empty", [] { return Bytes (); }},
      {"one byte", [] { return Bytes (1, 0x00); }},
      {"one 0xFF", [] { return Bytes (1, 0xFF); }},
      {"two bytes", [] { return Text ("ab"); }},
      {"three equal bytes", [] { return Text ("aaa"); }},
      {"all zeros", [] { return Bytes (200000, 0); }},
      {"long run then other bytes", [] {
         Bytes Out (70000, 'r');
         Bytes Tail = Prose (5000, 4);
         Out.insert (Out.end (), Tail.begin (), Tail.end ());
         return Out;
       }},
      {"abab", [] { return Repeat (100000, "ab"); }},
      {"period 3", [] { return Repeat (50000, "abc"); }},
      {"period 257", [] { return Repeat (60000, std::string (256, 'x').append ("y").c_str ()); }},
      {"random bytes", [] { return Random (1 << 20, 1); }},
      {"four-letter alphabet", [] { return Random (300000, 2, 4); }},
      {"prose", [] { return Prose (400000, 3); }},
      // Window and block boundaries: the first read is 8448 bytes and the
      // window moves when the position reaches 16384.
      {"8447", [] { return Prose (8447, 10); }},
      {"8448", [] { return Prose (8448, 11); }},
      {"8449", [] { return Prose (8449, 12); }},
      {"16383", [] { return Prose (16383, 13); }},
      {"16384", [] { return Prose (16384, 14); }},
      {"16385", [] { return Prose (16385, 15); }},
      {"16640", [] { return Prose (16640, 16); }},
      {"16641", [] { return Prose (16641, 17); }},
      {"24832", [] { return Prose (24832, 18); }},
      {"24833", [] { return Random (24833, 19, 3); }},
      {"distinct triples across a window move", [] { return DistinctTriples (70000); }},
  };
  for (const RoundTripRow &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    Bytes Input = Row.Make ();
    EXPECT_EQ (Decode (CompressWhole (Input)), Input);
  }
}

TEST_F (UefiCompressTest, RoundTripsEverySizeUpTo600) {
  Bytes Source = Prose (600, 21);
  for (size_t Size = 0; Size <= Source.size (); Size++) {
    Bytes Input (Source.begin (), Source.begin () + Size);
    ASSERT_EQ (Decode (CompressWhole (Input)), Input) << Size;
  }
}

}  // namespace
