// The mv command: a rename in place on one file system, a copy and then a
// delete of the source between file systems.
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// No flags are accepted; only the end entry is present.
const ParamItem kNoParams[] = {{NULL, ParamKindEnd}};

// The destination path of a move, cleaned, and whether it matched an
// existing read-only entry.  NULL with *Result set when it cannot be made.
CHAR16 *MvDestination (EFI_SHELL_FILE_INFO *List, const CHAR16 *Text, BOOLEAN *ReadOnly, SHELL_STATUS *Result) {
  const CHAR16 *Cwd = ShellCurrentDir ();
  LEVEL2_POOL<CHAR16> Dest;
  EFI_STATUS Status = StrDupUnquoted (Dest.Out (), Text);
  if (EFI_ERROR (Status)) {
    *Result = Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
    return NULL;
  }
  LEVEL2_POOL<CHAR16> Path;
  if (Dest.Get ()[0] == u'\\') {
    // A path from the root names no volume, so the current directory has to supply the map.
    if (Cwd == NULL) {
      *Result = SHELL_INVALID_PARAMETER;
      return NULL;
    }
    LEVEL2_POOL<CHAR16> Map (Level2MapOf (Cwd));
    Path.Reset (Map.Get () == NULL ? NULL : Level2Join (Map.Get (), Dest.Get () + 1));
  } else {
    // Expanded for reading only: a name that matches nothing is a rename,
    // and must not be created here.
    LEVEL2_FILE_LIST Matches;
    UINTN Count = 0;
    if (!EFI_ERROR (ShellFileListOpen (Dest.Get (), EFI_FILE_MODE_READ, Matches.Out ()))) {
      Count = Level2FileCount (Matches.Get ());
    }
    if (Count == 0) {
      // With no match the text is a new name: one with a map is taken as it stands, any other is
      // placed under the current directory.
      if (Level2Find (Dest.Get (), u':') >= 0) {
        Path.Reset (Dest.Release ());
      } else if (Cwd == NULL) {
        LEVEL2_PRINT (L2_NO_CWD, u"mv");
        *Result = SHELL_INVALID_PARAMETER;
        return NULL;
      } else {
        Path.Reset (Level2JoinPath (Cwd, Dest.Get ()));
      }
    } else if (Count == 1) {
      EFI_SHELL_FILE_INFO *Match = Level2FirstFile (Matches.Get ());
      // Several sources cannot all become one existing file.
      if (!Level2IsDirectory (Match) && Level2FileCount (List) > 1) {
        LEVEL2_PRINT (L2_DEST_EXISTS_FILE, u"mv", Dest.Get ());
        *Result = SHELL_INVALID_PARAMETER;
        return NULL;
      }
      *ReadOnly = Match->Info != NULL && (Match->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      // Only a directory takes the source's name after it; an existing
      // file is the target itself.
      Path.Reset (Level2Join (Match->FullName, Level2IsDirectory (Match) ? u"\\" : NULL));
    } else {
      // More than one match leaves the destination ambiguous.
      LEVEL2_PRINT (L2_INVALID_ARG, u"mv", Dest.Get ());
      *Result = SHELL_INVALID_PARAMETER;
      return NULL;
    }
  }
  // Catches a failed allocation from whichever branch above built the path.
  if (Path.Get () == NULL) {
    *Result = SHELL_OUT_OF_RESOURCES;
    return NULL;
  }
  PathCleanUp (Path.Get ());
  return Path.Release ();
}

// TRUE when Text, less trailing "\", equals Prefix or lies inside it.
BOOLEAN IsSameOrInside (const CHAR16 *Text, const CHAR16 *Prefix) {
  UINTN Length = StrLen (Prefix);
  // Trailing "\" are ignored on both sides, so "fs0:\a\" and "fs0:\a" count as equal.
  while (Length > 0 && Prefix[Length - 1] == u'\\') {
    Length--;
  }
  UINTN TextLength = StrLen (Text);
  while (TextLength > 0 && Text[TextLength - 1] == u'\\') {
    TextLength--;
  }
  if (TextLength < Length || StrNoCaseCompareN (Text, Prefix, Length) != 0) {
    return FALSE;
  }
  // The match must end at a path boundary: with Prefix "fs0:\a", "fs0:\a\b" is inside, but
  // "fs0:\ab" has 'b' at offset 6 and is not.
  return TextLength == Length || Text[Length] == u'\\';
}

// Renames Node on its own file system to Path (without its map).
SHELL_STATUS Rename (EFI_SHELL_FILE_INFO *Node, const CHAR16 *Path) {
  INTN Colon = Level2Find (Path, u':');
  const CHAR16 *Local = Colon >= 0 ? Path + Colon + 1 : Path;
  UINTN LocalLength = StrLen (Local);
  BOOLEAN Into = LocalLength > 0 && Local[LocalLength - 1] == u'\\';
  // A leading "\" makes the name start at the volume's root rather than in the source's directory.
  // "fs0:\d\" with file "a.txt" gives "\d\a.txt"; "fs0:\new.txt" gives "\new.txt".
  LEVEL2_POOL<CHAR16> Name (Level2Join (Local[0] == u'\\' ? NULL : u"\\", Local, Into ? Node->FileName : NULL));
  LEVEL2_POOL<EFI_FILE_INFO> Info;
  if (Name.Get () != NULL && Node->Info != NULL) {
    // The name is stored at the end of the structure, so the size is the fixed part plus the text
    // with its terminating zero.
    UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize (Name.Get ());
    Info.Reset ((EFI_FILE_INFO *) PoolAllocZeroed (Size));
    if (Info.Get () != NULL) {
      // Copying the old fixed part keeps the attributes, sizes and times, so that only the name
      // changes.
      MemCopy (Info.Get (), Node->Info, SIZE_OF_EFI_FILE_INFO);
      MemCopy (Info->FileName, Name.Get (), StrSize (Name.Get ()));
      Info->Size = Size;
    }
  }
  if (Info.Get () == NULL) {
    LEVEL2_PRINT (L2_NO_MEM, u"mv");
    return SHELL_OUT_OF_RESOURCES;
  }
  // Setting a file's info with a different name is how UEFI renames or moves it within a volume;
  // the handle must be writable, which MvMoveList arranges.
  EFI_STATUS Status = ShellFileSetInfo (Node->Handle, Info.Get ());
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_STATUS, u"mv", Status);
    return (SHELL_STATUS) (Status & ~MAX_BIT);
  }
  return SHELL_SUCCESS;
}

