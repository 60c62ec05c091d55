// The HII database and string protocols: registration, export, update by
// type, listing, notifications, every string block type, malformed
// packages, new strings across languages and the platform-language
// fallback.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "platform/machine/machine.h"
#include "platform/hii/hii_bytes_test.h"

namespace {

using namespace hii_test;

// The two GUIDs only have to differ. kListGuid names lists and is not used inside a GUID package,
// which the listing test relies on.
constexpr EFI_GUID kListGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kOtherGuid = {0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};

// Gives each test a fresh firmware and an empty database, and calls the database through its
// protocols as a driver would.
class HiiDatabase : public testing::Test {
 protected:
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  EFI_HII_STRING_PROTOCOL *Str = nullptr;
  EFI_HANDLE Driver = nullptr;
  int DriverMark = 0;

  void SetUp () override {
    // The firmware is reset first because hii::Reset installs its protocols through the boot
    // services of the current one.
    dxe::Reset ();
    hii::Reset ();
    EFI_BOOT_SERVICES *Bs = dxe::Current ().SystemTable.BootServices;
    ASSERT_EQ (Bs->LocateProtocol (&gEfiHiiDatabaseProtocolGuid, nullptr, (VOID **) &Db), EFI_SUCCESS);
    ASSERT_EQ (Bs->LocateProtocol (&gEfiHiiStringProtocolGuid, nullptr, (VOID **) &Str), EFI_SUCCESS);
    static const EFI_GUID kMark = {0x99, 0, 0, {0}};
    // Installing a marker protocol on a null handle makes the firmware create a new handle, which
    // then stands for the driver owning the lists.
    ASSERT_EQ (Bs->InstallProtocolInterface (&Driver, &kMark, EFI_NATIVE_INTERFACE, &DriverMark), EFI_SUCCESS);
  }

  EFI_HII_HANDLE Register (const std::vector<uint8_t> &List) {
    EFI_HII_HANDLE Handle = nullptr;
    // A failed registration is reported but does not stop the test; the caller then goes on with
    // whatever is in Handle, null at the start.
    EXPECT_EQ (Db->NewPackageList (Db, AsList (List), Driver, &Handle), EFI_SUCCESS);
    return Handle;
  }

