// The sort compare routines on the emulated machine's collation and
// device-path text, alone and driving SortElements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/sort/sort.h"
#include "foundation/uefi/machine_test.h"

namespace {

// A path of one file-path node holding Name.
std::vector<uint8_t> FilePath (const std::u16string &Name) {
  // The header of a media file-path node: type 4, subtype 4, then a two-byte little-endian length
  // that is filled in below.
  std::vector<uint8_t> Out = {0x04, 0x04, 0, 0};
  for (char16_t C : Name) {
    Out.push_back (C & 0xFF);
    Out.push_back (C >> 8);
  }
  Out.push_back (0);
  Out.push_back (0);
  // Set before the end node is added, because the length covers this node alone: "a" gives 4 + 2 +
  // 2 = 8. Only the low byte is written, so a name may have at most 124 characters.
  Out[2] = (uint8_t) Out.size ();
  // The end-of-path node, which closes the device path; its own length is 4.
  Out.insert (Out.end (), {0x7F, 0xFF, 0x04, 0x00});
  return Out;
}

class SortCompare : public LibraryOnMachine {
 protected:
  VOID *Interface (const EFI_GUID &Guid) {
    VOID *Found = nullptr;
    EXPECT_EQ (gBS->LocateProtocol (&Guid, nullptr, &Found), EFI_SUCCESS);
    return Found;
  }
  void Remove (const EFI_GUID &Guid) {
    // Uninstalling requires the exact interface pointer, so it is looked up first.
    ASSERT_EQ (gBS->UninstallProtocolInterface (Fw->HostImage, &Guid, Interface (Guid)), EFI_SUCCESS);
  }
  // Reduces a result to -1, 0 or 1, since a collation promises only the sign and not the size of
  // the difference.
  static int Sign (INTN Value) { return Value < 0 ? -1 : Value > 0 ? 1 : 0; }
};

struct StringRow {
  const char *Note;
  const char16_t *First, *Second;
  int Sign;
};

TEST_F (SortCompare, StringSortCompareIgnoresCase) {
  constexpr StringRow Rows[] = {
    {"same letters in other case", u"Boot0001", u"BOOT0001", 0},
    {"letter order beats case", u"a", u"B", -1},
    {"letter order beats case, reversed", u"b", u"A", 1},
    {"prefix first", u"fs0", u"FS0:", -1},
    {"both empty", u"", u"", 0},
  };
  for (const StringRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The addresses of the pointers are passed, because the compare routine receives pointers to
    // elements and each element is itself a pointer.
    EXPECT_EQ (Sign (StringSortCompare (&Row.First, &Row.Second)), Row.Sign);
  }
}

TEST_F (SortCompare, SortElementsOrdersStringsWithoutRegardToCase) {
  const CHAR16 *Names[] = {u"delta", u"Alpha", u"charlie", u"BRAVO"};
  SortElements (Names, 4, sizeof (Names[0]), StringSortCompare);
  std::vector<std::string> Sorted;
  for (const CHAR16 *Name : Names) {
    Sorted.push_back (Narrow (Name));
  }
  EXPECT_EQ (Sorted, (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta"}));
}

TEST_F (SortCompare, DevicePathSortCompareOrdersByTextAndPutsNullFirst) {
  auto B = FilePath (u"\\efi\\b.efi"), A = FilePath (u"\\EFI\\A.EFI"), A2 = FilePath (u"\\Efi\\a.efi");
  const VOID *PathA = A.data (), *PathB = B.data (), *PathA2 = A2.data (), *None = nullptr;
  EXPECT_LT (DevicePathSortCompare (&PathA, &PathB), 0);
  EXPECT_GT (DevicePathSortCompare (&PathB, &PathA), 0);
  EXPECT_EQ (DevicePathSortCompare (&PathA, &PathA2), 0);
  EXPECT_EQ (DevicePathSortCompare (&None, &None), 0);
  // With one null path the routine returns before any text is made, so the exact values -1 and 1
  // can be expected.
  EXPECT_EQ (DevicePathSortCompare (&None, &PathA), -1);
  EXPECT_EQ (DevicePathSortCompare (&PathA, &None), 1);

  const VOID *Paths[] = {PathB, None, PathA};
  SortElements (Paths, 3, sizeof (Paths[0]), DevicePathSortCompare);
  EXPECT_EQ (Paths[0], None);
  EXPECT_EQ (Paths[1], PathA);
  EXPECT_EQ (Paths[2], PathB);
}

TEST_F (SortCompare, DevicePathSortCompareTreatsAMissingTextAsSmaller) {
  auto A = FilePath (u"a"), B = FilePath (u"b");
  const VOID *PathA = A.data (), *PathB = B.data ();
  FailAllocations (1, 0);
  // The paths are passed in an order that text comparison would answer with a positive result, so
  // -1 can only come from the missing text. The next check reverses this in the same way.
  EXPECT_EQ (DevicePathSortCompare (&PathB, &PathA), -1) << "first text not made";
  FailAllocations (1, 1);
  EXPECT_EQ (DevicePathSortCompare (&PathA, &PathB), 1) << "second text not made";
  // A fresh image on a machine without the converter.
  Remove (gEfiDevicePathToTextProtocolGuid);
  LibraryStart (Fw->HostImage, &Fw->SystemTable);
  EXPECT_EQ (DevicePathSortCompare (&PathB, &PathA), -1) << "no converter";
}

TEST_F (SortCompare, MissingCollationIsAnAssertionAndFallsBackToAsciiFolding) {
  Remove (gEfiUnicodeCollation2ProtocolGuid);
  ContinueAfterAssertions ();
  const CHAR16 *First = u"abc", *Second = u"ABD";
  // The fallback folds both strings to upper case and stops at 'C' against 'D', giving -1.
  EXPECT_LT (StringSortCompare (&First, &Second), 0);
  // Checked before the next comparison: a failed lookup is not remembered, so that comparison
  // looks again and asserts again.
  EXPECT_EQ (AssertionTexts (), std::vector<std::string>{"!(((INTN)(RETURN_STATUS)(Status)) < 0)"});
  EXPECT_EQ (StringSortCompare (&First, &First), 0);
}

TEST_F (SortCompare, CollationIsLocatedOncePerImage) {
  const CHAR16 *First = u"a", *Second = u"b";
  // This first comparison stores the protocol pointer in mUnicodeCollation, which the comparison
  // after the removal then uses without a new lookup.
  EXPECT_LT (StringSortCompare (&First, &Second), 0);
  // Gone from the database but kept by the image.
  Remove (gEfiUnicodeCollation2ProtocolGuid);
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_LT (StringSortCompare (&First, &Second), 0);
  EXPECT_TRUE (machine::Current ().Assertions.empty ());
}

}  // namespace
