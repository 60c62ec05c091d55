// libFuzzer target: any bytes as a firmware volume for the PEI foundation's
// volume code: the header check, every file by type, each file's sections
// through encapsulations (a stand-in decoder copies "not compressed"
// sections out), and the dependency expressions found.
#include <cstring>
#include <deque>
#include <vector>

#include "pei/core/fv/fv.h"
#include "pei/core/fv/fv_core.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/build.h"

namespace {

std::deque<std::vector<uint8_t>> gOutputs;

EFI_STATUS Decode (VOID *, const EFI_COMMON_SECTION_HEADER *Section, UINTN SectionSize, VOID **Output,
                   UINTN *OutputSize, UINT32 *Authentication) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *> (Section);
  UINTN Header = (Bytes[0] == 0xFF && Bytes[1] == 0xFF && Bytes[2] == 0xFF) ? 8 : 4;
  if (Section->Type != EFI_SECTION_COMPRESSION || SectionSize < Header + 5 || Bytes[Header + 4] != EFI_NOT_COMPRESSED) {
    return EFI_NOT_FOUND;
  }
  gOutputs.emplace_back (Bytes + Header + 5, Bytes + SectionSize);
  *Output = gOutputs.back ().data ();
  *OutputSize = gOutputs.back ().size ();
  *Authentication = 0;
  return EFI_SUCCESS;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  const char *Manifests[] = {
      "volume {\n block-size 8\n name 22222222-0000-0000-0000-000000000001\n used-size\n"
      " file peim 11111111-0000-0000-0000-000000000001 {\n  section pei-depex \"TRUE AND NOT (FALSE OR TRUE)\"\n"
      "  section raw-hex \"0102\"\n }\n"
      " file freeform 11111111-0000-0000-0000-000000000002 {\n  checksum data\n  section compression {\n"
      "   section ui \"X\"\n  }\n  section guided 33333333-0000-0000-0000-000000000001 auth-status-valid {\n"
      "   section raw-hex \"03\"\n  }\n }\n"
      " file fv-image 11111111-0000-0000-0000-000000000003 {\n  section fv {\n   block-size 8\n"
      "   file raw 11111111-0000-0000-0000-000000000004 {\n    data-hex \"04\"\n   }\n  }\n }\n}\n",
      "volume {\n block-size 8\n format ffs3\n erase-polarity 0\n"
      " file raw 11111111-0000-0000-0000-000000000005 {\n  state deleted\n  data-hex \"05\"\n }\n"
      " file peim 11111111-0000-0000-0000-000000000006 {\n  large\n  section raw-hex \"06\" {\n   large\n  }\n }\n}\n",
  };
  for (const char *Manifest : Manifests) {
    std::vector<uint8_t> Volume;
    std::string Error;
    if (fvbuild::TryBuild (Manifest, {}, &Volume, &Error)) Out.Add (Volume);
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> Bytes (Data, Data + Size);
  FV_VOLUME Volume;
  if (EFI_ERROR (FvCheckVolume (Bytes.data (), Bytes.size (), &Volume))) {
    return 0;
  }
  PrivateData Private = {};
  Private.Signature = PEI_CORE_SIGNATURE;
  Private.ServicesInUse = &Private.ServicesTable;
  for (EFI_FV_FILETYPE Type : {(EFI_FV_FILETYPE) EFI_FV_FILETYPE_ALL, (EFI_FV_FILETYPE) PEI_FILE_SEARCH_TYPE}) {
    const VOID *Handle = NULL;
    int Files = 0;
    while (!EFI_ERROR (FvFindFileByType (&Volume, Type, &Handle))) {
      FUZZ_CHECK (++Files <= (int) (Size / 24) + 1, "more files than the volume can hold");
      FV_FILE File;
      FUZZ_CHECK (!EFI_ERROR (FvFileOf (&Volume, Handle, &File)), "a found file does not describe");
      PEI_SECTION_CACHE Cache = {};
      FV_SECTION_SEARCH Search = {};
      Search.Cache = &Cache;
      Search.Decode = Decode;
      Search.IsFfs3 = Volume.IsFfs3;
      for (EFI_SECTION_TYPE S : {EFI_SECTION_RAW, EFI_SECTION_USER_INTERFACE, EFI_SECTION_PEI_DEPEX,
                                 EFI_SECTION_FIRMWARE_VOLUME_IMAGE}) {
        for (UINTN Instance = 0; Instance < 2; Instance++) {
          Search.Type = S;
          Search.Instance = Instance;
          VOID *Found;
          UINT32 Auth;
          if (EFI_ERROR (FvFindSection (&Search, File.Data, File.DataSize, &Found, &Auth))) break;
          if (S == EFI_SECTION_PEI_DEPEX) {
            (void) EvaluatePeiDepex (&Private, Found, (UINTN) Search.FoundLength);
          }
        }
      }
    }
  }
  gOutputs.clear ();
  return 0;
}
