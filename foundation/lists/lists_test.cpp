// Linked lists: insertion, walks, removal and the three swap cases.
#include <gtest/gtest.h>

#include <string>

#include "foundation/lists/lists.h"
#include "platform/machine/machine.h"

namespace {

// Exercises the list routines on small records that embed their link, comparing the order of the
// names after each change. The fixture links six items, a to f, under one head, and a walk turns
// the list back into a string while checking the back links. The assertion tests instead let
// failed checks continue, then read the recorded expressions from the machine's shared state,
// which is reset first so that counts start at zero.
struct Item {
  char Name;
  LIST_NODE Link;
};

// The names in list order, checking every back link on the way.
std::string Walk (LIST_NODE *Head) {
  std::string Out;
  // The loop ends only when the forward links lead back to Head, so the list must be circular
  // through Head itself.
  for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node); Node = ListNextNode (Head, Node)) {
    EXPECT_EQ (Node->ForwardLink->BackLink, Node);
    // Link is not the first member of Item, so the record's address has to be worked back from the
    // link's address.
    Out.push_back (BASE_CR (Node, Item, Link)->Name);
  }
  // The loop checks the links leaving the items; this one leaves the head, and is the only link
  // there is when the list is empty.
  EXPECT_EQ (Head->ForwardLink->BackLink, Head);
  return Out;
}

class Lists : public testing::Test {
 protected:
  // Can be called again on a list in disorder: the head is linked to itself and each insertion
  // overwrites both links of its item, so nothing has to be unlinked first.
  void SetUp () override {
    machine::Reset ();
    ListHeadInit (&Head);
    for (int I = 0; I < 6; ++I) {
      Items[I].Name = (char) ('a' + I);
      ListInsertAtTail (&Head, &Items[I].Link);
    }
  }
  LIST_NODE Head;
  Item Items[6];
};

TEST (ListsEmpty, FirstNodeOfAnEmptyListIsTheHead) {
  LIST_NODE Head;
  EXPECT_EQ (ListHeadInit (&Head), &Head);
  EXPECT_TRUE (IsListEmpty (&Head));
  EXPECT_EQ (GetFirstNode (&Head), &Head);
  EXPECT_TRUE (ListIsHead (&Head, GetFirstNode (&Head)));
}

TEST_F (Lists, InsertAtHeadAndTailOrderTheNodes) {
  EXPECT_EQ (Walk (&Head), "abcdef");
  Item Front{'z', {}};
  EXPECT_EQ (ListInsertAtHead (&Head, &Front.Link), &Head);
  EXPECT_EQ (Walk (&Head), "zabcdef");
  EXPECT_EQ (ListPrevNode (&Head, &Items[0].Link), &Front.Link);
  EXPECT_EQ (ListPrevNode (&Head, &Front.Link), &Head);
}

TEST_F (Lists, UnlinkReturnsTheFollowerAndLeavesTheNodesLinks) {
  // The links of c are saved because it keeps pointing at b and d after removal; non-null links
  // therefore do not prove that a node is still in a list.
  LIST_NODE *OldForward = Items[2].Link.ForwardLink;
  LIST_NODE *OldBack = Items[2].Link.BackLink;
  EXPECT_EQ (ListUnlinkNode (&Items[2].Link), &Items[3].Link);
  EXPECT_EQ (Walk (&Head), "abdef");
  EXPECT_EQ (Items[2].Link.ForwardLink, OldForward);
  EXPECT_EQ (Items[2].Link.BackLink, OldBack);
}

TEST_F (Lists, RemovingDuringAWalkUsesTheReturnedFollower) {
  for (LIST_NODE *Node = GetFirstNode (&Head); !ListIsHead (&Head, Node);) {
    char Name = BASE_CR (Node, Item, Link)->Name;
    // Removing b yields c and removing e yields f, so the walk neither skips a node nor visits one
    // twice.
    Node = (Name == 'b' || Name == 'e') ? ListUnlinkNode (Node) : ListNextNode (&Head, Node);
  }
  EXPECT_EQ (Walk (&Head), "acdf");
}

