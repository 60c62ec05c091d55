// The emulated SEC's check of a boot volume, against the foundation's own
// reading of volumes.
//
// The check ends with a reason or accepts; a volume it accepts is one the
// foundation opens, and whose files the foundation walks to an end.
#include <cstring>

#include "pei/core/fv/fv.h"
#include "platform/sec/boot_volume.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/build.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> Volume (Data, Data + Size);
  std::string Fault = sec::CheckBootVolume (Volume, 0xE0000);
  if (!Fault.empty ()) {
    return 0;
  }
  // The foundation reads volumes 8-byte aligned, as flash maps them.
  std::vector<uint64_t> Aligned ((Size + 7) / 8);
  std::memcpy (Aligned.data (), Data, Size);
  FV_VOLUME Fv;
  EFI_STATUS Status = FvCheckVolume (Aligned.data (), Size, &Fv);
  FUZZ_CHECK (Status == EFI_SUCCESS, "the SEC accepts a volume the foundation refuses");
  const VOID *File = NULL;
  for (unsigned Files = 0; FvFindFileByType (&Fv, EFI_FV_FILETYPE_ALL, &File) == EFI_SUCCESS; ++Files) {
    FUZZ_CHECK (Files < Size / sizeof (EFI_FFS_FILE_HEADER) + 1, "the file walk does not end");
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> Volume;
  std::string Error;
  if (fvbuild::TryBuild ("volume {\n file freeform 11111111-2222-3333-4444-555555555555 {\n  section raw-hex \"0102\"\n"
                         "  section ui \"Name\"\n }\n file raw 11111111-2222-3333-4444-555555555556 {\n"
                         "  data-hex \"AABBCC\"\n }\n}\n",
                         {}, &Volume, &Error)) {
    Out.Add (Volume);
  }
  if (fvbuild::TryBuild ("volume {\n}\n", {}, &Volume, &Error)) {
    Out.Add (Volume);
  }
}
