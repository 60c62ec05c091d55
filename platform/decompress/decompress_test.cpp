// The decompress protocol and its decoder on streams built bit by bit here:
// valid ones from the format's rules, and one malformed stream per check.
#include "platform/decompress/decompress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dc = platform::decompress;
using Bytes = std::vector<uint8_t>;

// Writes a stream: bits most significant first, then the header in front.
class StreamBuilder {
 public:
  StreamBuilder &Bits (uint32_t Count, uint32_t Value) {
    for (uint32_t Index = Count; Index-- > 0;) {
      Bitstring.push_back ((Value >> Index) & 1 ? '1' : '0');
    }
    return *this;
  }
  StreamBuilder &Ones (uint32_t Count) {
    Bitstring.append (Count, '1');
    return *this;
  }

  // A block header whose three codes are single symbols.
  StreamBuilder &SingleSymbolBlock (uint32_t Tokens, uint32_t CharSymbol, uint32_t PosSymbol) {
    return Bits (16, Tokens).Bits (5, 0).Bits (5, 0).Bits (9, 0).Bits (9, CharSymbol).Bits (4, 0).Bits (4, PosSymbol);
  }

  // Zero C lengths through the T code of TwoSymbolBlock.
  StreamBuilder &ZeroRun (uint32_t Run) {
    while (Run != 0) {
      if (Run >= 20) {
        uint32_t Take = Run < 531 ? Run : 531;
        Bits (2, 2).Bits (9, Take - 20);
        Run -= Take;
      } else if (Run >= 3) {
        uint32_t Take = Run < 18 ? Run : 18;
        Bits (2, 1).Bits (4, Take - 3);
        Run -= Take;
      } else {
        Bits (2, 0);
        Run--;
      }
    }
    return *this;
  }

  // The stream with header: bit-stream bytes + 1 trailing zero (or the
  // given compressed size), then OrigSize.
  Bytes Build (uint32_t OrigSize, int64_t CompSizeOverride = -1) const {
    Bytes Body;
    for (size_t Index = 0; Index < Bitstring.size (); Index += 8) {
      uint8_t Byte = 0;
      for (size_t Bit = 0; Bit < 8; Bit++) {
        Byte = (uint8_t) ((Byte << 1) | ((Index + Bit < Bitstring.size ()) && Bitstring[Index + Bit] == '1'));
      }
      Body.push_back (Byte);
    }
    Body.push_back (0);
    uint32_t CompSize = CompSizeOverride >= 0 ? (uint32_t) CompSizeOverride : (uint32_t) Body.size ();
    Bytes Out;
    for (uint32_t Word : {CompSize, OrigSize}) {
      for (int Shift = 0; Shift < 32; Shift += 8) {
        Out.push_back ((uint8_t) (Word >> Shift));
      }
    }
    Out.insert (Out.end (), Body.begin (), Body.end ());
    return Out;
  }

 private:
  std::string Bitstring;
};

// A block whose C code gives 1-bit codes to First ("0") and Second ("1"),
// First < Second.  T has lengths (2, 2, 2, 2), the 2-bit zero run after the
// third: symbols 0 to 3 are 00 (one zero), 01 (3..18 zeros), 10 (20 or more)
// and 11 (length 1).  P is the single symbol PosSymbol.
StreamBuilder TwoSymbolBlock (uint32_t Tokens, uint32_t First, uint32_t Second, uint32_t PosSymbol) {
  StreamBuilder B;
  B.Bits (16, Tokens);
  B.Bits (5, 4).Bits (3, 2).Bits (3, 2).Bits (3, 2).Bits (2, 0).Bits (3, 2);
  B.Bits (9, Second + 1).ZeroRun (First).Bits (2, 3).ZeroRun (Second - First - 1).Bits (2, 3);
  B.Bits (4, 0).Bits (4, PosSymbol);
  return B;
}

Bytes DecodeOk (const Bytes &Stream) {
  dc::StreamInfo Info;
  EXPECT_EQ (dc::ReadInfo (Stream, Info), dc::Reason::None);
  Bytes Out (Info.OriginalSize);
  dc::Reason Why = dc::Decode (Stream, Out);
  EXPECT_EQ (Why, dc::Reason::None) << dc::ReasonText (Why);
  return Out;
}

