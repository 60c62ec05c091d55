// The command library's registries: built-in commands and aliases in
// ascending collation order, the profile list, the collation the library
// compares names with, and dynamic commands found through the handle
// database.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

LIST_NODE gCommandList = {&gCommandList, &gCommandList};
LIST_NODE gAliasList = {&gAliasList, &gAliasList};
CHAR16 *mProfileList = NULL;
UINTN mProfileListSize = 0;

static EFI_UNICODE_COLLATION_PROTOCOL *mCommandLibCollation = NULL;

// The last names looked up, as typed, with what they found: a script names
// the same few commands on every pass, and each full look-up collates
// against the whole list.  Anything that changes the list or the collation
// empties it.
namespace {
constexpr UINTN kFindCacheSlots = 8;
constexpr UINTN kFindCacheNameMax = 32;  // longer names are not kept
struct FIND_CACHE_SLOT {
  CHAR16 Name[kFindCacheNameMax];
  const CommandEntry *Entry;
};
FIND_CACHE_SLOT mFindCache[kFindCacheSlots];
UINTN mFindCacheNext = 0;

const CommandEntry *FindCacheLookUp (const CHAR16 *Name) {
  for (FIND_CACHE_SLOT &Slot : mFindCache) {
    if (Slot.Entry == NULL) {
      continue;
    }
    UINTN Index = 0;
    while (Index < kFindCacheNameMax && Slot.Name[Index] == Name[Index] && Name[Index] != 0) {
      Index++;
    }
    if (Index < kFindCacheNameMax && Slot.Name[Index] == Name[Index]) {
      return Slot.Entry;
    }
  }
  return NULL;
}

VOID FindCacheKeep (const CHAR16 *Name, const CommandEntry *Entry) {
  UINTN Length = 0;
  while (Length < kFindCacheNameMax && Name[Length] != 0) {
    Length++;
  }
  if (Length == kFindCacheNameMax) {
    return;
  }
  FIND_CACHE_SLOT &Slot = mFindCache[mFindCacheNext];
  mFindCacheNext = (mFindCacheNext + 1) % kFindCacheSlots;
  MemCopy (Slot.Name, Name, (Length + 1) * sizeof (CHAR16));
  Slot.Entry = Entry;
}
}  // namespace

VOID CommandFindCacheClear (VOID) {
  for (FIND_CACHE_SLOT &Slot : mFindCache) {
    Slot.Entry = NULL;
  }
  mFindCacheNext = 0;
}

EFI_UNICODE_COLLATION_PROTOCOL *CommandLibCollation (VOID) { return mCommandLibCollation; }

/**
  StriColl of the chosen collation.  Before CommandLibInit has chosen one
  (or when the platform has none) the library's default collation answers,
  so the lists still end in an order.
**/
static INTN CommandStriColl (const CHAR16 *First, const CHAR16 *Second) {
  if (mCommandLibCollation != NULL) {
    return mCommandLibCollation->StriColl (mCommandLibCollation, First, Second);
  }
  return ShellLibStriColl (First, Second);
}

