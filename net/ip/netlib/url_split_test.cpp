// The URL splitter, and the host and port of a split URL: tables of the
// splitting rules, the malformed inputs, the decoded host's refusals, and a
// differential run against Python's urllib.parse.urlsplit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/url.h"

namespace {

// The order follows the field indices, because Describe labels field N with entry N. The
// comparison with Python also uses N to pick the column and to name the field that differs.
constexpr const char *kFieldNames[HTTP_URI_FIELD_MAX] = {"scheme", "authority", "path", "query",
                                                         "fragment", "userinfo", "host", "port"};

// The fields as text: "name=value" for each present field, in index order.
std::string Describe (const char *Url, const HTTP_URL_FIELDS *Fields) {
  std::string Out;
  for (UINT32 Field = 0; Field < HTTP_URI_FIELD_MAX; Field++) {
    // The bit decides presence, not the length. A field with its bit set and Length 0 would print
    // as "name=", so the tables can tell an empty field from an absent one.
    if ((Fields->FieldBitmap & (1u << Field)) == 0) continue;
    const HTTP_URL_FIELD_DATA &Data = Fields->FieldData[Field];
    if (!Out.empty ()) Out += " ";
    // Offsets count from the start of the URL, so Url must be the same text that was split. The
    // record itself holds no characters.
    Out += std::string (kFieldNames[Field]) + "=" + std::string (Url + Data.Offset, Data.Length);
  }
  return Out;
}

// Runs the splitter over the whole C string and turns the record into text before freeing it, so
// callers have nothing to release. A refusal gives an empty string, and callers that care about
// the cause pass Status or Reason.
std::string Split (const char *Url, EFI_STATUS *Status = nullptr, HTTP_URL_REFUSAL *Reason = nullptr) {
  HTTP_URL_FIELDS *Fields = nullptr;
  EFI_STATUS Result = HttpUrlSplitFields (Url, strlen (Url), &Fields, Reason);
  if (Status) *Status = Result;
  if (EFI_ERROR (Result)) {
    // A failed split must hand back no record, since the early return below frees nothing.
    EXPECT_EQ (Fields, nullptr);
    return "";
  }
  std::string Out = Describe (Url, Fields);
  PoolFree (Fields);
  return Out;
}

// Wraps each test in a count of live pool blocks, so a record or host copy that is not freed fails
// the test that left it behind.
class HttpUrlSplit : public testing::Test {
 protected:
  // The count is compared with its value at the start of the test and not with zero, so blocks
  // already held elsewhere in the process do not matter.
  void SetUp () override { StartBlocks = netlib_test::LivePoolBlocks (); }
  void TearDown () override {
    // A negative count turns the allocation failures off again. A test may end with them still
    // armed, and without this the next test's first split would fail.
    netlib_test::FailPoolAfter (-1);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  long StartBlocks = 0;
};

// Compares the full text of all present fields, so a field that turns up unexpectedly fails a row
// just as a wrong one does. Expected texts list fields in index order, which puts userinfo, host
// and port after the fragment although they come earlier in the URL.
TEST_F (HttpUrlSplit, FieldsFollowTheStateMachine) {
  struct Row {
    const char *Note;
    const char *Url;
    const char *Fields;
  };
  const Row kRows[] = {
    {"every field, an IPv6 literal and a port",
     "http://[2001:db8::1]:8080/boot/x.efi?a=1#top",
     "scheme=http authority=[2001:db8::1]:8080 path=/boot/x.efi query=a=1 fragment=top host=[2001:db8::1] port=8080"},
    {"user information", "https://user@boot.example:443/", "scheme=https authority=user@boot.example:443 path=/ userinfo=user host=boot.example port=443"},
    {"user and password", "http://a:b@h/", "scheme=http authority=a:b@h path=/ userinfo=a:b host=h"},
    {"colons inside the brackets start no port", "http://[::1]/", "scheme=http authority=[::1] path=/ host=[::1]"},
    {"text after the closing bracket stays in the host", "http://[::1]x:80/", "scheme=http authority=[::1]x:80 path=/ host=[::1]x port=80"},
    {"unbalanced bracket", "http://[::1/", "scheme=http authority=[::1 path=/ host=[::1"},
    {"path only", "/x/y?q", "path=/x/y query=q"},
    {"asterisk", "*", "path=*"},
    {"asterisk starts a path", "*abc", "path=*abc"},
    {"empty query and fragment are absent", "http://h/?#", "scheme=http authority=h path=/ host=h"},
    {"second question mark is part of the query", "http://h/p??x", "scheme=http authority=h path=/p query=?x host=h"},
    {"hash in the fragment", "http://h/#a#b", "scheme=http authority=h path=/ fragment=a#b host=h"},
    {"query straight after the authority", "http://h?q", "scheme=http authority=h query=q host=h"},
    {"fragment straight after the authority", "http://h#f", "scheme=http authority=h fragment=f host=h"},
    {"empty port", "http://h:/", "scheme=http authority=h: path=/ host=h"},
    {"colons after the port start belong to the port", "http://h:1:2/", "scheme=http authority=h:1:2 path=/ host=h port=1:2"},
    {"at sign alone", "http://@h/", "scheme=http authority=@h path=/ host=h"},
    {"no slashes after the colon", "urn:isbn:1234", "scheme=urn"},
    // The characters between the two slashes belong to no field: the
    // splitter is made for URLs with an authority.
    {"one slash after the colon, another later", "file:/etc/x", "scheme=file authority=x host=x"},
    {"no scheme colon", "example.com/boot", "scheme=example.com/boot"},
    {"empty authority", "file:///etc/x", "scheme=file path=/etc/x"},
    {"escapes stay escaped", "http://h%41/%20", "scheme=http authority=h%41 path=/%20 host=h%41"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Starts as an error that no row expects, so the check below also proves that the status was
    // written.
    EFI_STATUS Status = EFI_ABORTED;
    EXPECT_EQ (Split (R.Url, &Status), R.Fields);
    EXPECT_EQ (Status, EFI_SUCCESS);
  }
}

TEST_F (HttpUrlSplit, MalformedUrlsAreRefusedWithTheirReason) {
  struct Row {
    const char *Note;
    const char *Url;
    // Given apart from the text because the last row claims 4294967296 bytes for a one-character
    // string. The splitter has to refuse that length before it reads that far.
    UINTN Length;
    HTTP_URL_REFUSAL Reason;
  };
  const Row kRows[] = {
    {"empty", "", 0, HTTP_URL_REFUSAL::Empty},
    {"space", "http://h/a b", 12, HTTP_URL_REFUSAL::BlankOrLineBreak},
    {"CR", "http://h/\r", 10, HTTP_URL_REFUSAL::BlankOrLineBreak},
    {"LF in the authority", "http://h\n/", 10, HTTP_URL_REFUSAL::BlankOrLineBreak},
    {"two at signs", "http://a@b@c/", 13, HTTP_URL_REFUSAL::SecondAtSign},
    {"two at signs next to each other", "http://a@@c/", 12, HTTP_URL_REFUSAL::SecondAtSign},
    {"longer than the offsets", "x", (UINTN) MAX_UINT32 + 1, HTTP_URL_REFUSAL::TooLong},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // A non-null marker shows that a refusal clears the caller's pointer. It points at nothing
    // real and must never be read or freed.
    HTTP_URL_FIELDS *Fields = (HTTP_URL_FIELDS *) 1;
    HTTP_URL_REFUSAL Reason = HTTP_URL_REFUSAL::None;
    EXPECT_EQ (HttpUrlSplitFields (R.Url, R.Length, &Fields, &Reason), EFI_INVALID_PARAMETER);
    EXPECT_EQ (Fields, nullptr);
    EXPECT_EQ (Reason, R.Reason);
  }
  // An at sign after the authority ends is no second one.
  EXPECT_EQ (Split ("http://a@b/c@d"), "scheme=http authority=a@b path=/c@d userinfo=a host=b");
  HTTP_URL_FIELDS *Fields = nullptr;
  // These calls leave out the reason argument, so they also cover the default. A null URL is
  // refused even with a nonzero length, and so is a null place for the result.
  EXPECT_EQ (HttpUrlSplitFields (nullptr, 3, &Fields), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpUrlSplitFields ("abc", 3, nullptr), EFI_INVALID_PARAMETER);
  // With a count of 0 the very next allocation fails. "abc" splits without error otherwise, so the
  // status can only come from the pool. The failure stays armed until TearDown.
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (HttpUrlSplitFields ("abc", 3, &Fields), EFI_OUT_OF_RESOURCES);
}

TEST_F (HttpUrlSplit, OnlyLengthBytesAreSplit) {
  const char Url[] = "http://h/abc";
  HTTP_URL_FIELDS *Fields = nullptr;
  ASSERT_EQ (HttpUrlSplitFields (Url, 10, &Fields), EFI_SUCCESS);
  EXPECT_EQ (Describe (Url, Fields), "scheme=http authority=h path=/a host=h");
  PoolFree (Fields);
}

// The host as a resolver and the Host header would see it, and the port.
TEST_F (HttpUrlSplit, HostDecodesAndRefusesControlCharacters) {
  struct Row {
    const char *Note;
    const char *Url;
    EFI_STATUS Status;
    const char *Host;
    HTTP_URL_REFUSAL Reason;
  };
  // Each of these URLs splits without error, because the splitter leaves escapes alone. The
  // refusals come from the later copy, which decodes "b%6Fot" to "boot" and looks at the decoded
  // characters.
  const Row kRows[] = {
    {"plain", "http://boot.example/x", EFI_SUCCESS, "boot.example", HTTP_URL_REFUSAL::None},
    {"escaped", "http://b%6Fot/", EFI_SUCCESS, "boot", HTTP_URL_REFUSAL::None},
    {"IPv6 literal keeps its brackets", "http://[2001:db8::1]:80/", EFI_SUCCESS, "[2001:db8::1]", HTTP_URL_REFUSAL::None},
    {"no authority", "/x", EFI_NOT_FOUND, nullptr, HTTP_URL_REFUSAL::NoHost},
    {"authority without host", "http://:80/", EFI_NOT_FOUND, nullptr, HTTP_URL_REFUSAL::NoHost},
    {"bad escape", "http://h%4/", EFI_INVALID_PARAMETER, nullptr, HTTP_URL_REFUSAL::BadEscape},
    {"escape of a letter G", "http://h%G1/", EFI_INVALID_PARAMETER, nullptr, HTTP_URL_REFUSAL::BadEscape},
    // A decoded NUL would cut the name short, CR and LF would add header
    // lines to the request built from it.
    {"decoded NUL", "http://boot%00.evil/", EFI_INVALID_PARAMETER, nullptr, HTTP_URL_REFUSAL::ControlInHost},
    {"decoded CR LF", "http://h%0D%0AX-Injected:%201/", EFI_INVALID_PARAMETER, nullptr, HTTP_URL_REFUSAL::ControlInHost},
    {"decoded LF alone", "http://h%0a/", EFI_INVALID_PARAMETER, nullptr, HTTP_URL_REFUSAL::ControlInHost},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    HTTP_URL_FIELDS *Fields = nullptr;
    ASSERT_EQ (HttpUrlSplitFields (R.Url, strlen (R.Url), &Fields), EFI_SUCCESS);
    // As with the record above, the marker proves that a failed copy sets the pointer to null and
    // does not leave the old value.
    CHAR8 *Host = (CHAR8 *) 1;
    // No row expects this reason, so a call that leaves it unwritten fails on success rows as well
    // as on refusals.
    HTTP_URL_REFUSAL Reason = HTTP_URL_REFUSAL::OutOfResources;
    EXPECT_EQ (HttpUrlCopyHost (R.Url, Fields, &Host, &Reason), R.Status);
    EXPECT_EQ (Reason, R.Reason);
    if (R.Host) {
      // Stops here on null, because the string comparison and the free below need a real copy. The
      // copy is a pool block of its own that the caller releases, separate from the field record.
      ASSERT_NE (Host, nullptr);
      EXPECT_STREQ (Host, R.Host);
      PoolFree (Host);
    } else {
      EXPECT_EQ (Host, nullptr);
    }
    PoolFree (Fields);
  }
}

TEST_F (HttpUrlSplit, PortIsADecimalNumberUpTo65535) {
  struct Row {
    const char *Note;
    const char *Url;
    EFI_STATUS Status;
    UINT16 Port;
    HTTP_URL_REFUSAL Reason;
  };
  // Digits are read after decoding: "%38%30" becomes "80" and gives port 80, while "8%000" becomes
  // an 8, a NUL and a 0 and is no number. "999999a" is reported as not decimal and not as too
  // large, so the bad letter takes precedence even though the digits before it already exceed
  // 65535. An empty port counts as no port.
  const Row kRows[] = {
    {"port", "http://h:8080/", EFI_SUCCESS, 8080, HTTP_URL_REFUSAL::None},
    {"zero", "http://h:0/", EFI_SUCCESS, 0, HTTP_URL_REFUSAL::None},
    {"leading zeros", "http://h:00080/", EFI_SUCCESS, 80, HTTP_URL_REFUSAL::None},
    {"largest", "http://h:65535/", EFI_SUCCESS, 65535, HTTP_URL_REFUSAL::None},
    {"escaped digits", "http://h:%38%30/", EFI_SUCCESS, 80, HTTP_URL_REFUSAL::None},
    {"one above the largest", "http://h:65536/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::PortTooLarge},
    {"a 30-digit run that wraps a 64-bit sum", "http://h:184467440737095516170000000080/", EFI_INVALID_PARAMETER, 0,
     HTTP_URL_REFUSAL::PortTooLarge},
    {"a letter", "http://h:8a/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::PortNotDecimal},
    {"a letter after too many digits", "http://h:999999a/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::PortNotDecimal},
    {"a sign", "http://h:+80/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::PortNotDecimal},
    {"escaped NUL", "http://h:8%000/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::PortNotDecimal},
    {"bad escape", "http://h:%3/", EFI_INVALID_PARAMETER, 0, HTTP_URL_REFUSAL::BadEscape},
    {"empty port", "http://h:/", EFI_NOT_FOUND, 0, HTTP_URL_REFUSAL::NoPort},
    {"no port", "http://h/", EFI_NOT_FOUND, 0, HTTP_URL_REFUSAL::NoPort},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    HTTP_URL_FIELDS *Fields = nullptr;
    ASSERT_EQ (HttpUrlSplitFields (R.Url, strlen (R.Url), &Fields), EFI_SUCCESS);
    // The refused rows expect 0, so this start value shows that a failure resets the port and does
    // not leave the caller's old number in place.
    UINT16 Port = 1234;
    HTTP_URL_REFUSAL Reason = HTTP_URL_REFUSAL::OutOfResources;
    EXPECT_EQ (HttpUrlReadPort (R.Url, Fields, &Port, &Reason), R.Status);
    EXPECT_EQ (Port, R.Port);
    EXPECT_EQ (Reason, R.Reason);
    PoolFree (Fields);
  }
  EXPECT_STREQ (HttpUrlRefusalText (HTTP_URL_REFUSAL::PortTooLarge), "port above 65535");
}

// Python's splitter on the same URLs.  Documented differences, kept out of
// the table or mapped here: urlsplit lower-cases the scheme, strips the
// brackets of an IPv6 host, keeps empty queries and fragments (they compare
// as absent), takes URLs without "//" as paths, and accepts blanks and two
// at signs, which this splitter refuses.
TEST_F (HttpUrlSplit, AgreesWithPythonUrlsplit) {
  const std::vector<std::string> kUrls = {
    "http://192.0.2.1/boot.efi",
    "http://192.0.2.1:8080/boot.efi",
    "https://boot.example/a/b/c.iso?x=1&y=2#frag",
    "http://[2001:db8::1]/",
    "http://[2001:db8::1]:8080/x?y#z",
    "http://[fe80::1%25eth0]:80/",
    "http://user@h/",
    "http://user:pw@h:99/p",
    "http://h",
    "http://h?q",
    "http://h#f",
    "http://h/?",
    "http://h/#",
    "http://h:/",
    "http://h/p??x#a#b",
    "/path/only?q#f",
    "/",
    "*",
    "http://h/%41%20b",
    "ftp://a.b.c/d;type=i",
    "http://@h/",
  };
  std::string Input = testing::TempDir () + "urlsplit_in.txt";
  std::string Output = testing::TempDir () + "urlsplit_out.txt";
  {
    // The inner block closes the stream at its end, which flushes the URLs to disk before Python
    // opens the file.
    std::ofstream In (Input);
    for (const std::string &Url : kUrls) In << Url << "\n";
  }
  // The columns must be printed in field index order. The port is taken from _hostinfo because it
  // is still text there, and the brackets are put back around a host with a colon, since this
  // splitter keeps them.
  std::string Script =
    "import sys\n"
    "from urllib.parse import urlsplit\n"
    "for line in open(sys.argv[1]):\n"
    "    s = urlsplit(line.rstrip('\\n'))\n"
    "    host, port = s._hostinfo\n"
    "    user = s.netloc.rpartition('@')[0] if '@' in s.netloc else ''\n"
    "    if host and ':' in host: host = '[' + host + ']'\n"
    "    print('\\t'.join([s.scheme, s.netloc, s.path, s.query, s.fragment, user, host or '', port or '']))\n";
  std::string ScriptFile = testing::TempDir () + "urlsplit.py";
  // The unnamed stream is destroyed at the end of this statement, so the script is complete on
  // disk before the command runs.
  std::ofstream (ScriptFile) << Script;
  std::string Command = "python3 " + ScriptFile + " " + Input + " > " + Output;
  // Stops the test when the shell cannot start Python or the script raises an error, since the
  // output would then be short or empty.
  ASSERT_EQ (std::system (Command.c_str ()), 0) << "python3 could not run: " << Command;
  std::ifstream Out (Output);
  std::string Line;
  for (const std::string &Url : kUrls) {
    SCOPED_TRACE (Url);
    // The script prints in input order, so line N belongs to URL N. Too few lines end the test.
    ASSERT_TRUE (std::getline (Out, Line));
    std::vector<std::string> Want;
    std::stringstream Columns (Line);
    std::string Column;
    while (std::getline (Columns, Column, '\t')) Want.push_back (Column);
    Want.resize (HTTP_URI_FIELD_MAX);
    HTTP_URL_FIELDS *Fields = nullptr;
    ASSERT_EQ (HttpUrlSplitFields (Url.c_str (), Url.size (), &Fields), EFI_SUCCESS);
    for (UINT32 Field = 0; Field < HTTP_URI_FIELD_MAX; Field++) {
      // Stays empty for an absent field, which is how Python's empty column looks, so absent and
      // empty count as equal here.
      std::string Got;
      if (Fields->FieldBitmap & (1u << Field)) {
        Got.assign (Url.c_str () + Fields->FieldData[Field].Offset, Fields->FieldData[Field].Length);
      }
      EXPECT_EQ (Got, Want[Field]) << kFieldNames[Field];
    }
    PoolFree (Fields);
  }
}

}  // namespace
