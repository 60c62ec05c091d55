// The shell library every command set and the shell itself link: binding to
// the running shell, one set of file operations, paths and the environment,
// line reading, string helpers, printing with colour escapes and prompts.
//
// Commands never write to the console directly: their text goes through
// ShellPrintFormatted to the standard output of the running command (a
// console, a redirection file or a pipe).  Pool results belong to the
// caller; texts the shell itself returns (ShellEnvGet, ShellCurrentDir)
// belong to the shell.
#pragma once

#include "protocol/hii_database.h"
#include "protocol/shell.h"
#include "shell/lib/shell_param.h"
#include "uefi/uefi.h"

// The running shell's interfaces, NULL until bound.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;

// --- Strings ------------------------------------------------------------

// Appends at most Count characters of Source (0: all of it) to the pool
// text *Destination, growing its buffer of *CurrentSize bytes (CurrentSize
// may be NULL only while *Destination is NULL).  A NULL Source changes
// nothing.  Returns the (possibly moved) text, or NULL when pool runs out,
// with *Destination then unchanged.
CHAR16 *StrAppendGrow (CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source, UINTN Count);

// Copies Source into NewString (NewSize bytes) with every FindTarget
// replaced by ReplaceWith; with SkipPreCaret an occurrence right after a
// '^' is copied as it is.  EFI_INVALID_PARAMETER for a NULL text or an empty
// Source or FindTarget; EFI_BUFFER_TOO_SMALL when the result does not fit.
EFI_STATUS StrReplaceCopy (const CHAR16 *Source, CHAR16 *NewString, UINTN NewSize, const CHAR16 *FindTarget,
                           const CHAR16 *ReplaceWith, BOOLEAN SkipPreCaret);

// A pool copy of Text without its double quotes.
EFI_STATUS StrDupUnquoted (CHAR16 **Copy, const CHAR16 *Text);

// --- Output -------------------------------------------------------------
//
// Formats (print-engine dialect) into a 16000-byte buffer and writes the
// text to the running command's standard output.  In the formatted text
// "%N" restores the attribute printing began with, "%E" sets yellow, "%H"
// white, "%B" light blue and "%V" light green (the background kept), and
// "^%" prints a percent sign.  Column and Row, when both are not -1, place
// the cursor first.  Returns the last write's status; EFI_UNSUPPORTED
// without a bound shell.
#define SHELL_PRINT_BUFFER_SIZE 16000

EFI_STATUS ShellPrintFormatted (INT32 Column, INT32 Row, const CHAR16 *Format, VA_LIST Marker);
EFI_STATUS EFIAPI ShellPrintAt (INT32 Column, INT32 Row, const CHAR16 *Format, ...);
// The same with a string of an HII package as the format (Language NULL:
// the platform language).  EFI_DEVICE_ERROR when the string is missing.
EFI_STATUS EFIAPI ShellPrintHiiAt (INT32 Column, INT32 Row, const CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                   EFI_HII_HANDLE HiiFormatHandle, ...);
