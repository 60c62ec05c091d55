// type and touch: files to standard output, and file times set to now.
#include "shell/commands/level3/level3.h"

namespace {

const ParamItem kTypeParams[] = {{u"-a", ParamFlag}, {u"-u", ParamFlag}, {NULL, ParamKindEnd}};
const ParamItem kTouchParams[] = {{u"-r", ParamFlag}, {NULL, ParamKindEnd}};

constexpr UINTN kTypeChunk = 0x20000;

// Reading the break request clears it, and the commands test it at every
// level (chunk, file, argument, the end): the first sighting is kept for
// the rest of the run so that a break stops all of it and gives
// SHELL_ABORTED.
BOOLEAN mBreakSeen;

BOOLEAN BreakSeen () {
  if (!mBreakSeen) {
    mBreakSeen = ShellBreakRequested ();
  }
  return mBreakSeen;
}
constexpr UINTN kTypeOutput = 2048;

// Characters collected for one write to standard output.  The text goes
// out as it is: no format, no colour escapes (a file's "%H" is text).
struct TYPE_OUTPUT {
  CHAR16 Text[kTypeOutput];
  UINTN Length = 0;

  VOID Flush () {
    if (Length != 0) {
      UINTN Size = Length * sizeof (CHAR16);
      (VOID) gEfiShellProtocol->WriteFile (gEfiShellParametersProtocol->StdOut, &Size, Text);
      Length = 0;
    }
  }
  VOID Put (CHAR16 Char) {
    if (Length == kTypeOutput) {
      Flush ();
    }
    Text[Length++] = Char;
  }
};

// One chunk: a line feed that follows no carriage return becomes a line
// break, and control characters (and, in 8-bit text, anything past '~')
// print as '.'.  Runs of printable characters go into the output batch in
// one tight loop; only the others take the slow path.
VOID TypeChunkPrint (TYPE_OUTPUT &Out, const UINT8 *Bytes, UINTN Size, BOOLEAN Ucs2) {
  const UINTN Count = Ucs2 ? (Size + 1) / 2 : Size;
  auto CharAt = [&] (UINTN Index) -> CHAR16 {
    return Ucs2 ? (CHAR16) (Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8)) : (CHAR16) Bytes[Index];
  };
  auto Printable = [Ucs2] (CHAR16 Char) { return Char >= 0x20 && (Ucs2 || Char <= 0x7E); };
  CHAR16 Previous = 0;
  UINTN Index = 0;
  if (Ucs2 && Count != 0 && CharAt (0) == 0xFEFF) {
    Index = 1;
  }
  while (Index < Count) {
    // Room for the run, and for the two characters a line feed can take.
    if (Out.Length + 2 > kTypeOutput) {
      Out.Flush ();
    }
    UINTN Room = kTypeOutput - Out.Length;
    UINTN Limit = Count - Index < Room ? Count - Index : Room;
    CHAR16 *Target = Out.Text + Out.Length;
    UINTN Run = 0;
    if (Ucs2) {
      for (CHAR16 Char; Run < Limit && Printable (Char = CharAt (Index + Run)); Run++) {
        Target[Run] = Char;
      }
    } else {
      for (UINT8 Byte; Run < Limit && (Byte = Bytes[Index + Run]) >= 0x20 && Byte <= 0x7E; Run++) {
        Target[Run] = Byte;
      }
    }
    if (Run != 0) {
      Out.Length += Run;
      Index += Run;
      Previous = Target[Run - 1];
      continue;
    }
    CHAR16 Char = CharAt (Index++);
    if (Char == u'\n' && Previous != u'\r') {
      Out.Put (u'\r');
      Out.Put (u'\n');
    } else if (Char == u'\r' || Char == u'\n') {
      Out.Put (Char);
    } else {
      Out.Put (u'.');
    }
    Previous = Char;
  }
}

