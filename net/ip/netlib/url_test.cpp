// Percent decoding and the bracketed IPv6 host of a split URL.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/url.h"

namespace {

// One decoding case. A null Decoded marks a refused input, for which the test checks that the
// output length was left alone.
struct UnescapeRow {
  const char *Note;
  const char *Text;
  UINT32 Length;  // bytes of Text the call may read
  EFI_STATUS Status;
  const char *Decoded;
};

TEST (HttpUrlUnescape, DecodesEscapesInsideTheLength) {
  // Decoding is a single pass. In "%2541" the escape "%25" gives "%", and the "41" after it is
  // copied as plain text, so the result is the three characters "%41" and not "A".
  const UnescapeRow Rows[] = {
    // Valid
    {"escape of an upper-case letter", "a%41", 4, EFI_SUCCESS, "aA"},
    {"lower-case digits", "%2f%2F", 6, EFI_SUCCESS, "//"},
    {"no escapes", "plain", 5, EFI_SUCCESS, "plain"},
    {"only Length bytes are read", "ab%41", 2, EFI_SUCCESS, "ab"},
    {"an escaped percent sign is not decoded twice", "%2541", 5, EFI_SUCCESS, "%41"},
    // Malformed
    {"cut-off escape", "a%4", 3, EFI_INVALID_PARAMETER, nullptr},
    {"escape cut by Length", "a%41", 3, EFI_INVALID_PARAMETER, nullptr},
    {"percent at the end", "a%", 2, EFI_INVALID_PARAMETER, nullptr},
    {"non-hex first digit", "a%G1", 4, EFI_INVALID_PARAMETER, nullptr},
    {"non-hex second digit", "a%1G", 4, EFI_INVALID_PARAMETER, nullptr},
    {"percent after percent", "%%41", 4, EFI_INVALID_PARAMETER, nullptr},
    {"Length 0", "a", 0, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const UnescapeRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    char Out[16];
    // The fill makes stray writes visible: the byte after the decoded text must still be "#".
    std::memset (Out, '#', sizeof (Out));
    // A value no row decodes to, so the refused rows can show that the length is written only on
    // success.
    UINT32 OutLength = 99;
    EXPECT_EQ (HttpUrlUnescape (Row.Text, Row.Length, Out, &OutLength), Row.Status);
    if (Row.Decoded != nullptr) {
      // Must hold before the next lines, which use OutLength to read from Out and to index it.
      ASSERT_EQ (OutLength, std::strlen (Row.Decoded));
      EXPECT_EQ (std::string (Out, OutLength), Row.Decoded);
      EXPECT_EQ (Out[OutLength], '#') << "no terminator is written";
    } else {
      EXPECT_EQ (OutLength, 99u);
    }
  }
  // Each call below leaves out one pointer and keeps the rest valid, so every refusal can be put
  // down to that one argument.
  char Out[4];
  UINT32 OutLength;
  EXPECT_EQ (HttpUrlUnescape (nullptr, 1, Out, &OutLength), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpUrlUnescape ("a", 1, nullptr, &OutLength), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpUrlUnescape ("a", 1, Out, nullptr), EFI_INVALID_PARAMETER);
}

// Fields with only a host at Offset, Length (the splitter's output for it).
HTTP_URL_FIELDS HostFields (UINT32 Offset, UINT32 Length) {
  // Built by hand so that the host reader is tested apart from the splitter. The scheme bit is set
  // with an empty range, which makes the reader pick the host by its own bit and entry.
  HTTP_URL_FIELDS Fields;
  std::memset (&Fields, 0, sizeof (Fields));
  Fields.FieldBitmap = (1u << HTTP_URI_FIELD_HOST) | (1u << HTTP_URI_FIELD_SCHEME);
  Fields.FieldData[HTTP_URI_FIELD_HOST] = {Offset, Length};
  return Fields;
}

// One host case. A null Address means that the call must fail and leave the caller's address bytes
// untouched.
struct HostRow {
  const char *Note;
  const char *Url;
  const char *Host;  // the host field's text within Url
  EFI_STATUS Status;
  const char *Address;  // inet_pton text of the expected address
};

TEST (HttpUrlReadIpv6Host, ReadsABracketedLiteral) {
  // Escapes are decoded before the address is parsed, so "[%3A%3a1]" is read as "[::1]". The same
  // step turns "%25eth0" into a zone identifier and "%00" into a NUL, and both are refused.
  const HostRow Rows[] = {
    // Valid
    {"link-local with port and path", "http://[fe80::1]:8080/boot.efi", "[fe80::1]", EFI_SUCCESS, "fe80::1"},
    {"escaped colons", "http://[%3A%3a1]/", "[%3A%3a1]", EFI_SUCCESS, "::1"},
    {"full form", "http://[2001:db8:0:0:0:0:0:1]/", "[2001:db8:0:0:0:0:0:1]", EFI_SUCCESS, "2001:db8::1"},
    {"IPv4 tail", "http://[::ffff:192.0.2.7]/", "[::ffff:192.0.2.7]", EFI_SUCCESS, "::ffff:192.0.2.7"},
    {"prefix is accepted and dropped", "http://[2001:db8::/32]/", "[2001:db8::/32]", EFI_SUCCESS, "2001:db8::"},
    // Not an IPv6 literal
    {"host name", "http://example.com/", "example.com", EFI_INVALID_PARAMETER, nullptr},
    {"IPv4 address", "http://192.0.2.1/", "192.0.2.1", EFI_INVALID_PARAMETER, nullptr},
    {"IPv4 address in brackets", "http://[192.0.2.1]/", "[192.0.2.1]", EFI_INVALID_PARAMETER, nullptr},
    {"single character", "http://x/", "x", EFI_INVALID_PARAMETER, nullptr},
    {"empty brackets", "http://[]/", "[]", EFI_INVALID_PARAMETER, nullptr},
    {"no closing bracket", "http://[::1/", "[::1", EFI_INVALID_PARAMETER, nullptr},
    {"trailing text inside", "http://[::1 x]/", "[::1 x]", EFI_INVALID_PARAMETER, nullptr},
    {"zone identifier", "http://[fe80::1%25eth0]/", "[fe80::1%25eth0]", EFI_INVALID_PARAMETER, nullptr},
    {"escaped NUL", "http://[::1%00]/", "[::1%00]", EFI_INVALID_PARAMETER, nullptr},
    {"bad escape", "http://[%zz::1]/", "[%zz::1]", EFI_INVALID_PARAMETER, nullptr},
    {"cut-off escape", "http://[::1%2]/", "[::1%2]", EFI_INVALID_PARAMETER, nullptr},
    {"two compressions", "http://[1::2::3]/", "[1::2::3]", EFI_INVALID_PARAMETER, nullptr},
  };
  // These tests have no fixture to count blocks, so the starting number is kept here and compared
  // after each row, which ties a leak to its row.
  long Live = netlib_test::LivePoolBlocks ();
  for (const HostRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    const char *At = std::strstr (Row.Url, Row.Host);
    ASSERT_NE (At, nullptr);
    HTTP_URL_FIELDS Fields = HostFields ((UINT32) (At - Row.Url), (UINT32) std::strlen (Row.Host));
    EFI_IPv6_ADDRESS Address;
    // The same fill goes into Expected for refused rows, so one comparison covers both the parsed
    // address and the untouched one.
    std::memset (&Address, 0x5A, sizeof (Address));
    EXPECT_EQ (HttpUrlReadIpv6Host (Row.Url, &Fields, &Address), Row.Status);
    unsigned char Expected[16];
    if (Row.Address != nullptr) {
      ASSERT_EQ (inet_pton (AF_INET6, Row.Address, Expected), 1);
    } else {
      std::memset (Expected, 0x5A, sizeof (Expected));
    }
    EXPECT_EQ (std::memcmp (Address.Addr, Expected, 16), 0);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), Live) << "the decoding buffer is freed on every path";
    // The network-boot drivers' name for the same routine.
    std::memset (&Address, 0x5A, sizeof (Address));
    EXPECT_EQ (HttpUrlReadIp6 (Row.Url, &Fields, &Address), Row.Status);
    EXPECT_EQ (std::memcmp (Address.Addr, Expected, 16), 0);
  }
}

