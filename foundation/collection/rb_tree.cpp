// The red-black tree's primitive steps: neighbours in key order, the two
// rotations and the colour test.  Each pair of mirror images is one routine
// over the two child links.
#include "foundation/collection/rb_tree_internal.h"

namespace rb_tree_internal {

RB_TREE_NODE *Neighbour (const RB_TREE_NODE *Node, Link Toward, Link Away) {
  if (Node == NULL) {
    return NULL;
  }
  if (Node->*Toward != NULL) {
    const RB_TREE_NODE *Walker = Node->*Toward;
    while (Walker->*Away != NULL) {
      Walker = Walker->*Away;
    }
    return (RB_TREE_NODE *) Walker;
  }
  // The nearest ancestor that has Node on its Away side.
  const RB_TREE_NODE *Child = Node;
  const RB_TREE_NODE *Parent = Node->Parent;
  while ((Parent != NULL) && (Child == Parent->*Toward)) {
    Child = Parent;
    Parent = Parent->Parent;
  }
  return (RB_TREE_NODE *) Parent;
}

VOID Rotate (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root, Link Near, Link Far) {
  RB_TREE_NODE *Riser = Pivot->*Far;
  Pivot->*Far = Riser->*Near;
  if (Riser->*Near != NULL) {
    (Riser->*Near)->Parent = Pivot;
  }
  Riser->Parent = Pivot->Parent;
  if (Pivot->Parent == NULL) {
    *Root = Riser;
  } else if (Pivot->Parent->Left == Pivot) {
    Pivot->Parent->Left = Riser;
  } else {
    Pivot->Parent->Right = Riser;
  }
  Riser->*Near = Pivot;
  Pivot->Parent = Riser;
}

}  // namespace rb_tree_internal

using namespace rb_tree_internal;

RB_TREE_NODE *RbTreeSuccessor (const RB_TREE_NODE *Node) {
  return Neighbour (Node, &RB_TREE_NODE::Right, &RB_TREE_NODE::Left);
}

RB_TREE_NODE *RbTreePredecessor (const RB_TREE_NODE *Node) {
  return Neighbour (Node, &RB_TREE_NODE::Left, &RB_TREE_NODE::Right);
}

VOID RbTreeRotateLeft (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root) {
  Rotate (Pivot, Root, &RB_TREE_NODE::Left, &RB_TREE_NODE::Right);
}

VOID RbTreeRotateRight (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root) {
  Rotate (Pivot, Root, &RB_TREE_NODE::Right, &RB_TREE_NODE::Left);
}

BOOLEAN RbTreeIsBlack (const RB_TREE_NODE *Node) {
  return (Node == NULL) || (Node->Color == RB_TREE_BLACK);
}
