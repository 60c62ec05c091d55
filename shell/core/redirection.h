// What the executor decides before it runs a command: what the first word
// names, whether it is a script flow command, the "lasterror" record, and
// the redirections written on the line with the rules that refuse them.
//
// Redirection tokens include their leading and trailing space ("echo >x"
// passes ">x" to echo), are looked for in a fixed order, and are not seen
// inside double quotes.  The command never sees its redirections: the line
// is cut at the first token.
#pragma once

#include "protocol/shell.h"
#include "uefi/uefi.h"

// What the first word of a line names.
enum SHELL_OPERATION_TYPE : UINT8 {
  ShellOperationInternalCommand = 0,
  ShellOperationScriptFile = 1,
  ShellOperationApplication = 2,
  ShellOperationFileSystemChange = 3,
  ShellOperationUnknown = 4,
};

// A registered or dynamic command; else a script (".nsh") or an image found
// with the ".NSH;.EFI" suffix search; else "fsX:" alone changes the file
// system.
SHELL_OPERATION_TYPE ClassifyCommand (const CHAR16 *FirstWord);

// TRUE for "for", "endfor", "if", "else", "endif", "goto" (any case): their
// failure aborts a script.
BOOLEAN IsScriptFlowCommand (const CHAR16 *Name);

// Writes Status as "0x%Lx" into the volatile "lasterror" (and
// "debuglasterror" while debug code is on).
EFI_STATUS SetLastErrorVariable (UINT32 Status);

// EFI_SUCCESS when the file's first two bytes are FF FE; its position is
// put back and it is closed.
EFI_STATUS FileHasUnicodeTag (const CHAR16 *Name);

// Writes the UCS-2 tag FF FE at the file's position.
EFI_STATUS WriteUnicodeTag (SHELL_FILE_HANDLE Handle);

// Frees the command's Argv (its texts and the array) and puts the saved
// pair back into the parameters record.
VOID RestoreArgv (CHAR16 **SavedArgv, UINTN SavedArgc, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters);

enum class REDIRECTION_STREAM : UINT8 { Error, Output, Input };
enum class REDIRECTION_TARGET : UINT8 { File, Variable };

struct REDIRECTION_TOKEN {
  const CHAR16 *Text;  // with its spaces
  REDIRECTION_STREAM Stream;
  REDIRECTION_TARGET Target;
  BOOLEAN Append;
  BOOLEAN Ascii;
};
inline constexpr UINTN kRedirectionTokenCount = 20;
extern const REDIRECTION_TOKEN gRedirectionTokens[kRedirectionTokenCount];

// The redirections of one line, as parsed (nothing is opened).  Names are
// pool texts or NULL.
struct REDIRECTION_PLAN {
  CHAR16 *ErrorFile, *OutputFile, *InputFile;
  CHAR16 *ErrorVariable, *OutputVariable, *InputVariable;
  BOOLEAN ErrorAppend, ErrorUnicode;
  BOOLEAN OutputAppend, OutputUnicode;
  BOOLEAN InputUnicode;
  UINTN CutAt;  // characters of the line the command keeps
};

// Why a plan was refused, for the debug line.
enum class REDIRECTION_REFUSAL : UINT8 {
  None,
  TargetTaken,        // a second target of the same kind for one stream
  Redundant,          // the same token twice
  EmptyName,          // nothing after a token
  SameFile,           // two streams on one file
  SameVariable,       // two streams on one variable
  PipeInput,          // a pipe stage already supplies the input
  PipeOutput,         // a pipe stage already takes the output
  FileAndVariable,    // one stream to a file and a variable
  NonVolatileTarget,  // an output to a non-volatile variable
  ConnectRecursive,   // "connect -r" keeps its output on the console
  AppendForm,         // appending UCS-2 to an ASCII file or ASCII to UCS-2
};

// Parses Line's redirections into Plan and checks the refusal rules;
// PipeInput / PipeOutput say whether a pipe stage supplies those streams.
//   EFI_SUCCESS            Plan filled (possibly with nothing to redirect)
//   EFI_NOT_FOUND          a token given twice ("Redundant redirection")
//   EFI_INVALID_PARAMETER  refused (*Refusal says why)
//   EFI_OUT_OF_RESOURCES
// On failure Plan holds nothing.
EFI_STATUS RedirectionParse (const CHAR16 *Line, BOOLEAN PipeInput, BOOLEAN PipeOutput, REDIRECTION_PLAN *Plan,
                             REDIRECTION_REFUSAL *Refusal);
VOID RedirectionPlanFree (REDIRECTION_PLAN *Plan);
