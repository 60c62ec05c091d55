// The script flow commands run by their handlers on a script held in
// memory: every handler's refusals with their messages and statuses, where
// each leaves the script's current line, available() and profile() in if,
// a for step of 0, exit's request and stall on the clock and failing.
#include <sys/stat.h>

#include <fstream>

#include "shell/commands/level1/level1.h"
#include "shell/core/env_store.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using Handler = SHELL_RUN_COMMAND;

// Runs the command handlers directly against scripts built in memory, with no script runner in
// between. SetUp registers the message package and mounts fs0:, Script pushes a script, At picks
// its current line, a handler runs with a command line of its own, and the test then compares
// status, output and the line that is current afterwards. The helpers work on whatever
// CurrentScript returns, so a Script call must come before them and a later Script call redirects
// them to the new script. TearDown takes the scripts off again and clears the exit request, which
// would otherwise reach the next test.
class Level1 : public debug1_test::Debug1Test {
 protected:
  // The base class goes first, because the host image in Fw and the mounting used below belong to
  // it.
  void SetUp () override {
    Debug1Test::SetUp ();
    UINT8 *Array = StringPackageArrayBuild (gLevel1Strings, "en-US");
    ASSERT_NE (Array, nullptr);
    Level1HiiHandle = HiiPackagesRegister (&Level1PackageListGuid, Fw->HostImage, Array, nullptr);
    // Freed before the handle is checked, so a failed registration does not leak the array.
    PoolFree (Array);
    ASSERT_NE (Level1HiiHandle, nullptr);
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
  }
  void TearDown () override {
    // A test may leave several scripts stacked; setting nullptr takes off the top one, so the loop
    // runs until none is current.
    while (CurrentScript () != nullptr) {
      ScriptStackSetCurrent (nullptr);
    }
    ShellExitRequestClear ();
    HiiPackagesRemove (Level1HiiHandle);
    // The handle is global and outlives the fixture object, so it is reset once its package is
    // gone.
    Level1HiiHandle = nullptr;
    Debug1Test::TearDown ();
  }
  // The size counts UTF-16 units without the terminator, hence the added 1: "abc" takes (3 + 1) *
  // 2 = 8 bytes. The result is a pool allocation, like the other parts of the script built from
  // it.
  static CHAR16 *Copy (const std::u16string &Text) {
    return (CHAR16 *) PoolAllocCopy ((Text.size () + 1) * sizeof (CHAR16), Text.c_str ());
  }
  // Pushes a script of Lines (numbered from 1) started with Arguments
  // (the first its name), its current line the first.
  ScriptFile *Script (const std::vector<std::u16string> &Lines,
                      const std::vector<std::u16string> &Arguments = {u"fs0:\\t.nsh"}) {
    // Zeroed memory gives the fields that are not set below a defined start. The same holds for
    // the lines, whose Data and Reset begin empty and FALSE.
    ScriptFile *S = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
    // Arguments must hold at least the script's name, since element 0 is read without a check. The
    // name and Argv[0] get separate copies, so dropping Argv[0] in a shift leaves ScriptName
    // intact.
    S->ScriptName = Copy (Arguments[0]);
    S->Argc = Arguments.size ();
    S->Argv = (CHAR16 **) PoolAllocZeroed (S->Argc * sizeof (CHAR16 *));
    for (size_t Index = 0; Index < Arguments.size (); Index++) {
      S->Argv[Index] = Copy (Arguments[Index]);
    }
    // An empty list is a head linked to itself, which zeroed memory is not, so both heads need
    // this before an insert or a walk.
    ListHeadInit (&S->Lines);
    ListHeadInit (&S->SubstitutionItems);
    for (size_t Index = 0; Index < Lines.size (); Index++) {
      ScriptLine *Line = (ScriptLine *) PoolAllocZeroed (sizeof (ScriptLine));
      // Numbering starts at 1 because CurrentLineNumber and Now use 0 for having no current line.
      Line->LineNumber = Index + 1;
      Line->Text = Copy (Lines[Index]);
      ListInsertAtTail (&S->Lines, &Line->Link);
    }
    // With no lines the first node would be the list head itself, which is not part of a
    // ScriptLine, so the current line stays null.
    S->CurrentLine = Lines.empty () ? nullptr : BASE_CR (GetFirstNode (&S->Lines), ScriptLine, Link);
    EXPECT_EQ (ScriptStackSetCurrent (S), S);
    return S;
  }
  // Makes line Number current.
  void At (UINTN Number) {
    // Only CurrentLine changes here. Data and Reset of the line keep what earlier runs left in
    // them, which the loop tests depend on.
    ScriptFile *S = CurrentScript ();
    for (LIST_NODE *Node = GetFirstNode (&S->Lines); !ListIsHead (&S->Lines, Node);
         Node = ListNextNode (&S->Lines, Node)) {
      ScriptLine *Line = BASE_CR (Node, ScriptLine, Link);
      if (Line->LineNumber == Number) {
        S->CurrentLine = Line;
        return;
      }
    }
    // FAIL returns from the enclosing function and therefore needs one that returns void. It ends
    // At alone; the calling test carries on with the old current line.
    FAIL () << "no line " << Number;
  }
  // The current line's number; 0 past the end.
  UINTN Now () {
    // A null current line is a normal result here: a search that moves past the last line leaves
    // it so.
    ScriptFile *S = CurrentScript ();
    return S->CurrentLine == nullptr ? 0 : S->CurrentLine->LineNumber;
  }
  // The line a script's first line moves to: the "if" and "for" lines
  // are run as the runner would, with the line's own words.
  UINTN MovesTo (Handler H, const std::u16string &Line) {
    At (1);
    // Marks the line as reached anew, so a "for" begins its loop instead of counting on. The step
    // test shows both: MovesTo starts (5 1 -2) at 5, and a plain Run after the endfor gives 3.
    CurrentScript ()->CurrentLine->Reset = TRUE;
    // Streaming Out puts the handler's message into the failure report, where an unexpected
    // refusal explains itself.
    EXPECT_EQ (Run (H, Line), SHELL_SUCCESS) << Out;
    return Now ();
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // handler looks for it. The stream creates no directories; "bin" must exist before
    // "bin/tool.efi" is written.
    std::ofstream (Root + "/" + Name, std::ios::binary) << Bytes;
  }
  // The loop variable's value, or "<none>".
  std::string Substitution (const char16_t *Name) {
    ScriptFile *S = CurrentScript ();
    for (LIST_NODE *Node = GetFirstNode (&S->SubstitutionItems); !ListIsHead (&S->SubstitutionItems, Node);
         Node = ListNextNode (&S->SubstitutionItems, Node)) {
      SCRIPT_SUBSTITUTION *Item = BASE_CR (Node, SCRIPT_SUBSTITUTION, Link);
      // The name is compared whole and with its percent sign, so callers ask for "%a", not "a".
      if (std::u16string ((const char16_t *) Item->FindText) == Name) {
        return Plain ((const char16_t *) Item->ReplacementText);
      }
    }
    return "<none>";
  }
  // Rows run with the script's line Line current, which they may not move.
  struct Row {
    Handler H;
    const char16_t *Line;
    UINTN From;
    SHELL_STATUS Status;
    const char *Message;
    UINTN To;  // the current line afterwards
  };
  // Taking the array by reference lets N be deduced, so a test can pass its rows inline without a
  // count.
  template <size_t N>
  void ExpectFlowRows (const Row (&Rows)[N]) {
    for (const Row &R : Rows) {
      SCOPED_TRACE (Plain (R.Line));
      // Each row sets its own start line, so where one row ends does not affect the next. The
      // script and the state on its lines are shared by the rows.
      At (R.From);
      EXPECT_EQ (Run (R.H, R.Line), R.Status);
      // The whole output is compared, so a row with an empty message also proves that nothing was
      // printed.
      EXPECT_EQ (Out, R.Message);
      EXPECT_EQ (Now (), R.To);
    }
  }
  // Host directory behind fs0:, as returned by Mount; Put and mkdir build their paths from it.
  std::string Root;
};

