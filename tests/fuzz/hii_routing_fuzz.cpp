// Configuration routing on outside configuration text: requests and
// configurations routed to no driver, and the sections of a multiple
// response.
//
// The input is UCS-2 text.  Progress stays inside the text; GetAltConfig's
// answer, when there is one, is the header of a section of the text
// followed by part of its body.
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char16_t> Text = fuzz::Ucs2Text (Data, Size);
  size_t Length = Text.size () - 1;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = &hii::Current ().Routing;
  EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
  EFI_STRING Input = (EFI_STRING) Text.data ();

  EFI_STRING Progress = nullptr, Results = nullptr;
  (void) Routing->ExtractConfig (Routing, Input, &Progress, &Results);
  FUZZ_CHECK (Progress == nullptr || (Progress >= Input && Progress <= Input + Length), fuzz::Show (Input));
  if (Results != nullptr) {
    Bs->FreePool (Results);
  }
  Progress = nullptr;
  (void) Routing->RouteConfig (Routing, Input, &Progress);
  FUZZ_CHECK (Progress == nullptr || (Progress >= Input && Progress <= Input + Length), fuzz::Show (Input));

  for (UINT16 Id : {0, 1}) {
    EFI_STRING Alt = nullptr;
    EFI_STATUS Status = Routing->GetAltConfig (Routing, Input, nullptr, nullptr, nullptr, Id == 0 ? nullptr : &Id, &Alt);
    if (Status == EFI_SUCCESS) {
      FUZZ_CHECK (Alt != nullptr, fuzz::Show (Input));
      std::u16string Answer (Alt);
      FUZZ_CHECK (Answer.size () <= Length && Answer.rfind (u"GUID=", 0) == 0, fuzz::Show (Alt));
      Bs->FreePool (Alt);
    } else {
      FUZZ_CHECK (Alt == nullptr, fuzz::Show (Input));
    }
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.AddUcs2 ("GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400&OFFSET=0&WIDTH=1&VALUE=01"
               "&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02");
  Out.AddUcs2 ("GUID=00112233445566778899aabbccddeeff&NAME=&PATH=7fff0400&GUID=00&NAME=0041&PATH=00");
  Out.AddUcs2 ("GUID=00112233445566778899aabbccddeeff&NAME=0041&PATH=7fff0400&ALTCFG=0001");
}
