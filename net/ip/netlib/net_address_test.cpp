// Address predicates and the IPv6 text form, the latter against glibc's
// inet_ntop with a table of the forms where this system deliberately writes
// something else.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <string>

#include "net/ip/netlib/net_address.h"
#include "platform/machine/machine.h"

namespace {

// Text goes through the C library's parser, so these tests do not lean on this library's own text
// parser. The check is non-fatal and prints Text, so pass a well-formed literal.
EFI_IPv6_ADDRESS Ip6 (const char *Text) {
  EFI_IPv6_ADDRESS Address;
  EXPECT_EQ (inet_pton (AF_INET6, Text, Address.Addr), 1) << Text;
  return Address;
}

uint32_t Ip4 (const char *Text) {
  in_addr Address;
  EXPECT_EQ (inet_pton (AF_INET, Text, &Address), 1) << Text;
  return ntohl (Address.s_addr);
}

// The cast keeps the low byte of each character, which is enough for the hexadecimal digits and
// colons compared here. Text must be terminated.
std::string Narrow (const CHAR16 *Text) {
  std::string Out;
  while (*Text != 0) Out += (char) *Text++;
  return Out;
}

std::string Format (const EFI_IPv6_ADDRESS &Address) {
  CHAR16 Text[NET_IP6_TEXT_CHARS];
  // The size argument is in bytes, so sizeof is right here and an element count would offer half
  // the room.
  EXPECT_EQ (NetIp6FormatText (&Address, Text, sizeof (Text)), EFI_SUCCESS);
  return Narrow (Text);
}

// IPv4 -------------------------------------------------------------------------------

TEST (NetIp4Address, MaskLengthCountsLeadingOnesOfContiguousMasksOnly) {
  struct Row {
    const char *Mask;
    uint32_t Length;
  };
  constexpr Row kRows[] = {
    {"255.255.255.0", 24}, {"0.0.0.0", 0}, {"255.255.255.255", 32}, {"128.0.0.0", 1}, {"255.255.255.254", 31},
    {"255.0.255.0", 33}, {"127.255.255.255", 33}, {"255.255.255.1", 33}, {"0.0.0.1", 33},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (NetIp4MaskLength (Ip4 (R.Mask)), R.Length) << R.Mask;
  }
}

TEST (NetIp4Address, ClassFollowsTheTopByte) {
  struct Row {
    const char *Address;
    uint32_t Class;
  };
  // The rows sit on both sides of the class borders: 127/128, 191/192, 223/224 and 239/240.
  constexpr Row kRows[] = {
    {"0.0.0.0", 1}, {"127.255.255.255", 1}, {"128.0.0.0", 2}, {"191.255.0.1", 2}, {"192.0.2.1", 3},
    {"223.1.1.1", 3}, {"224.0.0.1", 4}, {"239.255.255.250", 4}, {"240.0.0.1", 5}, {"255.255.255.255", 5},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (NetIp4Class (Ip4 (R.Address)), R.Class) << R.Address;
  }
}

TEST (NetIp4Address, UsableHostExcludesNetworkAndBroadcastBelowSlash31) {
  struct Row {
    const char *Note, *Address, *Mask;
    bool Usable;
  };
  constexpr Row kRows[] = {
    {"ordinary host", "192.0.2.7", "255.255.255.0", true},
    {"broadcast of a /24", "10.0.0.255", "255.255.255.0", false},
    {"network of a /24", "10.0.0.0", "255.255.255.0", false},
    {"/31 has no broadcast", "10.0.0.255", "255.255.255.254", true},
    {"/32 host", "10.0.0.0", "255.255.255.255", true},
    {"zero address", "0.0.0.0", "255.255.255.255", false},
    {"limited broadcast", "255.255.255.255", "255.0.0.0", false},
    {"non-contiguous mask skips the host test", "10.0.0.0", "255.0.255.0", true},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (NetIp4IsUsableHost (Ip4 (R.Address), Ip4 (R.Mask)), R.Usable) << R.Note;
  }
}

TEST (NetIp4Address, ZeroMaskIsAnAssertionThenATestAgainstSlashZero) {
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_TRUE (NetIp4IsUsableHost (Ip4 ("192.0.2.1"), 0));
  EXPECT_EQ (machine::Current ().Assertions.size (), 1u);
}

// IPv6 predicates ----------------------------------------------------------------------

TEST (NetIp6Address, PredicatesClassifyTheSpecialAddresses) {
  struct Row {
    const char *Address;
    bool ValidUnicast, Unspecified, LinkScope;
  };
  // Link scope here means the first 64 bits are fe80::, not just the first ten: fe80:0:0:1::1 is a
  // valid unicast address but not link scope. The ::1 and ::2 rows differ in the last byte alone.
  constexpr Row kRows[] = {
    {"::", false, true, false},
    {"::1", false, false, false},
    {"::2", true, false, false},
    {"ff02::1", false, false, false},
    {"fe80::1", true, false, true},
    {"fe80::", true, false, true},
    {"fe80:0:0:1::1", true, false, false},
    {"fe81::1", true, false, false},
    {"2001:db8::1", true, false, false},
    {"1::", true, false, false},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Address);
    EFI_IPv6_ADDRESS A = Ip6 (R.Address);
    EXPECT_EQ (NetIp6IsValidUnicast (&A), R.ValidUnicast);
    EXPECT_EQ (NetIp6IsUnspecifiedAddr (&A), R.Unspecified);
    EXPECT_EQ (NetIp6IsLinkScopeAddr (&A), R.LinkScope);
  }
}

