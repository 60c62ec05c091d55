// The command library's running state: the exit request, the echo flag,
// the script stack and the registry of files opened through the shell, and
// the set-up and clean-up of all its lists.
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

// Keeps the library's process-wide state in file-local variables that the rest of the shell
// reaches through small accessors. Scripts form a stack with the running one at the head, and
// files opened through the shell are records found by comparing handles. Both lists own their
// nodes and what hangs from them, so popping a script or removing a file frees it. The constructor
// must run before the lists are filled, and the destructor empties them together with the command
// and alias registries.
VOID CommandRegistriesFree (VOID);

namespace {

struct EXIT_STATE {
  BOOLEAN Requested;
  BOOLEAN ScriptOnly;
  UINT64 Code;
};
EXIT_STATE mExit = {FALSE, FALSE, 0};
BOOLEAN mEchoState = TRUE;

// A node of the script stack.
struct SCRIPT_STACK_NODE {
  LIST_NODE Link;
  ScriptFile *Script;
};
// Each head points at itself, which is an empty list, so a look-up works even before the
// constructor runs.
LIST_NODE mScriptStack = {&mScriptStack, &mScriptStack};
LIST_NODE mOpenFileRegistry = {&mOpenFileRegistry, &mOpenFileRegistry};

}  // namespace

// The exit request is set and cleared explicitly: a toggle would let a
// second request (a start file's "-exit" after its own "exit 3") cancel the
// first and lose its code.
VOID RequestShellExit (BOOLEAN ScriptOnly, UINT64 ExitCode) {
  mExit.Requested = TRUE;
  mExit.ScriptOnly = ScriptOnly;
  mExit.Code = ExitCode;
}

VOID ShellExitRequestClear (VOID) { mExit = {FALSE, FALSE, 0}; }
BOOLEAN ShellCommandGetExit (VOID) { return mExit.Requested; }
// ScriptOnly counts only while a request is pending. After RequestShellExit (TRUE, 3) this and
// ShellCommandGetExit both answer TRUE, so a caller that must tell the two kinds apart has to ask
// both.
BOOLEAN ShellCommandGetScriptExit (VOID) { return mExit.Requested && mExit.ScriptOnly; }
UINT64 ShellCommandGetExitCode (VOID) { return mExit.Code; }

BOOLEAN ShellCommandGetEchoState (VOID) { return mEchoState; }
VOID ShellCommandSetEchoState (BOOLEAN State) { mEchoState = State; }

ScriptFile *CurrentScript (VOID) {
  if (IsListEmpty (&mScriptStack)) {
    return NULL;
  }
  return BASE_CR (GetFirstNode (&mScriptStack), SCRIPT_STACK_NODE, Link)->Script;
}

// A script pushes, NULL pops. With A and then B pushed, NULL frees B and returns A, and another
// NULL frees A and returns NULL. When a push runs out of memory the result is also NULL, the stack
// is unchanged and the caller still owns Script.
ScriptFile *ScriptStackSetCurrent (ScriptFile *Script) {
  if (Script != NULL) {
    SCRIPT_STACK_NODE *Node = (SCRIPT_STACK_NODE *) PoolAllocZeroed (sizeof (SCRIPT_STACK_NODE));
    if (Node == NULL) {
      return NULL;
    }
    Node->Script = Script;
    ListInsertAtHead (&mScriptStack, &Node->Link);
  } else if (!IsListEmpty (&mScriptStack)) {
    LIST_NODE *First = GetFirstNode (&mScriptStack);
    ListUnlinkNode (First);
    SCRIPT_STACK_NODE *Node = BASE_CR (First, SCRIPT_STACK_NODE, Link);
    // The stack owns its scripts: pointers to this one are dead after the pop.
    ScriptFileFree (Node->Script);
    PoolFree (Node);
  } else {
    return NULL;
  }
  return CurrentScript ();
}

static VOID PoolFreeIfSet (VOID *Buffer) {
  if (Buffer != NULL) {
    PoolFree (Buffer);
  }
}

// Frees the script with all it holds, but does not touch the stack: a script still on it must go
// through ScriptStackSetCurrent (NULL) instead, or its node would point at freed memory.
VOID ScriptFileFree (ScriptFile *Script) {
  if (Script == NULL) {
    return;
  }
  if (Script->Argv != NULL) {
    for (UINTN Index = 0; Index < Script->Argc; Index++) {
      PoolFreeIfSet (Script->Argv[Index]);
    }
    PoolFree (Script->Argv);
  }
  // A record never linked has zeroed heads: nothing to walk.
  if (Script->Lines.ForwardLink != NULL) {
    while (!IsListEmpty (&Script->Lines)) {
      LIST_NODE *Node = GetFirstNode (&Script->Lines);
      ListUnlinkNode (Node);
      ScriptLine *Line = BASE_CR (Node, ScriptLine, Link);
      PoolFreeIfSet (Line->Text);
      PoolFreeIfSet (Line->Data);
      PoolFree (Line);
    }
  }
  // Loop variables a "for" left behind go with the script.
  if (Script->SubstitutionItems.ForwardLink != NULL) {
    while (!IsListEmpty (&Script->SubstitutionItems)) {
      LIST_NODE *Node = GetFirstNode (&Script->SubstitutionItems);
      ListUnlinkNode (Node);
      SCRIPT_SUBSTITUTION *Item = BASE_CR (Node, SCRIPT_SUBSTITUTION, Link);
      PoolFreeIfSet (Item->ReplacementText);
      PoolFreeIfSet (Item->FindText);
      PoolFree (Item);
    }
  }
  PoolFreeIfSet (Script->ScriptName);
  PoolFree (Script);
}

