// Helpers the Level2 commands share: the handler opening, file-list walks,
// path texts, collation comparisons, parent directories, deleting a file by
// name and the overwrite question of cp and mv.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

// Gives command handlers a common path from raw arguments to file work. Level2Open belongs at the
// start of a handler, since it refreshes the shell library, tries to set up the collation the name
// comparisons use and leaves the parsed arguments in Params. The text builders return a new pool
// block, or NULL when they have no result, and the block belongs to the caller; inside this file
// LEVEL2_POOL holders own such blocks. The file helpers return EFI statuses, while the handler
// opening and the overwrite question report shell statuses. State that outlasts a call lives with
// the caller, in the parameter package, the file nodes and the recorded overwrite answer.
VOID Level2PoolFree (VOID *Block) { PoolFree (Block); }

// Success means Params.Package holds the parsed arguments. An unknown flag and a lack of memory
// print their own message here, while other failures only come back as a status, so a caller needs
// to print nothing for the first two.
SHELL_STATUS Level2Open (const CHAR16 *Command, const ParamItem *Table, LEVEL2_PARAMS &Params,
                         BOOLEAN AlwaysAllowNumbers) {
  // The refresh comes before any other step, and when it fails the handler stops with nothing
  // parsed and nothing printed.
  EFI_STATUS Status = ShellLibRefresh ();
  if (EFI_ERROR (Status)) {
    return SHELL_UNSUPPORTED;
  }
  // Without a collation names compare by code; the commands still run.
  (VOID) CommandLibInit ();
  // Starts as NULL so that the tests after the parse can tell whether a text was handed back.
  CHAR16 *Problem = NULL;
  Status = ParamPackageParse (Table, &Params.Package, &Problem, TRUE, AlwaysAllowNumbers);
  // Both conditions count: the message needs the offending text. A corrupted status without a text
  // goes on to the general conversion at the end.
  if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
    LEVEL2_PRINT (L2_UNKNOWN_FLAG, Command, Problem);
    // Released only after the message that shows it has been printed.
    PoolFree (Problem);
    return SHELL_INVALID_PARAMETER;
  }
  // On the remaining paths the text is of no use, but it is still a pool block that this function
  // has to release.
  if (Problem != NULL) {
    PoolFree (Problem);
  }
  if (Status == EFI_OUT_OF_RESOURCES) {
    LEVEL2_PRINT (L2_NO_MEM, Command);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR (Status)) {
    // EFI errors are the shell codes with the top bit set, so clearing that bit converts one to
    // the other: EFI_INVALID_PARAMETER, the top bit plus 2, becomes 2, which is
    // SHELL_INVALID_PARAMETER.
    return (SHELL_STATUS) (Status & ~MAX_BIT);
  }
  return SHELL_SUCCESS;
}

// The List entry is only the head of the ring: its Link anchors the chain and it stands for no
// file itself. A missing list and an empty one both give NULL, so callers need no separate test.
EFI_SHELL_FILE_INFO *Level2FirstFile (EFI_SHELL_FILE_INFO *List) {
  if (List == NULL || IsListEmpty (&List->Link)) {
    return NULL;
  }
  return BASE_CR (GetFirstNode (&List->Link), EFI_SHELL_FILE_INFO, Link);
}

// The list is circular, so the node after the last one is the head, and that is turned into NULL
// to end a walk. Node must still be linked when this is called; code that removes entries has to
// fetch the next one first.
EFI_SHELL_FILE_INFO *Level2NextFile (EFI_SHELL_FILE_INFO *List, EFI_SHELL_FILE_INFO *Node) {
  LIST_NODE *Next = ListNextNode (&List->Link, &Node->Link);
  return ListIsHead (&List->Link, Next) ? NULL : BASE_CR (Next, EFI_SHELL_FILE_INFO, Link);
}

// Nothing keeps the count, so each call walks the whole list again; hold on to the result when it
// is needed more than once.
UINTN Level2FileCount (EFI_SHELL_FILE_INFO *List) {
  UINTN Count = 0;
  LEVEL2_FOR_EACH_FILE (Node, List) { Count++; }
  return Count;
}

