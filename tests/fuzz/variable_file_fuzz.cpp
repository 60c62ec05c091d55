// The variable-file loader of the emulated machine.
//
// A file is taken whole or refused with a reason; one that is taken holds
// nothing a rewrite would lose, so writing the loaded store gives back the
// same bytes.
#include "platform/dxe/firmware.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  dxe::VariableStore Store;
  std::vector<uint8_t> File (Data, Data + Size);
  std::string Error;
  if (!Store.LoadBytes (File, Error)) {
    FUZZ_CHECK (!Error.empty (), "a refusal without a reason");
    return 0;
  }
  FUZZ_CHECK (Store.FileBytes () == File, "the rewrite differs from the file loaded");
  return 0;
}

// Records: attributes, GUID, name length, data size, name, data.
void FuzzSeeds (fuzz::Seeds &Out) {
  std::string Magic = "EMVARS01";
  auto Record = [] (uint32_t Attributes, const std::u16string &Name, const std::string &Data) {
    std::string R;
    auto Put32 = [&] (uint32_t V) {
      for (int S = 0; S < 32; S += 8) R.push_back ((char) (V >> S));
    };
    Put32 (Attributes);
    R.append (16, '\x11');
    Put32 ((uint32_t) Name.size ());
    Put32 ((uint32_t) Data.size ());
    for (char16_t C : Name) {
      R.push_back ((char) C);
      R.push_back ((char) (C >> 8));
    }
    return R + Data;
  };
  Out.Add (Magic);
  Out.Add (Magic + Record (3, u"Boot0000", "abc") + Record (7, u"Lang", "en"));
  Out.Add (Magic + Record (2, u"Lost", "v"));
}
