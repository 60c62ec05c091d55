// Languages and strings of a package list: fetch with the platform
// language and first-language fallbacks, store in every display language.
#include "foundation/hii/hii_lib_test.h"
#include "platform/hii/hii_bytes_test.h"

namespace {

using namespace hii_test;

constexpr EFI_GUID kList = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Registers string packages directly with the emulated database, so these tests rely only on the
// language and string functions.
class HiiStrings : public HiiLibTest {
 protected:
  EFI_HII_HANDLE Register (std::initializer_list<std::vector<uint8_t>> Packages) {
    EFI_HII_DATABASE_PROTOCOL *Db = &hii::Current ().Database;
    auto List = PackageList (kList, Packages);
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ (Db->NewPackageList (Db, AsList (List), gImageHandle, &Handle), EFI_SUCCESS);
    return Handle;
  }
  // Identifiers follow the order of the strings: 1 is the language's own name, 2 the word for yes.
  // The next string created gets 3.
  EFI_HII_HANDLE ThreeLanguages () {
    return Register ({StringPackage ("en-US", Ucs2Blocks ({u"English", u"Yes"})),
                      StringPackage ("fr-FR", Ucs2Blocks ({u"Francais", u"Oui"})),
                      StringPackage ("de-DE", Ucs2Blocks ({u"Deutsch", u"Ja"}))});
  }
  static void PlatformLanguage (const std::string &Value) {
    // The terminating zero is stored with the value, because HiiStringFetch uses the variable's
    // bytes as a text.
    dxe::Current ().Vars.Variables.push_back ({u"PlatformLang", gEfiGlobalVariableGuid, 6,
                                               std::vector<uint8_t> (Value.c_str (), Value.c_str () + Value.size () + 1)});
  }
  // The fetched text, freed; "(null)" for none.
  static std::u16string Fetch (EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language) {
    EFI_STRING Text = HiiStringFetch (Handle, Id, Language);
    if (Text == nullptr) {
      return u"(null)";
    }
    std::u16string Copy (Text);
    PoolFree (Text);
    return Copy;
  }
};

TEST_F (HiiStrings, LanguagesComeAsOneList) {
  EFI_HII_HANDLE Handle = ThreeLanguages ();
  CHAR8 *Languages = HiiLanguagesGet (Handle);
  ASSERT_NE (Languages, nullptr);
  EXPECT_STREQ (Languages, "en-US;fr-FR;de-DE");
  PoolFree (Languages);
  // The address of a local variable is no handle the database knows, so the size query fails and
  // the result is NULL.
  EXPECT_EQ (HiiLanguagesGet ((EFI_HII_HANDLE) &Handle), nullptr);
}

struct FetchRow {
  const char *Note;
  const char *Platform;  // NULL: no "PlatformLang"
  const CHAR8 *Language;
  EFI_STRING_ID Id;
  const char16_t *Text;
};

TEST_F (HiiStrings, FetchFallsBackToThePlatformLanguageThenTheFirst) {
  // The language asked for is tried first, then PlatformLang, then the first language of the list.
  // With "es-ES" asked and "it-IT" as platform language neither matches, so en-US gives "Yes". The
  // fallback picks a language, not a string: identifier 3 is missing in en-US, and no other
  // language is tried.
  const FetchRow Rows[] = {
    {"the language asked", nullptr, "fr-FR", 2, u"Oui"},
    {"a prefix of a language", nullptr, "de", 2, u"Ja"},
    {"unknown language, platform language", "de-DE", "it-IT", 2, u"Ja"},
    {"no language, platform language", "fr-FR", nullptr, 2, u"Oui"},
    {"unknown language and platform language", "it-IT", "es-ES", 2, u"Yes"},
    {"no language and no platform language", nullptr, nullptr, 2, u"Yes"},
    {"the language name", nullptr, "de-DE", 1, u"Deutsch"},
    {"an id nobody has", nullptr, "en-US", 3, u"(null)"},
  };
  EFI_HII_HANDLE Handle = ThreeLanguages ();
  for (const FetchRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Removes the previous row's PlatformLang, which would otherwise decide the fallback of this
    // one.
    dxe::Current ().Vars.Variables.clear ();
    if (Row.Platform != nullptr) {
      PlatformLanguage (Row.Platform);
    }
    EXPECT_EQ (Fetch (Handle, Row.Id, Row.Language), Row.Text);
  }
}

TEST_F (HiiStrings, FetchOfIdZeroIsAnAssertion) {
  ContinueAfterAssertions ();
  EFI_HII_HANDLE Handle = ThreeLanguages ();
  EXPECT_EQ (HiiStringFetch (Handle, 0, "en-US"), nullptr);
  EXPECT_EQ (HiiStringFetch (NULL, 1, "en-US"), nullptr);
  // Each call trips exactly one assertion, and the texts appear in the order of the calls.
  EXPECT_EQ (AssertionTexts (), (std::vector<std::string> {"StringId != 0", "HiiHandle != ((void *) 0)"}));
}

TEST_F (HiiStrings, StoreCreatesInTheFirstLanguageAndSetsInTheOthers) {
  EFI_HII_HANDLE Handle = ThreeLanguages ();
  // Identifier 0 asks for a new string: the first language creates it and yields 3, and the other
  // two are set under that same identifier.
  EFI_STRING_ID Id = HiiStringStore (Handle, 0, (EFI_STRING) u"Maybe");
  EXPECT_EQ (Id, 3);
  const auto &Log = hii::Current ().StringLog;
  ASSERT_EQ (Log.size (), 3u);
  EXPECT_EQ (Log[0].What + " " + Log[0].Language, "new en-US");
  EXPECT_EQ (Log[1].What + " " + Log[1].Language, "set fr-FR");
  EXPECT_EQ (Log[2].What + " " + Log[2].Language, "set de-DE");
  EXPECT_EQ (Fetch (Handle, 3, "de-DE"), u"Maybe");

  EXPECT_EQ (HiiStringStore (Handle, 2, (EFI_STRING) u"Si"), 2);
  EXPECT_EQ (Fetch (Handle, 2, "fr-FR"), u"Si");
  // No string 9 exists, so setting it fails in the first language and the result is 0.
  EXPECT_EQ (HiiStringStore (Handle, 9, (EFI_STRING) u"None"), 0);
}

TEST_F (HiiStrings, StoreSkipsConfigurationLanguages) {
  EFI_HII_HANDLE Handle = Register ({StringPackage ("en-US", Ucs2Blocks ({u"English"})),
                                     StringPackage ("x-UEFI-ns", Ucs2Blocks ({u"ns"}))});
  EXPECT_EQ (HiiStringStore (Handle, 0, (EFI_STRING) u"Text"), 2);
  ASSERT_EQ (hii::Current ().StringLog.size (), 1u);
  EXPECT_EQ (hii::Current ().StringLog[0].Language, "en-US");

  // With only a configuration language nothing is stored: the identifier stays 0 and the log does
  // not grow.
  EFI_HII_HANDLE Only = Register ({StringPackage ("x-UEFI-ns", Ucs2Blocks ({u"ns"}))});
  EXPECT_EQ (HiiStringStore (Only, 0, (EFI_STRING) u"Text"), 0);
  EXPECT_EQ (hii::Current ().StringLog.size (), 1u);
}

TEST_F (HiiStrings, StoreInTheLanguagesGiven) {
  EFI_HII_HANDLE Handle = ThreeLanguages ();
  // The languages given replace the handle's own list. The x-UEFI one is skipped, so its absence
  // from the handle does not fail the store.
  EXPECT_EQ (HiiStringStore (Handle, 0, (EFI_STRING) u"Neu", "de-DE;x-UEFI-ns"), 3);
  EXPECT_EQ (Fetch (Handle, 3, "de-DE"), u"Neu");
  // The new string exists in German only, and a fetch in English does not fall back to it.
  EXPECT_EQ (Fetch (Handle, 3, "en-US"), u"(null)");
  // A language the list does not have fails the store.
  EXPECT_EQ (HiiStringStore (Handle, 3, (EFI_STRING) u"Nuevo", "es-ES"), 0);
}

}  // namespace
