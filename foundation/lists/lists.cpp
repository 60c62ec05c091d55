// Linked-list routines.
//
// Every check is an assertion.  Behind each one the routine also refuses to
// follow a NULL link, so a debugger that lets a failed check continue does
// not turn it into a fault.
#include "foundation/lists/lists.h"

#include "foundation/debug/debug.h"

/** TRUE when Node and both its links may be followed. **/
static BOOLEAN Usable (const LIST_NODE *Node) {
  return (BOOLEAN) ((Node != NULL) && (Node->ForwardLink != NULL) && (Node->BackLink != NULL));
}

BOOLEAN InternalBaseLibIsListValid (const LIST_NODE *List) {
  ASSERT_AS (List != NULL, "List != ((void *) 0)");
  if (List == NULL) {
    return TRUE;
  }
  ASSERT_AS (List->ForwardLink != NULL, "List->ForwardLink != ((void *) 0)");
  ASSERT_AS (List->BackLink != NULL, "List->BackLink != ((void *) 0)");
  return TRUE;
}

LIST_NODE *ListHeadInit (LIST_NODE *ListHead) {
  ASSERT_AS (ListHead != NULL, "ListHead != ((void *) 0)");
  if (ListHead != NULL) {
    ListHead->ForwardLink = ListHead;
    ListHead->BackLink = ListHead;
  }
  return ListHead;
}

LIST_NODE *ListInsertAtHead (LIST_NODE *ListHead, LIST_NODE *Entry) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  if (!Usable (ListHead) || (Entry == NULL)) {
    return ListHead;
  }
  LIST_NODE *Next = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink = Next;
  Next->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_NODE *ListInsertAtTail (LIST_NODE *ListHead, LIST_NODE *Entry) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  if (!Usable (ListHead) || (Entry == NULL)) {
    return ListHead;
  }
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_NODE *GetFirstNode (const LIST_NODE *List) {
  ASSERT (InternalBaseLibIsListValid (List));
  if (List == NULL) {
    return NULL;
  }
  return List->ForwardLink;
}

LIST_NODE *ListNextNode (const LIST_NODE *List, const LIST_NODE *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  if (Node == NULL) {
    return NULL;
  }
  return Node->ForwardLink;
}

LIST_NODE *ListPrevNode (const LIST_NODE *List, const LIST_NODE *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  if (Node == NULL) {
    return NULL;
  }
  return Node->BackLink;
}

BOOLEAN IsListEmpty (const LIST_NODE *ListHead) {
  ASSERT (InternalBaseLibIsListValid (ListHead));
  if (ListHead == NULL) {
    return TRUE;
  }
  return (BOOLEAN) (ListHead->ForwardLink == ListHead);
}

BOOLEAN ListIsHead (const LIST_NODE *List, const LIST_NODE *Node) {
  ASSERT (InternalBaseLibIsListValid (List));
  return (BOOLEAN) (List == Node);
}

LIST_NODE *ListUnlinkNode (LIST_NODE *Entry) {
  ASSERT (!IsListEmpty (Entry));
  if (!Usable (Entry)) {
    return NULL;
  }
  // A self-linked node falls through harmlessly: its neighbours are itself.
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_NODE *ListSwapNodes (LIST_NODE *FirstEntry, LIST_NODE *SecondEntry) {
  ASSERT (InternalBaseLibIsListValid (FirstEntry));
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  if (!Usable (FirstEntry) || !Usable (SecondEntry)) {
    return SecondEntry;
  }

  LIST_NODE *Next = ListUnlinkNode (FirstEntry);

  // First sat right after Second: put it back before Second.
  if (Next->BackLink == SecondEntry) {
    ListInsertAtTail (SecondEntry, FirstEntry);
    return SecondEntry;
  }

  ListInsertAtHead (SecondEntry, FirstEntry);
  // First sat right before Second: putting it after Second was the swap.
  if (Next == SecondEntry) {
    return SecondEntry;
  }

  // Apart: Second goes where First was, before First's old successor.
  ListUnlinkNode (SecondEntry);
  ListInsertAtTail (Next, SecondEntry);
  return SecondEntry;
}
