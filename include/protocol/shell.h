// The shell's published interfaces: the shell protocol (services of the
// running shell, in the member order the UEFI Shell specification gives),
// the shell-parameters record of a running command or application, and the
// file-list entry both use.
#pragma once

#include "protocol/device_path.h"
#include "protocol/simple_file_system.h"
#include "uefi/uefi.h"

// A file opened through the shell: a file-protocol instance, a console
// stream, or one of the shell's own files.  Opaque to its users.
typedef VOID *SHELL_FILE_HANDLE;

// The small status number a shell command returns.
typedef UINTN SHELL_STATUS;
// From 0 to 26 these equal the UEFI error codes without their high error bit, so EFI_NOT_FOUND
// becomes 14. Numbers left out, such as 16 and 17, have no shell name here.
#define SHELL_SUCCESS            0
#define SHELL_LOAD_ERROR         1
#define SHELL_INVALID_PARAMETER  2
#define SHELL_UNSUPPORTED        3
#define SHELL_BAD_BUFFER_SIZE    4
#define SHELL_BUFFER_TOO_SMALL   5
#define SHELL_NOT_READY          6
#define SHELL_DEVICE_ERROR       7
#define SHELL_WRITE_PROTECTED    8
#define SHELL_OUT_OF_RESOURCES   9
#define SHELL_VOLUME_CORRUPTED   10
#define SHELL_VOLUME_FULL        11
#define SHELL_NO_MEDIA           12
#define SHELL_MEDIA_CHANGED      13
#define SHELL_NOT_FOUND          14
#define SHELL_ACCESS_DENIED      15
#define SHELL_TIMEOUT            18
#define SHELL_NOT_STARTED        19
#define SHELL_ALREADY_STARTED    20
#define SHELL_ABORTED            21
#define SHELL_INCOMPATIBLE_VERSION 25
#define SHELL_SECURITY_VIOLATION 26
// Leaves the parallel with UEFI codes, where 27 means a CRC error; do not convert this one by
// setting the error bit.
#define SHELL_NOT_EQUAL          27

// One entry of a file list (OpenFileList, FindFiles).
#pragma pack(push, 1)
struct EFI_SHELL_FILE_INFO {
  // At offset 0, so a node's address is also the entry's address. SHELL_FILE_ARG of the older
  // shell has its link at offset 8, and code for one list cannot walk the other.
  LIST_NODE Link;
  // Belongs to this entry alone; check it before using Handle, since a list can be returned with
  // entries that did not open.
  EFI_STATUS Status;
  const CHAR16 *FullName;
  const CHAR16 *FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO *Info;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SHELL_FILE_INFO) == 56);
static_assert (OFFSET_OF (EFI_SHELL_FILE_INFO, Status) == 16);
static_assert (OFFSET_OF (EFI_SHELL_FILE_INFO, Info) == 48);

// GetDeviceName flags.
typedef UINT32 EFI_SHELL_DEVICE_NAME_FLAGS;
// The flags are separate bits and can be combined: 1 | 2 = 3 permits both sources for the name.
#define EFI_DEVICE_NAME_USE_COMPONENT_NAME 0x00000001
#define EFI_DEVICE_NAME_USE_DEVICE_PATH    0x00000002

struct EFI_SHELL_PROTOCOL;

// Two results come back: the return value says whether the command could be started, StatusCode
// what the command itself returned. Environment is a NULL-terminated array of strings, or NULL to
// use the shell's present variables.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_EXECUTE) (EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                                CHAR16 **Environment, EFI_STATUS *StatusCode);
// With a NULL Name the result is the list of variable names, one after another, ended by an empty
// one. The const result stays the shell's and must not be freed.
typedef const CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV) (const CHAR16 *Name);
// Volatile TRUE keeps the variable for this session only; an empty Value deletes it.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_ENV) (const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
typedef const CHAR16 *(EFIAPI *EFI_SHELL_GET_ALIAS) (const CHAR16 *Alias, BOOLEAN *Volatile);
// With Replace FALSE an alias that already exists is left alone and the call fails.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_ALIAS) (const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace,
                                                  BOOLEAN Volatile);
// HelpText receives a buffer allocated for the caller, who frees it.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_HELP_TEXT) (const CHAR16 *Command, const CHAR16 *Sections,
                                                      CHAR16 **HelpText);
