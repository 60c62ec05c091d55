// An image's strings and forms from its tables, registered and read back
// through the protocols.
#include <algorithm>

#include "foundation/base/unaligned.h"
#include "foundation/hii/hii_lib_test.h"
#include "foundation/hii/hii_tables.h"
#include "platform/hii/string_package.h"

namespace {

// Builds string and form packages from constant tables, registers them in the HII database and
// checks what comes back through a separate reader, the string protocol and the package export.
// The string table and the form rows share one set of string ids, so a form's prompts resolve in
// the strings registered beside it. Blocks returned by a builder belong to the test, which frees
// them, and a registered list stays in the database until its handle is removed.
constexpr EFI_GUID kList = {0x7E57AB1E, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kFormSet = {0x7E57F0F0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kStore = {0x7E575707, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

enum : EFI_STRING_ID {
  STR_LANGUAGE = 1,
  STR_TITLE = 2,
  STR_HELP = 3,
  STR_ENABLE = 4,
  STR_MODE = 5,
  STR_MODE_A = 6,
  STR_MODE_B = 7,
  // Ids 8 to 299 stay undefined, so a package has to carry this string across a gap of 292 ids,
  // and the id itself does not fit in one byte.
  STR_ONLY_ENGLISH = 300,
};

// French defines only ids 1, 2 and 7. Its missing ids 3 and 300 let the tests show that a lookup
// in one language does not fall back to the other.
constexpr HII_STRING_DEFINITION kStrings[] = {
  {STR_LANGUAGE, "en-US", u"English"},
  {STR_TITLE, "en-US", u"Test Settings"},
  {STR_HELP, "en-US", u"Settings of the test image"},
  {STR_ENABLE, "en-US", u"Enable"},
  {STR_MODE, "en-US", u"Mode"},
  {STR_MODE_A, "en-US", u"Fast"},
  {STR_MODE_B, "en-US", u"Safe"},
  {STR_ONLY_ENGLISH, "en-US", u"Far away"},
  {STR_LANGUAGE, "fr-FR", u"Francais"},
  {STR_TITLE, "fr-FR", u"Reglages d'essai"},
  {STR_MODE_B, "fr-FR", u"Sur"},
};

// The row that uses this array holds a bare pointer, so its Count of 2 has to change together with
// the array.
constexpr UINT16 kHidden[] = {1, 2};
// Nesting follows from row order: HiiRowEnd closes a condition, the form or the form set, while
// questions have no end row here. The question offsets 0, 1 and 2, with widths of 1, 1 and 2
// bytes, do not overlap in the store. Adding or moving a row shifts the opcode list and the
// indices checked below.
constexpr HII_FORM_ROW kForms[] = {
  {.Kind = HiiRowFormSet, .Prompt = STR_TITLE, .Help = STR_HELP, .Guid = &kFormSet},
  {.Kind = HiiRowDefaultStore, .Id = EFI_HII_DEFAULT_CLASS_STANDARD, .Prompt = STR_TITLE},
  {.Kind = HiiRowVarStore, .Id = 1, .Maximum = 8, .Guid = &kStore, .Name = "TestData"},
  {.Kind = HiiRowForm, .Id = 1, .Prompt = STR_TITLE},
  {.Kind = HiiRowCheckBox, .Id = 0x100, .Prompt = STR_ENABLE, .VarStoreId = 1, .Offset = 0,
   .Flags = EFI_IFR_CHECKBOX_DEFAULT},
  {.Kind = HiiRowDefault, .Id = 0, .Type = EFI_IFR_TYPE_BOOLEAN, .Minimum = 1},
  {.Kind = HiiRowGrayOutIf},
  {.Kind = HiiRowEqIdVal, .Id = 0x100, .Offset = 0},
  {.Kind = HiiRowOneOf, .Id = 0x101, .Prompt = STR_MODE, .VarStoreId = 1, .Offset = 1,
   .QuestionFlags = EFI_IFR_FLAG_CALLBACK, .Flags = EFI_IFR_NUMERIC_SIZE_1},
  {.Kind = HiiRowOption, .Prompt = STR_MODE_A, .Flags = EFI_IFR_OPTION_DEFAULT, .Type = EFI_IFR_TYPE_NUM_SIZE_8,
   .Minimum = 0},
  {.Kind = HiiRowOption, .Prompt = STR_MODE_B, .Type = EFI_IFR_TYPE_NUM_SIZE_8, .Minimum = 1},
  {.Kind = HiiRowEnd},
  {.Kind = HiiRowSuppressIf},
  {.Kind = HiiRowEqIdValList, .Id = 0x101, .List = kHidden, .Count = 2},
  {.Kind = HiiRowNumeric, .Id = 0x102, .Prompt = STR_MODE, .VarStoreId = 1, .Offset = 2,
   .Flags = EFI_IFR_NUMERIC_SIZE_2, .Minimum = 1, .Maximum = 1000},
  {.Kind = HiiRowEnd},
  {.Kind = HiiRowLabel, .Id = 0x1000},
  {.Kind = HiiRowLabel, .Id = 0xFFFF},
  {.Kind = HiiRowEnd},
  {.Kind = HiiRowEnd},
};

class HiiTables : public HiiLibTest {};

TEST_F (HiiTables, StringPackagesHoldEveryLanguageOfTheTable) {
  UINT8 *Block = HiiStringPackagesBuild (kStrings, ARRAY_SIZE (kStrings));
  ASSERT_NE (Block, nullptr);
  // Read with the platform's reader, which shares nothing with the builder.
  size_t Total = ReadUnalignedU32 (Block), At = 4;
  std::vector<hii::StringPackage> Packages;
  // Total includes its own four bytes, so packages start at offset 4 and the walk ends when At
  // reaches Total. The 24-bit length at the start of a package is also the step to the next.
  while (At < Total) {
    size_t Length = ReadUnalignedU24 (Block + At);
    std::string Error;
    auto Package = hii::ParseStringPackage (Block + At, Length, Error);
    ASSERT_TRUE (Package) << Error;
    Packages.push_back (*Package);
    At += Length;
  }
  PoolFree (Block);
  ASSERT_EQ (Packages.size (), 2u);
  EXPECT_EQ (Packages[0].Language, "en-US");
  EXPECT_EQ (Packages[0].LanguageName, 1);
  // Count follows the highest id, not the number of strings: English has 8 strings and a Count of
  // 300, French has 3 and a Count of 7.
  EXPECT_EQ (Packages[0].Count, 300);
  EXPECT_EQ (Packages[0].Strings.size (), 8u);
  EXPECT_EQ (Packages[0].Strings.at (300).Text, u"Far away");
  EXPECT_EQ (Packages[1].Language, "fr-FR");
  EXPECT_EQ (Packages[1].Count, 7);
  EXPECT_EQ (Packages[1].Strings.count (3), 0u);
  EXPECT_EQ (Packages[1].Strings.at (7).Text, u"Sur");
}

TEST_F (HiiTables, AnImageRegistersItsStringsAndFormAndReadsThemBack) {
  UINT8 *Strings = HiiStringPackagesBuild (kStrings, ARRAY_SIZE (kStrings));
  UINT8 *Forms = HiiFormsPackageFromRows (kForms);
  ASSERT_NE (Strings, nullptr);
  ASSERT_NE (Forms, nullptr);
  EFI_HII_HANDLE Handle = HiiPackagesRegister (&kList, gImageHandle, Strings, Forms, NULL);
  // Both blocks are freed before the first lookup, so the reads below cannot depend on them.
  PoolFree (Strings);
  PoolFree (Forms);
  ASSERT_NE (Handle, nullptr);

  // Strings through the string protocol.
  EFI_HII_STRING_PROTOCOL *Str = &hii::Current ().String;
  CHAR16 Text[64];
  UINTN Size = sizeof (Text);
  ASSERT_EQ (Str->GetString (Str, "fr-FR", Handle, STR_TITLE, Text, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Text), u"Reglages d'essai");
  // Size is in bytes and is both input and output, so it is set back to the full buffer before the
  // next call.
  Size = sizeof (Text);
  EXPECT_EQ (Str->GetString (Str, "fr-FR", Handle, STR_HELP, Text, &Size, nullptr), EFI_INVALID_LANGUAGE);
  EFI_STRING Fetched = HiiStringFetch (Handle, STR_ONLY_ENGLISH, "fr-FR");
  EXPECT_EQ (Fetched, nullptr);
  Fetched = HiiStringFetch (Handle, STR_ONLY_ENGLISH, "en-US");
  ASSERT_NE (Fetched, nullptr);
  EXPECT_EQ (std::u16string (Fetched), u"Far away");
  PoolFree (Fetched);

  // The form through the database's export.
  EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
  // A zero size without a buffer asks for the length: the call fails, but leaves in Size the byte
  // count that the vector needs.
  Size = 0;
  ASSERT_EQ (Db->ExportPackageLists (Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<uint8_t> List (Size);
  ASSERT_EQ (Db->ExportPackageLists (Db, Handle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *) List.data ()), EFI_SUCCESS);
  hii::IfrListing L = hii::DisassemblePackageList (List.data (), List.size ());
  ASSERT_TRUE (L.Ok) << L.Text ();
  std::vector<std::string> Names;
  for (const auto &Op : L.Ops) {
    Names.push_back (Op.Name);
  }
  // Four HiiRowEnd rows become six END opcodes. The checkbox and the one-of hold a default or
  // options and so get an END of their own; the numeric holds nothing, and the single END after it
  // closes SUPPRESS_IF.
  EXPECT_EQ (Names, (std::vector<std::string> {"FORM_SET", "DEFAULTSTORE", "VARSTORE", "FORM", "CHECKBOX", "DEFAULT",
                                               "END", "GRAY_OUT_IF", "EQ_ID_VAL", "ONE_OF", "ONE_OF_OPTION",
                                               "ONE_OF_OPTION", "END", "END", "SUPPRESS_IF", "EQ_ID_VAL_LIST", "NUMERIC",
                                               "END", "GUID_LABEL", "GUID_LABEL", "END", "END"}));
  // Indices count opcodes, ENDs included: 2 is the VARSTORE, 9 the ONE_OF and 16 the NUMERIC.
  EXPECT_EQ (L.Ops[2].GetText ("Name"), "TestData");
  EXPECT_EQ (L.Ops[9].Get ("QuestionFlags"), EFI_IFR_FLAG_CALLBACK);
  EXPECT_EQ (L.Ops[16].Get ("Maximum"), 1000u);

  EFI_STRING_ID Title = 0;
  // kStore names the variable store, not the form set, so a scan for a form set with this GUID
  // finds nothing.
  EXPECT_FALSE (HiiFormOpCodeScan (Handle, &kStore, &Title, nullptr, nullptr));
  HiiPackagesRemove (Handle);
}

// The option follows the form set directly, with no question open to hold it, and the builder
// gives up the whole table instead of skipping the row.
TEST_F (HiiTables, AnOptionOutsideAQuestionIsRefused) {
  const HII_FORM_ROW Rows[] = {
    {.Kind = HiiRowFormSet, .Guid = &kFormSet},
    {.Kind = HiiRowOption, .Prompt = 1},
    {.Kind = HiiRowEnd},
  };
  EXPECT_EQ (HiiFormsPackageFromRows (Rows), nullptr);
}

TEST_F (HiiTables, RegisteringATableGivesAHandle) {
  EFI_HII_HANDLE Handle = HiiStringTableRegister (&kList, gImageHandle, kStrings);
  ASSERT_NE (Handle, nullptr);
  // Languages come back in table order, separated by semicolons, in a string that the caller
  // frees.
  CHAR8 *Languages = HiiLanguagesGet (Handle);
  EXPECT_STREQ (Languages, "en-US;fr-FR");
  PoolFree (Languages);
  HiiPackagesRemove (Handle);
}

}  // namespace
