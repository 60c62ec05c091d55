// The script runner.
#include "shell/core/script_runner.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/buffer_list.h"
#include "shell/core/command_line.h"
#include "shell/core/env_store.h"
#include "shell/core/executor.h"
#include "shell/core/redirection.h"
#include "shell/core/shell_protocol.h"
#include "shell/core/shell_strings.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

namespace {

// The work buffers' size in bytes: kScriptLineMaximum characters and more.
constexpr UINTN kBufferSize = 16000;

UINTN mDepth = 0;

// Builds the record: the name, the word count and copies of words 0 to 9.
ScriptFile *ScriptFileNew (const CHAR16 *ScriptPath, const EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  if (Script == NULL) {
    return NULL;
  }
  ListHeadInit (&Script->Lines);
  ListHeadInit (&Script->SubstitutionItems);
  Script->ScriptName = ShellLibStrDup (ScriptPath);
  Script->Argc = Parameters->Argc;
  if (Script->ScriptName == NULL) {
    ScriptFileFree (Script);
    return NULL;
  }
  if (Parameters->Argc == 0) {
    return Script;
  }
  Script->Argv = (CHAR16 **) PoolAllocZeroed (Parameters->Argc * sizeof (CHAR16 *));
  if (Script->Argv == NULL) {
    ScriptFileFree (Script);
    return NULL;
  }
  // Every argument is kept, so that shift can bring the tenth and later ones
  // into %1..%9.
  for (UINTN Index = 0; Index < Parameters->Argc; Index++) {
    Script->Argv[Index] = ShellLibStrDup (Index == 0 ? Script->ScriptName : Parameters->Argv[Index]);
    if (Script->Argv[Index] == NULL) {
      ScriptFileFree (Script);
      return NULL;
    }
  }
  return Script;
}

// Reads every line; empty lines and comments are counted, not kept.
EFI_STATUS LinesLoad (SHELL_FILE_HANDLE Handle, ScriptFile *Script) {
  BOOLEAN Ascii = FALSE;
  UINTN LineNumber = 0;
  while (!OpenFileAtEnd (Handle)) {
    UINT64 Before = 0, After = 0;
    (VOID) ShellFileGetPosition (Handle, &Before);  // compared below
    CHAR16 *Text = ShellFileHandleReadLineAlloc (Handle, &Ascii);
    LineNumber++;
    if (Text == NULL) {
      // A line that cannot be read is skipped; one that never moves on ends
      // the file.
      if (EFI_ERROR (ShellFileGetPosition (Handle, &After)) || After == Before) {
        break;
      }
      continue;
    }
    if (Text[0] == 0 || Text[0] == u'#') {
      PoolFree (Text);
      continue;
    }
    ScriptLine *Line = (ScriptLine *) PoolAllocZeroed (sizeof (ScriptLine));
    if (Line == NULL) {
      PoolFree (Text);
      return EFI_OUT_OF_RESOURCES;
    }
    Line->LineNumber = LineNumber;
    Line->Text = Text;
    ListInsertAtTail (&Script->Lines, &Line->Link);
  }
  return EFI_SUCCESS;
}

// "^:" becomes ":", "^#" stays, any other '#' ends the line.
VOID LineEscapes (CHAR16 *Line) {
  for (CHAR16 *At = Line; *At != 0; At++) {
    if (At[0] == u'^' && At[1] == u':') {
      MemCopy (At, At + 1, StrSize (At + 1));
    } else if (At[0] == u'^' && At[1] == u'#') {
      At++;
    } else if (At[0] == u'#') {
      *At = 0;
      break;
    }
  }
}

// Puts the arguments in: %9 first, then %n downwards, then "" for every
// missing one.  The result is in *Result (A or B).
EFI_STATUS PositionalsReplace (const ScriptFile *Script, CHAR16 *A, CHAR16 *B, CHAR16 **Result) {
  CHAR16 *From = A, *To = B;
  EFI_STATUS Status = EFI_SUCCESS;
  // A parameter the line does not hold is not copied for (each copy
  // clears the whole buffer).
  auto Holds = [] (const CHAR16 *Text, const CHAR16 *Find) {
    for (; *Text != 0; Text++) {
      if (Text[0] == Find[0] && Text[1] == Find[1]) {
        return TRUE;
      }
    }
    return FALSE;
  };
  auto Replace = [&] (const CHAR16 *Find, const CHAR16 *With) {
    if (Status == EFI_SUCCESS && *From != 0 && Holds (From, Find)) {
      Status = StrReplaceCopy (From, To, kBufferSize, Find, With, FALSE);
      CHAR16 *Swap = From;
      From = To;
      To = Swap;
    }
  };
  CHAR16 Find[3] = {u'%', u'0', 0};
  if (Script->Argv != NULL) {
    if (Script->Argc >= 10) {
      Find[1] = u'9';
      Replace (Find, Script->Argv[9]);
    }
    for (UINTN Index = (Script->Argc < 10 ? Script->Argc : 10); Index-- > 0;) {
      Find[1] = (CHAR16) (u'0' + Index);
      Replace (Find, Script->Argv[Index]);
    }
  }
  for (CHAR16 Digit = u'1'; Digit <= u'9'; Digit++) {
    Find[1] = Digit;
    Replace (Find, u"\"\"");
  }
  *Result = From;
  return Status;
}

// A line the runner refuses before running it: the error as the executor
// reports its own.
EFI_STATUS LineRefused (const ScriptLine *Line, EFI_STATUS Status, const CHAR16 *Why) {
  DEBUG ((DEBUG_ERROR, "%a: line %lu refused: %s\n", __func__, (UINT64) Line->LineNumber, Why));
  if (gShellHiiHandle != NULL) {
    (VOID) ShellPrintHiiAt (-1, -1, NULL, STR_SHELL_ERROR_SCRIPT, gShellHiiHandle, Status, Line->LineNumber);
  }
  return Status;
}

// Runs one line of the script; *Stop says the script ends here.
EFI_STATUS LineRun (ScriptFile *Script, const ScriptLine *Line, CHAR16 *A, CHAR16 *B, BOOLEAN *Stop) {
  *Stop = FALSE;
  // A line cut at the limit could run as another command.
  if (StrLen (Line->Text) > kScriptLineMaximum) {
    *Stop = TRUE;
    return LineRefused (Line, EFI_BAD_BUFFER_SIZE, u"longer than a script line may be");
  }
  MemCopy (A, Line->Text, StrSize (Line->Text));
  LineEscapes (A);
  if (*A == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Text = NULL;
  if (EFI_ERROR (PositionalsReplace (Script, A, B, &Text))) {
    *Stop = TRUE;
    return LineRefused (Line, EFI_BUFFER_TOO_SMALL, u"its arguments do not fit");
  }
  while (*Text == u' ') {
    Text++;
  }
  if (*Text == u':' || *Text == 0) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Text == u'@') {
    BOOLEAN Echo = ShellCommandGetEchoState ();
    ShellCommandSetEchoState (FALSE);
    Status = CommandLineExecutor (Text + 1, NULL);
    // The exact forms change echo for the lines after them too.
    if (StrCompare (Text, u"@echo -off") != 0 && StrCompare (Text, u"@echo -on") != 0) {
      ShellCommandSetEchoState (Echo);
    }
  } else {
    if (ShellCommandGetEchoState ()) {
      ShellPromptPrint ();
      (VOID) ShellPrintAt (-1, -1, u"%s\r\n", Text);
    }
    Status = CommandLineExecutor (Text, NULL);
  }
  if (ShellCommandGetScriptExit ()) {
    (VOID) SetLastErrorVariable ((UINT32) ShellCommandGetExitCode ());
    ShellExitRequestClear ();
    *Stop = TRUE;
  } else if (EFI_ERROR (Status) || ShellBreakRequested () || ShellCommandGetExit ()) {
    *Stop = TRUE;
  }
  return Status;
}

}  // namespace

