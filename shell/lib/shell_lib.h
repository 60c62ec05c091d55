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
#include "protocol/older_shell.h"
#include "protocol/shell.h"
#include "shell/lib/shell_param.h"
#include "uefi/uefi.h"

// The running shell's interfaces, NULL until bound.
extern EFI_SHELL_PROTOCOL *gEfiShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *gEfiShellParametersProtocol;
// An older shell's interfaces, used only without the shell protocol, and
// the handle the environment interface was found on.
extern EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2;
extern EFI_SHELL_INTERFACE *mEfiShellInterface;
extern EFI_HANDLE mEfiShellEnvironment2Handle;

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

// --- Binding ------------------------------------------------------------

// Gets the shell protocol (from the image handle, else from anywhere) and
// the shell-parameters record of the image, and fills the file function
// map.  Without a shell protocol it binds to an older shell instead: its
// environment interface (the one with the right identity, on the image
// handle or any other) and the image's per-image interface; the file
// routines then work on file-protocol handles directly.  EFI_NOT_FOUND
// with neither the shell protocol nor both older interfaces.
EFI_STATUS ShellLibBind (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ShellLibUnbind (EFI_HANDLE ImageHandle);
// Unbinds and binds again with the image's own handle and table: the first
// call of every command handler.
EFI_STATUS ShellLibRefresh (VOID);

// The file function map: the shell's members when bound, else the
// file-handle routines over file-protocol handles.
struct FILE_HANDLE_FUNCTION_MAP {
  EFI_SHELL_GET_FILE_INFO GetFileInfo;
  EFI_SHELL_SET_FILE_INFO SetFileInfo;
  EFI_SHELL_READ_FILE ReadFile;
  EFI_SHELL_WRITE_FILE WriteFile;
  EFI_SHELL_CLOSE_FILE CloseFile;
  EFI_SHELL_DELETE_FILE DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE FlushFile;
  EFI_SHELL_GET_FILE_SIZE GetFileSize;
};
extern FILE_HANDLE_FUNCTION_MAP gFileFunctionMap;

// --- Files --------------------------------------------------------------

// A pool copy of the file's information (the caller frees it), or NULL.
EFI_FILE_INFO *ShellFileGetInfo (SHELL_FILE_HANDLE FileHandle);
EFI_STATUS ShellFileSetInfo (SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
EFI_STATUS ShellFileRead (SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
EFI_STATUS ShellFileWrite (SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
// Closes *FileHandle and clears it.
EFI_STATUS ShellFileClose (SHELL_FILE_HANDLE *FileHandle);
// Deletes and closes; the warning EFI_WARN_DELETE_FAILURE when the file was
// closed but not deleted.
EFI_STATUS ShellFileDelete (SHELL_FILE_HANDLE *FileHandle);
// The debug commands' forms take the handle (or list) itself.
inline EFI_STATUS ShellFileClose (SHELL_FILE_HANDLE FileHandle) { return ShellFileClose (&FileHandle); }
inline EFI_STATUS ShellFileDelete (SHELL_FILE_HANDLE FileHandle) { return ShellFileDelete (&FileHandle); }
EFI_STATUS ShellFileRewind (SHELL_FILE_HANDLE FileHandle);
EFI_STATUS ShellFileGetSize (SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS ShellFileGetPosition (SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS ShellFileSetPosition (SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS ShellFileFlush (SHELL_FILE_HANDLE FileHandle);

// Opens a file by its shell name.  Creating a file makes its parent
// directory first; creating with EFI_FILE_DIRECTORY makes a directory; a
// created file gets Attributes.
EFI_STATUS ShellFileOpenByName (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                UINT64 Attributes);
EFI_STATUS ShellMakeDirectory (const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle);
// Expands a name (wildcards allowed, double quotes removed) into the
// shell's file list, appending to *ListHead (allocated when NULL).
// EFI_NOT_FOUND, with *ListHead NULL, when nothing matched.
EFI_STATUS ShellFileListOpen (const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
EFI_STATUS ShellFileListFree (EFI_SHELL_FILE_INFO **ListHead);
inline EFI_STATUS ShellFileListFree (EFI_SHELL_FILE_INFO *ListHead) { return ShellFileListFree (&ListHead); }
// EFI_SUCCESS when the name matches something, EFI_NOT_FOUND when not.
EFI_STATUS ShellPathExists (const CHAR16 *Name);
// EFI_SUCCESS for a file, EFI_NOT_FOUND for a directory, else the open's
// status.
EFI_STATUS ShellPathIsFile (const CHAR16 *Name);
// EFI_SUCCESS for a directory or a map root ("fs0:\"), EFI_NOT_FOUND for a
// file, else the open's status.
EFI_STATUS ShellPathIsDirectory (const CHAR16 *DirName);

// --- Paths and environment ----------------------------------------------

// The full path of Path: relative to its map's current directory, or to
// "cwd"; "." and ".." resolved.  Pool (the caller frees it), or NULL.
CHAR16 *ShellFullPath (const CHAR16 *Path);
// The first file of that name in the current directory, then along "path";
// pool, or NULL.
CHAR16 *ShellSearchPath (const CHAR16 *FileName);
// The same, then with ".NSH" and ".EFI" appended.
CHAR16 *ShellSearchPathEx (const CHAR16 *FileName);
// The shell's texts: they belong to the shell.
const CHAR16 *ShellEnvGet (const CHAR16 *Name);
const CHAR16 *ShellCurrentDir (const CHAR16 *DeviceName);
inline const CHAR16 *ShellCurrentDir () { return ShellCurrentDir (NULL); }
// TRUE when the user asked the running command to stop.
BOOLEAN ShellBreakRequested (VOID);

// --- Lines --------------------------------------------------------------

// Reads the next line of a text file (UCS-2 when it begins with the tag FF
// FE, else ASCII; *Ascii tells which, and is used past the start) into
// Buffer of *Size bytes, without its line feed and trailing carriage
// returns.
//   EFI_SUCCESS           a line ended by a line feed
//   EFI_END_OF_FILE       the file ended (the line holds what came before)
//   EFI_BUFFER_TOO_SMALL  *Size is set to what the line needs; without
//                         Truncate the position is back at the line's start,
//                         with it the rest of the line is skipped
EFI_STATUS ShellFileHandleReadLine (SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                    BOOLEAN *Ascii);
// The next line in new pool, or NULL at the end of the file (an empty
// last line included) and on errors.
CHAR16 *ShellFileHandleReadLineAlloc (SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);

// --- Prompts ------------------------------------------------------------

enum SHELL_PROMPT_RESPONSE_TYPE : UINT32 {
  ShellPromptResponseTypeYesNo = 0,
  ShellPromptResponseTypeYesNoCancel = 1,
  ShellPromptResponseTypeFreeform = 2,
  ShellPromptResponseTypeQuitContinue = 3,
  ShellPromptResponseTypeYesNoAllCancel = 4,
  ShellPromptResponseTypeEnterContinue = 5,
};

enum SHELL_PROMPT_RESPONSE : UINT32 {
  ShellPromptResponseYes = 0,
  ShellPromptResponseNo = 1,
  ShellPromptResponseCancel = 2,
  ShellPromptResponseQuit = 3,
  ShellPromptResponseContinue = 4,
  ShellPromptResponseAll = 5,
};

// Prints Prompt and reads keys until the type's answer comes.  *Response
// (when given) receives a pool SHELL_PROMPT_RESPONSE, or for the free form
// the pool text typed; the caller frees it.  EFI_ABORTED when a break is
// requested before a key.
EFI_STATUS ShellPrompt (SHELL_PROMPT_RESPONSE_TYPE Type, const CHAR16 *Prompt, VOID **Response);
EFI_STATUS ShellPromptHii (SHELL_PROMPT_RESPONSE_TYPE Type, EFI_STRING_ID HiiFormatStringId,
                           EFI_HII_HANDLE HiiFormatHandle, VOID **Response);
