// libFuzzer target: any bytes as a stream for the decompress protocol, with
// buffers of exactly the sizes GetInfo asks for (declared sizes above 16 MiB
// are skipped to keep memory bounded).  Build and run with fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/decompress/decompress.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  if (Size > 0xFFFFFFFF) {
    return 0;
  }
  EFI_DECOMPRESS_PROTOCOL *Protocol = platform::decompress::Protocol ();
  std::vector<uint8_t> Source (Data, Data + Size);
  UINT32 DestinationSize = 0, ScratchSize = 0;
  if (EFI_ERROR (Protocol->GetInfo (Protocol, Source.data (), (UINT32) Size, &DestinationSize, &ScratchSize)) ||
      (DestinationSize > (16U << 20))) {
    return 0;
  }
  std::vector<uint8_t> Destination (DestinationSize);
  std::vector<uint8_t> Scratch (ScratchSize);
  (void) Protocol->Decompress (Protocol, Source.data (), (UINT32) Size, Destination.data (), DestinationSize,
                               Scratch.data (), ScratchSize);
  return 0;
}
