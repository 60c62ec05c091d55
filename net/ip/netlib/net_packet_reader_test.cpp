// The header pull over packets of every shape, checked against the flat
// bytes of the packet: the reader holds the leading bytes, the packet and its
// clones keep their data, lent memory goes back once and nothing leaks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_packet_reader.h"
#include "net/ip/netlib/net_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Flattens the packet whatever its ranges look like, so its data can be compared before and after
// a pull. An empty packet is not copied, as an empty vector may have no buffer to give.
Bytes Contents (NET_PACKET *Packet) {
  Bytes Out (Packet->TotalSize);
  if (!Out.empty ()) {
    EXPECT_EQ (NetPacketCopyOut (Packet, 0, Packet->TotalSize, Out.data ()), Packet->TotalSize);
  }
  return Out;
}

// The free callback has no other state than this global. It is set back to 0 for each test and for
// each packet inside the loops.
int gFrees = 0;
VOID EFIAPI CountFree (VOID *) { gFrees++; }

// A packet over lent fragments of the given sizes (zero-sized ones too),
// filled with a running byte count from Seed.
struct Lent {
  // Owns the memory the packet points into, so this object must outlive the packet and its clones.
  // There is no destructor that releases the packet; each test does that itself and then checks
  // gFrees.
  std::vector<Bytes> Fragments;
  NET_PACKET *Packet = nullptr;
  Bytes Flat;
  Lent (const std::vector<uint32_t> &Sizes, uint8_t Seed) {
    for (uint32_t Size : Sizes) {
      Bytes Fragment (Size);
      for (auto &Byte : Fragment) {
        // The count wraps after 255, so long layouts repeat their byte values.
        Byte = Seed++;
        Flat.push_back (Byte);
      }
      Fragments.push_back (Fragment);
    }
    std::vector<NET_EXT_FRAGMENT> Table;
    // The addresses are taken from the stored fragments once all are in place; the local one in
    // the loop above is gone by then.
    for (auto &Fragment : Fragments) Table.push_back ({(UINT32) Fragment.size (), Fragment.data ()});
    Packet = NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), 0, 0, CountFree, this);
  }
};

