// Configuration database images on any bytes, as the two services read
// them from a firmware file or a HOB.
//
// The image lies in a block of exactly its size.  Checked: an accepted
// section's every token has its value, string, HII head, name and default
// inside the run-time copy (each read here, so the sanitizer sees any that
// is not); Ex lookups give tokens of the image; the Ex map walk ends; every
// SKU record applies and leaves an image that still passes the run-time
// check (patches reach only values); NV-store default buffers found in
// buffer tokens parse and patch inside their store.
#include <cstring>
#include <memory>
#include <set>

#include "pcd/common/image.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/pcdtool/layout.h"

namespace {

// Reads Size bytes at Offset of the run-time copy, which must hold them.
uint8_t Touch (const std::vector<uint8_t> &Copy, const uint8_t *At, size_t Size) {
  FUZZ_CHECK (At >= Copy.data () && Size <= Copy.size () && At - Copy.data () <= ptrdiff_t (Copy.size () - Size),
              "value outside the run-time copy");
  uint8_t Sum = 0;
  for (size_t I = 0; I < Size; I++) Sum += At[I];
  return Sum;
}

void Exercise (std::vector<uint8_t> &Copy) {
  VOID *Image = Copy.data ();
  UINTN Tokens = PcdImageTokenCount (Image);
  volatile uint8_t Sink = 0;
  for (UINTN T = 1; T <= Tokens; T++) {
    UINT32 Ltn = PcdImageLocalToken (Image, T);
    UINTN Size = PcdImageTokenSize (Image, T);
    FUZZ_CHECK (Size <= PcdImageMaximumSize (Image, T), "size above the maximum");
    (void) PcdTokenPcdType (Ltn);
    switch (PcdTokenClass (Ltn)) {
      case PCD_TYPE_DATA:
        Sink += Touch (Copy, PcdImageAt (Image, PcdTokenOffset (Ltn)), PcdImageMaximumSize (Image, T));
        break;
      case PCD_TYPE_STRING: {
        UINT32 Offset;
        std::memcpy (&Offset, PcdImageAt (Image, PcdTokenOffset (Ltn)), 4);
        Sink += Touch (Copy, PcdImageStringValue (Image, Offset), PcdImageMaximumSize (Image, T));
        break;
      }
      case PCD_TYPE_HII:
      case PCD_TYPE_HII | PCD_TYPE_STRING: {
        HiiVariableHead Head = PcdImageHiiHead (Image, T);
        Sink += Touch (Copy, PcdImageHiiDefault (Image, Head, Ltn), PcdImageMaximumSize (Image, T));
        FUZZ_CHECK (Head.GuidIndex < PcdImageGuidCount (Image), "HII GUID outside the table");
        const uint8_t *Name = (const uint8_t *) PcdImageString (Image, Head.NameOffset);
        for (size_t At = 0;; At += 2) {
          Sink += Touch (Copy, Name + At, 2);
          if (Name[At] == 0 && Name[At + 1] == 0) break;
        }
        // A variable of any length over the default.
        std::vector<uint8_t> Variable (Head.VariableOffset + 3, 0x5A);
        PcdImageHiiTake (Image, T, PcdImageHiiDefault (Image, Head, Ltn), Variable.data (), Variable.size (), 0);
        break;
      }
      case PCD_TYPE_VPD:
        Sink += Touch (Copy, PcdImageAt (Image, PcdTokenOffset (Ltn)), 4);
        break;
      default:
        FUZZ_CHECK (false, "a token of an unknown class passed the check");
    }
    UINTN NameSize = PcdImageFullNameSize (Image, T, FALSE);
    if (NameSize != 0) {
      std::vector<CHAR8> Name (NameSize);
      PcdImageFullNameCopy (Image, T, FALSE, Name.data ());
      FUZZ_CHECK (Name.back () == 0, "name not terminated where its size says");
    }
    if (PcdDatumSize (Ltn) == 0 && PcdTokenClass (Ltn) == PCD_TYPE_DATA && Size > PCD_NV_DEFAULT_HEADER_SIZE) {
      const UINT8 *Store;
      UINTN StoreSize;
      const UINT8 *Buffer = PcdImageAt (Image, PcdTokenOffset (Ltn));
      if (PcdNvDefaultStore (Buffer, Size, &Store, &StoreSize)) {
        Sink += Touch (Copy, Store, StoreSize);
        std::vector<uint8_t> Patched (Store, Store + StoreSize);
        (void) PcdNvDefaultApply (Buffer, Size, Patched.data (), Patched.size (), 1, 0);
      }
    }
  }
  std::set<std::vector<uint8_t>> Spaces;
  for (UINTN Index = 0; Index < PcdImageExCount (Image); Index++) {
    ExMapEntry Entry = PcdImageExEntry (Image, Index);
    EFI_GUID Guid;
    std::memcpy (&Guid, PcdImageGuid (Image, Entry.GuidIndex), sizeof (Guid));
    UINTN Found = PcdImageExLookup (Image, &Guid, Entry.ExTokenNumber, nullptr);
    FUZZ_CHECK (Found >= 1 && Found <= Tokens, "Ex lookup outside the image");
    UINTN Token = 0;
    for (UINTN Turn = 0; Turn <= PcdImageExCount (Image) + 1; Turn++) {
      if (PcdImageNextExToken (Image, &Guid, &Token) != EFI_SUCCESS) break;
      FUZZ_CHECK (Turn < PcdImageExCount (Image), "the Ex walk did not end");
    }
  }
  (void) Sink;
}

}  // namespace

