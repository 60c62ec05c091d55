// Command classification, the "lasterror" record and the parsing and
// refusal rules of redirection.
#include "shell/core/redirection.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/file/file_handle.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_line.h"
#include "shell/core/env_store.h"
#include "shell/core/shell_protocol.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

using enum REDIRECTION_STREAM;
using enum REDIRECTION_TARGET;

// Decides what a command word is, keeps the "lasterror" record, and turns the redirections of a
// line into a checked plan without opening any output. RedirectionParse looks for the operators of
// this table in a copy of the line with quoted text blanked, takes the target names from the
// original line, and passes the finished plan to CheckPlan, which may read existing files to
// compare their form. A plan that is refused comes back empty, with the reason beside the status.
// A plan that is accepted owns its names until RedirectionPlanFree. The tag helpers at the end
// serve both this check and the code that writes the files.
const REDIRECTION_TOKEN gRedirectionTokens[kRedirectionTokenCount] = {
  {u" 2>>v ", Error, Variable, TRUE, FALSE},  {u" 1>>v ", Output, Variable, TRUE, FALSE},
  {u" >>v ", Output, Variable, TRUE, FALSE},  {u" >v ", Output, Variable, FALSE, FALSE},
  {u" 1>>a ", Output, File, TRUE, TRUE},      {u" 1>> ", Output, File, TRUE, FALSE},
  {u" >> ", Output, File, TRUE, FALSE},       {u" >>a ", Output, File, TRUE, TRUE},
  {u" 1>a ", Output, File, FALSE, TRUE},      {u" >a ", Output, File, FALSE, TRUE},
  {u" 2>> ", Error, File, TRUE, FALSE},       {u" 2>v ", Error, Variable, FALSE, FALSE},
  {u" 1>v ", Output, Variable, FALSE, FALSE}, {u" 2>a ", Error, File, FALSE, TRUE},
  {u" 2> ", Error, File, FALSE, FALSE},       {u" 1> ", Output, File, FALSE, FALSE},
  {u" > ", Output, File, FALSE, FALSE},       {u" < ", Input, File, FALSE, FALSE},
  {u" <a ", Input, File, FALSE, TRUE},        {u" <v ", Input, Variable, FALSE, FALSE},
};

namespace {

// The three variable-output alternatives: only the first that occurs counts.
constexpr UINTN kFirstAlternative = 1, kLastAlternative = 3;

// Compares without regard to case. The shell library's own comparison stands in when no collation
// protocol is at hand, so callers need not check for one.
INTN NameCollate (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  return Collation != NULL ? Collation->StriColl (Collation, (CHAR16 *) First, (CHAR16 *) Second)
                           : ShellLibStriColl (First, Second);
}

// The minimum of 5 asks for at least one character before the extension: "a.nsh" is a script,
// ".nsh" alone is not.
BOOLEAN EndsWithNsh (const CHAR16 *Name) {
  UINTN Length = StrLen (Name);
  return Length >= 5 && NameCollate (Name + Length - 4, u".NSH") == 0;
}

// What the start of a file says about its form.
enum class FILE_FORM : UINT8 { Missing, Empty, Tagged, Untagged };

// Reads the first two bytes to tell the forms apart. A file that cannot be opened for whatever
// reason counts as Missing, and one that opens but cannot be read counts as Untagged.
FILE_FORM FileFormOf (const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = NULL;
  if (EFI_ERROR (OpenFileByName (Name, &Handle, EFI_FILE_MODE_READ)) || Handle == NULL) {
    return FILE_FORM::Missing;
  }
  EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *) Handle;
  UINT64 Saved = 0;
  // The position is put back later only if it was both read and moved here.
  BOOLEAN Positioned = !EFI_ERROR (GetFilePosition (File, &Saved)) && !EFI_ERROR (SetFilePosition (File, 0));
  UINT8 Tag[2] = {0, 0};
  UINTN Size = sizeof (Tag);
  EFI_STATUS Status = ReadFile (File, &Size, Tag);
  if (Positioned) {
    (VOID) SetFilePosition (File, Saved);  // the handle is closed next
  }
  (VOID) CloseFile (Handle);  // a read-only handle: nothing to lose
  // A single byte is content but cannot be a tag, so a one-byte file is Untagged; Empty is kept
  // for a successful read of nothing.
  if (EFI_ERROR (Status) || Size == 0) {
    return EFI_ERROR (Status) ? FILE_FORM::Untagged : FILE_FORM::Empty;
  }
  return (Size == 2 && Tag[0] == 0xFF && Tag[1] == 0xFE) ? FILE_FORM::Tagged : FILE_FORM::Untagged;
}