EFI_STATUS CommandLibInit (VOID) {
  if (mCommandLibCollation != NULL) {
    return EFI_SUCCESS;
  }
  CHAR8 *PlatformLang = NULL;
  UINTN LangSize = 0;
  if (EFI_ERROR (GlobalVariableReadAlloc (u"PlatformLang", (VOID **) &PlatformLang, &LangSize))) {
    PlatformLang = NULL;
  }
  // The variable's text need not be terminated: keep a terminated copy.
  if (PlatformLang != NULL) {
    CHAR8 *Terminated = (CHAR8 *) PoolAllocZeroed (LangSize + 1);
    if (Terminated != NULL) {
      MemCopy (Terminated, PlatformLang, LangSize);
    }
    PoolFree (PlatformLang);
    PlatformLang = Terminated;
  }

  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiUnicodeCollation2ProtocolGuid, NULL, &Count, &Handles))) {
    Handles = NULL;
    Count = 0;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_UNICODE_COLLATION_PROTOCOL *Candidate = NULL;
    if (EFI_ERROR (gBS->OpenProtocol (Handles[Index], &gEfiUnicodeCollation2ProtocolGuid, (VOID **) &Candidate,
                                      gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    if (mCommandLibCollation == NULL) {
      mCommandLibCollation = Candidate;
      CommandFindCacheClear ();
    }
    if (PlatformLang == NULL) {
      break;
    }
    CHAR8 *Best = LanguageBestMatch (Candidate->SupportedLanguages, FALSE, PlatformLang, NULL);
    if (Best != NULL) {
      PoolFree (Best);
      mCommandLibCollation = Candidate;
      CommandFindCacheClear ();
      break;
    }
  }
  if (Handles != NULL) {
    PoolFree (Handles);
  }
  if (PlatformLang != NULL) {
    PoolFree (PlatformLang);
  }
  return mCommandLibCollation != NULL ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

/**
  Links Node into a sorted list before the first node whose key does not
  compare below its own: walking from the head, the new node moves on past
  every smaller one.
**/
static VOID SortedInsert (LIST_NODE *List, LIST_NODE *Node, const CHAR16 *(*KeyOf) (LIST_NODE *)) {
  const CHAR16 *Key = KeyOf (Node);
  LIST_NODE *Walker = GetFirstNode (List);
  while (!ListIsHead (List, Walker) && CommandStriColl (Key, KeyOf (Walker)) > 0) {
    Walker = ListNextNode (List, Walker);
  }
  // Before Walker: after its predecessor.
  ListInsertAtHead (Walker->BackLink, Node);
}

static const CHAR16 *CommandKey (LIST_NODE *Node) { return BASE_CR (Node, CommandEntry, Link)->CommandString; }
static const CHAR16 *AliasKey (LIST_NODE *Node) { return BASE_CR (Node, AliasEntry, Link)->Alias; }

/**
  Adds Name to the profile list unless the list already holds it.  The
  test is a plain substring search, so a name inside another counts as
  present.
**/
static EFI_STATUS ProfileAdd (const CHAR16 *Name) {
  if (Name == NULL || *Name == 0) {
    return EFI_SUCCESS;
  }
  ASSERT_AS ((mProfileList == NULL && mProfileListSize == 0) || (mProfileList != NULL),
             "(mProfileList == ((void *) 0) && mProfileListSize == 0) || (mProfileList != ((void *) 0))");
  if (mProfileList != NULL && StrStr (mProfileList, Name) != NULL) {
    return EFI_SUCCESS;
  }
  if (mProfileList == NULL && StrAppendGrow (&mProfileList, &mProfileListSize, u";", 0) == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Both pieces or neither: a name without its ';' would break later tests.
  UINTN Length = StrLen (mProfileList);
  if (StrAppendGrow (&mProfileList, &mProfileListSize, Name, 0) == NULL ||
      StrAppendGrow (&mProfileList, &mProfileListSize, u";", 0) == NULL) {
    mProfileList[Length] = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RegisterShellCommand (const CHAR16 *CommandString, SHELL_RUN_COMMAND Handler,
                                 SHELL_GET_MAN_FILENAME ManFileNameGetter, UINT32 ShellMinSupportLevel,
                                 const CHAR16 *ProfileName, BOOLEAN CanSetLastError, EFI_HII_HANDLE HiiHandle,
                                 EFI_STRING_ID HelpStringId) {
  if (CommandString == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (CommandIsRegistered (CommandString)) {
    return EFI_ALREADY_STARTED;
  }
  CommandEntry *Entry = (CommandEntry *) PoolAllocZeroed (sizeof (CommandEntry));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CommandString = ShellLibStrDup (CommandString);
  if (Entry->CommandString == NULL) {
    PoolFree (Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Handler = Handler;
  Entry->ManFileNameGetter = ManFileNameGetter;
  Entry->CanSetLastError = CanSetLastError;
  Entry->HiiHandle = HiiHandle;
  Entry->HelpStringId = HelpStringId;
  // The profile first: a command whose profile could not be recorded would
  // run under a profile "profiles" does not show.
  if (EFI_ERROR (ProfileAdd (ProfileName))) {
    PoolFree (Entry->CommandString);
    PoolFree (Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  SortedInsert (&gCommandList, &Entry->Link, CommandKey);
  CommandFindCacheClear ();
  return EFI_SUCCESS;
}

// Two ASCII letters or digits that differ even without regard to case:
// the names they begin cannot collate equal, and the collation is not
// asked (every command line looks its first word up in the whole list).
static BOOLEAN FirstCharactersDiffer (CHAR16 First, CHAR16 Second) {
  if (First >= 0x80 || Second >= 0x80) {
    return FALSE;
  }
  CHAR16 A = (First >= u'A' && First <= u'Z') ? (CHAR16) (First + 0x20) : First;
  CHAR16 B = (Second >= u'A' && Second <= u'Z') ? (CHAR16) (Second + 0x20) : Second;
  BOOLEAN Plain = ((A >= u'a' && A <= u'z') || (A >= u'0' && A <= u'9')) &&
                  ((B >= u'a' && B <= u'z') || (B >= u'0' && B <= u'9'));
  return Plain && A != B;
}

const CommandEntry *CommandFind (const CHAR16 *CommandString) {
  ASSERT_AS (CommandString != NULL, "CommandString != ((void *) 0)");
  if (CommandString == NULL) {
    return NULL;
  }
  const CommandEntry *Cached = FindCacheLookUp (CommandString);
  if (Cached != NULL) {
    return Cached;
  }
  // The links are followed directly: the checked list steps validate the
  // whole list at every step, which made each look-up quadratic in the
  // number of commands.
  for (LIST_NODE *Node = gCommandList.ForwardLink; Node != NULL && Node != &gCommandList; Node = Node->ForwardLink) {
    const CommandEntry *Entry = BASE_CR (Node, CommandEntry, Link);
    ASSERT_AS (Entry->CommandString != NULL, "Node->CommandString != ((void *) 0)");
    if (Entry->CommandString != NULL && !FirstCharactersDiffer (CommandString[0], Entry->CommandString[0]) &&
        CommandStriColl (CommandString, Entry->CommandString) == 0) {
      FindCacheKeep (CommandString, Entry);
      return Entry;
    }
  }
  return NULL;
}

BOOLEAN CommandIsRegistered (const CHAR16 *CommandString) {
  if (CommandFind (CommandString) != NULL) {
    return TRUE;
  }
  return CommandString != NULL && CommandLookupDynamic (CommandString) != NULL;
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *CommandLookupDynamic (const CHAR16 *CommandString) {
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiShellDynamicCommandProtocolGuid, NULL, &Count, &Handles))) {
    return NULL;
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Found = NULL;
  for (UINTN Index = 0; Index < Count && Found == NULL; Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiShellDynamicCommandProtocolGuid, (VOID **) &Command))) {
      continue;
    }
    // Another driver's record: a missing name is skipped, not followed.
    if (Command != NULL && Command->CommandName != NULL &&
        CommandStriColl (CommandString, Command->CommandName) == 0) {
      Found = Command;
    }
  }
  PoolFree (Handles);
  return Found;
}

EFI_STATUS RegisterShellAlias (const CHAR16 *CommandString, const CHAR16 *Alias) {
  if (CommandString == NULL || Alias == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  AliasEntry *Entry = (AliasEntry *) PoolAllocZeroed (sizeof (AliasEntry));
  if (Entry == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->CommandString = ShellLibStrDup (CommandString);
  Entry->Alias = ShellLibStrDup (Alias);
  if (Entry->CommandString == NULL || Entry->Alias == NULL) {
    if (Entry->CommandString != NULL) {
      PoolFree (Entry->CommandString);
    }
    if (Entry->Alias != NULL) {
      PoolFree (Entry->Alias);
    }
    PoolFree (Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  SortedInsert (&gAliasList, &Entry->Link, AliasKey);
  return EFI_SUCCESS;
}

BOOLEAN AliasIsRegistered (const CHAR16 *Name) {
  ASSERT_AS (Name != NULL, "Alias != ((void *) 0)");
  if (Name == NULL) {
    return FALSE;
  }
  for (LIST_NODE *Node = GetFirstNode (&gAliasList); !ListIsHead (&gAliasList, Node);
       Node = ListNextNode (&gAliasList, Node)) {
    const AliasEntry *Entry = BASE_CR (Node, AliasEntry, Link);
    ASSERT_AS (Entry->CommandString != NULL, "Node->CommandString != ((void *) 0)");
    ASSERT_AS (Entry->Alias != NULL, "Node->Alias != ((void *) 0)");
    if ((Entry->CommandString != NULL && CommandStriColl (Name, Entry->CommandString) == 0) ||
        (Entry->Alias != NULL && CommandStriColl (Name, Entry->Alias) == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

/**
  Frees the registries and the profile list, and forgets the collation.
**/
VOID CommandRegistriesFree (VOID) {
  CommandFindCacheClear ();
  while (!IsListEmpty (&gCommandList)) {
    LIST_NODE *Node = GetFirstNode (&gCommandList);
    ListUnlinkNode (Node);
    CommandEntry *Entry = BASE_CR (Node, CommandEntry, Link);
    PoolFree (Entry->CommandString);
    PoolFree (Entry);
  }
  while (!IsListEmpty (&gAliasList)) {
    LIST_NODE *Node = GetFirstNode (&gAliasList);
    ListUnlinkNode (Node);
    AliasEntry *Entry = BASE_CR (Node, AliasEntry, Link);
    PoolFree (Entry->CommandString);
    PoolFree (Entry->Alias);
    PoolFree (Entry);
  }
  if (mProfileList != NULL) {
    PoolFree (mProfileList);
  }
  mProfileList = NULL;
  mProfileListSize = 0;
  mCommandLibCollation = NULL;
}
