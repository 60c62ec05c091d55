// Damaged compressor streams through the platform's decoder and protocol:
// every cut, and many bit flips and byte changes, must end in a result
// without reading or writing outside the exact-sized buffers (the sanitizer
// build checks the latter).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"
#include "shell/debug/compress/compress_support_test.h"

namespace {

namespace dc = platform::decompress;
using Bytes = std::vector<uint8_t>;
using compress_test::CompressWhole;

// Samples with literals, short and long matches, and several blocks.
std::vector<Bytes> Samples () {
  std::mt19937 Generator (5);
  Bytes Mixed;
  for (int Index = 0; Index < 60000; Index++) {
    uint32_t Roll = Generator () % 100;
    Mixed.push_back (Roll < 60 ? (uint8_t) ("header table"[Index % 12]) : (uint8_t) Generator ());
  }
  Bytes Small (Mixed.begin (), Mixed.begin () + 700);
  Bytes Run (3000, 'r');
  return {Small, Run, Mixed};
}

// Decodes through the protocol with buffers of exactly the sizes it asks for.
// Huge declared sizes are skipped (the test is about bounds, not memory).
EFI_STATUS DecodeThroughProtocol (const Bytes &Stream) {
  EFI_DECOMPRESS_PROTOCOL *Protocol = dc::Protocol ();
  UINT32 DestinationSize = 0, ScratchSize = 0;
  std::vector<uint8_t> Source (Stream);  // exact size, on the heap
  EFI_STATUS Status = Protocol->GetInfo (Protocol, Source.data (), (UINT32) Source.size (), &DestinationSize,
                                         &ScratchSize);
  if (EFI_ERROR (Status) || (DestinationSize > (1U << 22))) {
    return Status;
  }
  std::vector<uint8_t> Destination (DestinationSize);
  std::vector<uint8_t> Scratch (ScratchSize);
  return Protocol->Decompress (Protocol, Source.data (), (UINT32) Source.size (), Destination.data (),
                               DestinationSize, Scratch.data (), ScratchSize);
}

class CompressDamage : public testing::Test {
 protected:
  void SetUp () override { test_pool::Reset (); }
};

TEST_F (CompressDamage, EveryCutIsRefusedOrDecodesTheOriginal) {
  for (const Bytes &Input : Samples ()) {
    SCOPED_TRACE (Input.size ());
    Bytes Stream = CompressWhole (Input);
    size_t Step = Stream.size () > 4000 ? 29 : 1;
    for (size_t Cut = 0; Cut < Stream.size (); Cut += Step) {
      Bytes Short (Stream.begin (), Stream.begin () + Cut);
      // As cut, the header's compressed size runs past the end.
      EXPECT_EQ (DecodeThroughProtocol (Short), EFI_INVALID_PARAMETER) << Cut;
      // With the header made to agree, the bit stream itself runs out; only
      // the trailing zero byte may go.
      if (Cut >= 8) {
        uint32_t CompSize = (uint32_t) (Cut - 8);
        for (int Index = 0; Index < 4; Index++) {
          Short[Index] = (uint8_t) (CompSize >> (8 * Index));
        }
        EFI_STATUS Status = DecodeThroughProtocol (Short);
        if (Cut + 1 < Stream.size ()) {
          EXPECT_EQ (Status, EFI_INVALID_PARAMETER) << Cut;
        }
      }
    }
  }
}

TEST_F (CompressDamage, FlippedBitsAndChangedBytesNeverLeaveTheBuffers) {
  std::mt19937 Generator (99);
  size_t Decoded = 0, Refused = 0;
  for (const Bytes &Input : Samples ()) {
    Bytes Stream = CompressWhole (Input);
    for (int Round = 0; Round < 1500; Round++) {
      Bytes Damaged = Stream;
      int Changes = 1 + (int) (Generator () % 4);
      for (int Change = 0; Change < Changes; Change++) {
        // Mostly the tables and the first tokens, sometimes anywhere.
        size_t Limit = (Generator () % 4 == 0) ? Damaged.size () : std::min<size_t> (Damaged.size (), 64);
        size_t At = 8 + Generator () % (Limit - 8);
        if (Generator () % 2) {
          Damaged[At] ^= (uint8_t) (1U << (Generator () % 8));
        } else {
          Damaged[At] = (uint8_t) Generator ();
        }
      }
      (EFI_ERROR (DecodeThroughProtocol (Damaged)) ? Refused : Decoded)++;
    }
  }
  // Both outcomes occur: damage in the tokens can still decode.
  EXPECT_GT (Refused, 0U);
  EXPECT_GT (Decoded, 0U);
}

TEST_F (CompressDamage, RandomBytesAfterAValidHeaderAreHandled) {
  std::mt19937 Generator (3);
  for (int Round = 0; Round < 3000; Round++) {
    Bytes Stream (8 + Generator () % 200);
    for (uint8_t &Byte : Stream) {
      Byte = (uint8_t) Generator ();
    }
    uint32_t CompSize = (uint32_t) (Stream.size () - 8);
    uint32_t OrigSize = Generator () % 5000;
    for (int Index = 0; Index < 4; Index++) {
      Stream[Index] = (uint8_t) (CompSize >> (8 * Index));
      Stream[4 + Index] = (uint8_t) (OrigSize >> (8 * Index));
    }
    (VOID) DecodeThroughProtocol (Stream);  // only bounds matter here
  }
}

}  // namespace
