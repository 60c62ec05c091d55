// Decoder of the UEFI compression format.
//
// After the 8-byte header the bit stream (read most significant bit first) is
// a run of blocks.  A block holds a 16-bit token count, three code-length
// tables (the length code T over 19 symbols, the character/length code C
// over 510 symbols coded through T, the position code P over 14 symbols) and
// the tokens: a C symbol below 256 is a literal byte, otherwise a match of
// length C - 253 whose distance class comes from P and its extra bits.
// Decoding ends when the original size has been produced.
//
// Nothing here trusts the stream: reads past the declared compressed size,
// counts above an alphabet, lengths above 16, incomplete or over-full codes,
// runs past a table, matches before the output start or past its end are all
// refused with a reason.
#include "platform/decompress/decompress.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace platform::decompress {
namespace {

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kMaxLength = 16;
constexpr uint32_t kCharAlphabet = 510;     // 256 literals, lengths 3..256
constexpr uint32_t kCharCountBits = 9;
constexpr uint32_t kPosAlphabet = 14;       // distance classes 0..13
constexpr uint32_t kPosCountBits = 4;
constexpr uint32_t kLenAlphabet = 19;       // zero runs 0..2, lengths 1..16
constexpr uint32_t kLenCountBits = 5;
constexpr uint32_t kLenSpecial = 3;         // a 2-bit zero run follows the third length
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kFastBits = 10;

// Bits of a byte range, most significant first.  Reads past the end fail
// (and stick); peeks past the end see zeros, so a short final code can be
// looked up before its length is known.
class BitReader {
 public:
  explicit BitReader (std::span<const uint8_t> Bytes) : Data (Bytes.data ()), Size (Bytes.size ()) {}

  // The next Count bits (Count <= 16), without consuming them.
  uint32_t Peek (uint32_t Count) const {
    uint64_t Byte = BitPos >> 3;
    uint32_t Shift = (uint32_t) (BitPos & 7);
    uint32_t Window = 0;
    for (uint32_t Index = 0; Index < 3; Index++) {
      Window = (Window << 8) | ((Byte + Index < Size) ? Data[Byte + Index] : 0);
    }
    return (Window >> (24 - Shift - Count)) & ((1U << Count) - 1);
  }

  void Skip (uint32_t Count) {
    if (Failed || (Count > Size * 8 - BitPos)) {
      Failed = true;
      BitPos = Size * 8;
      return;
    }
    BitPos += Count;
  }

  uint32_t Read (uint32_t Count) {
    uint32_t Value = Peek (Count);
    Skip (Count);
    return Failed ? 0 : Value;
  }

  bool Failed = false;

 private:
  const uint8_t *Data;
  uint64_t Size;
  uint64_t BitPos = 0;
};

// A canonical prefix code over at most 510 symbols, or a single symbol that
// takes no bits.
struct PrefixCode {
  int Single;                      // the zero-bit symbol, or -1
  uint8_t Len[kCharAlphabet];      // lengths per symbol (all 0 for a single symbol)
  uint16_t Count[kMaxLength + 1];  // codes per length
  uint16_t First[kMaxLength + 1];  // first code of each length
  uint16_t Offset[kMaxLength + 1]; // index in Sorted of that first code's symbol
  uint16_t Sorted[kCharAlphabet];  // symbols by (length, symbol)
  uint16_t Fast[1 << kFastBits];   // symbol << 5 | length for codes up to 10 bits; 0 = longer

  void SetSingle (uint32_t Symbol) {
    Single = (int) Symbol;
    std::memset (Len, 0, sizeof (Len));
  }

