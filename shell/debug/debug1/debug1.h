// The Debug1 command set: its handlers, its string package and what the
// handlers share (the common start, message ids, the empty switch table).
//
// Every message goes through the set's package at the cursor; the first
// argument of an error message is the command's name.
#pragma once

#include "foundation/debug/debug.h"
#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_sets.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

// Message ids shared by several commands.
constexpr EFI_STRING_ID STR_GEN_PROBLEM = 530;
constexpr EFI_STRING_ID STR_GEN_PROBLEM_VAL = 531;
constexpr EFI_STRING_ID STR_GEN_DUPLICATE = 532;
constexpr EFI_STRING_ID STR_GEN_NO_VALUE = 533;
constexpr EFI_STRING_ID STR_GEN_TOO_FEW = 534;
constexpr EFI_STRING_ID STR_GEN_TOO_MANY = 535;
constexpr EFI_STRING_ID STR_GEN_PCIRBIO_NF = 536;
constexpr EFI_STRING_ID STR_GEN_PCIRBIO_ER = 537;
constexpr EFI_STRING_ID STR_GEN_PARAM_INV = 538;
constexpr EFI_STRING_ID STR_GEN_PARAM_INV_HEX = 539;
constexpr EFI_STRING_ID STR_GEN_PARAM_CON = 540;
constexpr EFI_STRING_ID STR_GEN_OUT_MEM = 541;
constexpr EFI_STRING_ID STR_GEN_MAP_PROTOCOL = 542;
constexpr EFI_STRING_ID STR_GEN_FILE_OPEN_FAIL = 543;
constexpr EFI_STRING_ID STR_GEN_FILE_DELETE_FAIL = 544;
constexpr EFI_STRING_ID STR_GEN_NO_CWD = 545;
constexpr EFI_STRING_ID STR_GEN_FILE_IS_DIRECTORY = 546;
constexpr EFI_STRING_ID STR_GEN_SFO_HEADER = 547;
constexpr EFI_STRING_ID STR_FILE_OPEN_FAIL = 548;
constexpr EFI_STRING_ID STR_FILE_FIND_FAIL = 549;
constexpr EFI_STRING_ID STR_GEN_FILE_DIR = 550;
constexpr EFI_STRING_ID STR_GEN_SIZE_REQUIRED = 551;
constexpr EFI_STRING_ID STR_GEN_FILE_NOT_SPEC = 552;
constexpr EFI_STRING_ID STR_GEN_FILE_WRITE_FAIL = 553;
constexpr EFI_STRING_ID STR_GEN_FILE_READ_FAIL = 554;
constexpr EFI_STRING_ID STR_GEN_VOLUME_FULL = 555;

#define DEBUG1_PRINT(Id, ...) ShellPrintHiiAt (-1, -1, NULL, (Id), Debug1HiiHandle, ##__VA_ARGS__)

// The package's rows, in id order.
extern const SHELL_STRING_ROW gDebug1Strings[];

// The switch table of commands without switches.
extern const ParamItem gDebug1EmptyParams[];

// The common start of a handler: with Refresh, binds the shell and the
// command libraries again (a failure is an assertion); parses the command
// line against Table with "-b" honoured.  An unknown switch prints the
// unknown-flag message and gives SHELL_INVALID_PARAMETER; any other failure
// is an assertion.  On SHELL_SUCCESS the caller frees *Package.
SHELL_STATUS Debug1CommandStart (const CHAR16 *Command, const ParamItem *Table, BOOLEAN Refresh,
                                 ParamPackage **Package);

// A whole handler: the common start, then Run on the parsed package, which
// is freed afterwards.
SHELL_STATUS Debug1CommandRun (const CHAR16 *Command, const ParamItem *Table, BOOLEAN Refresh,
                               SHELL_STATUS (*Run) (ParamPackage *Package));

// Checks the count of positional entries (the command name included)
// against [Least, Most]: too few or too many prints its message and gives
// SHELL_INVALID_PARAMETER.
SHELL_STATUS Debug1ArgumentCount (const CHAR16 *Command, const ParamPackage *Package, UINTN Least, UINTN Most);

// The set's number test: decimal digits, or hexadecimal digits after "0x"
// ("1F" is no number here, although the conversions would read it).
inline BOOLEAN Debug1IsNumber (const CHAR16 *Text) { return NumberTextCheck (Text, FALSE, FALSE, FALSE); }

// Frees a package when the handler leaves its scope.
struct PARAM_PACKAGE_GUARD {
  ParamPackage *Package = NULL;
  ~PARAM_PACKAGE_GUARD () { ParamPackageFree (Package); }
};

// Frees a pool buffer when it leaves its scope.
struct POOL_GUARD {
  VOID *Buffer = NULL;
  ~POOL_GUARD () {
    if (Buffer != NULL) {
      PoolFree (Buffer);
    }
  }
};

SHELL_STATUS EFIAPI SetSizeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ModeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MemMapCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiCompressCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EfiDecompressCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmemCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI LoadPciRomCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI MmCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SetVarCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SerModeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DmpStoreCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DblkCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI PciCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosViewCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
