// if, else and endif: conditions over the raw arguments, and the blocks a
// false condition skips.
#include "foundation/print/print.h"
#include "shell/commands/level1/level1.h"

namespace {

// Evaluates the condition on a script's "if" line and moves the script past the block that must
// not run. ConditionRun cuts the arguments into statements at "or", "and" and "then",
// StatementEvaluate gives each one a value, and the results are combined from left to right
// without precedence. IfSkipFalseBlock then changes the script's current line if needed. Nothing
// is remembered between lines: an "else" that is reached by running into it jumps to its "endif",
// and "endif" only checks that an "if" belongs to it.
enum END_TAG { EndOr = 0, EndAnd = 1, EndThen = 2, EndNone = 3 };
// The OpU values compare numbers as unsigned, the other orderings as signed. OpInvalid also means
// "none found yet" while the operator is looked up.
enum OPERATOR { OpGt, OpLt, OpEq, OpNe, OpGe, OpLe, OpUgt, OpUlt, OpUge, OpUle, OpInvalid };

// Whether Text begins with Fragment (without regard to case); on a match
// *Rest is past it and past the spaces after it.
BOOLEAN IfMatchFragment (const CHAR16 *Text, const CHAR16 *Fragment, const CHAR16 **Rest) {
  // Only the beginning is compared, with no test that the word ends there. That lets "isint(5)"
  // match "isint" and leaves Rest at "(5)".
  UINTN Index = 0;
  for (; Fragment[Index] != 0; Index++) {
    if (Text[Index] == 0 || Ucs2CharToUpper (Text[Index]) != Ucs2CharToUpper (Fragment[Index])) {
      return FALSE;
    }
  }
  const CHAR16 *After = Text + Index;
  while (*After == u' ') {
    After++;
  }
  if (Rest != NULL) {
    *Rest = After;
  }
  return TRUE;
}

// The text between "(" and a final ")", copied into Inner; FALSE when the
// text is not of that form or does not fit.
BOOLEAN Parenthesised (const CHAR16 *Text, CHAR16 *Inner, UINTN InnerCount) {
  UINTN Length = StrLen (Text);
  // The length is tested first, so Length - 2 can't wrap and a lone "(" is refused. "()" is
  // accepted and gives an empty Inner.
  if (Length < 2 || Text[0] != u'(' || Text[Length - 1] != u')' || Length - 2 >= InnerCount) {
    return FALSE;
  }
  MemCopy (Inner, Text + 1, (Length - 2) * sizeof (CHAR16));
  Inner[Length - 2] = 0;
  return TRUE;
}

// Room for the text in parentheses, in CHAR16 with the terminator: 511 characters fit, and longer
// text is treated as malformed.
constexpr UINTN kInner = 512;

// Decimal, or hexadecimal after "0x", with one leading '-': a word such as
// "abc" compares as text, not as the hexadecimal number it could be.
BOOLEAN IsSignedNumber (const CHAR16 *Text) {
  const CHAR16 *Digits = Text[0] == u'-' ? Text + 1 : Text;
  return *Digits != 0 && NumberTextCheck (Digits, FALSE, FALSE, FALSE) && ShellIsNumberText (Digits, FALSE, FALSE);
}

UINT64 SignedNumber (const CHAR16 *Text) {
  // A negative number becomes its two's complement: "-1" gives 0xFFFFFFFFFFFFFFFF, which Compare
  // reads as -1 or as the largest unsigned value. The conversion's status is ignored because
  // Compare checks both texts with IsSignedNumber first.
  UINT64 Value = 0;
  BOOLEAN Negative = Text[0] == u'-';
  (VOID) ShellParseUint64 (Negative ? Text + 1 : Text, &Value, FALSE, FALSE);
  return Negative ? (UINT64) 0 - Value : Value;
}

// An operand: an error value form ("efierror(2)") becomes its hexadecimal
// text in Buffer; anything else stands as it is.  FALSE (with the message)
// for a malformed error value.
BOOLEAN OperandForm (const CHAR16 *Text, CHAR16 *Buffer, UINTN BufferCount, const CHAR16 **Operand) {
  static const struct {
    const CHAR16 *Keyword;
    UINT64 Top;
  } kForms[] = {{u"efierror", 0x8000000000000000ULL}, {u"pierror", 0xA000000000000000ULL},
                {u"oemerror", 0xC000000000000000ULL}};
  for (const auto &Form : kForms) {
    const CHAR16 *Rest = NULL;
    if (!IfMatchFragment (Text, Form.Keyword, &Rest)) {
      continue;
    }
    CHAR16 Inner[kInner];
    UINT64 Value = 0;
    if (!Parenthesised (Rest, Inner, kInner) || EFI_ERROR (ShellParseUint64 (Inner, &Value, FALSE, FALSE))) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, Form.Keyword);
      return FALSE;
    }
    // "efierror(2)" becomes "0x8000000000000002", 18 characters and a terminator, within the 24
    // the caller provides. *Operand then points into Buffer, so Buffer must live as long as the
    // operand is used.
    UnicodeFormat (Buffer, BufferCount * sizeof (CHAR16), u"0x%Lx", Value | Form.Top);
    *Operand = Buffer;
    return TRUE;
  }
  *Operand = Text;
  return TRUE;
}

