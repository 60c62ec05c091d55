// The search over the running script's lines that every flow command uses:
// block partners found by counting nested openings and closings.
#include "shell/commands/level1/level1.h"

namespace {

// Length characters of Word against the whole of Other, without regard to
// case (the tags are plain letters).
INTN WordCompare (const CHAR16 *Word, UINTN Length, const CHAR16 *Other) {
  UINTN Index = 0;
  for (; Index < Length && Other[Index] != 0; Index++) {
    CHAR16 A = Ucs2CharToUpper (Word[Index]);
    CHAR16 B = Ucs2CharToUpper (Other[Index]);
    if (A != B) {
      return (INTN) A - (INTN) B;
    }
  }
  // The words are equal only if both end together. "end" against "endif" gives 0 - 1 = -1 and
  // "endif" against "end" gives 1 - 0 = 1, so a prefix is no match.
  return (Index == Length ? 0 : 1) - (Other[Index] == 0 ? 0 : 1);
}

// The counting step on one line.
BOOLEAN ScriptLineTagTest (const ScriptLine *Line, const CHAR16 *DecrementTag, const CHAR16 *IncrementTag,
                           const CHAR16 *Target, UINTN *Counter) {
  const CHAR16 *Word = Line->Text;
  if (Word == NULL) {
    return FALSE;
  }
  // Indentation goes before the @ check, so "  @endif" is read as endif.
  while (*Word == u' ' || *Word == u'\t') {
    Word++;
  }
  // "@endif" is an endif that is not echoed.
  if (*Word == u'@') {
    Word++;
  }
  UINTN Length = 0;
  while (Word[Length] != 0 && Word[Length] != u' ') {
    Length++;
  }
  if (WordCompare (Word, Length, IncrementTag) == 0) {
    (*Counter)++;
  } else if (WordCompare (Word, Length, DecrementTag) == 0 && *Counter > 0) {
    (*Counter)--;
  }
  // Tested after the count changed, so the line that brings it to zero can itself be the find.
  // With a NULL Target the count starts at 1: a nested if makes it 2, its endif 1, and the outer
  // endif 0, which ends the search.
  return *Counter == 0 && (Target == NULL || WordCompare (Word, Length, Target) == 0);
}

ScriptLine *Step (ScriptFile *Script, ScriptLine *Line, BOOLEAN Next) {
  LIST_NODE *Node = Next ? ListNextNode (&Script->Lines, &Line->Link) : ListPrevNode (&Script->Lines, &Line->Link);
  // The list is circular and its head is not inside a ScriptLine, so reaching it means the end and
  // must not be converted.
  return ListIsHead (&Script->Lines, Node) ? NULL : BASE_CR (Node, ScriptLine, Link);
}

}  // namespace

// Borrows the line parsing of the search, so a leading @ is skipped here as well.
BOOLEAN ScriptLineFirstWordIs (const ScriptLine *Line, const CHAR16 *Word) {
  UINTN Counter = 0;
  return ScriptLineTagTest (Line, u"", u"", Word, &Counter);
}

UINTN CurrentLineNumber (VOID) {
  ScriptFile *Script = CurrentScript ();
  return Script != NULL && Script->CurrentLine != NULL ? Script->CurrentLine->LineNumber : 0;
}

BOOLEAN ScriptTagSearch (BOOLEAN Next, const CHAR16 *DecrementTag, const CHAR16 *IncrementTag, const CHAR16 *Target,
                         ScriptFile *Script, BOOLEAN MovePast, BOOLEAN FindOnly, BOOLEAN WrapAround) {
  if (Script == NULL || Script->CurrentLine == NULL) {
    return FALSE;
  }
  // Without a Target the search looks for the partner of the current line, which counts as one
  // opening already made.
  UINTN Counter = Target == NULL ? 1 : 0;
  ScriptLine *Found = NULL;
  // Starts at the neighbour, so the current line is not tested.
  for (ScriptLine *Line = Step (Script, Script->CurrentLine, Next); Line != NULL && Found == NULL;
       Line = Step (Script, Line, Next)) {
    if (ScriptLineTagTest (Line, DecrementTag, IncrementTag, Target, &Counter)) {
      Found = Line;
    }
  }
  if (Found == NULL && WrapAround) {
    // The second pass begins at the far end and stops before the current line, so no line is
    // tested twice. Counter carries over from the first pass.
    LIST_NODE *Start = Next ? GetFirstNode (&Script->Lines) : Script->Lines.BackLink;
    for (ScriptLine *Line = ListIsHead (&Script->Lines, Start) ? NULL : BASE_CR (Start, ScriptLine, Link);
         Line != NULL && Line != Script->CurrentLine && Found == NULL; Line = Step (Script, Line, Next)) {
      if (ScriptLineTagTest (Line, DecrementTag, IncrementTag, Target, &Counter)) {
        Found = Line;
      }
    }
  }
  if (Found == NULL) {
    return FALSE;
  }
  if (!FindOnly) {
    // Stepping past the last line leaves CurrentLine NULL. A failed search returned earlier with
    // the position untouched.
    Script->CurrentLine = MovePast ? Step (Script, Found, Next) : Found;
  }
  return TRUE;
}

BOOLEAN WordIs (const CHAR16 *Text, const CHAR16 *Word) {
  return WordCompare (Text, StrLen (Text), Word) == 0;
}

VOID Level1LibrariesRefresh (VOID) {
  EFI_STATUS Status = ShellLibRefresh ();
  ASSERT_EFI_ERROR (Status);
  Status = CommandLibInit ();
  ASSERT_EFI_ERROR (Status);
}

// Least includes the command's own word, as Argc does. The refresh must come first, because Argc
// is read through the parameters protocol it binds.
SHELL_STATUS Level1ScriptStart (const CHAR16 *Name, UINTN Least, ScriptFile **Script) {
  Level1LibrariesRefresh ();
  *Script = CurrentScript ();
  if (*Script == NULL) {
    LEVEL1_PRINT (STR_L1_NOT_IN_SCRIPT, Name);
    return SHELL_UNSUPPORTED;
  }
  if (gEfiShellParametersProtocol->Argc < Least) {
    LEVEL1_PRINT (STR_L1_TOO_FEW, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
