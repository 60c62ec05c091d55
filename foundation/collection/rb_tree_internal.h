// The tree steps written once over a pair of child links, so that every
// mirror-image case (left and right) is the same code.
#pragma once

#include "foundation/collection/ordered_collection.h"

namespace rb_tree_internal {

using Link = RB_TREE_NODE *RB_TREE_NODE::*;

inline Link Opposite (Link Side) {
  return (Side == &RB_TREE_NODE::Left) ? &RB_TREE_NODE::Right : &RB_TREE_NODE::Left;
}

// The next node when walking toward Toward: the outermost Away descendant
// of the Toward child, else the nearest ancestor with Node on its Away side.
RB_TREE_NODE *Neighbour (const RB_TREE_NODE *Node, Link Toward, Link Away);

// Pivot's Far child takes its place and Pivot becomes that child's Near
// child; the rising child's Near subtree moves to Pivot's Far side.
VOID Rotate (RB_TREE_NODE *Pivot, RB_TREE_NODE **Root, Link Near, Link Far);

}  // namespace rb_tree_internal
