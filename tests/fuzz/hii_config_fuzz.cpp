// Configuration routing's block conversions on configuration text.
//
// The input is UCS-2 text.  ConfigToBlock and BlockToConfig must leave
// Progress inside the text (at its end on success); a response that
// converts into a block converts back, through a request of the same
// elements, into values that read back the same block.
#include <cstring>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data, Size);
  size_t Length = Text.size () - 1;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = &hii::Current ().Routing;
  EFI_STRING Input = (EFI_STRING) Text.data ();

  UINT8 Block[64] = {};
  UINTN BlockSize = sizeof (Block);
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = Routing->ConfigToBlock (Routing, Input, Block, &BlockSize, &Progress);
  FUZZ_CHECK (Progress >= Input && Progress <= Input + Length, fuzz::Show (Text.data ()));
  FUZZ_CHECK (Status != EFI_SUCCESS || Progress == Input + Length, fuzz::Show (Text.data ()));
  FUZZ_CHECK (Status != EFI_SUCCESS || BlockSize <= sizeof (Block), fuzz::Show (Text.data ()));

  EFI_STRING Config = nullptr;
  Status = Routing->BlockToConfig (Routing, Input, Block, sizeof (Block), &Config, &Progress);
  FUZZ_CHECK (Progress >= Input && Progress <= Input + Length, fuzz::Show (Text.data ()));
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK (Progress == Input + Length && Config != nullptr, fuzz::Show (Text.data ()));
    // The values written read back into the same block.
    UINT8 Again[64];
    std::memcpy (Again, Block, sizeof (Block));
    UINTN AgainSize = sizeof (Again);
    EFI_STATUS Back = Routing->ConfigToBlock (Routing, Config, Again, &AgainSize, &Progress);
    FUZZ_CHECK (Back == EFI_SUCCESS, fuzz::Show (Config));
    FUZZ_CHECK (std::memcmp (Again, Block, sizeof (Block)) == 0, fuzz::Show (Config));
    dxe::Current ().SystemTable.BootServices->FreePool (Config);
  } else {
    FUZZ_CHECK (Config == nullptr, fuzz::Show (Text.data ()));
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.AddUcs2 ("GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=1&WIDTH=2&VALUE=0102");
  Out.AddUcs2 ("OFFSET=0&WIDTH=4&OFFSET=3A&WIDTH=01");
  Out.AddUcs2 ("OFFSET=0&WIDTH=1&VALUE=0001&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02");
}