// Prints one open file; FALSE on a read error.
BOOLEAN TypeFile (SHELL_FILE_HANDLE File, BOOLEAN Ascii, BOOLEAN Ucs2, UINT8 *Buffer, TYPE_OUTPUT &Out) {
  if (EFI_ERROR (ShellFileSetPosition (File, 0))) {
    return FALSE;
  }
  BOOLEAN First = TRUE;
  BOOLEAN Result = TRUE;
  for (UINTN Size = kTypeChunk; Size == kTypeChunk && !BreakSeen ();) {
    MemZero (Buffer, kTypeChunk);
    Size = kTypeChunk;
    if (EFI_ERROR (ShellFileRead (File, &Size, Buffer))) {
      Result = FALSE;
      break;
    }
    if (First && !Ascii && !Ucs2) {
      Ucs2 = Size >= 2 && Buffer[0] == 0xFF && Buffer[1] == 0xFE;
    }
    First = FALSE;
    TypeChunkPrint (Out, Buffer, Size, Ucs2);
  }
  Out.Put (u'\r');
  Out.Put (u'\n');
  Out.Flush ();
  return Result;
}

// Expands and opens every file argument and runs Each on every entry
// opened, until a break.  A name matching nothing prints the not-found
// message; a list that cannot be opened prints OpenFailId and ends the
// walk.
SHELL_STATUS FileArgumentsEach (ParamPackage *Package, const CHAR16 *Cmd, UINT64 OpenMode, EFI_STRING_ID OpenFailId,
                                SHELL_STATUS (*Each) (EFI_SHELL_FILE_INFO *Entry, VOID *Context), VOID *Context) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  mBreakSeen = FALSE;
  for (UINTN Position = 1; Position < ParamPackageCount (Package) && !BreakSeen (); Position++) {
    const CHAR16 *Name = ParamPackageGetRaw (Package, Position);
    EFI_SHELL_FILE_INFO *List = NULL;
    EFI_STATUS Open = ShellFileListOpen (Name, OpenMode, &List);
    if (Open == EFI_NOT_FOUND && (OpenMode & EFI_FILE_MODE_WRITE) != 0) {
      // Read-only files match no list opened for writing: found for
      // reading, they are named as such rather than as missing.
      if (List != NULL) {
        ShellFileListFree (&List);
      }
      Open = ShellFileListOpen (Name, EFI_FILE_MODE_READ, &List);
    }
    if (Open == EFI_NOT_FOUND || (!EFI_ERROR (Open) && (List == NULL || IsListEmpty (&List->Link)))) {
      // Nothing to work on is a failure too, for lasterror and scripts.
      LEVEL3_PRINT (STR_L3_FILE_NOT_FOUND, Cmd, Name);
      Status = SHELL_NOT_FOUND;
    } else if (EFI_ERROR (Open)) {
      LEVEL3_PRINT (OpenFailId, Cmd, Name);
      Status = SHELL_NOT_FOUND;
      break;
    } else {
      for (LIST_NODE *Link = GetFirstNode (&List->Link);
           !ListIsHead (&List->Link, Link) && !BreakSeen (); Link = ListNextNode (&List->Link, Link)) {
        EFI_SHELL_FILE_INFO *Entry = BASE_CR (Link, EFI_SHELL_FILE_INFO, Link);
        SHELL_STATUS One = SHELL_NOT_FOUND;
        if (EFI_ERROR (Entry->Status) || Entry->Handle == NULL) {
          LEVEL3_PRINT (STR_L3_FILE_OPEN_FAIL, Cmd, Entry->FullName);
        } else {
          One = Each (Entry, Context);
        }
        if (One != SHELL_SUCCESS) {
          Status = One;
        }
      }
    }
    if (List != NULL) {
      ShellFileListFree (&List);
    }
  }
  return BreakSeen () ? SHELL_ABORTED : Status;
}

struct TYPE_CONTEXT {
  BOOLEAN Ascii;
  BOOLEAN Ucs2;
  TYPE_OUTPUT *Out;
};

