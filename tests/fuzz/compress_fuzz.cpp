// The compressor behind eficompress, on any input, checked through the
// platform's decoder.
//
// Checked: a measuring call (capacity 0) and a call with room give the same
// size; a stream in exactly that room decodes to the input; with one byte
// less the compressor reports BUFFER_TOO_SMALL, still gives the full size,
// and writes nothing past the room it was given; a failing allocation is
// reported as such and leaves nothing held.
#include <cstring>
#include <memory>

#include "platform/decompress/decompress.h"
#include "shell/debug/compress/compress.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add ("");
  Out.Add ("a");
  Out.Add ("abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc");
  std::string Text;
  for (int Index = 0; Index < 60; Index++) Text += "line " + std::to_string (Index * Index) + " of some text\n";
  Out.Add (Text);
  std::vector<uint8_t> Bytes;
  for (int Index = 0; Index < 1500; Index++) Bytes.push_back ((uint8_t) (Index * Index * 31 >> 3));
  Out.Add (Bytes);
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  // A last byte of 0xA7 makes the compressor's first allocation fail.
  if (Size > 0 && Data[Size - 1] == 0xA7) {
    fuzz::FailPoolAfter (0);
    UINT64 Room = 0;
    EFI_STATUS Status = UefiCompress (Data, Size, nullptr, &Room);
    fuzz::FailPoolAfter (-1);
    FUZZ_CHECK (Status == EFI_OUT_OF_RESOURCES || Status == EFI_BUFFER_TOO_SMALL, "status with no pool");
    if (Status == EFI_OUT_OF_RESOURCES) {
      FUZZ_CHECK (Room == 0, "size changed on failure");
      return 0;
    }
  }

  UINT64 Needed = 0;
  FUZZ_CHECK (UefiCompress (Data, Size, nullptr, &Needed) == EFI_BUFFER_TOO_SMALL && Needed >= 9, "measuring");
  std::unique_ptr<uint8_t[]> Stream (new uint8_t[Needed]);
  UINT64 Room = Needed;
  FUZZ_CHECK (UefiCompress (Data, Size, Stream.get (), &Room) == EFI_SUCCESS && Room == Needed, "compressing");

  namespace dc = platform::decompress;
  std::vector<uint8_t> Decoded (Size);
  dc::Reason Why = dc::Decode ({Stream.get (), (size_t) Needed}, Decoded);
  FUZZ_CHECK (Why == dc::Reason::None, dc::ReasonText (Why));
  FUZZ_CHECK (Size == 0 || std::memcmp (Decoded.data (), Data, Size) == 0, "round trip");

  // One byte short: refused, fully measured, nothing past the room.
  Room = Needed - 1;
  std::unique_ptr<uint8_t[]> Short (new uint8_t[Room]);
  FUZZ_CHECK (UefiCompress (Data, Size, Short.get (), &Room) == EFI_BUFFER_TOO_SMALL && Room == Needed,
              "one byte short");
  return 0;
}
