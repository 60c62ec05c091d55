// IPv4 and IPv6 address text: the grammar, prefixes, the end pointer, the
// whole-text forms, and glibc's inet_pton as the reference where the two
// dialects agree.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <random>

#include "foundation/strings/strings_test.h"

using namespace strings_test;

namespace {

using V4 = std::array<UINT8, 4>;
using V6 = std::array<UINT8, 16>;

// T has to hold at least four bytes, since the copy length is fixed. Both callers pass V4, because
// a std::array compares by value inside EXPECT_EQ where the raw Addr array would compare as a
// pointer.
template <typename T> T Bytes (const EFI_IPv4_ADDRESS &A) {
  T Out;
  memcpy (Out.data (), A.Addr, 4);
  return Out;
}

// --- IPv4 ------------------------------------------------------------------

struct Ipv4Row {
  // Fed to SCOPED_TRACE, so a failing expectation names the row it came from.
  const char *Note;
  const char *Text;
  bool Valid;   // by the whole-text form
  // Read when either form succeeds. Rows where both forms fail leave it empty, and the untouched
  // sentinel is compared instead.
  V4 Address;
  UINT8 Prefix; // by the form with an end pointer
  int End;      // where that form stops, -1 when it fails too
};

const Ipv4Row Ipv4Rows[] = {
  // Valid
  {"plain", "192.0.2.1", true, {192, 0, 2, 1}, IP_PREFIX_ABSENT, 9},
  {"leading zeros read as decimal", "192.168.001.010/24", true, {192, 168, 1, 10}, 24, 18},
  {"all zeros", "0.0.0.0", true, {0, 0, 0, 0}, IP_PREFIX_ABSENT, 7},
  {"largest parts", "255.255.255.255/32", true, {255, 255, 255, 255}, 32, 18},
  {"empty prefix is accepted", "10.0.0.1/", true, {10, 0, 0, 1}, IP_PREFIX_ABSENT, 9},
  {"prefix 0", "10.0.0.1/0", true, {10, 0, 0, 1}, 0, 10},
  {"many leading zeros", "0000010.0.0.1", true, {10, 0, 0, 1}, IP_PREFIX_ABSENT, 13},
  // Trailing text: the whole-text form fails, the other stops before it
  {"trailing blank", "1.2.3.4 ", false, {1, 2, 3, 4}, IP_PREFIX_ABSENT, 7},
  {"trailing dot", "1.2.3.4.", false, {1, 2, 3, 4}, IP_PREFIX_ABSENT, 7},
  {"fifth part", "1.2.3.4.5", false, {1, 2, 3, 4}, IP_PREFIX_ABSENT, 7},
  {"blank before the prefix", "1.2.3.4 /8", false, {1, 2, 3, 4}, IP_PREFIX_ABSENT, 7},
  {"blank inside the prefix: prefix empty", "1.2.3.4/ 8", false, {1, 2, 3, 4}, IP_PREFIX_ABSENT, 8},
  // Malformed
  {"part above 255", "256.1.1.1", false, {}, 0, -1},
  {"three parts", "1.2.3", false, {}, 0, -1},
  {"prefix above 32", "1.2.3.4/33", false, {}, 0, -1},
  {"huge prefix", "1.2.3.4/99999999999999999999999", false, {}, 0, -1},
  {"empty", "", false, {}, 0, -1},
  {"starts with a dot", ".1.2.3", false, {}, 0, -1},
  {"empty part", "1..2.3", false, {}, 0, -1},
  {"empty last part", "1.2.3.", false, {}, 0, -1},
  {"blank inside", "1. 2.3.4", false, {}, 0, -1},
  {"leading blank", " 1.2.3.4", false, {}, 0, -1},
  {"sign", "+1.2.3.4", false, {}, 0, -1},
  {"hexadecimal part", "0x1.2.3.4", false, {}, 0, -1},
  {"comma", "1,2.3.4", false, {}, 0, -1},
  {"huge part", "1.2.3.99999999999999999999999", false, {}, 0, -1},
};

class Ipv4Text : public StringsTest {};

// Lets one narrow table drive both character widths. The text ends at the first NUL, so a row
// cannot hold an embedded one.
template <typename CharT> std::basic_string<CharT> Widen (const char *Text) {
  std::basic_string<CharT> Out;
  for (; *Text != 0; Text++) {
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended when CharT is
    // 16 bits wide.
    Out.push_back ((CharT) (unsigned char) *Text);
  }
  return Out;
}

// Runs each row through the whole-text form and then the form with an end pointer. The width test
// must be "if constexpr": in the discarded branch the pointer type would not match the routine's
// parameter, and a plain "if" would still compile it.
template <typename CharT> void RunIpv4Rows () {
  for (const Ipv4Row &Row : Ipv4Rows) {
    SCOPED_TRACE (Row.Note);
    auto Text = Widen<CharT> (Row.Text);
    EFI_IPv4_ADDRESS Whole = {{9, 9, 9, 9}};
    RETURN_STATUS Status;
    if constexpr (sizeof (CharT) == 2) {
      Status = StrToIpv4Address (Text.c_str (), &Whole);
    } else {
      Status = AsciiStrToIpv4Address (Text.c_str (), &Whole);
    }
    EXPECT_EQ (Status, Row.Valid ? RETURN_SUCCESS : RETURN_INVALID_PARAMETER);
    EXPECT_EQ (Bytes<V4> (Whole), Row.Valid ? Row.Address : (V4{9, 9, 9, 9}));

    EFI_IPv4_ADDRESS Partial = {{9, 9, 9, 9}};
    // The null end and the prefix 77 are sentinels in the same way; no row expects a prefix of 77.
    CharT *End = nullptr;
    UINT8 Prefix = 77;
    if constexpr (sizeof (CharT) == 2) {
      Status = StrToIpv4Address (Text.c_str (), &End, &Partial, &Prefix);
    } else {
      Status = AsciiStrToIpv4Address (Text.c_str (), &End, &Partial, &Prefix);
    }
    // On failure the address, the end pointer and the prefix must keep their sentinels, because
    // the parser works in locals and copies them out after success.
    if (Row.End < 0) {
      EXPECT_EQ (Status, RETURN_INVALID_PARAMETER);
      EXPECT_EQ (Bytes<V4> (Partial), (V4{9, 9, 9, 9}));
      EXPECT_EQ (End, nullptr);
      EXPECT_EQ (Prefix, 77);
    } else {
      EXPECT_EQ (Status, RETURN_SUCCESS);
      EXPECT_EQ (Bytes<V4> (Partial), Row.Address);
      EXPECT_EQ (End - Text.c_str (), Row.End);
      EXPECT_EQ (Prefix, Row.Prefix);
    }
  }
  // Malformed text is an ordinary error return. Constraint messages are kept for missing
  // arguments, so a full run over the table must produce none.
  ExpectNoMessage ();
}

TEST_F (Ipv4Text, Ucs2FormsFollowTheGrammar) { RunIpv4Rows<CHAR16> (); }
TEST_F (Ipv4Text, AsciiFormsFollowTheGrammar) { RunIpv4Rows<CHAR8> (); }

TEST_F (Ipv4Text, MissingArgumentsAreConstraintFailures) {
  EFI_IPv4_ADDRESS Address;
  EXPECT_EQ (StrToIpv4Address ((const CHAR16 *) nullptr, &Address), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrToIpv4Address", "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  machine::Reset ();
  EXPECT_EQ (AsciiStrToIpv4Address ("1.2.3.4", nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("AsciiStrToIpv4Address", "(Address != ((void *) 0))", RETURN_INVALID_PARAMETER);
  machine::Reset ();
  // The text is valid and the end and prefix pointers may be null, so the missing Address is what
  // makes this call fail.
  EXPECT_EQ (StrToIpv4Address (u"1.2.3.4", nullptr, nullptr, nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrToIpv4Address", "(Address != ((void *) 0))", RETURN_INVALID_PARAMETER);
}

// Random texts over digits, dots and a slash.  Known differences, skipped:
// inet_pton rejects leading zeros ("01") and knows no "/prefix".
TEST_F (Ipv4Text, AgreesWithInetPton) {
  // A fixed seed with plain "%" gives the same texts on each run and platform. The standard
  // defines the output of mt19937, but not that of its distributions.
  std::mt19937 Random (11);
  // Sixteen characters, with "2", "5" and "." repeated to raise their share. The draw uses sizeof
  // minus one so that the terminating NUL is not picked.
  const char Alphabet[] = "0123456789255...";
  int Accepted = 0;
  for (int Turn = 0; Turn < 50000; Turn++) {
    std::string Text;
    if (Random () % 2 == 0) {
      size_t Length = 1 + Random () % 16;
      for (size_t Index = 0; Index < Length; Index++) {
        Text.push_back (Alphabet[Random () % (sizeof (Alphabet) - 1)]);
      }
    } else {
      // Three to five parts of up to four digits, mostly near the limits.
      size_t Parts = 3 + Random () % 3;
      // Texts of three or five parts must be refused by both parsers; those of four can pass.
      for (size_t Part = 0; Part < Parts; Part++) {
        if (Part != 0) {
          Text.push_back ('.');
        }
        // Half the values span 0 to 299 and half 250 to 259, so the limit is hit from both sides:
        // 255 passes and 256 must fail.
        unsigned Value = (Random () % 2 == 0) ? Random () % 300 : 250 + Random () % 10;
        // One part in sixteen is left empty, which gives texts such as "1..2.3" or a dot at either
        // end.
        Text += (Random () % 16 == 0) ? std::string () : std::to_string (Value);
      }
    }
    bool LeadingZero = false;
    for (size_t Index = 0; Index + 1 < Text.size (); Index++) {
      bool PartStart = (Index == 0) || (Text[Index - 1] == '.');
      if (PartStart && Text[Index] == '0' && isdigit ((unsigned char) Text[Index + 1])) {
        LeadingZero = true;
      }
    }
    if (LeadingZero) {
      continue;
    }
    unsigned char Reference[4];
    bool RefOk = inet_pton (AF_INET, Text.c_str (), Reference) == 1;
    EFI_IPv4_ADDRESS Address;
    // The whole-text form is the one to compare, because inet_pton also refuses text after the
    // address.
    RETURN_STATUS Status = AsciiStrToIpv4Address (Text.c_str (), &Address);
    SCOPED_TRACE (Text);
    // An ASSERT, so a disagreement ends the test before Address or Reference, both uninitialised
    // until a successful parse, can be read.
    ASSERT_EQ (Status == RETURN_SUCCESS, RefOk);
    if (RefOk) {
      EXPECT_EQ (memcmp (Address.Addr, Reference, 4), 0);
      Accepted++;
    }
  }
  // Keeps the comparison from passing on rejections alone. About one built text in fourteen is
  // valid, or some 1,800 of the 25,000 expected, so lower odds in the generator can break this
  // floor.
  EXPECT_GT (Accepted, 1000);
}

// --- IPv6 ------------------------------------------------------------------

struct Ipv6Row {
  const char *Note;
  const char *Text;
  RETURN_STATUS Status;  // the form with an end pointer
  // Null marks a malformed row; Prefix and End are then ignored.
  const char *Address;   // inet_pton text of the expected address
  UINT8 Prefix;
  int End;
};

const Ipv6Row Ipv6Rows[] = {
  // Valid
  {"loopback", "::1", RETURN_SUCCESS, "::1", IP_PREFIX_ABSENT, 3},
  {"link-local with prefix", "fe80::1/64", RETURN_SUCCESS, "fe80::1", 64, 10},
  {"eight groups", "1:2:3:4:5:6:7:8", RETURN_SUCCESS, "1:2:3:4:5:6:7:8", IP_PREFIX_ABSENT, 15},
  {"unspecified", "::", RETURN_SUCCESS, "::", IP_PREFIX_ABSENT, 2},
  {"compression at the end", "1:2::", RETURN_SUCCESS, "1:2::", IP_PREFIX_ABSENT, 5},
  {"compression for one group", "1:2:3:4:5:6:7::", RETURN_SUCCESS, "1:2:3:4:5:6:7:0", IP_PREFIX_ABSENT, 15},
  {"compression at the start for one group", "::2:3:4:5:6:7:8", RETURN_SUCCESS, "0:2:3:4:5:6:7:8",
   IP_PREFIX_ABSENT, 15},
  {"mixed case and short groups", "FE80:0:a:Bc::dEf", RETURN_SUCCESS, "fe80:0:a:bc::def", IP_PREFIX_ABSENT, 16},
  {"prefix 0 and 128", "::/0", RETURN_SUCCESS, "::", 0, 4},
  {"prefix 128", "::1/128", RETURN_SUCCESS, "::1", 128, 7},
  {"IPv4 tail", "::ffff:192.0.2.1", RETURN_SUCCESS, "::ffff:192.0.2.1", IP_PREFIX_ABSENT, 16},
  {"IPv4 tail after six groups", "1:2:3:4:5:6:1.2.3.4/96", RETURN_SUCCESS, "1:2:3:4:5:6:102:304", 96, 22},
  {"stops before trailing text", "::1 x", RETURN_SUCCESS, "::1", IP_PREFIX_ABSENT, 3},
  {"stops before a zone", "fe80::1%eth0", RETURN_SUCCESS, "fe80::1", IP_PREFIX_ABSENT, 7},
  // Malformed
  {"two compressions", "1::2::3", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"group of five digits", "12345::1", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"single colon at the start", ":1::2", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"nine groups", "1:2:3:4:5:6:7:8:9", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"eight groups and a compression", "1:2:3:4::5:6:7:8", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"eight groups then a compression", "1:2:3:4:5:6:7:8::", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"seven groups", "1:2:3:4:5:6:7", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"prefix above 128", "::1/129", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"prefix without digits", "::1/", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"blank in the prefix", "::1/ 64", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"empty", "", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"three colons", ":::", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"trailing single colon", "1::2:", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"colon then blank", "1::2: 3", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"blank inside a group", "1:2:3:4:5:6:7: 8", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"0x inside a group", "0x1::", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail too far", "1:2:3:4:5:6:7:1.2.3.4", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail not last", "::1.2.3.4:1", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail with hex", "::1.2.3.a", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail of three parts", "::1.2.3", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail with a fifth part", "::1.2.3.4.5", RETURN_UNSUPPORTED, nullptr, 0, 0},
  {"IPv4 tail part above 255", "::1.2.3.256", RETURN_UNSUPPORTED, nullptr, 0, 0},
};

// A table address that inet_pton refuses is reported with its text and comes back as zeros. EXPECT
// is used because ASSERT needs a function returning void.
V6 Pton6 (const char *Text) {
  V6 Out{};
  EXPECT_EQ (inet_pton (AF_INET6, Text, Out.data ()), 1) << Text;
  return Out;
}

class Ipv6Text : public StringsTest {};

template <typename CharT> void RunIpv6Rows () {
  for (const Ipv6Row &Row : Ipv6Rows) {
    SCOPED_TRACE (Row.Note);
    auto Text = Widen<CharT> (Row.Text);
    EFI_IPv6_ADDRESS Address;
    memset (Address.Addr, 9, 16);
    CharT *End = nullptr;
    UINT8 Prefix = 77;
    RETURN_STATUS Status;
    if constexpr (sizeof (CharT) == 2) {
      Status = StrToIpv6Address (Text.c_str (), &End, &Address, &Prefix);
    } else {
      Status = AsciiStrToIpv6Address (Text.c_str (), &End, &Address, &Prefix);
    }
    EXPECT_EQ (Status, Row.Status);
    V6 Got;
    memcpy (Got.data (), Address.Addr, 16);
    // The expected address is text, so it goes through inet_pton, which makes the system parser
    // the judge of the bytes.
    if (Row.Address != nullptr) {
      EXPECT_EQ (Got, Pton6 (Row.Address));
      EXPECT_EQ (Prefix, Row.Prefix);
      EXPECT_EQ (End - Text.c_str (), Row.End);
    } else {
      V6 Nines;
      Nines.fill (9);
      EXPECT_EQ (Got, Nines);
      EXPECT_EQ (Prefix, 77);
      EXPECT_EQ (End, nullptr);
    }

    // Whole-text form: success only when the text ended with the address.
    bool Whole = (Row.Address != nullptr) && (Row.Text[Row.End] == 0);
    EFI_IPv6_ADDRESS WholeAddress;
    if constexpr (sizeof (CharT) == 2) {
      Status = StrToIpv6Address (Text.c_str (), &WholeAddress);
    } else {
      Status = AsciiStrToIpv6Address (Text.c_str (), &WholeAddress);
    }
    // The two forms report malformed text differently: RETURN_UNSUPPORTED above,
    // RETURN_INVALID_PARAMETER here. "::1 x" succeeds above with end 3 and fails here because of
    // the blank.
    EXPECT_EQ (Status, Whole ? RETURN_SUCCESS : RETURN_INVALID_PARAMETER);
  }
  ExpectNoMessage ();
}

TEST_F (Ipv6Text, Ucs2FormsFollowTheGrammar) { RunIpv6Rows<CHAR16> (); }
TEST_F (Ipv6Text, AsciiFormsFollowTheGrammar) { RunIpv6Rows<CHAR8> (); }

TEST_F (Ipv6Text, OptionalOutputsMayBeOmitted) {
  EFI_IPv6_ADDRESS Address;
  EXPECT_EQ (StrToIpv6Address (u"fe80::1/64", nullptr, &Address, nullptr), RETURN_SUCCESS);
  // Bytes are stored high half first, so group fe80 puts 0xFE in byte 0, and the final group 1
  // lands in byte 15 after the zeros of the "::".
  EXPECT_EQ (Address.Addr[0], 0xFE);
  EXPECT_EQ (Address.Addr[15], 1);
  EXPECT_EQ (StrToIpv6Address ((const CHAR16 *) nullptr, nullptr, &Address, nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("StrToIpv6Address", "(String != ((void *) 0))", RETURN_INVALID_PARAMETER);
  machine::Reset ();
  EXPECT_EQ (AsciiStrToIpv6Address ("::1", nullptr), RETURN_INVALID_PARAMETER);
  ExpectConstraintMessage ("AsciiStrToIpv6Address", "(Address != ((void *) 0))", RETURN_INVALID_PARAMETER);
}

// Random texts over hex digits, colons and dots, compared with inet_pton.
// Known differences, skipped: leading zeros in an IPv4 tail part (accepted
// here, rejected by inet_pton); "/prefix" is not generated.
TEST_F (Ipv6Text, AgreesWithInetPton) {
  std::mt19937 Random (5);
  // Four of the twelve characters are colons, so "::" and misplaced colons come up often.
  const char Alphabet[] = "0123aBf::::.";
  int Accepted = 0, Rejected = 0;
  for (int Turn = 0; Turn < 100000; Turn++) {
    std::string Text;
    size_t Length = 1 + Random () % 20;
    for (size_t Index = 0; Index < Length; Index++) {
      Text.push_back (Alphabet[Random () % (sizeof (Alphabet) - 1)]);
    }
    // Now and then a well-formed address to keep the accepted side busy.
    if (Random () % 4 == 0) {
      // The longest IPv6 text with its NUL needs 46 bytes, so inet_ntop cannot run out of room.
      char Buffer[64];
      unsigned char Raw[16];
      for (auto &Byte : Raw) {
        // Two bytes in three are zero, giving runs of zero groups that inet_ntop shortens to "::".
        Byte = (Random () % 3 == 0) ? (unsigned char) Random () : 0;
      }
      inet_ntop (AF_INET6, Raw, Buffer, sizeof (Buffer));
      Text = Buffer;
    }
    bool LeadingZeroInTail = false;
    if (Text.find ('.') != std::string::npos) {
      size_t Colon = Text.rfind (':');
      std::string Tail = Text.substr (Colon == std::string::npos ? 0 : Colon + 1);
      for (size_t Index = 0; Index + 1 < Tail.size (); Index++) {
        if ((Index == 0 || Tail[Index - 1] == '.') && Tail[Index] == '0' && isdigit ((unsigned char) Tail[Index + 1])) {
          LeadingZeroInTail = true;
        }
      }
    }
    if (LeadingZeroInTail) {
      continue;
    }
    unsigned char Reference[16];
    bool RefOk = inet_pton (AF_INET6, Text.c_str (), Reference) == 1;
    EFI_IPv6_ADDRESS Address;
    RETURN_STATUS Status = AsciiStrToIpv6Address (Text.c_str (), &Address);
    SCOPED_TRACE (Text);
    ASSERT_EQ (Status == RETURN_SUCCESS, RefOk);
    if (RefOk) {
      EXPECT_EQ (memcmp (Address.Addr, Reference, 16), 0);
      Accepted++;
    } else {
      EXPECT_EQ (Status, RETURN_INVALID_PARAMETER);
      Rejected++;
    }
  }
  // About a quarter of the turns use a well-formed address, roughly 25,000, which carries this
  // floor; the random texts carry the one for rejections.
  EXPECT_GT (Accepted, 10000);
  EXPECT_GT (Rejected, 10000);
}

}  // namespace
