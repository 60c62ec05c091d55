// The compressor built with its trie checks: over generated inputs of every
// shape the match finder meets (text, binary records, runs, periods around the
// window size, copies from the window's far end, repeats just past the longest
// match) and over real files, no child lookup could find a second child in its
// chain and the climb after a match never steps through a leaf that a
// deletion left with its old sibling link.  So the chains' order, which the
// bucket function decides, does not reach the output.  Every stream also
// decodes to its input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"
#include "shell/debug/compress/compress_support_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace dc = platform::decompress;

// The checks of one compression, decoded and compared with the input.
COMPRESS_TRIE_CHECKS Checked (const Bytes &Input) {
  COMPRESS_TRIE_CHECKS Before;
  UefiCompressTrieChecks (&Before);
  Bytes Stream = compress_test::CompressWhole (Input);
  COMPRESS_TRIE_CHECKS After;
  UefiCompressTrieChecks (&After);
  Bytes Output (Input.size ());
  EXPECT_EQ (dc::Decode (Stream, Output), dc::Reason::None);
  EXPECT_TRUE (Output == Input);
  return {After.Lookups - Before.Lookups, After.AmbiguousLookups - Before.AmbiguousLookups,
          After.ClimbSteps - Before.ClimbSteps, After.LooseClimbSteps - Before.LooseClimbSteps,
          After.ExpiredPositions - Before.ExpiredPositions};
}

enum class Shape { Random, Words, Runs, Periodic, Records, FarCopies, LongRepeats, Mixed };

Bytes Generate (Shape Kind, size_t Size, std::mt19937_64 &Gen) {
  auto Below = [&] (uint64_t Limit) { return Limit != 0 ? Gen () % Limit : 0; };
  static const char *const kWords[] = {"the ", "firmware ", "shell ", "a", "b", "\n", "  ", "EFI_", "compress",
                                      "ab", "window ", "0x", "{", "}", ";", "\t", "return ", "Status"};
  Bytes Out (Size);
  size_t At = 0;
  switch (Kind) {
    case Shape::Random:
      for (uint8_t &Byte : Out) {
        Byte = (uint8_t) Gen ();
      }
      break;
    case Shape::Words:
      while (At < Size) {
        for (const char *Word = kWords[Below (std::size (kWords))]; *Word != 0 && At < Size; Word++) {
          Out[At++] = (uint8_t) *Word;
        }
      }
      break;
    case Shape::Runs:
      while (At < Size) {
        uint8_t Byte = (uint8_t) (Below (4) != 0 ? Below (4) : Gen ());
        for (size_t Run = 1 + Below (Below (2) != 0 ? 20 : 700); Run > 0 && At < Size; Run--) {
          Out[At++] = Byte;
        }
      }
      break;
    case Shape::Periodic: {
      static const size_t kPeriods[] = {1, 2, 3, 7, 255, 256, 257, 300, 4096, 8190, 8191, 8192, 8193, 16384};
      Bytes Base (kPeriods[Below (std::size (kPeriods))]);
      for (uint8_t &Byte : Base) {
        Byte = (uint8_t) (Below (3) != 0 ? Below (4) : Gen ());
      }
      for (At = 0; At < Size; At++) {
        Out[At] = Base[At % Base.size ()];
      }
      for (uint64_t Flip = Below (8); Flip > 0 && Size > 0; Flip--) {
        Out[Below (Size)] ^= (uint8_t) (1 + Below (255));
      }
      break;
    }
    case Shape::Records: {
      Bytes Record (4 + Below (64));
      for (uint8_t &Byte : Record) {
        Byte = (uint8_t) Gen ();
      }
      for (At = 0; At < Size; At++) {
        Out[At] = Below (50) == 0 ? (uint8_t) Gen () : Record[At % Record.size ()];
        if ((At % Record.size () == 0) && (Below (3) == 0)) {
          Record[Below (Record.size ())] = (uint8_t) Gen ();
        }
      }
      break;
    }
    case Shape::FarCopies:
      // Copies from 8180 to 8209 bytes back: matches at the window's end.
      while (At < Size) {
        if ((At > 9000) && (Below (200) == 0)) {
          size_t Back = 8180 + Below (30);
          for (size_t Length = 3 + Below (300); Length > 0 && At < Size; Length--, At++) {
            Out[At] = Out[At - Back];
          }
        } else {
          Out[At++] = (uint8_t) Below (16);
        }
      }
      break;
    case Shape::LongRepeats: {
      // kPeriods just past the longest match: full-length matches replace
      // leaves all the time.
      Bytes Base (256 + Below (8));
      for (uint8_t &Byte : Base) {
        Byte = (uint8_t) Gen ();
      }
      for (At = 0; At < Size; At++) {
        Out[At] = Below (1000) == 0 ? (uint8_t) Gen () : Base[At % Base.size ()];
      }
      break;
    }
    case Shape::Mixed:
      while (At < Size) {
        uint64_t Kind = Below (3);
        uint8_t Byte = (uint8_t) Gen ();
        for (size_t Length = 1 + Below (5000); Length > 0 && At < Size; Length--, At++) {
          Out[At] = Kind == 0 ? (uint8_t) Gen () : Kind == 1 ? Byte : At > 300 ? Out[At - 1 - Below (300)] : Byte;
        }
      }
      break;
  }
  return Out;
}

class CompressTrieTest : public testing::Test {
 protected:
  void SetUp () override { test_pool::Reset (); }
};

void ExpectSound (const COMPRESS_TRIE_CHECKS &Checks) {
  EXPECT_EQ (Checks.AmbiguousLookups, 0U);
  EXPECT_EQ (Checks.LooseClimbSteps, 0U);
  EXPECT_EQ (Checks.ExpiredPositions, 0U);
}

TEST_F (CompressTrieTest, GeneratedInputsNeverLetTheChainOrderChoose) {
  const Shape kShapes[] = {Shape::Random,  Shape::Words,     Shape::Runs,        Shape::Periodic,
                          Shape::Records, Shape::FarCopies, Shape::LongRepeats, Shape::Mixed};
  std::mt19937_64 Gen (13);
  uint64_t ClimbSteps = 0;
  for (Shape Kind : kShapes) {
    for (int Case = 0; Case < 12; Case++) {
      // Sizes around the window moves (a multiple of 8192, give or take) and
      // a few long ones.
      size_t Size = Case < 4 ? Gen () % 20000 : Case < 10 ? 8192 * (1 + Gen () % 6) + Gen () % 600 - 300
                                                          : 300000 + Gen () % 300000;
      SCOPED_TRACE (testing::Message () << "shape " << (int) Kind << " case " << Case << " size " << Size);
      COMPRESS_TRIE_CHECKS Checks = Checked (Generate (Kind, Size, Gen));
      ExpectSound (Checks);
      ClimbSteps += Checks.ClimbSteps;
    }
  }
  // The climb does step through replaced leaves: the checks saw that path.
  EXPECT_GT (ClimbSteps, 0U);
}

TEST_F (CompressTrieTest, RealFilesNeverLetTheChainOrderChoose) {
  const char *const kFiles[] = {"/usr/share/common-licenses/GPL-3", "/usr/share/misc/pci.ids", "/bin/bash"};
  int Read = 0;
  for (const char *Path : kFiles) {
    std::ifstream In (Path, std::ios::binary);
    if (!In) {
      continue;
    }
    Bytes Data ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
    SCOPED_TRACE (Path);
    ExpectSound (Checked (Data));
    Read++;
  }
  if (Read == 0) {
    GTEST_SKIP () << "none of the files is present";
  }
}

}  // namespace
