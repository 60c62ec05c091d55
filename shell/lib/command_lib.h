// The command library: the state and services the shell and its command
// sets share.  It keeps the registries of built-in commands and aliases (in
// ascending case-insensitive order), the profiles of the registered sets,
// the stack of running scripts, the shell's exit request, the registry of
// files opened through the shell and the collation its name comparisons
// use; and two utilities several commands print with, the hex dump and the
// ordering of file lists.
//
// Everything here runs on the shell's one thread at application level.
#pragma once

#include "protocol/hii_database.h"
#include "protocol/shell.h"
#include "protocol/unicode_collation.h"
#include "uefi/uefi.h"

// A built-in command's handler, called by the executor with the command's
// arguments in the shell-parameters record.
typedef SHELL_STATUS (EFIAPI *SHELL_RUN_COMMAND) (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The base name of a command set's help file.
typedef const CHAR16 *(EFIAPI *SHELL_GET_MAN_FILENAME) (VOID);

struct CommandEntry {
  LIST_NODE Link;
  CHAR16 *CommandString;  // pool copy of the name as registered
  SHELL_GET_MAN_FILENAME ManFileNameGetter;
  SHELL_RUN_COMMAND Handler;
  BOOLEAN CanSetLastError;  // the status is stored into "lasterror"
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID HelpStringId;
};

struct AliasEntry {
  LIST_NODE Link;
  CHAR16 *CommandString;  // the command text the alias stands for
  CHAR16 *Alias;
};

// One line of a running script.
struct ScriptLine {
  LIST_NODE Link;
  UINTN LineNumber;  // 1-based, counting every line of the file
  CHAR16 *Text;      // pool
  VOID *Data;        // the flow commands' own, pool, freed with the script
  BOOLEAN Reset;     // set when the runner steps onto the line in order
};

// A loop variable of "for", replaced in every line.
struct SCRIPT_SUBSTITUTION {
  LIST_NODE Link;
  CHAR16 *ReplacementText;  // pool
  CHAR16 *FindText;         // pool
};

// The running script: the top of the script stack.
struct ScriptFile {
  CHAR16 *ScriptName;  // pool
  CHAR16 **Argv;       // pool array of Argc slots of pool texts (NULL slots allowed), or NULL
  UINTN Argc;
  LIST_NODE Lines;              // ScriptLine, in file order
  ScriptLine *CurrentLine;      // the line to run next
  LIST_NODE SubstitutionItems;  // SCRIPT_SUBSTITUTION
};

// A file the shell opened, with the path it was opened by.
struct SHELL_COMMAND_FILE_HANDLE {
  SHELL_FILE_HANDLE FileHandle;
  CHAR16 *Path;
};

struct BufferListEntry {
  LIST_NODE Link;
  VOID *Buffer;  // SHELL_COMMAND_FILE_HANDLE in the open-file registry
};

// The registries, in ascending collation order.
extern LIST_NODE gCommandList;  // CommandEntry
extern LIST_NODE gAliasList;    // AliasEntry
// ";" followed by every registered profile name and ";", or NULL before
// the first; the size of its buffer in bytes.
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;

// Makes every list empty; the shell's entry calls it before any set
// registers.  The destructor frees what the lists hold.
EFI_STATUS CommandLibConstructor (VOID);
EFI_STATUS CommandLibDestructor (VOID);

// Chooses the collation whose languages best match "PlatformLang" (the
// first one found when the variable is absent).  Does its work once.
// EFI_UNSUPPORTED when the platform has no collation at all.
EFI_STATUS CommandLibInit (VOID);
// The chosen collation, NULL before CommandLibInit found one.
EFI_UNICODE_COLLATION_PROTOCOL *CommandLibCollation (VOID);

// Registers a built-in command.  ShellMinSupportLevel is accepted and not
// checked.  A non-empty ProfileName joins the profile list once.
//   EFI_ALREADY_STARTED   a command of that name exists (case-insensitive,
//                         dynamic commands included); the first one stays
//   EFI_OUT_OF_RESOURCES  nothing added
//   EFI_INVALID_PARAMETER no name
EFI_STATUS RegisterShellCommand (const CHAR16 *CommandString, SHELL_RUN_COMMAND Handler,
                                 SHELL_GET_MAN_FILENAME ManFileNameGetter, UINT32 ShellMinSupportLevel,
                                 const CHAR16 *ProfileName, BOOLEAN CanSetLastError, EFI_HII_HANDLE HiiHandle,
                                 EFI_STRING_ID HelpStringId);
// TRUE for a registered built-in command or a dynamic command of that name.
BOOLEAN CommandIsRegistered (const CHAR16 *CommandString);
// The dynamic command of that name another driver installed, or NULL.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *CommandLookupDynamic (const CHAR16 *CommandString);
// The registry entry of a built-in command, or NULL.
const CommandEntry *CommandFind (const CHAR16 *CommandString);
// Forgets the look-ups CommandFind keeps; for whoever changes gCommandList
// other than through registering.
VOID CommandFindCacheClear (VOID);

EFI_STATUS RegisterShellAlias (const CHAR16 *CommandString, const CHAR16 *Alias);
// TRUE when Name is the alias or the command text of a built-in alias.
BOOLEAN AliasIsRegistered (const CHAR16 *Name);

// The exit request.  RequestShellExit sets it (a second request replaces
// the first's code); ShellExitRequestClear withdraws it.  The script-only
// flag asks to end only the running script ("exit /b").
VOID RequestShellExit (BOOLEAN ScriptOnly, UINT64 ExitCode);
VOID ShellExitRequestClear (VOID);
BOOLEAN ShellCommandGetExit (VOID);
BOOLEAN ShellCommandGetScriptExit (VOID);
UINT64 ShellCommandGetExitCode (VOID);

// The echo flag scripts and the echo command share; TRUE at start.
BOOLEAN ShellCommandGetEchoState (VOID);
VOID ShellCommandSetEchoState (BOOLEAN State);

// The script stack, newest first.
ScriptFile *CurrentScript (VOID);
// With a script: pushes it (NULL when pool runs out).  With NULL: pops and
// frees the top one, if any.  Returns the new top, or NULL.
ScriptFile *ScriptStackSetCurrent (ScriptFile *Script);
// Frees a script record and all it owns.  NULL is ignored.
VOID ScriptFileFree (ScriptFile *Script);

// The open-file registry, newest first.  Add copies Path and returns
// FileHandle, or NULL when pool runs out.
SHELL_FILE_HANDLE OpenFileRegistryAdd (SHELL_FILE_HANDLE FileHandle, const CHAR16 *Path);
const CHAR16 *OpenFileRegistryPath (SHELL_FILE_HANDLE FileHandle);
BOOLEAN OpenFileRegistryRemove (SHELL_FILE_HANDLE FileHandle);
// TRUE when the file's position is its size; FALSE when its information
// cannot be read.
BOOLEAN OpenFileAtEnd (SHELL_FILE_HANDLE FileHandle);

// The start of a command set's handler: binds the shell and the command
// libraries again (a failure is an assertion) and parses the command line
// against Table with "-b" honoured.  An unknown switch prints the set's
// UnknownFlagId message (the command's name, the switch) from HiiHandle and
// gives SHELL_INVALID_PARAMETER.  On SHELL_SUCCESS the caller frees
// *Package.
SHELL_STATUS CommandParamStart (const CHAR16 *Command, const struct ParamItem *Table, BOOLEAN Refresh,
                                BOOLEAN AlwaysAllowNumbers, EFI_HII_HANDLE HiiHandle, EFI_STRING_ID UnknownFlagId,
                                LIST_NODE **Package);

// Prints DataSize bytes as lines of 16: Indent blanks, the offset as eight
// hexadecimal digits, the bytes in hexadecimal with a '-' after the eighth,
// and the printable ones between asterisks.
VOID PrintHexDump (UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserBuffer);

// Sorts a file list by name (FileName, or FullName with ByFullName) in
// collation order, entries of equal names in their list order.  With
// Duplicates, every entry after the first of a name moves to a new list
// there (NULL when there are none; the caller frees it).
//   EFI_INVALID_PARAMETER  FileList is NULL
//   EFI_OUT_OF_RESOURCES   the list is partly ordered; no entry is lost
EFI_STATUS OrderFileList (EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO **Duplicates, BOOLEAN ByFullName);
INTN EFIAPI FileListNameCompare (const VOID *UserStruct1, const VOID *UserStruct2);
INTN EFIAPI FileListKeyCompare (const VOID *StandaloneKey, const VOID *UserStruct);
