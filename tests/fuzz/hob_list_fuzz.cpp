// The HOB-list walkers of the PEI and DXE helper layers.
//
// The input describes HOBs, each a type (16 bits) and a length (16 bits)
// followed by its bytes; they are laid one after another and the list ends
// with an end HOB, except where a length below the generic header stops
// it.  Every walk ends, and finds what a plain walk of the same list finds.
#include <cstring>

#include "foundation/pei/hob_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Laid {
  std::vector<uint64_t> Storage;  // 8-byte aligned, as HOB lists are
  std::vector<size_t> Offsets;    // of each HOB, the end HOB last when there is one
  bool Ended = false;
  uint8_t *Bytes () { return reinterpret_cast<uint8_t *> (Storage.data ()); }
};

Laid Lay (const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> List;
  Laid Out;
  size_t At = 0;
  while (At + 4 <= Size && Out.Offsets.size () < 64) {
    uint16_t Type = (uint16_t) (Data[At] | (Data[At + 1] << 8));
    uint16_t Length = (uint16_t) (Data[At + 2] | (Data[At + 3] << 8));
    At += 4;
    Out.Offsets.push_back (List.size ());
    if (Length < sizeof (EFI_HOB_GENERIC_HEADER)) {
      // A walk stops here: nothing after it can be reached.
      uint8_t Header[8] = {(uint8_t) Type, (uint8_t) (Type >> 8), (uint8_t) Length, (uint8_t) (Length >> 8)};
      List.insert (List.end (), Header, Header + 8);
      break;
    }
    Length = (uint16_t) (8 + Length % 249);
    std::vector<uint8_t> Hob (Length, 0);
    Hob[0] = (uint8_t) Type;
    Hob[1] = (uint8_t) (Type >> 8);
    Hob[2] = (uint8_t) Length;
    Hob[3] = (uint8_t) (Length >> 8);
    size_t Body = std::min<size_t> (Length - 8, Size - At);
    std::memcpy (Hob.data () + 8, Data + At, Body);
    At += Body;
    List.insert (List.end (), Hob.begin (), Hob.end ());
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Out.Ended = true;
      break;
    }
  }
  if (Out.Offsets.empty () || (!Out.Ended && List.size () - Out.Offsets.back () >= 8 &&
                               (List[Out.Offsets.back () + 2] | (List[Out.Offsets.back () + 3] << 8)) >= 8)) {
    Out.Offsets.push_back (List.size ());
    const uint8_t End[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
    List.insert (List.end (), End, End + 8);
    Out.Ended = true;
  }
  Out.Storage.resize ((List.size () + 7) / 8);
  std::memcpy (Out.Storage.data (), List.data (), List.size ());
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  Laid L = Lay (Data, Size);
  uint8_t *Base = L.Bytes ();
  auto TypeAt = [&] (size_t Offset) { return (uint16_t) (Base[Offset] | (Base[Offset + 1] << 8)); };
  auto LengthAt = [&] (size_t Offset) { return (uint16_t) (Base[Offset + 2] | (Base[Offset + 3] << 8)); };

  // The types and GUIDs the list holds, each looked for as a plain walk finds it.
  for (size_t Which : L.Offsets) {
    uint16_t Type = TypeAt (Which);
    void *Expected = nullptr;
    for (size_t Offset : L.Offsets) {
      if (TypeAt (Offset) == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
      if (TypeAt (Offset) == Type) {
        Expected = Base + Offset;
        break;
      }
      if (LengthAt (Offset) < sizeof (EFI_HOB_GENERIC_HEADER)) break;
    }
    FUZZ_CHECK (PeiHobNextType (Type, Base) == Expected, "type " + std::to_string (Type));

    if (Type != EFI_HOB_TYPE_GUID_EXTENSION || LengthAt (Which) < sizeof (EFI_HOB_GUID_TYPE)) {
      continue;
    }
    EFI_GUID Name;
    std::memcpy (&Name, Base + Which + 8, sizeof (Name));
    Expected = nullptr;
    for (size_t Offset : L.Offsets) {
      if (TypeAt (Offset) == EFI_HOB_TYPE_END_OF_HOB_LIST || LengthAt (Offset) < sizeof (EFI_HOB_GENERIC_HEADER)) break;
      if (TypeAt (Offset) == EFI_HOB_TYPE_GUID_EXTENSION && LengthAt (Offset) >= sizeof (EFI_HOB_GUID_TYPE) &&
          std::memcmp (Base + Offset + 8, &Name, sizeof (Name)) == 0) {
        Expected = Base + Offset;
        break;
      }
    }
    FUZZ_CHECK (PeiHobNextGuid (&Name, Base) == Expected, "PEI GUID walk");
    FUZZ_CHECK (HobNextGuid (&Name, Base) == Expected, "DXE GUID walk");
  }
  // A GUID no HOB has: both walks reach the end or a HOB that stops them.
  const EFI_GUID Nobody = {0x4E4F424F, 0x4459, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0x01}};
  (void) PeiHobNextGuid (&Nobody, Base);
  (void) HobNextGuid (&Nobody, Base);
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A resource HOB, a GUID HOB, a short GUID HOB, a CPU HOB.
  std::vector<uint8_t> Seed = {3, 0, 48, 0};
  Seed.resize (Seed.size () + 40, 0x11);
  const uint8_t Guid[] = {4, 0, 32, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xAA, 0xBB, 0xCC, 0xDD,
                          0xEE, 0xFF, 0, 1};
  Seed.insert (Seed.end (), Guid, Guid + sizeof (Guid));
  const uint8_t Short[] = {4, 0, 12, 0, 9, 9, 9, 9, 6, 0, 16, 0, 36, 16, 0, 0, 0, 0, 0, 0};
  Seed.insert (Seed.end (), Short, Short + sizeof (Short));
  Out.Add (Seed);
  Out.Add (std::vector<uint8_t> {4, 0, 4, 0});  // a GUID HOB shorter than the generic header
}
