// The HII helpers that walk an exported package list: the form-set opcode
// copy, the class scan and the update between labels.
//
// The input is the package list a database exports (its lengths may lie);
// a database stand-in hands it out and checks what an update gives back:
// every package inside the list's length and the end package last, and
// the list growing by no more than the opcodes inserted per forms package.
#include <cstring>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> gList;
size_t gUpdates = 0;
size_t gMostGrowth = 0;

EFI_STATUS EFIAPI Export (const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *Size,
                          EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (*Size < gList.size ()) {
    *Size = gList.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!gList.empty ()) {
    std::memcpy (Buffer, gList.data (), gList.size ());
  }
  *Size = gList.size ();
  return EFI_SUCCESS;
}

uint32_t Word (const uint8_t *At) {
  uint32_t Value;
  std::memcpy (&Value, At, 4);
  return Value;
}

EFI_STATUS EFIAPI Update (const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, const EFI_HII_PACKAGE_LIST_HEADER *List) {
  ++gUpdates;
  // Reading the declared length is a sanitizer report if the helper handed
  // over less.
  std::vector<uint8_t> Bytes ((const uint8_t *) List, (const uint8_t *) List + List->PackageLength);
  FUZZ_CHECK (Bytes.size () >= 24, std::to_string (Bytes.size ()));
  FUZZ_CHECK (Bytes.size () <= gList.size () + gMostGrowth, std::to_string (Bytes.size ()));
  size_t At = 20;
  for (;;) {
    FUZZ_CHECK (Bytes.size () - At >= 4, "no end package");
    size_t Length = Word (&Bytes[At]) & 0xFFFFFF;
    FUZZ_CHECK (Length >= 4 && Length <= Bytes.size () - At, std::to_string (Length));
    if (Bytes[At + 3] == EFI_HII_PACKAGE_END) {
      FUZZ_CHECK (At + Length == Bytes.size (), "bytes after the end package");
      return EFI_SUCCESS;
    }
    At += Length;
  }
}

EFI_HII_DATABASE_PROTOCOL gDatabase;

constexpr EFI_GUID kClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  gDatabase.ExportPackageLists = Export;
  gDatabase.UpdatePackageList = Update;
  gHiiDatabase = &gDatabase;
  gList.assign (Data, Data + Size);
  EFI_HII_HANDLE Handle = (EFI_HII_HANDLE) &gList;

  EFI_IFR_FORM_SET *Sets = nullptr;
  UINTN SetsSize = 0;
  if (HiiFormSetOpCodesGet (Handle, &Sets, &SetsSize) == EFI_SUCCESS) {
    FUZZ_CHECK (SetsSize >= 2 && SetsSize <= Size, std::to_string (SetsSize));
    PoolFree (Sets);
  }
  EFI_STRING_ID Title, Help;
  EFI_GUID Guid;
  (void) HiiFormOpCodeScan (Handle, &kClass, &Title, &Help, &Guid);

  HII_OPCODE_HANDLE Start = HiiOpCodeHandleNew ();
  HII_OPCODE_HANDLE End = HiiOpCodeHandleNew ();
  FUZZ_CHECK (Start != nullptr && End != nullptr, "");
  HiiLabelOpCodeAdd (Start, 0x1000);
  HiiActionOpCodeAdd (Start, 1, 2, 3);
  HiiLabelOpCodeAdd (End, 0xFFFF);
  size_t Forms = Size / 4;  // a bound on the forms packages of the list
  gMostGrowth = Forms * (Start->Position - 21);
  gUpdates = 0;
  EFI_STATUS Status = HiiFormUpdate (Handle, NULL, 1, Start, End);
  FUZZ_CHECK ((Status == EFI_SUCCESS) == (gUpdates == 1), std::to_string (Status));
  gUpdates = 0;
  Status = HiiFormUpdate (Handle, &kClass, 1, Start, NULL);
  FUZZ_CHECK ((Status == EFI_SUCCESS) == (gUpdates == 1), std::to_string (Status));
  HiiOpCodeHandleFree (Start);
  HiiOpCodeHandleFree (End);
  return 0;
}

// A list with a string package, a forms package holding a form set with a
// class, form 1 and the two labels, and the end package.
void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> Ifr = {0x0E, 0x80 | 39};
  const uint8_t *G = (const uint8_t *) &kClass;
  Ifr.insert (Ifr.end (), G, G + 16);
  Ifr.insert (Ifr.end (), {2, 0, 3, 0, 1});
  Ifr.insert (Ifr.end (), G, G + 16);
  Ifr.insert (Ifr.end (), {0x01, 0x86, 1, 0, 4, 0});
  const uint8_t Label[] = {0x5F, 21, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41,
                           0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00};
  Ifr.insert (Ifr.end (), Label, Label + sizeof (Label));
  Ifr.insert (Ifr.end (), {0x00, 0x10});
  Ifr.insert (Ifr.end (), {0x03, 8, 5, 0, 6, 0, 0, 0});
  Ifr.insert (Ifr.end (), Label, Label + sizeof (Label));
  Ifr.insert (Ifr.end (), {0xFF, 0xFF, 0x29, 0x02, 0x29, 0x02});
  std::vector<uint8_t> List (16, 0x42);
  List.insert (List.end (), {0, 0, 0, 0});
  uint32_t Forms = uint32_t (Ifr.size () + 4) | (0x02u << 24);
  List.insert (List.end (), (uint8_t *) &Forms, (uint8_t *) &Forms + 4);
  List.insert (List.end (), Ifr.begin (), Ifr.end ());
  List.insert (List.end (), {0x04, 0x00, 0x00, 0xDF});
  uint32_t Length = uint32_t (List.size ());
  std::memcpy (&List[16], &Length, 4);
  Out.Add (List);
  Out.Add (std::vector<uint8_t> (List.begin (), List.begin () + 40));
}
