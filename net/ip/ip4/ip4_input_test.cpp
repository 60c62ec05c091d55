// Received headers: every refusal by its reason, link filler, zero
// checksums; reassembly in every order, overlaps, the hostile cases (empty
// and duplicate first fragments, lengths past 65535, floods) and its timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "net/ip/ip4/ip4_input.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_packet_reader.h"

namespace {

using ip4_test::Datagram;
using ip4_test::Ip;

// Feeds built frames to the header parser and the reassembly and checks the reason returned, the
// payload and the bookkeeping afterwards. Parse takes one frame through the parser alone; Feed
// cuts a piece from a payload, parses it and hands it on to Ip4FragmentCollect, with one table per
// test. The base fixture compares the number of live pool blocks before and after each test, so a
// packet or set left unreleased on some path fails the test even when its results are right.
IP4_REFUSAL Parse (const std::vector<UINT8> &Bytes, bool AllowZero = false, std::vector<UINT8> *Payload = nullptr) {
  NET_PACKET *Packet = ip4_test::PacketOf (Bytes);
  IP4_HEAD Head;
  const UINT8 *Options;
  UINT32 OptionLen;
  IP4_REFUSAL Why = Ip4ParseHeader (Packet, AllowZero, &Head, &Options, &OptionLen);
  if (Payload != nullptr) {
    *Payload = ip4_test::BytesOf (Packet);
  }
  NetPacketRelease (Packet);
  return Why;
}

struct HeaderCase {
  const char *What;
  Datagram D;
  IP4_REFUSAL Expected;
  bool AllowZero = false;
};

Datagram With (void (*Change) (Datagram &)) {
  Datagram D;
  // 26 is not a multiple of 8, so setting the more-fragments bit alone gives an unaligned
  // fragment. Rows that aim at another fragment refusal set the payload to 24 bytes or clear it.
  D.Payload = ip4_test::Pattern (26);
  Change (D);
  return D;
}

VOID EFIAPI NothingToFree (VOID *) {}

class Ip4Input : public testing::Test {
 protected:
  void SetUp () override { Start = netlib_test::LivePoolBlocks (); }
  void TearDown () override { EXPECT_EQ (netlib_test::LivePoolBlocks (), Start); }
  long Start = 0;
};

TEST_F (Ip4Input, HeaderRefusalTable) {
  // In the Fragment values 0x4000 is don't-fragment, 0x2000 is more-fragments and the low bits are
  // the offset in units of 8 bytes, so 8190 with 24 bytes ends at 65520 + 24 = 65544.
  const HeaderCase Cases[] = {
    {"a plain datagram", With ([] (Datagram &) {}), IP4_REFUSAL::None},
    {"checksum field 0 is not tested", With ([] (Datagram &D) { D.Checksum = false; }), IP4_REFUSAL::None},
    {"wrong checksum", With ([] (Datagram &D) { D.BadChecksum = true; }), IP4_REFUSAL::BadChecksum},
    {"version 6", With ([] (Datagram &D) { D.Version = 6; }), IP4_REFUSAL::NotVersion4},
    {"header length 4 words", With ([] (Datagram &D) { D.HeadWords = 4; }), IP4_REFUSAL::BadHeaderLength},
    {"header length past the total", With ([] (Datagram &D) { D.HeadWords = 15; D.Payload.clear (); D.TotalLength = 40; }),
     IP4_REFUSAL::BadTotalLength},
    {"total length below the header", With ([] (Datagram &D) { D.TotalLength = 16; }), IP4_REFUSAL::BadTotalLength},
    {"total length past the frame", With ([] (Datagram &D) { D.TotalLength = 100; }), IP4_REFUSAL::BadTotalLength},
    {"from the limited broadcast", With ([] (Datagram &D) { D.Src = 0xFFFFFFFF; }), IP4_REFUSAL::BadSource},
    {"from a multicast group", With ([] (Datagram &D) { D.Src = Ip (224, 0, 0, 5); }), IP4_REFUSAL::BadSource},
    {"from loopback", With ([] (Datagram &D) { D.Src = Ip (127, 0, 0, 1); }), IP4_REFUSAL::BadSource},
    {"from 0.0.0.0", With ([] (Datagram &D) { D.Src = 0; }), IP4_REFUSAL::BadSource},
    {"from 0.0.0.0 while DHCP runs", With ([] (Datagram &D) { D.Src = 0; }), IP4_REFUSAL::None, true},
    {"record route with pointer 5", With ([] (Datagram &D) { D.Options = {7, 7, 5, 0, 0, 0, 0, 0}; }),
     IP4_REFUSAL::BadOptions},
    {"an option running past the header", With ([] (Datagram &D) { D.Options = {0x94, 9, 0, 0}; }),
     IP4_REFUSAL::BadOptions},
    {"record route, used up", With ([] (Datagram &D) { D.Options = {7, 7, 8, 1, 2, 3, 4, 0}; }), IP4_REFUSAL::None},
    {"fragment with don't-fragment", With ([] (Datagram &D) { D.Fragment = 0x4000 | 0x2000; D.Payload.resize (24); }),
     IP4_REFUSAL::DontFragmentFragment},
    {"fragment of 26 bytes with more to come", With ([] (Datagram &D) { D.Fragment = 0x2000; }),
     IP4_REFUSAL::UnalignedFragment},
    {"empty first fragment", With ([] (Datagram &D) { D.Fragment = 0x2000; D.Payload.clear (); }),
     IP4_REFUSAL::EmptyFragment},
    {"empty last fragment", With ([] (Datagram &D) { D.Fragment = 100; D.Payload.clear (); }), IP4_REFUSAL::EmptyFragment},
    {"fragment end past 65535", With ([] (Datagram &D) { D.Fragment = 8190; D.Payload.resize (24); }),
     IP4_REFUSAL::TooLong},
  };
  for (const HeaderCase &Case : Cases) {
    // The streamed text is evaluated only on failure, so the second Parse runs just to name the
    // reason received.
    EXPECT_EQ (Parse (Case.D.Bytes (), Case.AllowZero), Case.Expected)
      << Case.What << ": " << Ip4RefusalText (Parse (Case.D.Bytes (), Case.AllowZero));
  }
  // Frames too short for any header.
  for (size_t Len : {0, 1, 19}) {
    // 0x45 is a good first byte (version 4, 5 words), so the refusal comes from the length.
    EXPECT_EQ (Parse (std::vector<UINT8> (Len, 0x45)), IP4_REFUSAL::ShorterThanHeader) << Len;
  }
}

TEST_F (Ip4Input, LinkFillerAfterTheDatagramIsTrimmed) {
  Datagram D;
  D.Payload = ip4_test::Pattern (26);
  std::vector<UINT8> Frame = D.Bytes ();
  Frame.resize (Frame.size () + 6, 0);  // padded to the 60-byte minimum frame
  std::vector<UINT8> Payload;
  EXPECT_EQ (Parse (Frame, false, &Payload), IP4_REFUSAL::None);
  EXPECT_EQ (Payload, D.Payload);
}

TEST_F (Ip4Input, AHeaderSpanningBlocksIsGatheredAndItsOptionsRead) {
  Datagram D;
  D.Options = {0x94, 4, 0, 0, 7, 7, 8, 1, 2, 3, 4, 0};
  D.Payload = ip4_test::Pattern (40);
  std::vector<UINT8> Bytes = D.Bytes ();
  // Two blocks split inside the options.
  NET_EXT_FRAGMENT Parts[2] = {{10, Bytes.data ()}, {(UINT32) Bytes.size () - 10, Bytes.data () + 10}};
  // The first block ends after 10 bytes, so the parser has to gather the 20 fixed bytes and then
  // the full 32. The packet refers to Bytes without owning it, hence the empty free routine and a
  // vector that outlives the packet.
  NET_PACKET *Packet = NetPacketWrapFragments (Parts, 2, 0, 0, NothingToFree, nullptr);
  ASSERT_NE (Packet, nullptr);
  IP4_HEAD Head;
  const UINT8 *Options;
  UINT32 OptionLen;
  ASSERT_EQ (Ip4ParseHeader (Packet, FALSE, &Head, &Options, &OptionLen), IP4_REFUSAL::None);
  EXPECT_EQ (Head.HeadLen, 32);
  EXPECT_EQ (std::vector<UINT8> (Options, Options + OptionLen), D.Options);
  EXPECT_EQ (ip4_test::BytesOf (Packet), D.Payload);
  NetPacketRelease (Packet);
}

// Reassembly ---------------------------------------------------------------

class Ip4Reassembly : public Ip4Input {
 protected:
  void SetUp () override {
    Ip4Input::SetUp ();
    Ip4InitAssembleTable (&Table);
  }
  void TearDown () override {
    // Sets left unfinished on purpose, as after Held, are freed first; otherwise the base would
    // count them as leaks.
    Ip4CleanAssembleTable (&Table);
    EXPECT_EQ (Table.Datagrams, 0u);
    Ip4Input::TearDown ();
  }
  // Feeds bytes Start..End of Whole as a fragment; the datagram's payload
  // when it completed.
  IP4_REFUSAL Feed (const std::vector<UINT8> &Whole, UINT32 Start, UINT32 End, bool More, std::vector<UINT8> *Out,
                    UINT16 Id = 0x1234) {
    Datagram D;
    D.Id = Id;
    // Start has to be a multiple of 8, or the division would move the fragment. Example: 1480
    // becomes 185.
    D.Fragment = (UINT16) ((More ? 0x2000 : 0) | (Start / 8));
    D.Payload.assign (Whole.begin () + Start, Whole.begin () + End);
    NET_PACKET *Packet = ip4_test::PacketOf (D.Bytes ());
    IP4_HEAD Head;
    const UINT8 *Options;
    UINT32 OptionLen;
    IP4_REFUSAL Why = Ip4ParseHeader (Packet, FALSE, &Head, &Options, &OptionLen);
    if (Why != IP4_REFUSAL::None) {
      // The parser leaves a refused packet with its caller, while Ip4FragmentCollect takes it
      // over, so only this path releases it.
      NetPacketRelease (Packet);
      return Why;
    }
    NET_PACKET *Done = Ip4FragmentCollect (&Table, Packet, &Head, &Why);
    if (Done != nullptr) {
      EXPECT_EQ (Head.TotalLen, 20u + Done->TotalSize);
      EXPECT_EQ (Head.Fragment, 0u);
      const IP4_PACKET_INFO *Info = NetPacketScratch<IP4_PACKET_INFO> (Done);
      EXPECT_EQ (Info->Start, 0);
      EXPECT_EQ (Info->End, (INTN) Done->TotalSize);
      if (Out != nullptr) {
        *Out = ip4_test::BytesOf (Done);
      }
      NetPacketRelease (Done);
    }
    return Why;
  }
  IP4_ASSEMBLE_TABLE Table;
};

TEST_F (Ip4Reassembly, TwoFragmentsInEitherOrderMakeOneDatagramAndADuplicateFirstIsDropped) {
  std::vector<UINT8> Whole = ip4_test::Pattern (2000);
  std::vector<UINT8> Out;
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::DuplicateFragment);
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out), IP4_REFUSAL::None);
  EXPECT_EQ (Out, Whole);
  // The finished set has left the table, so the same Id starts afresh; clearing Out keeps the
  // first result from passing for the second.
  Out.clear ();
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::None);
  EXPECT_EQ (Out, Whole);
  EXPECT_EQ (Table.Datagrams, 0u);
  EXPECT_EQ (Table.Fragments, 0u);
  EXPECT_EQ (Table.Bytes, 0u);
}