// What stays the same for all statements of one "if" line. ForceString makes numbers compare as
// text; CaseInsensitive affects text only.
struct CONDITION {
  CHAR16 **Argv;
  BOOLEAN CaseInsensitive;
  BOOLEAN ForceString;
};

BOOLEAN Compare (const CONDITION &C, const CHAR16 *Left, OPERATOR Op, const CHAR16 *Right) {
  if (!C.ForceString && IsSignedNumber (Left) && IsSignedNumber (Right)) {
    // The same bits are read in two ways: for -1 and 1, "lt" holds as signed and "ugt" holds as
    // unsigned. Equality needs no such choice.
    UINT64 L = SignedNumber (Left), R = SignedNumber (Right);
    INT64 Ls = (INT64) L, Rs = (INT64) R;
    switch (Op) {
      case OpGt: return Ls > Rs;
      case OpLt: return Ls < Rs;
      case OpEq: return L == R;
      case OpNe: return L != R;
      case OpGe: return Ls >= Rs;
      case OpLe: return Ls <= Rs;
      case OpUgt: return L > R;
      case OpUlt: return L < R;
      case OpUge: return L >= R;
      case OpUle: return L <= R;
      default: return FALSE;
    }
  }
  // Text is compared when either side is not a number or ForceString is set, so "10" is then less
  // than "9". Without a collation protocol Folded stays equal to Exact.
  INTN Exact = StrCompare (Left, Right);
  INTN Folded = Exact;
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (C.CaseInsensitive && Collation != NULL) {
    Folded = Collation->StriColl (Collation, Left, Right);
  }
  // Text has no sign, so the signed and unsigned operators mean the same here.
  auto Holds = [Op] (INTN Order) -> BOOLEAN {
    switch (Op) {
      case OpGt: case OpUgt: return Order > 0;
      case OpLt: case OpUlt: return Order < 0;
      case OpEq: return Order == 0;
      case OpNe: return Order != 0;
      case OpGe: case OpUge: return Order >= 0;
      case OpLe: case OpUle: return Order <= 0;
      default: return FALSE;
    }
  };
  return Holds (Exact) || (C.CaseInsensitive && Holds (Folded));
}

