// The shell protocol record this shell publishes, and the shell state its
// members read: page break, the root-shell flag, the current map.
//
// Several members rest on parts of the shell that are built on their own:
// the map list, the console and variable files, handle parsing, help text
// and Execute.  They reach those parts only through gShellCoreSeams; a seam
// left NULL makes its members answer as a shell without that part would (no
// maps, no such file, no name, EFI_UNSUPPORTED).
#pragma once

#include "protocol/device_path.h"
#include "protocol/shell.h"
#include "uefi/uefi.h"

// An entry of the map list, opaque here.
typedef struct SHELL_MAP_ENTRY SHELL_MAP_ENTRY;

struct SHELL_CORE_SEAMS {
  // --- The map list, in its order ---
  // The first map (Previous NULL) or the one after Previous; NULL at the end.
  SHELL_MAP_ENTRY *(*MapNext) (SHELL_MAP_ENTRY *Previous);
  // The map of that name (with its ':', compared case-insensitively).
  SHELL_MAP_ENTRY *(*MapFind) (const CHAR16 *Name);
  const CHAR16 *(*MapName) (SHELL_MAP_ENTRY *Map);
  const EFI_DEVICE_PATH_PROTOCOL *(*MapDevicePath) (SHELL_MAP_ENTRY *Map);
  // The directory below the map's root ("\efi"), or NULL for the root.
  const CHAR16 *(*MapCurrentDirectory) (SHELL_MAP_ENTRY *Map);
  // Takes a pool copy of Directory (NULL: the root).
  EFI_STATUS (*MapSetCurrentDirectory) (SHELL_MAP_ENTRY *Map, const CHAR16 *Directory);
  SHELL_MAP_ENTRY *(*CurrentMap) (VOID);
  VOID (*SetCurrentMap) (SHELL_MAP_ENTRY *Map);
  EFI_STATUS (*MapAdd) (const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
  EFI_STATUS (*MapDelete) (SHELL_MAP_ENTRY *Map);

  // --- The shell's own files ---
  // The console output and error files and the NUL file.
  SHELL_FILE_HANDLE StdOutFile;
  SHELL_FILE_HANDLE StdErrFile;
  SHELL_FILE_HANDLE NulFile;
  // A file that reads and writes the shell variable Name.
  EFI_STATUS (*CreateEnvironmentFile) (const CHAR16 *Name, SHELL_FILE_HANDLE *File);

  // --- Members served elsewhere ---
  EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_HELP_TEXT GetHelpText;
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