TEST_F (Ip4Reassembly, OverlapsKeepTheDataHeldFirst) {
  std::vector<UINT8> Whole = ip4_test::Pattern (2000);
  std::vector<UINT8> Out;
  // 1000..1999 then 0..1479: the second is cut to 0..999.
  EXPECT_EQ (Feed (Whole, 1000, 2000, false, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::None);
  EXPECT_EQ (Out, Whole);
  // A later fragment that covers two held ones replaces them.
  EXPECT_EQ (Feed (Whole, 800, 880, true, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 960, 1040, true, &Out), IP4_REFUSAL::Held);
  // Both held pieces lie inside 640..1200 and are released, so the count goes from 2 to 0 and then
  // to 1.
  EXPECT_EQ (Feed (Whole, 640, 1200, true, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Table.Fragments, 1u);
  // 560 bytes held and 800 new make 1360 of 2000. The next piece is cut to 0..640, and 640 + 1360
  // reaches 2000.
  EXPECT_EQ (Feed (Whole, 1200, 2000, false, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 0, 648, true, &Out), IP4_REFUSAL::None);  // its tail overlaps and is kept
  EXPECT_EQ (Out, Whole);
}

TEST_F (Ip4Reassembly, AnyOrderOfSmallFragmentsGivesTheDatagram) {
  std::vector<UINT8> Whole = ip4_test::Pattern (3000, 9);
  std::vector<std::pair<UINT32, UINT32>> Pieces;
  for (UINT32 At = 0; At < 3000; At += 200) {
    Pieces.push_back ({At, std::min<UINT32> (At + 200, 3000)});
  }
  std::mt19937 Random (7);
  for (int Round = 0; Round < 20; Round++) {
    std::shuffle (Pieces.begin (), Pieces.end (), Random);
    std::vector<UINT8> Out;
    for (size_t Index = 0; Index < Pieces.size (); Index++) {
      IP4_REFUSAL Why = Feed (Whole, Pieces[Index].first, Pieces[Index].second, Pieces[Index].second != 3000, &Out,
                              (UINT16) Round);
      // One missing piece leaves the sum at 2800 or the end unknown, so no order can finish before
      // the fifteenth.
      EXPECT_EQ (Why, (Index + 1 == Pieces.size ()) ? IP4_REFUSAL::None : IP4_REFUSAL::Held) << Round;
    }
    EXPECT_EQ (Out, Whole) << Round;
  }
}

TEST_F (Ip4Reassembly, AnEmptyFirstFragmentNeverStopsTheDatagram) {
  // An empty first fragment used to leave room for a second "first" one.
  std::vector<UINT8> Whole = ip4_test::Pattern (1600);
  std::vector<UINT8> Out;
  // The parser refuses it, so no set is opened and the next call still brings the true first
  // fragment.
  EXPECT_EQ (Feed (Whole, 0, 0, true, &Out), IP4_REFUSAL::EmptyFragment);
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 1480, 1600, false, &Out), IP4_REFUSAL::None);
  EXPECT_EQ (Out, Whole);
}