// Moves between volumes by copying and then deleting the source. If the copy fails, the source is
// not touched; if the delete fails, the finished copy stays and the failure is returned.
SHELL_STATUS MoveAcross (EFI_SHELL_FILE_INFO *Node, const CHAR16 *Target, LEVEL2_ANSWER *Answer) {
  LEVEL2_POOL<CHAR16> To (Level2Join (Target, NULL));
  if (To.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Length = StrLen (To.Get ()); Length > 0 && To.Get ()[Length - 1] == u'\\'; Length--) {
    // Keeps the "\" that follows a map: "fs1:\d\" is trimmed to "fs1:\d", but "fs1:\" stays as it
    // is.
    if (Length >= 2 && To.Get ()[Length - 2] == u':') {
      break;
    }
    To.Get ()[Length - 1] = 0;
  }
  // The question was asked already: the copy itself is silent.
  SHELL_STATUS Copied = CopySingleFile (Node->FullName, To.Get (), Answer, TRUE, u"mv");
  if (Copied == SHELL_SUCCESS) {
    // The source goes only now that its copy is complete and closed.
    Copied = CascadeDelete (Node, TRUE);
    if (Copied == SHELL_SUCCESS) {
      return SHELL_SUCCESS;
    }
  }
  // The message wants an EFI status, so the shell code is translated; codes not listed here are
  // reported and returned as unsupported.
  EFI_STATUS Status = Copied == SHELL_ABORTED         ? EFI_ABORTED
                      : Copied == SHELL_ACCESS_DENIED ? EFI_ACCESS_DENIED
                      : Copied == SHELL_VOLUME_FULL   ? EFI_VOLUME_FULL
                                                      : EFI_UNSUPPORTED;
  LEVEL2_PRINT (L2_STATUS, u"mv", Status);
  return (SHELL_STATUS) (Status & ~MAX_BIT);
}

}  // namespace

