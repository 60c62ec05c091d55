// The ordered collection: a red-black tree of pool nodes that point at the
// caller's records, ordered by a caller-supplied comparison.  The shell uses
// it to sort file lists.
//
// The caller owns the records; the collection owns its nodes.  Entry
// pointers stay valid until their own entry is deleted: removing one entry
// relinks nodes and never moves a record from one node to another, so an
// iteration may fetch the next entry and then delete the current one.
#pragma once

#include "uefi/types.h"

#define RB_TREE_RED   0
#define RB_TREE_BLACK 1

struct RB_TREE_NODE {
  VOID *UserStruct;
  RB_TREE_NODE *Parent;
  RB_TREE_NODE *Left;
  RB_TREE_NODE *Right;
  UINT32 Color;  // RB_TREE_RED or RB_TREE_BLACK
};

// Orders two records: negative, zero or positive as the first sorts before,
// with or after the second.
typedef INTN (EFIAPI *ORDERED_COLLECTION_USER_COMPARE) (const VOID *UserStruct1, const VOID *UserStruct2);
// Orders a standalone key against a record, in the same order.
typedef INTN (EFIAPI *ORDERED_COLLECTION_KEY_COMPARE) (const VOID *StandaloneKey, const VOID *UserStruct);

struct RB_TREE {
  RB_TREE_NODE *Root;  // NULL when empty
  ORDERED_COLLECTION_USER_COMPARE UserStructCompare;
  ORDERED_COLLECTION_KEY_COMPARE KeyCompare;
};

typedef RB_TREE ORDERED_COLLECTION;
typedef RB_TREE_NODE ORDERED_COLLECTION_ENTRY;

// --- Tree primitives -------------------------------------------------------

// The next node in key order, NULL after the last node and for NULL.
RB_TREE_NODE *RbTreeSuccessor (const RB_TREE_NODE *Node);
// The previous node in key order, NULL before the first node and for NULL.
RB_TREE_NODE *RbTreePredecessor (const RB_TREE_NODE *Node);
// Pivot's right child takes Pivot's place; *Root is updated when Pivot was
// the root.  Pivot must have a right child.
VOID RbTreeRotateLeft (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root);
// The mirror image: Pivot's left child takes its place.
VOID RbTreeRotateRight (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root);
// TRUE for NULL (a missing child counts as black) and for a black node.
BOOLEAN RbTreeIsBlack (const RB_TREE_NODE *Node);

// --- The collection --------------------------------------------------------

// A new empty collection, or NULL when pool runs out.
ORDERED_COLLECTION *OrderedCollectionInit (ORDERED_COLLECTION_USER_COMPARE UserStructCompare,
                                           ORDERED_COLLECTION_KEY_COMPARE KeyCompare);
BOOLEAN OrderedCollectionIsEmpty (const ORDERED_COLLECTION *Collection);
// Frees an empty collection; a collection that still holds entries is an
// assertion ("OrderedCollectionIsEmpty (Collection)").
VOID OrderedCollectionUninit (ORDERED_COLLECTION *Collection);

// Adds UserStruct.  RETURN_SUCCESS with *Entry (optional) at the new entry;
// RETURN_ALREADY_STARTED when a record comparing equal is present, with
// *Entry at that entry and nothing added; RETURN_OUT_OF_RESOURCES with
// nothing changed.
RETURN_STATUS OrderedCollectionInsert (ORDERED_COLLECTION *Collection, ORDERED_COLLECTION_ENTRY **Entry,
                                       VOID *UserStruct);
// Removes Entry and frees its node; *UserStruct (optional) receives its
// record.
VOID OrderedCollectionDelete (ORDERED_COLLECTION *Collection, ORDERED_COLLECTION_ENTRY *Entry, VOID **UserStruct);

// The entry whose record compares equal to StandaloneKey, or NULL.
ORDERED_COLLECTION_ENTRY *OrderedCollectionFind (const ORDERED_COLLECTION *Collection, const VOID *StandaloneKey);
// First and last entries, NULL when empty.
ORDERED_COLLECTION_ENTRY *OrderedCollectionMin (const ORDERED_COLLECTION *Collection);
ORDERED_COLLECTION_ENTRY *OrderedCollectionMax (const ORDERED_COLLECTION *Collection);
// Neighbours in key order, NULL at the ends and for NULL.
ORDERED_COLLECTION_ENTRY *OrderedCollectionNext (const ORDERED_COLLECTION_ENTRY *Entry);
ORDERED_COLLECTION_ENTRY *OrderedCollectionPrev (const ORDERED_COLLECTION_ENTRY *Entry);
VOID *OrderedCollectionUserStruct (const ORDERED_COLLECTION_ENTRY *Entry);
