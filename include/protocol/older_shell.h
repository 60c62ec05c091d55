// The two interfaces an older shell offers the programs it runs: the
// shell-environment interface (one per shell, told apart from look-alikes
// by its identity GUID member) and the per-image shell interface (the
// running program's arguments and standard streams).
//
// Their inner working belongs to that shell.  The shell library uses only
// these members: of the environment GetEnv, CurDir, FileMetaArg,
// FreeFileList, EnablePageBreak, GetExecutionBreak, NameToPath and the
// identity; of the per-image interface Argv, Argc and StdOut.  The other
// slots are kept so that the used members sit where the older shell puts
// them, and are never called.
#pragma once

#include "protocol/device_path.h"
#include "protocol/loaded_image.h"
#include "protocol/shell.h"
#include "protocol/simple_file_system.h"
#include "uefi/uefi.h"

// One entry of the older shell's expanded file list.  Entries with a
// Status other than EFI_SUCCESS name what did not open.
#define SHELL_FILE_ARG_SIGNATURE SIGNATURE_32 ('g', 'r', 'a', 'f')

struct SHELL_FILE_ARG {
  UINT32 Signature;
  LIST_NODE Link;
  EFI_STATUS Status;
  EFI_FILE_PROTOCOL *Parent;
  UINT64 OpenMode;
  CHAR16 *ParentName;
  EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath;
  CHAR16 *FullName;
  CHAR16 *FileName;
  EFI_FILE_PROTOCOL *Handle;  // the open file; NULL once taken over
  EFI_FILE_INFO *Info;
};
static_assert (OFFSET_OF (SHELL_FILE_ARG, Link) == 8);
static_assert (OFFSET_OF (SHELL_FILE_ARG, Status) == 24);
static_assert (OFFSET_OF (SHELL_FILE_ARG, FullName) == 64);
static_assert (OFFSET_OF (SHELL_FILE_ARG, Handle) == 80);
static_assert (sizeof (SHELL_FILE_ARG) == 96);

// The value of a shell variable; the text is the shell's.
typedef CHAR16 *(EFIAPI *SHELLENV_GET_ENV) (CHAR16 *Name);
// The current directory of a map (NULL: of the current map); the shell's.
typedef CHAR16 *(EFIAPI *SHELLENV_CUR_DIR) (CHAR16 *DeviceName);
// Expands a name, wildcards allowed, into SHELL_FILE_ARG entries appended
// to ListHead, each file opened.
typedef EFI_STATUS (EFIAPI *SHELLENV_FILE_META_ARG) (CHAR16 *Arg, LIST_NODE *ListHead);
// Closes every entry's handle and frees the entries of such a list.
typedef EFI_STATUS (EFIAPI *SHELLENV_FREE_FILE_LIST) (LIST_NODE *ListHead);
// Pauses output once a screen is full, counting from StartRow.
typedef VOID (EFIAPI *SHELLENV_ENABLE_PAGE_BREAK) (INT32 StartRow, BOOLEAN AutoWrap);
// TRUE when the user asked the running program to stop.
typedef BOOLEAN (EFIAPI *SHELLENV_GET_EXECUTION_BREAK) (VOID);
// The device path a shell name stands for; the path is the shell's.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *SHELLENV_NAME_TO_PATH) (CHAR16 *Path);

struct EFI_SHELL_ENVIRONMENT2 {
  VOID *Execute;
  SHELLENV_GET_ENV GetEnv;
  VOID *GetMap;
  VOID *AddCmd;
  VOID *AddProt;
  VOID *GetProt;
  SHELLENV_CUR_DIR CurDir;
  SHELLENV_FILE_META_ARG FileMetaArg;
  SHELLENV_FREE_FILE_LIST FreeFileList;
  VOID *NewShell;
  VOID *BatchIsActive;
  VOID *FreeResources;
  SHELLENV_ENABLE_PAGE_BREAK EnablePageBreak;
  VOID *DisablePageBreak;
  VOID *GetPageBreak;
  VOID *SetKeyFilter;
  VOID *GetKeyFilter;
  SHELLENV_GET_EXECUTION_BREAK GetExecutionBreak;
  VOID *IncrementShellNestingLevel;
  VOID *DecrementShellNestingLevel;
  VOID *IsRootShell;
  VOID *CloseConsoleProxy;
  VOID *HandleEnumerator[6];
  VOID *ProtocolInfoEnumerator[4];
  VOID *GetDeviceName;
  VOID *GetShellMode;
  SHELLENV_NAME_TO_PATH NameToPath;
  VOID *GetFsName;
  VOID *FileMetaArgNoWildCard;
  VOID *DelDupFileArg;
  VOID *GetFsDevicePath;
  EFI_GUID SESGuid;  // gShellEnvironment2IdentityGuid for the real thing
  UINT32 MajorVersion;
  UINT32 MinorVersion;
};
static_assert (OFFSET_OF (EFI_SHELL_ENVIRONMENT2, CurDir) == 6 * 8);
static_assert (OFFSET_OF (EFI_SHELL_ENVIRONMENT2, EnablePageBreak) == 12 * 8);
static_assert (OFFSET_OF (EFI_SHELL_ENVIRONMENT2, GetExecutionBreak) == 17 * 8);
static_assert (OFFSET_OF (EFI_SHELL_ENVIRONMENT2, NameToPath) == 34 * 8);
static_assert (OFFSET_OF (EFI_SHELL_ENVIRONMENT2, SESGuid) == 39 * 8);
static_assert (sizeof (EFI_SHELL_ENVIRONMENT2) == 39 * 8 + 24);

// What the older shell gives each program it starts.
struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  EFI_FILE_PROTOCOL *StdIn;
  EFI_FILE_PROTOCOL *StdOut;
  EFI_FILE_PROTOCOL *StdErr;
  VOID *ArgInfo;
  BOOLEAN EchoOn;
};
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, Argv) == 16);
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, Argc) == 24);
static_assert (OFFSET_OF (EFI_SHELL_INTERFACE, StdOut) == 56);
static_assert (sizeof (EFI_SHELL_INTERFACE) == 88);
