// The buffer-to-free list.
#include "shell/core/buffer_list.h"

#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

struct BUFFER_NODE {
  LIST_NODE Link;
  VOID *Buffer;
};

// The head points at itself, which is an empty list, so buffers can be added without a set-up
// call.
LIST_NODE mBufferToFree = {&mBufferToFree, &mBufferToFree};

}  // namespace

VOID *BufferToFreeAdd (VOID *Buffer) {
  if (Buffer == NULL) {
    return NULL;
  }
  BUFFER_NODE *Node = (BUFFER_NODE *) PoolAllocZeroed (sizeof (BUFFER_NODE));
  if (Node == NULL) {
    PoolFree (Buffer);
    return NULL;
  }
  Node->Buffer = Buffer;
  ListInsertAtTail (&mBufferToFree, &Node->Link);
  return Buffer;
}

VOID BufferToFreeListFree (VOID) {
  while (!IsListEmpty (&mBufferToFree)) {
    LIST_NODE *Link = GetFirstNode (&mBufferToFree);
    ListUnlinkNode (Link);
    BUFFER_NODE *Node = BASE_CR (Link, BUFFER_NODE, Link);
    PoolFree (Node->Buffer);
    PoolFree (Node);
  }
}

VOID BufferListSave (LIST_NODE *Saved) {
  ListHeadInit (Saved);
  // Without this return Saved would take over the links of an empty list, which point at
  // mBufferToFree itself.
  if (IsListEmpty (&mBufferToFree)) {
    return;
  }
  Saved->ForwardLink = mBufferToFree.ForwardLink;
  Saved->BackLink = mBufferToFree.BackLink;
  // The first and last nodes still point at the old head; they must point at Saved before the old
  // head is reset.
  Saved->ForwardLink->BackLink = Saved;
  Saved->BackLink->ForwardLink = Saved;
  ListHeadInit (&mBufferToFree);
}

VOID BufferListRestore (LIST_NODE *Saved) {
  // This must come first: the head's links are overwritten below, and nodes still on it would be
  // lost.
  BufferToFreeListFree ();
  if (IsListEmpty (Saved)) {
    return;
  }
  mBufferToFree.ForwardLink = Saved->ForwardLink;
  mBufferToFree.BackLink = Saved->BackLink;
  mBufferToFree.ForwardLink->BackLink = &mBufferToFree;
  mBufferToFree.BackLink->ForwardLink = &mBufferToFree;
  ListHeadInit (Saved);
}
