// The rm command and the recursive delete it shares with mv.
#include "foundation/file/file_handle.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Deletes files and whole directory trees. The handler gathers all arguments into one list before
// it deletes, so a name that matches nothing stops the command with everything still in place.
// Each entry is then checked, reopened for writing and passed to CascadeDelete, which calls
// DeleteContents for a directory, which in turn calls CascadeDelete for each child. A directory's
// own handle is deleted only after its contents went without a failure.
const ParamItem kRmParams[] = {{u"-q", ParamFlag}, {NULL, ParamKindEnd}};

// TRUE when the directory holds anything but "." and "..".
BOOLEAN DirectoryHasEntries (SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *Directory = (EFI_FILE_PROTOCOL *) Handle;
  EFI_FILE_INFO *Info = NULL;
  BOOLEAN NoFile = FALSE, Found = FALSE;
  EFI_STATUS Status = FileHandleFirstEntry (Directory, &Info);
  // The walk frees its buffer when it reaches the end.
  while (!EFI_ERROR (Status) && Info != NULL && !NoFile) {
    if (StrCompare (Info->FileName, u".") != 0 && StrCompare (Info->FileName, u"..") != 0) {
      Found = TRUE;
      // Leaving before the end means the walk will not free the buffer, so it is freed here.
      PoolFree (Info);
      break;
    }
    Status = FileHandleNextEntry (Directory, Info, &NoFile);
  }
  // Rewinds the directory, so that a later listing through the same handle starts at its first
  // entry.
  Directory->SetPosition (Directory, 0);
  return Found;
}

