// Opening files and directories by their shell names, file lists, and the
// tests whether a name is a file, a directory or anything at all.
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

EFI_STATUS ShellMakeDirectory (const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (gEfiShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gEfiShellProtocol->CreateFile (DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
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
    // Opening by device path belongs to an older shell's interfaces.
    return EFI_UNSUPPORTED;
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

EFI_STATUS ShellFileListOpen (const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  ASSERT_AS (Arg != NULL, "Arg != ((void *) 0)");
  if (Arg == NULL || ListHead == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (gEfiShellProtocol == NULL) {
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
  if (gEfiShellProtocol == NULL) {
    return EFI_UNSUPPORTED;
  }
  return gEfiShellProtocol->FreeFileList (ListHead);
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
    return Status;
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