typedef const EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_MAP) (const CHAR16 *Mapping);
// A pointer to the path pointer, because the call moves it past the part the mapping covers. Pass
// a copy when the start of the path is still needed, for example to free it.
typedef const CHAR16 *(EFIAPI *EFI_SHELL_GET_MAP_FROM_DEVICE_PATH) (EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// This and the next result are not const: they are new buffers, and the caller frees them, unlike
// the map names and mapped paths above.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH) (const CHAR16 *Path);
typedef CHAR16 *(EFIAPI *EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH) (const EFI_DEVICE_PATH_PROTOCOL *Path);
// A NULL DevicePath removes the mapping instead of adding one.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_MAP) (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);
// NULL asks for the directory of the current file system; a mapping name asks for that one's. The
// text remains the shell's.
typedef const CHAR16 *(EFIAPI *EFI_SHELL_GET_CUR_DIR) (const CHAR16 *FileSystemMapping);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_CUR_DIR) (const CHAR16 *FileSystem, const CHAR16 *Dir);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_OPEN_FILE_LIST) (CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
// Takes the address of the list pointer, the same variable OpenFileList or FindFiles filled in,
// and closes the handles of the entries too. A handle still needed afterwards must be taken out of
// its entry first.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_FREE_FILE_LIST) (EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_REMOVE_DUP_IN_FILE_LIST) (EFI_SHELL_FILE_INFO **FileList);
typedef BOOLEAN (EFIAPI *EFI_SHELL_BATCH_IS_ACTIVE) (VOID);
typedef BOOLEAN (EFIAPI *EFI_SHELL_IS_ROOT_SHELL) (VOID);
typedef VOID (EFIAPI *EFI_SHELL_ENABLE_PAGE_BREAK) (VOID);
typedef VOID (EFIAPI *EFI_SHELL_DISABLE_PAGE_BREAK) (VOID);
typedef BOOLEAN (EFIAPI *EFI_SHELL_GET_PAGE_BREAK) (VOID);
// BestDeviceName is allocated for the caller, who frees it.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_DEVICE_NAME) (EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                        CHAR8 *Language, CHAR16 **BestDeviceName);
// The record has a variable length because of the file name in it, so it is returned as a fresh
// buffer that the caller frees; NULL means failure.
typedef EFI_FILE_INFO *(EFIAPI *EFI_SHELL_GET_FILE_INFO) (SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_FILE_INFO) (SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_OPEN_FILE_BY_NAME) (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                                          UINT64 OpenMode);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_CLOSE_FILE) (SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_CREATE_FILE) (const CHAR16 *FileName, UINT64 FileAttribs,
                                                    SHELL_FILE_HANDLE *FileHandle);
// ReadSize goes in as the buffer's capacity and comes out as the bytes read; success with 0 means
// the end of the file.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_READ_FILE) (SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_WRITE_FILE) (SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
// Closes the handle as well, even when the deletion fails, so CloseFile must not follow.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_DELETE_FILE) (SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_DELETE_FILE_BY_NAME) (const CHAR16 *FileName);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_FILE_POSITION) (SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
// A Position with all 64 bits set moves to the end of the file, which is how appending starts.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_SET_FILE_POSITION) (SHELL_FILE_HANDLE FileHandle, UINT64 Position);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_FLUSH_FILE) (SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_FIND_FILES) (const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_FIND_FILES_IN_DIR) (SHELL_FILE_HANDLE FileDirHandle,
                                                          EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_FILE_SIZE) (SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
// Finds the volume from a device path, whereas the next one takes the device's handle; both give
// an open root directory that the caller closes.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_OPEN_ROOT) (EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_OPEN_ROOT_BY_HANDLE) (EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_REGISTER_GUID_NAME) (const EFI_GUID *Guid, const CHAR16 *GuidName);
// GuidName points to text the shell keeps, so it is read but not freed.
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_GUID_NAME) (const EFI_GUID *Guid, const CHAR16 **GuidName);
typedef EFI_STATUS (EFIAPI *EFI_SHELL_GET_GUID_FROM_NAME) (const CHAR16 *GuidName, EFI_GUID *Guid);
// GetEnv with one more result: the variable's attributes, which tell whether it is volatile.
typedef const CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV_EX) (const CHAR16 *Name, UINT32 *Attributes);

