// The foundation's opening of volumes below the dispatcher: the boot volume
// announced as the SEC hands it over, then every volume-image file of every
// volume known opened as the dispatcher would, so that inner volumes are
// checked, copied to their alignment and announced through the volume-info
// notification, nested as deep as the input goes.
//
// Only volumes the SEC's check accepts reach the foundation (it asserts on
// a boot volume it cannot open, by design).  Checked: no assertion; every
// volume in the foundation's table is one the volume check accepts with its
// own length; the table and the walks stay bounded.
#include <cstdio>
#include <cstring>
#include <memory>

#include "pei/core/fv/fv.h"
#include "pei/core/fv/fv_core.h"
#include "platform/sec/boot_volume.h"
#include "platform/sec/pei_bench.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/build.h"

namespace {

constexpr UINTN kMaxVolumes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> Bytes (Data, Data + Size);
  if (!sec::CheckBootVolume (Bytes, 0xE0000).empty ()) {
    return 0;
  }
  // Volumes lie 8-byte aligned, as flash maps them.
  std::vector<uint64_t> Aligned ((Size + 7) / 8);
  std::memcpy (Aligned.data (), Data, Size);

  auto Bench = std::make_unique<PeiBench> (0x80000, 0, false);
  PrivateData *Private = &Bench->Private;
  Bench->SecCoreData.BootFirmwareVolumeBase = Aligned.data ();
  Bench->SecCoreData.BootFirmwareVolumeSize = Size;
  PeiFvInitialize (Private, &Bench->SecCoreData);
  FUZZ_CHECK (Private->FvCount == 1, "the boot volume the SEC accepts is opened");

  // The table grows (and moves) as inner volumes are announced: records are
  // taken again by index after each file.
  for (UINTN FvIndex = 0; (FvIndex < Private->FvCount) && (FvIndex < kMaxVolumes); FvIndex++) {
    EFI_PEI_FILE_HANDLE File = NULL;
    for (UINTN Files = 0;; Files++) {
      CoreFvRecord *Fv = &Private->Fv[FvIndex];
      FUZZ_CHECK (Files <= Size / sizeof (EFI_FFS_FILE_HEADER) + 1, "the file walk does not end");
      if (Fv->FvPpi->FindFileByType (Fv->FvPpi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Fv->FvHandle, &File) !=
          EFI_SUCCESS) {
        break;
      }
      (VOID) ProcessFvFile (Private, Fv, File);
    }
  }
  FUZZ_CHECK (Private->FvCount <= Private->MaxFvCount, "the volume table holds its records");
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    FV_VOLUME Volume;
    FUZZ_CHECK (FvVolumeOf (Private->Fv[Index].FvHandle, &Volume) == EFI_SUCCESS,
                "every volume in the table passes the volume check");
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  const char Names[] =
      "guid A 11111111-0000-0000-0000-00000000000A\n"
      "guid B 11111111-0000-0000-0000-00000000000B\n"
      "guid C 11111111-0000-0000-0000-00000000000C\n"
      "guid R 11111111-0000-0000-0000-0000000000EE\n";
  const char *Manifests[] = {
      // One inner volume, and one inside that.
      "volume {\n file fv-image A {\n  section fv {\n   name B\n   file raw R {\n    data-hex \"33\"\n   }\n"
      "   file fv-image C {\n    section fv {\n     file raw R {\n      data-hex \"44\"\n     }\n    }\n   }\n"
      "  }\n }\n}\n",
      // An inner volume that asks for a larger alignment and has a used size.
      "volume {\n file fv-image A {\n  section fv {\n   alignment 4096\n   used-size\n   file raw R {\n"
      "    data-hex \"66\"\n   }\n  }\n }\n}\n",
      // Two volume sections in one file.
      "volume {\n file fv-image A {\n  section fv {\n   file raw R {\n    data-hex \"01\"\n   }\n  }\n"
      "  section fv {\n   file raw B {\n    data-hex \"02\"\n   }\n  }\n }\n}\n",
  };
  for (const char *Manifest : Manifests) {
    std::vector<uint8_t> Volume;
    std::string Error;
    if (fvbuild::TryBuild (std::string (Names) + Manifest, {}, &Volume, &Error)) {
      Out.Add (Volume);
    } else {
      std::fprintf (stderr, "nested_volume seeds: %s\n", Error.c_str ());
    }
  }
}
