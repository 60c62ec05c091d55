// The emulated HII database's reading of package lists.
//
// The input is one package list whose length field is made to tell the
// truth (a caller's buffer is that long).  A list the database takes
// exports as a list of the same GUID and the length it reports, which the
// database takes again; both are removed again.
#include <cstring>

#include "platform/hii/hii.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  if (Size < sizeof (EFI_HII_PACKAGE_LIST_HEADER) || Size > 0x10000) {
    return 0;
  }
  std::vector<uint64_t> Storage ((Size + 7) / 8);
  auto *List = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *> (Storage.data ());
  std::memcpy (List, Data, Size);
  List->PackageLength = (UINT32) Size;
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  EFI_HII_HANDLE Handle = nullptr;
  if (Db->NewPackageList (Db, List, nullptr, &Handle) != EFI_SUCCESS) {
    return 0;
  }
  FUZZ_CHECK (Handle != nullptr, "a list taken without a handle");
  UINTN Length = 0;
  FUZZ_CHECK (Db->ExportPackageLists (Db, Handle, &Length, nullptr) == EFI_BUFFER_TOO_SMALL, "export size");
  FUZZ_CHECK (Length >= sizeof (EFI_HII_PACKAGE_LIST_HEADER), std::to_string (Length));
  std::vector<uint64_t> Exported ((Length + 7) / 8);
  auto *Out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *> (Exported.data ());
  FUZZ_CHECK (Db->ExportPackageLists (Db, Handle, &Length, Out) == EFI_SUCCESS, "export");
  FUZZ_CHECK (Out->PackageLength == Length, "exported length");
  FUZZ_CHECK (std::memcmp (&Out->PackageListGuid, &List->PackageListGuid, sizeof (EFI_GUID)) == 0, "exported GUID");
  EFI_HII_HANDLE Again = nullptr;
  FUZZ_CHECK (Db->NewPackageList (Db, Out, nullptr, &Again) == EFI_SUCCESS, "the export is refused");
  FUZZ_CHECK (Db->RemovePackageList (Db, Again) == EFI_SUCCESS, "remove the export");
  FUZZ_CHECK (Db->RemovePackageList (Db, Handle) == EFI_SUCCESS, "remove");
  return 0;
}

// A list with one string package (English, "A") and the end package.
void FuzzSeeds (fuzz::Seeds &Out) {
  std::vector<uint8_t> List (16, 0x42);
  List.insert (List.end (), {0, 0, 0, 0});
  std::vector<uint8_t> Strings = {0, 0, 0, 4, 52, 0, 0, 0, 52, 0, 0, 0};
  Strings.resize (Strings.size () + 32, 0);  // the language window
  Strings.insert (Strings.end (), {1, 0, 'e', 'n', 0});
  Strings.insert (Strings.end (), {0x14, 'A', 0, 0, 0, 0x00});
  Strings[0] = (uint8_t) Strings.size ();
  Strings[4] = Strings[8] = (uint8_t) (Strings.size () - 6);
  List.insert (List.end (), Strings.begin (), Strings.end ());
  List.insert (List.end (), {4, 0, 0, 0xDF});
  List[16] = (uint8_t) List.size ();
  Out.Add (List);
}