TEST (NetIp6Address, PrefixEqualComparesWholeBytesThenTheTopBits) {
  struct Row {
    const char *A, *B;
    uint8_t Length;
    bool Equal;
  };
  // Length 65 is eight whole bytes plus the top bit of byte 8: 0x80 differs from 0x00 there, 0x7f
  // does not. At 127 the lowest bit is ignored, so final bytes 1 and 0 match, but 1 and 3 differ
  // in the bit above it.
  constexpr Row kRows[] = {
    {"2001:db8::1", "fe80::2", 0, true},
    {"2001:db8::1", "2001:db8::2", 64, true},
    {"2001:db8:0:0:8000::", "2001:db8::", 64, true},
    {"2001:db8:0:0:8000::", "2001:db8::", 65, false},
    {"2001:db8:0:0:7fff::", "2001:db8::", 65, true},
    {"2001:db8::1", "2001:db8::1", 128, true},
    {"2001:db8::1", "2001:db8::3", 127, false},
    {"2001:db8::1", "2001:db8::0", 127, true},
    {"2001:db8::1", "2001:db8::2", 128, false},
  };
  for (const Row &R : kRows) {
    EFI_IPv6_ADDRESS A = Ip6 (R.A), B = Ip6 (R.B);
    EXPECT_EQ (NetIp6PrefixEqual (&A, &B, R.Length), R.Equal) << R.A << " " << R.B << "/" << (int) R.Length;
  }
}

// IPv6 text form ----------------------------------------------------------------------