TEST (ListsEmpty, RemovingTheOnlyNodeLeavesAnEmptyList) {
  LIST_NODE Head;
  Item Only{'o', {}};
  ListHeadInit (&Head);
  ListInsertAtHead (&Head, &Only.Link);
  EXPECT_FALSE (IsListEmpty (&Head));
  // The head is both neighbours of the only node, so it comes back as the follower and ends up
  // linked to itself.
  EXPECT_EQ (ListUnlinkNode (&Only.Link), &Head);
  EXPECT_TRUE (IsListEmpty (&Head));
}

TEST_F (Lists, SwapExchangesPositionsInEveryAdjacency) {
  struct Row {
    const char *Note;
    int First, Second;
    const char *Expected;
  };
  // For the row "apart", b is unlinked and put after e, giving acdebf, then e moves before c, b's
  // old successor, giving aecdbf. In "last and first" the old successor of f is the head, so a
  // goes in before the head and becomes last.
  constexpr Row kRows[] = {
    {"same node", 2, 2, "abcdef"},
    {"adjacent, first before second", 1, 2, "acbdef"},
    {"adjacent, first after second", 2, 1, "acbdef"},
    {"apart", 1, 4, "aecdbf"},
    {"apart, reversed", 4, 1, "aecdbf"},
    {"first and last", 0, 5, "fbcdea"},
    {"last and first", 5, 0, "fbcdea"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // The previous row left the items swapped, and each expected string assumes the order abcdef.
    SetUp ();
    EXPECT_EQ (ListSwapNodes (&Items[R.First].Link, &Items[R.Second].Link), &Items[R.Second].Link);
    EXPECT_EQ (Walk (&Head), R.Expected);
  }
}

TEST (ListsAssertions, RemovingASelfLinkedNodeIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  LIST_NODE Alone;
  ListHeadInit (&Alone);
  // With the assertion passed over, the unlink only writes the node's own address back into its
  // links, so the node returns itself.
  EXPECT_EQ (ListUnlinkNode (&Alone), &Alone);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "!IsListEmpty (Entry)");
  EXPECT_EQ (machine::Current ().Assertions[0].File, "foundation/lists/lists.cpp");  // relative to the tree
  EXPECT_TRUE (IsListEmpty (&Alone));
}

TEST (ListsAssertions, BrokenLinksAreReportedAndNotFollowed) {
  struct Row {
    const char *Note;
    bool NullHead, NullForward, NullBack;
    const char *Expected;
  };
  constexpr Row kRows[] = {
    {"null head", true, false, false, "List != ((void *) 0)"},
    {"null forward link", false, true, false, "List->ForwardLink != ((void *) 0)"},
    {"null back link", false, false, true, "List->BackLink != ((void *) 0)"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    machine::Reset ();
    machine::Current ().Asserts = machine::AssertMode::Continue;
    LIST_NODE Head;
    ListHeadInit (&Head);
    if (R.NullForward) Head.ForwardLink = nullptr;
    if (R.NullBack) Head.BackLink = nullptr;
    // Zeroed links make the last check meaningful: a forward link that is still null shows that
    // the insertion stopped before writing to Entry.
    LIST_NODE Entry{};
    ListInsertAtTail (R.NullHead ? nullptr : &Head, &Entry);
    // InternalBaseLibIsListValid returns TRUE even after its own check fails, so the ASSERT around
    // it adds no second record.
    ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
    EXPECT_EQ (machine::Current ().Assertions[0].Expression, R.Expected);
    EXPECT_EQ (Entry.ForwardLink, nullptr);
  }
}

TEST (ListsAssertions, NullHeadInitIsAnAssertion) {
  machine::Reset ();
  machine::Current ().Asserts = machine::AssertMode::Continue;
  EXPECT_EQ (ListHeadInit (nullptr), nullptr);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "ListHead != ((void *) 0)");
}

}  // namespace
