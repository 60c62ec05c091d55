// Redirection applied: the targets of a parsed plan opened and installed as
// the command's standard streams and the system table's consoles, and put
// back afterwards.
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/env_store.h"
#include "shell/core/executor.h"
#include "shell/core/file_adapters.h"
#include "shell/core/redirection.h"
#include "shell/core/shell_protocol.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

namespace {

// Swaps a command's standard streams, and the system table's consoles with them, and later undoes
// it. ApplyRedirection records the present handles, installs the ends of the newest pipe, has the
// line parsed into a plan, cuts the redirections off the line and lets TargetsOpen open and
// install the targets. RestoreRedirection compares what is installed now with that record, so it
// also cleans up after an ApplyRedirection that stopped half way. Both work on gShellParameters
// and gST, and both look at the newest split, which has to be the same entry in both calls for
// pipe handles to be told from opened files.
SPLIT_LIST *NewestSplit () {
  LIST_NODE *Head = ShellSplitList ();
  return IsListEmpty (Head) ? NULL : BASE_CR (GetFirstNode (Head), SPLIT_LIST, Link);
}

// TRUE when Target names the file Command (both as full paths).
BOOLEAN SameFullPath (const CHAR16 *Target, const CHAR16 *Command) {
  if (Target == NULL || Command == NULL) {
    return FALSE;
  }
  // Both names go through the same expansion, so a script and a target spelled differently still
  // compare equal. A name that cannot be expanded counts as a different file.
  CHAR16 *A = ShellFullPath (Target);
  CHAR16 *B = ShellFullPath (Command);
  BOOLEAN Same = A != NULL && B != NULL && ShellLibStriColl (A, B) == 0;
  if (A != NULL) {
    PoolFree (A);
  }
  if (B != NULL) {
    PoolFree (B);
  }
  return Same;
}

// Opens a file target for writing: emptied first unless appending (a UCS-2
// one then starts with the tag), at its end when appending, wrapped when
// ASCII.  NUL is the NUL device and gets neither.
EFI_STATUS OutputFileOpen (const CHAR16 *Name, BOOLEAN Append, BOOLEAN Unicode, SHELL_FILE_HANDLE *Handle) {
  *Handle = NULL;
  // Deleting the file lets the open below create an empty one, so no tail of longer, older text
  // remains behind the new output.
  if (!Append) {
    (VOID) DeleteFileByName (Name);  // a missing file is what is wanted
  }
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = OpenFileByName (Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (File == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (File != (SHELL_FILE_HANDLE) &NulFile) {
    UINT64 Size = 0;
    // A size that cannot be read counts as 0, so a UCS-2 append then writes the tag as it would to
    // an empty file.
    if (Append && EFI_ERROR (gShellProtocolRecord.GetFileSize (File, &Size))) {
      Size = 0;
    }
    // Appending UCS-2 to a file of 10 bytes moves to offset 10 and writes no tag; appending to an
    // empty one writes the tag, as for a new file. A new ASCII file takes neither branch and keeps
    // the success status of the open.
    if (Unicode && (!Append || Size == 0)) {
      Status = WriteUnicodeTag (File);
    } else if (Append) {
      Status = gShellProtocolRecord.SetFilePosition (File, Size);
    }
    if (EFI_ERROR (Status)) {
      (VOID) CloseFile (File);
      return Status;
    }
    if (!Unicode) {
      EFI_FILE_PROTOCOL *Wrapper = CreateAsciiWrapperFile ((EFI_FILE_PROTOCOL *) File);
      if (Wrapper == NULL) {
        (VOID) CloseFile (File);
        return EFI_OUT_OF_RESOURCES;
      }
      // The wrapper owns the file now and closes it.
      OpenFileRegistryRemove (File);
      File = Wrapper;
    }
  }
  *Handle = File;
  return EFI_SUCCESS;
}

// Installs File as an output console in place of *Console.
EFI_STATUS ConsoleOutputReplace (SHELL_FILE_HANDLE File, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL **Console,
                                 EFI_HANDLE *ConsoleHandle) {
  EFI_HANDLE Handle = NULL;
  // The old console is handed to the adapter, and *Console changes only once the adapter exists,
  // so a failure here leaves the system table and its checksum as they were.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut = CreateTextOutOnFile (File, &Handle, *Console);
  if (TextOut == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Console = TextOut;
  *ConsoleHandle = Handle;
  // Console and ConsoleHandle point into gST, so the table's checksum is out of date until this
  // call.
  SystemTableCrcUpdate ();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleInputReplace (SHELL_FILE_HANDLE File) {
  EFI_HANDLE Handle = NULL;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn = CreateTextInOnFile (File, &Handle);
  if (TextIn == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  gST->ConIn = TextIn;
  gST->ConsoleInHandle = Handle;
  SystemTableCrcUpdate ();
  return EFI_SUCCESS;
}

// A file over a variable for output: emptied first unless appending.
EFI_STATUS OutputVariableOpen (const CHAR16 *Name, BOOLEAN Append, SHELL_FILE_HANDLE *Handle) {
  if (!Append) {
    // A NULL value removes the variable. EFI_NOT_FOUND only means there was nothing to empty;
    // another error stops the redirection before a file is made over the variable.
    EFI_STATUS Status = EnvSetVariable (Name, NULL, TRUE);
    if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
  }
  *Handle = CreateEnvironmentFile (Name);
  return *Handle == NULL ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

// Makes File the command's error or output stream and the console's.
EFI_STATUS OutputInstall (SHELL_FILE_HANDLE File, BOOLEAN Error) {
  // The stream is set before the console is replaced. If the adapter cannot be made, the file is
  // then still reachable as a changed stream, and RestoreRedirection closes it.
  if (Error) {
    gShellParameters->StdErr = File;
    return ConsoleOutputReplace (File, &gST->StdErr, &gST->StandardErrorHandle);
  }
  gShellParameters->StdOut = File;
  return ConsoleOutputReplace (File, &gST->ConOut, &gST->ConsoleOutHandle);
}

// Stops at the first failure and leaves the targets already installed in place; undoing them is
// left to RestoreRedirection. CheckPlan has refused a file together with a variable on one stream,
// so at most one target per stream is set here.
EFI_STATUS TargetsOpen (const REDIRECTION_PLAN *Plan) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gShellParameters;
  SHELL_FILE_HANDLE File = NULL;
  EFI_STATUS Status = EFI_SUCCESS;
  // The output targets, in the order they are opened.
  const struct {
    const CHAR16 *Name;
    BOOLEAN Variable, Error, Append, Unicode;
  } Outputs[] = {
    {Plan->ErrorFile, FALSE, TRUE, Plan->ErrorAppend, Plan->ErrorUnicode},
    {Plan->OutputFile, FALSE, FALSE, Plan->OutputAppend, Plan->OutputUnicode},
    {Plan->OutputVariable, TRUE, FALSE, Plan->OutputAppend, TRUE},
    {Plan->ErrorVariable, TRUE, TRUE, Plan->ErrorAppend, TRUE},
  };
  for (const auto &Output : Outputs) {
    if (Output.Name == NULL) {
      continue;
    }
    Status = Output.Variable ? OutputVariableOpen (Output.Name, Output.Append, &File)
                             : OutputFileOpen (Output.Name, Output.Append, Output.Unicode, &File);
    if (!EFI_ERROR (Status)) {
      Status = OutputInstall (File, Output.Error);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if (Plan->InputVariable != NULL) {
    File = CreateEnvironmentFile (Plan->InputVariable);
    if (File == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Only a variable with content can be read.
    UINTN Size = 0;
    // A read of zero bytes asks for the size: EFI_BUFFER_TOO_SMALL means there is content waiting.
    // With any other result the file is closed here, because it is not yet a stream that
    // RestoreRedirection could find.
    if (gShellProtocolRecord.ReadFile (File, &Size, NULL) != EFI_BUFFER_TOO_SMALL) {
      EFI_FILE_PROTOCOL *Env = (EFI_FILE_PROTOCOL *) File;
      Env->Close (Env);
      DEBUG ((DEBUG_INFO, "%a: the input variable %s has no content\n", __func__, Plan->InputVariable));
      return EFI_INVALID_PARAMETER;
    }
    Parameters->StdIn = File;
    Status = ConsoleInputReplace (File);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  if (Plan->InputFile != NULL) {
    Status = OpenFileByName (Plan->InputFile, &File, EFI_FILE_MODE_READ);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // ASCII input is read through a wrapper that takes over the file, so the file leaves the
    // registry as in OutputFileOpen. The global flag is raised only for this case, and both
    // ApplyRedirection and RestoreRedirection clear it.
    if (!Plan->InputUnicode) {
      EFI_FILE_PROTOCOL *Wrapper = CreateAsciiWrapperFile ((EFI_FILE_PROTOCOL *) File);
      if (Wrapper == NULL) {
        (VOID) CloseFile (File);
        return EFI_OUT_OF_RESOURCES;
      }
      OpenFileRegistryRemove (File);
      File = Wrapper;
      gShellAsciiInputRedirection = TRUE;
    }
    Parameters->StdIn = File;
    Status = ConsoleInputReplace (File);
  }
  return Status;
}

}  // namespace

VOID SystemTableCrcUpdate (VOID) {
  // The checksum covers the header that contains it and is defined with its own field as zero, so
  // the field is cleared first and filled from a local afterwards.
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32 (gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Crc;
}

// Line is shortened in place once it has parsed; a line that does not parse is left whole. Save is
// filled before the first change, so it is valid for RestoreRedirection whatever status comes
// back.
EFI_STATUS ApplyRedirection (CHAR16 *Line, const CHAR16 *CommandPath, REDIRECTION_SAVE *Save) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gShellParameters;
  Save->StdIn = Parameters->StdIn;
  Save->StdOut = Parameters->StdOut;
  Save->StdErr = Parameters->StdErr;
  Save->ConsoleInHandle = gST->ConsoleInHandle;
  Save->ConIn = gST->ConIn;
  Save->ConsoleOutHandle = gST->ConsoleOutHandle;
  Save->ConOut = gST->ConOut;
  Save->StandardErrorHandle = gST->StandardErrorHandle;
  Save->StdErrConsole = gST->StdErr;
  Save->Redundant = FALSE;
  gShellAsciiInputRedirection = FALSE;

  // A pipe changes only the command's streams, never the consoles.
  SPLIT_LIST *Split = NewestSplit ();
  // Pipe ends go in before the targets are opened. RedirectionParse is told which ends exist and
  // refuses a redirection of the same stream, so a target does not displace a pipe end.
  if (Split != NULL && Split->SplitStdIn != NULL) {
    Parameters->StdIn = Split->SplitStdIn;
  }
  if (Split != NULL && Split->SplitStdOut != NULL) {
    Parameters->StdOut = Split->SplitStdOut;
  }

  REDIRECTION_PLAN Plan;
  REDIRECTION_REFUSAL Why = REDIRECTION_REFUSAL::None;
  EFI_STATUS Status = RedirectionParse (Line, Split != NULL && Split->SplitStdIn != NULL,
                                        Split != NULL && Split->SplitStdOut != NULL, &Plan, &Why);
  // The plan needs no freeing here, since RedirectionParse has already emptied it on failure.
  // Redundant lets the caller tell a repeated operator from the other refusals.
  if (EFI_ERROR (Status)) {
    Save->Redundant = Why == REDIRECTION_REFUSAL::Redundant;
    return Status;
  }
  // For "ls > out.txt" CutAt is 2 and the line becomes "ls". Without a redirection CutAt is the
  // line's length, and the terminator is written over itself.
  Line[Plan.CutAt] = 0;
  // "t.nsh > t.nsh" would empty the script before it is read.
  if (SameFullPath (Plan.OutputFile, CommandPath) || SameFullPath (Plan.ErrorFile, CommandPath)) {
    DEBUG ((DEBUG_INFO, "%a: refused: %s would write over itself\n", __func__, CommandPath));
    RedirectionPlanFree (&Plan);
    return EFI_INVALID_PARAMETER;
  }
  Status = TargetsOpen (&Plan);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "%a: a target could not be opened: %r\n", __func__, Status));
  }
  // The plan's names are needed only while the targets are opened, so they are freed on success
  // and failure alike.
  RedirectionPlanFree (&Plan);
  return Status;
}

VOID RestoreRedirection (const REDIRECTION_SAVE *Save) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = gShellParameters;
  SPLIT_LIST *Split = NewestSplit ();
  // Most lines redirect nothing; the table's checksum then still holds.
  BOOLEAN TableChanged = FALSE;
  // A console that differs from the saved one is an adapter installed by ApplyRedirection. The
  // adapters are closed before the streams below because they work on those same files.
  if (gST->ConIn != Save->ConIn) {
    TableChanged = TRUE;
    (VOID) CloseTextInOnFile (gST->ConIn);  // our own adapter
    gST->ConIn = Save->ConIn;
    gST->ConsoleInHandle = Save->ConsoleInHandle;
  }
  if (gST->ConOut != Save->ConOut) {
    TableChanged = TRUE;
    (VOID) CloseTextOutOnFile (gST->ConOut);
    gST->ConOut = Save->ConOut;
    gST->ConsoleOutHandle = Save->ConsoleOutHandle;
  }
  if (gST->StdErr != Save->StdErrConsole) {
    TableChanged = TRUE;
    (VOID) CloseTextOutOnFile (gST->StdErr);
    gST->StdErr = Save->StdErrConsole;
    gST->StandardErrorHandle = Save->StandardErrorHandle;
  }
  SHELL_FILE_HANDLE *const Streams[] = {&Parameters->StdIn, &Parameters->StdOut, &Parameters->StdErr};
  const SHELL_FILE_HANDLE Saved[] = {Save->StdIn, Save->StdOut, Save->StdErr};
  for (UINTN Index = 0; Index < 3; Index++) {
    SHELL_FILE_HANDLE Current = *Streams[Index];
    // Pipe ends belong to the split entry and are put aside without closing; closing one here
    // would take it from the other stage of the pipe.
    BOOLEAN StageOwns = Split != NULL && (Current == Split->SplitStdIn || Current == Split->SplitStdOut);
    // Only handles opened for this command are closed. CheckPlan refuses one name for two streams,
    // so a target is not shared between two of these entries and is closed once.
    if (Current != Saved[Index] && !StageOwns && Current != NULL) {
      (VOID) CloseFile (Current);  // a write error already reached the command
    }
    *Streams[Index] = Saved[Index];
  }
  gShellAsciiInputRedirection = FALSE;
  if (TableChanged) {
    SystemTableCrcUpdate ();
  }
}
