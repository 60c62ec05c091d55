// Running one command line: pipes between stages through memory files, the
// kind of the first word, the redirections applied to the standard streams
// and to the system table's consoles, the command, image or script run with
// its own Argv, "lasterror", and everything put back afterwards.
#pragma once

#include "foundation/lists/lists.h"
#include "protocol/shell.h"
#include "protocol/simple_text_in.h"
#include "protocol/simple_text_out.h"
#include "uefi/uefi.h"

// A pipe stage in progress: what its command reads and writes.
struct SPLIT_LIST {
  LIST_NODE Link;
  SHELL_FILE_HANDLE SplitStdOut;
  SHELL_FILE_HANDLE SplitStdIn;
};

// The stages in progress, newest first.  Empty between command lines.
LIST_NODE *ShellSplitList (VOID);

// Runs CommandLine.  *CommandStatus (when given) receives the command's own
// status: 0, a command's SHELL_STATUS with the top bit set, or the low 32
// bits of an image's status.  The result is the executor's: a refused
// redirection, a failing image or script, a flow command's failure.
EFI_STATUS CommandLineExecutor (const CHAR16 *CommandLine, EFI_STATUS *CommandStatus);

// Runs "A | B ..." whose variables are already expanded: A writes into a
// memory file that B then reads (through StdIn).  StdOut must be NULL.
EFI_STATUS RunPipeStages (const CHAR16 *CommandLine, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut);

// What a command's redirection replaced, for RestoreRedirection.
struct REDIRECTION_SAVE {
  SHELL_FILE_HANDLE StdIn, StdOut, StdErr;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErrConsole;
  BOOLEAN Redundant;  // the refusal was a token given twice
};

// Opens the targets Line names and installs them as the shell parameters'
// streams and the system table's consoles; Line is cut before its first
// token.  CommandPath, the script or image the line runs (or NULL), may not
// be an output target: nothing is deleted then.
//   EFI_NOT_FOUND          a token given twice (Save->Redundant), or a
//                          target's directory missing
//   EFI_INVALID_PARAMETER  a refused plan
//   other errors           a target could not be opened
// On failure some streams may already be replaced: RestoreRedirection puts
// them back in every case.
EFI_STATUS ApplyRedirection (CHAR16 *Line, const CHAR16 *CommandPath, REDIRECTION_SAVE *Save);
// Closes what ApplyRedirection opened (a pipe stage's own files stay open
// for it) and puts the saved streams and consoles back; the system table's
// CRC is recomputed.
VOID RestoreRedirection (const REDIRECTION_SAVE *Save);

// Recomputes the system table's CRC after a console member changed.
VOID SystemTableCrcUpdate (VOID);