  std::vector<uint8_t> Export (EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    // The first call passes size 0 to learn the length and the second fetches the data. This needs
    // at least one list: an empty export would succeed at once and fail the expectation.
    EXPECT_EQ (Db->ExportPackageLists (Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Out (Size);
    EXPECT_EQ (Db->ExportPackageLists (Db, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *) Out.data ()), EFI_SUCCESS);
    return Out;
  }

  // GetString's status and text.
  std::pair<EFI_STATUS, std::u16string> Get (EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id) {
    CHAR16 Buffer[256];
    // The size is in bytes, so the 256 characters count as 512.
    UINTN Size = sizeof (Buffer);
    EFI_STATUS Status = Str->GetString (Str, Language, Handle, Id, Buffer, &Size, nullptr);
    return {Status, Status == EFI_SUCCESS ? std::u16string (Buffer) : std::u16string ()};
  }
};

// The payload is arbitrary, as the database does not look into forms packages. With its header the
// package is 8 bytes long.
std::vector<uint8_t> FormsPackage () { return Package (0x02, {0x0E, 0x97, 0x01, 0x02}); }

// Unchanged packages must come back byte for byte, including the list length and the end package,
// which the export writes anew.
TEST_F (HiiDatabase, ExportGivesBackTheRegisteredBytes) {
  auto List = PackageList (kListGuid, {StringPackage ("en-US", Ucs2Blocks ({u"english", u"Hello"})), FormsPackage ()});
  EFI_HII_HANDLE Handle = Register (List);
  EXPECT_EQ (Export (Handle), List);

  EFI_HANDLE Owner = nullptr;
  EXPECT_EQ (Db->GetPackageListHandle (Db, Handle, &Owner), EFI_SUCCESS);
  EXPECT_EQ (Owner, Driver);

  EXPECT_EQ (Db->RemovePackageList (Db, Handle), EFI_SUCCESS);
  // The second removal shows that the handle died with its list.
  EXPECT_EQ (Db->RemovePackageList (Db, Handle), EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ (Db->ExportPackageLists (Db, Handle, &Size, nullptr), EFI_NOT_FOUND);
}

// A null handle exports everything, each list keeping its own header and end package.
TEST_F (HiiDatabase, ExportOfAllListsJoinsThemInOrder) {
  auto First = PackageList (kListGuid, {FormsPackage ()});
  auto Second = PackageList (kOtherGuid, {StringPackage ("en-US", Ucs2Blocks ({u"x"}))});
  Register (First);
  Register (Second);
  std::vector<uint8_t> Joined = First;
  Joined.insert (Joined.end (), Second.begin (), Second.end ());
  EXPECT_EQ (Export (nullptr), Joined);
}

// Registers one list each with a forms, a string and a GUID package, so that every query by type
// has at most one match.
TEST_F (HiiDatabase, ListsPackageListsByType) {
  EFI_HII_HANDLE A = Register (PackageList (kListGuid, {FormsPackage ()}));
  EFI_HII_HANDLE B = Register (PackageList (kOtherGuid, {StringPackage ("en-US", Ucs2Blocks ({u"x"}))}));
  Register (PackageList (kOtherGuid, {Package (0x01, Bytes ().Guid (kOtherGuid).Data)}));

  EFI_HII_HANDLE Handles[4] = {};
  UINTN Size = 0;
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // All three lists match the ALL type, and the size query reports the room for three handles.
  EXPECT_EQ (Size, 3 * sizeof (EFI_HII_HANDLE));
  // The size is both input and output: each call overwrites it, so it must be set to the full
  // array again.
  Size = sizeof (Handles);
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_FORMS, nullptr, &Size, Handles), EFI_SUCCESS);
  EXPECT_EQ (Size, sizeof (EFI_HII_HANDLE));
  EXPECT_EQ (Handles[0], A);
  Size = sizeof (Handles);
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_STRINGS, nullptr, &Size, Handles), EFI_SUCCESS);
  EXPECT_EQ (Handles[0], B);
  Size = sizeof (Handles);
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_TYPE_GUID, &kOtherGuid, &Size, Handles), EFI_SUCCESS);
  EXPECT_EQ (Size, sizeof (EFI_HII_HANDLE));
  // kListGuid is the GUID of a list header, not of a GUID package, so the search must not find it.
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_TYPE_GUID, &kListGuid, &Size, Handles), EFI_NOT_FOUND);
  // The GUID type without a GUID is a bad argument, not an empty result.
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, Handles), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Db->ListPackageLists (Db, EFI_HII_PACKAGE_SIMPLE_FONTS, nullptr, &Size, Handles), EFI_NOT_FOUND);
}

struct Seen {
  UINT8 Type;
  EFI_HII_DATABASE_NOTIFY_TYPE What;
};
// Global because a notify function receives no context pointer. A test that uses it clears it
// first, as the fixture does not.
std::vector<Seen> gSeen;

EFI_STATUS EFIAPI Record (UINT8 PackageType, const EFI_GUID *, const EFI_HII_PACKAGE_HEADER *Package,
                          EFI_HII_HANDLE, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  gSeen.push_back ({PackageType, NotifyType});
  // The package handed over must begin with a header of the reported type.
  EXPECT_EQ (Package->Type, PackageType);
  return EFI_SUCCESS;
}

