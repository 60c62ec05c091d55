// The parameter parser against command lines: every kind of table row, the
// implicit switches, newest-first order, repeated switches, unknown switches
// and numbers, and the queries handlers ask afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/uefi/machine_test.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

namespace {

// Runs command lines through the parser and compares the outcome as text: Parse splits a line into
// an argument vector, and Render turns the resulting package into one string. One test walks a
// table of lines with their expected packages or problem texts; the others cover the queries, NULL
// arguments, failing allocations and the entry point that reads the bound shell parameters. A
// package from a successful parse is pool memory, so the tests free it themselves.
constexpr ParamItem kTable[] = {
  {u"-r", ParamFlag},        {u"-sfo", ParamFlag},       {u"-n", ParamValue},
  {u"-t", ParamStart},       {u"-d", ParamDoubleValue},  {u"-m", ParamMaxValue},
  {u"-tz", ParamTimeValue},  {u"-p", ParamPosition},     {NULL, ParamKindEnd},
};
// A time-value switch that a prefix row would otherwise swallow.
constexpr ParamItem kTimeTable[] = {{u"-z", ParamTimeValue}, {u"-f", ParamFlag}, {NULL, ParamKindEnd}};

// Keeps the low byte of each character, enough for the ASCII text used here. NULL and "" both give
// an empty string, so comparing with "" also covers a problem text that was never set.
std::string Narrow (const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; ++Text) {
    Out.push_back ((char) *Text);
  }
  return Out;
}

// The package newest first: "name" or "name=value" for switches, "#n=value"
// for positional values, joined by " | ".
std::string Render (const ParamPackage *Package) {
  std::string Out;
  for (LIST_NODE *Node = GetFirstNode (Package); !ListIsHead (Package, Node); Node = ListNextNode (Package, Node)) {
    const ParamPackageEntry *Entry = BASE_CR (Node, ParamPackageEntry, Link);
    if (!Out.empty ()) {
      Out += " | ";
    }
    // A NULL Name marks a positional value. A switch with a NULL Value prints its name alone,
    // which tells it apart from one with an empty value.
    if (Entry->Name == nullptr) {
      Out += "#" + std::to_string (Entry->Position) + "=" + Narrow (Entry->Value);
    } else {
      Out += Narrow (Entry->Name);
      if (Entry->Value != nullptr) {
        Out += "=" + Narrow (Entry->Value);
      }
    }
  }
  return Out;
}

// Owns the argument strings: Argv holds pointers into Words, so each Parse call rebuilds both
// together.
class ParamParse : public LibraryOnMachine {
 protected:
  // Splits Line at blanks into an argument vector (the command name first).
  EFI_STATUS Parse (const ParamItem *Table, const std::string &Line, BOOLEAN AlwaysAllowNumbers,
                    ParamPackage **Package, std::string *Problem = nullptr) {
    Words.clear ();
    std::u16string Word;
    // The added blank flushes the last word through the same branch; runs of blanks give no empty
    // words.
    for (char C : Line + " ") {
      if (C == ' ') {
        if (!Word.empty ()) {
          Words.push_back (Word);
        }
        Word.clear ();
      } else {
        Word.push_back ((char16_t) C);
      }
    }
    Argv.clear ();
    // Pointers are taken only once Words is complete, because growing the vector can move its
    // strings, and short ones may hold their characters inside the string object.
    for (auto &W : Words) {
      Argv.push_back (W.data ());
    }
    // Starts as NULL because the parser writes it only for an unknown switch.
    CHAR16 *ProblemText = nullptr;
    EFI_STATUS Status = ParamPackageParseArgv (Table, Package, &ProblemText, TRUE, Argv.data (), Argv.size (),
                                               AlwaysAllowNumbers);
    if (Problem != nullptr) {
      *Problem = Narrow (ProblemText);
    }
    if (ProblemText != nullptr) {
      PoolFree (ProblemText);
    }
    return Status;
  }
  std::vector<std::u16string> Words;
  std::vector<CHAR16 *> Argv;
};

struct ParseRow {
  const char *Note;
  const ParamItem *Table;
  const char *Line;
  bool AlwaysAllowNumbers;
  EFI_STATUS Status;
  const char *Expected;  // Render () newest first, or the problem text
};

