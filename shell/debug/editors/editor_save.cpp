// The editors' replace-by-rename save.
#include "shell/debug/editors/editor_save.h"

#include "foundation/base/memory.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_file_system.h"

namespace {

// Carries a save through one EDITOR_SAFE_FILE record. Create opens the temporary file, Write
// appends to it through the record's handle, Finish flushes and closes it, and only then may
// Replace swap it in, since Replace opens the files again by name. When Create, Finish or Replace
// fails, the record has already been released, while a failed Write leaves it open for Abort.
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// The last part of a file name, after its last '\' or ':'.
const CHAR16 *BaseName (const CHAR16 *Name) {
  const CHAR16 *Base = Name;
  // The result points into Name and is not a copy: "fs0:\dir\a.txt" gives "a.txt", and a name
  // without a separator comes back whole.
  for (const CHAR16 *Walker = Name; *Walker != 0; Walker++) {
    if (*Walker == u'\\' || *Walker == u':') {
      Base = Walker + 1;
    }
  }
  return Base;
}

// Gives the open file the name NewBase in its directory.
EFI_STATUS Rename (SHELL_FILE_HANDLE Handle, const CHAR16 *NewBase) {
  EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize (NewBase);
  EFI_FILE_INFO *New = (EFI_FILE_INFO *) PoolAllocZeroed (Size);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (New != NULL) {
    // Only the fixed part is copied, so times and attributes stay as they were while the name is
    // new.
    MemCopy (New, Info, SIZE_OF_EFI_FILE_INFO);
    New->Size = Size;
    StrCpyS (New->FileName, StrLen (NewBase) + 1, NewBase);
    Status = ShellFileSetInfo (Handle, New);
    PoolFree (New);
  }
  PoolFree (Info);
  return Status;
}

// NULL is accepted, which lets Abort run on a record that Release has already cleared.
VOID RemoveIfThere (const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  if (Name != NULL && !EFI_ERROR (ShellFileOpenByName (Name, &Handle, kReadWrite, 0))) {
    ShellFileDelete (&Handle);
  }
}

CHAR16 *NameWith (const CHAR16 *Name, const CHAR16 *Suffix) {
  UINTN Size = StrSize (Name) + StrSize (Suffix);
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed (Size);
  if (Text != NULL) {
    UnicodeFormat (Text, Size, u"%s%s", Name, Suffix);
  }
  return Text;
}

// Name is not freed because it belongs to the caller. Clearing the record keeps a second release
// from freeing the copies twice.
VOID Release (EDITOR_SAFE_FILE *File) {
  if (File->Temporary != NULL) {
    PoolFree (File->Temporary);
  }
  if (File->Aside != NULL) {
    PoolFree (File->Aside);
  }
  *File = EDITOR_SAFE_FILE{};
}

}  // namespace

EFI_STATUS EditorSafeFileCreate (EDITOR_SAFE_FILE *File, const CHAR16 *Name, UINT64 Attributes) {
  *File = EDITOR_SAFE_FILE{NULL, Name, NameWith (Name, u".new~"), NameWith (Name, u".old~")};
  if (File->Temporary == NULL || File->Aside == NULL) {
    Release (File);
    return EFI_OUT_OF_RESOURCES;
  }
  RemoveIfThere (File->Temporary);
  // The directory bit would create a directory, and Replace must be able to open the file for
  // writing again.
  EFI_STATUS Status = ShellFileOpenByName (File->Temporary, &File->Handle, kReadWrite | EFI_FILE_MODE_CREATE,
                                           Attributes & ~(UINT64) (EFI_FILE_READ_ONLY | EFI_FILE_DIRECTORY));
  if (EFI_ERROR (Status)) {
    // The file may exist although setting its attributes failed.
    RemoveIfThere (File->Temporary);
    Release (File);
  }
  return Status;
}

EFI_STATUS EditorSafeFileWrite (EDITOR_SAFE_FILE *File, const VOID *Data, UINTN Bytes) {
  if (Bytes == 0) {
    return EFI_SUCCESS;
  }
  UINTN Written = Bytes;
  EFI_STATUS Status = ShellFileWrite (File->Handle, &Written, (VOID *) Data);
  return !EFI_ERROR (Status) && Written != Bytes ? EFI_VOLUME_FULL : Status;
}

EFI_STATUS EditorSafeFileFinish (EDITOR_SAFE_FILE *File) {
  EFI_STATUS Status = ShellFileFlush (File->Handle);
  if (EFI_ERROR (Status)) {
    EditorSafeFileAbort (File);
    return Status;
  }
  Status = ShellFileClose (&File->Handle);
  // Cleared even when closing failed, so that later cleanup goes by name and not through this
  // handle.
  File->Handle = NULL;
  if (EFI_ERROR (Status)) {
    RemoveIfThere (File->Temporary);
    Release (File);
  }
  return Status;
}

EFI_STATUS EditorSafeFileReplace (EDITOR_SAFE_FILE *File) {
  SHELL_FILE_HANDLE Old = NULL;
  SHELL_FILE_HANDLE New = NULL;
  BOOLEAN HadOld = !EFI_ERROR (ShellFileOpenByName (File->Name, &Old, kReadWrite, 0));
  EFI_STATUS Status = EFI_SUCCESS;
  if (HadOld) {
    // Old stays open across the rename, so the same handle can later undo it or delete the file.
    Status = Rename (Old, BaseName (File->Aside));
    if (EFI_ERROR (Status)) {
      ShellFileClose (&Old);
      // The old file still has its name, so the block below must neither rename nor delete it.
      HadOld = FALSE;
    }
  }
  if (!EFI_ERROR (Status)) {
    Status = ShellFileOpenByName (File->Temporary, &New, kReadWrite, 0);
    if (!EFI_ERROR (Status)) {
      Status = Rename (New, BaseName (File->Name));
      ShellFileClose (&New);
    }
  }
  if (HadOld) {
    if (EFI_ERROR (Status)) {
      // The new file did not take the name, so the old one can have it back.
      Rename (Old, BaseName (File->Name));
      ShellFileClose (&Old);
    } else {
      ShellFileDelete (&Old);
    }
  }
  if (EFI_ERROR (Status)) {
    RemoveIfThere (File->Temporary);
  }
  Release (File);
  return Status;
}

VOID EditorSafeFileAbort (EDITOR_SAFE_FILE *File) {
  if (File->Handle != NULL) {
    ShellFileDelete (&File->Handle);
  } else {
    RemoveIfThere (File->Temporary);
  }
  Release (File);
}
