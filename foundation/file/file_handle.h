// Checked wrappers over the UEFI file protocol: a NULL handle is refused,
// file information comes in freshly sized pool buffers, directories are
// walked one entry at a time, and strings grow at their front for building
// paths.  EFIAPI: the shell hands several of them out as protocol members.
#pragma once

#include "protocol/device_path.h"
#include "protocol/simple_file_system.h"
#include "uefi/uefi.h"

// Bytes of a directory entry buffer: the fixed part of the information
// record and 261 characters of name with its terminator.  Never grown.
#define FILE_ENTRY_BUFFER_SIZE (SIZE_OF_EFI_FILE_INFO + 261 * sizeof (CHAR16))

EFI_STATUS EFIAPI FileProtocolClose (EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI DeleteFile (EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI ReadFile (EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI WriteFile (EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, const VOID *Buffer);
EFI_STATUS EFIAPI GetFilePosition (EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI SetFilePosition (EFI_FILE_PROTOCOL *FileHandle, UINT64 Position);
EFI_STATUS EFIAPI FlushFile (EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI SetFileInfo (EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo);

// The file's information record in new pool (the caller frees it), or NULL.
EFI_FILE_INFO *EFIAPI GetFileInfo (EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS EFIAPI GetFileSize (EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file.
EFI_STATUS EFIAPI FileHandleIsFolder (EFI_FILE_PROTOCOL *DirHandle);

// The first entry of a directory in a new FILE_ENTRY_BUFFER_SIZE buffer.
EFI_STATUS EFIAPI FileHandleFirstEntry (EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer);
// The next entry into the same buffer.  After the last one the buffer is
// freed and NoFile set: the caller must not free it again.
EFI_STATUS EFIAPI FileHandleNextEntry (EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile);

// Puts Source in front of the pool string *Destination (which may be NULL),
// growing its buffer of *CurrentSize bytes; the string, or NULL when memory
// runs out.
CHAR16 *EFIAPI StrGrowPrepend (CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source);

// Opens the file a device path names: the simple file system of its device
// part, then each file-path node relative to the directory before.  The
// path is left past the device part; on success the file is open.
EFI_STATUS EFIAPI FileOpenByDevicePath (EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_FILE_PROTOCOL **FileHandle,
                                        UINT64 OpenMode, UINT64 Attributes);
