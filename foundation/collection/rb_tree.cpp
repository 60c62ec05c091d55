// The red-black tree's primitive steps: neighbours in key order, the two
// rotations and the colour test.
#include "foundation/collection/ordered_collection.h"

RB_TREE_NODE *RbTreeSuccessor (const RB_TREE_NODE *Node) {
  if (Node == NULL) {
    return NULL;
  }
  if (Node->Right != NULL) {
    const RB_TREE_NODE *Walker = Node->Right;
    while (Walker->Left != NULL) {
      Walker = Walker->Left;
    }
    return (RB_TREE_NODE *) Walker;
  }
  // The nearest ancestor of which Node lies in the left subtree.
  const RB_TREE_NODE *Child = Node;
  const RB_TREE_NODE *Parent = Node->Parent;
  while ((Parent != NULL) && (Child == Parent->Right)) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return (RB_TREE_NODE *) Parent;
}

RB_TREE_NODE *RbTreePredecessor (const RB_TREE_NODE *Node) {
  if (Node == NULL) {
    return NULL;
  }
  if (Node->Left != NULL) {
    const RB_TREE_NODE *Walker = Node->Left;
    while (Walker->Right != NULL) {
      Walker = Walker->Right;
    }
    return (RB_TREE_NODE *) Walker;
  }
  const RB_TREE_NODE *Child = Node;
  const RB_TREE_NODE *Parent = Node->Parent;
  while ((Parent != NULL) && (Child == Parent->Left)) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return (RB_TREE_NODE *) Parent;
}

namespace {

// Puts NewChild where OldChild hung below Parent (or at the root).
VOID ReplaceChild (RB_TREE_NODE *Parent, const RB_TREE_NODE *OldChild, RB_TREE_NODE *NewChild,
                   RB_TREE_NODE **Root) {
  if (Parent == NULL) {
    *Root = NewChild;
  } else if (Parent->Left == OldChild) {
    Parent->Left = NewChild;
  } else {
    Parent->Right = NewChild;
  }
}

}  // namespace

VOID RbTreeRotateLeft (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root) {
  RB_TREE_NODE *Right = Pivot->Right;
  Pivot->Right = Right->Left;
  if (Right->Left != NULL) {
    Right->Left->Parent = Pivot;
  }
  Right->Parent = Pivot->Parent;
  ReplaceChild (Pivot->Parent, Pivot, Right, Root);
  Right->Left = Pivot;
  Pivot->Parent = Right;
}

VOID RbTreeRotateRight (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root) {
  RB_TREE_NODE *Left = Pivot->Left;
  Pivot->Left = Left->Right;
  if (Left->Right != NULL) {
    Left->Right->Parent = Pivot;
  }
  Left->Parent = Pivot->Parent;
  ReplaceChild (Pivot->Parent, Pivot, Left, Root);
  Left->Right = Pivot;
  Pivot->Parent = Left;
}

BOOLEAN RbTreeIsBlack (const RB_TREE_NODE *Node) {
  return (Node == NULL) || (Node->Color == RB_TREE_BLACK);
}