// The target name after a token: quoted, or up to the next space; a
// variable may be written "%name%".  Pool, or NULL when empty or out of
// pool (*Empty tells which).
CHAR16 *TargetName (const CHAR16 *Start, BOOLEAN IsVariable, BOOLEAN *Empty) {
  *Empty = FALSE;
  // The token's own trailing space is already behind Start, so this skips only extra spaces the
  // user typed.
  while (*Start == u' ') {
    Start++;
  }
  const CHAR16 *End = NULL;
  // Percent signs are stripped only for variables: "%out%" gives "out", while a file keeps its
  // percent signs as part of the name. A missing closing sign or quote lets the name run to the
  // end of the line.
  if (IsVariable && *Start == u'%') {
    Start++;
    End = Start;
    while (*End != 0 && *End != u'%') {
      End++;
    }
  } else if (*Start == u'"') {
    Start++;
    End = Start;
    while (*End != 0 && *End != u'"') {
      End++;
    }
  } else {
    End = Start;
    while (*End != 0 && *End != u' ') {
      End++;
    }
  }
  UINTN Length = (UINTN) (End - Start);
  if (Length == 0) {
    *Empty = TRUE;
    return NULL;
  }
  // The extra zeroed character is the terminator, since only Length characters are copied.
  CHAR16 *Name = (CHAR16 *) PoolAllocZeroed ((Length + 1) * sizeof (CHAR16));
  if (Name != NULL) {
    MemCopy (Name, Start, Length * sizeof (CHAR16));
  }
  return Name;
}

// Compares the names as they were typed, without regard to case. NULL matches nothing, so two
// absent targets do not count as the same file.
BOOLEAN SameFile (const CHAR16 *First, const CHAR16 *Second) {
  return First != NULL && Second != NULL && NameCollate (First, Second) == 0;
}
// Unlike file names, variable names are compared exactly, so "Out" and "out" are two variables.
BOOLEAN SameVariable (const CHAR16 *First, const CHAR16 *Second) {
  return First != NULL && Second != NULL && StrCompare (First, Second) == 0;
}

// A variable that does not exist yet makes the query fail and counts as volatile, which lets a
// redirection create it.
BOOLEAN NonVolatileVariable (const CHAR16 *Name) {
  BOOLEAN Volatile = TRUE;
  return Name != NULL && !EFI_ERROR (EnvIsVolatile (Name, &Volatile)) && !Volatile;
}

// An append must match the file's form; a missing or empty file takes
// either (an empty one gets its tag when written as UCS-2).
BOOLEAN AppendFits (const CHAR16 *Name, BOOLEAN Unicode) {
  // Written as UCS-2, text may follow only a tagged file, and ASCII only an untagged one;
  // otherwise a single file would hold both encodings.
  FILE_FORM Form = FileFormOf (Name);
  if (Form == FILE_FORM::Missing || Form == FILE_FORM::Empty) {
    return TRUE;
  }
  return Unicode ? Form == FILE_FORM::Tagged : Form == FILE_FORM::Untagged;
}