//
// Valid streams.
//

TEST (Decompress, DecodesStreamsBuiltFromTheFormatRules) {
  // Empty input: nothing to decode, whatever follows the header.
  EXPECT_EQ (DecodeOk (StreamBuilder ().SingleSymbolBlock (0, 0, 0).Build (0)), Bytes ());
  // One literal from a zero-bit code.
  EXPECT_EQ (DecodeOk (StreamBuilder ().SingleSymbolBlock (1, 'A', 0).Build (1)), Bytes {'A'});
  // Seven literals of one byte, again without a bit per token.
  EXPECT_EQ (DecodeOk (StreamBuilder ().SingleSymbolBlock (7, 'q', 0).Build (7)), Bytes (7, 'q'));
  // 'A' then a match code 257 (length 4) at distance value 0: "AAAAA".
  EXPECT_EQ (DecodeOk (TwoSymbolBlock (2, 'A', 257, 0).Bits (1, 0).Bits (1, 1).Build (5)), Bytes (5, 'A'));
  // Two blocks: "x" then "yy".
  EXPECT_EQ (DecodeOk (StreamBuilder ().SingleSymbolBlock (1, 'x', 0).SingleSymbolBlock (2, 'y', 0).Build (3)),
             (Bytes {'x', 'y', 'y'}));
  // "abababa", then a block with one match of 3 whose position class 3 has
  // the extra bits 10: distance value 6, so the copy starts 7 back.
  StreamBuilder Far = TwoSymbolBlock (7, 'a', 'b', 0);
  for (int Index = 0; Index < 7; Index++) {
    Far.Bits (1, Index & 1);
  }
  Far.SingleSymbolBlock (1, 256, 3).Bits (2, 2);
  EXPECT_EQ (DecodeOk (Far.Build (10)), (Bytes {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'a', 'b', 'a'}));
  // A run of 19 zeros between the two symbols, sent as 18 and 1.
  EXPECT_EQ (DecodeOk (TwoSymbolBlock (2, 'A', 'U', 0).Bits (1, 1).Bits (1, 0).Build (2)), (Bytes {'U', 'A'}));
}

TEST (Decompress, ReadsLengthsOfSevenAndMoreAsAUnaryTail) {
  // T lengths 1, 2, 3 | run 0 | 4, 5, 6, 7, 7: symbol 3 (length 1 for C) is
  // 1110 and symbol 2 (20 or more zeros) is 110.  Sevens are "111" "0".
  StreamBuilder B;
  B.Bits (16, 3).Bits (5, 8).Bits (3, 1).Bits (3, 2).Bits (3, 3).Bits (2, 0);
  B.Bits (3, 4).Bits (3, 5).Bits (3, 6).Bits (4, 0b1110).Bits (4, 0b1110);
  B.Bits (9, 'B' + 1).Bits (3, 0b110).Bits (9, 'A' - 20).Bits (4, 0b1110).Bits (4, 0b1110);
  B.Bits (4, 0).Bits (4, 0);
  B.Bits (1, 1).Bits (1, 0).Bits (1, 1);
  EXPECT_EQ (DecodeOk (B.Build (3)), (Bytes {'B', 'A', 'B'}));
}

TEST (Decompress, AcceptsTheThreeEntryZeroRunThatReachesPastTheCount) {
  // T count 3 with lengths (1, 1, 0) and then a 2-bit run of 3, covering
  // indices 3..5 although only three were declared.  (Such a T codes no
  // lengths, so C follows as a single symbol.)
  StreamBuilder B;
  B.Bits (16, 1).Bits (5, 3).Bits (3, 1).Bits (3, 1).Bits (3, 0).Bits (2, 3);
  B.Bits (9, 0).Bits (9, 'z').Bits (4, 0).Bits (4, 0);
  EXPECT_EQ (DecodeOk (B.Build (1)), Bytes {'z'});
}

//
// Malformed streams.
//

struct HostileRow {
  const char *Note;
  Bytes Stream;
  dc::Reason Expected;
};