// Returns FileHandle once it is recorded, or NULL with nothing recorded when an allocation fails;
// the handle itself is not closed then. Adding the same handle twice makes two records, and
// look-ups find the newer one first.
SHELL_FILE_HANDLE OpenFileRegistryAdd (SHELL_FILE_HANDLE FileHandle, const CHAR16 *Path) {
  SHELL_COMMAND_FILE_HANDLE *Record = (SHELL_COMMAND_FILE_HANDLE *) PoolAllocZeroed (sizeof (SHELL_COMMAND_FILE_HANDLE));
  BufferListEntry *Entry = (BufferListEntry *) PoolAllocZeroed (sizeof (BufferListEntry));
  if (Record != NULL) {
    Record->FileHandle = FileHandle;
    StrAppendGrow (&Record->Path, NULL, Path, 0);
  }
  // Both allocations are tried before this one test, so a single path undoes whichever of them
  // succeeded.
  if (Record == NULL || Entry == NULL || Record->Path == NULL) {
    if (Record != NULL) {
      PoolFreeIfSet (Record->Path);
      PoolFree (Record);
    }
    PoolFreeIfSet (Entry);
    return NULL;
  }
  Entry->Buffer = Record;
  ListInsertAtHead (&mOpenFileRegistry, &Entry->Link);
  return FileHandle;
}

static BufferListEntry *OpenFileRegistryFind (SHELL_FILE_HANDLE FileHandle) {
  for (LIST_NODE *Node = GetFirstNode (&mOpenFileRegistry); !ListIsHead (&mOpenFileRegistry, Node);
       Node = ListNextNode (&mOpenFileRegistry, Node)) {
    BufferListEntry *Entry = BASE_CR (Node, BufferListEntry, Link);
    if (((SHELL_COMMAND_FILE_HANDLE *) Entry->Buffer)->FileHandle == FileHandle) {
      return Entry;
    }
  }
  return NULL;
}

// The path still belongs to the record: it must not be freed by the caller, nor used after
// OpenFileRegistryRemove.
const CHAR16 *OpenFileRegistryPath (SHELL_FILE_HANDLE FileHandle) {
  BufferListEntry *Entry = OpenFileRegistryFind (FileHandle);
  return Entry == NULL ? NULL : ((SHELL_COMMAND_FILE_HANDLE *) Entry->Buffer)->Path;
}

static VOID OpenFileEntryFree (BufferListEntry *Entry) {
  ListUnlinkNode (&Entry->Link);
  ASSERT_AS (Entry->Buffer != NULL, "BufferListEntry->Buffer != ((void *) 0)");
  SHELL_COMMAND_FILE_HANDLE *Record = (SHELL_COMMAND_FILE_HANDLE *) Entry->Buffer;
  if (Record != NULL) {
    PoolFreeIfSet (Record->Path);
    PoolFree (Record);
  }
  PoolFree (Entry);
}

// Drops the record only; closing the file is left to the caller. FALSE means the handle was not
// registered.
BOOLEAN OpenFileRegistryRemove (SHELL_FILE_HANDLE FileHandle) {
  BufferListEntry *Entry = OpenFileRegistryFind (FileHandle);
  if (Entry == NULL) {
    return FALSE;
  }
  OpenFileEntryFree (Entry);
  return TRUE;
}

BOOLEAN OpenFileAtEnd (SHELL_FILE_HANDLE FileHandle) {
  ASSERT_AS (FileHandle != NULL, "Handle != ((void *) 0)");
  if (FileHandle == NULL || gEfiShellProtocol == NULL) {
    return FALSE;
  }
  UINT64 Position = 0;
  if (EFI_ERROR (gEfiShellProtocol->GetFilePosition (FileHandle, &Position))) {
    return FALSE;
  }
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo (FileHandle);
  // Reading the information may move some files' position: put it back.
  // A failure to do so does not change the answer, which is about the
  // position read before.
  (VOID) gEfiShellProtocol->SetFilePosition (FileHandle, Position);
  if (Info == NULL) {
    return FALSE;
  }
  // At the end means exactly there: with a size of 10, position 10 gives TRUE but 12 gives FALSE.
  // An empty file at position 0 is at its end.
  BOOLEAN AtEnd = Position == Info->FileSize;
  PoolFree (Info);
  return AtEnd;
}

// Resets the heads without freeing anything, so entries added earlier would be lost: call it
// before the first registration, or after the destructor.
EFI_STATUS CommandLibConstructor (VOID) {
  ListHeadInit (&gCommandList);
  CommandFindCacheClear ();
  ListHeadInit (&gAliasList);
  ListHeadInit (&mScriptStack);
  ListHeadInit (&mOpenFileRegistry);
  mProfileList = NULL;
  mProfileListSize = 0;
  mExit = {FALSE, FALSE, 0};
  mEchoState = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS CommandLibDestructor (VOID) {
  CommandRegistriesFree ();
  while (CurrentScript () != NULL) {
    ScriptStackSetCurrent (NULL);
  }
  while (!IsListEmpty (&mOpenFileRegistry)) {
    // The call unlinks the entry as well as freeing it, which is what moves this loop on.
    OpenFileEntryFree (BASE_CR (GetFirstNode (&mOpenFileRegistry), BufferListEntry, Link));
  }
  mExit = {FALSE, FALSE, 0};
  mEchoState = TRUE;
  return EFI_SUCCESS;
}