// The match is on the whole name: "..." or ".cfg" is an ordinary entry. A recursive walk has to
// skip the two dot entries, because they lead back to the same directory or up to its parent. A
// node without a name gives FALSE.
BOOLEAN Level2IsDotEntry (const EFI_SHELL_FILE_INFO *Node) {
  return Node->FileName != NULL && (StrCompare (Node->FileName, u".") == 0 || StrCompare (Node->FileName, u"..") == 0);
}

// A node without file information also gives FALSE, so FALSE does not prove that the entry is a
// file.
BOOLEAN Level2IsDirectory (const EFI_SHELL_FILE_INFO *Node) {
  return Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Measures the parts first, then appends them into one block of exactly the right size. NULL parts
// are skipped, which lets callers leave out a separator or use this as a plain copy. Joining
// "fs0:", "\" and "efi" counts 4 + 1 + 3 = 8 characters and allocates 9. NULL means only that
// memory ran out; parts that are all NULL or empty give an empty string.
CHAR16 *Level2Join (const CHAR16 *A, const CHAR16 *B, const CHAR16 *C, const CHAR16 *D) {
  const CHAR16 *Parts[] = {A, B, C, D};
  UINTN Length = 0;
  for (const CHAR16 *Part : Parts) {
    Length += Part != NULL ? StrLen (Part) : 0;
  }
  CHAR16 *Text = (CHAR16 *) PoolAlloc ((Length + 1) * sizeof (CHAR16));
  if (Text == NULL) {
    return NULL;
  }
  // StrCatS appends after the text it finds, so the new block must hold an empty string before the
  // first part goes in.
  Text[0] = 0;
  for (const CHAR16 *Part : Parts) {
    if (Part != NULL) {
      // The limit is the capacity of the whole block in characters with the terminator, not the
      // room that is left, so it stays the same for each part.
      StrCatS (Text, Length + 1, Part);
    }
  }
  return Text;
}

// Puts exactly one backslash at the seam when at most one stands on each side: "fs0:\" with "\efi"
// gives "fs0:\efi", and "fs0:\efi" with "boot" gives "fs0:\efi\boot". An empty directory returns a
// copy of the name with nothing put before it. Both arguments must be non-NULL, since both are
// read at once.
CHAR16 *Level2JoinPath (const CHAR16 *Directory, const CHAR16 *Name) {
  UINTN Length = StrLen (Directory);
  BOOLEAN DirEnds = Length > 0 && Directory[Length - 1] == u'\\';
  BOOLEAN NameStarts = Name[0] == u'\\';
  // Both sides bring a backslash, so the one of the name is dropped.
  if (DirEnds && NameStarts) {
    return Level2Join (Directory, Name + 1);
  }
  // The middle part is NULL, and so skipped by Level2Join, when one side already brings the
  // backslash or there is no directory to separate.
  return Level2Join (Directory, (DirEnds || NameStarts || Length == 0) ? NULL : u"\\", Name);
}

// Copies at most Count characters and always terminates the copy; a shorter text is copied whole.
// The result is NULL only when the allocation fails.
CHAR16 *Level2CopyN (const CHAR16 *Text, UINTN Count) {
  // Looking one character past Count shows whether the text is longer without reading on to its
  // end. For "fs0:\efi" and a Count of 4 this gives 5, which is cut to 4, and the copy is "fs0:".
  UINTN Length = StrnLenS (Text, Count + 1);
  if (Length > Count) {
    Length = Count;
  }
  CHAR16 *Copy = (CHAR16 *) PoolAlloc ((Length + 1) * sizeof (CHAR16));
  if (Copy != NULL) {
    MemCopy (Copy, Text, Length * sizeof (CHAR16));
    Copy[Length] = 0;
  }
  return Copy;
}

// Compares without regard to case. Only the sign of the result has a meaning: negative, zero or
// positive as First sorts before, with or after Second. The size of the number differs between the
// collation protocol and the loop below.
INTN Level2StriColl (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation != NULL) {
    return Collation->StriColl (Collation, First, Second);
  }
  for (;; First++, Second++) {
    CHAR16 A = Ucs2CharToUpper (*First), B = Ucs2CharToUpper (*Second);
    // A text that ends first differs here, because its terminator meets a letter: "ab" against
    // "abc" gives 0 - 67, a negative result. The test for zero is what stops the loop when both
    // texts end together, and the difference is then 0.
    if (A != B || A == 0) {
      return (INTN) A - (INTN) B;
    }
  }
}