TEST (Decompress, RefusesEachMalformedField) {
  const HostileRow Rows[] = {
      // Header.
      {"no header", Bytes (7, 0), dc::Reason::HeaderTooShort},
      {"compressed size one past the source", StreamBuilder ().SingleSymbolBlock (1, 'A', 0).Build (1, 9),
       dc::Reason::CompressedSizePastEnd},
      {"compressed size 0xFFFFFFFF", StreamBuilder ().Build (1, 0xFFFFFFFF), dc::Reason::CompressedSizePastEnd},
      // Truncation.
      {"no block header", StreamBuilder ().Build (1, 0), dc::Reason::Truncated},
      {"cut inside the tables", StreamBuilder ().SingleSymbolBlock (1, 'A', 0).Build (1, 3), dc::Reason::Truncated},
      {"a second block that is not there", StreamBuilder ().SingleSymbolBlock (1, 'A', 0).Build (2, 7),
       dc::Reason::Truncated},
      // One token bit, then padding and the trailing zero decode as 13 more.
      {"tokens past the end", TwoSymbolBlock (100, 'A', 'B', 0).Bits (1, 0).Build (100), dc::Reason::Truncated},
      // Counts and single symbols.
      {"T count 20", StreamBuilder ().Bits (16, 1).Bits (5, 20).Build (1), dc::Reason::BadCount},
      {"T single symbol 19", StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 19).Build (1),
       dc::Reason::BadSingleSymbol},
      {"C count 511", StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 0).Bits (9, 511).Build (1),
       dc::Reason::BadCount},
      {"C single symbol 510", StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 0).Bits (9, 0).Bits (9, 510).Build (1),
       dc::Reason::BadSingleSymbol},
      {"P count 15", StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 0).Bits (9, 0).Bits (9, 'A').Bits (4, 15).Build (1),
       dc::Reason::BadCount},
      {"P single symbol 14",
       StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 0).Bits (9, 0).Bits (9, 'A').Bits (4, 0).Bits (4, 14).Build (1),
       dc::Reason::BadSingleSymbol},
      // Lengths and tables.
      {"T length 17", StreamBuilder ().Bits (16, 1).Bits (5, 1).Bits (3, 7).Ones (10).Bits (1, 0).Build (1),
       dc::Reason::BadLength},
      {"T lengths 1, 2: incomplete", StreamBuilder ().Bits (16, 1).Bits (5, 2).Bits (3, 1).Bits (3, 2).Build (1),
       dc::Reason::BadTable},
      {"T lengths 1, 1, 1: over-full",
       StreamBuilder ().Bits (16, 1).Bits (5, 3).Bits (3, 1).Bits (3, 1).Bits (3, 1).Bits (2, 0).Build (1),
       dc::Reason::BadTable},
      {"T lengths all zero", StreamBuilder ().Bits (16, 1).Bits (5, 2).Bits (3, 0).Bits (3, 0).Build (1),
       dc::Reason::BadTable},
      {"C lengths all zero through a one-symbol T",
       StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 0).Bits (9, 4).Build (1), dc::Reason::BadTable},
      // Zero runs.
      {"C run of 18 with 5 entries declared",
       StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 1).Bits (9, 5).Bits (4, 15).Build (1), dc::Reason::BadRun},
      {"C run of 20 + 511 with 510 declared",
       StreamBuilder ().Bits (16, 1).Bits (5, 0).Bits (5, 2).Bits (9, 510).Bits (9, 511).Build (1),
       dc::Reason::BadRun},
      // Tokens.
      {"match before any output", TwoSymbolBlock (1, 'A', 257, 0).Bits (1, 1).Build (4),
       dc::Reason::DistanceBeforeStart},
      {"distance one past the output",
       TwoSymbolBlock (2, 'A', 257, 1).Bits (1, 0).Bits (1, 1).Build (5), dc::Reason::DistanceBeforeStart},
      {"match past the original size", TwoSymbolBlock (2, 'A', 257, 0).Bits (1, 0).Bits (1, 1).Build (4),
       dc::Reason::LengthPastEnd},
  };
  for (const HostileRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    dc::StreamInfo Info;
    Bytes Out (dc::ReadInfo (Row.Stream, Info) == dc::Reason::None ? Info.OriginalSize : 0);
    EXPECT_EQ (dc::Decode (Row.Stream, Out), Row.Expected) << dc::ReasonText (dc::Decode (Row.Stream, Out));
  }
}

//
// The protocol.
//

