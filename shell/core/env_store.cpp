// The environment store: the cache, loading and storing whole sets, the
// shell's write path, the pairs of an Execute, and the protocol members.
#include "shell/core/env_store.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/buffer_list.h"
#include "shell/core/variable_io.h"

// Keeps the shell's environment as a linked list of pool-owned entries that mirrors the variables
// in the shell's name space. Lookups search this list first and go to the store on a miss, which
// also rebuilds the list. Single changes write the store before the list, while whole-set changes
// go through StoreSet and then reload the list from the store. The protocol members at the end add
// name checks and hand out copies, so a caller's text outlives later list changes. The head starts
// linked to itself, a valid empty list, because the first load begins by freeing the list.
LIST_NODE gShellEnvVarList = {&gShellEnvVarList, &gShellEnvVarList};

namespace {

// Consulted by SetEnv alone; EnvSetVariable writes "nonesting" whatever this says.
BOOLEAN mNoNestingWritable = FALSE;

// Names only the shell itself writes.
const CHAR16 *const kReadOnlyNames[] = {
  u"cwd", u"lasterror", u"profiles", u"uefishellsupport", u"uefishellversion", u"uefiversion",
};

VOID FreeIfSet (VOID *Buffer) {
  if (Buffer != NULL) {
    PoolFree (Buffer);
  }
}

// Accepts a half-built entry, which EntryNew relies on when one of its allocations fails. The
// entry must already be unlinked, since nothing here touches its neighbours.
VOID EntryFree (EnvVarEntry *Entry) {
  FreeIfSet (Entry->Key);
  FreeIfSet (Entry->Value);
  PoolFree (Entry);
}

// Copies both texts, so the caller keeps ownership of its buffers. ValueSize is in bytes and need
// not cover a NUL: stored "ab" arrives as 4 bytes, 6 zeroed bytes are allocated, and the last 2
// terminate it. The new entry belongs to no list until the caller inserts it.
EnvVarEntry *EntryNew (const CHAR16 *Key, const CHAR16 *Value, UINTN ValueSize, UINT32 Attributes) {
  EnvVarEntry *Entry = (EnvVarEntry *) PoolAllocZeroed (sizeof (EnvVarEntry));
  if (Entry == NULL) {
    return NULL;
  }
  Entry->Key = (CHAR16 *) PoolAllocCopy (StrSize (Key), Key);
  Entry->Value = (CHAR16 *) PoolAllocZeroed (ValueSize + sizeof (CHAR16));
  if (Entry->Key == NULL || Entry->Value == NULL) {
    EntryFree (Entry);
    return NULL;
  }
  MemCopy (Entry->Value, Value, ValueSize);
  Entry->Attributes = Attributes;
  return Entry;
}

// The links are followed directly: the checked list steps validate the
// whole list at every step, and every line of a script looks variables up.
EnvVarEntry *ListFind (LIST_NODE *List, const CHAR16 *Key) {
  for (LIST_NODE *Node = List->ForwardLink; Node != NULL && Node != List; Node = Node->ForwardLink) {
    EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
    const CHAR16 *A = Entry->Key, *B = Key;
    // Stops at the first difference or at the end of the entry's key, so the test below matches
    // only when both texts ended together. Key "path" against "paths" stops at NUL versus 's' and
    // is no match.
    while (*A != 0 && *A == *B) {
      A++;
      B++;
    }
    if (*A == *B) {
      return Entry;
    }
  }
  return NULL;
}

UINT32 StoredAttributes (BOOLEAN Volatile) {
  return Volatile ? SHELL_ENV_VOLATILE_ATTRIBUTES : SHELL_ENV_NONVOLATILE_ATTRIBUTES;
}

// Attributes a stored entry is written back with: 3 when it had the
// non-volatile bit, else 2.
UINT32 NormalAttributes (UINT32 Attributes) {
  // Bits other than the non-volatile one are dropped: 7 becomes 3 and 6 becomes 2.
  return StoredAttributes ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0);
}

// Callback for StoreWalk; Context is the list head that receives the entry.
EFI_STATUS LoadOne (const CHAR16 *Name, VOID *Context) {
  VOID *Data = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = StoreRead (Name, &ShellVariableNamespaceGuid, &Data, &Size, &Attributes);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;  // gone since the walk named it
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EnvVarEntry *Entry = EntryNew (Name, (const CHAR16 *) Data, Size, Attributes);
  // The entry holds its own copy by now, so the data is released before the allocation check and
  // neither path leaks it.
  PoolFree (Data);
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertAtTail ((LIST_NODE *) Context, &Entry->Link);
  return EFI_SUCCESS;
}

