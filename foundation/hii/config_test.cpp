// Configuration headers and the form browser's answers.
#include "foundation/hii/hii_lib_test.h"
#include "platform/hii/hii_bytes_test.h"

namespace {

using namespace hii_test;

constexpr EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

// Adds to the library fixture a way to compare returned strings without leaking them.
class HiiConfig : public HiiLibTest {
 protected:
  // Takes ownership: the text is copied, then freed. NULL becomes "(null)", so a failed call shows
  // up as a readable mismatch and stays distinct from an empty string.
  static std::u16string Take (EFI_STRING Text) {
    if (Text == nullptr) {
      return u"(null)";
    }
    std::u16string Copy (Text);
    PoolFree (Text);
    return Copy;
  }
};

TEST_F (HiiConfig, HeaderOfAStoreWithoutADriver) {
  // The GUID's first three fields appear byte-swapped because the header follows memory order,
  // while each name character is printed as a number: 'A' is 0041.
  EXPECT_EQ (Take (HiiConfigHdrBuild (&kGlobal, u"AB", NULL)),
             u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00410042&PATH=");
  // A NULL name keeps the NAME key with an empty value.
  EXPECT_EQ (Take (HiiConfigHdrBuild (&kGlobal, NULL, NULL)), u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=&PATH=");
}

TEST_F (HiiConfig, HeaderCarriesTheDriversDevicePath) {
  // A vendor hardware node (type 1, sub-type 4) with the GUID, then the end.
  auto Path = hii_test::Bytes ().Raw ({0x01, 0x04, 0x14, 0x00}).Guid (kGlobal).Raw ({0x7F, 0xFF, 0x04, 0x00}).Data;
  // A null handle asks the boot services to create a new one. The database keeps the pointer to
  // the path, so Path has to outlive the calls below.
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data ()),
             EFI_SUCCESS);
  // The path value holds all 24 bytes: the 20-byte vendor node (length 0x14) and the 4-byte end
  // node.
  EXPECT_EQ (Take (HiiConfigHdrBuild (&kGlobal, u"Setup", Driver)),
             u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00530065007400750070"
             u"&PATH=0104140061dfe48bca93d211aa0d00e098032b8c7fff0400");

  // This handle exists but carries an unrelated protocol, which separates "no device path" from
  // "no driver".
  int Other = 0;
  EFI_HANDLE Bare = nullptr;
  ASSERT_EQ (gBS->InstallProtocolInterface (&Bare, &kGlobal, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  EXPECT_EQ (HiiConfigHdrBuild (&kGlobal, u"Setup", Bare), nullptr);
}

// One header to match against kGlobal and Name; a null Name stands for a store without one.
struct MatchRow {
  const char *Note;
  const char16_t *Config;
  const char16_t *Name;
  bool Match;
};

TEST_F (HiiConfig, HeadersMatchOnGuidAndNameWhateverThePath) {
  const MatchRow Rows[] = {
    {"same store, other path", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00410042&PATH=0104", u"AB", true},
    {"same store, elements after", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00410042&PATH=&OFFSET=0&WIDTH=1",
     u"AB", true},
    {"other name", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=00410043&PATH=", u"AB", false},
    {"longer name", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=004100420043&PATH=", u"AB", false},
    {"other GUID", u"GUID=71dfe48bca93d211aa0d00e098032b8c&NAME=00410042&PATH=", u"AB", false},
    {"upper-case digits", u"GUID=61DFE48BCA93D211AA0D00E098032B8C&NAME=00410042&PATH=", u"AB", false},
    {"no name section", u"GUID=61dfe48bca93d211aa0d00e098032b8c", u"AB", false},
    {"no store name on either side", u"GUID=61dfe48bca93d211aa0d00e098032b8c&NAME=&PATH=", nullptr, true},
  };
  for (const MatchRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // The cast only drops const for the parameter type; the literals are read and not written.
    EXPECT_EQ (bool (HiiConfigHdrMatch ((EFI_STRING) Row.Config, &kGlobal, Row.Name)), Row.Match);
  }
}

// Two strings whose sections from "A=" up to "&B=" are compared. Text before the start key or
// after the stop key has no influence.
struct CompareRow {
  const char *Note;
  const char16_t *First, *Second;
  bool Equal;
};

TEST_F (HiiConfig, SectionsCompareBetweenTheirKeys) {
  const CompareRow Rows[] = {
    {"equal sections", u"A=1&B=2", u"X&A=1&B=3", true},
    {"different sections", u"A=1&B=2", u"A=2&B=2", false},
    {"different lengths", u"A=1&B=2", u"A=11&B=2", false},
    {"both empty", u"A=&B=", u"zA=&B=", true},
    {"start key missing", u"A=1&B=2", u"C=1&B=2", false},
    {"stop key missing", u"A=1&B=2", u"A=1&C=2", false},
  };
  for (const CompareRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (bool (HiiConfigStrCompare ((EFI_STRING) Row.First, (EFI_STRING) Row.Second, u"A=", u"&B=")), Row.Equal);
  }
}

// ---- the form browser -------------------------------------------------------------

struct FakeBrowser {
  EFI_FORM_BROWSER2_PROTOCOL Protocol;
  std::u16string Results;
  EFI_STATUS Answer = EFI_SUCCESS;  // forced answer when not EFI_SUCCESS
  std::vector<std::pair<bool, std::u16string>> Calls;  // retrieve flag, store name
  std::u16string Written;
};
// The callback is a plain function that ignores its protocol argument, so it reaches the current
// fake through this pointer.
FakeBrowser *gBrowser;

EFI_STATUS EFIAPI BrowserCallback (const EFI_FORM_BROWSER2_PROTOCOL *, UINTN *ResultsDataSize, EFI_STRING ResultsData,
                                   BOOLEAN RetrieveData, const EFI_GUID *, const CHAR16 *VariableName) {
  // Logged before the forced answer is considered, so refused calls are counted too.
  gBrowser->Calls.push_back ({RetrieveData != 0, VariableName ? VariableName : u"(none)"});
  if (gBrowser->Answer != EFI_SUCCESS) {
    return gBrowser->Answer;
  }
  if (!RetrieveData) {
    gBrowser->Written = ResultsData;
    return EFI_SUCCESS;
  }
  // Success on the size probe, with the size left alone, is how the fake says there is no data.
  if (gBrowser->Results.empty ()) {
    return EFI_SUCCESS;
  }
  // The size is in bytes and includes the NUL: 27 characters of results need 56 bytes.
  UINTN Need = (gBrowser->Results.size () + 1) * 2;
  if (*ResultsDataSize < Need) {
    *ResultsDataSize = Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy (ResultsData, gBrowser->Results.c_str (), Need);
  return EFI_SUCCESS;
}

// Runs the tests with the fake browser installed, where HiiConfig has none.
class HiiBrowser : public HiiConfig {
 protected:
  FakeBrowser Browser;
  void SetUp () override {
    // The base fixture is set up first; the installation below already goes through gBS.
    HiiConfig::SetUp ();
    gBrowser = &Browser;
    Browser.Protocol.BrowserCallback = BrowserCallback;
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ (gBS->InstallProtocolInterface (&Handle, &gEfiFormBrowser2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Browser.Protocol),
               EFI_SUCCESS);
  }
};

TEST_F (HiiBrowser, ReadsAndWritesTheCurrentAnswers) {
  Browser.Results = u"OFFSET=0&WIDTH=2&VALUE=1234";
  EXPECT_EQ (Take (HiiBrowserDataExchange (&kGlobal, u"BmmData", NULL)), Browser.Results);
  // One read takes two calls: a probe with size 0 that learns the size, then the real read.
  ASSERT_EQ (Browser.Calls.size (), 2u);
  EXPECT_EQ (Browser.Calls[0], std::make_pair (true, std::u16string (u"BmmData")));

  std::u16string Text = u"OFFSET=0&WIDTH=1&VALUE=07";
  // A write hands back the caller's own pointer and not a copy, so it must not be freed as a
  // result.
  EXPECT_EQ (HiiBrowserDataExchange (&kGlobal, u"BmmData", (EFI_STRING) Text.c_str ()), (EFI_STRING) Text.c_str ());
  EXPECT_EQ (Browser.Written, Text);

  Browser.Results.clear ();
  // No data is an allocated empty string, distinct from the NULL that a failure gives.
  EXPECT_EQ (Take (HiiBrowserDataExchange (NULL, NULL, NULL)), u"");
  Browser.Answer = EFI_NOT_FOUND;
  EXPECT_EQ (HiiBrowserDataExchange (NULL, NULL, NULL), nullptr);
  EXPECT_EQ (HiiBrowserDataExchange (NULL, NULL, (EFI_STRING) Text.c_str ()), nullptr);
}

TEST_F (HiiBrowser, BlockReadConvertsTheAnswersBehindADummyHeader) {
  // The width 2 value 1234 is stored low byte first at offset 1, giving 34 12. The ff lands at
  // offset 0, and byte 3, which no element names, keeps its 0xEE.
  Browser.Results = u"OFFSET=1&WIDTH=2&VALUE=1234&OFFSET=0&WIDTH=1&VALUE=ff";
  UINT8 Block[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE (HiiBrowserBlockRead (&kGlobal, u"VlanNvData", sizeof (Block), Block));
  EXPECT_EQ (std::vector<uint8_t> (Block, Block + 4), (std::vector<uint8_t> {0xFF, 0x34, 0x12, 0xEE}));
  // Too small a block fails without a write.
  UINT8 Small[2] = {0xEE, 0xEE};
  // The first element needs bytes 1 and 2, and a two-byte block ends at byte 1.
  EXPECT_FALSE (HiiBrowserBlockRead (&kGlobal, u"VlanNvData", sizeof (Small), Small));
  EXPECT_EQ (Small[1], 0xEE);
  Browser.Answer = EFI_DEVICE_ERROR;
  EXPECT_FALSE (HiiBrowserBlockRead (&kGlobal, u"VlanNvData", sizeof (Block), Block));
}

// Uses the HiiConfig fixture on purpose: it installs no browser, so locating the protocol fails.
TEST_F (HiiConfig, WithoutABrowserTheExchangeFails) {
  UINT8 Block[2];
  EXPECT_EQ (HiiBrowserDataExchange (&kGlobal, u"BmmData", NULL), nullptr);
  EXPECT_FALSE (HiiBrowserBlockRead (&kGlobal, u"BmmData", sizeof (Block), Block));
}

}  // namespace