TEST (HttpUrlReadIpv6Host, MissingArgumentsHostOrPool) {
  const char *Url = "http://[::1]/";
  HTTP_URL_FIELDS Fields = HostFields (7, 5);
  EFI_IPv6_ADDRESS Address;
  EXPECT_EQ (HttpUrlReadIpv6Host (nullptr, &Fields, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpUrlReadIpv6Host (Url, nullptr, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ (HttpUrlReadIpv6Host (Url, &Fields, nullptr), EFI_INVALID_PARAMETER);

  HTTP_URL_FIELDS NoHost = Fields;
  // The host entry still holds offset 7 and length 5, and only its bit is gone. The result must be
  // not found, which shows that the bit is what counts.
  NoHost.FieldBitmap = (1u << HTTP_URI_FIELD_PATH);
  EXPECT_EQ (HttpUrlReadIpv6Host (Url, &NoHost, &Address), EFI_NOT_FOUND);

  long Live = netlib_test::LivePoolBlocks ();
  // The arguments are valid, so the failure can only come from the decoding buffer's allocation.
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (HttpUrlReadIpv6Host (Url, &Fields, &Address), EFI_OUT_OF_RESOURCES);
  // Has to be turned off by hand, because no TearDown does it here and the call below must
  // succeed.
  netlib_test::FailPoolAfter (-1);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Live);
  EXPECT_EQ (HttpUrlReadIpv6Host (Url, &Fields, &Address), EFI_SUCCESS);
  EXPECT_EQ (Address.Addr[15], 1);
}

// Pins the record's memory layout, on which code that reads it by offset depends. The host is
// field 6, so its bit is 0x40, and its Length lies at 4 for the bitmap, plus 6 * 8 for the fields
// before it, plus 4 for its own Offset, which makes 56.
TEST (HttpUrlFields, LayoutMatchesTheSplitRecord) {
  HTTP_URL_FIELDS Fields;
  std::memset (&Fields, 0, sizeof (Fields));
  Fields.FieldBitmap = 0x40;
  UINT32 Word;
  std::memcpy (&Word, &Fields, 4);
  EXPECT_EQ (Word, 0x40u) << "the bitmap reads the same as a 32-bit word";
  EXPECT_EQ (OFFSET_OF (HTTP_URL_FIELDS, FieldData[HTTP_URI_FIELD_HOST].Length), 56u);
}

}  // namespace