/**
  Makes the stored set equal to Wanted: deletes what Wanted lacks and
  writes what differs.  With KeepEqualValues an entry whose value is
  already stored stays as stored, whatever attributes Wanted gives it, so
  an unchanged non-volatile value is never deleted and rewritten.  Every
  entry is tried; the first failure is returned.
**/
EFI_STATUS StoreSet (LIST_NODE *Wanted, BOOLEAN KeepEqualValues) {
  LIST_NODE Current;
  ListHeadInit (&Current);
  // Compares against a fresh reading of the store rather than the cache, which may lag behind what
  // another agent wrote. If the reading fails, nothing has been deleted or written yet.
  EFI_STATUS Result = EnvListLoad (&Current);
  if (EFI_ERROR (Result)) {
    return Result;
  }
  for (LIST_NODE *Node = GetFirstNode (&Current); !ListIsHead (&Current, Node); Node = ListNextNode (&Current, Node)) {
    EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
    if (ListFind (Wanted, Entry->Key) == NULL) {
      EFI_STATUS Status = StoreDelete (Entry->Key, &ShellVariableNamespaceGuid);
      // A variable that is already gone is the wanted outcome, so EFI_NOT_FOUND does not count as
      // a failure.
      if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND && !EFI_ERROR (Result)) {
        Result = Status;
      }
    }
  }
  for (LIST_NODE *Node = GetFirstNode (Wanted); !ListIsHead (Wanted, Node); Node = ListNextNode (Wanted, Node)) {
    EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
    UINT32 Attributes = NormalAttributes (Entry->Attributes);
    EnvVarEntry *Stored = ListFind (&Current, Entry->Key);
    // With the same text stored as 3 and wanted as 2, EnvListStore (KeepEqualValues FALSE)
    // rewrites it, while EnvApplyPairs (TRUE) leaves it non-volatile.
    if (Stored != NULL && StrCompare (Stored->Value, Entry->Value) == 0 &&
        (KeepEqualValues || Stored->Attributes == Attributes)) {
      continue;
    }
    // The length leaves out the NUL, as the stored format requires: "ab" is written as 4 bytes.
    EFI_STATUS Status = StoreWrite (Entry->Key, &ShellVariableNamespaceGuid, Attributes, StrLen (Entry->Value) * 2,
                                    Entry->Value);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a: %s not stored: %r\n", __func__, Entry->Key, Status));
      if (!EFI_ERROR (Result)) {
        Result = Status;
      }
    }
  }
  EnvListFree (&Current);
  return Result;
}

// Rebuilds the cache from the store.
EFI_STATUS CacheReload (VOID) {
  // Freeing comes first, so a failed load leaves the cache empty rather than stale; GetEnvEx then
  // falls back to the store for a named variable.
  EnvListFree (&gShellEnvVarList);
  return EnvListLoad (&gShellEnvVarList);
}

}  // namespace

