// IPv6 text parsing over the string library, against glibc's inet_pton, with
// a table of the forms where the two deliberately differ; and the address
// lists of the IPv6 configuration form.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>

#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

// Runs the address parsers and the formatter over fixed tables and seeded random addresses, and
// compares the results with inet_pton, with the original bytes or with the expected row. Each
// table text passes through Wide, which widens it char by char and so suits ASCII only. The list
// test also counts live pool blocks, to show that both accepted and refused texts give their
// memory back.
std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }

TEST (NetTextToIp6, AgreesWithInetPtonOnTheStandardForms) {
  constexpr const char *kTexts[] = {
    "::", "::1", "fe80::1", "2001:db8::", "2001:DB8:0:0:1:0:0:1", "1:2:3:4:5:6:7:8", "1::8", "::ffff:192.0.2.1",
    "1:2:3:4:5:6:192.0.2.1", "ff02::1:ff00:1", "0:0:0:0:0:0:0:0",
    // Rejected by both.
    "", ":", "1:::2", "1::2::3", "12345::", "1:2:3:4:5:6:7:8:9", "g::", "1:2", "::1 ", " ::1", "1.2.3.4",
  };
  for (const char *Text : kTexts) {
    SCOPED_TRACE (Text);
    EFI_IPv6_ADDRESS Ours, Theirs;
    // inet_pton returns 1 only for a valid text. The verdicts are compared first, and the bytes
    // only when both sides accept, because otherwise an output may hold nothing.
    bool Glibc = inet_pton (AF_INET6, Text, Theirs.Addr) == 1;
    std::u16string W = Wide (Text);
    EFI_STATUS Status = NetTextToIp6 ((const CHAR16 *) W.c_str (), &Ours);
    EXPECT_EQ (!EFI_ERROR (Status), Glibc);
    if (Glibc && !EFI_ERROR (Status)) {
      EXPECT_EQ (std::memcmp (Ours.Addr, Theirs.Addr, 16), 0);
    }
  }
}

// Formats an address, parses the text and expects the same 16 bytes, so a zero run shortened at
// the wrong place or length would show up.
TEST (NetTextToIp6, ReadsBackEveryFormattedAddress) {
  std::mt19937 Random (4291);
  for (int Round = 0; Round < 2000; Round++) {
    EFI_IPv6_ADDRESS A, Back;
    // About two bytes in three are zero, which makes zero runs of varied length and position
    // common. Evenly random bytes would hardly ever reach the "::" path. The fixed seed repeats
    // the same addresses on each run.
    for (auto &Byte : A.Addr) Byte = (Random () % 3 == 0) ? (uint8_t) Random () : 0;
    CHAR16 Text[NET_IP6_TEXT_CHARS];
    ASSERT_EQ (NetIp6FormatText (&A, Text, sizeof (Text)), EFI_SUCCESS);
    ASSERT_EQ (NetTextToIp6 (Text, &Back), EFI_SUCCESS);
    ASSERT_EQ (std::memcmp (A.Addr, Back.Addr, 16), 0);
  }
}

TEST (NetTextToIp6Prefix, TakesAnOptionalPrefixThatThePlainFormRefuses) {
  struct Row {
    const char *Text;
    bool PlainOk, PrefixOk;
    UINT8 Prefix;
  };
  // A Prefix of 0xFF means the text had none. In the refused rows the value is filler, since it is
  // compared only after success.
  constexpr Row kRows[] = {
    {"2001:db8::1/64", false, true, 64},
    {"2001:db8::1", true, true, 0xFF},
    {"::/0", false, true, 0},
    {"::1/128", false, true, 128},
    {"::1/129", false, false, 0},
    {"::1/", false, false, 0},
    {"::1/64x", false, false, 0},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Text);
    std::u16string W = Wide (R.Text);
    EFI_IPv6_ADDRESS A;
    UINT8 Prefix = 0;
    EXPECT_EQ (!EFI_ERROR (NetTextToIp6 ((const CHAR16 *) W.c_str (), &A)), R.PlainOk);
    EFI_STATUS Status = NetTextToIp6Prefix ((const CHAR16 *) W.c_str (), &A, &Prefix);
    EXPECT_EQ (!EFI_ERROR (Status), R.PrefixOk);
    if (!EFI_ERROR (Status)) {
      EXPECT_EQ (Prefix, R.Prefix);
    }
  }
}

TEST (NetIp6ParseAddressList, ParsesUnicastEntriesAndEmptiesTheListOnAnyBadOne) {
  long Start = netlib_test::LivePoolBlocks ();
  struct Row {
    const char *Note, *Text;
    EFI_STATUS Status;
    UINT32 Count;
    UINT8 FirstPrefix;
  };
  constexpr Row kRows[] = {
    {"two with prefixes", "2002::1/64 2002::2/64", EFI_SUCCESS, 2, 64},
    {"missing prefix gives 0", "2001:db8::5", EFI_SUCCESS, 1, 0},
    {"empty text", "", EFI_SUCCESS, 0, 0},
    {"prefix above 128", "2002::1/129", EFI_INVALID_PARAMETER, 0, 0},
    {"multicast", "2002::1 ff02::1", EFI_INVALID_PARAMETER, 0, 0},
    {"loopback", "::1", EFI_INVALID_PARAMETER, 0, 0},
    {"two blanks make an empty piece", "2002::1  2002::2", EFI_INVALID_PARAMETER, 0, 0},
    {"not an address", "2002::1 host", EFI_INVALID_PARAMETER, 0, 0},
  };
  // The rows share one list, so each call must also drop what the row before left: after the
  // two-entry row, the next must leave exactly one.
  LIST_ENTRY List;
  ListHeadInit (&List);
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::u16string W = Wide (R.Text);
    // Starts at a value no row expects, so the empty text passes only if the parser really writes
    // 0.
    UINT32 Count = 99;
    EXPECT_EQ (NetIp6ParseAddressList ((const CHAR16 *) W.c_str (), &List, &Count), R.Status);
    UINT32 Linked = 0;
    for (LIST_ENTRY *Node = List.ForwardLink; Node != &List; Node = Node->ForwardLink) Linked++;
    EXPECT_EQ (Linked, R.Count);
    if (R.Status == EFI_SUCCESS) {
      EXPECT_EQ (Count, R.Count);
      if (R.Count > 0) {
        EXPECT_EQ (BASE_CR (List.ForwardLink, NET_IP6_ADDRESS_ENTRY, Link)->PrefixLength, R.FirstPrefix);
      }
    }
  }
  NetIp6FreeAddressList (&List);
  // The working copy of the text and the entries must be freed on each path the rows take,
  // including those that fail after an entry was linked.
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Start);
}

}  // namespace