// In "x -m a b -r c", -m collects a and b until -r matches the table and ends it, so c becomes
// position 1. In "x -d a b c" the second value completes -d, and c is again position 1.
TEST_F (ParamParse, CommandLinesGiveTheirPackages) {
  const ParseRow Rows[] = {
    // Plain forms.
    {"command name alone", kTable, "ls", false, EFI_SUCCESS, "#0=ls"},
    {"flag and positionals, newest first", kTable, "ls -r a b", false, EFI_SUCCESS, "#2=b | #1=a | -r | #0=ls"},
    {"flag matches in any case, kept as typed", kTable, "ls -R -SFO", false, EFI_SUCCESS, "-SFO | -R | #0=ls"},
    {"value switch takes the next word", kTable, "x -n 5 y", false, EFI_SUCCESS, "#1=y | -n=5 | #0=x"},
    {"prefix switch keeps the whole word", kTable, "x -t5", false, EFI_SUCCESS, "-t5 | #0=x"},
    {"double value joins two words", kTable, "x -d a b c", false, EFI_SUCCESS, "#1=c | -d=a b | #0=x"},
    {"max value collects to the end", kTable, "x -m a b c", false, EFI_SUCCESS, "-m=a b c | #0=x"},
    {"max value ends at a table switch", kTable, "x -m a b -r c", false, EFI_SUCCESS, "#1=c | -r | -m=a b | #0=x"},
    {"position row behaves as a flag", kTable, "x -p a", false, EFI_SUCCESS, "#1=a | -p | #0=x"},
    {"repeated value switch keeps both", kTable, "x -n 1 -n 2", false, EFI_SUCCESS, "-n=2 | -n=1 | #0=x"},
    // Implicit switches.
    {"help switch with any table", kTable, "x -?", false, EFI_SUCCESS, "-? | #0=x"},
    {"page-break switch with any table", kTable, "x -b", false, EFI_SUCCESS, "-b | #0=x"},
    {"implicit switches are case-sensitive", kTable, "x -B", false, EFI_VOLUME_CORRUPTED, "-B"},
    // Values that are missing.
    {"value switch last keeps no value", kTable, "x -n", false, EFI_SUCCESS, "-n | #0=x"},
    {"value switch before another switch", kTable, "x -n -r", false, EFI_SUCCESS, "-r | -n | #0=x"},
    {"double value cut short", kTable, "x -d a", false, EFI_SUCCESS, "-d=a | #0=x"},
    // Carets and numbers.
    {"caret keeps a switch-like positional", kTable, "x ^-q", false, EFI_SUCCESS, "#1=-q | #0=x"},
    {"caret before a plain word stays", kTable, "x ^a", false, EFI_SUCCESS, "#1=^a | #0=x"},
    {"negative number is a switch", kTable, "x -5", false, EFI_VOLUME_CORRUPTED, "-5"},
    {"negative number allowed as positional", kTable, "x -5", true, EFI_SUCCESS, "#1=-5 | #0=x"},
    {"negative number allowed as value", kTable, "x -n -5", true, EFI_SUCCESS, "-n=-5 | #0=x"},
    {"slash number is always a switch", kTable, "x /5", true, EFI_VOLUME_CORRUPTED, "/5"},
    {"time offset with numbers allowed", kTimeTable, "tz -z -08:00", true, EFI_SUCCESS, "-z=-08:00 | #0=tz"},
    {"time offset refused without them", kTimeTable, "tz -z -08:00", false, EFI_VOLUME_CORRUPTED, "-08:00"},
    {"colon only counts for a time value", kTimeTable, "tz -08:00", true, EFI_VOLUME_CORRUPTED, "-08:00"},
    // Unknown switches.
    {"unknown switch names itself", kTable, "x a -x", false, EFI_VOLUME_CORRUPTED, "-x"},
    {"plus starts a switch", kTable, "x +r", false, EFI_VOLUME_CORRUPTED, "+r"},
    {"slash starts a switch", kTable, "x /r", false, EFI_VOLUME_CORRUPTED, "/r"},
    {"unknown switch where a value is owed", kTable, "x -n -x", false, EFI_VOLUME_CORRUPTED, "-x"},
    {"unknown switch inside a max value", kTable, "x -m a -x", false, EFI_VOLUME_CORRUPTED, "-x"},
  };
  for (const ParseRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    // A non-null start value shows that a failed parse really sets the package to NULL instead of
    // leaving it alone.
    ParamPackage *Package = reinterpret_cast<ParamPackage *> (1);
    std::string Problem;
    EFI_STATUS Status = Parse (Row.Table, Row.Line, Row.AlwaysAllowNumbers, &Package, &Problem);
    EXPECT_EQ (Status, Row.Status);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ (Render (Package), Row.Expected);
      EXPECT_EQ (Problem, "");
    } else {
      EXPECT_EQ (Package, nullptr);
      EXPECT_EQ (Problem, Row.Expected);
    }
    ParamPackageFree (Package);
  }
}

