// Keyed map and list helpers.
#include "net/ip/netlib/net_map.h"

#include "net/ip/netlib/net_support.h"

namespace {

// Stores key and value pairs in pool items that sit on one of two linked lists, Used for live
// pairs and Recycled for spare ones. Append takes a spare item, refilling that list first when it
// is empty, and both removals go through Recycle, so Count has to change with each move on or off
// Used. Lookups walk Used from its oldest item, which makes them linear in the size of the map.
// NetKeyMapInit has to come first, because an empty list is a head that points at itself.
NET_KEY_MAP_ITEM *ItemOf (LIST_ENTRY *Node) {
  return BASE_CR (Node, NET_KEY_MAP_ITEM, Link);
}

// Unlinks an item from Used and keeps it for reuse.
VOID *Recycle (NET_KEY_MAP *Map, NET_KEY_MAP_ITEM *Item) {
  // An item has a single Link, so it must leave Used before it can join Recycled. Its Key survives
  // the move and can still be returned.
  ListUnlinkNode (&Item->Link);
  Map->Count--;
  ListInsertAtHead (&Map->Recycled, &Item->Link);
  return Item->Key;
}

VOID FreeAll (LIST_ENTRY *Head, UINTN *Count) {
  while (!IsListEmpty (Head)) {
    LIST_ENTRY *Node = GetFirstNode (Head);
    ListUnlinkNode (Node);
    PoolFree (ItemOf (Node));
    // Clean passes a counter only for Used, because Count leaves out spare items.
    if (Count != NULL) {
      (*Count)--;
    }
  }
}

}  // namespace

VOID NetKeyMapInit (NET_KEY_MAP *Map) {
  NET_CHECK (Map != NULL, return);
  ListHeadInit (&Map->Used);
  ListHeadInit (&Map->Recycled);
  Map->Count = 0;
}

VOID NetKeyMapClean (NET_KEY_MAP *Map) {
  NET_CHECK (Map != NULL, return);
  FreeAll (&Map->Used, &Map->Count);
  ASSERT ((Map->Count == 0) && IsListEmpty (&Map->Used));
  FreeAll (&Map->Recycled, NULL);
  ASSERT (IsListEmpty (&Map->Recycled));
  Map->Count = 0;
}

BOOLEAN NetKeyMapIsEmpty (const NET_KEY_MAP *Map) {
  NET_CHECK (Map != NULL, return TRUE);
  return (BOOLEAN) (Map->Count == 0);
}

UINTN NetKeyMapCount (const NET_KEY_MAP *Map) {
  NET_CHECK (Map != NULL, return 0);
  return Map->Count;
}

EFI_STATUS NetKeyMapAppend (NET_KEY_MAP *Map, VOID *Key, VOID *Value) {
  NET_CHECK ((Map != NULL) && (Key != NULL), return EFI_INVALID_PARAMETER);

  if (IsListEmpty (&Map->Recycled)) {
    for (UINTN Index = 0; Index < NET_KEY_MAP_REFILL; Index++) {
      NET_KEY_MAP_ITEM *Item = (NET_KEY_MAP_ITEM *) PoolAllocZeroed (sizeof (NET_KEY_MAP_ITEM));
      if (Item == NULL) {
        // A partial refill is enough: if ten allocations succeed and the eleventh fails, one item
        // serves this call and nine stay spare.
        if (Index == 0) {
          return EFI_OUT_OF_RESOURCES;
        }
        break;
      }
      ListInsertAtHead (&Map->Recycled, &Item->Link);
    }
  }

  LIST_ENTRY *Node = GetFirstNode (&Map->Recycled);
  ListUnlinkNode (Node);
  NET_KEY_MAP_ITEM *Item = ItemOf (Node);
  Item->Key = Key;
  Item->Value = Value;
  ListInsertAtTail (&Map->Used, &Item->Link);
  Map->Count++;
  return EFI_SUCCESS;
}

NET_KEY_MAP_ITEM *NetKeyMapFind (NET_KEY_MAP *Map, const VOID *Key) {
  NET_CHECK (Map != NULL, return NULL);
  for (LIST_ENTRY *Node = GetFirstNode (&Map->Used); !ListIsHead (&Map->Used, Node); Node = ListNextNode (&Map->Used, Node)) {
    // Append accepts duplicate keys, so the oldest of several equal ones is found.
    if (ItemOf (Node)->Key == Key) {
      return ItemOf (Node);
    }
  }
  return NULL;
}

BOOLEAN NetItemInMap (NET_KEY_MAP *Map, const NET_KEY_MAP_ITEM *Item) {
  NET_CHECK (Map != NULL, return FALSE);
  for (LIST_ENTRY *Node = GetFirstNode (&Map->Used); !ListIsHead (&Map->Used, Node); Node = ListNextNode (&Map->Used, Node)) {
    // Only addresses are compared; Item itself is not read.
    if (ItemOf (Node) == Item) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS NetKeyMapIterate (NET_KEY_MAP *Map, NET_KEY_MAP_CALLBACK CallBack, VOID *Arg) {
  NET_CHECK ((Map != NULL) && (CallBack != NULL), return EFI_INVALID_PARAMETER);

  LIST_ENTRY *Node = GetFirstNode (&Map->Used);
  while (!ListIsHead (&Map->Used, Node)) {
    // Taken first: the callback may remove the current item.
    LIST_ENTRY *Next = ListNextNode (&Map->Used, Node);
    // The callback must leave the following item in Used. Once recycled, the saved Next would lead
    // the walk along the other list, away from the head it tests for.
    EFI_STATUS Status = CallBack (Map, ItemOf (Node), Arg);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Node = Next;
  }
  return EFI_SUCCESS;
}

VOID *NetKeyMapRemoveHead (NET_KEY_MAP *Map) {
  NET_CHECK (Map != NULL, return NULL);
  NET_CHECK (!IsListEmpty (&Map->Used), return NULL);
  return Recycle (Map, ItemOf (GetFirstNode (&Map->Used)));
}

VOID *NetKeyMapRemoveItem (NET_KEY_MAP *Map, NET_KEY_MAP_ITEM *Item) {
  NET_CHECK ((Map != NULL) && (Item != NULL), return NULL);
  // Recycling an item that is not in Used would put Count out of step, so membership is checked
  // first, at the cost of a walk.
  NET_CHECK (NetItemInMap (Map, Item), return NULL);
  return Recycle (Map, Item);
}

LIST_ENTRY *NetListPopHead (LIST_ENTRY *Head) {
  NET_CHECK (Head != NULL, return NULL);
  // Empty is an ordinary result here, not a failed check as in NetKeyMapRemoveHead.
  if (IsListEmpty (Head)) {
    return NULL;
  }
  LIST_ENTRY *First = GetFirstNode (Head);
  ListUnlinkNode (First);
  First->ForwardLink = NULL;
  First->BackLink = NULL;
  return First;
}

VOID NetListInsertBefore (LIST_ENTRY *Post, LIST_ENTRY *New) {
  NET_CHECK ((Post != NULL) && (New != NULL), return);
  // Inserting at the tail of a list whose head is Post puts New before it.
  ListInsertAtTail (Post, New);
}
