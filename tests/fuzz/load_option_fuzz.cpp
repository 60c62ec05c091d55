// The load-option check on outside variable values: an accepted value's
// description ends inside it, its first path lies inside the path list, and
// the path list inside the value.
#include "setup/loadoption/load_option.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  UINTN DescriptionSize = 0;
  UINTN FirstPathSize = 0;
  LOAD_OPTION_REFUSAL Why = LOAD_OPTION_REFUSAL::None;
  if (LoadOptionValueCheck (Data, Size, &DescriptionSize, &FirstPathSize, &Why)) {
    UINT16 PathLength = (UINT16) (Data[4] | (Data[5] << 8));
    FUZZ_CHECK (Why == LOAD_OPTION_REFUSAL::None, "");
    FUZZ_CHECK (DescriptionSize >= 2 && DescriptionSize % 2 == 0, "");
    FUZZ_CHECK (6 + DescriptionSize + PathLength <= Size, "");
    FUZZ_CHECK (FirstPathSize >= 4 && FirstPathSize <= PathLength, "");
  } else {
    FUZZ_CHECK (Why != LOAD_OPTION_REFUSAL::None, "");
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A valid option: "ab", PCI node, end; then one with optional data, a
  // zero-length node and a cut end node.
  Out.Add (std::vector<uint8_t>{1, 0, 0, 0, 10, 0, 'a', 0, 'b', 0, 0, 0, 0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x7F,
                                0xFF, 0x04, 0x00});
  Out.Add (std::vector<uint8_t>{1, 0, 0, 0, 4, 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00, 9, 9, 9});
  Out.Add (std::vector<uint8_t>{1, 0, 0, 0, 8, 0, 0, 0, 0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  Out.Add (std::vector<uint8_t>{1, 0, 0, 0, 6, 0, 0, 0, 0x01, 0x01, 0x06, 0x00, 0x00, 0x01, 0x7F, 0xFF});
}