TEST_F (Ip4Reassembly, DataPastTheLastFragmentAndHolesAreDropped) {
  std::vector<UINT8> Whole = ip4_test::Pattern (4000);
  std::vector<UINT8> Out;
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out), IP4_REFUSAL::Held);
  // The last fragment fixed the end at 2000. The set stays as it was, so the first half can still
  // complete it.
  EXPECT_EQ (Feed (Whole, 2000, 2480, true, &Out), IP4_REFUSAL::PastLastFragment);
  EXPECT_EQ (Feed (Whole, 0, 1480, true, &Out), IP4_REFUSAL::None);
  EXPECT_EQ (Out, std::vector<UINT8> (Whole.begin (), Whole.begin () + 2000));
}

TEST_F (Ip4Reassembly, ADatagramLongerThan65535WithItsHeaderIsDropped) {
  std::vector<UINT8> Whole = ip4_test::Pattern (65535);
  std::vector<UINT8> Out;
  UINT32 At = 0;
  // Forty-four pieces of 1480 bytes reach 65120, one of 392 reaches 65512, and the last makes 46
  // fragments, within the limit of 48.
  for (; At + 1480 < 65512; At += 1480) {
    ASSERT_EQ (Feed (Whole, At, At + 1480, true, &Out), IP4_REFUSAL::Held) << At;
  }
  ASSERT_EQ (Feed (Whole, At, 65512, true, &Out), IP4_REFUSAL::Held);
  // The piece ends at 65535 and so passes the parser, but 65535 + 20 bytes of header is 65555.
  // Below, 65515 + 20 is just 65535.
  EXPECT_EQ (Feed (Whole, 65512, 65535, false, &Out), IP4_REFUSAL::TooLong);
  EXPECT_TRUE (Out.empty ());
  EXPECT_EQ (Table.Datagrams, 0u);
  // 65515 bytes of payload do fit.
  for (At = 0; At + 1480 < 65512; At += 1480) {
    ASSERT_EQ (Feed (Whole, At, At + 1480, true, &Out, 2), IP4_REFUSAL::Held) << At;
  }
  ASSERT_EQ (Feed (Whole, At, 65512, true, &Out, 2), IP4_REFUSAL::Held);
  EXPECT_EQ (Feed (Whole, 65512, 65515, false, &Out, 2), IP4_REFUSAL::None);
  EXPECT_EQ (Out.size (), 65515u);
}

