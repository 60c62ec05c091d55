// Running a script file: its lines loaded, the positional arguments %0 to
// %9 put in, echo, '@' lines and labels, and the flow commands moving the
// current line.
#pragma once

#include "protocol/shell.h"
#include "uefi/uefi.h"

// The longest script line, in characters; a longer one is refused.
inline constexpr UINTN kScriptLineMaximum = 7999;

// How deep scripts may call scripts: a script that calls itself ends with
// an error instead of running the stack out.
inline constexpr UINTN kScriptNestingMaximum = 64;

// Runs the script at ScriptPath; CommandLine gives its arguments (quotes
// kept) and becomes Parameters' Argv while it runs.
//   EFI_INVALID_PARAMETER  ScriptPath names no file
//   EFI_BAD_BUFFER_SIZE    a line is longer than kScriptLineMaximum
//   EFI_BUFFER_TOO_SMALL   a line does not fit once its arguments are in
//   EFI_ABORTED            kScriptNestingMaximum scripts already run
//   otherwise              the status of the last line run
EFI_STATUS ScriptRunner (const CHAR16 *ScriptPath, const CHAR16 *CommandLine,
                         EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);