// Text comes first and the pattern second, and the two cannot be swapped. Without a collation this
// is a plain comparison that ignores case, so wildcard characters stand for themselves: "*.efi"
// then matches only a name spelled that way.
BOOLEAN Level2MetaiMatch (const CHAR16 *Text, const CHAR16 *Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation != NULL) {
    return Collation->MetaiMatch (Collation, Text, Pattern);
  }
  return Level2StriColl (Text, Pattern) == 0;
}

// Returns the index of the first match or -1. The result is signed for that reason, so test it for
// being below zero; 0 is a valid position. The terminator itself is not searched, so a Char of 0
// gives -1.
INTN Level2Find (const CHAR16 *Text, CHAR16 Char) {
  for (INTN Index = 0; Text[Index] != 0; Index++) {
    if (Text[Index] == Char) {
      return Index;
    }
  }
  return -1;
}

// Keeps the text up to and including the first colon: in "fs0:\efi" the colon is at index 3, so 4
// characters are copied and "fs0:" comes back. NULL stands both for a path without a mapping name
// and for a failed allocation.
CHAR16 *Level2MapOf (const CHAR16 *Path) {
  INTN Colon = Level2Find (Path, u':');
  return Colon < 0 ? NULL : Level2CopyN (Path, (UINTN) Colon + 1);
}

// The protocol pointer is tested first, so without a shell protocol the answer is FALSE and no
// call is made.
BOOLEAN Level2InScript (VOID) { return gEfiShellProtocol != NULL && gEfiShellProtocol->BatchIsActive (); }

// Builds a full path in a new block. A colon anywhere marks a path that already names its file
// system; otherwise the current directory goes in front. NULL means there is no current directory
// or no memory, and the caller cannot tell which.
CHAR16 *Level2QualifyPath (const CHAR16 *Path) {
  CHAR16 *Full;
  if (Level2Find (Path, u':') < 0) {
    const CHAR16 *Cwd = ShellCurrentDir ();
    if (Cwd == NULL) {
      return NULL;
    }
    Full = Level2Join (Cwd, u"\\", Path[0] == u'\\' ? Path + 1 : Path);
  } else {
    // A copy is needed even though nothing is added, because the steps below edit the text in
    // place and the path of the caller must stay as it is.
    Full = Level2Join (Path, NULL);
  }
  if (Full == NULL) {
    return NULL;
  }
  PathCleanUp (Full);
  // Strips asterisks from the end only and stops at the first other character: "fs0:\logs\*"
  // becomes "fs0:\logs\", with its backslash kept, while "fs0:\*.efi" is unchanged. The length
  // test ends the loop for a text of nothing but asterisks.
  for (UINTN Length = StrLen (Full); Length > 0 && Full[Length - 1] == u'*'; Length--) {
    Full[Length - 1] = 0;
  }
  return Full;
}

// Cuts both texts to their first Count characters and compares the copies, since the collation
// call takes whole strings and no length. "FS0:\a" and "fs0:\b" with a Count of 4 compare as
// "FS0:" and "fs0:" and are equal. A Count of 0 is equal without a look at either text.
INTN StrNoCaseCompareN (const CHAR16 *First, const CHAR16 *Second, UINTN Count) {
  if (Count == 0) {
    return 0;
  }
  LEVEL2_POOL<CHAR16> A (Level2CopyN (First, Count));
  LEVEL2_POOL<CHAR16> B (Level2CopyN (Second, Count));
  // A failed allocation reports a difference, never equality. The value is the same as an ordinary
  // "sorts before", so callers cannot tell the two apart.
  if (A.Get () == NULL || B.Get () == NULL) {
    return -1;
  }
  return Level2StriColl (A.Get (), B.Get ());
}

