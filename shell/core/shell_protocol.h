// The shell protocol record this shell publishes, and the shell state its
// members read: page break, the root-shell flag, the current map.
//
// Execute and the handle-database members (device and GUID names) rest on
// parts built over this library; they reach them through gShellCoreSeams,
// and a seam left NULL makes its member answer as a shell without that part
// would (no name, EFI_UNSUPPORTED).
#pragma once

#include "protocol/device_path.h"
#include "protocol/shell.h"
#include "uefi/uefi.h"

struct SHELL_CORE_SEAMS {
  EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
};
extern SHELL_CORE_SEAMS gShellCoreSeams;

// The record, in the published member order, version 2.2.  ExecutionBreak
// is created at start-up.
extern EFI_SHELL_PROTOCOL gShellProtocolRecord;

// The shell's state the members report.
extern BOOLEAN gShellPageBreakEnabled;
extern BOOLEAN gShellIsRootShell;
// The parameters record of the shell image (its StdIn is ">i").
extern EFI_SHELL_PARAMETERS_PROTOCOL *gShellParameters;

// The members this file implements, for the shell's own callers.
BOOLEAN EFIAPI BatchIsActive (VOID);
const CHAR16 *EFIAPI GetCurDir (const CHAR16 *FileSystemMapping);
EFI_STATUS EFIAPI SetCurDir (const CHAR16 *FileSystem, const CHAR16 *Dir);
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap (const CHAR16 *Mapping);
const CHAR16 *EFIAPI GetMapFromDevicePath (EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath (const CHAR16 *Path);
EFI_STATUS EFIAPI OpenFileByName (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI CreateFile (const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI DeleteFileByName (const CHAR16 *FileName);
EFI_STATUS EFIAPI CloseFile (SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI FreeFileList (EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI FindFilesInDir (SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI FindFiles (const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI OpenFileList (CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI RemoveDupInFileList (EFI_SHELL_FILE_INFO **FileList);
