// Intrusive, circular, doubly linked lists of LIST_NODE.
//
// A head is a node that belongs to no record; an empty list is a head linked
// to itself.  The routines keep no counts and allocate nothing; the owner of
// a list provides its locking.  A walk runs from GetFirstNode (Head) with
// ListNextNode until ListIsHead answers TRUE; to remove the current node
// during a walk, take its successor from ListUnlinkNode.
#pragma once

#include "uefi/types.h"

// Asserts that List and both its links are not NULL; returns TRUE.  The whole
// list is not walked.
BOOLEAN InternalBaseLibIsListValid (const LIST_NODE *List);

// Links the head to itself; returns it.
LIST_NODE *ListHeadInit (LIST_NODE *ListHead);

// Links Entry right after the head (first) or right before it (last).
// Both return the head.
LIST_NODE *ListInsertAtHead (LIST_NODE *ListHead, LIST_NODE *Entry);
LIST_NODE *ListInsertAtTail (LIST_NODE *ListHead, LIST_NODE *Entry);

// The first node, or the head itself when the list is empty.
LIST_NODE *GetFirstNode (const LIST_NODE *List);

// The node after / before Node.
LIST_NODE *ListNextNode (const LIST_NODE *List, const LIST_NODE *Node);
LIST_NODE *ListPrevNode (const LIST_NODE *List, const LIST_NODE *Node);

BOOLEAN IsListEmpty (const LIST_NODE *ListHead);

// TRUE when Node is the head, the end of a walk.
BOOLEAN ListIsHead (const LIST_NODE *List, const LIST_NODE *Node);

// Unlinks Entry and returns the node that followed it.  Entry's own links are
// left as they were.  A node linked to itself cannot be removed.
LIST_NODE *ListUnlinkNode (LIST_NODE *Entry);

// Exchanges the places of two nodes of one list; returns SecondEntry.
LIST_NODE *ListSwapNodes (LIST_NODE *FirstEntry, LIST_NODE *SecondEntry);
