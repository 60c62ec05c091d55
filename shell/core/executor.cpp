// The command-line executor and the pipe stages.
#include "shell/core/executor.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_line.h"
#include "shell/core/env_store.h"
#include "shell/core/execute.h"
#include "shell/core/file_adapters.h"
#include "shell/core/map_list.h"
#include "shell/core/redirection.h"
#include "shell/core/script_runner.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/shell_strings.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

namespace {

LIST_NODE mSplitList = {&mSplitList, &mSplitList};

// Frees a pool text when the scope ends.
class POOL_TEXT_GUARD {
 public:
  explicit POOL_TEXT_GUARD (CHAR16 *Text = NULL) : Text (Text) {}
  ~POOL_TEXT_GUARD () { Reset (NULL); }
  POOL_TEXT_GUARD (const POOL_TEXT_GUARD &) = delete;
  POOL_TEXT_GUARD &operator= (const POOL_TEXT_GUARD &) = delete;
  VOID Reset (CHAR16 *New) {
    if (Text != NULL) {
      PoolFree (Text);
    }
    Text = New;
  }
  CHAR16 *Text;
};

// The first '|' that is neither escaped nor inside double quotes, or NULL.
CHAR16 *FindPipe (CHAR16 *Line) {
  BOOLEAN Quoted = FALSE;
  for (CHAR16 *At = Line; *At != 0; At++) {
    if (*At == u'^' && At[1] != 0) {
      At++;
    } else if (*At == u'"') {
      Quoted = !Quoted;
    } else if (*At == u'|' && !Quoted) {
      return At;
    }
  }
  return NULL;
}

// A stage text after "|a ": the 'a' that makes the pipe ASCII, and the
// spaces after it, skipped.  *Ascii says whether it was there.
const CHAR16 *StageStart (const CHAR16 *Rest, BOOLEAN *Ascii) {
  *Ascii = FALSE;
  if (Rest[0] == u'a' && (Rest[1] == u' ' || Rest[1] == 0)) {
    *Ascii = TRUE;
    Rest++;
    while (*Rest == u' ') {
      Rest++;
    }
  }
  return Rest;
}

// One of the shell's messages through the running command's output; a
// shell without its strings prints nothing.
#define PrintShellString(Id, ...) \
  ((VOID) (gShellHiiHandle == NULL ? EFI_NOT_STARTED                                   \
                                   : ShellPrintHiiAt (-1, -1, NULL, (Id), gShellHiiHandle, ##__VA_ARGS__)))

// A word that names nothing: its message, "lasterror", and (when asked)
// the command status, so that Execute's caller sees the failure too.
VOID NotRecognized (const CHAR16 *Word, EFI_STATUS *CommandStatus = NULL) {
  PrintShellString (STR_SHELL_NOT_FOUND, Word);
  (VOID) SetLastErrorVariable (SHELL_NOT_FOUND);  // the message said it
  if (CommandStatus != NULL) {
    *CommandStatus = (EFI_STATUS) (SHELL_NOT_FOUND | MAX_BIT);
  }
}

// The running script's current line number, or 0 outside a script.
UINTN ScriptLineNumber () {
  ScriptFile *Script = CurrentScript ();
  return Script != NULL && Script->CurrentLine != NULL ? Script->CurrentLine->LineNumber : 0;
}

VOID ReportFailure (EFI_STATUS Status) {
  UINTN LineNumber = ScriptLineNumber ();
  if (LineNumber != 0) {
    PrintShellString (STR_SHELL_ERROR_SCRIPT, Status, LineNumber);
  } else {
    PrintShellString (STR_SHELL_ERROR, Status);
  }
}

// The first word with its quotes and escapes undone, in pool; NULL when
// the line has none (or pool ran out).
CHAR16 *FirstWord (const CHAR16 *Line) {
  CHAR16 *Word = (CHAR16 *) PoolAllocZeroed (StrSize (Line));
  if (Word == NULL) {
    return NULL;
  }
  const CHAR16 *Cursor = Line;
  if (EFI_ERROR (NextCommandWord (TRUE, StrSize (Line), Word, &Cursor))) {
    PoolFree (Word);
    return NULL;
  }
  return Word;
}

// The file a script or image word names: a name with its map that exists,
// else the search with the ".NSH;.EFI" suffixes.  Pool or NULL.
CHAR16 *CommandFileFind (const CHAR16 *Word) {
  if (StrStr (Word, u":") != NULL && ShellPathExists (Word) == EFI_SUCCESS) {
    return ShellLibStrDup (Word);
  }
  return ShellSearchPathEx (Word);
}

// Runs a built-in or dynamic command with the line's words as its Argv.
EFI_STATUS InternalCommandRun (const CHAR16 *Line, const CHAR16 *Word, EFI_STATUS *CommandStatus) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gShellParameters;
  POOL_TEXT_GUARD Copy (ShellLibStrDup (Line));
  if (Copy.Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  HashEscapesUndo (Copy.Text);
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  CHAR16 **Argv = NULL;
  UINTN Argc = 0;
  EFI_STATUS Status = SplitCommandLineToArgv (Copy.Text, TRUE, &Argv, &Argc);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Parameters->Argv = Argv;
  Parameters->Argc = Argc;

  SHELL_STATUS Handled = SHELL_SUCCESS;
  BOOLEAN CanSetLastError = FALSE;
  const CommandEntry *Entry = CommandFind (Word);
  if (Entry != NULL) {
    CanSetLastError = Entry->CanSetLastError;
    Handled = Entry->Handler (NULL, gST);
  } else if (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = CommandLookupDynamic (Word)) {
    // Another driver's command: its status is the last one, as an image's.
    CanSetLastError = TRUE;
    Handled = Dynamic->Handler (Dynamic, gST, Parameters, &gShellProtocolRecord);
  } else {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR (Status)) {
    if (CommandStatus != NULL) {
      *CommandStatus = Handled == SHELL_SUCCESS ? EFI_SUCCESS : (EFI_STATUS) (Handled | MAX_BIT);
    }
    if (CanSetLastError) {
      (VOID) SetLastErrorVariable ((UINT32) Handled);  // the command itself reported
    }
    if (ShellCommandGetExit ()) {
      Status = Handled;
    } else if (Handled != SHELL_SUCCESS && IsScriptFlowCommand (Word)) {
      Status = EFI_ABORTED;
    } else if (BatchIsActive () && Handled == SHELL_ABORTED) {
      Status = EFI_ABORTED;
    } else {
      Status = EFI_SUCCESS;
    }
  }
  RestoreArgv (SavedArgv, SavedArgc, Parameters);
  if (BatchIsActive () && Status != EFI_ABORTED && !IsScriptFlowCommand (Word)) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

// Starts the image at Path with Line; its status is the command's.
EFI_STATUS ImageRun (const CHAR16 *Path, const CHAR16 *Line, EFI_STATUS *CommandStatus) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetDevicePathFromFilePath (Path);
  if (DevicePath == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_HANDLE Parent = gImageHandle;
  EFI_STATUS Status = ExecuteImageByDevicePath (&Parent, DevicePath, Line, NULL, &StartStatus);
  PoolFree (DevicePath);
  EFI_STATUS Result = EFI_ERROR (Status) ? Status : StartStatus;
  UINT32 Low = (UINT32) Result;
  if (CommandStatus != NULL) {
    *CommandStatus = Low;
  }
  (VOID) SetLastErrorVariable (Low);  // a failed write shows in "lasterror" itself
  return Result;
}

// Runs a line whose alias and variables are expanded.
EFI_STATUS ExpandedLineRun (CHAR16 *Line, EFI_STATUS *CommandStatus);

// Checks every stage but the last before anything runs, then runs them.
EFI_STATUS PipelineRun (CHAR16 *Line) {
  for (CHAR16 *Stage = Line;;) {
    CHAR16 *Bar = FindPipe (Stage);
    if (Bar == NULL) {
      break;
    }
    POOL_TEXT_GUARD Copy ((CHAR16 *) PoolAllocCopy ((UINTN) (Bar - Stage + 1) * sizeof (CHAR16), Stage));
    if (Copy.Text == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Copy.Text[Bar - Stage] = 0;
    if (EFI_ERROR (ExpandFirstWordAlias (&Copy.Text))) {
      return EFI_OUT_OF_RESOURCES;
    }
    POOL_TEXT_GUARD Word (FirstWord (Copy.Text));
    if (Word.Text == NULL || ClassifyCommand (Word.Text) == ShellOperationUnknown) {
      NotRecognized (Word.Text == NULL ? Copy.Text : Word.Text);
      return EFI_NOT_FOUND;
    }
    BOOLEAN Ascii = FALSE;
    Stage = (CHAR16 *) StageStart (Bar + 1, &Ascii);
    while (*Stage == u' ') {
      Stage++;
    }
  }
  LIST_NODE *Head = &mSplitList;
  SPLIT_LIST *Newest = IsListEmpty (Head) ? NULL : BASE_CR (GetFirstNode (Head), SPLIT_LIST, Link);
  EFI_STATUS Status = RunPipeStages (Line, Newest == NULL ? NULL : Newest->SplitStdIn, NULL);
  if (EFI_ERROR (Status)) {
    PrintShellString (STR_SHELL_INVALID_SPLIT);
  }
  return Status;
}

EFI_STATUS ExpandedLineRun (CHAR16 *Line, EFI_STATUS *CommandStatus) {
  if (LineHasPipe (Line)) {
    return PipelineRun (Line);
  }
  POOL_TEXT_GUARD Word (FirstWord (Line));
  if (Word.Text == NULL) {
    NotRecognized (Line, CommandStatus);
    return EFI_SUCCESS;
  }
  SHELL_OPERATION_TYPE Type = ClassifyCommand (Word.Text);
  if (Type == ShellOperationFileSystemChange) {
    EFI_STATUS Status = SetCurDir (NULL, Line);
    if (EFI_ERROR (Status)) {
      PrintShellString (STR_SHELL_INVALID_MAPPING, Line);
    }
    return Status;
  }
  if (Type == ShellOperationUnknown) {
    NotRecognized (Word.Text, CommandStatus);
    return EFI_SUCCESS;
  }
  // The file is found before any redirection opens (and empties) its
  // targets, so a line cannot empty its own script.
  POOL_TEXT_GUARD CommandPath;
  if (Type != ShellOperationInternalCommand) {
    CommandPath.Reset (CommandFileFind (Word.Text));
    if (CommandPath.Text == NULL || ShellPathIsDirectory (CommandPath.Text) == EFI_SUCCESS) {
      NotRecognized (Word.Text, CommandStatus);
      return EFI_SUCCESS;
    }
  }

  REDIRECTION_SAVE Save;
  EFI_STATUS Status = ApplyRedirection (Line, CommandPath.Text, &Save);
  if (!EFI_ERROR (Status) && (gST->ConIn == NULL || gST->ConOut == NULL)) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR (Status)) {
    RestoreRedirection (&Save);
    // A target whose directory is missing is no redundant token.
    PrintShellString (Save.Redundant ? STR_SHELL_REDUNDA_REDIR : STR_SHELL_INVALID_REDIR);
    ReportFailure (Status);
    return Status;
  }
  TrimSpacesAndTabs (&Line);
  switch (Type) {
    case ShellOperationScriptFile: {
      POOL_TEXT_GUARD Full (ShellFullPath (CommandPath.Text));
      Status = ScriptRunner (Full.Text != NULL ? Full.Text : CommandPath.Text, Line, gShellParameters);
      break;
    }
    case ShellOperationApplication:
      Status = ImageRun (CommandPath.Text, Line, CommandStatus);
      break;
    default:
      Status = InternalCommandRun (Line, Word.Text, CommandStatus);
      break;
  }
  if (EFI_ERROR (Status)) {
    ReportFailure (Status);
  }
  RestoreRedirection (&Save);
  return Status;
}

// A current directory that went away is forgotten.
VOID CurrentDirectoryCheck () {
  const CHAR16 *Cwd = GetCurDir (NULL);
  if (Cwd != NULL && ShellPathExists (Cwd) != EFI_SUCCESS) {
    (VOID) EnvSetVariable (u"cwd", NULL, TRUE);  // deleting a volatile variable
    gShellCurMap = NULL;
  }
}

}  // namespace

LIST_NODE *ShellSplitList (VOID) { return &mSplitList; }

EFI_STATUS CommandLineExecutor (const CHAR16 *CommandLine, EFI_STATUS *CommandStatus) {
  ASSERT_AS (CommandLine != NULL, "CmdLine != ((void *) 0)");
  if (CommandLine == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*CommandLine == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Line = ShellLibStrDup (CommandLine);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  StripCommandLineComment (Line);
  TrimSpacesAndTabs (&Line);
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Line != 0) {
    Status = ExpandAliasAndVariables (&Line);
    if (!EFI_ERROR (Status)) {
      Status = ExpandedLineRun (Line, CommandStatus);
    }
  }
  CurrentDirectoryCheck ();
  if (Line != NULL) {
    PoolFree (Line);
  }
  return Status;
}

EFI_STATUS RunPipeStages (const CHAR16 *CommandLine, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut) {
  ASSERT_AS (StdOut == NULL, "StdOut == ((void *) 0)");
  if (CommandLine == NULL || StdOut != NULL) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_TEXT_GUARD First (ShellLibStrDup (CommandLine));
  if (First.Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Quoted and escaped bars are text, as the pipe test saw them.
  CHAR16 *Bar = FindPipe (First.Text);
  ASSERT_AS (Bar != NULL, "StrStr(CmdLine, L\"|\") != ((void *) 0)");
  if (Bar == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Bar = 0;
  BOOLEAN Ascii = FALSE;
  POOL_TEXT_GUARD Rest (ShellLibStrDup (StageStart (Bar + 1, &Ascii)));
  if (Rest.Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  TrimSpacesAndTabs (&First.Text);
  TrimSpacesAndTabs (&Rest.Text);
  if (*First.Text == 0 || *Rest.Text == 0) {
    DEBUG ((DEBUG_INFO, "%a: a pipe with an empty stage\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR (ExpandFirstWordAlias (&Rest.Text))) {
    return EFI_OUT_OF_RESOURCES;
  }

  SPLIT_LIST *Split = (SPLIT_LIST *) PoolAllocZeroed (sizeof (SPLIT_LIST));
  if (Split == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Split->SplitStdIn = StdIn;
  Split->SplitStdOut = CreateMemoryFile (!Ascii);
  ASSERT_AS (Split->SplitStdOut != NULL, "Split->SplitStdOut != ((void *) 0)");
  if (Split->SplitStdOut == NULL) {
    PoolFree (Split);
    return EFI_OUT_OF_RESOURCES;
  }
  ListInsertAtHead (&mSplitList, &Split->Link);
  EFI_STATUS Status = ExpandedLineRun (First.Text, NULL);

  // The first stage's output is the next stage's input.
  Split->SplitStdIn = Split->SplitStdOut;
  Split->SplitStdOut = NULL;
  (VOID) gShellProtocolRecord.SetFilePosition (Split->SplitStdIn, 0);  // a memory file rewinds
  if (!EFI_ERROR (Status)) {
    Status = ExpandedLineRun (Rest.Text, NULL);
  }
  ASSERT_AS (!IsListEmpty (&mSplitList) && GetFirstNode (&mSplitList) == &Split->Link,
             "(SPLIT_LIST*)GetFirstNode(&ShellInfoObject.SplitList.Link) == Split");
  ListUnlinkNode (&Split->Link);
  (VOID) CloseFile (Split->SplitStdIn);  // a memory file: nothing to lose
  PoolFree (Split);
  return Status;
}