// One statement, arguments First to Last.  FALSE on a syntax error (with
// its message).
BOOLEAN StatementEvaluate (const CONDITION &C, UINTN First, UINTN Last, BOOLEAN *Value) {
  *Value = FALSE;
  BOOLEAN Not = FALSE;
  UINTN At = First;
  // One "not" is taken off the front, and the value is turned round at the end. It must be
  // followed by something within the same statement.
  if (IfMatchFragment (C.Argv[At], u"not", NULL)) {
    Not = TRUE;
    At++;
    if (At > Last) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, C.Argv[First]);
      return FALSE;
    }
  }
  const CHAR16 *Text = C.Argv[At];
  const CHAR16 *Rest = NULL;
  CHAR16 Inner[kInner];
  BOOLEAN Result = FALSE;
  if (IfMatchFragment (Text, u"isint", &Rest)) {
    if (!Parenthesised (Rest, Inner, kInner)) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, u"isint");
      return FALSE;
    }
    Result = ShellIsNumberText (Inner, FALSE, FALSE);
  } else if (IfMatchFragment (Text, u"exists", &Rest) || IfMatchFragment (Text, u"exist", &Rest)) {
    // "exists" has to be tried before "exist": the shorter word would match too, but leave
    // "s(...)" as Rest, which is not in parentheses. The name may also stand as the next argument,
    // if that is the statement's last.
    const CHAR16 *Name = NULL;
    if (Parenthesised (Rest, Inner, kInner)) {
      Name = Inner;
    } else if (*Rest == 0 && At + 1 == Last) {
      Name = C.Argv[Last];
    } else {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, u"exist(s)");
      return FALSE;
    }
    Result = !EFI_ERROR (ShellPathExists (Name));
  } else if (IfMatchFragment (Text, u"available", &Rest)) {
    if (!Parenthesised (Rest, Inner, kInner)) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, u"available");
      return FALSE;
    }
    // The name is tried as given first and looked up on the search path only if that fails.
    Result = !EFI_ERROR (ShellPathIsFile (Inner));
    if (!Result) {
      CHAR16 *Found = ShellSearchPath (Inner);
      Result = Found != NULL && !EFI_ERROR (ShellPathIsFile (Found));
      if (Found != NULL) {
        PoolFree (Found);
      }
    }
  } else if (IfMatchFragment (Text, u"profile", &Rest)) {
    if (!Parenthesised (Rest, Inner, kInner)) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, u"profile");
      return FALSE;
    }
    const CHAR16 *Profiles = ShellEnvGet (u"profiles");
    const CHAR16 *Hit = Profiles != NULL && *Inner != 0 ? StrStr (Profiles, Inner) : NULL;
    // The name must stand between two semicolons: in ";a1;b2;" "b2" is found, but "b" is not, as
    // "2" follows it. Hit != Profiles comes first because Hit[-1] would otherwise lie before the
    // string.
    Result = Hit != NULL && Hit != Profiles && Hit[-1] == u';' && Hit[StrLen (Inner)] == u';';
  } else {
    // A comparison needs three arguments: left, operator and right, at At, At + 1 and At + 2.
    if (Last < At + 2) {
      LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, Text);
      return FALSE;
    }
    CHAR16 LeftBuffer[24], RightBuffer[24];
    const CHAR16 *Left = NULL, *Right = NULL;
    if (!OperandForm (Text, LeftBuffer, 24, &Left)) {
      return FALSE;
    }
    // Left still equals Text when the left side is not an error form; such a comparison must end
    // with its third argument.
    if (Left == Text && Last > At + 2) {
      LEVEL1_PRINT (STR_L1_SYNTAX_STARTING, C.Argv[At + 2]);
      return FALSE;
    }
    if (!OperandForm (C.Argv[At + 2], RightBuffer, 24, &Right)) {
      return FALSE;
    }
    // The two tables run in parallel, so a new operator needs an entry at the same index in both.
    // "==" and "eq" share one meaning.
    static const CHAR16 *const kOperators[] = {u"gt", u"lt", u"eq", u"ne", u"ge", u"le",
                                               u"==", u"ugt", u"ult", u"uge", u"ule"};
    static const OPERATOR kMeaning[] = {OpGt, OpLt, OpEq, OpNe, OpGe, OpLe, OpEq, OpUgt, OpUlt, OpUge, OpUle};
    OPERATOR Op = OpInvalid;
    for (UINTN Index = 0; Index < ARRAY_SIZE (kOperators) && Op == OpInvalid; Index++) {
      if (IfMatchFragment (C.Argv[At + 1], kOperators[Index], NULL)) {
        Op = kMeaning[Index];
      }
    }
    if (Op == OpInvalid) {
      LEVEL1_PRINT (STR_L1_NO_OPERATOR, C.Argv[At + 1]);
      return FALSE;
    }
    Result = Compare (C, Left, Op, Right);
  }
  *Value = Not ? !Result : Result;
  return TRUE;
}