// No script is pushed here, so CurrentScript is null for all these runs.
TEST_F (Level1, OutsideAScriptTheFlowCommandsRefuse) {
  ExpectRows (IfCommandHandler, (Expected[]){{u"if a == a then", SHELL_UNSUPPORTED,
                                              "The command 'if' is incorrect outside of a script\r\n"}});
  // The "else x" row shows the order of the checks: surplus arguments are refused before the
  // handler asks for a script, and that message carries the name "if".
  ExpectRows (ElseCommandHandler, (Expected[]){{u"else", SHELL_UNSUPPORTED,
                                                "The command 'Else' is incorrect outside of a script\r\n"},
                                               {u"else x", SHELL_INVALID_PARAMETER, "if: Too many arguments\r\n"}});
  ExpectRows (EndIfCommandHandler, (Expected[]){{u"endif", SHELL_UNSUPPORTED,
                                                 "The command 'Endif' is incorrect outside of a script\r\n"}});
  ExpectRows (ForCommandHandler, (Expected[]){{u"for %a in b", SHELL_UNSUPPORTED,
                                               "The command 'for' is incorrect outside of a script\r\n"}});
  ExpectRows (EndForCommandHandler, (Expected[]){{u"endfor", SHELL_UNSUPPORTED,
                                                  "The command 'endfor' is incorrect outside of a script\r\n"}});
  ExpectRows (GotoCommandHandler, (Expected[]){{u"goto x", SHELL_UNSUPPORTED,
                                                "The command 'Goto' is incorrect outside of a script\r\n"}});
  ExpectRows (ShiftCommandHandler, (Expected[]){{u"shift", SHELL_UNSUPPORTED,
                                                 "The command 'shift' is incorrect outside of a script\r\n"}});
  // exit ends the shell itself; /b means nothing outside a script.
  EXPECT_EQ (Run (ExitCommandHandler, u"exit /b 0x10"), SHELL_SUCCESS);
  // Without a script the request goes to the shell's own flag, and the script flag stays clear
  // although /b was given. The code is read as hexadecimal after 0x, so 0x10 gives 16.
  EXPECT_TRUE (ShellCommandGetExit ());
  EXPECT_FALSE (ShellCommandGetScriptExit ());
  EXPECT_EQ (ShellCommandGetExitCode (), 16u);
}

