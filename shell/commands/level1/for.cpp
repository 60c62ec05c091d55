// for and endfor: loops over a set of words or files, or over a range of
// numbers, with their state kept on the "for" line.
#include "foundation/print/print.h"
#include "shell/commands/level1/level1.h"

namespace {

// Runs script loops by keeping their state on the script line that holds the "for". When that line
// first runs, ForFirstPass checks the syntax and attaches a ForLoopState to Line->Data; later runs
// take the next value and store it in the script's substitution list under the loop's name.
// "endfor" keeps no state and only sends the script back to the "for" line, which decides whether
// another turn follows. When the values run out, ForLoopEnd moves the script on and releases the
// state. The signature lets the handler check what Line->Data points to.
constexpr UINT32 kForSignature = 0x73494653;

// One allocation holds this struct and the strings it points to, so they are freed together and
// never singly. A range uses Current, End and Step; a set uses SetText and CurrentValue and leaves
// Step at 0.
struct ForLoopState {
  UINT32 Signature;
  INT64 Current;
  INT64 End;
  INT64 Step;  // 0: a set loop
  CHAR16 *ReplacementName;
  CHAR16 *CurrentValue;  // the set loop's cursor into SetText
  // TRUE when the name had no substitution before the loop began; only then does the loop's end
  // remove it.
  BOOLEAN RemoveSubstAlias;
  CHAR16 *SetText;  // NULL for a range
  // The set text and the name follow.
};

SCRIPT_SUBSTITUTION *ForSubstitutionFind (const CHAR16 *Name, LIST_NODE *List) {
  for (LIST_NODE *Node = GetFirstNode (List); !ListIsHead (List, Node); Node = ListNextNode (List, Node)) {
    SCRIPT_SUBSTITUTION *Item = BASE_CR (Node, SCRIPT_SUBSTITUTION, Link);
    if (Item->FindText != NULL && StrCompare (Item->FindText, Name) == 0) {
      return Item;
    }
  }
  return NULL;
}

// Replaces the entry for Name or adds one at the tail; the list owns both strings. Value is copied
// first, so running out of memory leaves the list and the old text as they were.
EFI_STATUS ForSetSubstitution (const CHAR16 *Name, const CHAR16 *Value, LIST_NODE *List) {
  CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (Value), Value);
  if (Copy == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  SCRIPT_SUBSTITUTION *Item = ForSubstitutionFind (Name, List);
  if (Item != NULL) {
    PoolFree (Item->ReplacementText);
    Item->ReplacementText = Copy;
    return EFI_SUCCESS;
  }
  Item = (SCRIPT_SUBSTITUTION *) PoolAllocZeroed (sizeof (SCRIPT_SUBSTITUTION));
  CHAR16 *NameCopy = (CHAR16 *) PoolAllocCopy (StrSize (Name), Name);
  if (Item == NULL || NameCopy == NULL) {
    PoolFree (Copy);
    if (Item != NULL) {
      PoolFree (Item);
    }
    if (NameCopy != NULL) {
      PoolFree (NameCopy);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Item->FindText = NameCopy;
  Item->ReplacementText = Copy;
  ListInsertAtTail (List, &Item->Link);
  return EFI_SUCCESS;
}

VOID ForRemoveSubstitution (const CHAR16 *Name, LIST_NODE *List) {
  SCRIPT_SUBSTITUTION *Item = ForSubstitutionFind (Name, List);
  if (Item != NULL) {
    ListUnlinkNode (&Item->Link);
    PoolFree (Item->FindText);
    PoolFree (Item->ReplacementText);
    PoolFree (Item);
  }
}

// Checks the number at the start of Text, which may go on after a space. The sign is not counted
// in the limit of six characters: "-123456" and "123456 9" pass, "1234567" does not. Beyond that,
// only the first character must be a digit.
BOOLEAN ForIsValidNumber (const CHAR16 *Text) {
  if (Text == NULL || *Text == 0) {
    return FALSE;
  }
  if (*Text == u'-') {
    Text++;
  }
  if (*Text == 0) {
    return FALSE;
  }
  if (StrLen (Text) >= 7) {
    const CHAR16 *Space = StrStr (Text, u" ");
    if (Space == NULL || Space - Text > 6) {
      return FALSE;
    }
  }
  return *Text >= u'0' && *Text <= u'9';
}

// The number at Text (a leading '-' negates it), and Text moved past it.
INT64 ForNumberTake (const CHAR16 **Text) {
  BOOLEAN Negative = **Text == u'-';
  const CHAR16 *Digits = Negative ? *Text + 1 : *Text;
  UINT64 Value = 0;
  if (EFI_ERROR (ShellParseUint64 (Digits, &Value, FALSE, TRUE))) {
    Value = MAX_UINT64;
  }
  while (**Text != 0 && **Text != u' ') {
    (*Text)++;
  }
  return Negative ? -(INT64) Value : (INT64) Value;
}

VOID SpacesSkip (const CHAR16 **Text) {
  while (**Text == u' ') {
    (*Text)++;
  }
}

// "(start end [step])": FALSE for anything else.
BOOLEAN ForRangeParse (const CHAR16 *Joined, ForLoopState *State) {
  if (Joined[0] != u'(') {
    return FALSE;
  }
  const CHAR16 *Close = StrStr (Joined, u")");
  if (Close == NULL) {
    return FALSE;
  }
  for (const CHAR16 *After = Close + 1; *After != 0; After++) {
    if (*After != u' ') {
      return FALSE;
    }
  }
  // The text strictly between the parentheses: in "(1 10)" Close is at index 5, so Length is 4. At
  // most 63 characters fit, which leaves room for the terminator.
  UINTN Length = (UINTN) (Close - Joined) - 1;
  CHAR16 Inner[64];
  if (Length >= ARRAY_SIZE (Inner)) {
    return FALSE;
  }
  MemCopy (Inner, Joined + 1, Length * sizeof (CHAR16));
  Inner[Length] = 0;
  const CHAR16 *At = Inner;
  SpacesSkip (&At);
  if (!ForIsValidNumber (At)) {
    return FALSE;
  }
  State->Current = ForNumberTake (&At);
  SpacesSkip (&At);
  if (!ForIsValidNumber (At)) {
    return FALSE;
  }
  State->End = ForNumberTake (&At);
  // The default step points from start to end: 1 for "(1 5)", -1 for "(5 1)". Equal bounds also
  // get -1, and "(3 3)" still runs once, since 3 >= 3 holds and 2 >= 3 does not.
  State->Step = State->Current < State->End ? 1 : -1;
  SpacesSkip (&At);
  if (*At == 0) {
    return TRUE;
  }
  if (!ForIsValidNumber (At)) {
    return FALSE;
  }
  State->Step = ForNumberTake (&At);
  return *At == 0;
}

BOOLEAN HasWildcard (const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[' || *Text == u']') {
      return TRUE;
    }
  }
  return FALSE;
}

// Appends ' "Element"' to the set text.
BOOLEAN SetAppend (CHAR16 **Set, UINTN *Size, const CHAR16 *Element, BOOLEAN Quote) {
  return StrAppendGrow (Set, Size, Quote ? u" \"" : u" ", 0) != NULL && StrAppendGrow (Set, Size, Element, 0) != NULL &&
         (!Quote || StrAppendGrow (Set, Size, u"\"", 0) != NULL);
}

// The set text of "for %x in a b ...": every word, or for a pattern the
// full names of the files it matches.
CHAR16 *ForSetBuild (CHAR16 **Argv, UINTN Argc) {
  CHAR16 *Set = NULL;
  UINTN Size = 0;
  // Elements are stored as a space and a quoted word, the form ForSetNext takes apart: a and b
  // become ' "a" "b"'. Starting with an empty string leaves NULL to mean failure alone.
  BOOLEAN Ok = StrAppendGrow (&Set, &Size, u"", 0) != NULL;
  for (UINTN Index = 3; Index < Argc && Ok; Index++) {
    const CHAR16 *Arg = Argv[Index];
    UINTN Length = StrLen (Arg);
    // An argument in quotes keeps them and is taken literally, even with wildcard characters in
    // it.
    if (Length >= 2 && Arg[0] == u'"' && Arg[Length - 1] == u'"') {
      Ok = SetAppend (&Set, &Size, Arg, FALSE);
      continue;
    }
    EFI_SHELL_FILE_INFO *List = NULL;
    BOOLEAN Expanded = FALSE;
    if (HasWildcard (Arg) && !EFI_ERROR (ShellFileListOpen (Arg, EFI_FILE_MODE_READ, &List)) && List != NULL) {
      for (LIST_NODE *Node = GetFirstNode (&List->Link); !ListIsHead (&List->Link, Node) && Ok;
           Node = ListNextNode (&List->Link, Node)) {
        Ok = SetAppend (&Set, &Size, BASE_CR (Node, EFI_SHELL_FILE_INFO, Link)->FullName, TRUE);
        Expanded = TRUE;
      }
    }
    if (List != NULL) {
      ShellFileListFree (&List);
    }
    // A pattern that yields no files stays in the set as its own text, like a plain word.
    if (!Expanded && Ok) {
      Ok = SetAppend (&Set, &Size, Arg, TRUE);
    }
  }
  if (!Ok && Set != NULL) {
    PoolFree (Set);
    Set = NULL;
  }
  return Set;
}

// Lays out the struct, the set text and the name in one zeroed block. SetSize is in bytes with the
// terminator: ' "a" "b"' has 8 characters and takes 18 bytes, so the name starts 9 CHAR16 further
// on.
ForLoopState *ForStateNew (const CHAR16 *SetText, const CHAR16 *Name, LIST_NODE *Substitutions) {
  UINTN SetSize = SetText != NULL ? StrSize (SetText) : 0;
  ForLoopState *State = (ForLoopState *) PoolAllocZeroed (sizeof (ForLoopState) + SetSize + StrSize (Name));
  if (State == NULL) {
    return NULL;
  }
  State->Signature = kForSignature;
  CHAR16 *Storage = (CHAR16 *) (State + 1);
  if (SetText != NULL) {
    MemCopy (Storage, SetText, SetSize);
    State->SetText = Storage;
    // The cursor starts at the set's beginning, however the line was reached.
    State->CurrentValue = Storage;
    Storage += SetSize / sizeof (CHAR16);
  }
  MemCopy (Storage, Name, StrSize (Name));
  State->ReplacementName = Storage;
  // This has to be looked up before the first value is set, or the loop would find its own entry.
  State->RemoveSubstAlias = ForSubstitutionFind (Name, Substitutions) == NULL;
  return State;
}

// The next element of the set at the cursor; FALSE when the set is used up.
BOOLEAN ForSetNext (ForLoopState *State, CHAR16 **Element) {
  // With ' "a" "b"' the first call copies a and leaves the cursor at ' "b"'; the second copies b
  // and leaves it at the terminator, where the next call returns FALSE. The caller frees *Element.
  CHAR16 *Cursor = State->CurrentValue;
  if (Cursor == NULL || *Cursor == 0) {
    return FALSE;
  }
  if (*Cursor == u' ') {
    Cursor++;
  }
  if (*Cursor == u'"') {
    Cursor++;
  }
  UINTN Length = 0;
  // An element ends at a quote followed by a space and another quote, so a lone quote or space
  // inside it is kept. Each test runs only if the one before it matched, so nothing past the
  // terminator is read.
  while (Cursor[Length] != 0 && !(Cursor[Length] == u'"' && Cursor[Length + 1] == u' ' && Cursor[Length + 2] == u'"')) {
    Length++;
  }
  // The last element has no successor to stop at and runs to the end with its closing quote, which
  // is dropped here: 'b"' has Length 2 and Kept 1.
  UINTN Kept = Length;
  while (Kept > 0 && Cursor[Kept - 1] == u'"') {
    Kept--;
  }
  *Element = (CHAR16 *) PoolAllocZeroed ((Kept + 1) * sizeof (CHAR16));
  if (*Element == NULL) {
    return FALSE;
  }
  MemCopy (*Element, Cursor, Kept * sizeof (CHAR16));
  Cursor += Length;
  if (*Cursor == u'"') {
    Cursor++;
  }
  State->CurrentValue = Cursor;
  return TRUE;
}

SHELL_STATUS ForLoopEnd (ScriptFile *Script, ScriptLine *Line, ForLoopState *State) {
  // Detaching the state makes the next arrival at this line a new first pass, and leaves no
  // pointer to the memory freed below. The cleanup goes on even when the search fails.
  Line->Data = NULL;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!ScriptTagSearch (TRUE, u"endfor", u"for", NULL, Script, TRUE, FALSE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"EndFor", u"For", CurrentLineNumber ());
    Status = SHELL_DEVICE_ERROR;
  }
  if (State->RemoveSubstAlias) {
    ForRemoveSubstitution (State->ReplacementName, &Script->SubstitutionItems);
  }
  // ReplacementName lies inside State, so this must follow the removal of the substitution.
  PoolFree (State);
  return Status;
}

