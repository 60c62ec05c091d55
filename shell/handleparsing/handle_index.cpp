// Handle numbers: the small numbers the driver-model commands show and take
// back.  The list is built from the database on first use, later handles are
// numbered on first sight, and a number is never given twice.
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/handleparsing/handle_parsing_internal.h"

namespace {

struct HANDLE_INDEX_ENTRY {
  LIST_NODE Link;
  EFI_HANDLE Handle;  // NULL once the handle is known to be gone
  UINTN Index;
};

LIST_NODE mHandleList;
UINTN mNextIndex;  // 0: the list is not built yet

// TRUE while the database still knows Handle.
BOOLEAN HandleExists (EFI_HANDLE Handle) {
  EFI_GUID **Protocols = NULL;
  UINTN Count = 0;
  if (EFI_ERROR (gBS->ProtocolsPerHandle (Handle, &Protocols, &Count))) {
    return FALSE;
  }
  gBS->FreePool (Protocols);
  return TRUE;
}

HANDLE_INDEX_ENTRY *EntryAppend (EFI_HANDLE Handle, UINTN Index) {
  HANDLE_INDEX_ENTRY *Entry = (HANDLE_INDEX_ENTRY *) PoolAllocZeroed (sizeof (HANDLE_INDEX_ENTRY));
  if (Entry != NULL) {
    Entry->Handle = Handle;
    Entry->Index = Index;
    ListInsertAtTail (&mHandleList, &Entry->Link);
  }
  return Entry;
}

VOID HandleIndexListInit (VOID) {
  if (mNextIndex != 0) {
    return;
  }
  ListHeadInit (&mHandleList);
  mNextIndex = 1;
  UINTN Count = 0;
  EFI_HANDLE *Buffer = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Buffer);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return;
  }
  for (UINTN Position = 0; Position < Count; Position++) {
    // A failed allocation leaves the number unused rather than shifting the
    // numbers of the handles after it.
    (VOID) EntryAppend (Buffer[Position], Position + 1);
  }
  mNextIndex = Count + 1;
  gBS->FreePool (Buffer);
}

}  // namespace

UINTN HandleIndexOf (EFI_HANDLE Handle) {
  if (Handle == NULL) {
    return 0;
  }
  HandleIndexListInit ();
  for (LIST_NODE *Node = GetFirstNode (&mHandleList); !ListIsHead (&mHandleList, Node);
       Node = ListNextNode (&mHandleList, Node)) {
    HANDLE_INDEX_ENTRY *Entry = BASE_CR (Node, HANDLE_INDEX_ENTRY, Link);
    if (Entry->Handle == Handle) {
      if (!HandleExists (Handle)) {
        ListUnlinkNode (&Entry->Link);
        PoolFree (Entry);
        return 0;
      }
      return Entry->Index;
    }
  }
  if (!HandleExists (Handle)) {
    return 0;
  }
  HANDLE_INDEX_ENTRY *Entry = EntryAppend (Handle, mNextIndex);
  if (Entry == NULL) {
    return 0;
  }
  mNextIndex++;
  return Entry->Index;
}

EFI_HANDLE HandleAtIndex (UINTN Index) {
  HandleIndexListInit ();
  if (Index == 0 || Index >= mNextIndex) {
    return NULL;
  }
  for (LIST_NODE *Node = GetFirstNode (&mHandleList); !ListIsHead (&mHandleList, Node);
       Node = ListNextNode (&mHandleList, Node)) {
    HANDLE_INDEX_ENTRY *Entry = BASE_CR (Node, HANDLE_INDEX_ENTRY, Link);
    if (Entry->Index == Index && Entry->Handle != NULL) {
      if (!HandleExists (Entry->Handle)) {
        Entry->Handle = NULL;
        return NULL;
      }
      return Entry->Handle;
    }
  }
  return NULL;
}

VOID HandleIndexListFree (VOID) {
  if (mNextIndex == 0) {
    return;
  }
  while (!IsListEmpty (&mHandleList)) {
    HANDLE_INDEX_ENTRY *Entry = BASE_CR (GetFirstNode (&mHandleList), HANDLE_INDEX_ENTRY, Link);
    ListUnlinkNode (&Entry->Link);
    PoolFree (Entry);
  }
  mNextIndex = 0;
}