  // Builds the code from Lengths; refuses lengths that do not fill the code
  // space exactly (the format's codes are always complete).
  Reason Build (const uint8_t *Lengths, uint32_t Symbols) {
    Single = -1;
    std::memset (Len, 0, sizeof (Len));
    std::memcpy (Len, Lengths, Symbols);
    std::memset (Count, 0, sizeof (Count));
    for (uint32_t Symbol = 0; Symbol < Symbols; Symbol++) {
      Count[Lengths[Symbol]]++;
    }
    uint32_t Space = 0;
    for (uint32_t Length = 1; Length <= kMaxLength; Length++) {
      Space += (uint32_t) Count[Length] << (kMaxLength - Length);
    }
    if (Space != (1U << kMaxLength)) {
      return Reason::BadTable;
    }
    uint32_t Code = 0;
    uint32_t Index = 0;
    for (uint32_t Length = 1; Length <= kMaxLength; Length++) {
      First[Length] = (uint16_t) Code;
      Offset[Length] = (uint16_t) Index;
      Code = (Code + Count[Length]) << 1;
      Index += Count[Length];
    }
    uint16_t Next[kMaxLength + 1];
    std::memcpy (Next, Offset, sizeof (Next));
    for (uint32_t Symbol = 0; Symbol < Symbols; Symbol++) {
      if (Lengths[Symbol] != 0) {
        Sorted[Next[Lengths[Symbol]]++] = (uint16_t) Symbol;
      }
    }
    std::memset (Fast, 0, sizeof (Fast));
    for (uint32_t Length = 1; Length <= kFastBits; Length++) {
      for (uint32_t Rank = 0; Rank < Count[Length]; Rank++) {
        uint32_t Symbol = Sorted[Offset[Length] + Rank];
        uint32_t Low = (uint32_t) (First[Length] + Rank) << (kFastBits - Length);
        uint32_t High = Low + (1U << (kFastBits - Length));
        for (uint32_t Slot = Low; Slot < High; Slot++) {
          Fast[Slot] = (uint16_t) ((Symbol << 5) | Length);
        }
      }
    }
    return Reason::None;
  }

  // Decodes one symbol; a read past the end shows as Bits.Failed.
  uint32_t Decode (BitReader &Bits) const {
    if (Single >= 0) {
      return (uint32_t) Single;
    }
    uint32_t Window = Bits.Peek (kMaxLength);
    uint32_t Entry = Fast[Window >> (kMaxLength - kFastBits)];
    if (Entry != 0) {
      Bits.Skip (Entry & 31);
      return Entry >> 5;
    }
    for (uint32_t Length = kFastBits + 1; Length <= kMaxLength; Length++) {
      uint32_t Rank = (Window >> (kMaxLength - Length)) - First[Length];
      if (Rank < Count[Length]) {
        Bits.Skip (Length);
        return Sorted[Offset[Length] + Rank];
      }
    }
    // Unreachable for a complete code; treated as a damaged stream.
    Bits.Failed = true;
    return 0;
  }
};

// Decoder state; Decompress places it in the caller's scratch buffer.
struct Decoder {
  PrefixCode LenCode;
  PrefixCode CharCode;
  PrefixCode PosCode;
  uint8_t Lengths[kCharAlphabet];

  // The count of a length table in CountBits.  A count of 0 is followed by
  // the code's single symbol, which is stored in Out (Count is then 0).
  static Reason ReadCount (BitReader &Bits, PrefixCode &Out, uint32_t Alphabet, uint32_t CountBits,
                           uint32_t &Count) {
    Count = Bits.Read (CountBits);
    if (Count == 0) {
      uint32_t Symbol = Bits.Read (CountBits);
      if (Bits.Failed) {
        return Reason::Truncated;
      }
      if (Symbol >= Alphabet) {
        return Reason::BadSingleSymbol;
      }
      Out.SetSingle (Symbol);
      return Reason::None;
    }
    if (Bits.Failed) {
      return Reason::Truncated;
    }
    return (Count > Alphabet) ? Reason::BadCount : Reason::None;
  }

  // The lengths of T or P: a count, then 3-bit lengths with a unary tail for
  // 7 and up; after index Special - 1 a 2-bit run of zeros.
  Reason ReadSmallCode (BitReader &Bits, PrefixCode &Out, uint32_t Alphabet, uint32_t CountBits,
                        uint32_t Special) {
    uint32_t Count;
    Reason Why = ReadCount (Bits, Out, Alphabet, CountBits, Count);
    if ((Why != Reason::None) || (Count == 0)) {
      return Why;
    }
    std::memset (Lengths, 0, Alphabet);
    uint32_t Index = 0;
    while (Index < Count) {
      uint32_t Length = Bits.Read (3);
      if (Length == 7) {
        while (Bits.Read (1) == 1) {
          if (++Length > kMaxLength) {
            return Reason::BadLength;
          }
        }
      }
      if (Bits.Failed) {
        return Reason::Truncated;
      }
      Lengths[Index++] = (uint8_t) Length;
      if (Index == Special) {
        uint32_t Zeros = Bits.Read (2);
        if (Bits.Failed) {
          return Reason::Truncated;
        }
        // The run may reach past Count (an encoder may cover indices 3..5
        // whatever the count) but never past the alphabet.
        if (Zeros > Alphabet - Index) {
          return Reason::BadRun;
        }
        Index += Zeros;
      }
    }
    return Out.Build (Lengths, Alphabet);
  }

