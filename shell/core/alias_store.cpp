// The alias store: aliases as UEFI variables of their own name space, named
// in lower case, holding the command text with its NUL.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/core/variable_io.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

namespace {

// A pool copy with ASCII letters in lower case.
CHAR16 *LowerCopy (const CHAR16 *Text) {
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
  if (Copy != NULL) {
    // The copy is lowered in place, one character at a time: 'A' (0x41) becomes 'a' (0x61).
    // Letters outside A to Z keep their case, so two names that differ only there stay two
    // aliases.
    for (CHAR16 *Walker = Copy; *Walker != 0; Walker++) {
      if (*Walker >= u'A' && *Walker <= u'Z') {
        *Walker = (CHAR16) (*Walker + 0x20);
      }
    }
  }
  return Copy;
}

// What JoinOne builds up across one StoreWalk: Text stays NULL with Size 0 until the first name
// arrives. Both go to StrAppendGrow together and must stay paired.
struct NAME_JOIN {
  CHAR16 *Text;
  UINTN Size;
};

// Appends the name and a ';', so "ls" and "md" give "ls;md;" with a closing separator. On failure
// the partial text stays in Join for GetAlias to free.
EFI_STATUS JoinOne (const CHAR16 *Name, VOID *Context) {
  NAME_JOIN *Join = (NAME_JOIN *) Context;
  ASSERT_AS ((Join->Text == NULL && Join->Size == 0) || (Join->Text != NULL),
             "(RetVal == ((void *) 0) && RetSize == 0) || (RetVal != ((void *) 0))");
  if (StrAppendGrow (&Join->Text, &Join->Size, Name, 0) == NULL ||
      StrAppendGrow (&Join->Text, &Join->Size, u";", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

}  // namespace

// Alias is the key and Command the stored text; with Alias NULL, Command is instead the name of
// the alias to delete.
EFI_STATUS AliasSetVariable (const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile) {
  const CHAR16 *Name = Alias != NULL ? Alias : Command;
  ASSERT_AS (Name != NULL, "Alias != ((void *) 0)");
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Lower = LowerCopy (Name);
  if (Lower == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status;
  if (Alias == NULL) {
    Status = StoreDelete (Lower, &ShellAliasNamespaceGuid);
  } else {
    UINT32 Attributes = Volatile ? SHELL_ENV_VOLATILE_ATTRIBUTES : SHELL_ENV_NONVOLATILE_ATTRIBUTES;
    // StrSize counts bytes with the NUL, so "ls -l" is stored as 12 bytes.
    Status = StoreWrite (Lower, &ShellAliasNamespaceGuid, Attributes, StrSize (Command), Command);
  }
  PoolFree (Lower);
  return Status;
}

// With Alias NULL this returns the joined names, otherwise one alias's text. Either result belongs
// to the buffer-to-free list: the caller must not free it, and must copy what it needs for longer.
const CHAR16 *EFIAPI GetAlias (const CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == NULL) {
    NAME_JOIN Join = {NULL, 0};
    if (EFI_ERROR (StoreWalk (&ShellAliasNamespaceGuid, JoinOne, &Join))) {
      if (Join.Text != NULL) {
        PoolFree (Join.Text);
      }
      return NULL;
    }
    // With no alias stored, Join.Text is still NULL and so is the result.
    return (const CHAR16 *) BufferToFreeAdd (Join.Text);
  }
  CHAR16 *Lower = LowerCopy (Alias);
  if (Lower == NULL) {
    return NULL;
  }
  VOID *Data = NULL;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = StoreRead (Lower, &ShellAliasNamespaceGuid, &Data, &Size, &Attributes);
  PoolFree (Lower);
  if (EFI_ERROR (Status)) {
    return NULL;
  }
  if (Volatile != NULL) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return (const CHAR16 *) BufferToFreeAdd (Data);
}

EFI_STATUS EFIAPI SetAlias (const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  const CHAR16 *Name = Alias != NULL ? Alias : Command;
  // This holds for setting and for deleting. AliasBuiltinsStore calls AliasSetVariable directly
  // and so is not stopped here.
  if (Name != NULL && AliasIsRegistered (Name)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == NULL || *Command == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Replace guards an alias that exists under the new alias's name; a
  // deletion (no Alias) needs no such guard.
  if (Alias != NULL && !Replace && GetAlias (Alias, NULL) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  return AliasSetVariable (Command, Alias, Volatile);
}

// One failure does not end the walk: the remaining aliases are still stored, and the first error
// is the one returned.
EFI_STATUS AliasBuiltinsStore (VOID) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (LIST_NODE *Node = GetFirstNode (&gAliasList); !ListIsHead (&gAliasList, Node);
       Node = ListNextNode (&gAliasList, Node)) {
    const AliasEntry *Entry = BASE_CR (Node, AliasEntry, Link);
    EFI_STATUS Status = AliasSetVariable (Entry->CommandString, Entry->Alias, TRUE);
    if (EFI_ERROR (Status) && !EFI_ERROR (Result)) {
      Result = Status;
    }
  }
  return Result;
}
