// Packet buffers: the edge cases that pin the range rules, and random
// sequences of build, clone, slice, trim, claim and copy-out checked byte for
// byte against a plain byte-vector model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "net/ip/netlib/net_buffer.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/machine/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole packet through NetPacketCopyOut, so the result does not depend on how the data
// is split into ranges. The buffer is sized from TotalSize, and a copy that falls short of it
// fails here. An empty packet skips the copy and gives an empty vector.
Bytes Contents (NET_PACKET *Packet) {
  Bytes Out (Packet->TotalSize);
  if (!Out.empty ()) {
    EXPECT_EQ (NetPacketCopyOut (Packet, 0, Packet->TotalSize, Out.data ()), Packet->TotalSize);
  }
  return Out;
}

// Release callback that counts its calls per argument.
std::map<void *, int> gFreeCalls;
// The argument's address is the key. Reading the count of a key with no call yet creates it as 0,
// so tests can compare with 0 directly.
VOID EFIAPI CountFree (VOID *Arg) { gFreeCalls[Arg]++; }

// A packet of Sizes ranges over caller memory, filled with Seed, Seed+1, ...
struct LentPacket {
  // Owns the lent memory. The ranges of Packet point into it, so it has to outlive the last
  // packet, clone or slice made over it.
  std::vector<Bytes> Fragments;
  // Held as a plain pointer: going out of scope does not release it, so each test drops the
  // reference itself.
  NET_PACKET *Packet = nullptr;
};

// Seed is taken by value and runs on across the fragments, wrapping after 255: sizes {4, 6} with
// Seed 10 give 10..13 and 14..19. The address of Lent becomes the callback argument, so the object
// must stay where it is while a packet uses it.
void Lend (LentPacket &Lent, const std::vector<uint32_t> &Sizes, uint8_t Seed, uint32_t HeadSpace = 0, uint32_t HeadLen = 0) {
  std::vector<NET_EXT_FRAGMENT> Table;
  for (uint32_t Size : Sizes) {
    Bytes Fragment (Size);
    for (auto &Byte : Fragment) {
      Byte = Seed++;
    }
    Lent.Fragments.push_back (Fragment);
  }
  // The table is built from the stored copies, since the vector filled in the loop above loses its
  // storage at the end of each pass.
  for (auto &Fragment : Lent.Fragments) {
    Table.push_back ({(UINT32) Fragment.size (), Fragment.data ()});
  }
  // Table goes away on return while the packet lives on, so the packet may depend on the lent
  // bytes but not on the table describing them.
  Lent.Packet = NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), HeadSpace, HeadLen, CountFree, &Lent);
}

