// Ordering a shell file list by name through an ordered collection: one
// record per distinct name holding its entries in list order, walked in
// key order to rebuild the list.
#include "foundation/collection/ordered_collection.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib_internal.h"

namespace {

// The entries of one name.
struct UNIQUE_NAME {
  const CHAR16 *Key;
  LIST_NODE SameNameList;
};

INTN Collate (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation != NULL) {
    return Collation->StriColl (Collation, First, Second);
  }
  return ShellLibStriColl (First, Second);
}

const CHAR16 *KeyOf (const EFI_SHELL_FILE_INFO *Entry, BOOLEAN ByFullName) {
  const CHAR16 *Key = ByFullName ? Entry->FullName : Entry->FileName;
  return Key != NULL ? Key : u"";
}

}  // namespace

INTN EFIAPI FileListNameCompare (const VOID *UserStruct1, const VOID *UserStruct2) {
  return Collate (((const UNIQUE_NAME *) UserStruct1)->Key, ((const UNIQUE_NAME *) UserStruct2)->Key);
}

INTN EFIAPI FileListKeyCompare (const VOID *StandaloneKey, const VOID *UserStruct) {
  return Collate ((const CHAR16 *) StandaloneKey, ((const UNIQUE_NAME *) UserStruct)->Key);
}

EFI_STATUS OrderFileList (EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO **Duplicates, BOOLEAN ByFullName) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Duplicates != NULL) {
    *Duplicates = NULL;
  }
  LIST_NODE *List = &(*FileList)->Link;
  ORDERED_COLLECTION *Tree = OrderedCollectionInit (FileListNameCompare, FileListKeyCompare);
  if (Tree == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;

  // One record per distinct name.
  for (LIST_NODE *Node = GetFirstNode (List); !ListIsHead (List, Node); Node = ListNextNode (List, Node)) {
    UNIQUE_NAME *Unique = (UNIQUE_NAME *) PoolAllocZeroed (sizeof (UNIQUE_NAME));
    if (Unique == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Unique->Key = KeyOf (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link), ByFullName);
    ListHeadInit (&Unique->SameNameList);
    RETURN_STATUS Insert = OrderedCollectionInsert (Tree, NULL, Unique);
    if (Insert != RETURN_SUCCESS) {
      PoolFree (Unique);
      if (Insert == RETURN_OUT_OF_RESOURCES) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      ASSERT_AS (Insert == RETURN_ALREADY_STARTED, "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (20)))");
    }
  }

  EFI_SHELL_FILE_INFO *DuplicateHead = NULL;
  if (!EFI_ERROR (Status) && Duplicates != NULL) {
    DuplicateHead = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
    if (DuplicateHead == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      ListHeadInit (&DuplicateHead->Link);
    }
  }

  // Every entry whose name has a record moves to that record, in list
  // order; after a failure the entries without one stay where they are.
  for (LIST_NODE *Node = GetFirstNode (List); !ListIsHead (List, Node);) {
    LIST_NODE *Next = ListNextNode (List, Node);
    ORDERED_COLLECTION_ENTRY *Found =
      OrderedCollectionFind (Tree, KeyOf (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link), ByFullName));
    ASSERT_AS (Found != NULL || EFI_ERROR (Status), "SortEntry != ((void *) 0)");
    if (Found != NULL) {
      ListUnlinkNode (Node);
      ListInsertAtTail (&((UNIQUE_NAME *) OrderedCollectionUserStruct (Found))->SameNameList, Node);
    }
    Node = Next;
  }

  // Rebuild in key order: each name's first entry back on the list, the
  // others to the duplicates when asked for.  An ordered tail follows any
  // entries a failure left behind.
  for (ORDERED_COLLECTION_ENTRY *Entry = OrderedCollectionMin (Tree); Entry != NULL;) {
    ORDERED_COLLECTION_ENTRY *Next = OrderedCollectionNext (Entry);
    UNIQUE_NAME *Unique = (UNIQUE_NAME *) OrderedCollectionUserStruct (Entry);
    BOOLEAN First = TRUE;
    while (!IsListEmpty (&Unique->SameNameList)) {
      LIST_NODE *Node = GetFirstNode (&Unique->SameNameList);
      ListUnlinkNode (Node);
      if (!First && DuplicateHead != NULL) {
        ListInsertAtTail (&DuplicateHead->Link, Node);
      } else {
        ListInsertAtTail (List, Node);
      }
      First = FALSE;
    }
    ASSERT_AS (IsListEmpty (&Unique->SameNameList), "IsListEmpty (&Unique->SameNameList)");
    OrderedCollectionDelete (Tree, Entry, NULL);
    PoolFree (Unique);
    Entry = Next;
  }
  ASSERT_AS (OrderedCollectionIsEmpty (Tree), "OrderedCollectionIsEmpty (Tree)");
  OrderedCollectionUninit (Tree);

  if (DuplicateHead != NULL) {
    if (IsListEmpty (&DuplicateHead->Link)) {
      PoolFree (DuplicateHead);
    } else if (Duplicates != NULL) {
      *Duplicates = DuplicateHead;
    }
  }
  return Status;
}
