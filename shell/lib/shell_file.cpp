// Opening files and directories by their shell names, file lists, and the
// tests whether a name is a file, a directory or anything at all.
#include "foundation/debug/debug.h"
#include "foundation/file/file_handle.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

EFI_STATUS ShellMakeDirectory (const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (gEfiShellProtocol == NULL) {
    return ShellFileOpenByName (DirectoryName, FileHandle,
                                EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, EFI_FILE_DIRECTORY);
  }
  return gEfiShellProtocol->CreateFile (DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
}

/**
  Opens a name under an older shell: the shell turns it into a device path,
  whose file-path nodes are opened one below the other.
**/
static EFI_STATUS OlderShellOpen (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                  UINT64 Attributes) {
  if (mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = mEfiShellEnvironment2->NameToPath ((CHAR16 *) FileName);
  if (Path == NULL) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileOpenByDevicePath (&Path, &File, OpenMode, Attributes);
  *FileHandle = File;
  return Status;
}

/**
  Makes the directory a file about to be created will live in; its status
  does not matter, since the open that follows reports any real problem.
**/
static VOID ParentDirectoryMake (const CHAR16 *FileName) {
  CHAR16 *Parent = ShellLibStrDup (FileName);
  if (Parent == NULL) {
    return;
  }
  PathCleanUp (Parent);
  if (PathDropLastItem (Parent) && *Parent != 0) {
    SHELL_FILE_HANDLE Directory = NULL;
    if (!EFI_ERROR (ShellMakeDirectory (Parent, &Directory)) && Directory != NULL) {
      ShellFileClose (&Directory);
    }
  }
  PoolFree (Parent);
}

EFI_STATUS ShellFileOpenByName (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes) {
  ASSERT_AS (FileName != NULL, "FileName != ((void *) 0)");
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == NULL) {
    return OlderShellOpen (FileName, FileHandle, OpenMode, Attributes);
  }
  BOOLEAN Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create && (Attributes & EFI_FILE_DIRECTORY) != 0) {
    return ShellMakeDirectory (FileName, FileHandle);
  }
  if (Create) {
    ParentDirectoryMake (FileName);
  }
  EFI_STATUS Status = gEfiShellProtocol->OpenFileByName (FileName, FileHandle, OpenMode);
  if (EFI_ERROR (Status) || !Create) {
    return Status;
  }
  // The null device has no information to set.
  if (ShellLibStriColl (FileName, u"NUL") == 0 || ShellLibStriColl (FileName, u"NULL") == 0) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo (*FileHandle);
  if (Info == NULL) {
    return Status;
  }
  Info->Attribute = Attributes;
  Status = ShellFileSetInfo (*FileHandle, Info);
  PoolFree (Info);
  if (EFI_ERROR (Status)) {
    ShellFileClose (FileHandle);
  }
  return Status;
}

/**
  Frees one entry of a list of ours; its file is closed when open.
**/
static VOID FileInfoEntryFree (EFI_SHELL_FILE_INFO *Entry) {
  if (Entry->Handle != NULL) {
    gFileFunctionMap.CloseFile (Entry->Handle);
  }
  if (Entry->FullName != NULL) {
    PoolFree ((VOID *) Entry->FullName);
  }
  if (Entry->FileName != NULL) {
    PoolFree ((VOID *) Entry->FileName);
  }
  if (Entry->Info != NULL) {
    PoolFree (Entry->Info);
  }
  PoolFree (Entry);
}

/**
  The entry of ours an older shell's entry becomes, its file taken over; or
  NULL when the entry is unusable or pool runs out (*OutOfPool tells).
**/
static EFI_SHELL_FILE_INFO *OlderEntryConvert (SHELL_FILE_ARG *Old, BOOLEAN *OutOfPool) {
  ASSERT_AS (Old->Info != NULL, "Old->Info != ((void *) 0)");
  ASSERT_AS (Old->FullName != NULL, "Old->FullName != ((void *) 0)");
  ASSERT_AS (Old->FileName != NULL, "Old->FileName != ((void *) 0)");
  // Information shorter than its fixed part cannot be copied whole.
  if (Old->Info == NULL || Old->FullName == NULL || Old->FileName == NULL ||
      Old->Info->Size < sizeof (EFI_FILE_INFO)) {
    return NULL;
  }
  EFI_SHELL_FILE_INFO *Entry = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
  if (Entry == NULL) {
    *OutOfPool = TRUE;
    return NULL;
  }
  Entry->Status = Old->Status;
  Entry->FullName = ShellLibStrDup (Old->FullName);
  Entry->FileName = ShellLibStrDup (Old->FileName);
  Entry->Info = (EFI_FILE_INFO *) PoolAllocCopy ((UINTN) Old->Info->Size, Old->Info);
  if (Entry->FullName == NULL || Entry->FileName == NULL || Entry->Info == NULL) {
    FileInfoEntryFree (Entry);
    *OutOfPool = TRUE;
    return NULL;
  }
  Entry->Handle = Old->Handle;
  Old->Handle = NULL;
  return Entry;
}