#pragma pack(push, 1)
// Callers reach a service by its position, so new members may only go at the end. There are 39
// functions, one event, one slot shared by the two version numbers, and 4 more functions: 45 slots
// of 8 bytes.
struct EFI_SHELL_PROTOCOL {
  EFI_SHELL_EXECUTE Execute;
  EFI_SHELL_GET_ENV GetEnv;
  EFI_SHELL_SET_ENV SetEnv;
  EFI_SHELL_GET_ALIAS GetAlias;
  EFI_SHELL_SET_ALIAS SetAlias;
  EFI_SHELL_GET_HELP_TEXT GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP GetDevicePathFromMap;
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  EFI_SHELL_SET_MAP SetMap;
  EFI_SHELL_GET_CUR_DIR GetCurDir;
  EFI_SHELL_SET_CUR_DIR SetCurDir;
  EFI_SHELL_OPEN_FILE_LIST OpenFileList;
  EFI_SHELL_FREE_FILE_LIST FreeFileList;
  EFI_SHELL_REMOVE_DUP_IN_FILE_LIST RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL IsRootShell;
  EFI_SHELL_ENABLE_PAGE_BREAK EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK GetPageBreak;
  EFI_SHELL_GET_DEVICE_NAME GetDeviceName;
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_OPEN_FILE_BY_NAME OpenFileByName;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_CREATE_FILE CreateFile;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_DELETE_FILE_BY_NAME DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_FIND_FILES FindFiles;
  EFI_SHELL_FIND_FILES_IN_DIR FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
  EFI_SHELL_OPEN_ROOT OpenRoot;
  EFI_SHELL_OPEN_ROOT_BY_HANDLE OpenRootByHandle;
  // An event, not a function. The shell signals it when the user asks to stop, and a long-running
  // command checks it from time to time.
  EFI_EVENT ExecutionBreak;
  // Two 4-byte numbers fill slot 40 together, which keeps RegisterGuidName on an 8-byte boundary
  // at 328. Read them before relying on the members that follow.
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  EFI_SHELL_REGISTER_GUID_NAME RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME GetGuidFromName;
  EFI_SHELL_GET_ENV_EX GetEnvEx;
};
#pragma pack(pop)
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, GetCurDir) == 11 * 8);
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, GetFileInfo) == 22 * 8);
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, OpenRootByHandle) == 38 * 8);
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * 8);
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, MajorVersion) == 40 * 8);
static_assert (OFFSET_OF (EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * 8);
static_assert (sizeof (EFI_SHELL_PROTOCOL) == 45 * 8);

#define EFI_SHELL_MAJOR_VERSION 2
#define EFI_SHELL_MINOR_VERSION 2

// The arguments and standard streams of a running command or application.
#pragma pack(push, 1)
struct EFI_SHELL_PARAMETERS_PROTOCOL {
  // Argv comes before Argc, the reverse of the usual order in C. Element 0 is the command's own
  // name, so the first real argument is Argv[1].
  CHAR16 **Argv;
  // Counts the name too: a command run without arguments has 1.
  UINTN Argc;
  SHELL_FILE_HANDLE StdIn;
  // Reflects redirection, so output meant for a pipe or file has to go here and not straight to
  // the console.
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SHELL_PARAMETERS_PROTOCOL) == 40);
// The older shell's per-image interface has StdOut at 56 and Argv at 16, so code must know which
// of the two it holds before reading either.
static_assert (OFFSET_OF (EFI_SHELL_PARAMETERS_PROTOCOL, StdOut) == 24);

// A command another driver offers the shell at run time.
struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

// Arguments and shell services arrive as parameters because the handler runs inside its driver,
// whose own image handle carries no arguments for this command. It returns a SHELL_STATUS, so a
// UEFI status has to be converted first.
typedef SHELL_STATUS (EFIAPI *SHELL_COMMAND_HANDLER) (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                      EFI_SYSTEM_TABLE *SystemTable,
                                                      EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                      EFI_SHELL_PROTOCOL *Shell);
// The returned text is allocated for the caller, who frees it.
typedef CHAR16 *(EFIAPI *SHELL_COMMAND_GETHELP) (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, const CHAR8 *Language);

#pragma pack(push, 1)
struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  // The word the user types; the shell matches it to find this command.
  const CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
#pragma pack(pop)
static_assert (sizeof (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL) == 24);

// Several drivers can install this GUID, one instance per command, so a search has to go through
// all handles that carry it.
inline constexpr EFI_GUID gEfiShellDynamicCommandProtocolGuid = {0x3C7200E9, 0x005F, 0x4EA4, {0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3}};

// The shell-environment and per-image interfaces of an older shell
// (declared in protocol/older_shell.h).
inline constexpr EFI_GUID gShellEnvironment2Guid = {0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Differs from gShellEnvironment2Guid only in the last digit of the first field, 3 instead of 1,
// so the two are easy to mix up.
inline constexpr EFI_GUID gShellInterfaceGuid = {0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Compared with the SESGuid member of an environment already found, not used to look up an
// interface.
inline constexpr EFI_GUID gShellEnvironment2IdentityGuid = {0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};
