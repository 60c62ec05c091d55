// Files as the hex editor's source.
#include "shell/debug/hexedit/file_image.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_file_system.h"
#include "shell/debug/editors/editor_bars.h"
#include "shell/debug/editors/editor_save.h"
#include "shell/lib/shell_lib.h"

// Loads a whole file into the hex buffer and saves the buffer back, recording the name, size and
// read-only state the next save depends on. Reading fetches the data into pool before it changes
// this record or the editor's lines. Saving flattens the lines into one block and takes it through
// the safe-file steps, and only a completed replacement clears the modified flag and adopts a new
// name.
HEX_FILE_IMAGE gHexFileImage;

namespace {

// UEFI accepts the create mode only together with both read and write.
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

EFI_STATUS ReadFailed (const CHAR16 *Name, EFI_STATUS Status) {
  // The text shows the original status, while the return value is narrowed to two codes for the
  // caller.
  CHAR16 Text[600];
  UnicodeFormat (Text, sizeof Text, u"Read error on file %s: %r", Name, Status);
  StatusBarSetStatusString (Text);
  DEBUG ((DEBUG_INFO, "hexedit: read of %s: %r\n", Name, Status));
  return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_LOAD_ERROR;
}

// Reads the whole file into new pool; *Bytes is its size.
EFI_STATUS FileLoad (const CHAR16 *Name, UINT8 **Data, UINTN *Bytes, BOOLEAN *ReadOnly) {
  SHELL_FILE_HANDLE Handle = NULL;
  EFI_STATUS Status = ShellFileOpenByName (Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    // A new file: the create proves the name can be made, and goes again.
    Status = ShellFileOpenByName (Name, &Handle, kReadWrite | EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // Deleting also closes the handle, so this path has no ShellFileClose. A file that could not
    // be deleted gives a warning, which EFI_ERROR does not catch; hence the comparison with
    // EFI_SUCCESS and the change to a real error.
    Status = ShellFileDelete (&Handle);
    if (Status != EFI_SUCCESS) {
      return EFI_ERROR (Status) ? Status : EFI_ACCESS_DENIED;
    }
    *Data = (UINT8 *) PoolAllocZeroed (1);
    *Bytes = 0;
    *ReadOnly = FALSE;
    // Even an empty file gets a one-byte allocation, so NULL always means out of memory and the
    // caller has something to free.
    return *Data == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Handle == NULL) {
    return EFI_LOAD_ERROR;
  }
  EFI_FILE_INFO *Info = ShellFileGetInfo (Handle);
  // Directories are refused, as is a size that would leave no room for the extra byte in the
  // allocation below.
  if (Info == NULL || (Info->Attribute & EFI_FILE_DIRECTORY) != 0 || Info->FileSize > MAX_UINTN - 1) {
    Status = Info == NULL ? EFI_LOAD_ERROR : EFI_INVALID_PARAMETER;
  } else {
    *ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    *Bytes = (UINTN) Info->FileSize;
    *Data = (UINT8 *) PoolAllocZeroed (*Bytes + 1);
    if (*Data == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      UINTN Got = *Bytes;
      Status = ShellFileRead (Handle, &Got, *Data);
      // A read can succeed with fewer bytes than asked for; that counts as a failure, because the
      // rest of the buffer would be zeros that are not in the file.
      if (!EFI_ERROR (Status) && Got != *Bytes) {
        Status = EFI_LOAD_ERROR;
      }
      if (EFI_ERROR (Status)) {
        // On failure nothing is handed over: the caller frees the data only after success.
        PoolFree (*Data);
        *Data = NULL;
        Status = Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
      }
    }
  }
  if (Info != NULL) {
    PoolFree (Info);
  }
  ShellFileClose (&Handle);
  return Status;
}

}  // namespace

EFI_STATUS HexFileImageSetName (const CHAR16 *Name) {
  // The same pointer means the name is already stored, so no copy is needed. Any other name
  // replaces the old one, and if the copy fails the stored name becomes NULL.
  if (Name == gHexFileImage.FileName) {
    return EFI_SUCCESS;
  }
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
  if (gHexFileImage.FileName != NULL) {
    PoolFree (gHexFileImage.FileName);
  }
  gHexFileImage.FileName = Copy;
  return Copy == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS HexFileImageRead (const CHAR16 *FileName, BOOLEAN Recover) {
  if (FileName == NULL) {
    return ReadFailed (u"", EFI_INVALID_PARAMETER);
  }
  UINT8 *Data = NULL;
  UINTN Bytes = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = FileLoad (FileName, &Data, &Bytes, &ReadOnly);
  if (EFI_ERROR (Status)) {
    return ReadFailed (FileName, Status);
  }
  // From here the record describes the new file. A failed load has returned before this point,
  // leaving the old record and lines alone.
  gHexFileImage.Size = Bytes;
  gHexFileImage.ReadOnly = ReadOnly;
  Status = HexFileImageSetName (FileName);
  if (!EFI_ERROR (Status)) {
    HexBufferImageFreeLines ();
    Status = HexBufferImageFromBytes (Data, Bytes);
  }
  // The lines hold their own copy, so the loaded data is freed whether or not they could be built.
  PoolFree (Data);
  if (EFI_ERROR (Status)) {
    StatusBarSetStatusString (u"Error parsing file.");
    return Status;
  }
  return HexBufferImageReadEnd (kHexSourceFile, Recover);
}

EFI_STATUS HexFileImageSave (const CHAR16 *FileName) {
  BOOLEAN Same = gHexFileImage.FileName != NULL && StrCompare (FileName, gHexFileImage.FileName) == 0;
  EFI_STATUS Kind = ShellPathIsFile (FileName);
  // The shortcuts apply only to the buffer's own file while it still exists. Under another name,
  // or after the file has vanished, even an unmodified buffer is written.
  if (Same && Kind == EFI_SUCCESS) {
    if (!gHexBuffer.Modified) {
      return EFI_SUCCESS;
    }
    if (gHexFileImage.ReadOnly) {
      // Not written, so not saved: the caller must not take it for a save.
      StatusBarSetStatusString (u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  if (ShellPathIsDirectory (FileName) == EFI_SUCCESS) {
    StatusBarSetStatusString (u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  UINTN Bytes = HexBufferImageTotalSize ();
  UINT8 *Data = (UINT8 *) PoolAllocZeroed (Bytes + 1);
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (Data != NULL) {
    HexBufferImageToBytes (Data, Bytes);
    EDITOR_SAFE_FILE File;
    // The steps depend on their order: create, write, finish, replace. A failed write is aborted,
    // and only a finished file may replace the old one.
    Status = EditorSafeFileCreate (&File, FileName, 0);
    if (!EFI_ERROR (Status)) {
      Status = EditorSafeFileWrite (&File, Data, Bytes);
      if (EFI_ERROR (Status)) {
        EditorSafeFileAbort (&File);
      } else {
        Status = EditorSafeFileFinish (&File);
      }
    }
    if (EFI_ERROR (Status)) {
      StatusBarSetStatusString (u"Create File Failed");
    } else {
      Status = EditorSafeFileReplace (&File);
      if (EFI_ERROR (Status)) {
        StatusBarSetStatusString (u"Write File Failed");
      }
    }
    PoolFree (Data);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_WARN, "hexedit: save of %s: %r\n", FileName, Status));
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  CHAR16 Text[48];
  // The count includes the empty append line, so 32 bytes report 3 lines. The cast gives %d the
  // 32-bit value it expects.
  UnicodeFormat (Text, sizeof Text, u"%d Lines Written", (INT32) gHexBuffer.LineCount);
  StatusBarSetStatusString (Text);
  gHexBuffer.Modified = FALSE;
  // The name now refers to the file just written, so a read-only mark from the earlier source no
  // longer applies.
  gHexFileImage.ReadOnly = FALSE;
  // The new name is taken over only after the write, so a failed save leaves the buffer tied to
  // its old file.
  return Same ? EFI_SUCCESS : HexFileImageSetName (FileName);
}

VOID HexFileImageCleanup (VOID) {
  if (gHexFileImage.FileName != NULL) {
    PoolFree (gHexFileImage.FileName);
  }
  gHexFileImage = HEX_FILE_IMAGE{};
}