// With FALSE, moves the script past the block that must not run: to the
// line after the matching "else" or "endif".
EFI_STATUS IfSkipFalseBlock (BOOLEAN Passing) {
  if (Passing) {
    return EFI_SUCCESS;
  }
  ScriptFile *Script = CurrentScript ();
  if (Script == NULL || Script->CurrentLine == NULL) {
    return EFI_NOT_FOUND;
  }
  // Depth counts open "if" blocks, starting with the current one. An inner "if" raises it to 2 and
  // its "endif" brings it back to 1, so an inner "else" is passed over and only one at depth 1
  // stops the search.
  UINTN Depth = 1;
  for (LIST_NODE *Node = ListNextNode (&Script->Lines, &Script->CurrentLine->Link); !ListIsHead (&Script->Lines, Node);
       Node = ListNextNode (&Script->Lines, Node)) {
    ScriptLine *Line = BASE_CR (Node, ScriptLine, Link);
    BOOLEAN Stop = FALSE;
    if (ScriptLineFirstWordIs (Line, u"if")) {
      Depth++;
    } else if (Depth == 1 && ScriptLineFirstWordIs (Line, u"else")) {
      Stop = TRUE;
    } else if (ScriptLineFirstWordIs (Line, u"endif")) {
      Depth--;
      Stop = Depth == 0;
    }
    if (Stop) {
      LIST_NODE *After = ListNextNode (&Script->Lines, Node);
      // The "else" or "endif" itself is stepped over. If it was the last line, the current line
      // becomes NULL.
      Script->CurrentLine = ListIsHead (&Script->Lines, After) ? NULL : BASE_CR (After, ScriptLine, Link);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

SHELL_STATUS ConditionRun (const CONDITION &C, UINTN Start, UINTN Argc) {
  BOOLEAN Passing = FALSE;
  END_TAG OperatorToUse = EndNone;
  for (UINTN At = Start; At < Argc;) {
    if (WordIs (C.Argv[At], u"then")) {
      if (At != Argc - 1) {
        LEVEL1_PRINT (STR_L1_THEN_LAST, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR (IfSkipFalseBlock (Passing))) {
        LEVEL1_PRINT (STR_L1_SYNTAX_AFTER, u"if", C.Argv[At]);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    // For "if 1 == 2 or 3 == 3 then" the first statement is arguments 1 to 3, with "or" at 4. It
    // is false, so the second, 5 to 7, is evaluated as well, and its true value lets the block
    // run.
    UINTN End = At;
    END_TAG Tag = EndNone;
    for (; End < Argc && Tag == EndNone; End++) {
      Tag = WordIs (C.Argv[End], u"or") ? EndOr
            : WordIs (C.Argv[End], u"and") ? EndAnd
            : WordIs (C.Argv[End], u"then") ? EndThen
                                             : EndNone;
    }
    if (Tag == EndNone) {
      LEVEL1_PRINT (STR_L1_NO_MATCH, u"Then", u"If", CurrentLineNumber ());
      return SHELL_INVALID_PARAMETER;
    }
    // The loop adds one more to End after finding the tag, so the tag itself is at End - 1.
    UINTN TagAt = End - 1;
    BOOLEAN Value = FALSE;
    // An empty statement is caught before the call, since StatementEvaluate reads its first
    // argument unasked and needs Last to be no less than First.
    if (TagAt == At || !StatementEvaluate (C, At, TagAt - 1, &Value)) {
      if (TagAt == At) {
        LEVEL1_PRINT (STR_L1_SYNTAX_ANALYZING, C.Argv[At]);
      }
      return SHELL_INVALID_PARAMETER;
    }
    Passing = OperatorToUse == EndNone ? Value : OperatorToUse == EndAnd ? (Passing && Value) : (Passing || Value);
    // A true value before "or", or a false one before "and", settles the whole line. The rest is
    // neither evaluated nor checked for syntax, so "false and x or true" counts as false.
    if ((Tag == EndOr && Passing) || (Tag == EndAnd && !Passing)) {
      if (EFI_ERROR (IfSkipFalseBlock (Passing))) {
        LEVEL1_PRINT (STR_L1_SYNTAX_AFTER, u"if", C.Argv[At]);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    OperatorToUse = Tag;
    // "then" stays the next argument, so the top of the loop checks that it comes last and acts on
    // the result; "or" and "and" are stepped over.
    At = Tag == EndThen ? TagAt : TagAt + 1;
  }
  return SHELL_SUCCESS;
}

// The start of "else" and "endif": no argument, and a running script.
SHELL_STATUS BlockWordStart (const CHAR16 *Name, ScriptFile **Script) {
  Level1LibrariesRefresh ();
  if (gEfiShellParametersProtocol->Argc > 1) {
    LEVEL1_PRINT (STR_L1_TOO_MANY, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  *Script = CurrentScript ();
  if (*Script == NULL) {
    LEVEL1_PRINT (STR_L1_NOT_IN_SCRIPT, Name);
    return SHELL_UNSUPPORTED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI IfCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = NULL;
  SHELL_STATUS Begun = Level1ScriptStart (u"if", 3, &Script);
  if (Begun != SHELL_SUCCESS) {
    return Begun;
  }
  CHAR16 **Argv = gEfiShellParametersProtocol->Argv;
  UINTN Argc = gEfiShellParametersProtocol->Argc;
  // A missing "endif" is reported before the condition is evaluated, so no block is entered or
  // skipped without an end.
  if (!ScriptTagSearch (TRUE, u"endif", u"if", NULL, Script, TRUE, TRUE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"EndIf", u"If", CurrentLineNumber ());
    return SHELL_DEVICE_ERROR;
  }
  // The switches are known by their position only.
  CONDITION C = {Argv, FALSE, FALSE};
  // Start is the first argument of the condition: 1 without switches, 2 with one, 3 with both "/i"
  // and "/s". Argv[3] is read only when Argc shows that it exists.
  UINTN Start = 1;
  if (WordIs (Argv[1], u"/i") || WordIs (Argv[2], u"/i") || (Argc >= 4 && WordIs (Argv[3], u"/i"))) {
    C.CaseInsensitive = TRUE;
    Start = 2;
  }
  if (WordIs (Argv[1], u"/s") || WordIs (Argv[2], u"/s") || (Argc >= 4 && WordIs (Argv[3], u"/s"))) {
    C.ForceString = TRUE;
    Start++;
  }
  return ConditionRun (C, Start, Argc);
}

SHELL_STATUS EFIAPI ElseCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = NULL;
  SHELL_STATUS Start = BlockWordStart (u"Else", &Script);
  if (Start != SHELL_SUCCESS) {
    return Start;
  }
  // Two backward searches for the "if", one paired with "endif" and one with "else"; if either
  // fails, this "else" has no "if" and the script's line is not moved on.
  if (!ScriptTagSearch (FALSE, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE) ||
      !ScriptTagSearch (FALSE, u"if", u"else", NULL, Script, FALSE, TRUE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"If", u"Else", CurrentLineNumber ());
    return SHELL_DEVICE_ERROR;
  }
  // Reached only after the "if" part ran: the "endif" line runs next.
  if (!ScriptTagSearch (TRUE, u"endif", u"if", NULL, Script, FALSE, FALSE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"EndIf", u"Else", CurrentLineNumber ());
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EndIfCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ScriptFile *Script = NULL;
  SHELL_STATUS Start = BlockWordStart (u"Endif", &Script);
  if (Start != SHELL_SUCCESS) {
    return Start;
  }
  // The block has already run or been skipped, so all that is left is to check that an "if" comes
  // before this line.
  if (!ScriptTagSearch (FALSE, u"if", u"endif", NULL, Script, FALSE, TRUE, FALSE)) {
    LEVEL1_PRINT (STR_L1_NO_MATCH, u"If", u"EndIf", CurrentLineNumber ());
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
