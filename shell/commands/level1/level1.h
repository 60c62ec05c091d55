// The script flow command set (Level1): its handlers, its string package
// and the nesting-aware search over the running script's lines.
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

constexpr EFI_STRING_ID STR_L1_NOT_IN_SCRIPT = 2;
constexpr EFI_STRING_ID STR_L1_PROBLEM = 3;
constexpr EFI_STRING_ID STR_L1_ARG_LINE = 4;
constexpr EFI_STRING_ID STR_L1_INDEXVAR = 5;
constexpr EFI_STRING_ID STR_L1_TOO_FEW = 6;
constexpr EFI_STRING_ID STR_L1_TOO_MANY = 7;
constexpr EFI_STRING_ID STR_L1_PARAM_INV = 8;
constexpr EFI_STRING_ID STR_L1_THEN_LAST = 9;
constexpr EFI_STRING_ID STR_L1_SYNTAX_AFTER = 10;
constexpr EFI_STRING_ID STR_L1_SYNTAX_ANALYZING = 11;
constexpr EFI_STRING_ID STR_L1_NO_MATCH = 12;
constexpr EFI_STRING_ID STR_L1_NO_OPERATOR = 13;
constexpr EFI_STRING_ID STR_L1_SYNTAX_STARTING = 14;
constexpr EFI_STRING_ID STR_L1_STALL_FAILED = 15;

#define LEVEL1_PRINT(Id, ...) ShellPrintHiiAt (-1, -1, NULL, (Id), Level1HiiHandle, ##__VA_ARGS__)

extern const SHELL_STRING_ROW gLevel1Strings[];

// The line number of the running script's current line, 0 without one.
UINTN CurrentLineNumber (VOID);

// Moves (or with FindOnly only looks) from the script's current line in one
// direction for the line whose first word is Target (any word when NULL)
// with the count of IncrementTag against DecrementTag words back at zero;
// with WrapAround the walk goes on from the script's start up to the
// current line.  MovePast makes the line after the find current.
BOOLEAN ScriptTagSearch (BOOLEAN Next, const CHAR16 *DecrementTag, const CHAR16 *IncrementTag, const CHAR16 *Target,
                         ScriptFile *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround);

// The line's first word (leading blanks skipped, cut at the first space)
// compared without regard to case.
BOOLEAN ScriptLineFirstWordIs (const ScriptLine *Line, const CHAR16 *Word);

// Whether Text is Word, without regard to case.
BOOLEAN WordIs (const CHAR16 *Text, const CHAR16 *Word);

// Binds the shell and the command libraries again (failures are
// assertions): the first step of the handlers that read their raw
// arguments.
VOID Level1LibrariesRefresh (VOID);

// The start of "if" and "for": the libraries bound again, a running script
// (else the outside-a-script message) and at least Least raw arguments
// (else the too-few message).
SHELL_STATUS Level1ScriptStart (const CHAR16 *Name, UINTN Least, ScriptFile **Script);

SHELL_STATUS EFIAPI ForCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndForCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI IfCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ElseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI EndIfCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI GotoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ExitCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ShiftCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI StallCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
