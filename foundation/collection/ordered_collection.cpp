// The ordered collection over the red-black tree primitives: insertion with
// its re-colouring, removal with its repair, lookup and iteration.
#include "foundation/collection/rb_tree_internal.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"

using namespace rb_tree_internal;

// Keeps caller-owned records in sorted order in a red-black tree whose nodes come from pool.
// Insertion walks down with UserStructCompare, hangs a red node where the walk ends, then
// recolours and rotates upwards; deletion unhooks a node and repairs the tree if a black one was
// lost. Lookup takes the same path down with KeyCompare, so the two comparisons must agree on the
// order. A collection has to be emptied entry by entry before it is given up.
ORDERED_COLLECTION *OrderedCollectionInit (ORDERED_COLLECTION_USER_COMPARE UserStructCompare,
                                           ORDERED_COLLECTION_KEY_COMPARE KeyCompare) {
  ORDERED_COLLECTION *Collection = (ORDERED_COLLECTION *) PoolAlloc (sizeof (ORDERED_COLLECTION));
  if (Collection == NULL) {
    return NULL;
  }
  Collection->Root = NULL;
  Collection->UserStructCompare = UserStructCompare;
  Collection->KeyCompare = KeyCompare;
  return Collection;
}

BOOLEAN OrderedCollectionIsEmpty (const ORDERED_COLLECTION *Collection) {
  return Collection->Root == NULL;
}

VOID OrderedCollectionUninit (ORDERED_COLLECTION *Collection) {
  ASSERT_AS (OrderedCollectionIsEmpty (Collection), "OrderedCollectionIsEmpty (Collection)");
  // Releases the collection's own block only; nodes are freed one at a time by
  // OrderedCollectionDelete.
  PoolFree (Collection);
}

VOID *OrderedCollectionUserStruct (const ORDERED_COLLECTION_ENTRY *Entry) {
  return Entry->UserStruct;
}

ORDERED_COLLECTION_ENTRY *OrderedCollectionFind (const ORDERED_COLLECTION *Collection, const VOID *StandaloneKey) {
  RB_TREE_NODE *Node = Collection->Root;
  while (Node != NULL) {
    INTN Result = Collection->KeyCompare (StandaloneKey, Node->UserStruct);
    if (Result == 0) {
      return Node;
    }
    Node = (Result < 0) ? Node->Left : Node->Right;
  }
  return NULL;
}

ORDERED_COLLECTION_ENTRY *OrderedCollectionMin (const ORDERED_COLLECTION *Collection) {
  RB_TREE_NODE *Node = Collection->Root;
  while ((Node != NULL) && (Node->Left != NULL)) {
    Node = Node->Left;
  }
  return Node;
}

ORDERED_COLLECTION_ENTRY *OrderedCollectionMax (const ORDERED_COLLECTION *Collection) {
  RB_TREE_NODE *Node = Collection->Root;
  while ((Node != NULL) && (Node->Right != NULL)) {
    Node = Node->Right;
  }
  return Node;
}

ORDERED_COLLECTION_ENTRY *OrderedCollectionNext (const ORDERED_COLLECTION_ENTRY *Entry) {
  return RbTreeSuccessor (Entry);
}

ORDERED_COLLECTION_ENTRY *OrderedCollectionPrev (const ORDERED_COLLECTION_ENTRY *Entry) {
  return RbTreePredecessor (Entry);
}

