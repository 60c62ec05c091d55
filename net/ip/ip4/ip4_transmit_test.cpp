// Transmit checks as a table: sizes and fragments, options, override
// addresses, the don't-fragment limit, and raw headers that must fit their
// first fragment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_transmit.h"

namespace {

using ip4_test::Ip;

// Each case describes a token as a small change to a default one: 100 bytes in one fragment,
// without options or override, which passes. With applies the change, Check lays the description
// out as a real token beside a configuration and calls Ip4TransmitCheck, and the table compares
// the status. Since a case departs from a good token in few places, a failure points at the rule
// it names.
struct Tx {
  std::vector<UINT8> Data = std::vector<UINT8> (100, 0x5A);
  std::vector<UINT8> Options;
  bool Override = false;
  UINT32 Source = Ip (192, 0, 2, 2), Gateway = 0;
  BOOLEAN OverrideDf = FALSE;
  int Split = 1;           // fragments
  UINT32 TotalDelta = 0;   // added to the declared total
  bool NullBuffer = false;
};

// Raw and Df go into the child's configuration, while T describes the token; OverrideDf in T is
// the flag that can replace Df.
struct TxCase {
  const char *What;
  Tx T;
  bool Raw;
  BOOLEAN Df;
  EFI_STATUS Expected;
};

// Only the status is returned, so the header length is not compared here.
EFI_STATUS Check (const Tx &T, bool Raw, BOOLEAN Df) {
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 17;
  Config.RawData = Raw;
  Config.DoNotFragment = Df;
  IP4_TRANSMIT_CONTEXT Context = {&Config, Ip (192, 0, 2, 2), 0xFFFFFF00, 1480};
  // The fragment table sits at the end of the token, so room for four more entries is added; Split
  // must not go past what fits. The zero fill also leaves OverrideData null unless a case sets it.
  std::vector<UINT8> Storage (sizeof (EFI_IP4_TRANSMIT_DATA) + 4 * sizeof (EFI_IP4_FRAGMENT_DATA));
  EFI_IP4_TRANSMIT_DATA *TxData = (EFI_IP4_TRANSMIT_DATA *) Storage.data ();
  // A copy, because T is const and the fragments take writable pointers; it lives until the check
  // has run.
  std::vector<UINT8> Data = T.Data;
  UINT32 Piece = (UINT32) Data.size () / T.Split;
  for (int Index = 0; Index < T.Split; Index++) {
    // The last fragment takes the remainder: 100 bytes in three give 33, 33 and 34, so the lengths
    // add up to the total.
    UINT32 Len = (Index + 1 == T.Split) ? (UINT32) Data.size () - Piece * Index : Piece;
    TxData->FragmentTable[Index] = {Len, (T.NullBuffer && Index == 0) ? nullptr : Data.data () + Piece * Index};
  }
  TxData->FragmentCount = T.Split;
  // TotalDelta makes the declared total disagree with the fragments without touching them.
  TxData->TotalDataLength = (UINT32) Data.size () + T.TotalDelta;
  TxData->OptionsLength = (UINT32) T.Options.size ();
  TxData->OptionsBuffer = T.Options.empty () ? nullptr : (VOID *) T.Options.data ();
  EFI_IP4_OVERRIDE_DATA Override{};
  if (T.Override) {
    for (int Index = 0; Index < 4; Index++) {
      // Writes the highest byte first, the order in which the check reads an address back.
      Override.SourceAddress.Addr[Index] = (UINT8) (T.Source >> (24 - 8 * Index));
      Override.GatewayAddress.Addr[Index] = (UINT8) (T.Gateway >> (24 - 8 * Index));
    }
    Override.DoNotFragment = T.OverrideDf;
    TxData->OverrideData = &Override;
  }
  UINT32 HeadLen = 0;
  return Ip4TransmitCheck (&Context, TxData, &HeadLen);
}

std::vector<UINT8> RawDatagram (UINT8 Words, UINT16 Fragment, size_t Payload) {
  ip4_test::Datagram D;
  D.Fragment = Fragment;
  D.Payload = ip4_test::Pattern (Payload);
  std::vector<UINT8> Bytes = D.Bytes ();
  // Patched after the bytes are made, so the claimed header length can disagree with the real one.
  // The high half keeps version 4.
  Bytes[0] = (UINT8) (0x40 | Words);
  return Bytes;
}

template <typename F>
Tx With (F Change) {
  Tx T;
  // Change works on a fresh default, so no case sees another's changes.
  Change (T);
  return T;
}

TEST (Ip4Transmit, CheckTable) {
  // The size cases come in pairs around a limit: 65515 and 65516 bytes with a 20-byte header, 1472
  // and 1473 with 8 bytes of options. The source route is refused because its pointer, 8, is past
  // its length, 7. In the raw cases split in four, the pieces matter: 60 bytes make pieces of 15,
  // too short for a header.
  const TxCase Cases[] = {
    {"a plain datagram", Tx (), false, FALSE, EFI_SUCCESS},
    {"three fragments", With ([] (Tx &T) { T.Split = 3; }), false, FALSE, EFI_SUCCESS},
    {"lengths that do not add up", With ([] (Tx &T) { T.TotalDelta = 1; }), false, FALSE, EFI_INVALID_PARAMETER},
    {"a fragment without a buffer", With ([] (Tx &T) { T.NullBuffer = true; }), false, FALSE, EFI_INVALID_PARAMETER},
    {"past 65535 bytes", With ([] (Tx &T) { T.Data.resize (65536); }), false, FALSE, EFI_BAD_BUFFER_SIZE},
    {"65535 with its header", With ([] (Tx &T) { T.Data.resize (65535 - 20); }), false, FALSE, EFI_SUCCESS},
    {"65516 with its header", With ([] (Tx &T) { T.Data.resize (65516); }), false, FALSE, EFI_BAD_BUFFER_SIZE},
    {"options past 40 bytes", With ([] (Tx &T) { T.Options.assign (44, 1); }), false, FALSE, EFI_INVALID_PARAMETER},
    {"a used-up source route cannot be sent", With ([] (Tx &T) { T.Options = {0x83, 7, 8, 1, 2, 3, 4, 0}; }), false,
     FALSE, EFI_INVALID_PARAMETER},
    {"don't-fragment, 1472 bytes and 8 of options",
     With ([] (Tx &T) { T.Data.resize (1472); T.Options = {0x94, 4, 0, 0, 1, 1, 1, 0}; }), false, TRUE, EFI_SUCCESS},
    {"don't-fragment, 1473 bytes and 8 of options",
     With ([] (Tx &T) { T.Data.resize (1473); T.Options = {0x94, 4, 0, 0, 1, 1, 1, 0}; }), false, TRUE,
     EFI_BAD_BUFFER_SIZE},
    {"override source is the subnet broadcast", With ([] (Tx &T) { T.Override = true; T.Source = Ip (192, 0, 2, 255); }),
     false, FALSE, EFI_INVALID_PARAMETER},
    {"override source multicast", With ([] (Tx &T) { T.Override = true; T.Source = Ip (224, 0, 0, 9); }), false, FALSE,
     EFI_INVALID_PARAMETER},
    {"override gateway off the subnet",
     With ([] (Tx &T) { T.Override = true; T.Gateway = Ip (198, 51, 100, 1); }), false, FALSE, EFI_INVALID_PARAMETER},
    {"override gateway on the subnet", With ([] (Tx &T) { T.Override = true; T.Gateway = Ip (192, 0, 2, 1); }), false,
     FALSE, EFI_SUCCESS},
    {"override don't-fragment past the MTU",
     With ([] (Tx &T) { T.Override = true; T.OverrideDf = TRUE; T.Data.resize (1481); }), false, FALSE,
     EFI_BAD_BUFFER_SIZE},
    {"raw with don't-fragment", With ([] (Tx &T) { T.Data = RawDatagram (5, 0x4000, 80); }), true, FALSE, EFI_SUCCESS},
    {"raw header length 4", With ([] (Tx &T) { T.Data = RawDatagram (4, 0x4000, 80); }), true, FALSE,
     EFI_INVALID_PARAMETER},
    {"raw without don't-fragment", With ([] (Tx &T) { T.Data = RawDatagram (5, 0, 80); }), true, FALSE,
     EFI_INVALID_PARAMETER},
    {"raw header longer than its first fragment",
     With ([] (Tx &T) { T.Data = RawDatagram (15, 0x4000, 80); T.Split = 4; }), true, FALSE, EFI_INVALID_PARAMETER},
    {"raw first fragment under 20 bytes", With ([] (Tx &T) { T.Data = RawDatagram (5, 0x4000, 40); T.Split = 4; }),
     true, FALSE, EFI_INVALID_PARAMETER},
    {"raw past the MTU", With ([] (Tx &T) { T.Data = RawDatagram (5, 0x4000, 1461); }), true, FALSE,
     EFI_BAD_BUFFER_SIZE},
  };
  for (const TxCase &Case : Cases) {
    // The label is printed on failure, as the line number is the same for every case.
    EXPECT_EQ (Check (Case.T, Case.Raw, Case.Df), Case.Expected) << Case.What;
  }
}

}  // namespace