// Deletes every entry of a directory, depth first.
SHELL_STATUS DeleteContents (EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  EFI_SHELL_FILE_INFO *List = NULL;
  if (EFI_ERROR (gEfiShellProtocol->FindFilesInDir (Node->Handle, &List)) ) {
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  LEVEL2_FOR_EACH_FILE (Entry, List) {
    if (Level2IsDotEntry (Entry)) {
      continue;
    }
    // Checked before the reopening below, since asking for write access to a read-only file would
    // fail with a less telling error.
    if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
      Result = CascadeDelete (Entry, Quiet);  // refuses it by name
      break;
    }
    // The handle from the listing is closed first, because the open below overwrites the field.
    if (Entry->Handle != NULL) {
      ShellFileClose (&Entry->Handle);
    }
    EFI_STATUS Status = ShellFileOpenByName (Entry->FullName, &Entry->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    if (EFI_ERROR (Status) && Level2Find (Entry->FileName, u':') < 0) {
      // A name without its map: put the directory's in front.
      LEVEL2_POOL<CHAR16> Map (Level2MapOf (Node->FullName));
      LEVEL2_POOL<CHAR16> Full (Map.Get () == NULL ? NULL : Level2Join (Map.Get (), Entry->FullName));
      if (Full.Get () == NULL) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      Status = ShellFileOpenByName (Full.Get (), &Entry->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    }
    if (EFI_ERROR (Status)) {
      Entry->Handle = NULL;
      // Drops the top bit that marks an EFI error and keeps the number: EFI_NOT_FOUND is that bit
      // plus 14, and SHELL_NOT_FOUND is 14.
      Result = (SHELL_STATUS) (Status & ~MAX_BIT);
      break;
    }
    Result = CascadeDelete (Entry, Quiet);
    // The first failure ends the walk, and the caller then leaves the directory itself in place.
    if (Result != SHELL_SUCCESS) {
      break;
    }
  }
  gEfiShellProtocol->FreeFileList (&List);
  return Result;
}

// TRUE when deleting Node would take the current directory with it.
BOOLEAN HoldsCurrentDirectory (const EFI_SHELL_FILE_INFO *Node) {
  const CHAR16 *Cwd = ShellCurrentDir ();
  if (Cwd == NULL) {
    return FALSE;
  }
  // A literal prefix test: names may hold the pattern characters "[" and
  // "]", which a wildcard match would misread.
  LEVEL2_POOL<CHAR16> Here (Level2Join (Cwd, u"\\"));
  LEVEL2_POOL<CHAR16> Target (Level2Join (Node->FullName, u"\\"));
  // Without memory the question stays open, so the answer is the one that refuses the deletion.
  if (Here.Get () == NULL || Target.Get () == NULL) {
    return TRUE;
  }
  PathCleanUp (Here.Get ());
  PathCleanUp (Target.Get ());
  UINTN Length = StrLen (Target.Get ());
  return StrLen (Here.Get ()) >= Length && StrNoCaseCompareN (Here.Get (), Target.Get (), Length) == 0;
}

}  // namespace

// Expects a node whose handle is open for writing, unless it is read-only. Without Quiet, a
// directory that is not empty needs a yes first; a failed prompt or another reply gives
// SHELL_ABORTED before its contents are touched.
SHELL_STATUS CascadeDelete (EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT (L2_RM_READ_ONLY, u"rm", Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (Level2IsDirectory (Node)) {
    if (!Quiet && DirectoryHasEntries (Node->Handle)) {
      LEVEL2_PRINT (L2_RM_SUBTREE, Node->FullName);
      VOID *Reply = NULL;
      EFI_STATUS Status = ShellPrompt (ShellPromptResponseTypeYesNo, NULL, &Reply);
      BOOLEAN Yes = !EFI_ERROR (Status) && Reply != NULL && *(SHELL_PROMPT_RESPONSE *) Reply == ShellPromptResponseYes;
      if (Reply != NULL) {
        PoolFree (Reply);
      }
      if (!Yes) {
        return SHELL_ABORTED;
      }
    }
    SHELL_STATUS Result = DeleteContents (Node, Quiet);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (Level2IsDotEntry (Node)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    LEVEL2_PRINT (L2_RM_DELETING, Node->FullName);
  }
  EFI_STATUS Status = gEfiShellProtocol->DeleteFile (Node->Handle);
  // Deleting closes the handle even when it fails, so the node must not keep it for a later close.
  Node->Handle = NULL;
  if (Status != EFI_SUCCESS) {
    LEVEL2_PRINT (L2_RM_DELETE_ERROR, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    LEVEL2_PRINT (L2_RM_DONE);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RmCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"rm", kRmParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (1) == NULL) {
    LEVEL2_PRINT (L2_TOO_FEW, u"rm");
    return SHELL_INVALID_PARAMETER;
  }
  LEVEL2_FILE_LIST List;
  for (UINTN Index = 1; Params.Raw (Index) != NULL; Index++) {
    EFI_SHELL_FILE_INFO *Before = List.Get ();
    UINTN Count = Level2FileCount (Before);
    // Comparing the counts catches a name that opens without an error but adds no entry.
    if (EFI_ERROR (ShellFileListOpen (Params.Raw (Index), EFI_FILE_MODE_READ, List.Out ())) ||
        Level2FileCount (List.Get ()) == Count) {
      LEVEL2_PRINT (L2_FILE_NOT_FOUND, u"rm", Params.Raw (Index));
      return SHELL_NOT_FOUND;
    }
  }
  BOOLEAN Quiet = Params.Has (u"-q");
  LEVEL2_FOR_EACH_FILE (Node, List.Get ()) {
    if (ShellBreakRequested ()) {
      return SHELL_ABORTED;
    }
    if (Level2IsDotEntry (Node)) {
      continue;
    }
    EFI_STATUS Status = EFI_ERROR (Node->Status) ? Node->Status : EFI_SUCCESS;
    BOOLEAN ReadOnly = Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    // A read-only entry is not reopened; it goes on to CascadeDelete, which refuses it by name.
    if (!EFI_ERROR (Status) && !ReadOnly) {
      Status = Level2ReopenWritable (Node);
    }
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_RM_OPEN_ERROR, Status);
      return SHELL_ACCESS_DENIED;
    }
    INTN Colon = Level2Find (Node->FullName, u':');
    if (Colon < 0 || StrLen (Node->FullName + Colon) <= 2 || HoldsCurrentDirectory (Node)) {
      LEVEL2_PRINT (L2_RM_INVALID_TARGET, Node->FullName);
      return SHELL_INVALID_PARAMETER;
    }
    // Later entries are still deleted after a failure, which the result
    // keeps.
    SHELL_STATUS One = CascadeDelete (Node, Quiet);
    if (Result == SHELL_SUCCESS) {
      Result = One;
    }
    // An aborted deletion ends the whole command, unlike other failures.
    if (One == SHELL_ABORTED) {
      break;
    }
  }
  return Result;
}