struct InfoRow {
  const char *Note;
  Bytes Source;
  EFI_STATUS Expected;
  uint32_t DestinationSize;
};

TEST (DecompressProtocol, GetInfoReadsTheHeaderAndChecksItsCompressedSize) {
  const InfoRow Rows[] = {
      {"empty stream", StreamBuilder ().SingleSymbolBlock (0, 0, 0).Build (0), EFI_SUCCESS, 0},
      {"original size from the header", StreamBuilder ().SingleSymbolBlock (1, 'A', 0).Build (123456), EFI_SUCCESS,
       123456},
      {"seven bytes", Bytes (7, 0), EFI_INVALID_PARAMETER, 0},
      {"nothing", Bytes (), EFI_INVALID_PARAMETER, 0},
      {"compressed size past the source", StreamBuilder ().Build (1, 3), EFI_INVALID_PARAMETER, 0},
      {"compressed size 0xFFFFFFFF", StreamBuilder ().Build (1, 0xFFFFFFFF), EFI_INVALID_PARAMETER, 0},
  };
  EFI_DECOMPRESS_PROTOCOL *Decompress = dc::Protocol ();
  for (const InfoRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    UINT32 DestinationSize = 0xDEAD, ScratchSize = 0xDEAD;
    uint8_t Dummy = 0;
    EXPECT_EQ (Decompress->GetInfo (Decompress, Row.Source.empty () ? &Dummy : Row.Source.data (),
                                    (UINT32) Row.Source.size (), &DestinationSize, &ScratchSize),
               Row.Expected);
    if (Row.Expected == EFI_SUCCESS) {
      EXPECT_EQ (DestinationSize, Row.DestinationSize);
      EXPECT_EQ (ScratchSize, dc::ScratchSize ());
    }
  }
  UINT32 Size;
  EXPECT_EQ (Decompress->GetInfo (Decompress, NULL, 8, &Size, &Size), EFI_INVALID_PARAMETER);
}

TEST (DecompressProtocol, DecompressChecksItsBuffersAndDecodesIntoTheDestination) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = dc::Protocol ();
  Bytes Stream = TwoSymbolBlock (2, 'A', 257, 0).Bits (1, 0).Bits (1, 1).Build (5);
  UINT32 DestinationSize = 0, ScratchSize = 0;
  ASSERT_EQ (Decompress->GetInfo (Decompress, Stream.data (), (UINT32) Stream.size (), &DestinationSize, &ScratchSize),
             EFI_SUCCESS);
  ASSERT_EQ (DestinationSize, 5U);
  Bytes Destination (DestinationSize);
  Bytes Scratch (ScratchSize);

  EXPECT_EQ (Decompress->Decompress (Decompress, Stream.data (), (UINT32) Stream.size (), Destination.data (), 4,
                                     Scratch.data (), ScratchSize),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (dc::LastReason (), dc::Reason::DestinationTooSmall);
  EXPECT_EQ (Decompress->Decompress (Decompress, Stream.data (), (UINT32) Stream.size (), Destination.data (), 5,
                                     Scratch.data (), ScratchSize - 1),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Decompress->Decompress (Decompress, Stream.data (), (UINT32) Stream.size (), Destination.data (), 5,
                                     NULL, ScratchSize),
             EFI_INVALID_PARAMETER);

  // Scratch that starts at an odd address still holds the decoder.
  Bytes Odd (ScratchSize + 1);
  EXPECT_EQ (Decompress->Decompress (Decompress, Stream.data (), (UINT32) Stream.size (), Destination.data (), 5,
                                     Odd.data () + 1, ScratchSize),
             EFI_SUCCESS);
  EXPECT_EQ (Destination, Bytes (5, 'A'));
  EXPECT_EQ (dc::LastReason (), dc::Reason::None);

  // A corrupt stream: the match reaches before the start.
  Bytes Bad = TwoSymbolBlock (1, 'A', 257, 0).Bits (1, 1).Build (4);
  EXPECT_EQ (Decompress->Decompress (Decompress, Bad.data (), (UINT32) Bad.size (), Destination.data (), 5,
                                     Scratch.data (), ScratchSize),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (dc::LastReason (), dc::Reason::DistanceBeforeStart);
}

}  // namespace