// Gives each test a leak check: the number of live pool blocks must be the same after the test as
// before it.
class NetBuffer : public testing::Test {
 protected:
  void SetUp () override {
    // The keys are addresses, often of stack objects, and can recur in a later test, so old counts
    // must go.
    gFreeCalls.clear ();
    StartBlocks = netlib_test::LivePoolBlocks ();
  }
  void TearDown () override {
    // Undoes the allocation limit even when a fatal assertion ended the test before its own reset.
    netlib_test::FailPoolAfter (-1);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  long StartBlocks = 0;
};

// Claims and trims ---------------------------------------------------------------

TEST_F (NetBuffer, HeadClaimUsesReservedRoomAndFailsWhenItIsGone) {
  // Trace over the 100-byte block: the reserve moves the empty data to offset 20, the tail claim
  // makes it 20..80, and the head claim extends it down to 0..80. That leaves no head room and 20
  // bytes of tail room.
  NET_PACKET *Packet = NetPacketCreate (100);
  ASSERT_NE (Packet, nullptr);
  NetPacketReserveHead (Packet, 20);
  UINT8 *Payload = NetPacketClaimSpace (Packet, 60, FALSE);
  ASSERT_NE (Payload, nullptr);
  UINT8 *Header = NetPacketClaimSpace (Packet, 20, TRUE);
  ASSERT_NE (Header, nullptr);
  EXPECT_EQ (Header + 20, Payload);
  EXPECT_EQ (Packet->TotalSize, 80u);
  EXPECT_EQ (Packet->BlockOpNum, 1u);
  EXPECT_EQ (NET_RANGE_HEAD_ROOM (&Packet->BlockOp[0]), 0u);
  EXPECT_EQ (NET_RANGE_TAIL_ROOM (&Packet->BlockOp[0]), 20u);
  // A refused claim must leave the size alone; the two tail claims that follow pin the limit at
  // exactly 20 bytes, with 21 refused.
  EXPECT_EQ (NetPacketClaimSpace (Packet, 1, TRUE), nullptr);
  EXPECT_EQ (Packet->TotalSize, 80u);
  EXPECT_EQ (NetPacketClaimSpace (Packet, 21, FALSE), nullptr);
  EXPECT_NE (NetPacketClaimSpace (Packet, 20, FALSE), nullptr);
  NetPacketRelease (Packet);
}

TEST_F (NetBuffer, TrimSkipsEmptyRangesAndStopsAtTheData) {
  LentPacket Lent;
  Lend (Lent, {0, 3, 10}, 1);
  ASSERT_NE (Lent.Packet, nullptr);
  // The bytes are 1..13. The trim passes the empty range, takes all 3 bytes of the second and 2 of
  // the third, which leaves 6..13.
  EXPECT_EQ (NetPacketTrim (Lent.Packet, 5, TRUE), 5u);
  EXPECT_EQ (Lent.Packet->TotalSize, 8u);
  EXPECT_EQ (Contents (Lent.Packet), (Bytes{6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ (NetPacketTrim (Lent.Packet, 3, FALSE), 3u);
  EXPECT_EQ (Contents (Lent.Packet), (Bytes{6, 7, 8, 9, 10}));
  // Asking for more than is left removes what there is and reports 5, not 100; on the emptied
  // packet the next trim reports 0.
  EXPECT_EQ (NetPacketTrim (Lent.Packet, 100, TRUE), 5u);
  EXPECT_EQ (Lent.Packet->TotalSize, 0u);
  EXPECT_EQ (NetPacketTrim (Lent.Packet, 1, TRUE), 0u);
  NetPacketRelease (Lent.Packet);
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

TEST_F (NetBuffer, ByteAtFindsTheLastByteAndNothingPastIt) {
  LentPacket Lent;
  Lend (Lent, {4, 0, 6}, 10);
  // A start value that is no valid range index, so a lookup that forgot to store the index would
  // show.
  UINT32 Index = 99;
  // Offset 9 is past the 4 bytes of range 0 and the none of range 1, so it is byte 5 of range 2.
  // The empty range still counts in the index.
  UINT8 *Last = NetPacketByteAt (Lent.Packet, 9, &Index);
  ASSERT_NE (Last, nullptr);
  EXPECT_EQ (*Last, 19);
  EXPECT_EQ (Index, 2u);
  EXPECT_EQ (NetPacketByteAt (Lent.Packet, 10, &Index), nullptr);
  // Offset 4 is the first one past range 0; it must resolve to the first byte after the empty
  // range, 14, and not to a position inside the empty one. The index pointer may be null.
  EXPECT_EQ (*NetPacketByteAt (Lent.Packet, 4, nullptr), 14);
  NetPacketRelease (Lent.Packet);
}

// Slices and fragments -----------------------------------------------------------

TEST_F (NetBuffer, SliceRejectsEmptyAndOverlongRanges) {
  LentPacket Lent;
  Lend (Lent, {10}, 0);
  struct Row {
    const char *Note;
    uint32_t Offset, Len;
    bool Made;
  };
  // The packet holds 10 bytes, so the limit is Offset + Len = 10: 9 + 1 just fits, and 5 + 6 is
  // one too many.
  constexpr Row kRows[] = {
    {"zero length", 0, 0, false},
    {"ends one past the data", 5, 6, false},
    {"starts past the data", 11, 1, false},
    {"offset plus length wraps", 0xFFFFFFF0u, 0x20, false},
    {"whole packet", 0, 10, true},
    {"last byte", 9, 1, true},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    NET_PACKET *Slice = NetPacketSlice (Lent.Packet, R.Offset, R.Len, 0);
    EXPECT_EQ (Slice != nullptr, R.Made);
    if (Slice != nullptr) {
      NetPacketRelease (Slice);
    }
  }
  NetPacketRelease (Lent.Packet);
  // Slices that came and went in the loop must neither trigger the callback nor hold it back.
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

TEST_F (NetBuffer, SliceWithHeadSpaceGetsAnEmptyFirstRangeOfItsOwn) {
  LentPacket Lent;
  Lend (Lent, {8, 8, 8}, 0);
  // Bytes 4..19 take 4 from the first fragment, 8 from the second and 4 from the third. These
  // three ranges plus the head-space range make the four expected below.
  NET_PACKET *Slice = NetPacketSlice (Lent.Packet, 4, 16, 16);
  ASSERT_NE (Slice, nullptr);
  EXPECT_EQ (Slice->BlockOpNum, 4u);
  EXPECT_EQ (Slice->BlockOp[0].Size, 0u);
  EXPECT_EQ (NET_RANGE_HEAD_ROOM (&Slice->BlockOp[0]), 16u);
  Bytes Expected;
  for (uint8_t Byte = 4; Byte < 20; Byte++) {
    Expected.push_back (Byte);
  }
  EXPECT_EQ (Contents (Slice), Expected);

  // The head claim lands in the slice's own block, never in lent memory.
  UINT8 *Header = NetPacketClaimSpace (Slice, 16, TRUE);
  ASSERT_NE (Header, nullptr);
  // The claim used all 16 bytes of head room, so the data now starts at the very beginning of the
  // library's block.
  EXPECT_EQ (Header, Slice->Vector->Blocks[0].Data);
  EXPECT_EQ (NetPacketClaimSpace (Slice, 1, TRUE), nullptr);
  // Bytes 20..23 of the source lie right behind the slice, yet they are not tail room: a claim
  // there would overwrite data the source still shows.
  EXPECT_EQ (NetPacketClaimSpace (Slice, 1, FALSE), nullptr);

  // The source goes first; the lent memory waits for the slice.
  NetPacketRelease (Lent.Packet);
  // The slice's own vector keeps a reference on the source vector, so releasing the source packet
  // does not yet end the loan.
  EXPECT_EQ (gFreeCalls[&Lent], 0);
  NetPacketRelease (Slice);
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

TEST_F (NetBuffer, WrapGathersASplitHeaderAndLeavesTheTableAlone) {
  Bytes First (10), Second (30);
  for (int Index = 0; Index < 10; Index++) First[Index] = (uint8_t) Index;
  for (int Index = 0; Index < 30; Index++) Second[Index] = (uint8_t) (10 + Index);
  NET_EXT_FRAGMENT Table[2] = {{10, First.data ()}, {30, Second.data ()}};
  // Kept for comparison, because the second fragment is used from byte 10 on, and that shift must
  // happen in the packet's range and not in the caller's entry.
  NET_EXT_FRAGMENT Saved[2] = {Table[0], Table[1]};

  // The first fragment has 10 bytes and 20 are wanted in one piece, so block 0 gathers all of
  // First and 10 bytes of Second. The other 20 bytes of Second stay in place as range 1.
  NET_PACKET *Packet = NetPacketWrapFragments (Table, 2, 0, 20, CountFree, Table);
  ASSERT_NE (Packet, nullptr);
  EXPECT_EQ (Packet->BlockOpNum, 2u);
  EXPECT_EQ (Packet->BlockOp[0].Size, 20u);
  EXPECT_EQ (Packet->BlockOp[1].Size, 20u);
  EXPECT_EQ (Packet->BlockOp[1].DataStart, Second.data () + 10);
  // Tells the release to free block 0 itself, while the remaining memory goes back through the
  // callback.
  EXPECT_EQ (Packet->Vector->Flags, (UINT32) NET_VECTOR_OWNS_FIRST);
  EXPECT_EQ (std::memcmp (Table, Saved, sizeof (Table)), 0);
  Bytes Expected;
  for (int Index = 0; Index < 40; Index++) Expected.push_back ((uint8_t) Index);
  EXPECT_EQ (Contents (Packet), Expected);
  NetPacketRelease (Packet);
  EXPECT_EQ (gFreeCalls[Table], 1);
}

TEST_F (NetBuffer, ToFragmentsListsNonEmptyRangesAndReportsShortTables) {
  LentPacket Lent;
  Lend (Lent, {3, 0, 5, 2}, 0);
  NET_EXT_FRAGMENT Table[3];
  // Three of the four ranges hold data, so two entries are one too few.
  UINT32 Count = 2;
  EXPECT_EQ (NetPacketToFragments (Lent.Packet, Table, &Count), EFI_BUFFER_TOO_SMALL);
  // Count is both input and output, so it is set again before the second call.
  Count = 3;
  EXPECT_EQ (NetPacketToFragments (Lent.Packet, Table, &Count), EFI_SUCCESS);
  EXPECT_EQ (Count, 3u);
  EXPECT_EQ (Table[0].Len, 3u);
  EXPECT_EQ (Table[1].Len, 5u);
  EXPECT_EQ (Table[2].Len, 2u);
  // Entry 1 describes fragment 2 because the empty fragment 1 is left out; it points at the lent
  // bytes themselves, not at a copy.
  EXPECT_EQ (Table[1].Bulk, Lent.Fragments[2].data ());
  NetPacketRelease (Lent.Packet);
}

TEST_F (NetBuffer, JoinedPacketHandsItsSourcesBackThroughTheCallback) {
  LentPacket A, B;
  Lend (A, {4, 4}, 0);
  Lend (B, {6}, 8);
  LIST_ENTRY List;
  ListHeadInit (&List);
  ListInsertAtTail (&List, &A.Packet->ListLink);
  ListInsertAtTail (&List, &B.Packet->ListLink);
  NET_PACKET *Joined = NetPacketJoinList (&List, 8, 0, CountFree, &List);
  ASSERT_NE (Joined, nullptr);
  EXPECT_EQ (Joined->TotalSize, 14u);
  EXPECT_EQ (Contents (Joined), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  // The head space comes from a block of the joined packet itself, so the claim does not need room
  // in the sources.
  EXPECT_NE (NetPacketClaimSpace (Joined, 8, TRUE), nullptr);
  // The joined packet goes before its sources, as its ranges lie in their memory. The callback
  // here only counts, so the test releases the list itself afterwards.
  NetPacketRelease (Joined);
  EXPECT_EQ (gFreeCalls[&List], 1);
  NetPacketReleaseList (&List);
  EXPECT_EQ (gFreeCalls[&A], 1);
  EXPECT_EQ (gFreeCalls[&B], 1);
}

// Release rules ----------------------------------------------------------------

TEST_F (NetBuffer, LastSliceReleasedAfterItsSourceRunsTheCallbackOnce) {
  LentPacket Lent;
  Lend (Lent, {20, 20}, 0);
  NET_PACKET *Clone = NetPacketClone (Lent.Packet);
  NET_PACKET *Slice = NetPacketSlice (Lent.Packet, 10, 20, 8);
  NET_PACKET *Plain = NetPacketSlice (Clone, 0, 5, 0);
  ASSERT_TRUE (Clone && Slice && Plain);
  // The four holders are the source, the clone, the plain slice taken through the clone, and the
  // vector of the slice with head space, which refers to this one.
  EXPECT_EQ (Lent.Packet->Vector->RefCnt, 4);
  NetPacketRelease (Lent.Packet);
  NetPacketRelease (Clone);
  NetPacketRelease (Plain);
  // One reference is left, held indirectly: releasing the last slice frees its own vector, whose
  // callback then releases the lent one.
  EXPECT_EQ (gFreeCalls[&Lent], 0);
  NetPacketRelease (Slice);
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

TEST_F (NetBuffer, DetachedReleaseFreesOnlyLibraryMemory) {
  LentPacket Lent;
  // The first fragment's 4 bytes are fewer than the 8 asked for, so the library allocates block 0.
  // That gives the packet both library and lent memory, which the release has to tell apart.
  Lend (Lent, {4, 30}, 0, 16, 8);
  ASSERT_NE (Lent.Packet, nullptr);
  EXPECT_EQ (Lent.Packet->Vector->Flags, (UINT32) NET_VECTOR_OWNS_FIRST);
  NetPacketReleaseDetached (Lent.Packet);
  // The callback must stay silent; that the library's blocks were freed is shown by the fixture's
  // count.
  EXPECT_EQ (gFreeCalls[&Lent], 0);
}

TEST_F (NetBuffer, ReleasingAFreedPacketIsAnAssertion) {
  // Lets the test run on after the failed assertion, which is recorded for counting below.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  NET_PACKET *Packet = NetPacketCreate (8);
  // Imitates a released packet on memory that is still allocated, so the test itself touches no
  // freed memory.
  Packet->RefCnt = 0;
  NetPacketRelease (Packet);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  // With the count put back, the second release is a normal one and frees the packet, as the
  // fixture's leak check needs.
  Packet->RefCnt = 1;
  NetPacketRelease (Packet);
}

TEST_F (NetBuffer, DuplicateKeepsVectorAndDataInOnePoolBlock) {
  LentPacket Lent;
  Lend (Lent, {5, 700, 9}, 1);
  ASSERT_NE (Lent.Packet, nullptr);
  long Before = netlib_test::LivePoolBlocks ();
  NET_PACKET *Copy = NetPacketDuplicate (Lent.Packet, 20);
  ASSERT_NE (Copy, nullptr);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Before + 2) << "the header, and the vector with its data";
  NET_PACKET_VECTOR *Vector = Copy->Vector;
  EXPECT_EQ (Vector->Flags & NET_VECTOR_INLINE_FIRST, (UINT32) NET_VECTOR_INLINE_FIRST);
  // With a single block the data begins where a second block entry would be, directly behind the
  // vector.
  EXPECT_EQ (Vector->Blocks[0].Data, (UINT8 *) &Vector->Blocks[1]);
  // 20 bytes of head room plus 5 + 700 + 9 bytes of data.
  EXPECT_EQ (Vector->Blocks[0].Length, 20u + 714u);
  EXPECT_EQ (Contents (Copy), Contents (Lent.Packet));

  // The inline block outlives the packet that made it while a clone or a
  // slice (with head room of its own, handed back through the callback)
  // still holds the vector; the fixture checks nothing is left.
  NET_PACKET *Clone = NetPacketClone (Copy);
  NET_PACKET *Slice = NetPacketSlice (Copy, 3, 600, 8);
  ASSERT_NE (Clone, nullptr);
  ASSERT_NE (Slice, nullptr);
  NetPacketRelease (Copy);
  // Taken from the lent packet, whose memory is separate, so damage to the duplicate's block
  // cannot alter the expected bytes too.
  Bytes Expected = Contents (Lent.Packet);
  EXPECT_EQ (Contents (Clone), Expected);
  EXPECT_EQ (Contents (Slice), Bytes (Expected.begin () + 3, Expected.begin () + 603));
  NetPacketRelease (Clone);
  // By now the slice alone keeps the inline block alive, through the reference its own vector
  // holds.
  EXPECT_EQ (Contents (Slice), Bytes (Expected.begin () + 3, Expected.begin () + 603));
  NetPacketRelease (Slice);
  NetPacketRelease (Lent.Packet);
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

// Ranges cut from one buffer follow one another in memory and are copied
// as one run; the run must break wherever the next range does not start
// where the run ends in memory (pieces apart, out of order, the same piece
// twice), and empty ranges between pieces must not end it.
TEST_F (NetBuffer, CopyOutJoinsOnlyRangesThatFollowInMemory) {
  Bytes Buffer (600);
  for (size_t Index = 0; Index < Buffer.size (); Index++) {
    // The factor 7 is odd, so values repeat only every 256 bytes: a copy taken from a place fewer
    // than 256 bytes off differs in all of its bytes.
    Buffer[Index] = (uint8_t) (Index * 7 + 3);
  }
  UINT8 *B = Buffer.data ();
  struct Layout {
    const char *Name;
    std::vector<NET_EXT_FRAGMENT> Table;
  };
  // Examples of where runs join: in the first layout the pieces start at 0, 100, 101 and 351, each
  // where the one before ends, forming one run of 360 bytes. In "out of order" only the second and
  // third join. In "the same piece twice" the second starts a new run, which the third continues
  // at 80.
  const Layout Layouts[] = {
      {"one buffer in pieces", {{100, B}, {1, B + 100}, {250, B + 101}, {9, B + 351}}},
      {"empty pieces between", {{100, B}, {0, B + 300}, {150, B + 100}, {0, B}, {50, B + 250}}},
      {"pieces apart", {{100, B}, {100, B + 150}, {100, B + 300}}},
      {"out of order", {{100, B + 200}, {100, B}, {100, B + 100}, {100, B + 300}}},
      {"joined, apart, joined", {{60, B}, {40, B + 60}, {70, B + 200}, {30, B + 270}, {5, B + 500}}},
      {"the same piece twice", {{80, B}, {80, B}, {80, B + 80}}},
  };
  for (const Layout &L : Layouts) {
    SCOPED_TRACE (L.Name);
    // The expected stream, built piece by piece without looking at adjacency.
    Bytes Flat;
    for (const NET_EXT_FRAGMENT &Piece : L.Table) {
      Flat.insert (Flat.end (), Piece.Bulk, Piece.Bulk + Piece.Len);
    }
    // The layouts are const and the wrap takes a pointer to non-const entries, so it gets a copy.
    std::vector<NET_EXT_FRAGMENT> Table = L.Table;
    NET_PACKET *Packet = NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), 0, 0, CountFree, nullptr);
    ASSERT_NE (Packet, nullptr);
    ASSERT_EQ (Packet->TotalSize, Flat.size ());
    uint32_t Total = (uint32_t) Flat.size ();
    // Steps of 7 start copies at many positions within the pieces, and the lengths end them
    // before, on and after piece boundaries. For instance, offset 0 with length 101 ends exactly
    // after the one-byte piece of the first layout.
    for (uint32_t Offset = 0; Offset <= Total; Offset += 7) {
      for (uint32_t Len : {1u, 59u, 100u, 101u, 250u, Total}) {
        // The extra byte keeps Out[Want] a valid guard position even when the whole stream is
        // copied.
        Bytes Out (Total + 1, 0xEE);
        // The length is cut at the end of the data: with 360 bytes in all, offset 350 and length
        // 59 give 10.
        uint32_t Want = (Offset >= Total) ? 0 : std::min (Len, Total - Offset);
        ASSERT_EQ (NetPacketCopyOut (Packet, Offset, Len, Out.data ()), Want) << Offset << " " << Len;
        EXPECT_TRUE (std::equal (Out.begin (), Out.begin () + Want, Flat.begin () + Offset)) << Offset << " " << Len;
        EXPECT_EQ (Out[Want], 0xEE) << "nothing past the bytes copied";
      }
    }
    NET_PACKET *Copy = NetPacketDuplicate (Packet, 12);
    ASSERT_NE (Copy, nullptr);
    EXPECT_EQ (Contents (Copy), Flat);
    // The duplicate is one block of exactly head space plus data, however many pieces the source
    // had, so no tail room is left.
    EXPECT_EQ (Copy->BlockOp[0].DataStart - Copy->BlockOp[0].BlockStart, 12);
    EXPECT_EQ (Copy->BlockOp[0].BlockTail - Copy->BlockOp[0].Tail, 0);
    NetPacketRelease (Copy);
    NetPacketRelease (Packet);
  }
}

TEST_F (NetBuffer, FailedAllocationsLeaveNothingBehind) {
  LentPacket Lent;
  Lend (Lent, {5, 7, 9}, 0);
  // Each pass lets the pool run further before it fails, so the failure moves through the steps of
  // the calls below. They share one allowance and run in the order written.
  for (long Allowed = 0; Allowed < 4; Allowed++) {
    SCOPED_TRACE (Allowed);
    netlib_test::FailPoolAfter (Allowed);
    NET_PACKET *Made[] = {
      NetPacketSlice (Lent.Packet, 2, 12, 16),
      NetPacketDuplicate (Lent.Packet, 4),
      NetPacketClone (Lent.Packet),
      NetPacketCreate (64),
    };
    // The limit is lifted before the releases, so what follows runs under normal conditions.
    netlib_test::FailPoolAfter (-1);
    for (NET_PACKET *Packet : Made) {
      if (Packet != nullptr) {
        NetPacketRelease (Packet);
      }
    }
  }
  // A slice that fails after taking its reference on the source vector must give it back; a
  // forgotten one would leave a higher count here and hold back the callback below.
  EXPECT_EQ (Lent.Packet->Vector->RefCnt, 1);
  NetPacketRelease (Lent.Packet);
  EXPECT_EQ (gFreeCalls[&Lent], 1);
}

// Queues -------------------------------------------------------------------------

TEST_F (NetBuffer, QueueCopyOutCrossesPacketsAndStopsAtTheEnd) {
  LentPacket A, B;
  // Seeds 0 and 4 make each byte equal to its offset in the queued stream, which the check of the
  // copied bytes relies on.
  Lend (A, {4}, 0);
  Lend (B, {3, 5}, 4);
  NET_PACKET_QUEUE Queue;
  NetPacketQueueInit (&Queue);
  // The queue takes over the test's reference: the test makes no release of its own, and the flush
  // ends both loans.
  NetPacketQueueAppend (&Queue, A.Packet);
  NetPacketQueueAppend (&Queue, B.Packet);
  EXPECT_EQ (Queue.ByteCount, 12u);
  EXPECT_EQ (Queue.BufNum, 2u);

  struct Row {
    const char *Note;
    uint32_t Offset, Len, Copied;
  };
  // The stream has 12 bytes, so a copy from 5 gets 7 of the 10 asked for. Offset 3 with length 3
  // takes the last byte of the first packet and two of the second.
  constexpr Row kRows[] = {
    {"from inside the first packet past the end", 5, 10, 7},
    {"whole stream", 0, 12, 12},
    {"inside the first packet", 1, 2, 2},
    {"across the boundary", 3, 3, 3},
    {"at the end", 12, 1, 0},
    {"nothing asked", 0, 0, 0},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Larger than the 12-byte stream, so there is a guard byte behind even the longest copy.
    Bytes Out (16, 0xEE);
    EXPECT_EQ (NetPacketQueueCopyOut (&Queue, R.Offset, R.Len, Out.data ()), R.Copied);
    for (uint32_t Index = 0; Index < R.Copied; Index++) {
      EXPECT_EQ (Out[Index], R.Offset + Index);
    }
    EXPECT_EQ (Out[R.Copied], 0xEE);
  }
  NetPacketQueueFlush (&Queue);
  EXPECT_EQ (Queue.ByteCount, 0u);
  EXPECT_EQ (gFreeCalls[&A] + gFreeCalls[&B], 2);
}

// Random sequences against the model -----------------------------------------------

// A packet under test and the bytes it must hold.
struct Modelled {
  // Stands for one reference. Copying a Modelled does not add one, so a packet may be listed once
  // per reference held.
  NET_PACKET *Packet;
  // A separate copy for each packet, so trimming one clone leaves the expected bytes of the others
  // alone.
  Bytes Data;
};

// Works in the opposite byte order to NetChecksumBlock and swaps at the end, which a
// one's-complement sum allows. Bytes {1, 2, 3} give 0x0102 + 0x0300 = 0x0402, swapped 0x0204; in
// memory order it is 0x0201 + 0x0003, also 0x0204.
uint16_t ReferenceSum (const Bytes &Data) {
  // Network-order words, end-around carry, swapped to memory order.
  uint32_t Sum = 0;
  for (size_t Index = 0; Index < Data.size (); Index += 2) {
    // An odd last byte is the high half of a word whose low half is zero.
    uint32_t Word = (uint32_t) Data[Index] << 8;
    if (Index + 1 < Data.size ()) {
      Word |= Data[Index + 1];
    }
    Sum += Word;
    // Folding after each word keeps Sum within 16 bits: the largest case, 0x1FFFE, folds to
    // 0xFFFF.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (uint16_t) ((Sum >> 8) | ((Sum & 0xFF) << 8));
}

TEST_F (NetBuffer, RandomOperationsMatchAByteVectorModel) {
  // The fixed seed makes a given build repeat the same sequence, so a failing step can be reached
  // again.
  std::mt19937 Random (20240611);
  auto Pick = [&Random] (uint32_t Below) { return Below == 0 ? 0u : (uint32_t) (Random () % Below); };
  // Held by pointer because the callback argument is the object's address, which must not change
  // when this vector grows. None is deleted before the end, so no two share a key in the call
  // counts.
  std::vector<LentPacket *> Lents;
  std::vector<Modelled> Live;
  uint8_t Seed = 0;

  for (int Step = 0; Step < 4000; Step++) {
    // With fewer than three packets only the two building cases run, so the other cases have one
    // to pick and Live is not empty after a release. Both 9 and 10 lead to the release, which
    // slows the growth of the list.
    uint32_t Op = (Live.size () < 3) ? Pick (2) : Pick (11);
    switch (Op) {
      case 0: {  // build front-to-back over a fresh block
        uint32_t Head = Pick (40), Payload = 1 + Pick (300);
        // Up to 15 bytes stay behind the payload as tail room for later claims.
        NET_PACKET *Packet = NetPacketCreate (Head + Payload + Pick (16));
        ASSERT_NE (Packet, nullptr);
        NetPacketReserveHead (Packet, Head);
        UINT8 *Tail = NetPacketClaimSpace (Packet, Payload, FALSE);
        ASSERT_NE (Tail, nullptr);
        Bytes Data (Payload);
        for (auto &Byte : Data) Byte = Seed++;
        std::memcpy (Tail, Data.data (), Payload);
        Live.push_back ({Packet, Data});
        break;
      }
      case 1: {  // wrap lent fragments, sometimes gathering a header
        std::vector<uint32_t> Sizes (1 + Pick (5));
        for (auto &Size : Sizes) Size = Pick (50);
        // The other sizes may be 0; this one is at least 1, so the wrapped packet has data.
        Sizes[0] += 1;
        LentPacket *Lent = new LentPacket;
        // HeadLen can be larger than all the lent data, for example 59 with a single byte lent;
        // the wrap is still expected to succeed.
        Lend (*Lent, Sizes, Seed, Pick (3) * 8, Pick (2) ? Pick (60) : 0);
        // Lend advanced only its own copy of Seed.
        Seed = (uint8_t) (Seed + 97);
        ASSERT_NE (Lent->Packet, nullptr);
        Bytes Data;
        for (auto &Fragment : Lent->Fragments) Data.insert (Data.end (), Fragment.begin (), Fragment.end ());
        Lents.push_back (Lent);
        Live.push_back ({Lent->Packet, Data});
        break;
      }
      case 2: {  // clone
        Modelled &Source = Live[Pick ((uint32_t) Live.size ())];
        NET_PACKET *Clone = NetPacketClone (Source.Packet);
        ASSERT_NE (Clone, nullptr);
        // Source refers into Live, which this call may move. The new element is built from it
        // first, and Source is not used afterwards.
        Live.push_back ({Clone, Source.Data});
        break;
      }
      case 3: {  // slice, with or without head space
        Modelled &Source = Live[Pick ((uint32_t) Live.size ())];
        uint32_t Size = (uint32_t) Source.Data.size ();
        // Both values reach one past the size, so slices that must be refused come up as well.
        uint32_t Offset = Pick (Size + 2), Len = Pick (Size + 2);
        NET_PACKET *Slice = NetPacketSlice (Source.Packet, Offset, Len, Pick (2) * 20);
        // Offset is tested before the subtraction, which would otherwise wrap for an offset past
        // the end.
        bool Fits = (Len > 0) && (Offset <= Size) && (Len <= Size - Offset);
        ASSERT_EQ (Slice != nullptr, Fits) << Offset << "+" << Len << " of " << Size;
        if (Slice != nullptr) {
          Live.push_back ({Slice, Bytes (Source.Data.begin () + Offset, Source.Data.begin () + Offset + Len)});
        }
        break;
      }
      case 4: {  // duplicate
        Modelled &Source = Live[Pick ((uint32_t) Live.size ())];
        uint32_t HeadSpace = Pick (30);
        NET_PACKET *Copy = NetPacketDuplicate (Source.Packet, HeadSpace);
        ASSERT_NE (Copy, nullptr);
        EXPECT_EQ (NET_RANGE_HEAD_ROOM (&Copy->BlockOp[0]), HeadSpace);
        Live.push_back ({Copy, Source.Data});
        break;
      }
      case 5: {  // trim either end
        Modelled &Target = Live[Pick ((uint32_t) Live.size ())];
        uint32_t Size = (uint32_t) Target.Data.size ();
        // Asks for up to 9 bytes more than the packet holds, to cover the shortened trim.
        uint32_t Len = Pick (Size + 10);
        bool FromHead = Pick (2);
        uint32_t Removed = NetPacketTrim (Target.Packet, Len, FromHead);
        ASSERT_EQ (Removed, std::min (Len, Size));
        if (FromHead) {
          Target.Data.erase (Target.Data.begin (), Target.Data.begin () + Removed);
        } else {
          Target.Data.resize (Size - Removed);
        }
        break;
      }
      case 6: {  // claim and fill, only where no other packet sees the block
        Modelled &Target = Live[Pick ((uint32_t) Live.size ())];
        // Clones share the block, and bytes trimmed from one count as its room. After trimming 5
        // bytes from a clone's head, a claim there would overwrite bytes the other still shows.
        if (Target.Packet->Vector->RefCnt != 1) {
          break;
        }
        uint32_t Len = 1 + Pick (24);
        bool FromHead = Pick (2);
        // NULL means the range lacks the room and the packet is unchanged, so the model is left
        // alone too.
        UINT8 *Space = NetPacketClaimSpace (Target.Packet, Len, FromHead);
        if (Space == nullptr) {
          break;
        }
        Bytes Added (Len);
        for (auto &Byte : Added) Byte = Seed++;
        std::memcpy (Space, Added.data (), Len);
        Target.Data.insert (FromHead ? Target.Data.begin () : Target.Data.end (), Added.begin (), Added.end ());
        break;
      }
      case 7: {  // copy out of a random window
        Modelled &Target = Live[Pick ((uint32_t) Live.size ())];
        uint32_t Size = (uint32_t) Target.Data.size ();
        uint32_t Offset = Pick (Size + 3), Len = Pick (Size + 3);
        Bytes Out (Len + 1, 0xA5);
        uint32_t Copied = NetPacketCopyOut (Target.Packet, Offset, Len, Out.data ());
        uint32_t Expected = (Offset >= Size) ? 0 : std::min (Len, Size - Offset);
        ASSERT_EQ (Copied, Expected);
        // When nothing was copied, Offset may lie past the end, where forming the iterator would
        // be invalid, so the start is used instead.
        ASSERT_TRUE (std::equal (Out.begin (), Out.begin () + Copied, Target.Data.begin () + (Copied ? Offset : 0)));
        ASSERT_EQ (Out[Copied], 0xA5);
        break;
      }
      case 8: {  // checksum, byte lookup and fragment table
        Modelled &Target = Live[Pick ((uint32_t) Live.size ())];
        // Ranges of odd length shift the pairing of the bytes after them: after a 3-byte range,
        // the next range's first byte is the second half of a word. The flat model has no ranges
        // and so shows whether this is handled.
        ASSERT_EQ (NetPacketChecksum (Target.Packet), ReferenceSum (Target.Data));
        if (!Target.Data.empty ()) {
          uint32_t Offset = Pick ((uint32_t) Target.Data.size ());
          UINT8 *Byte = NetPacketByteAt (Target.Packet, Offset, nullptr);
          ASSERT_NE (Byte, nullptr);
          ASSERT_EQ (*Byte, Target.Data[Offset]);
        }
        // A range yields at most one entry, so this size suffices; Count then tells how many were
        // filled.
        std::vector<NET_EXT_FRAGMENT> Table (Target.Packet->BlockOpNum);
        UINT32 Count = (UINT32) Table.size ();
        ASSERT_EQ (NetPacketToFragments (Target.Packet, Table.data (), &Count), EFI_SUCCESS);
        Bytes Joined;
        for (UINT32 Index = 0; Index < Count; Index++) Joined.insert (Joined.end (), Table[Index].Bulk, Table[Index].Bulk + Table[Index].Len);
        ASSERT_EQ (Joined, Target.Data);
        break;
      }
      default: {  // release one
        uint32_t Index = Pick ((uint32_t) Live.size ());
        // A full comparison just before the release also catches bytes changed through another
        // packet sharing the block.
        ASSERT_EQ (Contents (Live[Index].Packet), Live[Index].Data);
        NetPacketRelease (Live[Index].Packet);
        Live.erase (Live.begin () + Index);
        break;
      }
    }
    // Checks only the newest entry after a step; the contents of the others are compared when they
    // are released, here or after the loop.
    ASSERT_EQ (Live.back ().Packet->TotalSize, Live.back ().Data.size ()) << "step " << Step;
  }

  for (Modelled &Item : Live) {
    ASSERT_EQ (Contents (Item.Packet), Item.Data);
    NetPacketRelease (Item.Packet);
  }
  for (LentPacket *Lent : Lents) {
    // The counts are final only now that all packets are gone, and the lent bytes may be deleted
    // for the same reason.
    EXPECT_EQ (gFreeCalls[Lent], 1) << "release callback of a wrapped packet";
    delete Lent;
  }
}

}  // namespace
