// Keyed map: refill in blocks of 64, last-in first-out reuse, walks that
// remove as they go, and the assertions on misuse.  List helpers.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/netlib/net_map.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/machine/machine.h"

namespace {

// Runs the map against a pool whose live blocks can be counted and whose allocations can be made
// to fail. Each fixture test starts with an initialised map and a note of the live block count;
// teardown cleans the map and expects the same count again, so leaks show up in whichever test
// causes them. Keys only supplies distinct addresses, and its contents are not read. The list
// helpers are tested apart, on entries held on the stack.
class NetKeyMap : public testing::Test {
 protected:
  void SetUp () override {
    Start = netlib_test::LivePoolBlocks ();
    NetKeyMapInit (&Map);
  }
  void TearDown () override {
    // Tests may leave their own allocation limit in force, so it is set anew before the map is
    // cleaned.
    netlib_test::FailPoolAfter (-1);
    NetKeyMapClean (&Map);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), Start);
  }
  UINTN RecycledCount () {
    UINTN Count = 0;
    // Counted by hand because the map's Count covers only Used.
    for (LIST_ENTRY *Node = Map.Recycled.ForwardLink; Node != &Map.Recycled; Node = Node->ForwardLink) Count++;
    return Count;
  }
  NET_KEY_MAP Map;
  long Start = 0;
  int Keys[200];
};

TEST_F (NetKeyMap, RefillsSixtyFourItemsAtATime) {
  EXPECT_TRUE (NetKeyMapIsEmpty (&Map));
  ASSERT_EQ (NetKeyMapAppend (&Map, &Keys[0], nullptr), EFI_SUCCESS);
  EXPECT_EQ (RecycledCount (), 63u);
  EXPECT_EQ (netlib_test::LivePoolBlocks () - Start, 64);
  // Appends 2 to 64 use up the 63 spares without allocating. The 65th finds none and fetches 64
  // more, which gives 128 blocks and again 63 spares.
  for (int Index = 1; Index < 65; Index++) {
    ASSERT_EQ (NetKeyMapAppend (&Map, &Keys[Index], &Keys[Index]), EFI_SUCCESS);
  }
  EXPECT_EQ (NetKeyMapCount (&Map), 65u);
  EXPECT_EQ (netlib_test::LivePoolBlocks () - Start, 128);
  EXPECT_EQ (RecycledCount (), 63u);
}

