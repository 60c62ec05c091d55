// The platform's decompress protocol: a decoder of the UEFI compression
// format, written from the format description.  Streams are outside input
// (files given to efidecompress, compressed option-ROM images), so every
// field is checked and a bad stream ends with a named reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "protocol/decompress.h"

namespace platform::decompress {

// Why a stream was refused.
enum class Reason {
  None,
  HeaderTooShort,        // fewer than 8 bytes
  CompressedSizePastEnd, // declared compressed size runs past the source
  DestinationTooSmall,   // the caller's buffer is below the original size
  Truncated,             // the bit stream ended inside a block
  BadCount,              // a code-length count above its alphabet
  BadSingleSymbol,       // the single symbol of a one-symbol code is out of range
  BadLength,             // a code length above 16
  BadRun,                // a run of zero lengths past the declared count
  BadTable,              // lengths that do not form a complete prefix code
  DistanceBeforeStart,   // a match reaching before the first output byte
  LengthPastEnd,         // a match or literal past the original size
};

const char *ReasonText (Reason Why);

// Sizes read from a stream header.
struct StreamInfo {
  uint32_t CompressedSize = 0;  // bit-stream bytes after the header
  uint32_t OriginalSize = 0;
};

// Reads and checks the 8-byte header of Stream.
Reason ReadInfo (std::span<const uint8_t> Stream, StreamInfo &Info);

// One block as decoded, for tests that check what an encoder chose.  A code
// with a single symbol has that symbol in *Single and all lengths 0.
struct BlockView {
  uint32_t Tokens;
  int CharSingle, PosSingle, LenSingle;       // -1 when the code has lengths
  std::span<const uint8_t> CharLengths;       // 510
  std::span<const uint8_t> PosLengths;        // 14
  std::span<const uint8_t> LenLengths;        // 19
};

// Observation seam: called for every block and token while decoding.  A
// token's Symbol is a literal byte (below 256) or a match code; Distance is
// the distance value (the copy starts Distance + 1 bytes back).
struct Observer {
  std::function<void (const BlockView &Block)> Block;
  std::function<void (uint32_t Symbol, uint32_t Distance)> Token;
};

// Decodes Stream into Output, which must hold at least the original size.
// On success exactly the original size is written; on failure Output holds
// an undefined prefix.
Reason Decode (std::span<const uint8_t> Stream, std::span<uint8_t> Output, const Observer *Watch = nullptr);

// Bytes of scratch storage Decompress asks for.
uint32_t ScratchSize ();

// The protocol instance the emulated machine installs.
EFI_DECOMPRESS_PROTOCOL *Protocol ();

// The reason the protocol's last refused call gave (None after a success).
Reason LastReason ();

}  // namespace platform::decompress
