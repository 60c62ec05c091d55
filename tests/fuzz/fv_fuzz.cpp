// Firmware volumes as the PEI foundation reads them: the volume check, the
// file searches, file descriptions and the section search through
// encapsulations, on any bytes.
//
// The volume lies in a block of exactly its size.  Checked: an accepted
// volume fits the buffer; searches end, step forwards and return files that
// lie inside the volume behind its header, each described as fitting it; a
// search by name finds a file of that name; sections found lie inside their
// file's data or inside what a decoder produced (compression sections are
// decoded by the platform's decoder into blocks of exactly the size its
// GetInfo reported); volume images found inside are checked the same way,
// two levels deep; dependency expressions found are evaluated (against an
// empty PPI database), bounded by their section.
#include <cstring>
#include <deque>
#include <memory>

#include "pei/core/fv/fv.h"
#include "pei/core/fv/fv_core.h"
#include "platform/decompress/decompress.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/fvbuild/build.h"

namespace {

struct Output {
  std::unique_ptr<uint8_t[]> Bytes;
  size_t Size;
};

// What the decoders produced for one input; searches may return pointers
// into it.
struct Decoded {
  std::deque<Output> Outputs;
  PEI_SECTION_CACHE Cache = {};
  PrivateData Private = {};
};

// Compression sections through the platform's decoder (both kinds);
// GUID-defined ones have no extractor here.
EFI_STATUS Decode (VOID *Context, const EFI_COMMON_SECTION_HEADER *Section, UINTN SectionSize, VOID **Out,
                   UINTN *OutSize, UINT32 *Authentication) {
  auto *D = static_cast<Decoded *> (Context);
  if (Section->Type != EFI_SECTION_COMPRESSION) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *> (Section);
  size_t Header = (Bytes[0] == 0xFF && Bytes[1] == 0xFF && Bytes[2] == 0xFF) ? 8 : 4;
  if (SectionSize < Header + 5) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *Body = Bytes + Header + 5;
  size_t BodySize = SectionSize - Header - 5;
  Output O;
  if (Bytes[Header + 4] == EFI_NOT_COMPRESSED) {
    O.Size = BodySize;
    O.Bytes.reset (new uint8_t[BodySize ? BodySize : 1]);
    if (BodySize) std::memcpy (O.Bytes.get (), Body, BodySize);
  } else if (Bytes[Header + 4] == EFI_STANDARD_COMPRESSION) {
    EFI_DECOMPRESS_PROTOCOL *P = platform::decompress::Protocol ();
    UINT32 Size, ScratchSize;
    if (P->GetInfo (P, Body, (UINT32) BodySize, &Size, &ScratchSize) != EFI_SUCCESS || Size > (1u << 20)) {
      return EFI_UNSUPPORTED;
    }
    O.Size = Size;
    O.Bytes.reset (new uint8_t[Size ? Size : 1]);
    std::unique_ptr<uint8_t[]> Scratch (new uint8_t[ScratchSize]);
    if (P->Decompress (P, Body, (UINT32) BodySize, O.Bytes.get (), Size, Scratch.get (), ScratchSize) != EFI_SUCCESS) {
      return EFI_UNSUPPORTED;
    }
  } else {
    return EFI_UNSUPPORTED;
  }
  *Out = O.Bytes.get ();
  *OutSize = O.Size;
  *Authentication = 0;
  D->Outputs.push_back (std::move (O));
  return EFI_SUCCESS;
}

// The end of the block (the file's data, or a decoder output) that holds
// At, or nullptr when none does.
const uint8_t *BlockEnd (const Decoded &D, const uint8_t *At, const uint8_t *Base, size_t Size) {
  if (At >= Base && At <= Base + Size) return Base + Size;
  for (const Output &O : D.Outputs) {
    if (At >= O.Bytes.get () && At <= O.Bytes.get () + O.Size) return O.Bytes.get () + O.Size;
  }
  return nullptr;
}

void CheckVolume (const uint8_t *Bytes, size_t Size, Decoded &D, int Depth);

void CheckSections (const FV_VOLUME &Volume, const FV_FILE &File, Decoded &D, int Depth) {
  static const EFI_SECTION_TYPE Types[] = {EFI_SECTION_RAW, EFI_SECTION_PE32, EFI_SECTION_TE,
                                           EFI_SECTION_USER_INTERFACE, EFI_SECTION_PEI_DEPEX,
                                           EFI_SECTION_FIRMWARE_VOLUME_IMAGE, EFI_SECTION_VERSION};
  for (EFI_SECTION_TYPE Type : Types) {
    for (UINTN Instance = 0; Instance < 3; Instance++) {
      FV_SECTION_SEARCH Search = {};
      Search.Type = Type;
      Search.Instance = Instance;
      Search.IsFfs3 = Volume.IsFfs3;
      Search.Cache = &D.Cache;
      Search.Decode = Decode;
      Search.DecodeContext = &D;
      VOID *Data = nullptr;
      UINT32 Authentication = 0;
      if (FvFindSection (&Search, File.Data, File.DataSize, &Data, &Authentication) != EFI_SUCCESS) {
        break;
      }
      const uint8_t *At = (const uint8_t *) Data;
      const uint8_t *End = Data ? BlockEnd (D, At, File.Data, File.DataSize) : nullptr;
      FUZZ_CHECK (End != nullptr && Search.FoundLength <= (UINT64) (End - At),
                  "a section outside its file and the decoded data");
      if (Type == EFI_SECTION_PEI_DEPEX) {
        (void) EvaluatePeiDepex (&D.Private, Data, (UINTN) Search.FoundLength);
      }
      if (Type != EFI_SECTION_FIRMWARE_VOLUME_IMAGE || Depth >= 2) {
        continue;
      }
      // The inner volume is the section's data, in a block of its own size.
      // The header before the data is the short one unless its size field
      // says "large".
      const uint8_t *Header = At - 4;
      if (Header[0] == 0xFF && Header[1] == 0xFF && Header[2] == 0xFF && Header[3] != EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
        Header = At - 8;
      }
      UINT64 SectionSize;
      UINT32 HeaderSize;
      FUZZ_CHECK (FvSectionSize (Header, (UINT64) (End - Header), &SectionSize, &HeaderSize) &&
                    Header + HeaderSize == At,
                  "a found volume-image section that does not fit");
      size_t Inner = (size_t) (SectionSize - HeaderSize);
      std::unique_ptr<uint8_t[]> Copy (new uint8_t[Inner ? Inner : 1]);
      if (Inner) std::memcpy (Copy.get (), At, Inner);
      CheckVolume (Copy.get (), Inner, D, Depth + 1);
    }
  }
}

void CheckVolume (const uint8_t *Bytes, size_t Size, Decoded &D, int Depth) {
  FV_VOLUME Volume;
  if (FvCheckVolume (Bytes, Size, &Volume) != EFI_SUCCESS) {
    return;
  }
  FUZZ_CHECK (Volume.Header == (const void *) Bytes && Volume.Length <= Size, "volume length");
  FUZZ_CHECK (Volume.FirstFileOffset <= Volume.Length && Volume.UsedSize <= Volume.Length, "volume offsets");
  if (Volume.Name != nullptr) {
    FUZZ_CHECK ((const uint8_t *) Volume.Name >= Bytes && (const uint8_t *) (Volume.Name + 1) <= Bytes + Volume.Length,
                "volume name outside the volume");
  }

  for (EFI_FV_FILETYPE SearchType : {(EFI_FV_FILETYPE) EFI_FV_FILETYPE_ALL, (EFI_FV_FILETYPE) PEI_FILE_SEARCH_TYPE}) {
    const VOID *Handle = nullptr;
    uint64_t Previous = 0;
    for (uint64_t Turn = 0;; Turn++) {
      FUZZ_CHECK (Turn <= Volume.Length / sizeof (EFI_FFS_FILE_HEADER) + 1, "a file search that does not end");
      if (FvFindFileByType (&Volume, SearchType, &Handle) != EFI_SUCCESS) {
        break;
      }
      uint64_t Offset = (const uint8_t *) Handle - Bytes;
      FUZZ_CHECK ((const uint8_t *) Handle >= Bytes && Offset >= Volume.FirstFileOffset && Offset < Volume.Length,
                  "a file outside the volume");
      FUZZ_CHECK (Turn == 0 || Offset > Previous, "a file search that stepped back");
      Previous = Offset;
      FV_FILE File;
      FUZZ_CHECK (FvFileOf (&Volume, Handle, &File) == EFI_SUCCESS, "a found file that does not describe");
      FUZZ_CHECK (File.Offset == Offset && File.Size <= Volume.Length - Offset &&
                    File.Data == Bytes + Offset + File.HeaderSize && File.DataSize == File.Size - File.HeaderSize,
                  "a file description that does not fit the volume");
      (void) FvFileState (&Volume, File.Header);

      const VOID *Named = nullptr;
      FUZZ_CHECK (FvFindFileByName (&Volume, &File.Header->Name, &Named) == EFI_SUCCESS && Named != nullptr &&
                    std::memcmp (&((const EFI_FFS_FILE_HEADER *) Named)->Name, &File.Header->Name,
                                 sizeof (EFI_GUID)) == 0,
                  "a search by name that misses a found file");
      if (SearchType == EFI_FV_FILETYPE_ALL) {
        CheckSections (Volume, File, D, Depth);
      }
    }
  }
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  const char *Names =
      "guid A 11111111-0000-0000-0000-000000000001\n"
      "guid B 11111111-0000-0000-0000-000000000002\n"
      "guid C 11111111-0000-0000-0000-000000000003\n"
      "guid VOL 22222222-0000-0000-0000-000000000001\n"
      "guid OPAQUE 33333333-0000-0000-0000-000000000002\n";
  const char *Bodies[] = {
      "volume {\n block-size 8\n name VOL\n used-size\n"
      " file peim A {\n  section pei-depex \"TRUE AND NOT (FALSE OR TRUE)\"\n  section raw-hex \"0102\"\n }\n"
      " file freeform B {\n  checksum data\n  section compression {\n   section ui \"X\"\n  }\n"
      "  section guided OPAQUE auth-status-valid {\n   section raw-hex \"03\"\n  }\n }\n"
      " file fv-image C {\n  section fv {\n   block-size 8\n   file raw A {\n    data-hex \"04\"\n   }\n  }\n }\n}\n",
      "volume {\n block-size 8\n format ffs3\n erase-polarity 0\n"
      " file raw A {\n  state deleted\n  data-hex \"05\"\n }\n"
      " file peim B {\n  large\n  section raw-hex \"06\" {\n   large\n  }\n }\n}\n",
      "volume {\n block-size 0x80\n size 0x200\n name VOL\n used-size\n file raw A {\n data-hex \"01 02 03\"\n }\n}\n",
      "volume {\n block-size 0x80\n size 0x200\n format ffs3\n erase-polarity 0\n file freeform A {\n  section raw-hex \"11 22\"\n"
      "  section ui \"Name\"\n }\n file raw B {\n data-hex \"05\"\n }\n}\n",
      "volume {\n block-size 0x80\n size 0x200\n file freeform A {\n  section compression {\n   section raw-hex \"33\"\n   section ui \"X\"\n  }\n"
      "  section guided OPAQUE {\n   section raw-hex \"44\"\n  }\n }\n}\n",
      "volume {\n block-size 0x80\n size 0x400\n file freeform A {\n  section pei-depex \"TRUE\"\n  section version 1 \"1.0\"\n }\n"
      " file freeform B {\n  section fv {\n   block-size 0x80\n   size 0x100\n   file raw C {\n    data-hex \"66\"\n   }\n  }\n }\n}\n",
  };
  for (const char *Body : Bodies) {
    std::vector<uint8_t> Volume;
    std::string Error;
    if (fvbuild::TryBuild (std::string (Names) + Body, {}, &Volume, &Error)) {
      Out.Add (Volume);
    } else {
      std::fprintf (stderr, "fv seed: %s\n", Error.c_str ());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::unique_ptr<uint8_t[]> Bytes (new uint8_t[Size ? Size : 1]);
  if (Size) std::memcpy (Bytes.get (), Data, Size);
  Decoded D;
  D.Private.Signature = PEI_CORE_SIGNATURE;
  D.Private.ServicesInUse = &D.Private.ServicesTable;
  CheckVolume (Bytes.get (), Size, D, 0);
  return 0;
}