TEST_F (NetKeyMap, RefillKeepsWhatItGotAndFailsOnlyWithNothing) {
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (NetKeyMapAppend (&Map, &Keys[0], nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (NetKeyMapCount (&Map), 0u);
  // Ten allocations succeed, then the refill stops early; one item goes to the new key and nine
  // remain.
  netlib_test::FailPoolAfter (10);
  EXPECT_EQ (NetKeyMapAppend (&Map, &Keys[0], nullptr), EFI_SUCCESS);
  EXPECT_EQ (RecycledCount (), 9u);
}

TEST_F (NetKeyMap, RemovedItemsAreReusedLastInFirstOut) {
  for (int Index = 0; Index < 3; Index++) {
    ASSERT_EQ (NetKeyMapAppend (&Map, &Keys[Index], nullptr), EFI_SUCCESS);
  }
  NET_KEY_MAP_ITEM *Second = NetKeyMapFind (&Map, &Keys[1]);
  ASSERT_NE (Second, nullptr);
  EXPECT_EQ (NetKeyMapRemoveItem (&Map, Second), &Keys[1]);
  EXPECT_EQ (NetKeyMapFind (&Map, &Keys[1]), nullptr);
  EXPECT_EQ (NetKeyMapAppend (&Map, &Keys[9], &Keys[8]), EFI_SUCCESS);
  // Getting the same address back shows that the recycled item was taken ahead of the 61 older
  // spares.
  EXPECT_EQ (NetKeyMapFind (&Map, &Keys[9]), Second);
  EXPECT_EQ (Second->Value, &Keys[8]);
  // Insertion order: 0, 2, 9.
  EXPECT_EQ (NetKeyMapRemoveHead (&Map), &Keys[0]);
  EXPECT_EQ (NetKeyMapRemoveHead (&Map), &Keys[2]);
  EXPECT_EQ (NetKeyMapRemoveHead (&Map), &Keys[9]);
  EXPECT_TRUE (NetKeyMapIsEmpty (&Map));
}

struct Walk {
  std::vector<void *> Seen;
  void *StopAt;
};

EFI_STATUS EFIAPI RemoveEach (NET_KEY_MAP *Map, NET_KEY_MAP_ITEM *Item, VOID *Arg) {
  Walk *W = (Walk *) Arg;
  W->Seen.push_back (Item->Key);
  // The stop test comes before the removal, so the item that ends the walk stays in the map.
  if (Item->Key == W->StopAt) {
    return EFI_ABORTED;
  }
  NetKeyMapRemoveItem (Map, Item);
  return EFI_SUCCESS;
}

TEST_F (NetKeyMap, IterateLetsTheCallbackRemoveAndStopsAtTheFirstError) {
  for (int Index = 0; Index < 5; Index++) {
    ASSERT_EQ (NetKeyMapAppend (&Map, &Keys[Index], nullptr), EFI_SUCCESS);
  }
  Walk W{{}, &Keys[3]};
  EXPECT_EQ (NetKeyMapIterate (&Map, RemoveEach, &W), EFI_ABORTED);
  EXPECT_EQ (W.Seen, (std::vector<void *>{&Keys[0], &Keys[1], &Keys[2], &Keys[3]}));
  // Items 0, 1 and 2 were removed; item 3 stopped the walk and item 4 was not reached.
  EXPECT_EQ (NetKeyMapCount (&Map), 2u);
  // Append refuses a NULL key, so a NULL StopAt matches nothing and the walk runs to the end.
  W = {{}, nullptr};
  EXPECT_EQ (NetKeyMapIterate (&Map, RemoveEach, &W), EFI_SUCCESS);
  EXPECT_TRUE (NetKeyMapIsEmpty (&Map));
  EXPECT_EQ (NetKeyMapIterate (&Map, RemoveEach, &W), EFI_SUCCESS);
}

TEST_F (NetKeyMap, RemovingWhatIsNotInTheMapIsAnAssertion) {
  // In this mode a failed NET_CHECK is recorded and the function goes on to return its fallback
  // value, which lets the test look at both.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (NetKeyMapRemoveHead (&Map), nullptr);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  ASSERT_EQ (NetKeyMapAppend (&Map, &Keys[0], nullptr), EFI_SUCCESS);
  NET_KEY_MAP_ITEM *Item = NetKeyMapFind (&Map, &Keys[0]);
  NetKeyMapRemoveItem (&Map, Item);
  // The second removal finds the item on Recycled, not Used. It is refused and Count stays at 0
  // instead of wrapping below it.
  EXPECT_EQ (NetKeyMapRemoveItem (&Map, Item), nullptr);
  EXPECT_EQ (machine::Current ().Assertions.size (), 2u);
  EXPECT_EQ (NetKeyMapCount (&Map), 0u);
}

TEST (NetList, PopHeadUnlinksAndClearsTheEntry) {
  LIST_ENTRY Head, A, B, C;
  ListHeadInit (&Head);
  EXPECT_EQ (NetListPopHead (&Head), nullptr);
  ListInsertAtTail (&Head, &A);
  ListInsertAtTail (&Head, &C);
  NetListInsertBefore (&C, &B);
  EXPECT_EQ (Head.ForwardLink, &A);
  EXPECT_EQ (A.ForwardLink, &B);
  EXPECT_EQ (B.ForwardLink, &C);
  EXPECT_EQ (C.BackLink, &B);
  EXPECT_EQ (NetListPopHead (&Head), &A);
  EXPECT_EQ (A.ForwardLink, nullptr);
  EXPECT_EQ (A.BackLink, nullptr);
  EXPECT_EQ (Head.ForwardLink, &B);
  EXPECT_EQ (B.BackLink, &Head);
}

}  // namespace