/**
  Expands Arg through an older shell and appends the files that opened to
  List as entries of ours.
**/
static EFI_STATUS OlderShellListOpen (CHAR16 *Arg, EFI_SHELL_FILE_INFO *List) {
  LIST_NODE OldList;
  ListHeadInit (&OldList);
  EFI_STATUS Status = mEfiShellEnvironment2->FileMetaArg (Arg, &OldList);
  BOOLEAN OutOfPool = FALSE;
  for (LIST_NODE *Node = GetFirstNode (&OldList); !ListIsHead (&OldList, Node) && !OutOfPool;
       Node = ListNextNode (&OldList, Node)) {
    SHELL_FILE_ARG *Old = CR (Node, SHELL_FILE_ARG, Link, SHELL_FILE_ARG_SIGNATURE);
    if (Old->Signature != SHELL_FILE_ARG_SIGNATURE || Old->Status != EFI_SUCCESS) {
      continue;
    }
    EFI_SHELL_FILE_INFO *Entry = OlderEntryConvert (Old, &OutOfPool);
    if (Entry != NULL) {
      ListInsertAtTail (&List->Link, &Entry->Link);
    }
  }
  mEfiShellEnvironment2->FreeFileList (&OldList);
  return OutOfPool ? EFI_OUT_OF_RESOURCES : Status;
}

EFI_STATUS ShellFileListOpen (const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  ASSERT_AS (Arg != NULL, "Arg != ((void *) 0)");
  if (Arg == NULL || ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == NULL && mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  CHAR16 *Copy = NULL;
  EFI_STATUS Status = StrDupUnquoted (&Copy, Arg);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (*ListHead == NULL) {
    *ListHead = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
    if (*ListHead == NULL) {
      PoolFree (Copy);
      return EFI_OUT_OF_RESOURCES;
    }
    ListHeadInit (&(*ListHead)->Link);
  }
  if (gEfiShellProtocol == NULL) {
    // The older shell opens every file it lists with its own mode.
    Status = OlderShellListOpen (Copy, *ListHead);
    PoolFree (Copy);
    if (IsListEmpty (&(*ListHead)->Link)) {
      PoolFree (*ListHead);
      *ListHead = NULL;
      return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_NOT_FOUND;
    }
    return Status;
  }
  Status = gEfiShellProtocol->OpenFileList (Copy, OpenMode, ListHead);
  PoolFree (Copy);
  if (*ListHead != NULL) {
    (VOID) gEfiShellProtocol->RemoveDupInFileList (ListHead);  // the list stays usable either way
  }
  if (*ListHead != NULL && IsListEmpty (&(*ListHead)->Link)) {
    PoolFree (*ListHead);
    *ListHead = NULL;
    return EFI_NOT_FOUND;
  }
  return *ListHead == NULL ? EFI_NOT_FOUND : Status;
}

EFI_STATUS ShellFileListFree (EFI_SHELL_FILE_INFO **ListHead) {
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->FreeFileList (ListHead);
  }
  if (mEfiShellEnvironment2 == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (ListHead == NULL || *ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  while (!IsListEmpty (&(*ListHead)->Link)) {
    LIST_NODE *Node = GetFirstNode (&(*ListHead)->Link);
    ListUnlinkNode (Node);
    FileInfoEntryFree (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link));
  }
  PoolFree (*ListHead);
  *ListHead = NULL;
  return EFI_SUCCESS;
}

EFI_STATUS ShellPathExists (const CHAR16 *Name) {
  ASSERT_AS (Name != NULL, "Name != ((void *) 0)");
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *List = NULL;
  EFI_STATUS Status = ShellFileListOpen (Name, EFI_FILE_MODE_READ, &List);
  if (List != NULL) {
    ShellFileListFree (&List);
  }
  return Status;
}

/**
  Opens Name for reading and tells whether it is a directory.
**/
static EFI_STATUS OpenAndClassify (const CHAR16 *Name, BOOLEAN *Directory) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
  *Directory = Info != NULL && (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Info != NULL) {
    PoolFree (Info);
  }
  ShellFileClose (&Handle);
  return Info != NULL ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS ShellPathIsFile (const CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Directory = FALSE;
  EFI_STATUS Status = OpenAndClassify (Name, &Directory);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return Directory ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ShellPathIsDirectory (const CHAR16 *DirName) {
  ASSERT_AS (DirName != NULL, "DirName != ((void *) 0)");
  if (DirName == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Directory = FALSE;
  EFI_STATUS Status = OpenAndClassify (DirName, &Directory);
  if (!EFI_ERROR (Status)) {
    return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (gEfiShellProtocol == NULL) {
    // A name whose only '\' ends it is a root ("fs0:\").
    const CHAR16 *Slash = StrStr (DirName, u"\\");
    return Slash != NULL && Slash[1] == 0 ? EFI_SUCCESS : Status;
  }
  // A map root ("fs0:" or "fs0:\") is a directory even where it does not
  // open as one.
  CHAR16 *Copy = ShellLibStrDup (DirName);
  if (Copy == NULL) {
    return Status;
  }
  for (CHAR16 *Walker = Copy; *Walker != 0; Walker++) {
    if (*Walker == u':') {
      if (Walker[1] != 0 && Walker[2] == 0) {
        Walker[1] = 0;
      }
      break;
    }
  }
  if (gEfiShellProtocol->GetDevicePathFromMap (Copy) != NULL) {
    Status = EFI_SUCCESS;
  }
  PoolFree (Copy);
  return Status;
}
