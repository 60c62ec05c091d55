// LanguageBestMatch on outside language lists, in both modes.
//
// The input is ASCII: the supported list, then up to two wanted lists,
// separated by '|'.  A match is a code of the supported list (so a substring
// of it), and it is freed; no match is NULL.
#include <cstring>

#include "foundation/uefi/uefi_lib.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<char> Text = fuzz::AsciiText (Data, Size);
  std::vector<std::vector<char>> Parts (1);
  for (size_t Index = 0; Text[Index] != 0; ++Index) {
    if (Text[Index] == '|' && Parts.size () < 3) {
      Parts.emplace_back ();
    } else {
      Parts.back ().push_back (Text[Index]);
    }
  }
  for (auto &Part : Parts) {
    Part.push_back (0);
  }
  const char *Wanted1 = Parts.size () > 1 ? Parts[1].data () : NULL;
  const char *Wanted2 = Parts.size () > 2 ? Parts[2].data () : NULL;
  for (UINTN Iso639 : {0, 1}) {
    CHAR8 *Best = LanguageBestMatch (Parts[0].data (), Iso639, Wanted1, Wanted2, NULL);
    if (Best != NULL) {
      FUZZ_CHECK (std::strstr (Parts[0].data (), Best) != nullptr, fuzz::Show (Best));
      PoolFree (Best);
    }
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add ("en-US;fr|en");
  Out.Add ("en;fr|fr-CA|de");
  Out.Add ("engfra|fra");
  Out.Add (";;en-|en-US-x|");
}
