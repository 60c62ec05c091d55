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
