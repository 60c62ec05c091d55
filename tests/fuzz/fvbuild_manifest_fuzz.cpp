// fvbuild's manifest reader and builder on any text, with no files to
// read.
//
// A build ends with a volume or with a message; it never stops the
// process.
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/build.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size > 4096) {
    return 0;  // manifests are short; long ones only slow the run
  }
  std::string Text (reinterpret_cast<const char *> (Data), Size);
  // Names with a '/' would read files of the machine (a device that never
  // ends among them); the search path is empty, so no other name is found.
  if (Text.find ('/') != std::string::npos) {
    return 0;
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  bool Built = fvbuild::TryBuild (Text, {}, &Volume, &Error);
  FUZZ_CHECK (Built ? !Volume.empty () : !Error.empty (), Built ? "an empty volume" : "a failure without a message");
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add ("guid A 11111111-2222-3333-4444-555555555555\nvolume {\n base 0x820000\n file peim A {\n"
           "  section pei-depex \"TRUE AND NOT FALSE\"\n  section raw-hex \"00\"\n }\n}\n");
  Out.Add ("volume {\n size 0x10000\n file freeform 11111111-2222-3333-4444-555555555555 {\n  align 16\n"
           "  section compression {\n   section ui \"x\"\n  }\n  section fv {\n   file raw "
           "11111111-2222-3333-4444-555555555556 {\n    data-hex \"01\"\n   }\n  }\n }\n}\n");
  Out.Add ("volume {\n file peim 1-2-3 {\n  break size-past-end\n }\n");
}
