// The cp command and the single-file copy it shares with mv.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Copies files and whole directory trees, asking before it overwrites unless told to be silent.
// CpCommandHandler gathers the sources in one list, CpProcessDestination settles what the
// destination matches, and CpCopyList works out a target for each entry and hands it to
// CopySingleFile. That passes a file to CopyFile and a directory to CopyDirectory, which calls
// CpCopyList again for the contents. One LEVEL2_ANSWER is shared by pointer down the tree; the
// CpCopyList call that receives NULL for it supplies its own and prints the closing message.
constexpr UINTN kCopyBufferSize = 0x20000;

const ParamItem kCpParams[] = {{u"-r", ParamFlag}, {u"-q", ParamFlag}, {NULL, ParamKindEnd}};

// Copies the bytes of an open source into an open, empty destination.
SHELL_STATUS CopyBytes (SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Destination, const CHAR16 *SourceName,
                        const CHAR16 *DestinationName, const CHAR16 *CommandName) {
  LEVEL2_POOL<VOID> Buffer (PoolAlloc (kCopyBufferSize));
  if (Buffer.Get () == NULL) {
    LEVEL2_PRINT (L2_ALLOC_FAILED, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  for (;;) {
    // Size carries the request in and the count read out, so it is set anew each round.
    UINTN Size = kCopyBufferSize;
    EFI_STATUS Status = ShellFileRead (Source, &Size, Buffer.Get ());
    if (EFI_ERROR (Status)) {
      LEVEL2_PRINT (L2_CP_READ_ERROR, CommandName, SourceName);
      // Clearing the top bit turns an EFI error into the shell status of the same number, as
      // EFI_DEVICE_ERROR becomes 7.
      return (SHELL_STATUS) (Status & ~MAX_BIT);
    }
    if (Size > 0) {
      UINTN Written = Size;
      Status = ShellFileWrite (Destination, &Written, Buffer.Get ());
      // A short write reported as success would leave a gap in the copy, so the counts are
      // compared too.
      if (!EFI_ERROR (Status) && Written != Size) {
        Status = EFI_DEVICE_ERROR;
      }
      if (EFI_ERROR (Status)) {
        LEVEL2_PRINT (L2_CP_WRITE_ERROR, CommandName, DestinationName);
        return (SHELL_STATUS) (Status & ~MAX_BIT);
      }
    }
    // A read that does not fill the buffer is the last. 300000 bytes take reads of 131072, 131072
    // and 37856; a file of exactly 131072 needs a second read, which returns 0 and writes nothing.
    if (Size < kCopyBufferSize) {
      return SHELL_SUCCESS;
    }
  }
}

// Expects a file as Source and a different file as Destination, because it deletes the latter
// before writing. Each exit after the first open closes From.
SHELL_STATUS CopyFile (const CHAR16 *Source, const CHAR16 *Destination, const CHAR16 *CommandName) {
  // The source is opened and the space checked before the old destination
  // is touched, so a copy that cannot start loses nothing.
  SHELL_FILE_HANDLE From = NULL;
  if (EFI_ERROR (ShellFileOpenByName (Source, &From, EFI_FILE_MODE_READ, 0))) {
    LEVEL2_PRINT (L2_CP_CREATE_FAILED, CommandName, Destination);
    return SHELL_ACCESS_DENIED;
  }
  UINT64 SourceSize = 0, OldSize = 0;
  ShellFileGetSize (From, &SourceSize);
  SHELL_FILE_HANDLE Old = NULL;
  BOOLEAN Replacing = !EFI_ERROR (ShellFileOpenByName (Destination, &Old, EFI_FILE_MODE_READ, 0));
  if (Replacing) {
    ShellFileGetSize (Old, &OldSize);
    ShellFileClose (&Old);
  }
  // The old file's space counts as free because it is deleted first: 10 MB over 4 MB needs 6 MB. A
  // smaller source needs 0, and the test keeps the unsigned subtraction from wrapping.
  UINT64 Needed = SourceSize > OldSize ? SourceSize - OldSize : 0;
  LEVEL2_POOL<EFI_FILE_SYSTEM_INFO> Volume (Level2FileSystemInfoByName (Destination));
  // A destination without a colon may yield no volume, and the current directory's is used then.
  // If there is still none, the space check is left out.
  if (Volume.Get () == NULL && Level2Find (Destination, u':') < 0 && ShellCurrentDir () != NULL) {
    Volume.Reset (Level2FileSystemInfoByName (ShellCurrentDir ()));
  }
  if (Volume.Get () != NULL && Volume->FreeSpace < Needed) {
    ShellFileClose (&From);
    LEVEL2_PRINT (L2_CP_NO_SPACE, CommandName);
    return SHELL_VOLUME_FULL;
  }
  // Deleting first gives CopyBytes an empty file; 10 bytes written over an old 100 would leave the
  // last 90 in place. If the delete fails, the create is not tried.
  SHELL_FILE_HANDLE To = NULL;
  // The old file is known from the open above; a name search for it would
  // read its whole directory again for every file of a tree.
  if ((Replacing && EFI_ERROR (Level2DeleteByName (Destination))) ||
      EFI_ERROR (ShellFileOpenByName (Destination, &To, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                      0))) {
    ShellFileClose (&From);
    LEVEL2_PRINT (L2_CP_CREATE_FAILED, CommandName, Destination);
    return SHELL_ACCESS_DENIED;
  }
  SHELL_STATUS Result = CopyBytes (From, To, Source, Destination, CommandName);
  ShellFileClose (&From);
  if (Result != SHELL_SUCCESS) {
    // A half-written file is no copy.
    ShellFileDelete (&To);
    return Result;
  }
  // Buffered data may be written only at the close, so a failure here counts as a write error. The
  // handle is gone by then, hence the delete by name.
  EFI_STATUS Closed = ShellFileClose (&To);
  if (EFI_ERROR (Closed)) {
    LEVEL2_PRINT (L2_CP_WRITE_ERROR, CommandName, Destination);
    DeleteFileIfExists (Destination);
    return (SHELL_STATUS) (Closed & ~MAX_BIT);
  }
  return SHELL_SUCCESS;
}

// Makes Destination if needed, then copies the contents of Source into it. It must exist before
// CpCopyList runs, which refuses several entries, or a subdirectory, when the destination is no
// directory.
SHELL_STATUS CopyDirectory (const CHAR16 *Source, const CHAR16 *Destination, LEVEL2_ANSWER *Answer, BOOLEAN Silent,
                            const CHAR16 *CommandName) {
  if (ShellPathIsDirectory (Destination) != EFI_SUCCESS) {
    SHELL_FILE_HANDLE Made = NULL;
    if (EFI_ERROR (ShellMakeDirectory (Destination, &Made))) {
      LEVEL2_PRINT (L2_CP_CREATE_FAILED, CommandName, Destination);
      return SHELL_ACCESS_DENIED;
    }
    ShellFileClose (&Made);
  }
  LEVEL2_POOL<CHAR16> Pattern (Level2JoinPath (Source, u"*"));
  LEVEL2_POOL<CHAR16> Into (Level2Join (Destination, u"\\"));
  if (Pattern.Get () == NULL || Into.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  LEVEL2_FILE_LIST List;
  if (EFI_ERROR (ShellFileListOpen (Pattern.Get (), EFI_FILE_MODE_READ, List.Out ()))) {
    return SHELL_SUCCESS;  // an empty directory
  }
  // Passing Answer on lets one reply serve the whole tree and keeps the nested call from printing
  // the closing message.
  return CpCopyList (List.Get (), Into.Get (), Silent, TRUE, Answer);
}

// No match means a new name, used as given. One match is replaced by its full name, so a pattern
// that fits a single directory works, and several matches are refused.
SHELL_STATUS CpProcessDestination (EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Silent,
                                   BOOLEAN Recursive) {
  LEVEL2_FILE_LIST Matches;
  if (EFI_ERROR (ShellFileListOpen (Destination, EFI_FILE_MODE_READ, Matches.Out ())) ||
      Level2FileCount (Matches.Get ()) == 0) {
    return CpCopyList (List, Destination, Silent, Recursive, NULL);
  }
  if (Level2FileCount (Matches.Get ()) > 1) {
    LEVEL2_PRINT (L2_DEST_AMBIGUOUS, u"cp", Destination);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *Match = Level2FirstFile (Matches.Get ());
  if (Match->Info != NULL && (Match->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT (L2_CP_DEST_READ_ONLY, u"cp");
    return SHELL_ACCESS_DENIED;
  }
  LEVEL2_POOL<CHAR16> Full (Level2Join (Match->FullName, NULL));
  if (Full.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  return CpCopyList (List, Full.Get (), Silent, Recursive, NULL);
}

// The directory a target goes into: the destination made absolute.
CHAR16 *TargetDirectory (const CHAR16 *Destination) {
  const CHAR16 *Cwd = ShellCurrentDir ();
  if (Destination[0] == u'\\' && Cwd != NULL) {
    LEVEL2_POOL<CHAR16> Map (Level2MapOf (Cwd));
    return Map.Get () == NULL ? NULL : Level2Join (Map.Get (), Destination + 1);
  }
  // A name without a colon goes under the current directory; one with a colon is copied unchanged.
  // The caller owns the returned string, and NULL means it could not be built.
  if (Level2Find (Destination, u':') < 0 && Cwd != NULL) {
    return Level2JoinPath (Cwd, Destination);
  }
  return Level2Join (Destination, NULL);
}

}  // namespace

SHELL_STATUS CopySingleFile (const CHAR16 *Source, const CHAR16 *Destination, LEVEL2_ANSWER *Answer, BOOLEAN Silent,
                             const CHAR16 *CommandName) {
  // Without this test CopyFile would delete the very file it is reading.
  if (StrCompare (Source, Destination) == 0) {
    return SHELL_SUCCESS;
  }
  if (!Silent && ShellPathExists (Destination) == EFI_SUCCESS) {
    SHELL_STATUS Result = SHELL_SUCCESS;
    // Result starts as success, so unless the question changes it, a refusal skips this entry and
    // CpCopyList goes on; another value ends the run.
    if (!Level2AskOverwrite (Answer, &Result)) {
      return Result;
    }
  }
  if (ShellPathIsDirectory (Source) == EFI_SUCCESS) {
    return CopyDirectory (Source, Destination, Answer, Silent, CommandName);
  }
  return CopyFile (Source, Destination, CommandName);
}

SHELL_STATUS CpCopyList (EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Silent, BOOLEAN Recursive,
                         LEVEL2_ANSWER *Answer) {
  // The answer lives in the top-level frame, which outlasts the nested calls that point to it.
  LEVEL2_ANSWER RunAnswer;
  BOOLEAN TopLevel = Answer == NULL;
  if (TopLevel) {
    Answer = &RunAnswer;
  }
  LEVEL2_POOL<CHAR16> Dest;
  EFI_STATUS Status = StrDupUnquoted (Dest.Out (), Destination);
  if (EFI_ERROR (Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  BOOLEAN DestIsDirectory = ShellPathIsDirectory (Dest.Get ()) == EFI_SUCCESS;
  UINTN Count = Level2FileCount (List);
  if (!DestIsDirectory && Count > 1) {
    LEVEL2_PRINT (L2_DIR_NOT_FOUND, u"cp", Dest.Get ());
    return SHELL_INVALID_PARAMETER;
  }
  // This pass only checks, so a directory without -r stops the call before any entry of List is
  // copied.
  LEVEL2_FOR_EACH_FILE (Node, List) {
    if (Level2IsDotEntry (Node) || !Level2IsDirectory (Node)) {
      continue;
    }
    if (!Recursive) {
      LEVEL2_PRINT (L2_CP_DIR_NEEDS_R, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    if (!DestIsDirectory) {
      LEVEL2_PRINT (L2_DIR_NOT_FOUND, u"cp", Dest.Get ());
      return SHELL_INVALID_PARAMETER;
    }
  }
  LEVEL2_FOR_EACH_FILE (Node, List) {
    if (ShellBreakRequested ()) {
      return SHELL_ABORTED;
    }
    if (Level2IsDotEntry (Node)) {
      continue;
    }
    LEVEL2_POOL<CHAR16> Target;
    // "a.txt" copied to an existing directory "fs0:\b" gets the target "fs0:\b\a.txt"; copied to a
    // new name "fs0:\b.txt", it gets that name itself.
    if (Count == 1 && !DestIsDirectory) {
      // The destination names the file itself; "\x" is on the current file
      // system's root, as for a directory.
      Target.Reset (TargetDirectory (Dest.Get ()));
    } else {
      LEVEL2_POOL<CHAR16> Directory (TargetDirectory (Dest.Get ()));
      Target.Reset (Directory.Get () == NULL ? NULL : Level2JoinPath (Directory.Get (), Node->FileName));
    }
    if (Target.Get () == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR (CreateParentDirectories (Target.Get ()))) {
      LEVEL2_PRINT (L2_CP_NO_PATH, u"cp", Target.Get ());
      return SHELL_DEVICE_ERROR;
    }
    UINTN TargetLength = StrLen (Target.Get ()), SourceLength = StrLen (Node->FullName);
    // Refuses to put a directory in place of an existing one that holds it, such as "fs0:\x\x"
    // with the target "fs0:\x".
    if (Level2IsDirectory (Node) && ShellPathIsDirectory (Target.Get ()) == EFI_SUCCESS &&
        StrNoCaseCompareN (Node->FullName, Target.Get (), TargetLength) == 0 && SourceLength >= TargetLength) {
      LEVEL2_PRINT (L2_CP_DEST_PARENT, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    // A target inside its own source would make the copy descend into itself. From "fs0:\a", the
    // target "fs0:\a\a" has a backslash at index 6 and is refused, while "fs0:\ab\a" has 'b' there
    // and passes.
    if (Level2StriColl (Node->FullName, Target.Get ()) == 0 ||
        (TargetLength > SourceLength && StrNoCaseCompareN (Target.Get (), Node->FullName, SourceLength) == 0 &&
         Target.Get ()[SourceLength] == u'\\')) {
      LEVEL2_PRINT (L2_CP_SAME, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    PathCleanUp (Target.Get ());
    if (!Silent) {
      LEVEL2_PRINT (L2_CP_COPYING, Node->FullName, Target.Get ());
    }
    SHELL_STATUS Result = CopySingleFile (Node->FullName, Target.Get (), Answer, Silent, u"cp");
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (TopLevel) {
    LEVEL2_PRINT (L2_OK);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI CpCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"cp", kCpParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  BOOLEAN Silent = Level2InScript () || Params.Has (u"-q");
  BOOLEAN Recursive = Params.Has (u"-r");
  UINTN Count = Params.Count ();
  if (Count < 2) {
    LEVEL2_PRINT (L2_TOO_FEW, u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  // Sources are only read, so read-only files copy too.
  LEVEL2_FILE_LIST Sources;
  // Count includes the command name: "cp a b c" has 4, so a and b are the sources and Raw (3) is
  // the destination. "cp a" has 2 and copies into the current directory.
  UINTN SourceCount = Count == 2 ? 1 : Count - 2;
  LEVEL2_POOL<CHAR16> Destination;
  if (Count == 2) {
    if (ShellCurrentDir () == NULL) {
      LEVEL2_PRINT (L2_NO_CWD, u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    // PathCleanUp edits in place, so it gets a copy and not the shell's own string.
    Destination.Reset (Level2Join (ShellCurrentDir (), NULL));
  } else {
    Destination.Reset (Level2Join (Params.Raw (Count - 1), NULL));
  }
  if (Destination.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCleanUp (Destination.Get ());
  for (UINTN Index = 1; Index <= SourceCount; Index++) {
    if (ShellBreakRequested ()) {
      return SHELL_ABORTED;
    }
    // Sources grows with each open, so a name that matched nothing shows as an unchanged count.
    // All names are opened before copying starts, so a missing one stops the run with nothing
    // copied.
    UINTN Before = Level2FileCount (Sources.Get ());
    if (EFI_ERROR (ShellFileListOpen (Params.Raw (Index), EFI_FILE_MODE_READ, Sources.Out ())) ||
        Level2FileCount (Sources.Get ()) == Before) {
      LEVEL2_PRINT (L2_FILE_NOT_FOUND, u"cp", Params.Raw (Index));
      return SHELL_NOT_FOUND;
    }
  }
  Result = CpProcessDestination (Sources.Get (), Destination.Get (), Silent, Recursive);
  EFI_STATUS Freed = Sources.Free ();
  // A failed close is reported only when the copy itself succeeded, so it does not hide the first
  // error.
  if (Result == SHELL_SUCCESS && EFI_ERROR (Freed)) {
    LEVEL2_PRINT (L2_FILE_ERROR, u"cp", Destination.Get (), Freed);
    return SHELL_ACCESS_DENIED;
  }
  return ShellBreakRequested () ? SHELL_ABORTED : Result;
}