TEST_F (Level1, IfElseAndEndIfReportEachErrorAndMoveNothing) {
  Script ({u"if a == a then", u"echo in", u"else", u"echo out", u"endif", u"if x == y then", u"endif", u"else",
           u"if b == b then"});
  ExpectFlowRows ((Row[]){
      {IfCommandHandler, u"if a", 1, SHELL_INVALID_PARAMETER, "if: Too few arguments\r\n", 1},
      {IfCommandHandler, u"if a == a then", 9, SHELL_DEVICE_ERROR,
       "No matching 'EndIf' for 'If' statement found. Line: 9\r\n", 9},
      {IfCommandHandler, u"if a == a", 1, SHELL_INVALID_PARAMETER,
       "No matching 'Then' for 'If' statement found. Line: 1\r\n", 1},
      {IfCommandHandler, u"if a == a then echo", 1, SHELL_INVALID_PARAMETER,
       "if: Then cannot be followed by anything\r\n", 1},
      {IfCommandHandler, u"if a xx b then", 1, SHELL_INVALID_PARAMETER, "Binary operator not found first in 'xx'\r\n",
       1},
      {IfCommandHandler, u"if a then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing a\r\n", 1},
      {IfCommandHandler, u"if not then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing not\r\n", 1},
      {IfCommandHandler, u"if a b == c then", 1, SHELL_INVALID_PARAMETER, "Syntax after ==\r\n", 1},
      {IfCommandHandler, u"if isint(1 then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing isint\r\n", 1},
      {IfCommandHandler, u"if exist then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing exist(s)\r\n", 1},
      {IfCommandHandler, u"if exists(a then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing exist(s)\r\n", 1},
      {IfCommandHandler, u"if available(a then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing available\r\n",
       1},
      {IfCommandHandler, u"if profile a then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing profile\r\n", 1},
      {IfCommandHandler, u"if efierror(x) == 1 then", 1, SHELL_INVALID_PARAMETER,
       "Syntax after analyzing efierror\r\n", 1},
      {IfCommandHandler, u"if 1 == pierror(1 then", 1, SHELL_INVALID_PARAMETER, "Syntax after analyzing pierror\r\n",
       1},
      {IfCommandHandler, u"if oemerror 1 == 1 then", 1, SHELL_INVALID_PARAMETER,
       "Syntax after analyzing oemerror\r\n", 1},
      // "then" right after "and": the state so far decides.
      {IfCommandHandler, u"if a == a and then", 1, SHELL_SUCCESS, "", 1},
      {IfCommandHandler, u"if a == b and then", 1, SHELL_SUCCESS, "", 4},
      // Ending right after "or": nothing skipped, no message.
      {IfCommandHandler, u"if a == b or", 1, SHELL_SUCCESS, "", 1},
      {ElseCommandHandler, u"else x", 3, SHELL_INVALID_PARAMETER, "if: Too many arguments\r\n", 3},
      {ElseCommandHandler, u"else", 8, SHELL_DEVICE_ERROR, "No matching 'If' for 'Else' statement found. Line: 8\r\n",
       8},
      {EndIfCommandHandler, u"endif x", 5, SHELL_INVALID_PARAMETER, "if: Too many arguments\r\n", 5},
      {EndIfCommandHandler, u"endif", 5, SHELL_SUCCESS, "", 5},
  });
  // An else reached after its block ran moves to its endif, not past it.
  At (3);
  EXPECT_EQ (Run (ElseCommandHandler, u"else"), SHELL_SUCCESS);
  EXPECT_EQ (Now (), 5u);
}