// Moves each entry of List to Destination, which is resolved once for the whole list. A refused or
// failed entry does not stop the others, and the first such failure is returned; a break, an abort
// or lack of memory ends the list at once.
SHELL_STATUS MvMoveList (EFI_SHELL_FILE_INFO *List, LEVEL2_ANSWER *Answer, const CHAR16 *Destination) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN DestReadOnly = FALSE;
  LEVEL2_POOL<CHAR16> Path (MvDestination (List, Destination, &DestReadOnly, &Result));
  if (Path.Get () == NULL) {
    return Result;
  }
  const CHAR16 *Cwd = ShellCurrentDir ();
  BOOLEAN PathIsDirectory = ShellPathIsDirectory (Path.Get ()) == EFI_SUCCESS;
  LEVEL2_FOR_EACH_FILE (Node, List) {
    if (ShellBreakRequested ()) {
      return SHELL_ABORTED;
    }
    if (Level2IsDotEntry (Node)) {
      continue;
    }
    // Inside a directory each entry keeps its own name; otherwise the path itself is the target.
    LEVEL2_POOL<CHAR16> Target (PathIsDirectory ? Level2JoinPath (Path.Get (), Node->FileName)
                                               : Level2Join (Path.Get (), NULL));
    if (Target.Get () == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    SHELL_STATUS Refused = SHELL_SUCCESS;
    // Moving a directory that is, or contains, the current one would leave the shell in a place
    // that no longer exists.
    if (Cwd != NULL && Level2IsDirectory (Node) && IsSameOrInside (Cwd, Node->FullName)) {
      LEVEL2_PRINT (L2_MV_CWD);
      Refused = SHELL_INVALID_PARAMETER;
    } else if (Node->Status == EFI_WRITE_PROTECTED || DestReadOnly ||
               (Node->Info != NULL && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0)) {
      LEVEL2_PRINT (L2_MV_READ_ONLY, Node->FullName);
      Refused = SHELL_INVALID_PARAMETER;
    } else if (IsSameOrInside (Target.Get (), Node->FullName)) {
      LEVEL2_PRINT (L2_MV_INTO_ITSELF);
      Refused = SHELL_INVALID_PARAMETER;
    } else {
      // The list was opened for reading, but both the rename and the delete need write access. An
      // error already recorded for the entry is reported instead of reopening it.
      EFI_STATUS Status = EFI_ERROR (Node->Status) ? Node->Status : Level2ReopenWritable (Node);
      if (EFI_ERROR (Status)) {
        LEVEL2_PRINT (L2_FILE_ERROR, u"mv", Node->FullName, Status);
        Refused = SHELL_ACCESS_DENIED;
      }
    }
    if (Refused != SHELL_SUCCESS) {
      Result = Result == SHELL_SUCCESS ? Refused : Result;
      continue;
    }
    LEVEL2_PRINT (L2_MV_MOVING, Node->FullName, Target.Get ());
    LEVEL2_POOL<CHAR16> SourceMap (Level2MapOf (Node->FullName));
    LEVEL2_POOL<CHAR16> TargetMap (Level2MapOf (Target.Get ()));
    // A target without a map lies on the current directory's volume.
    if (TargetMap.Get () == NULL && Cwd != NULL) {
      TargetMap.Reset (Level2MapOf (Cwd));
    }
    // Compares map names, not devices: one volume reached through two different names is handled
    // by copy and delete.
    BOOLEAN SameVolume = SourceMap.Get () != NULL && TargetMap.Get () != NULL &&
                         Level2StriColl (SourceMap.Get (), TargetMap.Get ()) == 0;
    if (ShellPathExists (Target.Get ()) == EFI_SUCCESS) {
      SHELL_STATUS Skip = SHELL_SUCCESS;
      if (!Level2AskOverwrite (Answer, &Skip)) {
        if (Skip == SHELL_ABORTED) {
          return SHELL_ABORTED;
        }
        // A declined overwrite is not a failure, so Result stays as it was.
        continue;
      }
      // A copy replaces the old target only once it is complete; a rename
      // needs the name free.
      if (SameVolume) {
        DeleteFileIfExists (Target.Get ());
      }
    }
    SHELL_STATUS One = SameVolume ? Rename (Node, PathIsDirectory ? Target.Get () : Path.Get ())
                                  : MoveAcross (Node, Target.Get (), Answer);
    if (One == SHELL_SUCCESS) {
      LEVEL2_PRINT (L2_OK);
    } else if (Result == SHELL_SUCCESS) {
      Result = One;
    }
  }
  return Result;
}