// The package reads -n=2, two, -R, -T7, -n=1, one, cmd from its head. Lookups stop at the first
// match, so -n answers 2 although the entry with 1 is still there.
TEST_F (ParamParse, QueriesAnswerNewestFirst) {
  ParamPackage *Package = nullptr;
  ASSERT_EQ (Parse (kTable, "cmd one -n 1 -T7 -R two -n 2", false, &Package), EFI_SUCCESS);
  EXPECT_TRUE (ParamPackageHasFlag (Package, u"-r"));
  EXPECT_TRUE (ParamPackageHasFlag (Package, u"-N"));
  EXPECT_FALSE (ParamPackageHasFlag (Package, u"-sfo"));
  EXPECT_EQ (Narrow (ParamPackageGetValue (Package, u"-n")), "2");
  // The prefix switch was typed in upper case; its value is the rest.
  EXPECT_TRUE (ParamPackageHasFlag (Package, u"-t"));
  EXPECT_EQ (Narrow (ParamPackageGetValue (Package, u"-t")), "7");
  // A flag has no Value, so a NULL result does not mean the switch is absent.
  EXPECT_EQ (ParamPackageGetValue (Package, u"-r"), nullptr);
  // Counts cmd, one and two; the words 1 and 2 went to -n as values.
  EXPECT_EQ (ParamPackageCount (Package), 3u);
  EXPECT_EQ (Narrow (ParamPackageGetRaw (Package, 0)), "cmd");
  EXPECT_EQ (Narrow (ParamPackageGetRaw (Package, 1)), "one");
  EXPECT_EQ (Narrow (ParamPackageGetRaw (Package, 2)), "two");
  EXPECT_EQ (ParamPackageGetRaw (Package, 3), nullptr);
  ParamPackageFree (Package);

  EXPECT_FALSE (ParamPackageHasFlag (nullptr, u"-r"));
  EXPECT_EQ (ParamPackageGetValue (nullptr, u"-r"), nullptr);
  EXPECT_EQ (ParamPackageGetRaw (nullptr, 0), nullptr);
  EXPECT_EQ (ParamPackageCount (nullptr), 0u);
  ParamPackageFree (nullptr);
}

TEST_F (ParamParse, NullArgumentsAreSkipped) {
  CHAR16 Name[] = u"x";
  CHAR16 Flag[] = u"-r";
  CHAR16 *Argv[] = {Name, nullptr, Flag};
  ParamPackage *Package = nullptr;
  // Argc counts the NULL slot, which the parser steps over without using up a position. A NULL
  // ProblemParam is allowed.
  ASSERT_EQ (ParamPackageParseArgv (kTable, &Package, nullptr, FALSE, Argv, 3, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Render (Package), "-r | #0=x");
  ParamPackageFree (Package);
}

// The parse makes 15 pool requests: the head, five entries, one string for each, and four value
// growths for 1, a, b and c. The limit of 40 lies above that, so the loop can get past the last
// failure point and leave through the success branch.
TEST_F (ParamParse, OutOfPoolAtEveryStepFreesEverything) {
  // Each allocation of the parse in turn fails; nothing is left behind.
  for (uint64_t After = 0; After < 40; ++After) {
    SCOPED_TRACE (After);
    FailAllocations (1, After);
    ParamPackage *Package = nullptr;
    EFI_STATUS Status = Parse (kTable, "cmd -n 1 -m a b c -t5 pos", false, &Package);
    // Reset before the checks, so that an injection point the parse did not reach cannot hit later
    // allocations.
    Fw->Mem.InjectFailureAt = 0;
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ (Render (Package), "#1=pos | -t5 | -m=a b c | -n=1 | #0=cmd");
      ParamPackageFree (Package);
      break;
    }
    EXPECT_EQ (Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ (Package, nullptr);
    // The head, the linked entries and a switch still waiting for values must all have been
    // released.
    EXPECT_EQ (Fw->Mem.Pool.size (), PoolBefore);
  }
}

// A shell protocol whose only live member is the page-break switch.
BOOLEAN mPageBreak = FALSE;
// Records the call in a global, as the function takes no context argument.
VOID EFIAPI EnablePageBreak () { mPageBreak = TRUE; }

// Covers ParamPackageParse, which takes its vector from the protocol globals. No row of kTable
// names -b, so this also shows the implicit switch reaching EnablePageBreak.
TEST_F (ParamParse, BoundParametersAreParsedAndPageBreakTurnsOn) {
  EFI_SHELL_PROTOCOL Shell{};
  Shell.EnablePageBreak = EnablePageBreak;
  CHAR16 Name[] = u"ls";
  CHAR16 Flag[] = u"-b";
  CHAR16 *Argv[] = {Name, Flag};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{Argv, 2, nullptr, nullptr, nullptr};
  gEfiShellProtocol = &Shell;
  gEfiShellParametersProtocol = &Parameters;
  mPageBreak = FALSE;

  ParamPackage *Package = nullptr;
  EXPECT_EQ (ParamPackageParse (kTable, &Package, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_TRUE (mPageBreak);
  EXPECT_EQ (Render (Package), "-b | #0=ls");
  ParamPackageFree (Package);

  Parameters.Argc = 0;
  // An empty vector succeeds without a package, and this start value must be overwritten with
  // NULL.
  Package = reinterpret_cast<ParamPackage *> (1);
  EXPECT_EQ (ParamPackageParse (kTable, &Package, nullptr, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ (Package, nullptr);
  // Both globals point at locals of this test, so they are cleared before those go out of scope.
  gEfiShellProtocol = nullptr;
  gEfiShellParametersProtocol = nullptr;
}

}  // namespace