TEST_F (Level1, ElseAndEndIfWithoutTheirPartnersFail) {
  Script ({u"endif", u"else", u"if a == a then", u"else", u"else", u"endif"});
  ExpectFlowRows ((Row[]){
      {EndIfCommandHandler, u"endif", 1, SHELL_DEVICE_ERROR, "No matching 'If' for 'EndIf' statement found. Line: 1\r\n",
       1},
      {ElseCommandHandler, u"else", 2, SHELL_DEVICE_ERROR, "No matching 'If' for 'Else' statement found. Line: 2\r\n",
       2},
      // A second else in one block.
      {ElseCommandHandler, u"else", 5, SHELL_DEVICE_ERROR, "No matching 'If' for 'Else' statement found. Line: 5\r\n",
       5},
  });
  // An else whose if has no endif.
  Script ({u"if a == a then", u"else"});
  ExpectFlowRows ((Row[]){{ElseCommandHandler, u"else", 2, SHELL_DEVICE_ERROR,
                           "No matching 'EndIf' for 'Else' statement found. Line: 2\r\n", 2}});
}

TEST_F (Level1, AvailableFindsFilesHereAndAlongThePath) {
  Script ({u"if x then", u"echo yes", u"endif", u"echo after"});
  ASSERT_EQ (mkdir ((Root + "/bin").c_str (), 0755), 0);
  // A directory named "dir" in the current directory shows that a name which exists but is no file
  // does not count as available.
  ASSERT_EQ (mkdir ((Root + "/dir").c_str (), 0755), 0);
  Put ("here.nsh", "");
  Put ("bin/tool.efi", "");
  // Only fs0:\bin is on the path. So here.nsh can be found through the current directory alone,
  // and tool.efi by its bare name through the path alone.
  ASSERT_EQ (EnvSetVariable (u"path", u"fs0:\\bin", TRUE), EFI_SUCCESS);
  // The block runs when the line stays put; else the script moves past
  // the endif.
  const struct {
    const char16_t *Test;
    bool Holds;
  } Cases[] = {
      {u"available(here.nsh)", true},   {u"available(HERE.NSH)", true},  {u"available(tool.efi)", true},
      {u"available(fs0:\\bin\\tool.efi)", true}, {u"available(nothere.efi)", false},
      {u"available(dir)", false},       {u"not available(nothere.efi)", true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Plain (Case.Test));
    EXPECT_EQ (MovesTo (IfCommandHandler, u"if " + std::u16string (Case.Test) + u" then"), Case.Holds ? 1u : 4u);
  }
}