// The order of the tests decides which reason is reported when several apply. The test that has to
// open files comes last, so it runs only for a plan that is otherwise acceptable.
REDIRECTION_REFUSAL CheckPlan (const CHAR16 *Line, const REDIRECTION_PLAN *Plan, BOOLEAN PipeInput,
                              BOOLEAN PipeOutput) {
  if (SameFile (Plan->ErrorFile, Plan->OutputFile) || SameFile (Plan->ErrorFile, Plan->InputFile) ||
      SameFile (Plan->OutputFile, Plan->InputFile)) {
    return REDIRECTION_REFUSAL::SameFile;
  }
  if (SameVariable (Plan->ErrorVariable, Plan->OutputVariable) ||
      SameVariable (Plan->ErrorVariable, Plan->InputVariable) ||
      SameVariable (Plan->OutputVariable, Plan->InputVariable)) {
    return REDIRECTION_REFUSAL::SameVariable;
  }
  // A pipe already supplies this stream, and a second source or target would leave one of the two
  // unused.
  if (PipeInput && (Plan->InputFile != NULL || Plan->InputVariable != NULL)) {
    return REDIRECTION_REFUSAL::PipeInput;
  }
  if (PipeOutput && (Plan->OutputFile != NULL || Plan->OutputVariable != NULL)) {
    return REDIRECTION_REFUSAL::PipeOutput;
  }
  if ((Plan->ErrorFile != NULL && Plan->ErrorVariable != NULL) ||
      (Plan->OutputFile != NULL && Plan->OutputVariable != NULL) ||
      (Plan->InputFile != NULL && Plan->InputVariable != NULL)) {
    return REDIRECTION_REFUSAL::FileAndVariable;
  }
  // Only output targets are tested; reading from a non-volatile variable is allowed.
  if (NonVolatileVariable (Plan->OutputVariable) || NonVolatileVariable (Plan->ErrorVariable)) {
    return REDIRECTION_REFUSAL::NonVolatileTarget;
  }
  BOOLEAN AnyOutput = Plan->OutputFile != NULL || Plan->OutputVariable != NULL || Plan->ErrorFile != NULL ||
                      Plan->ErrorVariable != NULL;
  // The whole line is searched, case-sensitively, so the words also count inside an argument.
  // Input redirection alone does not trigger this refusal.
  if (AnyOutput && StrStr (Line, u"connect -r") != NULL) {
    return REDIRECTION_REFUSAL::ConnectRecursive;
  }
  if ((Plan->OutputAppend && Plan->OutputFile != NULL && !AppendFits (Plan->OutputFile, Plan->OutputUnicode)) ||
      (Plan->ErrorAppend && Plan->ErrorFile != NULL && !AppendFits (Plan->ErrorFile, Plan->ErrorUnicode))) {
    return REDIRECTION_REFUSAL::AppendForm;
  }
  return REDIRECTION_REFUSAL::None;
}

}  // namespace

// The order gives precedence: a registered command wins over a file of the same name on the search
// path, and a word ending in ':' is not searched for at all.
SHELL_OPERATION_TYPE ClassifyCommand (const CHAR16 *FirstWord) {
  if (FirstWord == NULL || *FirstWord == 0) {
    return ShellOperationUnknown;
  }
  if (CommandIsRegistered (FirstWord)) {
    return ShellOperationInternalCommand;
  }
  UINTN Length = StrLen (FirstWord);
  if (FirstWord[Length - 1] != u':') {
    CHAR16 *Found = ShellSearchPathEx (FirstWord);
    if (Found == NULL) {
      return ShellOperationUnknown;
    }
    // The file found is tested, not the word typed, so the extension of the resolved name decides
    // between script and application.
    SHELL_OPERATION_TYPE Type = EndsWithNsh (Found) ? ShellOperationScriptFile : ShellOperationApplication;
    PoolFree (Found);
    return Type;
  }
  // The first ':' must also be the last character: in "fs0:" it is at index 3 of 4 characters and
  // the word changes the file system, while "a:b:" stays unknown.
  return StrStr (FirstWord, u":") == FirstWord + Length - 1 ? ShellOperationFileSystemChange : ShellOperationUnknown;
}