EFI_STATUS ScriptRunner (const CHAR16 *ScriptPath, const CHAR16 *CommandLine,
                         EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  ASSERT_AS (Parameters != NULL, "ShellParameters != ((void *) 0)");
  if (Parameters == NULL || ScriptPath == NULL || ShellPathIsFile (ScriptPath) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  if (mDepth >= kScriptNestingMaximum) {
    DEBUG ((DEBUG_ERROR, "%a: %s refused: %lu scripts are running\n", __func__, ScriptPath, (UINT64) mDepth));
    return EFI_ABORTED;
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  CHAR16 **Argv = NULL;
  UINTN Argc = 0;
  EFI_STATUS Status = SplitCommandLineToArgv (CommandLine, FALSE, &Argv, &Argc);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Parameters->Argv = Argv;
  Parameters->Argc = Argc;

  SHELL_FILE_HANDLE Handle = NULL;
  Status = ShellFileOpenByName (ScriptPath, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    RestoreArgv (SavedArgv, SavedArgc, Parameters);
    return Status;
  }
  ASSERT_AS (!ShellCommandGetScriptExit (), "!ShellCommandGetScriptExit()");
  const BOOLEAN EchoAtStart = ShellCommandGetEchoState ();
  CHAR16 *A = NULL, *B = NULL;
  ScriptFile *Script = ScriptFileNew (ScriptPath, Parameters);
  if (Script == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = LinesLoad (Handle, Script);
    A = EFI_ERROR (Status) ? NULL : (CHAR16 *) PoolAllocZeroed (kBufferSize);
    B = A == NULL ? NULL : (CHAR16 *) PoolAllocZeroed (kBufferSize);
    if (B == NULL || ScriptStackSetCurrent (Script) == NULL) {
      ScriptFileFree (Script);
      Script = NULL;
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (Script != NULL) {
    mDepth++;
    LIST_NODE *First = GetFirstNode (&Script->Lines);
    Script->CurrentLine = ListIsHead (&Script->Lines, First) ? NULL : BASE_CR (First, ScriptLine, Link);
    while (Script->CurrentLine != NULL) {
      ScriptLine *Line = Script->CurrentLine;
      LIST_NODE Saved;
      BufferListSave (&Saved);
      BOOLEAN Stop = FALSE;
      Status = LineRun (Script, Line, A, B, &Stop);
      BufferListRestore (&Saved);
      if (Stop) {
        break;
      }
      // A flow command that moved the current line chose what runs next.
      if (Script->CurrentLine != Line) {
        continue;
      }
      LIST_NODE *Next = ListNextNode (&Script->Lines, &Line->Link);
      Script->CurrentLine = ListIsHead (&Script->Lines, Next) ? NULL : BASE_CR (Next, ScriptLine, Link);
      if (Script->CurrentLine != NULL) {
        Script->CurrentLine->Reset = TRUE;
      }
    }
    ScriptStackSetCurrent (NULL);
    mDepth--;
    if (CurrentScript () == NULL) {
      ShellCommandSetEchoState (EchoAtStart);
    }
  }
  if (A != NULL) {
    PoolFree (A);
  }
  if (B != NULL) {
    PoolFree (B);
  }
  (VOID) ShellFileClose (&Handle);  // opened for reading
  RestoreArgv (SavedArgv, SavedArgc, Parameters);
  return Status;
}
