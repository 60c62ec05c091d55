// Option syntax for received and sent headers, and the copy into later
// fragments.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/ip4/ip4_option.h"

namespace {

// Checks the option walk with byte tables and small copies. The syntax table runs each list
// through the check twice, as received and as to be sent, so one row shows where the directions
// differ. The copy tests compare what a first and a later fragment carry, then try two inputs that
// must be refused.
struct OptionCase {
  const char *What;
  std::vector<UINT8> Bytes;
  bool Received;
  bool Sent;
};

TEST (Ip4Option, SyntaxTable) {
  // The length 7 rows show the pointer rule: 4 is unused, 8 is used up, 5 is off the 4-byte grid
  // and 12 is too far. Record route takes 4 and 8 in both directions, since only source routes
  // depend on direction.
  const OptionCase Cases[] = {
    {"no options", {}, true, true},
    {"padding only", {1, 1, 1, 0}, true, true},
    {"end stops the walk before junk", {0, 0xFF, 0xFF, 0xFF}, true, true},
    {"record route, pointer 4", {7, 7, 4, 0, 0, 0, 0, 0}, true, true},
    {"record route, pointer 8 (full)", {7, 7, 8, 1, 2, 3, 4, 0}, true, true},
    {"record route, pointer 5", {7, 7, 5, 0, 0, 0, 0, 0}, false, false},
    {"record route, pointer past length + 1", {7, 7, 12, 0, 0, 0, 0, 0}, false, false},
    {"record route, length 6", {7, 6, 4, 0, 0, 0, 0, 0}, false, false},
    {"record route, length 2", {7, 2, 1, 1}, false, false},
    {"loose route used up: only received", {0x83, 7, 8, 1, 2, 3, 4, 0}, true, false},
    {"loose route unused: only sent", {0x83, 7, 4, 1, 2, 3, 4, 0}, false, true},
    {"strict route used up: only received", {0x89, 7, 8, 1, 2, 3, 4, 0}, true, false},
    {"strict route unused: only sent", {0x89, 7, 4, 1, 2, 3, 4, 0}, false, true},
    {"option past the end", {0x44, 12, 5, 0}, false, false},
    {"length byte missing at the end", {1, 1, 1, 0x44}, false, false},
    {"length 0", {0x94, 0, 0, 0}, false, false},
    {"length 1", {0x94, 1, 0, 0}, false, false},
    {"router alert", {0x94, 4, 0, 0}, true, true},
  };
  for (const OptionCase &Case : Cases) {
    EXPECT_EQ (Ip4OptionsValid (Case.Bytes.data (), (UINT32) Case.Bytes.size (), TRUE), Case.Received) << Case.What;
    EXPECT_EQ (Ip4OptionsValid (Case.Bytes.data (), (UINT32) Case.Bytes.size (), FALSE), Case.Sent) << Case.What;
  }
}

TEST (Ip4Option, LaterFragmentsCarryOnlyOptionsWithTheCopyBit) {
  // Record route (copy bit clear), then a loose route (set), then padding.
  std::vector<UINT8> Options = {7, 7, 4, 0, 0, 0, 0, 1, 0x83, 7, 4, 1, 2, 3, 4, 0};
  UINT8 Out[40];
  UINT32 Len = 0;
  ASSERT_EQ (Ip4CopyOption (Options.data (), (UINT32) Options.size (), TRUE, Out, &Len), EFI_SUCCESS);
  EXPECT_EQ (Len, 16u);
  // The options fill 7 + 1 + 7 = 15 bytes; the 16th is the end byte that the copy adds itself.
  EXPECT_EQ (std::vector<UINT8> (Out, Out + 15), std::vector<UINT8> (Options.begin (), Options.begin () + 15));
  ASSERT_EQ (Ip4CopyOption (Options.data (), (UINT32) Options.size (), FALSE, Out, &Len), EFI_SUCCESS);
  EXPECT_EQ (Len, 8u);
  EXPECT_EQ (std::vector<UINT8> (Out, Out + 8), (std::vector<UINT8>{1, 0x83, 7, 4, 1, 2, 3, 4}));
  std::vector<UINT8> Alert = {0x94, 4, 0, 0, 7, 3, 4, 0};
  ASSERT_EQ (Ip4CopyOption (Alert.data (), (UINT32) Alert.size (), FALSE, Out, &Len), EFI_SUCCESS);
  // The 3-byte record route has no copy bit and is dropped, so the 4 bytes of router alert need no
  // padding.
  EXPECT_EQ (Len, 4u);
}

TEST (Ip4Option, CopyRefusesWhatItCannotWalk) {
  UINT8 Out[40];
  // Starts nonzero so that the last check shows a refusal setting it to 0.
  UINT32 Len = 99;
  // Length 9 asks for 7 bytes after the length byte, but 2 are left.
  std::vector<UINT8> Cut = {0x94, 9, 0, 0};
  EXPECT_EQ (Ip4CopyOption (Cut.data (), 4, TRUE, Out, &Len), EFI_INVALID_PARAMETER);
  // A run of no-operations is well formed, so only the 40-byte limit refuses it.
  std::vector<UINT8> Long (44, 1);
  EXPECT_EQ (Ip4CopyOption (Long.data (), 44, TRUE, Out, &Len), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Len, 0u);
}

}  // namespace