RETURN_STATUS OrderedCollectionInsert (ORDERED_COLLECTION *Collection, ORDERED_COLLECTION_ENTRY **Entry,
                                       VOID *UserStruct) {
  RB_TREE_NODE *Parent = NULL;
  // Read after the loop only when Parent is set, and by then it holds the comparison against
  // Parent.
  INTN Result = 0;
  for (RB_TREE_NODE *Walker = Collection->Root; Walker != NULL;) {
    Result = Collection->UserStructCompare (UserStruct, Walker->UserStruct);
    if (Result == 0) {
      if (Entry != NULL) {
        *Entry = Walker;
      }
      return RETURN_ALREADY_STARTED;
    }
    Parent = Walker;
    Walker = (Result < 0) ? Walker->Left : Walker->Right;
  }

  // Allocated after the walk, so a duplicate costs no pool and a failed allocation leaves both the
  // tree and *Entry as they were.
  RB_TREE_NODE *Node = (RB_TREE_NODE *) PoolAlloc (sizeof (RB_TREE_NODE));
  if (Node == NULL) {
    return RETURN_OUT_OF_RESOURCES;
  }
  Node->UserStruct = UserStruct;
  Node->Parent = Parent;
  Node->Left = NULL;
  Node->Right = NULL;
  // A red node leaves every black height unchanged; the one rule it can break is that a red node
  // has no red child.
  Node->Color = RB_TREE_RED;
  if (Parent == NULL) {
    Collection->Root = Node;
  } else if (Result < 0) {
    Parent->Left = Node;
  } else {
    Parent->Right = Node;
  }
  if (Entry != NULL) {
    *Entry = Node;
  }

  // Repair red-red: a red uncle moves the problem two levels up; a black
  // uncle ends it with one or two rotations.
  RB_TREE_NODE **Root = &Collection->Root;
  RB_TREE_NODE *Current = Node;
  while ((Current != *Root) && !RbTreeIsBlack (Current->Parent)) {
    RB_TREE_NODE *Up = Current->Parent;
    RB_TREE_NODE *Grand = Up->Parent;  // exists: a red node is never the root
    Link Side = (Up == Grand->Left) ? &RB_TREE_NODE::Left : &RB_TREE_NODE::Right;
    Link Other = Opposite (Side);
    RB_TREE_NODE *Uncle = Grand->*Other;
    if (!RbTreeIsBlack (Uncle)) {
      Up->Color = RB_TREE_BLACK;
      Uncle->Color = RB_TREE_BLACK;
      Grand->Color = RB_TREE_RED;
      // Grand is now red and may clash with its own parent. If it is the root, the loop ends and
      // the final recolouring turns it black again.
      Current = Grand;
      continue;
    }
    // Current is the inner grandchild, so Up is rotated first to make the two reds a straight
    // line. Inserting 3, 1, 2: rotating 1 puts 2 above it, then rotating 3 leaves 2 on top of 1
    // and 3.
    if (Current == Up->*Other) {
      Current = Up;
      Rotate (Current, Root, Side, Other);
      Up = Current->Parent;
    }
    Up->Color = RB_TREE_BLACK;
    Grand->Color = RB_TREE_RED;
    Rotate (Grand, Root, Other, Side);
  }
  (*Root)->Color = RB_TREE_BLACK;
  return RETURN_SUCCESS;
}

