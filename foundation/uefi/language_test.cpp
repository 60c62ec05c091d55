// Language selection over RFC 4646 and ISO 639-2 lists: shortening, empty
// entries, the prefix rule, lists ending inside a code, pool failure.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/uefi/machine_test.h"

namespace {

struct LanguageRow {
  const char *Note;
  const char *Supported;
  bool Iso639;
  const char *First, *Second;  // wanted languages; Second may be NULL
  const char *Expected;        // NULL: no match
};

class Language : public LibraryOnMachine {};

TEST_F (Language, LanguageBestMatchPicksTheFirstWantedLanguageThatMatches) {
  constexpr LanguageRow Rows[] = {
    // RFC 4646
    {"shortened twice", "zh;zh-Hant", false, "zh-Hant-TW", nullptr, "zh-Hant"},
    {"first wanted language wins", "en;fr", false, "fr", "en", "fr"},
    {"supported codes shorter than the compare length skipped", "e;en", false, "en", nullptr, "en"},
    {"prefix match comes before a later exact code", "en-US;en", false, "en", nullptr, "en-US"},
    {"wanted list compared up to its first separator", "fr;en", false, "en;fr", nullptr, "en"},
    {"empty entries in the supported list", ";;fr;", false, "fr", nullptr, "fr"},
    {"no match", "en;fr", false, "de-DE", "it", nullptr},
    {"empty supported list", "", false, "en", nullptr, nullptr},
    // ISO 639-2
    {"only the first three wanted letters count", "engfra", true, "frax", nullptr, "fra"},
    {"second wanted code in ISO mode", "engfra", true, "deu", "eng", "eng"},
    {"no match in ISO mode", "engfra", true, "deu", nullptr, nullptr},
    // the list ends inside a code: never read past its end
    {"short last code", "engfr", true, "fra", nullptr, nullptr},
    {"short last code matched by a short wanted code", "engfr", true, "fr", nullptr, "fr"},
  };
  for (const LanguageRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // Exactly sized, so the sanitizer build sees any read past the end.
    std::vector<CHAR8> Supported (Row.Supported, Row.Supported + strlen (Row.Supported) + 1);
    CHAR8 *Best = LanguageBestMatch (Supported.data (), Row.Iso639, Row.First, Row.Second, nullptr);
    if (Row.Expected == nullptr) {
      EXPECT_EQ (Best, nullptr);
    } else {
      ASSERT_NE (Best, nullptr);
      EXPECT_STREQ (Best, Row.Expected);
      PoolFree (Best);
    }
  }
}

TEST_F (Language, LanguageBestMatchGivesNullWhenPoolRunsOut) {
  FailAllocations ();
  EXPECT_EQ (LanguageBestMatch ("en-US;fr", FALSE, "en", nullptr), nullptr);
}

TEST_F (Language, LanguageBestMatchAssertsOnAMissingSupportedList) {
  ContinueAfterAssertions ();
  EXPECT_EQ (LanguageBestMatch (nullptr, FALSE, "en", nullptr), nullptr);
  EXPECT_EQ (AssertionTexts (), std::vector<std::string>{"SupportedLanguages != ((void *) 0)"});
}

}  // namespace
