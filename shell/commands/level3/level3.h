// The general command set (Level3): its handlers, its string package and
// the start every handler shares.
//
// Every message goes through the set's package at the cursor; the first
// argument of an error message is the command's name.
#pragma once

#include "foundation/debug/debug.h"
#include "foundation/base/memory.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_sets.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

constexpr EFI_STRING_ID STR_L3_TOO_MANY = 2;
constexpr EFI_STRING_ID STR_L3_TOO_FEW = 3;
constexpr EFI_STRING_ID STR_L3_PARAM_INV = 4;
constexpr EFI_STRING_ID STR_L3_PROBLEM = 5;
constexpr EFI_STRING_ID STR_L3_ACCESS_DENIED = 6;
constexpr EFI_STRING_ID STR_L3_NOT_EXIST = 7;
constexpr EFI_STRING_ID STR_L3_ERR_STATUS = 8;
constexpr EFI_STRING_ID STR_L3_PARAM_CONFLICT = 9;
constexpr EFI_STRING_ID STR_L3_FLAG_CONFLICT = 10;
constexpr EFI_STRING_ID STR_L3_FILE_OPEN_FAIL = 11;
constexpr EFI_STRING_ID STR_L3_FILE_NOT_FOUND = 12;
constexpr EFI_STRING_ID STR_L3_IS_DIRECTORY = 13;
constexpr EFI_STRING_ID STR_L3_SFO_HEADER = 14;
constexpr EFI_STRING_ID STR_L3_SCRIPT_ONLY = 15;
constexpr EFI_STRING_ID STR_L3_NOT_SUCCESSFUL = 16;
constexpr EFI_STRING_ID STR_VER_MAIN_SHELL = 17;
constexpr EFI_STRING_ID STR_VER_SHELL_SHORT = 18;
constexpr EFI_STRING_ID STR_VER_MAIN_UEFI = 19;
constexpr EFI_STRING_ID STR_VER_MAIN_SUPPLIER = 20;
constexpr EFI_STRING_ID STR_ECHO_ON = 21;
constexpr EFI_STRING_ID STR_ECHO_OFF = 22;
constexpr EFI_STRING_ID STR_PAUSE_PROMPT = 23;
constexpr EFI_STRING_ID STR_HELP_NO_HELP = 24;
constexpr EFI_STRING_ID STR_HELP_BAD_FORMAT = 25;
constexpr EFI_STRING_ID STR_HELP_SPECIAL_HEAD = 26;
constexpr EFI_STRING_ID STR_HELP_SPECIAL_TABLE = 27;
constexpr EFI_STRING_ID STR_HELP_USAGE = 28;
constexpr EFI_STRING_ID STR_ALIAS_OUTPUT = 29;
constexpr EFI_STRING_ID STR_GETMTC_OUTPUT = 30;
constexpr EFI_STRING_ID STR_CLS_SFO = 31;

#define LEVEL3_PRINT(Id, ...) ShellPrintHiiAt (-1, -1, NULL, (Id), Level3HiiHandle, ##__VA_ARGS__)

// The package's rows, in id order.
extern const SHELL_STRING_ROW gLevel3Strings[];

// A whole handler: the libraries bound again, the command line parsed
// (an unknown switch is refused with the set's message), then Run on the
// parsed package, which is freed afterwards.
SHELL_STATUS Level3CommandRun (const CHAR16 *Command, const ParamItem *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS (*Run) (ParamPackage *Package));

// Frees a package when the handler leaves its scope.
struct LEVEL3_PACKAGE_GUARD {
  ParamPackage *Package = NULL;
  ~LEVEL3_PACKAGE_GUARD () { ParamPackageFree (Package); }
};

SHELL_STATUS EFIAPI HelpCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI AliasCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ClsCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EchoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GetMtcCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PauseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI VerCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TypeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TouchCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Inserts Name into the multi-string *Names (*Size bytes, names back to
// back, each terminated), kept in ascending case-insensitive order; a name
// equal to one present goes after it, an empty one is ignored.
EFI_STATUS SortedNameInsert (CHAR16 **Names, UINTN *Size, const CHAR16 *Name);

// Sets the modification and access times of the open file to now; with
// Recursive, of everything below a directory too.
EFI_STATUS TouchFileByHandle (BOOLEAN Recursive, SHELL_FILE_HANDLE Handle);