SHELL_STATUS TypeOne (EFI_SHELL_FILE_INFO *Entry, VOID *Context) {
  TYPE_CONTEXT *Type = (TYPE_CONTEXT *) Context;
  if (Entry->Info != NULL && (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    LEVEL3_PRINT (STR_L3_IS_DIRECTORY, u"type", Entry->FullName);
    return SHELL_NOT_FOUND;
  }
  UINT8 *Buffer = (UINT8 *) PoolAlloc (kTypeChunk);
  if (Buffer == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN Read = TypeFile (Entry->Handle, Type->Ascii, Type->Ucs2, Buffer, *Type->Out);
  PoolFree (Buffer);
  if (!Read) {
    LEVEL3_PRINT (STR_L3_NOT_SUCCESSFUL, u"type", Entry->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS TypeRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"type";
  if (ParamPackageCount (Package) < 2) {
    LEVEL3_PRINT (STR_L3_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  TYPE_CONTEXT Type = {ParamPackageHasFlag (Package, u"-a"), ParamPackageHasFlag (Package, u"-u"), NULL};
  if (Type.Ascii && Type.Ucs2) {
    LEVEL3_PRINT (STR_L3_PARAM_INV, Cmd, u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  Type.Out = (TYPE_OUTPUT *) PoolAllocZeroed (sizeof (TYPE_OUTPUT));
  if (Type.Out == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = FileArgumentsEach (Package, Cmd, EFI_FILE_MODE_READ, STR_L3_FILE_OPEN_FAIL, TypeOne, &Type);
  PoolFree (Type.Out);
  return Status;
}

SHELL_STATUS TouchOne (EFI_SHELL_FILE_INFO *Entry, VOID *Context) {
  EFI_STATUS Touched = TouchFileByHandle (*(BOOLEAN *) Context, Entry->Handle);
  if (EFI_ERROR (Touched) && Touched != EFI_ACCESS_DENIED) {
    LEVEL3_PRINT (STR_L3_FILE_OPEN_FAIL, u"touch", Entry->FullName);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS TouchRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"touch";
  if (ParamPackageCount (Package) < 2) {
    LEVEL3_PRINT (STR_L3_TOO_FEW, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Recursive = ParamPackageHasFlag (Package, u"-r");
  return FileArgumentsEach (Package, Cmd, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, STR_L3_PARAM_INV, TouchOne,
                            &Recursive);
}

}  // namespace

EFI_STATUS TouchFileByHandle (BOOLEAN Recursive, SHELL_FILE_HANDLE Handle) {
  EFI_FILE_INFO *Info = gEfiShellProtocol->GetFileInfo (Handle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL3_PRINT (STR_L3_FILE_OPEN_FAIL, u"touch", Info->FileName);
    PoolFree (Info);
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = gRT->GetTime (&Info->ModificationTime, NULL);
  if (EFI_ERROR (Status)) {
    LEVEL3_PRINT (STR_L3_ERR_STATUS, u"gRT->GetTime", Status);
    PoolFree (Info);
    return EFI_SUCCESS;
  }
  Info->LastAccessTime = Info->ModificationTime;
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  Status = gEfiShellProtocol->SetFileInfo (Handle, Info);
  PoolFree (Info);
  if (EFI_ERROR (Status) || !Recursive || !Directory) {
    return Status;
  }
  EFI_SHELL_FILE_INFO *List = NULL;
  Status = gEfiShellProtocol->FindFilesInDir (Handle, &List);
  if (EFI_ERROR (Status) || List == NULL) {
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  for (LIST_NODE *Link = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Link) && !BreakSeen ();
       Link = ListNextNode (&List->Link, Link)) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR (Link, EFI_SHELL_FILE_INFO, Link);
    if (StrCompare (Entry->FileName, u".") == 0 || StrCompare (Entry->FileName, u"..") == 0) {
      continue;
    }
    SHELL_FILE_HANDLE Child = NULL;
    if (EFI_ERROR (ShellFileOpenByName (Entry->FullName, &Child, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      LEVEL3_PRINT (STR_L3_FILE_OPEN_FAIL, u"touch", Entry->FullName);
      Status = EFI_ACCESS_DENIED;
      continue;
    }
    EFI_STATUS Touched = TouchFileByHandle (TRUE, Child);
    if (EFI_ERROR (Touched) && Touched != EFI_ACCESS_DENIED && !EFI_ERROR (Status)) {
      Status = Touched;
    }
    ShellFileClose (&Child);
  }
  if (EFI_ERROR (gEfiShellProtocol->FreeFileList (&List))) {
    return EFI_INVALID_PARAMETER;
  }
  return Status;
}

SHELL_STATUS EFIAPI TypeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"type", kTypeParams, FALSE, TypeRun);
}
SHELL_STATUS EFIAPI TouchCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"touch", kTouchParams, FALSE, TouchRun);
}
