// Every stream inside the shell is a file-protocol instance: the console's
// input, output and error, the NUL device, memory files (pipes, help text),
// files over a shell variable, and an ASCII wrapper that makes an ASCII
// file read and write as UCS-2.  For redirection the other direction too: a
// file made to look like a keyboard or a text console.
#pragma once

#include "protocol/shell.h"
#include "protocol/simple_file_system.h"
#include "protocol/simple_text_in.h"
#include "protocol/simple_text_out.h"
#include "uefi/uefi.h"

#define SHELL_FILE_ADAPTER_REVISION 0x00010000

// The four constant instances.  Standard input's Read is the line editor.
extern EFI_FILE_PROTOCOL StdInFile;
extern EFI_FILE_PROTOCOL StdOutFile;
extern EFI_FILE_PROTOCOL StdErrFile;
extern EFI_FILE_PROTOCOL NulFile;

// Set by "-noconsoleout": standard output then refuses every write.
extern BOOLEAN gShellNoConsoleOut;
// Set while standard input is redirected from an ASCII file: the text
// input on that file then counts one file byte per character.
extern BOOLEAN gShellAsciiInputRedirection;

// Each returns a new instance that its Close frees, or NULL.
EFI_FILE_PROTOCOL *CreateMemoryFile (BOOLEAN Unicode);
EFI_FILE_PROTOCOL *CreateEnvironmentFile (const CHAR16 *Name);
EFI_FILE_PROTOCOL *CreateAsciiWrapperFile (EFI_FILE_PROTOCOL *Wrapped);

// A text input on FileHandle, installed on a new handle (*Handle).
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *CreateTextInOnFile (SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle);
EFI_STATUS CloseTextInOnFile (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn);
// A text output on FileHandle in place of ConsoleTextOut, installed on a
// new handle (*Handle).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *CreateTextOutOnFile (SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *Handle,
                                                      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut);
EFI_STATUS CloseTextOutOnFile (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut);