class NetPacketPull : public testing::Test {
 protected:
  void SetUp () override {
    gFrees = 0;
    StartBlocks = netlib_test::LivePoolBlocks ();
  }
  void TearDown () override {
    // Turns allocation failures off again, in case a test left early while they were on.
    netlib_test::FailPoolAfter (-1);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  long StartBlocks = 0;
};

TEST_F (NetPacketPull, HeaderInsideTheFirstRangePointsIntoIt) {
  Lent L ({30, 10}, 0);
  ASSERT_NE (L.Packet, nullptr);
  BYTE_READER Header = NetPacketPullHeader (L.Packet, 20);
  ASSERT_TRUE (Header.Ok ());
  EXPECT_EQ (Header.Remaining (), 20u);
  // Take (0) gives the current position without moving the reader.
  EXPECT_EQ (Header.Take (0), L.Fragments[0].data ()) << "no copy for a header that is already contiguous";
  NetPacketRelease (L.Packet);
  EXPECT_EQ (gFrees, 1);
}

// Range layouts, header lengths at and around every boundary, and a clone
// taken before the pull, all against the flat bytes.
TEST_F (NetPacketPull, HeadersAcrossRangesAreGatheredAndThePacketKeepsItsData) {
  // The layouts cover a single range, headers over several tiny ranges, and empty ranges at the
  // front, in the middle and at the end.
  const std::vector<std::vector<uint32_t>> kLayouts = {
    {20}, {1, 1, 1, 40}, {0, 0, 7, 13, 20}, {14, 20, 8, 1400}, {3, 0, 5}, {40, 0, 0},
  };
  for (const auto &Layout : kLayouts) {
    uint32_t Total = 0;
    for (uint32_t Size : Layout) Total += Size;
    // One byte past the total adds the refusal. For {3, 0, 5}, lengths 0 to 3 point into the first
    // range, 4 to 8 are gathered, and 9 is refused.
    for (uint32_t Len = 0; Len <= Total + 1; Len++) {
      SCOPED_TRACE (testing::Message () << "layout of " << Layout.size () << " ranges, " << Total << " bytes, pull "
                                        << Len);
      gFrees = 0;
      Lent L (Layout, (uint8_t) Len);
      ASSERT_NE (L.Packet, nullptr);
      NET_PACKET *Clone = NetPacketClone (L.Packet);
      ASSERT_NE (Clone, nullptr);
      // Starts at a reason neither branch expects, so the pull has to write it on success as well.
      NET_PULL_REFUSAL Reason = NET_PULL_REFUSAL::NotAPacket;
      BYTE_READER Header = NetPacketPullHeader (L.Packet, Len, &Reason);
      if (Len > Total) {
        EXPECT_TRUE (Header.Failed ());
        EXPECT_EQ (Reason, NET_PULL_REFUSAL::ShorterThanHeader);
      } else {
        ASSERT_TRUE (Header.Ok ());
        EXPECT_EQ (Reason, NET_PULL_REFUSAL::None);
        ASSERT_EQ (Header.Remaining (), Len);
        Bytes Got (Len);
        Header.Read (Got.data (), Len);
        EXPECT_EQ (Got, Bytes (L.Flat.begin (), L.Flat.begin () + Len));
        // A second pull of the header finds it in one range.
        BYTE_READER Again = NetPacketPullHeader (L.Packet, Len);
        ASSERT_TRUE (Again.Ok ());
        if (Len > 0) {
          // Header was read to its end, so Len bytes back is its start. The same address shows
          // that the second pull made no new copy.
          EXPECT_EQ (Again.Take (0), Header.Take (0) - Len);
        }
      }
      EXPECT_EQ (L.Packet->TotalSize, Total);
      EXPECT_EQ (Contents (L.Packet), L.Flat);
      EXPECT_EQ (Contents (Clone), L.Flat) << "the clone shares the old vector and is untouched";
      NetPacketRelease (L.Packet);
      // The gathered vector gives up its reference on the old one here, but the clone has a
      // reference of its own. Only the clone's release below returns the lent memory, exactly
      // once.
      EXPECT_EQ (gFrees, 0) << "the clone still holds the lent memory";
      EXPECT_EQ (Contents (Clone), L.Flat);
      NetPacketRelease (Clone);
      EXPECT_EQ (gFrees, 1);
    }
  }
}

TEST_F (NetPacketPull, GatheredHeaderKeepsTheHeadRoomForLaterClaims) {
  // Four bytes gathered behind 8 bytes of head room, then the rest lent.
  Bytes First = {0xA0, 0xA1}, Second = {0xA2, 0xA3, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  NET_EXT_FRAGMENT Table[] = {{2, First.data ()}, {10, Second.data ()}};
  // The packet gets 8 bytes of head room and a 4-byte copied header, A0 to A3. The remaining 8
  // bytes stay lent as the second range, so the pull of 8 below takes 4 bytes from each.
  NET_PACKET *Packet = NetPacketWrapFragments (Table, 2, 8, 4, CountFree, NULL);
  ASSERT_NE (Packet, nullptr);
  ASSERT_EQ (NET_RANGE_HEAD_ROOM (&Packet->BlockOp[0]), 8u);
  ASSERT_EQ (Packet->BlockOp[0].Size, 4u);
  Bytes Flat = Contents (Packet);

  BYTE_READER Header = NetPacketPullHeader (Packet, 8);
  ASSERT_TRUE (Header.Ok ());
  EXPECT_EQ (Header.ReadBe32 (), 0xA0A1A2A3u);
  EXPECT_EQ (Header.ReadBe32 (), 0x10111213u);
  EXPECT_EQ (NET_RANGE_HEAD_ROOM (&Packet->BlockOp[0]), 8u);
  UINT8 *Link = NetPacketClaimSpace (Packet, 8, TRUE);
  ASSERT_NE (Link, nullptr);
  // The claim moved DataStart down to Link, so the gathered header now begins 8 bytes further on.
  EXPECT_EQ (Link + 8, Packet->BlockOp[0].DataStart + 8) << "the claim lands in front of the gathered header";
  MemFill (Link, 8, 0);
  Flat.insert (Flat.begin (), 8, 0);
  EXPECT_EQ (Contents (Packet), Flat);
  NetPacketRelease (Packet);
  EXPECT_EQ (gFrees, 1);
}

TEST_F (NetPacketPull, RefusalsLeaveThePacketAsItWas) {
  Lent L ({5, 5, 5}, 0);
  ASSERT_NE (L.Packet, nullptr);
  NET_PULL_REFUSAL Reason = NET_PULL_REFUSAL::None;
  // With 0 the vector cannot be allocated. With 1 the vector is there but the block fails, so the
  // pull has to give the vector back. A header of 12 bytes spans all three ranges and needs both.
  for (long Allowed : {0L, 1L}) {
    netlib_test::FailPoolAfter (Allowed);
    BYTE_READER Header = NetPacketPullHeader (L.Packet, 12, &Reason);
    netlib_test::FailPoolAfter (-1);
    EXPECT_TRUE (Header.Failed ());
    EXPECT_EQ (Reason, NET_PULL_REFUSAL::OutOfResources);
    EXPECT_EQ (Contents (L.Packet), L.Flat);
    // The first range still points at the lent fragment, so no gathered block was put in its
    // place.
    EXPECT_EQ (L.Packet->BlockOp[0].DataStart, L.Fragments[0].data ());
  }
  EXPECT_TRUE (NetPacketPullHeader (NULL, 1, &Reason).Failed ());
  EXPECT_EQ (Reason, NET_PULL_REFUSAL::NotAPacket);
  EXPECT_STREQ (NetPullRefusalText (NET_PULL_REFUSAL::ShorterThanHeader), "packet shorter than the header");
  NetPacketRelease (L.Packet);
}

// Random layouts and pulls, then further trims and pulls, against the model.
TEST_F (NetPacketPull, RandomPullsAndTrimsMatchTheFlatModel) {
  // The fixed seed repeats the same rounds on each run, so a failing round number can be run
  // again.
  std::mt19937 Random (17);
  for (int Round = 0; Round < 300; Round++) {
    SCOPED_TRACE (Round);
    std::vector<uint32_t> Layout (1 + Random () % 6);
    // About one range in five is forced to be empty; the others hold 0 to 59 bytes. Pulls ask for
    // up to 79, so both outcomes occur.
    for (auto &Size : Layout) Size = Random () % 5 == 0 ? 0 : Random () % 60;
    gFrees = 0;
    Lent L (Layout, (uint8_t) Round);
    ASSERT_NE (L.Packet, nullptr);
    Bytes Model = L.Flat;
    for (int Step = 0; Step < 6; Step++) {
      uint32_t Len = Random () % 80;
      if (Random () % 3 == 0) {
        uint32_t Trim = Random () % 20;
        // The trim can remove fewer bytes than asked when the packet is short, so the model drops
        // the number returned. It comes before the pull because a trim ends the life of earlier
        // readers.
        uint32_t Done = NetPacketTrim (L.Packet, Trim, TRUE);
        Model.erase (Model.begin (), Model.begin () + Done);
      }
      BYTE_READER Header = NetPacketPullHeader (L.Packet, Len);
      ASSERT_EQ (Header.Ok (), Len <= Model.size ());
      if (Header.Ok ()) {
        const UINT8 *Bytes0 = Header.Take (Len);
        // A pull of 0 bytes from an empty packet gives a reader without a buffer, so a null
        // pointer is accepted for that length only.
        ASSERT_TRUE (Len == 0 || Bytes0 != nullptr);
        EXPECT_TRUE (std::equal (Model.begin (), Model.begin () + Len, Bytes0));
      }
      ASSERT_EQ (Contents (L.Packet), Model);
    }
    NetPacketRelease (L.Packet);
    // Several pulls may have stacked new vectors on the old one; the single release must go
    // through them all and free the lent memory once.
    EXPECT_EQ (gFrees, 1);
  }
}

// Stands for a protocol's record. It has to be trivially copyable and fit the size and alignment
// of the scratch area, or NetPacketScratch does not compile.
struct SAMPLE_PACKET_INFO {
  INTN Start;
  INTN Length;
  UINT32 Flags;
};

TEST_F (NetPacketPull, ScratchRecordTravelsWithClones) {
  NET_PACKET *Packet = NetPacketCreate (8);
  ASSERT_NE (Packet, nullptr);
  EXPECT_EQ (NetPacketScratch<SAMPLE_PACKET_INFO> (Packet)->Start, 0) << "a new packet's record is zeroed";
  NetPacketScratch<SAMPLE_PACKET_INFO> (Packet)->Start = 40;
  NetPacketScratch<SAMPLE_PACKET_INFO> (Packet)->Flags = 2;
  NET_PACKET *Clone = NetPacketClone (Packet);
  ASSERT_NE (Clone, nullptr);
  // The const pointer selects the const overload, so both forms of the accessor are used.
  const NET_PACKET *Constant = Clone;
  EXPECT_EQ (NetPacketScratch<SAMPLE_PACKET_INFO> (Constant)->Start, 40);
  EXPECT_EQ (NetPacketScratch<SAMPLE_PACKET_INFO> (Constant)->Flags, 2u);
  NetPacketRelease (Clone);
  NetPacketRelease (Packet);
}

}  // namespace