BOOLEAN IsScriptFlowCommand (const CHAR16 *Name) {
  if (Name == NULL) {
    return FALSE;
  }
  const CHAR16 *const kNames[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};
  for (const CHAR16 *Flow : kNames) {
    // The comparison ignores case, so "ENDIF" is a flow command as well.
    if (NameCollate (Name, Flow) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS SetLastErrorVariable (UINT32 Status) {
  // Room for "0x", the 16 digits of a 64-bit value and the terminator: 2 + 16 + 1 = 19. The cast
  // below supplies the 64-bit argument that the L in the format reads.
  CHAR16 Text[19];
  UnicodeFormat (Text, sizeof (Text), u"0x%Lx", (UINT64) Status);
  if (DebugCodeBlocksEnabled ()) {
    // The debug copy is a convenience: its failure is logged, and the caller gets only the result
    // of writing "lasterror".
    EFI_STATUS DebugStatus = EnvSetVariable (u"debuglasterror", Text, TRUE);
    if (EFI_ERROR (DebugStatus)) {
      DEBUG ((DEBUG_ERROR, "%a: debuglasterror not written: %r\n", __func__, DebugStatus));
    }
  }
  return EnvSetVariable (u"lasterror", Text, TRUE);
}

EFI_STATUS FileHasUnicodeTag (const CHAR16 *Name) {
  if (Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  switch (FileFormOf (Name)) {
    case FILE_FORM::Tagged:
      return EFI_SUCCESS;
    case FILE_FORM::Missing:
      return EFI_NOT_FOUND;
    // Empty and untagged files both end here, so callers cannot tell them apart by the status.
    default:
      return EFI_UNSUPPORTED;
  }
}

// Writes at the current position, so the file has to be new or empty, or the tag would land inside
// the text. The two bytes are those FileFormOf looks for.
EFI_STATUS WriteUnicodeTag (SHELL_FILE_HANDLE Handle) {
  if (Handle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 Tag[2] = {0xFF, 0xFE};
  UINTN Size = sizeof (Tag);
  EFI_STATUS Status = WriteFile ((EFI_FILE_PROTOCOL *) Handle, &Size, Tag);
  ASSERT_AS (EFI_ERROR (Status) || Size == sizeof (Tag), "Size == 2");
  // A short write that reports success is turned into an error, because half a tag would make the
  // file read as untagged.
  if (!EFI_ERROR (Status) && Size != sizeof (Tag)) {
    Status = EFI_DEVICE_ERROR;
  }
  return Status;
}

VOID RestoreArgv (CHAR16 **SavedArgv, UINTN SavedArgc, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  ASSERT_AS (Parameters != NULL, "ShellParameters != ((void *) 0)");
  if (Parameters == NULL) {
    return;
  }
  // Equal pointers mean the arguments were not replaced, and freeing them would destroy the very
  // array being restored. The current Argc goes with the free, so it must not be overwritten
  // earlier.
  if (Parameters->Argv != SavedArgv) {
    FreeCommandLineArgv (Parameters->Argv, Parameters->Argc);
  }
  Parameters->Argv = SavedArgv;
  Parameters->Argc = SavedArgc;
}

VOID RedirectionPlanFree (REDIRECTION_PLAN *Plan) {
  if (Plan == NULL) {
    return;
  }
  CHAR16 *const Names[] = {Plan->ErrorFile,     Plan->OutputFile,     Plan->InputFile,
                           Plan->ErrorVariable, Plan->OutputVariable, Plan->InputVariable};
  for (CHAR16 *Name : Names) {
    if (Name != NULL) {
      PoolFree (Name);
    }
  }
  // Clearing the pointers makes a second call harmless. It also sets CutAt to 0, which a caller
  // must not then use to cut a line.
  MemZero (Plan, sizeof (*Plan));
}

EFI_STATUS RedirectionParse (const CHAR16 *Line, BOOLEAN PipeInput, BOOLEAN PipeOutput, REDIRECTION_PLAN *Plan,
                             REDIRECTION_REFUSAL *Refusal) {
  if (Line == NULL || Plan == NULL || Refusal == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MemZero (Plan, sizeof (*Plan));
  // UCS-2 is the default; only an operator with an 'a' turns it off for its stream.
  Plan->ErrorUnicode = Plan->OutputUnicode = Plan->InputUnicode = TRUE;
  *Refusal = REDIRECTION_REFUSAL::None;
  UINTN Length = StrLen (Line);
  Plan->CutAt = Length;
  // Every token holds a '<' or a '>': a line with neither redirects
  // nothing, and is not searched token by token.
  BOOLEAN Angle = FALSE;
  for (UINTN Index = 0; Index < Length && !Angle; Index++) {
    Angle = Line[Index] == u'<' || Line[Index] == u'>';
  }
  if (!Angle) {
    return EFI_SUCCESS;
  }

  // Tokens are not looked for inside quotes: those characters become
  // spaces in the copy searched (the quotes themselves stay).
  CHAR16 *Work = (CHAR16 *) PoolAllocCopy ((Length + 1) * sizeof (CHAR16), Line);
  if (Work == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Quoted = FALSE;
  for (UINTN Index = 0; Index < Length; Index++) {
    // The character before is taken from Line because Work may already have a space there. A quote
    // after '^' does not open or close a quoted part.
    if (Work[Index] == u'"' && (Index == 0 || Line[Index - 1] != u'^')) {
      Quoted = !Quoted;
    } else if (Quoted) {
      Work[Index] = u' ';
    }
  }

  // Where each target's text starts in Line, by stream and kind.
  const CHAR16 *Starts[3][2] = {};
  BOOLEAN AlternativeTaken = FALSE;
  EFI_STATUS Status = EFI_SUCCESS;
  // Operators are tried in table order, not in the order they stand in the line. The texts start
  // and end with a space, so " > " is not found inside " >> " or " 2> ", and "a >b" redirects
  // nothing.
  for (UINTN Token = 0; Token < kRedirectionTokenCount && Status == EFI_SUCCESS; Token++) {
    const REDIRECTION_TOKEN &Row = gRedirectionTokens[Token];
    // These numbers are positions in gRedirectionTokens, so moving rows there means changing the
    // two constants. First here means first in the table, whichever stands earlier in the line.
    if (Token >= kFirstAlternative && Token <= kLastAlternative && AlternativeTaken) {
      continue;
    }
    CHAR16 *Found = StrStr (Work, Row.Text);
    if (Found == NULL) {
      continue;
    }
    if (Token >= kFirstAlternative && Token <= kLastAlternative) {
      AlternativeTaken = TRUE;
    }
    UINTN TokenLength = StrLen (Row.Text);
    UINTN Position = (UINTN) (Found - Work);
    // Blanking the operator keeps all positions unchanged and lets the search further down find
    // only a second use of it.
    MemFill16 (Found, TokenLength * sizeof (CHAR16), u' ');
    // The smallest position wins. In "ls > a 2> b" the operator " 2> " is found first, at 6, then
    // " > " at 2, so the line is cut at 2 and "ls" remains.
    Plan->CutAt = Position < Plan->CutAt ? Position : Plan->CutAt;
    const CHAR16 *&Start = Starts[(UINTN) Row.Stream][(UINTN) Row.Target];
    // Two different operators for one stream and kind meet here, as in "ls > a 1> b". The same
    // operator written twice is caught below as Redundant instead.
    if (Start != NULL) {
      *Refusal = REDIRECTION_REFUSAL::TargetTaken;
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    // Points into Line, not Work: quoted names are blanked in the copy, and the copy is freed
    // before the names are read.
    Start = Line + Position + TokenLength;
    switch (Row.Stream) {
      case Error:
        Plan->ErrorAppend = Row.Append;
        Plan->ErrorUnicode = !Row.Ascii;
        break;
      case Output:
        Plan->OutputAppend = Row.Append;
        Plan->OutputUnicode = !Row.Ascii;
        break;
      case Input:
        Plan->InputUnicode = !Row.Ascii;
        break;
    }
    // EFI_NOT_FOUND also ends the loop, whose condition asks for success. For "ls > a > b" the
    // first operator is blank by now and the second is still there.
    if (StrStr (Work, Row.Text) != NULL) {
      *Refusal = REDIRECTION_REFUSAL::Redundant;
      Status = EFI_NOT_FOUND;
    }
  }
  PoolFree (Work);

  // Rows and columns must follow the values of the stream and target enums, since Starts was
  // filled with those as indexes.
  CHAR16 **Names[3][2] = {{&Plan->ErrorFile, &Plan->ErrorVariable},
                          {&Plan->OutputFile, &Plan->OutputVariable},
                          {&Plan->InputFile, &Plan->InputVariable}};
  for (UINTN Stream = 0; Stream < 3 && Status == EFI_SUCCESS; Stream++) {
    for (UINTN Kind = 0; Kind < 2 && Status == EFI_SUCCESS; Kind++) {
      if (Starts[Stream][Kind] == NULL) {
        continue;
      }
      BOOLEAN Empty = FALSE;
      *Names[Stream][Kind] = TargetName (Starts[Stream][Kind], Kind == 1, &Empty);
      // "ls > " ends right after the operator and gives EmptyName. Running out of pool is no
      // refusal, so the reason stays None and only the status tells.
      if (*Names[Stream][Kind] == NULL) {
        *Refusal = Empty ? REDIRECTION_REFUSAL::EmptyName : REDIRECTION_REFUSAL::None;
        Status = Empty ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
      }
    }
  }
  if (Status == EFI_SUCCESS) {
    *Refusal = CheckPlan (Line, Plan, PipeInput, PipeOutput);
    Status = *Refusal == REDIRECTION_REFUSAL::None ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "%a: refused (reason %d): %r\n", __func__, (UINT32) *Refusal, Status));
    // Frees the names gathered so far and zeroes the plan, so CutAt is set again afterwards: a
    // refused line counts as uncut.
    RedirectionPlanFree (Plan);
    Plan->CutAt = Length;
  }
  return Status;
}