void FuzzSeeds (fuzz::Seeds &Out) {
  const char *Manifests[] = {
      "guid S 11112222-3333-4444-5555-666677778888\n"
      "guid V 0A0B0C0D-1111-2222-3333-444455556666\n"
      "guid C A1AFF049-FDEB-442A-B320-13AB4CB72BBC\n"
      "skus 0 2\n"
      "image pei {\n names\n token 1 S A bool TRUE\n token 2 S B uint32 7\n token 3 S C buffer 8 \"0102\"\n"
      " token 4 S D string 6 \"ab\"\n token 5 S E uint64 0 tail\n token 6 S F vpd uint16 4\n"
      " token 7 S G hii uint16 9 var \"Var\" V 2 lock\n token 8 S H hii string 4 \"x\" var \"Var\" V 0\n"
      " token 9 S I uint8 1 ex 0x10\n"
      " token 10 C NvStoreDefaultValueToken nvdefaults 128 ex 0x30005 {\n  store V 24\n  default 0 0\n  delta 0 1 20:7\n }\n"
      " sku 2 {\n  token 2 8\n  token 3 \"0A0B0C\"\n  token 4 \"cd\"\n }\n}\n",
      "guid S 11112222-3333-4444-5555-666677778888\n"
      "image pei {\n token 1 S A uint8 1 ex 1\n token 2 S B uint16 2 ex 2\n}\n",
  };
  for (const char *Text : Manifests) {
    pcdtool::Images Images;
    std::string Error;
    if (pcdtool::TryBuild (Text, &Images, &Error)) {
      Out.Add (Images.Pei);
    } else {
      std::fprintf (stderr, "pcd seed: %s\n", Error.c_str ());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::unique_ptr<uint8_t[]> Section (new uint8_t[Size ? Size : 1]);
  if (Size) std::memcpy (Section.get (), Data, Size);
  PCD_IMAGE_REFUSAL Refusal;
  (void) PcdImageCheckRunTime (Section.get (), Size, 0, &Refusal);
  if (!PcdImageCheck (Section.get (), Size, 0, &Refusal)) return 0;
  std::vector<uint8_t> Copy (PcdImageRunTimeSize (Section.get ()), 0);
  Copy.shrink_to_fit ();
  std::memcpy (Copy.data (), Section.get (), PcdImageLength (Section.get ()));
  Exercise (Copy);
  // Every SKU record, each on a fresh copy: the result passes the run-time
  // check, so the tables it vouched for still hold.
  const uint8_t *Record = Section.get () + ((PcdImageLength (Section.get ()) + 7) & ~size_t (7));
  const uint8_t *End = Section.get () + PcdImageAllSkuLength (Section.get ());
  for (int Turn = 0; Turn < 64 && Record + 20 <= End; Turn++) {
    UINT64 Sku;
    UINT32 Length;
    std::memcpy (&Sku, Record, 8);
    std::memcpy (&Length, Record + 16, 4);
    std::vector<uint8_t> Fresh (Copy.size (), 0);
    std::memcpy (Fresh.data (), Section.get (), PcdImageLength (Section.get ()));
    EFI_STATUS Status = PcdImageApplySku (Fresh.data (), Section.get (), PcdImageAllSkuLength (Section.get ()), Sku);
    FUZZ_CHECK (Status == EFI_SUCCESS || Status == EFI_NOT_FOUND, "a checked section's record refused");
    FUZZ_CHECK (PcdImageCheckRunTime (Fresh.data (), Fresh.size (), 0, &Refusal), PcdImageRefusalText (Refusal));
    Exercise (Fresh);
    if (Length < 20 || Length > size_t (End - Record)) break;
    Record += (Length + 7) & ~size_t (7);
  }
  return 0;
}