// Creates the directories above Path from the top down and leaves the last component alone. For
// "fs0:\a\b\c.txt" the calls cut to "fs0:\a\b", "fs0:\a" and "fs0:"; on the way back "fs0:\a" is
// created first and then "fs0:\a\b". Directories that exist already count as success.
EFI_STATUS CreateParentDirectories (const CHAR16 *Path) {
  LEVEL2_POOL<CHAR16> Copy (Level2Join (Path, NULL));
  if (Copy.Get () == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Cut at the last "\": what stays is the parent.
  INTN Last = -1;
  for (INTN Index = 0; Copy.Get ()[Index] != 0; Index++) {
    if (Copy.Get ()[Index] == u'\\') {
      Last = Index;
    }
  }
  // This ends the recursion: without a backslash, or with one only at the start, no parent is left
  // to create.
  if (Last <= 0) {
    return EFI_SUCCESS;
  }
  Copy.Get ()[Last] = 0;
  // The upper levels have to exist before this one, because a directory can only be created inside
  // an existing one. The call works on its own copy, so the text here is still the parent of this
  // level afterwards.
  EFI_STATUS Status = CreateParentDirectories (Copy.Get ());
  UINTN Length = StrLen (Copy.Get ());
  // A bare mapping such as "fs0:" names the root, which is not something to create, so the result
  // of the levels above is passed on.
  if (Length == 0 || Copy.Get ()[Length - 1] == u':') {
    return Status;
  }
  SHELL_FILE_HANDLE Handle = NULL;
  // With the create mode an existing directory is simply opened and a missing one is made. The
  // status replaces that of the recursive call, so the outcome of this level decides what the
  // caller sees.
  Status = ShellFileOpenByName (Copy.Get (), &Handle,
                                EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
  if (!EFI_ERROR (Status)) {
    // The handle served only to bring the directory into being, so it is not kept.
    ShellFileClose (&Handle);
  }
  return Status;
}

// Reaches the state "no such file": a name that is not there counts as success, so callers need
// not test first. Any answer from the existence check other than EFI_SUCCESS is treated as not
// there.
EFI_STATUS DeleteFileIfExists (const CHAR16 *Name) {
  if (ShellPathExists (Name) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  return Level2DeleteByName (Name);
}

EFI_STATUS Level2DeleteByName (const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  // The create mode is left out on purpose of the delete: a missing name gives an error here
  // instead of a new empty file. Write access is asked for because the entry is about to be
  // removed.
  EFI_STATUS Status = ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Deleting an EFI file also closes its handle, whatever the outcome, so no close follows; one
  // would use a handle that is no longer valid.
  return ShellFileDelete (&Handle);
}

// TRUE means replace the file, and *Result is then left untouched. FALSE means keep it, and
// *Result tells the caller how to go on: SHELL_SUCCESS to skip this file and continue,
// SHELL_ABORTED to stop the command. Answer carries a decision from one file to the next and may
// be NULL, in which case each call asks.
BOOLEAN Level2AskOverwrite (LEVEL2_ANSWER *Answer, SHELL_STATUS *Result) {
  SHELL_PROMPT_RESPONSE Response;
  // An earlier "All" or "Cancel" is used again without a prompt.
  if (Answer != NULL && Answer->Recorded) {
    Response = Answer->Response;
  } else {
    VOID *Reply = NULL;
    EFI_STATUS Status =
      ShellPromptHii (ShellPromptResponseTypeYesNoAllCancel, L2_OVERWRITE_PROMPT, Level2HiiHandle, &Reply);
    // A prompt that fails or brings no reply counts as a cancel, so a file is never replaced
    // without a yes. A reply that came with an error still has to be freed.
    if (EFI_ERROR (Status) || Reply == NULL) {
      if (Reply != NULL) {
        PoolFree (Reply);
      }
      *Result = SHELL_ABORTED;
      return FALSE;
    }
    // The value is copied out before the block that holds it is freed.
    Response = *(SHELL_PROMPT_RESPONSE *) Reply;
    PoolFree (Reply);
    // Only these two answers are meant for later files; "Yes" and "No" settle one file and are
    // asked anew. With "All" at the first of three existing files, the other two return TRUE
    // without a question.
    if (Answer != NULL && (Response == ShellPromptResponseAll || Response == ShellPromptResponseCancel)) {
      Answer->Recorded = TRUE;
      Answer->Response = Response;
    }
  }
  switch (Response) {
    case ShellPromptResponseYes:
    case ShellPromptResponseAll:
      return TRUE;
    case ShellPromptResponseNo:
      *Result = SHELL_SUCCESS;
      return FALSE;
    // Takes in "Cancel" and any response not listed above, so an unexpected value stops the
    // command instead of overwriting.
    default:
      *Result = SHELL_ABORTED;
      return FALSE;
  }
}

// Puts a caret before each quote and each caret, so that the value can stand inside a quoted field
// of standard-format output. The caret must be escaped too, or one in the value would read as the
// start of an escape. The caller adds the surrounding quotes and frees the result; NULL means no
// memory.
CHAR16 *Level2SfoEscape (const CHAR16 *Value) {
  UINTN Extra = 0, Length = 0;
  for (; Value[Length] != 0; Length++) {
    Extra += (Value[Length] == u'^' || Value[Length] == u'"') ? 1 : 0;
  }
  // One extra character for each escape, plus the terminator: the value a"b^ has a Length of 4 and
  // an Extra of 2, so 7 characters are allocated for a^"b^^ and its end.
  CHAR16 *Out = (CHAR16 *) PoolAlloc ((Length + Extra + 1) * sizeof (CHAR16));
  if (Out == NULL) {
    return NULL;
  }
  // To runs ahead of From by the number of carets added so far and ends at Length + Extra. The two
  // loops must therefore test for the same characters, or the block would not fit the text.
  UINTN To = 0;
  for (UINTN From = 0; From < Length; From++) {
    if (Value[From] == u'^' || Value[From] == u'"') {
      Out[To++] = u'^';
    }
    Out[To++] = Value[From];
  }
  Out[To] = 0;
  return Out;
}

// Asks the volume behind an open handle for its information, once for the size and once for the
// data. The result is a pool block that the caller frees; each failure gives NULL with no reason
// attached.
EFI_FILE_SYSTEM_INFO *Level2FileSystemInfo (SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *) Handle;
  if (File == NULL || File->GetInfo == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  // With a size of 0 and no buffer the proper answer is EFI_BUFFER_TOO_SMALL with the needed size
  // filled in. Any other status, even success, means that there is no usable size.
  EFI_STATUS Status = File->GetInfo (File, &gEfiFileSystemInfoGuid, &Size, NULL);
  // The label follows the fixed part of the structure, so a size without room for at least one
  // label character is refused before anyone reads the label.
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof (CHAR16)) {
    return NULL;
  }
  // One spare character keeps the label terminated whatever the volume
  // wrote.
  EFI_FILE_SYSTEM_INFO *Info = (EFI_FILE_SYSTEM_INFO *) PoolAllocZeroed (Size + sizeof (CHAR16));
  if (Info == NULL) {
    return NULL;
  }
  // Size still leaves out the spare character, so the volume is not offered it and the zero there
  // stays in place.
  Status = File->GetInfo (File, &gEfiFileSystemInfoGuid, &Size, Info);
  if (EFI_ERROR (Status)) {
    PoolFree (Info);
    return NULL;
  }
  return Info;
}

// Any path on the volume will do, because only its mapping is used: "fs1:\logs\a.txt" gives "fs1:"
// and then the root "fs1:\", which is opened for reading. A path without a colon gives NULL; the
// current directory is not consulted.
EFI_FILE_SYSTEM_INFO *Level2FileSystemInfoByName (const CHAR16 *Path) {
  LEVEL2_POOL<CHAR16> Map (Level2MapOf (Path));
  if (Map.Get () == NULL) {
    return NULL;
  }
  LEVEL2_POOL<CHAR16> Root (Level2Join (Map.Get (), u"\\"));
  SHELL_FILE_HANDLE Handle = NULL;
  // The order matters: the open is attempted only once the root text is known to exist.
  if (Root.Get () == NULL || EFI_ERROR (ShellFileOpenByName (Root.Get (), &Handle, EFI_FILE_MODE_READ, 0))) {
    return NULL;
  }
  EFI_FILE_SYSTEM_INFO *Info = Level2FileSystemInfo (Handle);
  // The information sits in its own block, so it stays valid after the handle is closed.
  ShellFileClose (&Handle);
  return Info;
}

// Swaps the handle of a node for one that can also write. The new handle is opened before the old
// one is closed, so a failure leaves the node with the handle and status it had. Copies of the old
// handle taken before a successful call must not be used afterwards.
EFI_STATUS Level2ReopenWritable (EFI_SHELL_FILE_INFO *Node) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellFileOpenByName (Node->FullName, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A node may have no open handle at all, and then there is nothing to close.
  if (Node->Handle != NULL) {
    ShellFileClose (&Node->Handle);
  }
  // The node now owns the new handle, which is why it is not closed here. The status is reset
  // along with it, because it describes the open that the handle came from.
  Node->Handle = Handle;
  Node->Status = EFI_SUCCESS;
  return EFI_SUCCESS;
}