// Updates a list of forms and strings with new forms only, and checks both the resulting packages
// and the events sent.
TEST_F (HiiDatabase, UpdateReplacesOnlyPackagesOfTheTypesGiven) {
  auto Strings = StringPackage ("en-US", Ucs2Blocks ({u"english"}));
  EFI_HII_HANDLE Handle = Register (PackageList (kListGuid, {FormsPackage (), Strings}));
  EFI_HANDLE Notify = nullptr;
  gSeen.clear ();
  // One registration with both bits set must receive the removals as well as the additions.
  ASSERT_EQ (Db->RegisterPackageNotify (Db, EFI_HII_PACKAGE_FORMS, nullptr, Record,
                                        EFI_HII_DATABASE_NOTIFY_ADD_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &Notify),
             EFI_SUCCESS);

  auto NewForms = Package (0x02, {0x01, 0x86, 0x01, 0x00, 0x02, 0x00});
  auto Update = PackageList (kListGuid, {NewForms});
  EXPECT_EQ (Db->UpdatePackageList (Db, Handle, AsList (Update)), EFI_SUCCESS);
  // The untouched string package moves to the front, since replaced packages are dropped and new
  // ones are appended.
  EXPECT_EQ (Export (Handle), PackageList (kListGuid, {Strings, NewForms}));
  // One old forms package goes and one new one comes, in that order.
  ASSERT_EQ (gSeen.size (), 2u);
  EXPECT_EQ (gSeen[0].What, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  EXPECT_EQ (gSeen[1].What, EFI_HII_DATABASE_NOTIFY_ADD_PACK);

  EXPECT_EQ (Db->UnregisterPackageNotify (Db, Notify), EFI_SUCCESS);
  EXPECT_EQ (Db->UnregisterPackageNotify (Db, Notify), EFI_NOT_FOUND);
  // The same update again would send two more events if the record were still live.
  EXPECT_EQ (Db->UpdatePackageList (Db, Handle, AsList (Update)), EFI_SUCCESS);
  EXPECT_EQ (gSeen.size (), 2u);
}

// ---- malformed package lists ---------------------------------------------

struct BadList {
  // Shown by SCOPED_TRACE when the row fails.
  const char *Note;
  std::vector<uint8_t> Data;
  // The reason that the parser must leave in LastRefusal for this list.
  hii::Refusal Why;
};

std::vector<uint8_t> WithLength (std::vector<uint8_t> List, uint32_t Length) {
  // The list length follows the 16-byte GUID, so List must hold at least 20 bytes. The bytes
  // themselves are not cut or extended.
  std::memcpy (List.data () + 16, &Length, 4);
  return List;
}

// A string package whose header words are given as they stand.
std::vector<uint8_t> StringHeader (uint32_t HdrSize, uint32_t InfoOffset, const std::string &Language) {
  Bytes Body;
  Body.U32 (HdrSize).U32 (InfoOffset);
  // These 34 zero bytes fill the rest of the fixed header, so the language starts at 4 + 8 + 34 =
  // 46. No NUL is added: "en" ends at 48, and a header size of 48 therefore leaves it
  // unterminated.
  for (int I = 0; I < 17; ++I) {
    Body.U16 (0);
  }
  Body.Raw (std::vector<uint8_t> (Language.begin (), Language.end ()));
  return Package (0x04, Body.Data);
}

// Every row must be refused for its own reason, with one debug line and nothing registered.
TEST_F (HiiDatabase, RefusesPackageListsThatCannotBeWalked) {
  using hii::Refusal;
  auto Good = PackageList (kListGuid, {FormsPackage ()});
  auto NoEnd = Good;
  // Drops the 4-byte end package and corrects the list length from 32 to 28, so that the missing
  // end is the only defect.
  NoEnd.resize (NoEnd.size () - 4);
  NoEnd = WithLength (NoEnd, uint32_t (NoEnd.size ()));
  // The sizes are chosen to fail one particular check. A list cut to 24 bytes leaves 4 after its
  // header, too few for the 8-byte forms package. Two narrow glyphs would need 8 + 2 * 22 = 52
  // bytes, but that font package has only 8.
  const std::vector<BadList> Rows = {
    {"header only", WithLength (Bytes ().Guid (kListGuid).U32 (0).Data, 20), Refusal::ListTooShort},
    {"no end package", NoEnd, Refusal::ListUnended},
    {"package of length 0", PackageList (kListGuid, {{0x00, 0x00, 0x00, 0x02}}), Refusal::PackageLength},
    {"package of length 3", PackageList (kListGuid, {{0x03, 0x00, 0x00, 0x02}}), Refusal::PackageLength},
    {"package past the list", PackageList (kListGuid, {{0xFF, 0x00, 0x00, 0x02}}), Refusal::PackageLength},
    {"GUID package without its GUID", PackageList (kListGuid, {Package (0x01, {1, 2, 3})}), Refusal::GuidPackageShort},
    {"simple font cut in its header", PackageList (kListGuid, {Package (0x07, {2, 0})}), Refusal::FontHeaderShort},
    {"simple font with glyphs past the end", PackageList (kListGuid, {Package (0x07, {2, 0, 0, 0})}),
     Refusal::FontGlyphsPastEnd},
    {"device path package without a path", PackageList (kListGuid, {Package (0x08, {0x7F})}),
     Refusal::DevicePathMissing},
    {"list length shorter than its packages", WithLength (Good, 24), Refusal::PackageLength},
    {"string package cut in its header", PackageList (kListGuid, {Package (0x04, {1, 2, 3})}),
     Refusal::NotStringPackage},
    {"string offset past the package", PackageList (kListGuid, {StringHeader (49, 400, "en")}),
     Refusal::StringHeaderOutside},
    {"language not terminated in the header", PackageList (kListGuid, {StringHeader (48, 48, "en")}),
     Refusal::LanguageUnterminated},
    {"empty language", PackageList (kListGuid, {StringHeader (47, 47, std::string (1, '\0'))}),
     Refusal::LanguageEmpty},
    {"blocks without an end block", PackageList (kListGuid, {StringPackage ("en", Bytes ().U8 (0x14).Text (u"a").Data)}),
     Refusal::BlocksUnended},
    {"unknown block type", PackageList (kListGuid, {StringPackage ("en", {0x50, 0x00})}), Refusal::UnknownBlock},
    {"unterminated text", PackageList (kListGuid, {StringPackage ("en", {0x14, 'a', 0})}), Refusal::MalformedBlock},
    {"duplicate of an undefined id", PackageList (kListGuid, {StringPackage ("en", {0x20, 7, 0, 0})}),
     Refusal::MalformedBlock},
    {"extended block longer than the package", PackageList (kListGuid, {StringPackage ("en", {0x30, 0x77, 200, 0})}),
     Refusal::MalformedBlock},
  };
  for (const BadList &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Cleared for each row, so that the line count below covers this refusal alone.
    machine::Current ().Debug->Output.clear ();
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ (Db->NewPackageList (Db, AsList (Row.Data), Driver, &Handle), EFI_INVALID_PARAMETER);
    EXPECT_EQ (hii::Current ().LastRefusal, Row.Why) << hii::RefusalText (hii::Current ().LastRefusal);
    // One debug line naming the check.
    const std::string &Debug = machine::Current ().Debug->Output;
    EXPECT_EQ (std::count (Debug.begin (), Debug.end (), '\n'), 1) << Debug;
    EXPECT_NE (Debug.find (std::string ("HII database: refused, ") + hii::RefusalText (Row.Why)), std::string::npos)
      << Debug;
  }
  // No refused list may stay behind, not even in part, and each row leaves exactly one entry in
  // Rejections.
  EXPECT_TRUE (hii::Current ().Lists.empty ());
  EXPECT_EQ (hii::Current ().Rejections.size (), Rows.size ());
}

// ---- string blocks -----------------------------------------------------------

TEST_F (HiiDatabase, ReadsEveryStringBlockType) {
  Bytes Blocks;
  // Defines font 3 for the blocks that name it. The length is 11 fixed bytes plus 6 for "ab" with
  // its NUL.
  Blocks.U8 (0x31).U8 (0x40).U16 (11 + 6).U8 (3).U16 (19).U32 (1).Text (u"ab");  // font 3
  Blocks.U8 (0x14).Text (u"one");                                                  // 1
  Blocks.U8 (0x15).U8 (3).Text (u"two");                                           // 2, font 3
  Blocks.U8 (0x16).U16 (2).Text (u"three").Text (u"four");                         // 3, 4
  Blocks.U8 (0x17).U8 (3).U16 (1).Text (u"five");                                  // 5
  // The byte E9 stands for the character U+00E9 in SCSU's initial state, so the expected text ends
  // in that letter.
  Blocks.U8 (0x10).Ascii ("six\xe9");                                              // 6, SCSU
  Blocks.U8 (0x11).U8 (3).Ascii ("seven");                                         // 7
  Blocks.U8 (0x12).U16 (2).Ascii ("eight").Ascii ("nine");                         // 8, 9
  Blocks.U8 (0x13).U8 (3).U16 (1).Ascii ("ten");                                   // 10
  // A duplicate takes an id of its own and repeats the text of id 3, "three".
  Blocks.U8 (0x20).U16 (3);                                                        // 11 = 3
  Blocks.U8 (0x22).U8 (2);                                                         // 12, 13 absent
  // The length counts the whole block: three header bytes and two of data make 5. The block takes
  // no string id.
  Blocks.U8 (0x30).U8 (0x77).U8 (5).Raw ({0xAA, 0xBB});                            // ignored
  // A skip of 300 starting at id 14 ends at 14 + 300 - 1 = 313, so the next string gets 314.
  Blocks.U8 (0x21).U16 (300);                                                      // 14..313 absent
  // The same with a 32-bit length: 1 + 1 + 4 header bytes and one of data make 7.
  Blocks.U8 (0x32).U8 (0x77).U32 (7).U8 (0xCC);                                    // ignored
  Blocks.U8 (0x14).Text (u"last");                                                 // 314
  Blocks.U8 (0x00);
  EFI_HII_HANDLE Handle = Register (PackageList (kListGuid, {StringPackage ("en-US", Blocks.Data)}));

  struct Row {
    EFI_STRING_ID Id;
    EFI_STATUS Status;
    const char16_t *Text;
  };
  // Besides the defined ids, the rows probe both ends of the skips, id 0, which is never a string,
  // and 315, just past the last one.
  const Row Rows[] = {
    {1, EFI_SUCCESS, u"one"},   {2, EFI_SUCCESS, u"two"},    {3, EFI_SUCCESS, u"three"}, {4, EFI_SUCCESS, u"four"},
    {5, EFI_SUCCESS, u"five"},  {6, EFI_SUCCESS, u"six\u00e9"}, {7, EFI_SUCCESS, u"seven"}, {8, EFI_SUCCESS, u"eight"},
    {9, EFI_SUCCESS, u"nine"},  {10, EFI_SUCCESS, u"ten"},   {11, EFI_SUCCESS, u"three"}, {12, EFI_NOT_FOUND, u""},
    {13, EFI_NOT_FOUND, u""},   {313, EFI_NOT_FOUND, u""},   {314, EFI_SUCCESS, u"last"}, {315, EFI_NOT_FOUND, u""},
    {0, EFI_NOT_FOUND, u""},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Id);
    auto [Status, Text] = Get (Handle, "en-US", R.Id);
    EXPECT_EQ (Status, R.Status);
    EXPECT_EQ (Text, std::u16string (R.Text));
  }

  CHAR16 Buffer[16];
  UINTN Size = sizeof (Buffer);
  EFI_FONT_INFO *Font = nullptr;
  // String 2 was stored with font 3, so the font information must be that of the font block at the
  // start.
  ASSERT_EQ (Str->GetString (Str, "en-US", Handle, 2, Buffer, &Size, &Font), EFI_SUCCESS);
  ASSERT_NE (Font, nullptr);
  EXPECT_EQ (Font->FontSize, 19);
  EXPECT_EQ (Font->FontStyle, 1u);
  EXPECT_EQ (std::u16string (Font->FontName), u"ab");
  // The font information comes from the pool and belongs to the caller.
  dxe::Current ().SystemTable.BootServices->FreePool (Font);
  Size = sizeof (Buffer);
  ASSERT_EQ (Str->GetString (Str, "en-US", Handle, 1, Buffer, &Size, &Font), EFI_SUCCESS);
  // Font still held the freed pointer before this call, so null here proves that GetString clears
  // it for a string without a font.
  EXPECT_EQ (Font, nullptr);
}

