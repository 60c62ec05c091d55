// Package lists through the emulated database: registration from package
// arrays, removal, the handle list, form-set scans, and forms packages whose
// lengths lie.
#include "foundation/base/unaligned.h"
#include "foundation/hii/hii_lib_test.h"
#include "foundation/hii/ifr_walk.h"
#include "platform/hii/hii_bytes_test.h"

namespace {

using namespace hii_test;

constexpr EFI_GUID kList = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSetA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kFormSetB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
// The scans below look for kClassX; kClassY is the class that must not match it.
constexpr EFI_GUID kClassX = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
constexpr EFI_GUID kClassY = {0x3C4D5E6F, 0x7081, 0x92A3, {0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09, 0x1A, 0x2B}};

// A package array: its 32-bit length, then the packages.
std::vector<uint8_t> Array (std::initializer_list<std::vector<uint8_t>> Packages) {
  hii_test::Bytes B;
  B.U32 (0);
  for (const auto &P : Packages) {
    B.Raw (P);
  }
  // The length is known only now and replaces the zero written first. It counts its own four
  // bytes, so an array without packages has length 4.
  uint32_t Length = uint32_t (B.Data.size ());
  std::memcpy (B.Data.data (), &Length, 4);
  return B.Data;
}

// A FORM_SET opcode with the given class GUIDs (and flags count), then its
// scope's END.
std::vector<uint8_t> FormSet (const EFI_GUID &Guid, uint16_t Title, std::vector<EFI_GUID> Classes,
                              int DeclaredCount = -1) {
  // The length byte carries the scope bit 0x80 above the length: one class gives 23 + 16 = 39,
  // stored as 0xA7. The help identifier is always Title + 1. DeclaredCount puts a class count in
  // the flags that differs from the GUIDs present. The bytes stop after the GUIDs, and tests add
  // kEnd where they want the scope closed.
  hii_test::Bytes B;
  B.U8 (0x0E).U8 (uint8_t (0x80 | (23 + 16 * Classes.size ()))).Guid (Guid).U16 (Title).U16 (Title + 1);
  B.U8 (uint8_t (DeclaredCount < 0 ? Classes.size () : DeclaredCount));
  for (const auto &C : Classes) {
    B.Guid (C);
  }
  return B.Data;
}

std::vector<uint8_t> Forms (std::initializer_list<std::vector<uint8_t>> Parts) {
  hii_test::Bytes B;
  for (const auto &P : Parts) {
    B.Raw (P);
  }
  return Package (0x02, B.Data);
}

// An END opcode: 0x29 with length 2 and no scope bit.
const std::vector<uint8_t> kEnd = {0x29, 0x02};

// RegisterList hands list bytes straight to the emulated database, so the scan tests do not depend
// on HiiPackagesRegister and can choose every byte of a package.
class HiiPackages : public HiiLibTest {
 protected:
  EFI_HII_HANDLE RegisterList (const std::vector<uint8_t> &List) {
    EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ (Db->NewPackageList (Db, AsList (List), gImageHandle, &Handle), EFI_SUCCESS);
    return Handle;
  }
};

// Package lists and opcodes cut short, too small or overlapping their end:
// the walk stops with the reason named; a well-formed list walks to its end
// package without failing.
TEST (HiiWalkers, StopAtEveryMalformedLengthWithItsReason) {
  // Puts 20 header bytes before the packages and the list length at offset 16, behind the GUID.
  // Declared replaces the true length; 0 keeps it.
  auto List = [] (std::vector<uint8_t> Packages, uint32_t Declared = 0) {
    std::vector<uint8_t> Bytes (20, 0);
    Bytes.insert (Bytes.end (), Packages.begin (), Packages.end ());
    uint32_t Length = Declared ? Declared : (uint32_t) Bytes.size ();
    std::memcpy (&Bytes[16], &Length, 4);
    return Bytes;
  };
  const std::vector<uint8_t> End = {4, 0, 0, 0xDF};
  const std::vector<uint8_t> Forms = {6, 0, 0, 0x02, 0x29, 0x02};  // an end opcode
  struct Row {
    const char *Note;
    std::vector<uint8_t> Bytes;
    HII_WALK_REFUSAL Reason;
    unsigned Packages;
  };
  std::vector<uint8_t> Good = Forms;
  Good.insert (Good.end (), End.begin (), End.end ());
  // Packages counts what the walker hands out before it stops, and the end package is not among
  // them. The good list has 20 + 6 + 4 = 30 bytes, so a declared 19 is less than the header and
  // 100 more than the data. In the last row a package claims 12 bytes where only 10 remain.
  const Row Rows[] = {
      {"well formed", List (Good), HII_WALK_REFUSAL::None, 1},
      {"header cut", std::vector<uint8_t> (19, 0), HII_WALK_REFUSAL::ListHeaderCut, 0},
      {"list length below its header", List (Good, 19), HII_WALK_REFUSAL::ListLength, 0},
      {"list length past the bytes", List (Good, 100), HII_WALK_REFUSAL::ListLength, 0},
      {"no end package", List (Forms), HII_WALK_REFUSAL::ListWithoutEnd, 1},
      {"end package cut", List ({6, 0, 0, 0x02, 0x29, 0x02, 4, 0}), HII_WALK_REFUSAL::ListWithoutEnd, 1},
      {"package length 3", List ({3, 0, 0, 0x02, 4, 0, 0, 0xDF}), HII_WALK_REFUSAL::PackageTooShort, 0},
      {"package over the end package", List ({12, 0, 0, 0x02, 0x29, 0x02, 4, 0, 0, 0xDF}),
       HII_WALK_REFUSAL::PackagePastList, 0},
  };
  for (const auto &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Bytes = R.Bytes;  // exact size, so the sanitizer sees an overrun
    HII_PACKAGE_WALKER Walk (Bytes.data (), Bytes.size ());
    UINTN Length = 0;
    UINT8 Type = 0;
    unsigned Count = 0;
    while (Walk.Next (&Length, &Type) != nullptr) Count++;
    // Next returns null at a proper end and at a malformed length alike; only the reason tells the
    // two apart.
    EXPECT_EQ (Walk.Reason (), R.Reason) << HiiWalkRefusalText (Walk.Reason ());
    EXPECT_EQ (Count, R.Packages);
  }

  struct OpRow {
    const char *Note;
    std::vector<uint8_t> Bytes;
    HII_WALK_REFUSAL Reason;
    unsigned OpCodes;
  };
  // An opcode needs at least its two header bytes, so a single leftover byte and a length of 1
  // both stop the walk. The FORM_SET row claims 5 bytes with 4 left. 0x82 is length 2 with the
  // scope bit set, and must not be read as 130.
  const OpRow OpRows[] = {
      {"two opcodes", {0x29, 0x02, 0x29, 0x02}, HII_WALK_REFUSAL::None, 2},
      {"nothing", {}, HII_WALK_REFUSAL::None, 0},
      {"one byte left", {0x29, 0x02, 0x29}, HII_WALK_REFUSAL::OpCodeCut, 1},
      {"length 1", {0x29, 0x01, 0x29, 0x02}, HII_WALK_REFUSAL::OpCodeTooShort, 0},
      {"length past the bytes", {0x29, 0x02, 0x0E, 0x05, 0, 0}, HII_WALK_REFUSAL::OpCodePastPackage, 1},
      {"scope bit kept out of the length", {0x29, 0x82}, HII_WALK_REFUSAL::None, 1},
  };
  for (const auto &R : OpRows) {
    SCOPED_TRACE (R.Note);
    std::vector<uint8_t> Bytes = R.Bytes;
    HII_OPCODE_WALKER Walk (Bytes.data (), Bytes.size ());
    UINTN Length = 0;
    unsigned Count = 0;
    while (Walk.Next (&Length) != nullptr) Count++;
    EXPECT_EQ (Walk.Reason (), R.Reason) << HiiWalkRefusalText (Walk.Reason ());
    EXPECT_EQ (Count, R.OpCodes);
  }
}

// The strings come from the first array, the forms and GUID packages from the second. The exported
// list must hold all three in that order, without the arrays' length words.
TEST_F (HiiPackages, RegistrationJoinsThePackagesOfEveryArray) {
  auto Strings = StringPackage ("en-US", Ucs2Blocks ({u"english", u"Hello"}));
  auto FormsA = Forms ({FormSet (kFormSetA, 2, {}), kEnd});
  auto A = Array ({Strings});
  auto B = Array ({FormsA, Package (0x01, hii_test::Bytes ().Guid (kList).Data)});
  EFI_HII_HANDLE Handle = HiiPackagesRegister (&kList, gImageHandle, A.data (), B.data (), NULL);
  ASSERT_NE (Handle, nullptr);
  EXPECT_EQ (Exported (Handle), PackageList (kList, {Strings, FormsA, Package (0x01, hii_test::Bytes ().Guid (kList).Data)}));
  EXPECT_EQ (hii::Current ().Lists[0]->Driver, gImageHandle);

  HiiPackagesRemove (Handle);
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

TEST_F (HiiPackages, RegistrationOfNothingNeverReachesTheDatabase) {
  // Makes any registration that gets through fail. Since NULL alone would not show that the
  // database was left alone, the test also checks that gHiiDatabase is still unset.
  hii::Current ().InjectNewPackageListStatus = EFI_DEVICE_ERROR;
  auto Empty = Array ({});
  EXPECT_EQ (HiiPackagesRegister (&kList, gImageHandle, NULL), nullptr);
  EXPECT_EQ (HiiPackagesRegister (&kList, gImageHandle, Empty.data (), NULL), nullptr);
  // The database protocol was never even looked up.
  EXPECT_EQ (gHiiDatabase, nullptr);
  // A list with a package does reach the database, and the injected error comes back as NULL.
  auto Some = Array ({Forms ({kEnd})});
  EXPECT_EQ (HiiPackagesRegister (&kList, gImageHandle, Some.data (), NULL), nullptr);
}

// The emulated machine offers no fonts or images, like many platforms: the
// start-up finds the database and strings and leaves those two NULL;
// routing waits for its first use.
TEST_F (HiiPackages, StartUpLocatesTheRequiredProtocolsAndTakesFontAndImageAsOptional) {
  ContinueAfterAssertions ();
  // A stale value that is only compared, never followed: it shows that the start-up resets the
  // pointer when the font protocol is not found.
  gHiiFont = reinterpret_cast<EFI_HII_FONT_PROTOCOL *> (1);
  HiiLibraryStart ();
  EXPECT_TRUE (AssertionTexts ().empty ());
  EXPECT_EQ (gHiiDatabase, &hii::Current ().Database);
  EXPECT_NE (gHiiString, nullptr);
  EXPECT_EQ (gHiiConfigRouting, nullptr);
  EXPECT_EQ (gHiiFont, nullptr);
  EXPECT_EQ (gHiiImage, nullptr);
  // The first call of the getter locates the routing protocol that the start-up left NULL.
  EXPECT_NE (HiiConfigRoutingGet (), nullptr);
}

TEST_F (HiiPackages, RemovingANullHandleIsAnAssertion) {
  // Lets the code run on past the assertion, so the early return behind it is exercised too.
  ContinueAfterAssertions ();
  HiiPackagesRemove (NULL);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string> {"HiiHandle != ((void *) 0)"});
}

TEST_F (HiiPackages, HandleListEndsWithNull) {
  // With no list registered the result is NULL, not an array holding only the terminator.
  EXPECT_EQ (HiiHandlesList (), nullptr);
  auto A = Array ({Forms ({kEnd})});
  EFI_HII_HANDLE First = HiiPackagesRegister (&kList, gImageHandle, A.data (), NULL);
  // The same GUID registered again gives a second handle, and both are listed in order of
  // registration.
  EFI_HII_HANDLE Second = HiiPackagesRegister (&kList, gImageHandle, A.data (), NULL);
  EFI_HII_HANDLE *Handles = HiiHandlesList ();
  ASSERT_NE (Handles, nullptr);
  EXPECT_EQ (Handles[0], First);
  EXPECT_EQ (Handles[1], Second);
  EXPECT_EQ (Handles[2], nullptr);
  PoolFree (Handles);
  HiiPackagesRemove (First);
  HiiPackagesRemove (Second);
}

TEST_F (HiiPackages, FormSetOpcodesComeOnePerFormsPackage) {
  auto SetA = FormSet (kFormSetA, 2, {kClassX});
  auto SetB = FormSet (kFormSetB, 4, {});
  // The first forms package nests a form (opcode 0x01, length 6 with the scope bit) in its form
  // set, hence two ENDs. The second holds two form sets, of which only SetB may be returned. The
  // expected bytes are SetA's 39 followed by SetB's 23.
  EFI_HII_HANDLE Handle = RegisterList (PackageList (
    kList, {StringPackage ("en-US", Ucs2Blocks ({u"x"})), Forms ({SetA, {0x01, 0x86, 1, 0, 2, 0}, kEnd, kEnd}),
            Forms ({SetB, FormSet (kFormSetA, 9, {}), kEnd})}));
  EFI_IFR_FORM_SET *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ (HiiFormSetOpCodesGet (Handle, &Buffer, &Size), EFI_SUCCESS);
  std::vector<uint8_t> Expected = SetA;
  Expected.insert (Expected.end (), SetB.begin (), SetB.end ());
  EXPECT_EQ (std::vector<uint8_t> ((uint8_t *) Buffer, (uint8_t *) Buffer + Size), Expected);
  PoolFree (Buffer);

  EFI_HII_HANDLE Plain = RegisterList (PackageList (kList, {StringPackage ("en-US", Ucs2Blocks ({u"x"}))}));
  EXPECT_EQ (HiiFormSetOpCodesGet (Plain, &Buffer, &Size), EFI_NOT_FOUND);
}

TEST_F (HiiPackages, ScanFindsTheFirstFormSetOfAClass) {
  // The first form set has no class, the second has the wanted one in second place, and the third
  // would match as well but comes later. So title 6 and help 7 prove that each class is compared
  // and that the first match wins.
  EFI_HII_HANDLE Handle = RegisterList (PackageList (
    kList, {Forms ({FormSet (kFormSetA, 2, {}), kEnd}), Forms ({FormSet (kFormSetB, 6, {kClassY, kClassX}), kEnd}),
            Forms ({FormSet (kFormSetA, 8, {kClassX}), kEnd})}));
  EFI_STRING_ID Title = 0, Help = 0;
  EFI_GUID Guid = {};
  ASSERT_TRUE (HiiFormOpCodeScan (Handle, &kClassX, &Title, &Help, &Guid));
  EXPECT_EQ (Title, 6);
  EXPECT_EQ (Help, 7);
  EXPECT_EQ (std::memcmp (&Guid, &kFormSetB, sizeof (Guid)), 0);
  const EFI_GUID Other = {1, 2, 3, {4}};
  EXPECT_FALSE (HiiFormOpCodeScan (Handle, &Other, &Title, &Help, &Guid));
}

// ---- lengths that lie ------------------------------------------------------------

struct BadForms {
  const char *Note;
  std::vector<uint8_t> Package;
};

TEST_F (HiiPackages, WalkersStopAtLengthsThatLie) {
  // The second class GUID would lie beyond the opcode: in the bytes of the
  // GUID opcode that follows, which carries the class asked for.
  auto Short = FormSet (kFormSetA, 2, {kClassY}, 2);
  auto Behind = hii_test::Bytes ().U8 (0x5F).U8 (18).Guid (kClassX).Data;
  // The first three rows stop the opcode walk before it can reach the valid form set or at a
  // length running past the package. Short has 39 bytes but declares two classes, which need 55.
  // In the last row 0x90 means length 16 with the scope bit, and only 5 bytes are there.
  const std::vector<BadForms> Rows = {
    {"opcode of length 0 before the form set", Forms ({{0x02, 0x00}, FormSet (kFormSetA, 2, {kClassX}), kEnd})},
    {"opcode of length 1", Forms ({{0x02, 0x01, 0x00}, FormSet (kFormSetA, 2, {kClassX}), kEnd})},
    {"opcode past the package", Forms ({{0x02, 0x7F}, FormSet (kFormSetA, 2, {kClassX})})},
    {"class count past the opcode", Forms ({Short, Behind, kEnd})},
    {"form set cut short", Forms ({{0x0E, 0x90, 1, 2, 3}})},
  };
  for (const BadForms &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The package and list lengths are right, so the database takes the list; only the opcodes
    // inside are malformed.
    EFI_HII_HANDLE Handle = RegisterList (PackageList (kList, {Row.Package}));
    EFI_STRING_ID Title = 0, Help = 0;
    EFI_GUID Guid = {};
    EXPECT_FALSE (HiiFormOpCodeScan (Handle, &kClassX, &Title, &Help, &Guid));
    HiiPackagesRemove (Handle);
  }
}

TEST_F (HiiPackages, ScanOfAHandleWithoutFormsIsFalse) {
  EFI_HII_HANDLE Handle = RegisterList (PackageList (kList, {StringPackage ("en-US", Ucs2Blocks ({u"x"}))}));
  // Without a form set the scan returns before the outputs matter, so they may all be null.
  EXPECT_FALSE (HiiFormOpCodeScan (Handle, &kClassX, nullptr, nullptr, nullptr));
}

}  // namespace