EFI_STATUS EnvListLoad (LIST_NODE *List) {
  // Entries gather in a private list and move to List only after the whole walk succeeded, so a
  // failure leaves List as it was.
  LIST_NODE Loaded;
  ListHeadInit (&Loaded);
  EFI_STATUS Status = StoreWalk (&ShellVariableNamespaceGuid, LoadOne, &Loaded);
  if (EFI_ERROR (Status)) {
    EnvListFree (&Loaded);
    return Status;
  }
  while (!IsListEmpty (&Loaded)) {
    LIST_NODE *Node = GetFirstNode (&Loaded);
    ListUnlinkNode (Node);
    ListInsertAtTail (List, Node);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EnvListStore (LIST_NODE *List) {
  EFI_STATUS Status = StoreSet (List, FALSE);
  // List is consumed even when storing failed: its entries are gone afterwards and only the empty
  // head remains. The reload also runs after a failure, because part of the set may have been
  // written.
  EnvListFree (List);
  EFI_STATUS Reload = CacheReload ();
  return EFI_ERROR (Status) ? Status : Reload;
}

EFI_STATUS EnvListAdd (UINT32 Attributes, UINTN Size, const CHAR16 *Value, const CHAR16 *Key) {
  if (Key == NULL || Value == NULL || Size == 0) {
    return EFI_INVALID_PARAMETER;
  }
  EnvVarEntry *Entry = ListFind (&gShellEnvVarList, Key);
  if (Entry != NULL) {
    CHAR16 *Copy = (CHAR16 *) PoolAllocZeroed (Size + sizeof (CHAR16));
    if (Copy == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The copy is made before the old value is freed, so Value may point into the entry being
    // replaced, and a failed allocation leaves the entry unchanged.
    MemCopy (Copy, Value, Size);
    PoolFree (Entry->Value);
    Entry->Value = Copy;
    Entry->Attributes = Attributes;
    return EFI_SUCCESS;
  }
  Entry = EntryNew (Key, Value, Size, Attributes);
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertAtTail (&gShellEnvVarList, &Entry->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EnvListRemove (const CHAR16 *Key) {
  EnvVarEntry *Entry = Key == NULL ? NULL : ListFind (&gShellEnvVarList, Key);
  if (Entry == NULL) {
    return EFI_NOT_FOUND;
  }
  ListUnlinkNode (&Entry->Link);
  EntryFree (Entry);
  return EFI_SUCCESS;
}

VOID EnvListFree (LIST_NODE *List) {
  ASSERT_AS (List != NULL, "List != ((void *) 0)");
  if (List == NULL) {
    return;
  }
  while (!IsListEmpty (List)) {
    LIST_NODE *Node = GetFirstNode (List);
    ASSERT_AS (Node != NULL, "Node != ((void *) 0)");
    ListUnlinkNode (Node);
    EntryFree (BASE_CR (Node, EnvVarEntry, Link));
  }
}

EFI_STATUS EnvCacheLoad (VOID) { return CacheReload (); }
VOID EnvCacheFree (VOID) { EnvListFree (&gShellEnvVarList); }

EFI_STATUS EnvIsVolatile (const CHAR16 *Name, BOOLEAN *Volatile) {
  if (Name == NULL || Volatile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Data = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // The value is read only to learn the attributes and is released again below.
  EFI_STATUS Status = StoreRead (Name, &ShellVariableNamespaceGuid, &Data, &Size, &Attributes);
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  PoolFree (Data);
  *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  return EFI_SUCCESS;
}

EFI_STATUS EnvSetVariable (const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Value == NULL || *Value == 0) {
    // The cache entry goes only when the store no longer has the variable; any other failure keeps
    // both. Deleting a missing variable still returns EFI_NOT_FOUND to the caller.
    EFI_STATUS Status = StoreDelete (Name, &ShellVariableNamespaceGuid);
    if (!EFI_ERROR (Status) || Status == EFI_NOT_FOUND) {
      (VOID) EnvListRemove (Name);  // the cache may not have held it
    }
    return Status;
  }
  UINT32 Attributes = StoredAttributes (Volatile);
  // The store first, the cache after: a refused write leaves both with the
  // old value.
  EFI_STATUS Status = StoreWrite (Name, &ShellVariableNamespaceGuid, Attributes, StrLen (Value) * 2, Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // StrSize counts the NUL here, unlike the length given to the store above.
  if (EFI_ERROR (EnvListAdd (Attributes, StrSize (Value), Value, Name))) {
    // An entry that cannot follow goes: a cache miss reads the store.
    (VOID) EnvListRemove (Name);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EnvApplyPairs (const CHAR16 *const *Environment) {
  if (Environment == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Checks every pair before the store is touched. An array with no pairs passes, and the empty
  // set it produces makes StoreSet delete every variable in the name space.
  for (const CHAR16 *const *Pair = Environment; *Pair != NULL; Pair++) {
    if (StrStr (*Pair, u"=") == NULL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  LIST_NODE Wanted;
  ListHeadInit (&Wanted);
  for (const CHAR16 *const *Pair = Environment; *Pair != NULL; Pair++) {
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    const CHAR16 *Equal = StrStr (*Pair, u"=");
    UINTN NameLength = (UINTN) (Equal - *Pair);
    CHAR16 *Name = (CHAR16 *) PoolAllocZeroed ((NameLength + 1) * sizeof (CHAR16));
    EnvVarEntry *Entry = NULL;
    if (Name != NULL) {
      MemCopy (Name, *Pair, NameLength * sizeof (CHAR16));
      Entry = EntryNew (Name, Equal + 1, StrLen (Equal + 1) * sizeof (CHAR16), SHELL_ENV_VOLATILE_ATTRIBUTES);
      PoolFree (Name);
    }
    if (Entry == NULL) {
      // A partial set would delete variables the command was meant to see.
      EnvListFree (&Wanted);
      return EFI_OUT_OF_RESOURCES;
    }
    ListInsertAtTail (&Wanted, &Entry->Link);
  }
  EFI_STATUS Status = StoreSet (&Wanted, TRUE);
  EnvListFree (&Wanted);
  // Reloads even after a failed StoreSet, since some deletions or writes may have gone through.
  EFI_STATUS Reload = CacheReload ();
  return EFI_ERROR (Status) ? Status : Reload;
}

VOID EnvNoNestingWritable (BOOLEAN Writable) { mNoNestingWritable = Writable; }

// The checked way in for callers of the protocol: refused names return EFI_INVALID_PARAMETER
// before the store or the cache changes. The shell sets its own names through EnvSetVariable,
// which has no such check.
EFI_STATUS EFIAPI SetEnv (const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == NULL || *Name == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (const CHAR16 *ReadOnly : kReadOnlyNames) {
    if (StrCompare (Name, ReadOnly) == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (!mNoNestingWritable && StrCompare (Name, u"nonesting") == 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EnvSetVariable (Name, Value, Volatile);
}

const CHAR16 *EFIAPI GetEnvEx (const CHAR16 *Name, UINT32 *Attributes) {
  if (Name == NULL) {
    // Room for two closing NULs, so even an empty cache yields a terminated list. Keys "a" and
    // "bc" need 4 + 4 + 6 = 14 bytes.
    UINTN Size = 4;
    for (LIST_NODE *Node = gShellEnvVarList.ForwardLink; Node != NULL && Node != &gShellEnvVarList;
         Node = Node->ForwardLink) {
      const EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
      ASSERT_AS (Entry->Key != NULL, "Node->Key != ((void *) 0)");
      Size += StrSize (Entry->Key);
    }
    CHAR16 *Names = (CHAR16 *) PoolAllocZeroed (Size);
    if (Names == NULL) {
      return NULL;
    }
    CHAR16 *Walker = Names;
    for (LIST_NODE *Node = gShellEnvVarList.ForwardLink; Node != NULL && Node != &gShellEnvVarList;
         Node = Node->ForwardLink) {
      const EnvVarEntry *Entry = BASE_CR (Node, EnvVarEntry, Link);
      UINTN KeySize = StrSize (Entry->Key);
      MemCopy (Walker, Entry->Key, KeySize);
      // KeySize includes the NUL, so the next name starts right after it; the zeroed remainder
      // ends the list with an empty name.
      Walker += KeySize / sizeof (CHAR16);
    }
    return (const CHAR16 *) BufferToFreeAdd (Names);
  }
  const EnvVarEntry *Entry = ListFind (&gShellEnvVarList, Name);
  if (Entry != NULL) {
    if (Attributes != NULL) {
      *Attributes = Entry->Attributes;
    }
    // Hands out a copy because a later set or reload frees the entry's own text.
    return (const CHAR16 *) BufferToFreeAdd (PoolAllocCopy (StrSize (Entry->Value), Entry->Value));
  }
  // Not cached: another agent may have written it.  The cache is rebuilt
  // so it follows the store.
  VOID *Data = NULL;
  UINTN Size = 0;
  UINT32 Stored = 0;
  if (EFI_ERROR (StoreRead (Name, &ShellVariableNamespaceGuid, &Data, &Size, &Stored))) {
    return NULL;
  }
  // Data is a separate buffer from the store, so rebuilding the cache does not disturb the value
  // about to be returned.
  EFI_STATUS Status = CacheReload ();
  ASSERT_AS (!EFI_ERROR (Status), "Status == 0");
  if (Attributes != NULL) {
    *Attributes = Stored;
  }
  return (const CHAR16 *) BufferToFreeAdd (Data);
}

const CHAR16 *EFIAPI GetEnv (const CHAR16 *Name) { return GetEnvEx (Name, NULL); }
