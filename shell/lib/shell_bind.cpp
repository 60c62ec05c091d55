// Binding the library to the running shell, and the file function map
// every file wrapper goes through.
#include "foundation/base/guid.h"
#include "foundation/debug/debug.h"
#include "foundation/file/file_handle.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"

EFI_SHELL_PROTOCOL *gEfiShellProtocol = NULL;
EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol = NULL;
EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2 = NULL;
EFI_SHELL_INTERFACE *mEfiShellInterface = NULL;
EFI_HANDLE mEfiShellEnvironment2Handle = NULL;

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

/**
  Opens the older shell's environment interface on Handle; kept only when
  its identity is right (a look-alike is closed again).
**/
EFI_STATUS OlderEnvironmentOpen (EFI_HANDLE Handle, EFI_HANDLE ImageHandle) {
  EFI_SHELL_ENVIRONMENT2 *Candidate = NULL;
  EFI_STATUS Status = gBS->OpenProtocol (Handle, &gShellEnvironment2Guid, (VOID **) &Candidate, ImageHandle, NULL,
                                         EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Candidate == NULL || !CompareGuid (&Candidate->SESGuid, &gShellEnvironment2IdentityGuid)) {
    gBS->CloseProtocol (Handle, &gShellEnvironment2Guid, ImageHandle, NULL);
    return EFI_NOT_FOUND;
  }
  mEfiShellEnvironment2 = Candidate;
  mEfiShellEnvironment2Handle = Handle;
  return EFI_SUCCESS;
}

/**
  Finds the older shell's environment interface: the image's own, else the
  first with the right identity on any handle.
**/
VOID OlderEnvironmentFind (EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = OlderEnvironmentOpen (ImageHandle, ImageHandle);
  if (EFI_ERROR (Status)) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    Status = gBS->LocateHandleBuffer (ByProtocol, &gShellEnvironment2Guid, NULL, &Count, &Handles);
    if (!EFI_ERROR (Status)) {
      Status = EFI_NOT_FOUND;
      for (UINTN Index = 0; Index < Count && EFI_ERROR (Status); Index++) {
        if (Handles[Index] != ImageHandle) {
          Status = OlderEnvironmentOpen (Handles[Index], ImageHandle);
        }
      }
      PoolFree (Handles);
    }
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Status: 0x%08x\r\n", Status));
    mEfiShellEnvironment2 = NULL;
    mEfiShellEnvironment2Handle = NULL;
  }
}

/**
  Closes what ImageHandle opened of Guid on Handle.  A nested shell started
  through Execute reinstalls the shell protocols on the handles they sit on,
  and a reinstall drops every open record of the old interface: a record
  that is gone has nothing left to close.
**/
EFI_STATUS BindingClose (EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = gBS->CloseProtocol (Handle, Guid, ImageHandle, NULL);
  return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
}

/**
  Closes a bound interface and clears its pointer; a failure is kept in
  *Status unless an earlier one is.  TRUE when it was bound and is closed.
**/
template <typename InterfaceT>
BOOLEAN BoundClose (EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE ImageHandle, InterfaceT **Interface,
                    EFI_STATUS *Status) {
  if (*Interface == NULL) {
    return FALSE;
  }
  EFI_STATUS Closed = BindingClose (Handle, Guid, ImageHandle);
  if (EFI_ERROR (Closed)) {
    if (!EFI_ERROR (*Status)) {
      *Status = Closed;
    }
    return FALSE;
  }
  *Interface = NULL;
  return TRUE;
}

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
    if (mEfiShellEnvironment2 == NULL) {
      OlderEnvironmentFind (ImageHandle);
    }
    if (mEfiShellInterface == NULL &&
        EFI_ERROR (gBS->OpenProtocol (ImageHandle, &gShellInterfaceGuid, (VOID **) &mEfiShellInterface, ImageHandle,
                                      NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      mEfiShellInterface = NULL;
    }
    // Under an older shell files are file-protocol handles.
    gFileFunctionMap = kPlainMap;
    return mEfiShellEnvironment2 != NULL && mEfiShellInterface != NULL ? EFI_SUCCESS : EFI_NOT_FOUND;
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
      Status = BindingClose (mShellProtocolHandle, &gEfiShellProtocolGuid, ImageHandle);
    }
    if (!EFI_ERROR (Status)) {
      gEfiShellProtocol = NULL;
      mShellProtocolHandle = NULL;
    }
  }
  BoundClose (ImageHandle, &gEfiShellParametersProtocolGuid, ImageHandle, &gEfiShellParametersProtocol, &Status);
  if (BoundClose (mEfiShellEnvironment2Handle, &gShellEnvironment2Guid, ImageHandle, &mEfiShellEnvironment2, &Status)) {
    mEfiShellEnvironment2Handle = NULL;
  }
  BoundClose (ImageHandle, &gShellInterfaceGuid, ImageHandle, &mEfiShellInterface, &Status);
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
