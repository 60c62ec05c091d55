// File-protocol wrappers, information records and directory walking.
#include "foundation/file/file_handle.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

// Checks pointers, then forwards to the member of the file protocol and returns its status
// unchanged. GetFileInfo is the base of GetFileSize and FileHandleIsFolder, which free the record
// they get from it. A directory walk starts in FileHandleFirstEntry, which allocates the one entry
// buffer, and goes on in FileHandleNextEntry, which refills it and frees it at the end; the place
// in the walk is kept by the handle. StrGrowPrepend is separate and works on pool strings alone.
EFI_STATUS EFIAPI FileProtocolClose (EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close (FileHandle);
}

// Delete closes the handle as well, even when the file could not be deleted, so the handle must
// not be used or closed afterwards.
EFI_STATUS EFIAPI DeleteFile (EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Delete (FileHandle);
}

// BufferSize is the room in Buffer on entry and the bytes read on return. Only the handle is
// checked here.
EFI_STATUS EFIAPI ReadFile (EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Read (FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WriteFile (EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, const VOID *Buffer) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Write (FileHandle, BufferSize, Buffer);
}

EFI_STATUS EFIAPI GetFilePosition (EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position) {
  if (FileHandle == NULL || Position == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->GetPosition (FileHandle, Position);
}

EFI_STATUS EFIAPI SetFilePosition (EFI_FILE_PROTOCOL *FileHandle, UINT64 Position) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetPosition (FileHandle, Position);
}

EFI_STATUS EFIAPI FlushFile (EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Flush (FileHandle);
}

EFI_STATUS EFIAPI SetFileInfo (EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo) {
  if (FileHandle == NULL || FileInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The record states its own length, name included, so Size must be right before the call.
  return FileHandle->SetInfo (FileHandle, &gEfiFileInfoGuid, (UINTN) FileInfo->Size, FileInfo);
}

EFI_FILE_INFO *EFIAPI GetFileInfo (EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == NULL) {
    return NULL;
  }
  UINTN Size = 0;
  // Asks with no room at all, so that the file system reports how many bytes the record needs.
  EFI_STATUS Status = FileHandle->GetInfo (FileHandle, &gEfiFileInfoGuid, &Size, NULL);
  // Any other status, success included, leaves no size to allocate by.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  EFI_FILE_INFO *Info = (EFI_FILE_INFO *) PoolAllocZeroed (Size);
  if (Info == NULL) {
    return NULL;
  }
  Status = FileHandle->GetInfo (FileHandle, &gEfiFileInfoGuid, &Size, Info);
  if (EFI_ERROR (Status)) {
    PoolFree (Info);
    return NULL;
  }
  return Info;
}

EFI_STATUS EFIAPI GetFileSize (EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size) {
  if (FileHandle == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = GetFileInfo (FileHandle);
  // A failed query and an exhausted pool look the same here: both become EFI_DEVICE_ERROR.
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  PoolFree (Info);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileHandleIsFolder (EFI_FILE_PROTOCOL *DirHandle) {
  if (DirHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = GetFileInfo (DirHandle);
  // Kept apart from EFI_NOT_FOUND, which says that the record was read and is not a directory's.
  if (Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = (Info->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  PoolFree (Info);
  return Status;
}

EFI_STATUS EFIAPI FileHandleFirstEntry (EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == NULL || Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // On this return *Buffer is left as it was; the later failures set it to NULL.
  EFI_STATUS Status = FileHandleIsFolder (DirHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Buffer = (EFI_FILE_INFO *) PoolAllocZeroed (FILE_ENTRY_BUFFER_SIZE);
  if (*Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Starts at the first entry even if the handle has been read before.
  Status = DirHandle->SetPosition (DirHandle, 0);
  if (EFI_ERROR (Status)) {
    PoolFree (*Buffer);
    *Buffer = NULL;
    return Status;
  }
  // A name longer than the buffer comes from the file system, not from this
  // image: it is reported as the read's status, not stopped at.
  UINTN Size = FILE_ENTRY_BUFFER_SIZE;
  Status = DirHandle->Read (DirHandle, &Size, *Buffer);
  // A directory read that succeeds with 0 bytes means there are no more entries; at the first read
  // the directory is empty.
  if (!EFI_ERROR (Status) && Size != 0) {
    return EFI_SUCCESS;
  }
  PoolFree (*Buffer);
  *Buffer = NULL;
  return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FileHandleNextEntry (EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile) {
  if (DirHandle == NULL || Buffer == NULL || NoFile == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Read overwrites the size with the entry's length, so each call starts again from the full
  // buffer.
  UINTN Size = FILE_ENTRY_BUFFER_SIZE;
  EFI_STATUS Status = DirHandle->Read (DirHandle, &Size, Buffer);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // NoFile is written only here, so the caller has to set it to FALSE before the walk.
  if (Size == 0) {
    PoolFree (Buffer);
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}

CHAR16 *EFIAPI StrGrowPrepend (CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source) {
  if (Destination == NULL || CurrentSize == NULL || Source == NULL) {
    return NULL;
  }
  // StrSize counts the NUL, so 0 means no string at all and an empty one gives 2.
  UINTN DestinationStartSize = *Destination == NULL ? 0 : StrSize (*Destination);
  ASSERT_AS (DestinationStartSize <= *CurrentSize, "DestinationStartSize <= *CurrentSize");
  UINTN SourceSize = StrSize (Source);
  UINTN NewSize = *CurrentSize;
  // SourceSize is at least 2, so the loop ends even for an empty prefix. With 20 bytes recorded,
  // 18 in use and a prefix of 26, 44 are needed and one step gives 72.
  while (NewSize < DestinationStartSize + SourceSize) {
    NewSize += 2 * SourceSize;
  }
  // Past the assertion the string, not the size recorded for it, says how
  // much there is to keep.
  UINTN Kept = DestinationStartSize > *CurrentSize ? DestinationStartSize : *CurrentSize;
  CHAR16 *Grown = (CHAR16 *) PoolRealloc (Kept, NewSize, *Destination);
  // The caller's string and size are not yet changed at this point.
  if (Grown == NULL) {
    return NULL;
  }
  *Destination = Grown;
  *CurrentSize = NewSize;
  // The old string moves up by the prefix's characters (its NUL excluded).
  UINTN Shift = SourceSize - sizeof (CHAR16);
  if (DestinationStartSize != 0) {
    // Must come before the prefix is copied in, which would overwrite the string's start. Source
    // and target overlap when the string is longer than the shift: 10 bytes moved up by 8 share 2.
    MemCopy ((UINT8 *) Grown + Shift, Grown, DestinationStartSize);
  } else {
    // The prefix is copied without its NUL, so with no old string behind it the end is set here:
    // "fs0:" has a shift of 8 and puts it at index 4.
    Grown[Shift / sizeof (CHAR16)] = 0;
  }
  MemCopy (Grown, Source, Shift);
  return Grown;
}