TEST_F (HiiDatabase, GetStringReportsTheSizeItNeeds) {
  EFI_HII_HANDLE Handle = Register (PackageList (kListGuid, {StringPackage ("en-US", Ucs2Blocks ({u"Hello"}))}));
  UINTN Size = 0;
  EXPECT_EQ (Str->GetString (Str, "en-US", Handle, 1, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // "Hello" and its NUL are 6 characters, 12 bytes.
  EXPECT_EQ (Size, 12u);
  CHAR16 Buffer[6];
  // One byte too few must already be refused; exactly 12 is enough.
  Size = 11;
  EXPECT_EQ (Str->GetString (Str, "en-US", Handle, 1, Buffer, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  Size = 12;
  EXPECT_EQ (Str->GetString (Str, "en-US", Handle, 1, Buffer, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Str->GetString (Str, "en-US", Handle, 1, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // A missing buffer is allowed only with size 0, as in the first call of this test.
  Size = 4;
  EXPECT_EQ (Str->GetString (Str, "en-US", Handle, 1, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Str->GetString (Str, nullptr, Handle, 1, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  // The address of a local variable belongs to no list, so it acts as an unknown handle.
  EXPECT_EQ (Str->GetString (Str, "en-US", (EFI_HII_HANDLE) &Size, 1, Buffer, &Size, nullptr), EFI_NOT_FOUND);
}

struct BadBlocks {
  const char *Note;
  std::vector<uint8_t> Package;
};

// The blocks are used as given, so a row that wants an end block must include it.
std::vector<uint8_t> StringsWith (std::vector<uint8_t> Blocks) { return StringPackage ("en-US", Blocks); }

// Checks only that each package is refused and nothing is registered; the reasons are compared in
// the test of malformed lists.
TEST_F (HiiDatabase, RefusesMalformedStringPackages) {
  auto Good = StringsWith (Ucs2Blocks ({u"x"}));
  auto HdrPast = Good;
  // Byte 4 is the low byte of the header size, right behind the package header.
  HdrPast[4] = 0xF0;  // header size past the package
  auto InfoBefore = Good;
  // Byte 8 is the low byte of the offset of the string blocks; the fixed header takes 46 bytes, so
  // 10 lies inside it.
  InfoBefore[8] = 10;  // string blocks inside the fixed header
  // The language starts at 46 and the header ends at 47, leaving room for the 'e' alone. The zero
  // byte that follows already belongs to the blocks.
  auto NoLanguageEnd = Package (0x04, Bytes ().U32 (47).U32 (47).Raw (std::vector<uint8_t> (34, 0)).U8 ('e').Raw ({0x00}).Data);
  // Ids start at 1 and have 16 bits, so a skip of 0xFFFF leaves none for the string after it. The
  // font block's length of 13 has room for one name character and no NUL.
  const std::vector<BadBlocks> Rows = {
    {"text without its NUL", StringsWith (Bytes ().U8 (0x14).U16 ('a').Data)},
    {"odd byte where a UCS-2 NUL should be", StringsWith (Bytes ().U8 (0x14).U16 ('a').U8 (0).Data)},
    {"no end block", StringsWith (Bytes ().U8 (0x14).Text (u"a").Data)},
    {"no blocks at all", StringsWith ({})},
    {"duplicate of an undefined id", StringsWith (Bytes ().U8 (0x20).U16 (5).U8 (0).Data)},
    {"count of strings past the end", StringsWith (Bytes ().U8 (0x16).U16 (3).Text (u"a").U8 (0).Data)},
    {"extended block shorter than its header", StringsWith (Bytes ().U8 (0x31).U8 (0x77).U16 (2).U8 (0).Data)},
    {"extended block past the end", StringsWith (Bytes ().U8 (0x32).U8 (0x77).U32 (0x1000).U8 (0).Data)},
    {"font block name without NUL", StringsWith (Bytes ().U8 (0x31).U8 (0x40).U16 (13).U8 (0).U16 (0).U32 (0).U16 ('a').U8 (0).Data)},
    {"unknown block type", StringsWith (Bytes ().U8 (0x55).U8 (0).Data)},
    {"SCSU window switch", StringsWith (Bytes ().U8 (0x10).U8 (0x01).U8 ('a').U8 (0).U8 (0).Data)},
    {"skips past the last id", StringsWith (Bytes ().U8 (0x21).U16 (0xFFFF).U8 (0x14).Text (u"a").U8 (0).Data)},
    {"header size past the package", HdrPast},
    {"blocks start inside the header", InfoBefore},
    {"language code without its NUL", NoLanguageEnd},
    {"package shorter than the string header", Package (0x04, std::vector<uint8_t> (20, 0))},
  };
  for (const BadBlocks &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    auto List = PackageList (kListGuid, {Row.Package});
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ (Db->NewPackageList (Db, AsList (List), Driver, &Handle), EFI_INVALID_PARAMETER);
  }
  EXPECT_TRUE (hii::Current ().Lists.empty ());
}

// ---- new and changed strings ---------------------------------------------

TEST_F (HiiDatabase, NewStringReservesItsIdInEveryLanguage) {
  // English has ids 1 and 2, French only 1, so the next id free in all languages is 3.
  EFI_HII_HANDLE Handle =
    Register (PackageList (kListGuid, {StringPackage ("en-US", Ucs2Blocks ({u"english", u"Yes"})),
                                       StringPackage ("fr-FR", Ucs2Blocks ({u"francais"}))}));
  EFI_STRING_ID Id = 0;
  ASSERT_EQ (Str->NewString (Str, Handle, &Id, "en-US", nullptr, (EFI_STRING) u"No", nullptr), EFI_SUCCESS);
  EXPECT_EQ (Id, 3);
  EXPECT_EQ (Get (Handle, "en-US", 3), std::make_pair (EFI_STATUS (EFI_SUCCESS), std::u16string (u"No")));
  // The id exists in English but not in French, and that is reported as a language error, not as
  // an unknown id. Id 2 was already in that state before the call.
  EXPECT_EQ (Get (Handle, "fr-FR", 3).first, EFI_INVALID_LANGUAGE);
  EXPECT_EQ (Get (Handle, "fr-FR", 2).first, EFI_INVALID_LANGUAGE);
  // The reserved id can be filled in later. Id 4 is reserved nowhere, and German has no package,
  // so the next two calls fail.
  EXPECT_EQ (Str->SetString (Str, Handle, 3, "fr-FR", (EFI_STRING) u"Non", nullptr), EFI_SUCCESS);
  EXPECT_EQ (Str->SetString (Str, Handle, 4, "fr-FR", (EFI_STRING) u"Non", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ (Str->SetString (Str, Handle, 3, "de-DE", (EFI_STRING) u"Nein", nullptr), EFI_NOT_FOUND);

  // The written packages read back the same, skips included.
  auto Exported = Export (Handle);
  ASSERT_EQ (Db->RemovePackageList (Db, Handle), EFI_SUCCESS);
  // Registering the export makes the parser read what the encoder wrote, and the old list is gone
  // by then.
  EFI_HII_HANDLE Again = Register (Exported);
  EXPECT_EQ (Get (Again, "fr-FR", 3).second, u"Non");
  EXPECT_EQ (Get (Again, "fr-FR", 2).first, EFI_INVALID_LANGUAGE);
  EXPECT_EQ (Get (Again, "en-US", 2).second, u"Yes");
  ASSERT_EQ (Str->NewString (Str, Again, &Id, "en-US", nullptr, (EFI_STRING) u"Maybe", nullptr), EFI_SUCCESS);
  // The numbering goes on after the reload, as the ids were kept in the exported bytes.
  EXPECT_EQ (Id, 4);

  // Two additions and one change succeeded; the two failed SetString calls must leave no entry.
  ASSERT_EQ (hii::Current ().StringLog.size (), 3u);
  EXPECT_EQ (hii::Current ().StringLog[1].What, "set");
  EXPECT_EQ (hii::Current ().StringLog[1].Language, "fr-FR");
}

// Adding a string in an unknown language creates its package and also stores the language name as
// a string.
TEST_F (HiiDatabase, NewStringInANewLanguageAddsItsPackage) {
  EFI_HII_HANDLE Handle = Register (PackageList (kListGuid, {StringPackage ("en-US", Ucs2Blocks ({u"english"}))}));
  EFI_STRING_ID Id = 0;
  ASSERT_EQ (Str->NewString (Str, Handle, &Id, "de-DE", u"Deutsch", (EFI_STRING) u"Ja", nullptr), EFI_SUCCESS);
  // English uses id 1 only. The language name takes id 2 and the new string id 3.
  EXPECT_EQ (Id, 3);
  EXPECT_EQ (Get (Handle, "de-DE", 2).second, u"Deutsch");
  EXPECT_EQ (Get (Handle, "de-DE", 3).second, u"Ja");
  EXPECT_EQ (Get (Handle, "en-US", 3).first, EFI_INVALID_LANGUAGE);

  char Languages[32];
  UINTN Size = 3;
  EXPECT_EQ (Str->GetLanguages (Str, Handle, Languages, &Size), EFI_BUFFER_TOO_SMALL);
  // Both codes, the semicolon and the NUL make 5 + 1 + 5 + 1 = 12 bytes. The next call passes this
  // size unchanged, so it also proves an exact fit.
  EXPECT_EQ (Size, 12u);
  EXPECT_EQ (Str->GetLanguages (Str, Handle, Languages, &Size), EFI_SUCCESS);
  EXPECT_STREQ (Languages, "en-US;de-DE");
}

TEST_F (HiiDatabase, SecondaryLanguagesComeFromThePackageLanguageList) {
  EFI_HII_HANDLE Handle =
    Register (PackageList (kListGuid, {StringPackage ("en-US;en-GB;en-AU", Ucs2Blocks ({u"english"}))}));
  char Text[32];
  UINTN Size = sizeof (Text);
  EXPECT_EQ (Str->GetLanguages (Str, Handle, Text, &Size), EFI_SUCCESS);
  // Only the first code of a package's language list counts as its language; the others are
  // secondary.
  EXPECT_STREQ (Text, "en-US");
  Size = sizeof (Text);
  // Written in other letter case on purpose: language codes are compared without regard to it.
  EXPECT_EQ (Str->GetSecondaryLanguages (Str, Handle, "EN-us", Text, &Size), EFI_SUCCESS);
  EXPECT_STREQ (Text, "en-GB;en-AU");
  EXPECT_EQ (Str->GetSecondaryLanguages (Str, Handle, "fr-FR", Text, &Size), EFI_INVALID_LANGUAGE);
}

void SetGlobal (const char16_t *Name, const std::string &Value) {
  // Writes straight into the simulated variable store, bypassing the runtime services. The size +
  // 1 keeps the terminating NUL in the value.
  dxe::Current ().Vars.Variables.push_back (
    {Name, gEfiGlobalVariableGuid, 6, std::vector<uint8_t> (Value.c_str (), Value.c_str () + Value.size () + 1)});
}

// The variables are added step by step, so each call shows which source the fallback picks at that
// point.
TEST_F (HiiDatabase, GetStringFallsBackToThePlatformLanguages) {
  EFI_HII_HANDLE Handle =
    Register (PackageList (kListGuid, {StringPackage ("en-US", Ucs2Blocks ({u"english", u"Yes"})),
                                       StringPackage ("fr-FR", Ucs2Blocks ({u"francais", u"Oui"})),
                                       StringPackage ("de-DE", Ucs2Blocks ({u"deutsch", u"Ja"}))}));
  // Without platform variables there is nothing to fall back to.
  EXPECT_EQ (Get (Handle, "it-IT", 2).first, EFI_INVALID_LANGUAGE);
  SetGlobal (u"PlatformLangCodes", "it-IT;de-DE;fr-FR");
  // The list is tried in order: it-IT has no package, so de-DE comes before fr-FR.
  EXPECT_EQ (Get (Handle, "it-IT", 2).second, u"Ja");
  SetGlobal (u"PlatformLang", "fr-FR");
  // PlatformLang goes before PlatformLangCodes, so French now wins although the older variable is
  // still set.
  EXPECT_EQ (Get (Handle, "it-IT", 2).second, u"Oui");
  // The requested language itself matches, in other letter case, so no fallback takes place.
  EXPECT_EQ (Get (Handle, "en-us", 2).second, u"Yes");
}

TEST_F (HiiDatabase, FindsGlyphsOfSimpleFontPackages) {
  Bytes Font;
  // One narrow and one wide glyph, stored in that order behind the counts.
  Font.U16 (1).U16 (1);
  Font.U16 ('A').U8 (0).Raw (std::vector<uint8_t> (19, 0x18));
  // The three zero bytes pad the wide glyph to its full 44 bytes; without them the package would
  // be refused as too short for its counts.
  Font.U16 (0x4E00).U8 (EFI_GLYPH_WIDE).Raw (std::vector<uint8_t> (38, 0x7E)).Raw ({0, 0, 0});
  Register (PackageList (kListGuid, {Package (0x07, Font.Data)}));
  auto Narrow = hii::Current ().FindGlyph (u'A');
  ASSERT_TRUE (Narrow);
  EXPECT_FALSE (Narrow->Wide);
  EXPECT_EQ (Narrow->Columns, std::vector<uint8_t> (19, 0x18));
  auto Wide = hii::Current ().FindGlyph (u'\u4E00');
  ASSERT_TRUE (Wide);
  EXPECT_TRUE (Wide->Wide);
  // Exactly the 38 column bytes, without the padding.
  EXPECT_EQ (Wide->Columns, std::vector<uint8_t> (38, 0x7E));
  EXPECT_FALSE (hii::Current ().FindGlyph (u'B'));
}

}  // namespace