  // The character/length lengths, coded with T: symbol 0 one zero, 1 a run
  // of 3..18 (4 bits), 2 a run of 20 or more (9 bits), k + 2 length k.
  Reason ReadCharCode (BitReader &Bits) {
    uint32_t Count;
    Reason Why = ReadCount (Bits, CharCode, kCharAlphabet, kCharCountBits, Count);
    if ((Why != Reason::None) || (Count == 0)) {
      return Why;
    }
    std::memset (Lengths, 0, kCharAlphabet);
    uint32_t Index = 0;
    while (Index < Count) {
      uint32_t Symbol = LenCode.Decode (Bits);
      uint32_t Run = 0;
      if (Symbol == 0) {
        Run = 1;
      } else if (Symbol == 1) {
        Run = Bits.Read (4) + 3;
      } else if (Symbol == 2) {
        Run = Bits.Read (kCharCountBits) + 20;
      }
      if (Bits.Failed) {
        return Reason::Truncated;
      }
      if (Run != 0) {
        if (Run > Count - Index) {
          return Reason::BadRun;
        }
        Index += Run;
      } else {
        Lengths[Index++] = (uint8_t) (Symbol - 2);
      }
    }
    return CharCode.Build (Lengths, kCharAlphabet);
  }

  Reason Run (std::span<const uint8_t> Bytes, uint8_t *Output, uint32_t OriginalSize, const Observer *Watch) {
    BitReader Bits (Bytes);
    uint32_t Produced = 0;
    while (Produced < OriginalSize) {
      uint32_t Tokens = Bits.Read (16);
      if (Bits.Failed) {
        return Reason::Truncated;
      }
      Reason Why = ReadSmallCode (Bits, LenCode, kLenAlphabet, kLenCountBits, kLenSpecial);
      if (Why == Reason::None) {
        Why = ReadCharCode (Bits);
      }
      if (Why == Reason::None) {
        Why = ReadSmallCode (Bits, PosCode, kPosAlphabet, kPosCountBits, 0);
      }
      if (Why != Reason::None) {
        return Why;
      }
      if ((Watch != nullptr) && Watch->Block) {
        Watch->Block ({Tokens, CharCode.Single, PosCode.Single, LenCode.Single, {CharCode.Len, kCharAlphabet},
                       {PosCode.Len, kPosAlphabet}, {LenCode.Len, kLenAlphabet}});
      }
      for (uint32_t Token = 0; (Token < Tokens) && (Produced < OriginalSize); Token++) {
        uint32_t Symbol = CharCode.Decode (Bits);
        if (Bits.Failed) {
          return Reason::Truncated;
        }
        if (Symbol < 256) {
          if ((Watch != nullptr) && Watch->Token) {
            Watch->Token (Symbol, 0);
          }
          Output[Produced++] = (uint8_t) Symbol;
          continue;
        }
        uint32_t Length = Symbol - 256 + kMinMatch;
        uint32_t Class = PosCode.Decode (Bits);
        uint32_t Distance = Class;
        if (Class > 1) {
          Distance = (1U << (Class - 1)) + Bits.Read (Class - 1);
        }
        if (Bits.Failed) {
          return Reason::Truncated;
        }
        if ((Watch != nullptr) && Watch->Token) {
          Watch->Token (Symbol, Distance);
        }
        // The copy starts Distance + 1 bytes back.
        if (Distance >= Produced) {
          return Reason::DistanceBeforeStart;
        }
        if (Length > OriginalSize - Produced) {
          return Reason::LengthPastEnd;
        }
        uint32_t From = Produced - Distance - 1;
        for (uint32_t Step = 0; Step < Length; Step++) {
          Output[Produced++] = Output[From++];  // may overlap: byte by byte
        }
      }
    }
    return Reason::None;
  }
};

static_assert (std::is_trivially_destructible_v<Decoder>);

Reason gLastReason = Reason::None;

EFI_STATUS Refuse (Reason Why) {
  gLastReason = Why;
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI GetInfo (EFI_DECOMPRESS_PROTOCOL *This, const VOID *Source, UINT32 SourceSize,
                           UINT32 *DestinationSize, UINT32 *ScratchSizeOut) {
  if ((Source == NULL) || (DestinationSize == NULL) || (ScratchSizeOut == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  StreamInfo Info;
  Reason Why = ReadInfo ({(const uint8_t *) Source, SourceSize}, Info);
  if (Why != Reason::None) {
    return Refuse (Why);
  }
  *DestinationSize = Info.OriginalSize;
  *ScratchSizeOut = ScratchSize ();
  gLastReason = Reason::None;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Decompress (EFI_DECOMPRESS_PROTOCOL *This, const VOID *Source, UINT32 SourceSize,
                              VOID *Destination, UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchBytes) {
  if ((Source == NULL) || (Scratch == NULL) || ((Destination == NULL) && (DestinationSize != 0))) {
    return EFI_INVALID_PARAMETER;
  }
  if (ScratchBytes < ScratchSize ()) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<const uint8_t> Stream ((const uint8_t *) Source, SourceSize);
  StreamInfo Info;
  Reason Why = ReadInfo (Stream, Info);
  if (Why != Reason::None) {
    return Refuse (Why);
  }
  if (DestinationSize < Info.OriginalSize) {
    return Refuse (Reason::DestinationTooSmall);
  }
  void *Place = Scratch;
  size_t Space = ScratchBytes;
  Place = std::align (alignof (Decoder), sizeof (Decoder), Place, Space);
  Decoder *State = new (Place) Decoder;
  Why = State->Run (Stream.subspan (kHeaderSize, Info.CompressedSize), (uint8_t *) Destination,
                    Info.OriginalSize, nullptr);
  if (Why != Reason::None) {
    return Refuse (Why);
  }
  gLastReason = Reason::None;
  return EFI_SUCCESS;
}

EFI_DECOMPRESS_PROTOCOL gProtocol = {GetInfo, Decompress};

}  // namespace

const char *ReasonText (Reason Why) {
  switch (Why) {
    case Reason::None: return "none";
    case Reason::HeaderTooShort: return "header too short";
    case Reason::CompressedSizePastEnd: return "compressed size past the end of the source";
    case Reason::DestinationTooSmall: return "destination smaller than the original size";
    case Reason::Truncated: return "bit stream truncated";
    case Reason::BadCount: return "code-length count above the alphabet";
    case Reason::BadSingleSymbol: return "single symbol out of range";
    case Reason::BadLength: return "code length above 16";
    case Reason::BadRun: return "zero run past the table";
    case Reason::BadTable: return "code lengths do not form a complete code";
    case Reason::DistanceBeforeStart: return "match distance before the start of the output";
    case Reason::LengthPastEnd: return "match past the original size";
  }
  return "unknown";
}

Reason ReadInfo (std::span<const uint8_t> Stream, StreamInfo &Info) {
  if (Stream.size () < kHeaderSize) {
    return Reason::HeaderTooShort;
  }
  auto Le32 = [&] (size_t At) {
    return (uint32_t) Stream[At] | ((uint32_t) Stream[At + 1] << 8) | ((uint32_t) Stream[At + 2] << 16) |
           ((uint32_t) Stream[At + 3] << 24);
  };
  Info.CompressedSize = Le32 (0);
  Info.OriginalSize = Le32 (4);
  if (Info.CompressedSize > Stream.size () - kHeaderSize) {
    return Reason::CompressedSizePastEnd;
  }
  return Reason::None;
}

Reason Decode (std::span<const uint8_t> Stream, std::span<uint8_t> Output, const Observer *Watch) {
  StreamInfo Info;
  Reason Why = ReadInfo (Stream, Info);
  if (Why != Reason::None) {
    return Why;
  }
  if (Output.size () < Info.OriginalSize) {
    return Reason::DestinationTooSmall;
  }
  auto State = std::make_unique<Decoder> ();
  return State->Run (Stream.subspan (kHeaderSize, Info.CompressedSize), Output.data (), Info.OriginalSize, Watch);
}

uint32_t ScratchSize () {
  return (uint32_t) (sizeof (Decoder) + alignof (Decoder));
}

EFI_DECOMPRESS_PROTOCOL *Protocol () {
  return &gProtocol;
}

Reason LastReason () {
  return gLastReason;
}

}  // namespace platform::decompress