TEST_F (Ip4Reassembly, AFloodOfDatagramsDropsTheOldestAndReceptionGoesOn) {
  std::vector<UINT8> Whole = ip4_test::Pattern (2000);
  // Each datagram holds one fragment of 1480 bytes, so the limit of 16 datagrams is reached first:
  // sixteen times 1480 is only 23680 bytes. Id 16 pushes out Id 0, and in the end 184 to 199 are
  // left.
  for (UINT16 Id = 0; Id < 200; Id++) {
    ASSERT_EQ (Feed (Whole, 0, 1480, true, nullptr, Id), IP4_REFUSAL::Held);
    EXPECT_LE (Table.Datagrams, (UINT32) IP4_REASSEMBLY_MAX_DATAGRAMS);
    EXPECT_LE (Table.Fragments, (UINT32) IP4_REASSEMBLY_MAX_FRAGMENTS);
    EXPECT_LE (Table.Bytes, (UINT32) IP4_REASSEMBLY_MAX_BYTES);
  }
  std::vector<UINT8> Out;
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out, 199), IP4_REFUSAL::None);  // newest kept
  EXPECT_EQ (Out, Whole);
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out, 0), IP4_REFUSAL::Held);  // oldest gone
  // A stream of 8-byte fragments of one datagram is bounded too.
  for (UINT32 At = 8; At < 8 * 200; At += 16) {
    Feed (Whole, At, At + 8, true, nullptr, 777);
    EXPECT_LE (Table.Fragments, (UINT32) IP4_REASSEMBLY_MAX_FRAGMENTS);
  }
}