// Runs MvMoveList once per source argument and returns the first failure. Later sources are still
// tried, except after an abort.
SHELL_STATUS EFIAPI MvCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"mv", kNoParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINTN Count = Params.Count ();
  if (Count < 2) {
    LEVEL2_PRINT (L2_TOO_FEW, u"mv");
    return SHELL_INVALID_PARAMETER;
  }
  LEVEL2_POOL<CHAR16> Destination;
  // Count includes the command's name, so 2 means one source and no destination; the current
  // directory is used then.
  if (Count == 2) {
    if (ShellCurrentDir () == NULL) {
      LEVEL2_PRINT (L2_NO_CWD, u"mv");
      return SHELL_INVALID_PARAMETER;
    }
    Destination.Reset (Level2Join (ShellCurrentDir (), u"\\"));
    if (Destination.Get () == NULL) {
      LEVEL2_PRINT (L2_ALLOC_FAILED, u"mv");
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  // With a Count of 4, arguments 1 and 2 are sources and argument 3 is the destination.
  UINTN Sources = Count == 2 ? 1 : Count - 2;
  for (UINTN Index = 1; Index <= Sources; Index++) {
    if (ShellBreakRequested ()) {
      return SHELL_ABORTED;
    }
    LEVEL2_ANSWER Answer;  // one per source argument
    LEVEL2_FILE_LIST List;
    SHELL_STATUS One;
    if (EFI_ERROR (ShellFileListOpen (Params.Raw (Index), EFI_FILE_MODE_READ, List.Out ())) ||
        Level2FileCount (List.Get ()) == 0) {
      LEVEL2_PRINT (L2_FILE_NOT_FOUND, u"mv", Params.Raw (Index));
      One = SHELL_NOT_FOUND;
    } else {
      One = MvMoveList (List.Get (), &Answer, Count == 2 ? Destination.Get () : Params.Raw (Count - 1));
    }
    if (One == SHELL_ABORTED) {
      return SHELL_ABORTED;
    }
    // The list is freed explicitly so that a failure on closing can still turn a successful move
    // into an error.
    if (EFI_ERROR (List.Free ()) && Result == SHELL_SUCCESS && One == SHELL_SUCCESS) {
      LEVEL2_PRINT (L2_FILE_ERROR, u"mv", Params.Raw (1), EFI_ACCESS_DENIED);
      One = SHELL_ACCESS_DENIED;
    }
    Result = Result == SHELL_SUCCESS ? One : Result;
  }
  return Result;
}
