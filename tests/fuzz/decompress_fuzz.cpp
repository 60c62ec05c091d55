// The platform's decoder of the UEFI compression format, through its
// protocol and its direct interface.
//
// The input is a stream.  Checked: GetInfo and Decompress agree on whether
// the header can be read; the decoder writes only inside a destination of
// exactly the size GetInfo reported and a scratch area of exactly the size
// it asked for; a destination one byte short is refused; a larger one gets
// exactly the original size written and nothing after it; the protocol and
// the direct decoder give the same verdict and the same bytes.  Streams
// declaring more than 1 MiB are only sized, not decoded.
#include <cstring>
#include <memory>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dc = platform::decompress;

constexpr uint32_t kMaxDecoded = 1u << 20;

std::string Why (dc::Reason R) { return dc::ReasonText (R); }

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  // Streams from the project's compressor: empty, short, repetitive, and
  // mixed input.
  std::vector<std::vector<uint8_t>> Inputs = {{}, {'a'}};
  std::string Text;
  for (int Index = 0; Index < 40; Index++) Text += "the quick brown fox " + std::to_string (Index * 7919) + "\n";
  Inputs.emplace_back (Text.begin (), Text.end ());
  Inputs.emplace_back (3000, 0);
  std::vector<uint8_t> Mixed;
  uint32_t State = 1;
  for (int Index = 0; Index < 2000; Index++) {
    State = State * 1103515245 + 12345;
    Mixed.push_back ((uint8_t) ((Index % 3) ? (State >> 16) : 'x'));
  }
  Inputs.push_back (Mixed);
  for (const auto &Input : Inputs) {
    UINT64 Size = 0;
    UefiCompress (Input.data (), Input.size (), nullptr, &Size);
    std::vector<uint8_t> Stream (Size);
    if (UefiCompress (Input.data (), Input.size (), Stream.data (), &Size) == EFI_SUCCESS) {
      Out.Add (Stream);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  // The stream alone in a block of its own size.
  std::unique_ptr<uint8_t[]> Stream (new uint8_t[Size ? Size : 1]);
  if (Size) std::memcpy (Stream.get (), Data, Size);
  EFI_DECOMPRESS_PROTOCOL *Protocol = dc::Protocol ();

  UINT32 DestinationSize = 0xA5A5A5A5, ScratchSize = 0xA5A5A5A5;
  EFI_STATUS Info = Protocol->GetInfo (Protocol, Stream.get (), (UINT32) Size, &DestinationSize, &ScratchSize);
  dc::StreamInfo Header;
  dc::Reason HeaderWhy = dc::ReadInfo ({Stream.get (), Size}, Header);
  FUZZ_CHECK ((Info == EFI_SUCCESS) == (HeaderWhy == dc::Reason::None), Why (HeaderWhy));
  if (Info != EFI_SUCCESS) {
    FUZZ_CHECK (Info == EFI_INVALID_PARAMETER, "GetInfo status");
    std::unique_ptr<uint8_t[]> Scratch (new uint8_t[dc::ScratchSize ()]);
    uint8_t Destination[16];
    FUZZ_CHECK (Protocol->Decompress (Protocol, Stream.get (), (UINT32) Size, Destination, sizeof Destination,
                                      Scratch.get (), dc::ScratchSize ()) == EFI_INVALID_PARAMETER,
                "a stream GetInfo refused decoded");
    return 0;
  }
  FUZZ_CHECK (DestinationSize == Header.OriginalSize && ScratchSize == dc::ScratchSize (), "GetInfo sizes");
  if (DestinationSize > kMaxDecoded) {
    return 0;
  }

  // Exactly the sizes reported.
  std::unique_ptr<uint8_t[]> Destination (new uint8_t[DestinationSize ? DestinationSize : 1]);
  std::unique_ptr<uint8_t[]> Scratch (new uint8_t[ScratchSize]);
  EFI_STATUS Status = Protocol->Decompress (Protocol, Stream.get (), (UINT32) Size, Destination.get (), DestinationSize,
                                            Scratch.get (), ScratchSize);
  dc::Reason ProtocolWhy = dc::LastReason ();
  FUZZ_CHECK ((Status == EFI_SUCCESS) == (ProtocolWhy == dc::Reason::None), Why (ProtocolWhy));

  // A destination one byte short is refused before any decoding.
  if (DestinationSize > 0) {
    std::unique_ptr<uint8_t[]> Short (new uint8_t[DestinationSize - 1 ? DestinationSize - 1 : 1]);
    FUZZ_CHECK (Protocol->Decompress (Protocol, Stream.get (), (UINT32) Size, Short.get (), DestinationSize - 1,
                                      Scratch.get (), ScratchSize) == EFI_INVALID_PARAMETER &&
                  dc::LastReason () == dc::Reason::DestinationTooSmall,
                "a short destination");
  }

  // The direct decoder into more room than needed: same verdict, same
  // bytes, and nothing written past the original size.
  constexpr size_t kSpare = 64;
  std::vector<uint8_t> Wide (DestinationSize + kSpare, 0xC5);
  dc::Reason DirectWhy = dc::Decode ({Stream.get (), Size}, Wide);
  FUZZ_CHECK (DirectWhy == ProtocolWhy, Why (DirectWhy) + " / " + Why (ProtocolWhy));
  for (size_t Index = DestinationSize; Index < Wide.size (); Index++) {
    FUZZ_CHECK (Wide[Index] == 0xC5, "a byte written past the original size");
  }
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK (DestinationSize == 0 || std::memcmp (Wide.data (), Destination.get (), DestinationSize) == 0,
                "the two decoders differ");
  }
  return 0;
}
