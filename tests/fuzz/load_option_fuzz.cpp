// The load-option check on outside variable values: an accepted value's
// description ends inside it, its first path lies inside the path list, and
// the path list inside the value.
#include "setup/loadoption/load_option.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  UINTN DescriptionSize = 0;
  UINTN FirstPathSize = 0;
  LoadOptionRefusal Why = LoadOptionRefusal::None;
  if (LoadOptionValueCheck (Data, Size, &DescriptionSize, &FirstPathSize, &Why)) {
    UINT16 PathLength = (UINT16) (Data[4] | (Data[5] << 8));
    FUZZ_CHECK (Why == LoadOptionRefusal::None, "");
    FUZZ_CHECK (DescriptionSize >= 2 && DescriptionSize % 2 == 0, "");
    FUZZ_CHECK (6 + DescriptionSize + PathLength <= Size, "");
    FUZZ_CHECK (FirstPathSize >= 4 && FirstPathSize <= PathLength, "");
  } else {
    FUZZ_CHECK (Why != LoadOptionRefusal::None, "");
  }
  return 0;
}
