// Binding the library to the running shell, and the file function map
// every file wrapper goes through.
#include "foundation/debug/debug.h"
#include "foundation/file/file_handle.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"

EFI_SHELL_PROTOCOL *gEfiShellProtocol = NULL;
EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol = NULL;

namespace {

// The file-handle routines under the shell's member shapes: a shell file
// handle is a file-protocol instance when no shell is bound.
EFI_FILE_PROTOCOL *AsFile (SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *) Handle; }

EFI_FILE_INFO *EFIAPI PlainGetFileInfo (SHELL_FILE_HANDLE Handle) { return GetFileInfo (AsFile (Handle)); }
EFI_STATUS EFIAPI PlainSetFileInfo (SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info) {
  return SetFileInfo (AsFile (Handle), Info);
}
EFI_STATUS EFIAPI PlainReadFile (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return ReadFile (AsFile (Handle), Size, Buffer);
}
EFI_STATUS EFIAPI PlainWriteFile (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return WriteFile (AsFile (Handle), Size, Buffer);
}
EFI_STATUS EFIAPI PlainCloseFile (SHELL_FILE_HANDLE Handle) { return FileProtocolClose (AsFile (Handle)); }
EFI_STATUS EFIAPI PlainDeleteFile (SHELL_FILE_HANDLE Handle) { return DeleteFile (AsFile (Handle)); }
EFI_STATUS EFIAPI PlainGetFilePosition (SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return GetFilePosition (AsFile (Handle), Position);
}
EFI_STATUS EFIAPI PlainSetFilePosition (SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return SetFilePosition (AsFile (Handle), Position);
}
EFI_STATUS EFIAPI PlainFlushFile (SHELL_FILE_HANDLE Handle) { return FlushFile (AsFile (Handle)); }
EFI_STATUS EFIAPI PlainGetFileSize (SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  return GetFileSize (AsFile (Handle), Size);
}

constexpr FILE_HANDLE_FUNCTION_MAP kPlainMap = {
  PlainGetFileInfo, PlainSetFileInfo,     PlainReadFile,        PlainWriteFile, PlainCloseFile,
  PlainDeleteFile,  PlainGetFilePosition, PlainSetFilePosition, PlainFlushFile, PlainGetFileSize,
};

// Where the shell protocol was found, for closing it again.
EFI_HANDLE mShellProtocolHandle = NULL;

}  // namespace

FILE_HANDLE_FUNCTION_MAP gFileFunctionMap = kPlainMap;

EFI_STATUS ShellLibBind (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gEfiShellProtocol == NULL) {
    EFI_STATUS Status = gBS->OpenProtocol (ImageHandle, &gEfiShellProtocolGuid, (VOID **) &gEfiShellProtocol,
                                           ImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR (Status)) {
      mShellProtocolHandle = ImageHandle;
    } else {
      mShellProtocolHandle = NULL;
      if (EFI_ERROR (gBS->LocateProtocol (&gEfiShellProtocolGuid, NULL, (VOID **) &gEfiShellProtocol))) {
        gEfiShellProtocol = NULL;
      }
    }
  }
  if (gEfiShellParametersProtocol == NULL) {
    if (EFI_ERROR (gBS->OpenProtocol (ImageHandle, &gEfiShellParametersProtocolGuid,
                                      (VOID **) &gEfiShellParametersProtocol, ImageHandle, NULL,
                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      gEfiShellParametersProtocol = NULL;
    }
  }
  if (gEfiShellProtocol == NULL) {
    gFileFunctionMap = kPlainMap;
    return EFI_NOT_FOUND;
  }
  gFileFunctionMap = {
    gEfiShellProtocol->GetFileInfo,     gEfiShellProtocol->SetFileInfo,     gEfiShellProtocol->ReadFile,
    gEfiShellProtocol->WriteFile,       gEfiShellProtocol->CloseFile,       gEfiShellProtocol->DeleteFile,
    gEfiShellProtocol->GetFilePosition, gEfiShellProtocol->SetFilePosition, gEfiShellProtocol->FlushFile,
    gEfiShellProtocol->GetFileSize,
  };
  return EFI_SUCCESS;
}

EFI_STATUS ShellLibUnbind (EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (gEfiShellProtocol != NULL) {
    // One found by LocateProtocol was never opened: nothing to close.
    if (mShellProtocolHandle != NULL) {
      Status = gBS->CloseProtocol (mShellProtocolHandle, &gEfiShellProtocolGuid, ImageHandle, NULL);
    }
    if (!EFI_ERROR (Status)) {
      gEfiShellProtocol = NULL;
      mShellProtocolHandle = NULL;
    }
  }
  if (gEfiShellParametersProtocol != NULL) {
    EFI_STATUS Closed = gBS->CloseProtocol (ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle, NULL);
    if (!EFI_ERROR (Closed)) {
      gEfiShellParametersProtocol = NULL;
    } else if (!EFI_ERROR (Status)) {
      Status = Closed;
    }
  }
  gFileFunctionMap = kPlainMap;
  return Status;
}

EFI_STATUS ShellLibRefresh (VOID) {
  EFI_STATUS Status = ShellLibUnbind (gImageHandle);
  ASSERT_EFI_ERROR (Status);
  return ShellLibBind (gImageHandle, gST);
}

EFI_FILE_INFO *ShellFileGetInfo (SHELL_FILE_HANDLE FileHandle) { return gFileFunctionMap.GetFileInfo (FileHandle); }
EFI_STATUS ShellFileSetInfo (SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo) {
  return gFileFunctionMap.SetFileInfo (FileHandle, FileInfo);
}
EFI_STATUS ShellFileRead (SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  return gFileFunctionMap.ReadFile (FileHandle, ReadSize, Buffer);
}
EFI_STATUS ShellFileWrite (SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  return gFileFunctionMap.WriteFile (FileHandle, BufferSize, Buffer);
}
EFI_STATUS ShellFileClose (SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL || *FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gFileFunctionMap.CloseFile (*FileHandle);
  *FileHandle = NULL;
  return Status;
}
EFI_STATUS ShellFileDelete (SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL || *FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gFileFunctionMap.DeleteFile (*FileHandle);
  *FileHandle = NULL;
  return Status;
}
EFI_STATUS ShellFileRewind (SHELL_FILE_HANDLE FileHandle) { return gFileFunctionMap.SetFilePosition (FileHandle, 0); }
EFI_STATUS ShellFileGetSize (SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return gFileFunctionMap.GetFileSize (FileHandle, Size);
}
EFI_STATUS ShellFileGetPosition (SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  return gFileFunctionMap.GetFilePosition (FileHandle, Position);
}
EFI_STATUS ShellFileSetPosition (SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  return gFileFunctionMap.SetFilePosition (FileHandle, Position);
}
EFI_STATUS ShellFileFlush (SHELL_FILE_HANDLE FileHandle) { return gFileFunctionMap.FlushFile (FileHandle); }