TEST (NetIp6FormatText, WritesUpperCaseAndCompressesOnlyRunsOfThree) {
  struct Row {
    const char *Note, *Address, *Text;
  };
  constexpr Row kRows[] = {
    {"link-local", "fe80::1", "FE80::1"},
    {"unspecified", "::", "::"},
    {"loopback", "::1", "::1"},
    {"run at the end", "2001:db8:1::", "2001:DB8:1::"},
    {"no zero group", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
    {"first of two equal runs", "1:0:0:0:2:0:0:0", "1::2:0:0:0"},
    {"longer run wins", "1:0:0:2:0:0:0:0", "1:0:0:2::"},
    {"run of three in the middle", "1:2:0:0:0:3:4:5", "1:2::3:4:5"},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (Format (Ip6 (R.Address)), R.Text) << R.Note;
  }
}

// Forms where glibc's inet_ntop writes something else, on purpose.
TEST (NetIp6FormatText, DiffersFromInetNtopOnlyWhereIntended) {
  struct Row {
    const char *Note, *Address, *Ours, *Glibc;
  };
  // The mapped row shows the tail as plain groups: 192.0 is C000, and 2.1 is 0201, written 201
  // without its leading zero.
  constexpr Row kRows[] = {
    {"two-group runs stay written out", "2001:db8:0:0:1:0:0:1", "2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
    {"a two-group run alone", "1:2:3:4:5:6:0:0", "1:2:3:4:5:6:0:0", "1:2:3:4:5:6::"},
    {"IPv4-mapped tail in hexadecimal", "::ffff:192.0.2.1", "::FFFF:C000:201", "::ffff:192.0.2.1"},
    {"IPv4-compatible tail in hexadecimal", "::192.0.2.1", "::C000:201", "::192.0.2.1"},
    {"upper case", "fe80::abcd", "FE80::ABCD", "fe80::abcd"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EFI_IPv6_ADDRESS A = Ip6 (R.Address);
    char Glibc[INET6_ADDRSTRLEN];
    ASSERT_NE (inet_ntop (AF_INET6, A.Addr, Glibc, sizeof (Glibc)), nullptr);
    // Pinning glibc's form as well proves that the two really differ in this row; without it a row
    // could go stale unnoticed.
    EXPECT_EQ (std::string (Glibc), R.Glibc);
    EXPECT_EQ (Format (A), R.Ours);
  }
}

// Longest run of zero groups, as both formatters see it.
size_t LongestZeroRun (const EFI_IPv6_ADDRESS &A) {
  size_t Best = 0, Run = 0;
  for (int Group = 0; Group < 8; Group++) {
    // A group counts as zero when both of its bytes are. For 1:0:0:2:0:0:0:0 Run goes 0, 1, 2, 0,
    // 1, 2, 3, 4, so the result is 4.
    Run = (A.Addr[2 * Group] | A.Addr[2 * Group + 1]) ? 0 : Run + 1;
    Best = std::max (Best, Run);
  }
  return Best;
}

// True when the first ten bytes are zero and the next two are both 00 or both FF. This also takes
// in :: and ::1, which the fixed rows of the compression test cover.
bool Ip4Embedded (const EFI_IPv6_ADDRESS &A) {
  static const uint8_t Zero[12] = {};
  static const uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return (std::equal (Zero, Zero + 10, A.Addr) && (std::equal (Zero + 10, Zero + 12, A.Addr + 10) || std::equal (Mapped + 10, Mapped + 12, A.Addr + 10)));
}

TEST (NetIp6FormatText, MatchesInetNtopInUpperCaseOnEveryOtherForm) {
  // The fixed seed gives the same addresses on each run, so a failure can be repeated.
  std::mt19937 Random (5952);
  int Compared = 0;
  for (int Round = 0; Round < 20000; Round++) {
    EFI_IPv6_ADDRESS A;
    // Groups are zero often, so runs of every length appear.
    for (int Group = 0; Group < 8; Group++) {
      uint16_t Value = (Random () % 3 == 0) ? (uint16_t) Random () : 0;
      // Masking to the low four bits yields one-digit groups, which exercise the dropping of
      // leading zeros.
      if (Random () % 5 == 0) Value &= 0x000F;
      A.Addr[2 * Group] = (uint8_t) (Value >> 8);
      A.Addr[2 * Group + 1] = (uint8_t) Value;
    }
    // A longest run of exactly two is shortened by glibc alone. With runs of one or none both
    // write all groups, and from three up both shorten the first longest run.
    if (LongestZeroRun (A) == 2 || Ip4Embedded (A)) {
      continue;
    }
    char Glibc[INET6_ADDRSTRLEN];
    ASSERT_NE (inet_ntop (AF_INET6, A.Addr, Glibc, sizeof (Glibc)), nullptr);
    std::string Expected (Glibc);
    std::transform (Expected.begin (), Expected.end (), Expected.begin (), ::toupper);
    // A fatal check stops at the first mismatch instead of repeating it over thousands of rounds.
    ASSERT_EQ (Format (A), Expected);
    Compared++;
  }
  // Guards the filter above: if it skipped nearly everything, the loop would pass without having
  // compared much.
  EXPECT_GT (Compared, 5000);
}

TEST (NetIp6FormatText, ReportsAShortBufferAndLeavesItUntouched) {
  // Eight groups of four digits and seven colons make 39 characters, so with the terminator the
  // text needs exactly 40.
  EFI_IPv6_ADDRESS A = Ip6 ("1111:2222:3333:4444:5555:6666:7777:8888");
  CHAR16 Text[NET_IP6_TEXT_CHARS];
  // A marker that the formatted text cannot contain, so an early write to the first character
  // would show after the failed call.
  Text[0] = u'#';
  EXPECT_EQ (NetIp6FormatText (&A, Text, 39 * sizeof (CHAR16)), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Text[0], u'#');
  EXPECT_EQ (NetIp6FormatText (&A, Text, 40 * sizeof (CHAR16)), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Text), "1111:2222:3333:4444:5555:6666:7777:8888");
}

}  // namespace