namespace {

// Puts Replacement (possibly NULL) where Node hangs.
VOID Transplant (RB_TREE_NODE **Root, RB_TREE_NODE *Node, RB_TREE_NODE *Replacement) {
  // Node's own links are left alone, so OrderedCollectionDelete can still read Entry's children
  // after this call.
  if (Node->Parent == NULL) {
    *Root = Replacement;
  } else if (Node == Node->Parent->Left) {
    Node->Parent->Left = Replacement;
  } else {
    Node->Parent->Right = Replacement;
  }
  if (Replacement != NULL) {
    Replacement->Parent = Node->Parent;
  }
}

// Restores the black heights after a black node was removed above Child
// (possibly NULL) under Parent.  The sibling of a missing child always
// exists, since the removed node's side had a black height of at least one.
VOID RepairAfterRemoval (RB_TREE_NODE **Root, RB_TREE_NODE *Child, RB_TREE_NODE *Parent) {
  // Child's side is one black short. A red Child ends the loop because painting it black makes up
  // the loss; at the root there is no other side to differ from. Deleting the last node gives a
  // NULL Child equal to the NULL root, so Parent is not touched.
  while ((Child != *Root) && RbTreeIsBlack (Child)) {
    Link Side = (Child == Parent->Left) ? &RB_TREE_NODE::Left : &RB_TREE_NODE::Right;
    Link Other = Opposite (Side);
    RB_TREE_NODE *Sibling = Parent->*Other;
    // A red sibling has black children, so this rotation gives Child a black sibling and the cases
    // below can apply.
    if (!RbTreeIsBlack (Sibling)) {
      Sibling->Color = RB_TREE_BLACK;
      Parent->Color = RB_TREE_RED;
      Rotate (Parent, Root, Side, Other);
      Sibling = Parent->*Other;
    }
    if (RbTreeIsBlack (Sibling->Left) && RbTreeIsBlack (Sibling->Right)) {
      // Takes one black off the sibling's side too, which evens out the two sides but leaves all
      // of Parent's subtree one short, so the repair moves up.
      Sibling->Color = RB_TREE_RED;
      Child = Parent;
      Parent = Child->Parent;
      continue;
    }
    // Only the near nephew is red. Rotating Sibling moves the red to the far side, where the last
    // rotation needs it.
    if (RbTreeIsBlack (Sibling->*Other)) {
      (Sibling->*Side)->Color = RB_TREE_BLACK;
      Sibling->Color = RB_TREE_RED;
      Rotate (Sibling, Root, Other, Side);
      Sibling = Parent->*Other;
    }
    // Sibling rises into Parent's place and takes its colour, so nothing above sees a change,
    // while the blackened Parent adds the missing black on Child's side.
    Sibling->Color = Parent->Color;
    Parent->Color = RB_TREE_BLACK;
    (Sibling->*Other)->Color = RB_TREE_BLACK;
    Rotate (Parent, Root, Side, Other);
    // Ends the loop, as the heights are now equal.
    Child = *Root;
  }
  if (Child != NULL) {
    Child->Color = RB_TREE_BLACK;
  }
}

}  // namespace

VOID OrderedCollectionDelete (ORDERED_COLLECTION *Collection, ORDERED_COLLECTION_ENTRY *Entry, VOID **UserStruct) {
  RB_TREE_NODE **Root = &Collection->Root;
  RB_TREE_NODE *Child;
  RB_TREE_NODE *ChildParent;
  UINT32 RemovedColor = Entry->Color;

  if (Entry->Left == NULL) {
    Child = Entry->Right;
    ChildParent = Entry->Parent;
    Transplant (Root, Entry, Entry->Right);
  } else if (Entry->Right == NULL) {
    Child = Entry->Left;
    ChildParent = Entry->Parent;
    Transplant (Root, Entry, Entry->Left);
  } else {
    // Two children: the successor node itself moves into Entry's place, so
    // no record changes node and other entry pointers stay valid.
    RB_TREE_NODE *Next = Entry->Right;
    while (Next->Left != NULL) {
      Next = Next->Left;
    }
    // Next will take over Entry's colour, so the colour lost from the tree is the one at Next's
    // old place.
    RemovedColor = Next->Color;
    Child = Next->Right;
    // Next keeps its right subtree when it moves up, so Child still hangs under Next. Relinking as
    // in the other branch would make Next its own right child.
    if (Next->Parent == Entry) {
      ChildParent = Next;
    } else {
      // Must be read before Next is moved and its Parent changes. If Entry 2 has right child 5,
      // and 5 has left child 3 with right child 4, then Next is 3, Child is 4 and ChildParent is
      // 5.
      ChildParent = Next->Parent;
      Transplant (Root, Next, Next->Right);
      Next->Right = Entry->Right;
      Next->Right->Parent = Next;
    }
    Transplant (Root, Entry, Next);
    Next->Left = Entry->Left;
    Next->Left->Parent = Next;
    Next->Color = Entry->Color;
  }
  if (RemovedColor == RB_TREE_BLACK) {
    // ChildParent is passed separately because a NULL Child has no Parent link to follow.
    RepairAfterRemoval (Root, Child, ChildParent);
  }

  if (UserStruct != NULL) {
    *UserStruct = Entry->UserStruct;
  }
  PoolFree (Entry);
}
