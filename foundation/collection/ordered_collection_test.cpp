// The ordered collection: the tree primitives, the collection against
// std::map under random operations with the red-black invariants checked
// after every step, pool accounting, and the shell's use of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "foundation/base/fake_firmware_test.h"
#include "foundation/collection/ordered_collection.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/machine/machine.h"
#include "uefi/uefi.h"

namespace {

// --- Pool behind a small boot-services table --------------------------------

fake_firmware::Pool gPool;
// The boot-services table that gBS points at while a fixture test runs; SetUp installs gPool into
// it.
EFI_BOOT_SERVICES gPoolOnly;

// --- Records and their comparisons -----------------------------------------

struct Item {
  int Key;
  // Neither comparison reads this, so two items with different serials and the same key are still
  // duplicates.
  int Serial;
};

INTN EFIAPI CompareItems (const VOID *A, const VOID *B) {
  int X = ((const Item *) A)->Key, Y = ((const Item *) B)->Key;
  // Gives -1, 0 or 1 without subtracting the keys, which could overflow for distant values. Keys 3
  // and 5 give 0 - 1 = -1.
  return (X > Y) - (X < Y);
}

// The first argument points at a bare int, not an Item. The order must match CompareItems, or a
// lookup would turn the wrong way in a tree built with that function.
INTN EFIAPI CompareKeyToItem (const VOID *Key, const VOID *B) {
  int X = *(const int *) Key, Y = ((const Item *) B)->Key;
  return (X > Y) - (X < Y);
}

// Gives each test a fresh pool and fails it if any block is still allocated at the end, so every
// test has to delete its entries and uninitialise its collection.
class OrderedCollection : public testing::Test {
 protected:
  void SetUp () override {
    machine::Reset ();
    // Also clears an OutOfPool setting or leftover blocks from an earlier test.
    gPool = fake_firmware::Pool ();
    fake_firmware::InstallPool (gPool, gPoolOnly);
    // Saved before the switch, so that TearDown can put the previous table back.
    SavedBs = gBS;
    gBS = &gPoolOnly;
  }
  void TearDown () override {
    EXPECT_TRUE (gPool.Blocks.empty ()) << gPool.Blocks.size () << " pool blocks leaked";
    gBS = SavedBs;
  }
  EFI_BOOT_SERVICES *SavedBs = nullptr;
};

// Checks every invariant of the tree and returns its black height.
int CheckSubtree (const RB_TREE_NODE *Node, const RB_TREE_NODE *Parent, const int *Low, const int *High,
                  size_t *Count) {
  if (Node == nullptr) {
    // A missing child counts as one black level, so a single black node has height 2 and a single
    // red node height 1.
    return 1;
  }
  (*Count)++;
  EXPECT_EQ (Node->Parent, Parent) << "parent link";
  EXPECT_TRUE (Node->Color == RB_TREE_RED || Node->Color == RB_TREE_BLACK);
  int Key = ((const Item *) Node->UserStruct)->Key;
  // Low and High are exclusive limits inherited from all ancestors, with NULL for no limit.
  // Comparing with the parent alone would miss a 6 hung to the right of 3 when 3 is the left child
  // of 5; here High is still 5.
  if (Low != nullptr) {
    EXPECT_LT (*Low, Key) << "order";
  }
  if (High != nullptr) {
    EXPECT_LT (Key, *High) << "order";
  }
  if (Node->Color == RB_TREE_RED) {
    EXPECT_TRUE (RbTreeIsBlack (Node->Left) && RbTreeIsBlack (Node->Right)) << "red node with a red child";
  }
  // Key becomes the upper limit on the left and the lower limit on the right. Passing its address
  // is fine because this frame outlives both calls.
  int Left = CheckSubtree (Node->Left, Node, Low, &Key, Count);
  int Right = CheckSubtree (Node->Right, Node, &Key, High, Count);
  EXPECT_EQ (Left, Right) << "black heights differ below key " << Key;
  // When the heights differ, the failure has been recorded and the left one stands for both, so
  // the walk goes on through the rest of the tree.
  return Left + (Node->Color == RB_TREE_BLACK ? 1 : 0);
}

void CheckTree (const ORDERED_COLLECTION *Collection, const std::map<int, Item *> &Model) {
  EXPECT_TRUE (RbTreeIsBlack (Collection->Root)) << "root must be black";
  size_t Count = 0;
  CheckSubtree (Collection->Root, nullptr, nullptr, nullptr, &Count);
  // A fatal failure here returns from this helper only; the calling test has to check for it if it
  // wants to stop.
  ASSERT_EQ (Count, Model.size ());
  EXPECT_EQ (OrderedCollectionIsEmpty (Collection), Model.empty ());
}

// Runs the same inserts, lookups and deletions on the collection and on a std::map, and compares
// them after each step. Model maps a key to its record, Entries to the node pointer returned when
// it was inserted.
TEST_F (OrderedCollection, AgreesWithStdMapUnderRandomOperations) {
  ORDERED_COLLECTION *Collection = OrderedCollectionInit (CompareItems, CompareKeyToItem);
  ASSERT_NE (Collection, nullptr);
  std::map<int, Item *> Model;
  std::map<int, ORDERED_COLLECTION_ENTRY *> Entries;  // entries handed out, which must stay valid
  // The fixed seed makes every run take the same steps, so a reported step number can be
  // reproduced.
  std::mt19937 Random (2024);
  int Serial = 0;

  for (int Step = 0; Step < 6000; Step++) {
    // With 400 keys over 6000 steps, keys repeat often, so duplicates, hits and misses all occur.
    int Key = (int) (Random () % 400);
    switch (Random () % 3) {
      case 0: {  // insert
        Item *New = new Item{Key, Serial++};
        ORDERED_COLLECTION_ENTRY *Entry = nullptr;
        RETURN_STATUS Status = OrderedCollectionInsert (Collection, &Entry, New);
        if (Model.count (Key) != 0) {
          EXPECT_EQ (Status, RETURN_ALREADY_STARTED);
          EXPECT_EQ (Entry, Entries[Key]) << "the duplicate's entry is the existing one";
          // The collection kept the earlier record and took no pointer to this one, so the test
          // still has to free it.
          delete New;
        } else {
          ASSERT_EQ (Status, RETURN_SUCCESS);
          EXPECT_EQ (OrderedCollectionUserStruct (Entry), New);
          Model[Key] = New;
          Entries[Key] = Entry;
        }
        break;
      }
      case 1: {  // find
        ORDERED_COLLECTION_ENTRY *Found = OrderedCollectionFind (Collection, &Key);
        if (Model.count (Key) != 0) {
          EXPECT_EQ (Found, Entries[Key]);
        } else {
          EXPECT_EQ (Found, nullptr);
        }
        break;
      }
      case 2: {  // delete the nearest key at or above
        // Rounding up to a present key makes most picks delete something. With 240 and 260
        // present, 250 removes 260; a pick above the largest key removes nothing.
        auto It = Model.lower_bound (Key);
        if (It == Model.end ()) {
          break;
        }
        VOID *Removed = nullptr;
        // Uses the pointer saved at insertion, which has since lived through other inserts and
        // deletions, so a node that had swapped records would show up here.
        OrderedCollectionDelete (Collection, Entries[It->first], &Removed);
        EXPECT_EQ (Removed, It->second);
        delete It->second;
        // Comes before the Model erase, which invalidates the iterator this key is read from.
        Entries.erase (It->first);
        Model.erase (It);
        break;
      }
    }
    CheckTree (Collection, Model);
    // Stops at the first broken step, since later ones would only repeat the damage. It also
    // catches the non-fatal checks made in CheckTree.
    if (HasFatalFailure () || HasFailure ()) {
      FAIL () << "at step " << Step;
    }
    // Every entry handed out still holds its record.
    if (Step % 97 == 0) {
      for (auto &[K, Entry] : Entries) {
        ASSERT_EQ (((Item *) OrderedCollectionUserStruct (Entry))->Key, K);
      }
    }
  }

  // Iteration both ways gives the model's order.
  std::vector<int> Forward, Backward, Expected;
  for (auto *E = OrderedCollectionMin (Collection); E != nullptr; E = OrderedCollectionNext (E)) {
    Forward.push_back (((Item *) OrderedCollectionUserStruct (E))->Key);
  }
  for (auto *E = OrderedCollectionMax (Collection); E != nullptr; E = OrderedCollectionPrev (E)) {
    // Each key is put at the front, so a walk from largest to smallest also ends up ascending and
    // can be compared with the same Expected.
    Backward.insert (Backward.begin (), ((Item *) OrderedCollectionUserStruct (E))->Key);
  }
  for (auto &[K, V] : Model) {
    Expected.push_back (K);
  }
  EXPECT_EQ (Forward, Expected);
  EXPECT_EQ (Backward, Expected);

  // Emptying the collection while walking it: fetch the next, delete this.
  for (auto *E = OrderedCollectionMin (Collection); E != nullptr;) {
    // Fetched first, because deleting E frees the node whose links lead onwards.
    auto *Next = OrderedCollectionNext (E);
    VOID *Removed;
    OrderedCollectionDelete (Collection, E, &Removed);
    // Reads the key from the record, so it has to come before the record is deleted; CheckTree
    // then compares the node count with the shrunken model.
    Model.erase (((Item *) Removed)->Key);
    delete (Item *) Removed;
    CheckTree (Collection, Model);
    E = Next;
  }
  EXPECT_TRUE (OrderedCollectionIsEmpty (Collection));
  EXPECT_EQ (OrderedCollectionMin (Collection), nullptr);
  EXPECT_EQ (OrderedCollectionMax (Collection), nullptr);
  OrderedCollectionUninit (Collection);
}

TEST_F (OrderedCollection, AscendingAndDescendingInsertsStayBalanced) {
  // Ascending keys keep growing the right edge and descending keys the left, so both mirror images
  // of the insertion repair run.
  for (int Direction : {1, -1}) {
    ORDERED_COLLECTION *Collection = OrderedCollectionInit (CompareItems, CompareKeyToItem);
    // Sized up front because the tree keeps pointers to the elements; growing the vector later
    // could move them.
    std::vector<Item> Items (1024);
    std::map<int, Item *> Model;
    for (int Index = 0; Index < 1024; Index++) {
      Items[Index].Key = Direction * Index;
      ASSERT_EQ (OrderedCollectionInsert (Collection, nullptr, &Items[Index]), RETURN_SUCCESS);
      Model[Items[Index].Key] = &Items[Index];
    }
    CheckTree (Collection, Model);
    // Depth bound of a red-black tree: 2 log2 (n + 1).
    std::function<int (const RB_TREE_NODE *)> Depth = [&] (const RB_TREE_NODE *N) {
      return N == nullptr ? 0 : 1 + std::max (Depth (N->Left), Depth (N->Right));
    };
    // For 1024 nodes the bound is 2 log2 (1025), just over 20. Without rebalancing, sorted input
    // would form a chain 1024 deep.
    EXPECT_LE (Depth (Collection->Root), 20);
    while (!OrderedCollectionIsEmpty (Collection)) {
      // Deleting the root each time mostly takes the two-children path. No record is asked for, as
      // Items owns them all.
      OrderedCollectionDelete (Collection, Collection->Root, nullptr);
    }
    OrderedCollectionUninit (Collection);
  }
}

// Covers a failed allocation in both places that take pool: creating the collection and adding a
// node.
TEST_F (OrderedCollection, OutOfPoolChangesNothing) {
  gPool.OutOfPool = true;
  EXPECT_EQ (OrderedCollectionInit (CompareItems, CompareKeyToItem), nullptr);

  gPool.OutOfPool = false;
  ORDERED_COLLECTION *Collection = OrderedCollectionInit (CompareItems, CompareKeyToItem);
  Item A{1, 0}, B{2, 0};
  ASSERT_EQ (OrderedCollectionInsert (Collection, nullptr, &A), RETURN_SUCCESS);
  gPool.OutOfPool = true;
  // A marker that is compared but never dereferenced; finding it unchanged shows that the failed
  // insert did not write to Entry.
  ORDERED_COLLECTION_ENTRY *Entry = (ORDERED_COLLECTION_ENTRY *) 0x1;
  EXPECT_EQ (OrderedCollectionInsert (Collection, &Entry, &B), RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ (Entry, (ORDERED_COLLECTION_ENTRY *) 0x1);
  // A duplicate needs no pool, so it is still recognised.
  Item A2{1, 1};
  EXPECT_EQ (OrderedCollectionInsert (Collection, &Entry, &A2), RETURN_ALREADY_STARTED);
  EXPECT_EQ (OrderedCollectionUserStruct (Entry), &A);
  gPool.OutOfPool = false;
  int Two = 2;
  // Confirms that B was not linked in by the failed insert.
  EXPECT_EQ (OrderedCollectionFind (Collection, &Two), nullptr);
  OrderedCollectionDelete (Collection, OrderedCollectionMin (Collection), nullptr);
  OrderedCollectionUninit (Collection);
}

TEST_F (OrderedCollection, UninitOfANonEmptyCollectionIsAnAssertion) {
  // Lets the failed assertion be recorded and return, so OrderedCollectionUninit runs on and frees
  // the collection.
  machine::Current ().Asserts = machine::AssertMode::Continue;
  ORDERED_COLLECTION *Collection = OrderedCollectionInit (CompareItems, CompareKeyToItem);
  Item A{1, 0};
  OrderedCollectionInsert (Collection, nullptr, &A);
  // Taken now because Collection may not be read once it has been freed. With one entry, the root
  // is the only node.
  RB_TREE_NODE *Left = Collection->Root;
  OrderedCollectionUninit (Collection);
  ASSERT_EQ (machine::Current ().Assertions.size (), 1u);
  EXPECT_EQ (machine::Current ().Assertions[0].Expression, "OrderedCollectionIsEmpty (Collection)");
  // Without this the leak check in TearDown would fail.
  fake_firmware::FreePool (Left);  // the node the caller failed to delete
}

// The shell's file-list ordering: names equal ignoring case collapse into
// one record, the first in input order keeps its place.
struct NameRecord {
  std::u16string Key;
};

// Folds ASCII letters only: 'a' is 97 and becomes 65, 'A'. Any other character is returned
// unchanged.
int Fold (char16_t C) { return (C >= u'a' && C <= u'z') ? C - 32 : C; }

int CaseCompare (const std::u16string &A, const std::u16string &B) {
  for (size_t Index = 0;; Index++) {
    // Past its end a string reads as 0, so a prefix sorts first: "ab" against "abc" gives 0 - 67
    // at index 2.
    int X = Index < A.size () ? Fold (A[Index]) : 0, Y = Index < B.size () ? Fold (B[Index]) : 0;
    // Equal characters continue the loop; X == 0 here means that both strings ended together and
    // the result is 0.
    if (X != Y || X == 0) {
      return X - Y;
    }
  }
}

INTN EFIAPI NameCompare (const VOID *A, const VOID *B) {
  return CaseCompare (((const NameRecord *) A)->Key, ((const NameRecord *) B)->Key);
}

// Key points at a bare string, not a NameRecord, but goes through the same CaseCompare, so it
// sorts exactly as NameCompare does.
INTN EFIAPI NameKeyCompare (const VOID *Key, const VOID *B) {
  return CaseCompare (*(const std::u16string *) Key, ((const NameRecord *) B)->Key);
}

TEST_F (OrderedCollection, OrdersFileNamesIgnoringCaseAsTheShellDoes) {
  ORDERED_COLLECTION *Collection = OrderedCollectionInit (NameCompare, NameKeyCompare);
  std::vector<NameRecord> Names = {{u"b"}, {u"A"}, {u"a"}, {u"c"}};
  std::vector<std::u16string> Duplicates;
  for (NameRecord &Name : Names) {
    ORDERED_COLLECTION_ENTRY *Entry;
    RETURN_STATUS Status = OrderedCollectionInsert (Collection, &Entry, &Name);
    if (Status == RETURN_ALREADY_STARTED) {
      // Reached for "a" alone: it folds to the same text as "A", which was inserted earlier and
      // stays.
      Duplicates.push_back (Name.Key);
    } else {
      ASSERT_EQ (Status, RETURN_SUCCESS);
    }
  }
  std::vector<std::u16string> Order;
  for (auto *E = OrderedCollectionMin (Collection); E != nullptr;) {
    auto *Next = OrderedCollectionNext (E);
    VOID *Record;
    // Safe for the walk because Next is already in hand; Record is always written, as its address
    // is passed.
    OrderedCollectionDelete (Collection, E, &Record);
    Order.push_back (((NameRecord *) Record)->Key);
    E = Next;
  }
  EXPECT_EQ (Order, (std::vector<std::u16string>{u"A", u"b", u"c"}));
  EXPECT_EQ (Duplicates, (std::vector<std::u16string>{u"a"}));
  EXPECT_TRUE (OrderedCollectionIsEmpty (Collection));
  OrderedCollectionUninit (Collection);
}

// --- The primitives ---------------------------------------------------------

struct Forest {
  // Zeroed nodes have NULL links and, since RB_TREE_RED is 0, are all red. That does no harm, as
  // neighbour steps and rotations never look at colours.
  RB_TREE_NODE Nodes[8] = {};
  RB_TREE_NODE *Root = nullptr;
  // Hangs Child below Parent on the given side.
  void Link (int Parent, int Child, bool Left) {
    (Left ? Nodes[Parent].Left : Nodes[Parent].Right) = &Nodes[Child];
    // Both directions are set, since the primitives follow child links down and Parent links up.
    Nodes[Child].Parent = &Nodes[Parent];
  }
};

TEST (RbTreePrimitives, SuccessorWalksInKeyOrder) {
  /*        3
   *      /   \
   *     1     5
   *    / \   / \
   *   0   2 4   6
   */
  Forest F;
  F.Root = &F.Nodes[3];
  F.Link (3, 1, true), F.Link (3, 5, false), F.Link (1, 0, true), F.Link (1, 2, false);
  F.Link (5, 4, true), F.Link (5, 6, false);
  // Node numbers equal key order, so each neighbour is one index away. Stepping on from 1 goes
  // down to 2; stepping on from 2, which has no right child, climbs past 1 to 3.
  for (int Index = 0; Index < 6; Index++) {
    EXPECT_EQ (RbTreeSuccessor (&F.Nodes[Index]), &F.Nodes[Index + 1]) << Index;
    EXPECT_EQ (RbTreePredecessor (&F.Nodes[Index + 1]), &F.Nodes[Index]) << Index;
  }
  EXPECT_EQ (RbTreeSuccessor (&F.Nodes[6]), nullptr);
  EXPECT_EQ (RbTreePredecessor (&F.Nodes[0]), nullptr);
  EXPECT_EQ (RbTreeSuccessor (nullptr), nullptr);
  EXPECT_EQ (RbTreePredecessor (nullptr), nullptr);
}

TEST (RbTreePrimitives, RotationsAtTheRootReplaceItAndFixEveryLink) {
  /*     P              R
   *    / \            / \
   *   a   R    ->    P   c
   *      / \        / \
   *     b   c      a   b
   */
  Forest F;
  // Indexes into Nodes, named after the drawing above.
  enum { P, R, A, B, C };
  F.Root = &F.Nodes[P];
  F.Link (P, A, true), F.Link (P, R, false), F.Link (R, B, true), F.Link (R, C, false);
  RbTreeRotateLeft (&F.Nodes[P], &F.Root);
  EXPECT_EQ (F.Root, &F.Nodes[R]);
  EXPECT_EQ (F.Nodes[R].Parent, nullptr);
  EXPECT_EQ (F.Nodes[R].Left, &F.Nodes[P]);
  EXPECT_EQ (F.Nodes[R].Right, &F.Nodes[C]);
  EXPECT_EQ (F.Nodes[P].Parent, &F.Nodes[R]);
  EXPECT_EQ (F.Nodes[P].Left, &F.Nodes[A]);
  EXPECT_EQ (F.Nodes[P].Right, &F.Nodes[B]);
  // The subtree that changes sides needs its Parent link updated as well as the child link that
  // points to it.
  EXPECT_EQ (F.Nodes[B].Parent, &F.Nodes[P]) << "the moved subtree's parent";

  // The opposite rotation on the new root undoes the first, so the original shape is expected
  // again.
  RbTreeRotateRight (&F.Nodes[R], &F.Root);  // back again
  EXPECT_EQ (F.Root, &F.Nodes[P]);
  EXPECT_EQ (F.Nodes[P].Parent, nullptr);
  EXPECT_EQ (F.Nodes[P].Right, &F.Nodes[R]);
  EXPECT_EQ (F.Nodes[R].Left, &F.Nodes[B]);
  EXPECT_EQ (F.Nodes[B].Parent, &F.Nodes[R]);
}

// Here the pivot has a parent, so that parent's child link must change and Root must stay as it
// is.
TEST (RbTreePrimitives, RotationBelowTheRootRelinksTheParent) {
  Forest F;
  enum { Top, P, R };
  F.Root = &F.Nodes[Top];
  F.Link (Top, P, false), F.Link (P, R, false);
  RbTreeRotateLeft (&F.Nodes[P], &F.Root);
  EXPECT_EQ (F.Root, &F.Nodes[Top]);
  EXPECT_EQ (F.Nodes[Top].Right, &F.Nodes[R]);
  EXPECT_EQ (F.Nodes[R].Parent, &F.Nodes[Top]);
  EXPECT_EQ (F.Nodes[R].Left, &F.Nodes[P]);
  // The rising node had no left child to hand over, so P ends up with no right child.
  EXPECT_EQ (F.Nodes[P].Right, nullptr);
}

// The insert and removal repairs test uncles, siblings and nephews that may be NULL, and rely on
// this answer instead of checking first.
TEST (RbTreePrimitives, MissingChildrenCountAsBlack) {
  RB_TREE_NODE Red = {}, Black = {};
  Red.Color = RB_TREE_RED;
  Black.Color = RB_TREE_BLACK;
  EXPECT_TRUE (RbTreeIsBlack (nullptr));
  EXPECT_TRUE (RbTreeIsBlack (&Black));
  EXPECT_FALSE (RbTreeIsBlack (&Red));
}

}  // namespace