TEST_F (Ip4Reassembly, SetsExpireAfterTheirLife) {
  std::vector<UINT8> Whole = ip4_test::Pattern (2000);
  ASSERT_EQ (Feed (Whole, 0, 1480, true, nullptr), IP4_REFUSAL::Held);
  // 119 ticks leave 1 second of the 120; the next tick frees the set.
  for (int Second = 0; Second < IP4_FRAGMENT_LIFE - 1; Second++) {
    Ip4AssembleTick (&Table);
  }
  EXPECT_EQ (Table.Datagrams, 1u);
  Ip4AssembleTick (&Table);
  EXPECT_EQ (Table.Datagrams, 0u);
  EXPECT_EQ (Table.Fragments, 0u);
  std::vector<UINT8> Out;
  EXPECT_EQ (Feed (Whole, 1480, 2000, false, &Out), IP4_REFUSAL::Held);
}

TEST_F (Ip4Reassembly, NoMemoryDropsTheFragmentAndLeaksNothing) {
  std::vector<UINT8> Whole = ip4_test::Pattern (2000);
  // Each round starts the shortage at a different allocation, so the failure meets another step of
  // the collection.
  for (long After = 0; After < 12; After++) {
    // A failed round may leave its set in the table, and the next must start without it.
    Ip4CleanAssembleTable (&Table);
    ASSERT_EQ (Feed (Whole, 0, 1480, true, nullptr), IP4_REFUSAL::Held);
    Datagram D;
    D.Fragment = 1480 / 8;
    D.Payload.assign (Whole.begin () + 1480, Whole.end ());
    NET_PACKET *Packet = ip4_test::PacketOf (D.Bytes ());
    IP4_HEAD Head;
    const UINT8 *Options;
    UINT32 OptionLen;
    ASSERT_EQ (Ip4ParseHeader (Packet, FALSE, &Head, &Options, &OptionLen), IP4_REFUSAL::None);
    netlib_test::FailPoolAfter (After);
    IP4_REFUSAL Why;
    NET_PACKET *Done = Ip4FragmentCollect (&Table, Packet, &Head, &Why);
    netlib_test::FailPoolAfter (-1);
    // Either outcome is allowed, and the packet is consumed in both; a leak on either path shows
    // in TearDown's count.
    if (Done != nullptr) {
      EXPECT_EQ (ip4_test::BytesOf (Done), Whole);
      NetPacketRelease (Done);
    }
  }
}

}  // namespace