// The first pass: the loop's state built and attached to the line.
SHELL_STATUS ForFirstPass (ScriptFile *Script, ScriptLine *Line, CHAR16 **Argv, UINTN Argc) {
  if (!ScriptTagSearch (TRUE, u"endfor", u"for", NULL, Script, TRUE, TRUE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"EndFor", u"For", CurrentLineNumber ());
    return SHELL_DEVICE_ERROR;
  }
  const CHAR16 *Name = Argv[1];
  // The name is "%" and one ASCII letter: %i is accepted, %1 and %ab are not.
  if (StrLen (Name) != 2 || Name[0] != u'%' ||
      !((Name[1] >= u'a' && Name[1] <= u'z') || (Name[1] >= u'A' && Name[1] <= u'Z'))) {
    LEVEL1_PRINT (STR_L1_INDEXVAR, Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (WordIs (Argv[2], u"in")) {
    CHAR16 *Set = ForSetBuild (Argv, Argc);
    ForLoopState *State = Set != NULL ? ForStateNew (Set, Name, &Script->SubstitutionItems) : NULL;
    if (Set != NULL) {
      PoolFree (Set);
    }
    if (State == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Line->Data = State;
    return SHELL_SUCCESS;
  }
  if (!WordIs (Argv[2], u"run")) {
    LEVEL1_PRINT (STR_L1_ARG_LINE, Argv[2], CurrentLineNumber ());
    return SHELL_INVALID_PARAMETER;
  }
  CHAR16 *Joined = NULL;
  UINTN Size = 0;
  // Joins the range's words again: "(1" and "5)" become "(1 5)". Only the last argument may
  // contain ")".
  for (UINTN Index = 3; Index < Argc; Index++) {
    if (Index + 1 < Argc && StrStr (Argv[Index], u")") != NULL) {
      if (Joined != NULL) {
        PoolFree (Joined);
      }
      return SHELL_INVALID_PARAMETER;
    }
    if ((Index > 3 && StrAppendGrow (&Joined, &Size, u" ", 0) == NULL) ||
        StrAppendGrow (&Joined, &Size, Argv[Index], 0) == NULL) {
      if (Joined != NULL) {
        PoolFree (Joined);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  ForLoopState *State = ForStateNew (NULL, Name, &Script->SubstitutionItems);
  if (State == NULL) {
    PoolFree (Joined);
    return SHELL_OUT_OF_RESOURCES;
  }
  Line->Data = State;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!ForRangeParse (Joined, State)) {
    LEVEL1_PRINT (STR_L1_ARG_LINE, Joined, CurrentLineNumber ());
    Status = SHELL_INVALID_PARAMETER;
  }
  PoolFree (Joined);
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI ForCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = NULL;
  SHELL_STATUS Start = Level1ScriptStart (u"for", 4, &Script);
  if (Start != SHELL_SUCCESS) {
    return Start;
  }
  CHAR16 **Argv = gEfiShellParametersProtocol->Argv;
  UINTN Argc = gEfiShellParametersProtocol->Argc;
  ScriptLine *Line = Script->CurrentLine;
  if (Line == NULL) {
    return SHELL_UNSUPPORTED;
  }
  BOOLEAN FirstPass = FALSE;
  SHELL_STATUS Pending = SHELL_SUCCESS;
  if (Line->Data == NULL) {
    FirstPass = TRUE;
    Pending = ForFirstPass (Script, Line, Argv, Argc);
  }
  ForLoopState *State = (ForLoopState *) Line->Data;
  // A reset puts a set's cursor back at its beginning. The flag is cleared even when the first
  // pass failed, because Pending is looked at only afterwards.
  if (Line->Reset) {
    if (State != NULL && State->SetText != NULL) {
      State->CurrentValue = State->SetText;
    }
    FirstPass = TRUE;
    Line->Reset = FALSE;
  }
  if (Pending != SHELL_SUCCESS) {
    return Pending;
  }
  if (State == NULL || State->Signature != kForSignature) {
    return SHELL_DEVICE_ERROR;
  }
  // A range written with step 0 lands here too; its cursor is NULL, so ForSetNext returns FALSE
  // and the loop ends without a turn.
  if (State->Step == 0) {
    CHAR16 *Element = NULL;
    if (!ForSetNext (State, &Element)) {
      return ForLoopEnd (Script, Line, State);
    }
    EFI_STATUS Status = ForSetSubstitution (State->ReplacementName, Element, &Script->SubstitutionItems);
    PoolFree (Element);
    return EFI_ERROR (Status) ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  // The first turn uses the start value itself, so stepping waits for the second.
  if (!FirstPass) {
    State->Current += State->Step;
  }
  CHAR16 Value[24];
  UnicodeFormat (Value, sizeof Value, u"%d", (INT32) State->Current);
  if (EFI_ERROR (ForSetSubstitution (State->ReplacementName, Value, &Script->SubstitutionItems))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The value is substituted before this test: "(1 3)" runs with 1, 2 and 3, then sets 4, fails 4
  // <= 3 and ends.
  if ((State->Step > 0 && State->Current <= State->End) || (State->Step < 0 && State->Current >= State->End)) {
    return SHELL_SUCCESS;
  }
  return ForLoopEnd (Script, Line, State);
}

SHELL_STATUS EFIAPI EndForCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level1LibrariesRefresh ();
  ScriptFile *Script = CurrentScript ();
  if (Script == NULL) {
    LEVEL1_PRINT (STR_L1_NOT_IN_SCRIPT, u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (gEfiShellParametersProtocol->Argc > 1) {
    LEVEL1_PRINT (STR_L1_TOO_MANY, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // The search goes backwards to the "for" line so that its handler runs again and either takes
  // the next value or ends the loop.
  if (!ScriptTagSearch (FALSE, u"for", u"endfor", NULL, Script, FALSE, FALSE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"For", u"EndFor", CurrentLineNumber ());
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
