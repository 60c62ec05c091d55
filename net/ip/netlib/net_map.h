// The keyed map of the network drivers (tokens and notify events to their
// records) and two list helpers.  Keys are opaque pointers compared by
// identity; items move between the map and a recycled list and are freed
// only by NetKeyMapClean.
#pragma once

#include "uefi/types.h"

// Items allocated at once when the recycled list runs dry.
#define NET_KEY_MAP_REFILL 64

struct NET_KEY_MAP {
  LIST_ENTRY Used;      // items in the map, in insertion order
  LIST_ENTRY Recycled;  // free items, reused last-in first-out
  UINTN Count;          // items in Used
};

struct NET_KEY_MAP_ITEM {
  LIST_ENTRY Link;
  VOID *Key;
  VOID *Value;
};
static_assert (sizeof (NET_KEY_MAP_ITEM) == 32);

// Called for each item; an error stops the walk.  The callback may remove
// the item it is given.
typedef EFI_STATUS (EFIAPI *NET_KEY_MAP_CALLBACK) (NET_KEY_MAP *Map, NET_KEY_MAP_ITEM *Item, VOID *Arg);

VOID NetKeyMapInit (NET_KEY_MAP *Map);
VOID NetKeyMapClean (NET_KEY_MAP *Map);
BOOLEAN NetKeyMapIsEmpty (const NET_KEY_MAP *Map);
UINTN NetKeyMapCount (const NET_KEY_MAP *Map);

// OUT_OF_RESOURCES when no item can be had.
EFI_STATUS NetKeyMapAppend (NET_KEY_MAP *Map, VOID *Key, VOID *Value);

// The first item with this key, or NULL.
NET_KEY_MAP_ITEM *NetKeyMapFind (NET_KEY_MAP *Map, const VOID *Key);

// TRUE when Item is linked in the map.
BOOLEAN NetItemInMap (NET_KEY_MAP *Map, const NET_KEY_MAP_ITEM *Item);

EFI_STATUS NetKeyMapIterate (NET_KEY_MAP *Map, NET_KEY_MAP_CALLBACK CallBack, VOID *Arg);

// Both return the removed item's key.
VOID *NetKeyMapRemoveHead (NET_KEY_MAP *Map);
VOID *NetKeyMapRemoveItem (NET_KEY_MAP *Map, NET_KEY_MAP_ITEM *Item);

// Unlinks the first entry (its links cleared) or gives NULL for an empty list.
LIST_ENTRY *NetListPopHead (LIST_ENTRY *Head);

// Links New immediately before Post.
VOID NetListInsertBefore (LIST_ENTRY *Post, LIST_ENTRY *New);