TEST_F (Level1, ProfileMatchesOneWholeNameOfTheProfilesList) {
  Script ({u"if x then", u"echo yes", u"endif", u"echo after"});
  // Semicolons stand on both sides of the first and last names too, so Driver1 and network1 are
  // delimited just like Debug1. Debug fails because a 1 follows it in the list, not a semicolon,
  // and ebug1 because a D precedes it. Debug1;network1 holds, being a stretch of the list with a
  // semicolon at either end.
  ASSERT_EQ (EnvSetVariable (u"profiles", u";Driver1;Debug1;network1;", TRUE), EFI_SUCCESS);
  const struct {
    const char16_t *Name;
    bool Holds;
  } Cases[] = {
      {u"Debug1", true}, {u"network1", true}, {u"Driver1", true},
      // Case counts, and a part of a name is no name.
      {u"debug1", false}, {u"Debug", false}, {u"ebug1", false}, {u"Debug1;network1", true}, {u"", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE (Plain (Case.Name));
    EXPECT_EQ (MovesTo (IfCommandHandler, u"if profile(" + std::u16string (Case.Name) + u") then"),
               Case.Holds ? 1u : 4u);
  }
  // Without the variable no profile is there.
  ASSERT_EQ (EnvSetVariable (u"profiles", nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ (MovesTo (IfCommandHandler, u"if profile(Debug1) then"), 4u);
}

TEST_F (Level1, ForRefusesBadLoopsAndEndForNeedsItsFor) {
  Script ({u"for %a in x", u"endfor", u"for %a in y"});
  ExpectFlowRows ((Row[]){
      {ForCommandHandler, u"for %a in", 1, SHELL_INVALID_PARAMETER, "for: Too few arguments\r\n", 1},
      {ForCommandHandler, u"for %a in x", 3, SHELL_DEVICE_ERROR,
       "No matching 'EndFor' for 'For' statement found. Line: 3\r\n", 3},
      {ForCommandHandler, u"for %1 in x", 1, SHELL_INVALID_PARAMETER, "The script's Indexvar '%1' is incorrect\r\n", 1},
      {ForCommandHandler, u"for %ab in x", 1, SHELL_INVALID_PARAMETER, "The script's Indexvar '%ab' is incorrect\r\n",
       1},
      {ForCommandHandler, u"for a in x", 1, SHELL_INVALID_PARAMETER, "The script's Indexvar 'a' is incorrect\r\n", 1},
      {ForCommandHandler, u"for %a of x", 1, SHELL_INVALID_PARAMETER, "The argument 'of' is incorrect. Line: 1\r\n", 1},
      {EndForCommandHandler, u"endfor x", 2, SHELL_INVALID_PARAMETER, "endfor: Too many arguments\r\n", 2},
  });
  // The run form's refusals keep the state on the line: each row starts
  // on a fresh line.
  const struct {
    const char16_t *Line;
    const char *Message;
  } Runs[] = {
      {u"for %a run (1 5 2 )", "The argument '(1 5 2 )' is incorrect. Line: 1\r\n"},
      {u"for %a run 1 5", "The argument '1 5' is incorrect. Line: 1\r\n"},
      {u"for %a run (1)", "The argument '(1)' is incorrect. Line: 1\r\n"},
      {u"for %a run (x 5)", "The argument '(x 5)' is incorrect. Line: 1\r\n"},
      {u"for %a run (1 5)x", "The argument '(1 5)x' is incorrect. Line: 1\r\n"},
      {u"for %a run (1 1000000)", "The argument '(1 1000000)' is incorrect. Line: 1\r\n"},
      // A ")" before the last word: refused without a message.
      {u"for %a run (1) 5)", ""},
      {u"for %a run (1 5) x", ""},
  };
  for (const auto &R : Runs) {
    SCOPED_TRACE (Plain (R.Line));
    // A new script per row gives the handler a line without Data from the row before. The text
    // "for" is enough, because the arguments come from R.Line.
    Script ({u"for", u"endfor"});
    EXPECT_EQ (Run (ForCommandHandler, R.Line), SHELL_INVALID_PARAMETER);
    EXPECT_EQ (Out, R.Message);
    EXPECT_EQ (Now (), 1u);
    // Takes this row's script off again, so the stack does not grow with the rows.
    ScriptStackSetCurrent (nullptr);
  }
  // An echo in place of the for leaves the endfor without a partner. That is reported as
  // SHELL_NOT_FOUND, whereas a for without its endfor above gives SHELL_DEVICE_ERROR.
  Script ({u"echo", u"endfor"});
  ExpectFlowRows ((Row[]){{EndForCommandHandler, u"endfor", 2, SHELL_NOT_FOUND,
                           "No matching 'For' for 'EndFor' statement found. Line: 2\r\n", 2}});
}

TEST_F (Level1, AForStepOfZeroEndsTheLoopWithoutAPass) {
  Script ({u"for %a run (1 5 0)", u"echo %a", u"endfor", u"echo after"});
  EXPECT_EQ (MovesTo (ForCommandHandler, u"for %a run (1 5 0)"), 4u);
  EXPECT_EQ (Out, "");
  EXPECT_EQ (Substitution (u"%a"), "<none>");
  At (1);
  EXPECT_EQ (CurrentScript ()->CurrentLine->Data, nullptr) << "the state went with the loop";
  // A step that goes the other way also gives no pass; one towards the
  // end counts as it should.
  EXPECT_EQ (MovesTo (ForCommandHandler, u"for %a run (1 5 -2)"), 4u);
  EXPECT_EQ (MovesTo (ForCommandHandler, u"for %a run (5 1 -2)"), 1u);
  EXPECT_EQ (Substitution (u"%a"), "5");
  At (3);
  EXPECT_EQ (Run (EndForCommandHandler, u"endfor"), SHELL_SUCCESS);
  EXPECT_EQ (Now (), 1u);
  EXPECT_EQ (Run (ForCommandHandler, u"for %a run (5 1 -2)"), SHELL_SUCCESS);
  EXPECT_EQ (Substitution (u"%a"), "3");
}

TEST_F (Level1, GotoExitShiftAndStallReportTheirArgumentErrors) {
  Script ({u"goto", u":here", u"for %a in x", u":inside", u"endfor"}, {u"fs0:\\t.nsh"});
  ExpectFlowRows ((Row[]){
      {GotoCommandHandler, u"goto", 1, SHELL_INVALID_PARAMETER, "goto: Too few arguments\r\n", 1},
      {GotoCommandHandler, u"goto a b", 1, SHELL_INVALID_PARAMETER, "goto: Too many arguments\r\n", 1},
      {GotoCommandHandler, u"goto -x", 1, SHELL_INVALID_PARAMETER, "goto: Unknown flag - '-x'\r\n", 1},
      {GotoCommandHandler, u"goto nowhere", 1, SHELL_NOT_FOUND,
       "No matching ':nowhere' for 'Goto' statement found. Line: 1\r\n", 1},
      // A label inside a loop is not found from outside it.
      {GotoCommandHandler, u"goto inside", 1, SHELL_NOT_FOUND,
       "No matching ':inside' for 'Goto' statement found. Line: 1\r\n", 1},
      {GotoCommandHandler, u"goto HERE", 1, SHELL_SUCCESS, "", 2},
      // Not hexadecimal without its "0x".
      {ExitCommandHandler, u"exit abc", 1, SHELL_INVALID_PARAMETER, "exit: Invalid argument - 'abc'\r\n", 1},
      {ExitCommandHandler, u"exit 1x", 1, SHELL_INVALID_PARAMETER, "exit: Invalid argument - '1x'\r\n", 1},
      {ExitCommandHandler, u"exit -x", 1, SHELL_INVALID_PARAMETER, "exit: Unknown flag - '-x'\r\n", 1},
      {ShiftCommandHandler, u"shift", 1, SHELL_UNSUPPORTED, "shift: Too few arguments\r\n", 1},
      {StallCommandHandler, u"stall", 1, SHELL_INVALID_PARAMETER, "stall: Too few arguments\r\n", 1},
      {StallCommandHandler, u"stall 1 2", 1, SHELL_INVALID_PARAMETER, "stall: Too many arguments\r\n", 1},
      {StallCommandHandler, u"stall x", 1, SHELL_INVALID_PARAMETER, "stall: Invalid argument - 'x'\r\n", 1},
      {StallCommandHandler, u"stall 1f", 1, SHELL_INVALID_PARAMETER, "stall: Invalid argument - '1f'\r\n", 1},
      {StallCommandHandler, u"stall -1", 1, SHELL_INVALID_PARAMETER, "stall: Unknown flag - '-1'\r\n", 1},
  });
  // Checked after the three refused exit rows and before the good one, since the request flag
  // would stay set once an exit succeeds.
  EXPECT_FALSE (ShellCommandGetExit ()) << "a refused exit requests nothing";
  // exit /b in a script ends the script only, with its code.
  EXPECT_EQ (Run (ExitCommandHandler, u"exit /b 0x10 ignored"), SHELL_SUCCESS);
  // With a script running, /b raises the script's flag, unlike the same switch outside one. The
  // surplus word "ignored" is accepted.
  EXPECT_TRUE (ShellCommandGetScriptExit ());
  EXPECT_EQ (ShellCommandGetExitCode (), 16u);
}

// The count goes from 3 to 2 to 1 as t.nsh and then a drop off the front. With a single argument
// left the third shift is refused and leaves that argument in place.
TEST_F (Level1, ShiftMovesEveryArgumentDown) {
  ScriptFile *S = Script ({u"shift"}, {u"t.nsh", u"a", u"b"});
  EXPECT_EQ (Run (ShiftCommandHandler, u"shift"), SHELL_SUCCESS);
  // A fatal check, because the two Argv reads below are valid only with this count.
  ASSERT_EQ (S->Argc, 2u);
  EXPECT_EQ (Plain ((const char16_t *) S->Argv[0]), "a");
  EXPECT_EQ (Plain ((const char16_t *) S->Argv[1]), "b");
  EXPECT_EQ (Run (ShiftCommandHandler, u"shift"), SHELL_SUCCESS);
  EXPECT_EQ (Run (ShiftCommandHandler, u"shift"), SHELL_UNSUPPORTED);
  EXPECT_EQ (Out, "shift: Too few arguments\r\n");
  ASSERT_EQ (S->Argc, 1u);
  EXPECT_EQ (Plain ((const char16_t *) S->Argv[0]), "b");
}

// Has the signature of the boot service it replaces and returns at once, so the clock plays no
// part in the failing case.
EFI_STATUS EFIAPI FailingStall (UINTN) { return EFI_DEVICE_ERROR; }

TEST_F (Level1, StallWaitsOnTheClockAndReportsAFailingStall) {
  Script ({u"stall 1"});
  uint64_t Before = Fw->NowNs;
  // Drops waits logged before this point, so the comparison below sees those of this command
  // alone.
  Fw->StallLog.clear ();
  EXPECT_EQ (Run (StallCommandHandler, u"stall 0x1E8480"), SHELL_SUCCESS);
  // 0x1E8480 is 2000000 microseconds. A single log entry shows the wait was not split up.
  EXPECT_EQ (Fw->StallLog, std::vector<uint64_t>{2000000}) << "one wait of the whole time";
  // 2000000 microseconds are 2000000000 nanoseconds. The check is a lower bound, since other work
  // may move the clock further.
  EXPECT_GE (Fw->NowNs - Before, 2000000000u) << "two seconds of the machine's clock";
  auto Saved = gBS->Stall;
  // The boot services table is shared, so the original pointer must go back before anything else
  // stalls. The check in between is an EXPECT, which does not return early and so cannot skip the
  // restore.
  gBS->Stall = FailingStall;
  EXPECT_EQ (Run (StallCommandHandler, u"stall 1000"), SHELL_DEVICE_ERROR);
  gBS->Stall = Saved;
  EXPECT_EQ (Out, "stall: BootService Stall() failed\r\n");
}

}  // namespace
