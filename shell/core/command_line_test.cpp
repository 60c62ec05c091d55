// The command-line text rules as tables of lines: the escaped searches and
// the pipe test, the comment cut, alias and variable expansion with each
// escape stage, and the Argv split with and without quotes.  Expansion runs
// on the emulated variable store, so the variables are the store's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/machine_test.h"
#include "shell/core/buffer_list.h"
#include "shell/core/command_line.h"
#include "shell/core/env_store.h"
#include "shell/lib/command_lib.h"

namespace {

// Checks the text rules by pushing small lines through each routine and comparing the result as
// narrow text. The fixture brings up the emulated machine, the command library and the variable
// cache for each test and takes them down in reverse. Its two helpers fold a result into one
// string, with a failure as its status number in angle brackets, so good and failing rows share
// one table format. The out-of-pool tests arm a single failing allocation and move it one step
// later on each round, so each round must give either the full result or the clean error.
SHELL_STATUS EFIAPI Stub (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

// Widens byte by byte without decoding, so the table texts have to stay plain ASCII.
std::u16string Wide (const std::string &Text) { return std::u16string (Text.begin (), Text.end ()); }

class CommandLine : public LibraryOnMachine {
 protected:
  // The machine comes first because the library constructor and the cache load run on it. A failed
  // ASSERT here makes gtest skip the test body but still run TearDown.
  void SetUp () override {
    LibraryOnMachine::SetUp ();
    CommandLibConstructor ();
    ASSERT_EQ (EnvCacheLoad (), EFI_SUCCESS);
  }
  void TearDown () override {
    // The loop-variable test leaves its script current. Each call with NULL has to take one script
    // off the stack, or this loop would not end.
    while (CurrentScript () != nullptr) {
      ScriptStackSetCurrent (nullptr);
    }
    BufferToFreeListFree ();
    EnvCacheFree ();
    CommandLibDestructor ();
    LibraryOnMachine::TearDown ();
  }
  int64_t FailAfter = -1;  // >= 0: that many allocations of the expansion succeed, the next fails
  // The expanded form of Line, or "<status>" on failure.
  std::string Expand (const std::string &Line) {
    std::u16string Text = Wide (Line);
    // The size is in bytes, two per character with the NUL included: "ls" takes 6. The text must
    // come from the pool because the expansion frees it and puts a new one in its place. It is
    // copied before the failure is armed, so the count starts with the expansion's own
    // allocations.
    CHAR16 *Pool = (CHAR16 *) PoolAllocCopy ((Text.size () + 1) * 2, Text.c_str ());
    if (FailAfter >= 0) {
      FailAllocations (1, (uint64_t) FailAfter);
    }
    EFI_STATUS Status = ExpandAliasAndVariables (&Pool);
    // Disarms a failure that was not used up, which would otherwise strike a later allocation that
    // has nothing to do with the expansion.
    Fw->Mem.InjectFailureCount = 0;
    if (Status != EFI_SUCCESS) {
      // On failure the line is already freed and the pointer cleared, which is why this path has
      // no PoolFree.
      EXPECT_EQ (Pool, nullptr);
      // The mask drops the error bit at the top of the status and keeps the code:
      // EFI_OUT_OF_RESOURCES becomes "<9>".
      return "<" + std::to_string (Status & 0xFF) + ">";
    }
    std::string Out = Narrow (Pool);
    PoolFree (Pool);
    return Out;
  }
  // The words joined by '|', or "<status>".
  static std::string Split (const std::string &Line, BOOLEAN StripQuotes) {
    std::u16string Text = Wide (Line);
    // Starting values that neither outcome may leave behind, so the failure checks below prove
    // that both outputs were really written.
    CHAR16 **Argv = reinterpret_cast<CHAR16 **> (1);
    UINTN Argc = 99;
    EFI_STATUS Status = SplitCommandLineToArgv (Text.c_str (), StripQuotes, &Argv, &Argc);
    if (Status != EFI_SUCCESS) {
      EXPECT_EQ (Argv, nullptr);
      EXPECT_EQ (Argc, 0u);
      return "<" + std::to_string (Status & 0xFF) + ">";
    }
    // The count in front tells no words, "0:", from a single empty word, "1:".
    std::string Out = std::to_string (Argc) + ":";
    for (UINTN Index = 0; Index < Argc; Index++) {
      Out += (Index ? "|" : "") + Narrow (Argv[Index]);
    }
    FreeCommandLineArgv (Argv, Argc);
    return Out;
  }
};

// One table row; Note goes into the trace so that a failure names its row, and Expected may also
// be a status such as "<2>".
struct LineRow {
  const char *Note;
  const char *Input;
  const char *Expected;
};

TEST_F (CommandLine, TrimmingRemovesOuterSpacesAndTabsOnly) {
  const LineRow Rows[] = {
    {"both ends", " \t ls -b \t", "ls -b"},
    {"inner kept", "a \t b", "a \t b"},
    {"only blanks", " \t\t ", ""},
    {"empty", "", ""},
  };
  for (const LineRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::u16string Text = Wide (Row.Input);
    CHAR16 *Pool = (CHAR16 *) PoolAllocCopy ((Text.size () + 1) * 2, Text.c_str ());
    TrimSpacesAndTabs (&Pool);
    EXPECT_EQ (Narrow (Pool), Row.Expected);
    PoolFree (Pool);
  }
}

TEST_F (CommandLine, EscapedSearchesSkipWhatACaretProtects) {
  // By index the text is a0 ^1 |2 b3 |4 c5 ^6 "7 d8 "9, so the marks at 2 and 7 are protected and
  // the hits are 4 and 9.
  const CHAR16 *Text = u"a^|b|c^\"d\"";
  EXPECT_EQ (FindUnescaped (Text, u"|"), Text + 4);
  EXPECT_EQ (FindUnescaped (Text, u"\""), Text + 9);
  EXPECT_EQ (FindUnescaped (Text, u"x"), nullptr);
  const CHAR16 *First = u"|x";
  EXPECT_EQ (FindUnescaped (First, u"|"), First) << "nothing precedes the first character";
}

TEST_F (CommandLine, FirstOfCharsStepsOverEscapePairs) {
  // The pairs are 1-2 and 4-5, which leaves the space at 6 free. FindUnescaped looks only at the
  // one character before a match, so it would take that same space for escaped.
  const CHAR16 *Text = u"a^ b^^ c";
  // "^ " is skipped as a pair; "^^" too, so the space after it counts.
  EXPECT_EQ (FindFirstOfChars (Text, u" ", u'^'), Text + 6);
  const CHAR16 *None = u"abc^";
  EXPECT_EQ (FindFirstOfChars (None, u" ", u'^'), None + 4) << "a trailing escape ends the walk at the NUL";
  EXPECT_EQ (*FindFirstOfChars (u"", u" ", u'^'), 0);
}

TEST_F (CommandLine, PipesAreFoundOutsideQuotesOnly) {
  // Only a closed pair of quotes hides a pipe: with the closing quote missing, or the opening one
  // escaped, the '|' counts.
  struct {
    const char *Note;
    const char16_t *Line;
    bool Pipe;
  } const Rows[] = {
    {"plain", u"ls | more", true},
    {"none", u"ls -b", false},
    {"escaped", u"echo a^|b", false},
    {"quoted", u"echo \"a|b\"", false},
    {"quoted then real", u"echo \"a|b\" | more", true},
    {"before the quote", u"echo a | more \"x\"", true},
    {"two quoted regions", u"echo \"a\" \"b|c\" d", false},
    {"after two quoted regions", u"echo \"a\" \"b\" |c", true},
    {"unclosed quote counts", u"echo \"a|b", true},
    {"escaped quote does not open", u"echo ^\"a|b", true},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ ((bool) LineHasPipe (Row.Line), Row.Pipe);
  }
}

TEST_F (CommandLine, CommentCutKeepsEscapedHashesAndIgnoresQuotes) {
  // The cut does not trim, so the blank before the '#' stays. Cutting inside quotes leaves the
  // opening quote unbalanced, which the split would later refuse.
  const LineRow Rows[] = {
    {"escaped kept for later stages", "echo ^#x # rest", "echo ^#x "},
    {"plain", "echo a#b", "echo a"},
    {"quotes do not protect", "echo \"a#b\"", "echo \"a"},
    {"whole line", "# only", ""},
    {"none", "ls", "ls"},
  };
  for (const LineRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    std::u16string Text = Wide (Row.Input);
    // The cut writes into the string's own buffer and its size() stays the old one, so the result
    // is read through c_str (), which stops at the new NUL.
    StripCommandLineComment (Text.data ());
    EXPECT_EQ (Narrow (Text.c_str ()), Row.Expected);
  }
}

TEST_F (CommandLine, ExpansionFollowsEveryEscapeStage) {
  ASSERT_EQ (EnvSetVariable (u"path", u"fs0:\\efi", TRUE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"cwd", u"fs0:\\", TRUE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"Up", u"UPPER", TRUE), EFI_SUCCESS);
  // An undefined mark is removed only if it has the form of a name: "%undefined_1%" goes, while
  // "%1abc%" and "%a b%" stay. Removal leaves the blanks around it, hence two spaces before UPPER,
  // but the finished line is trimmed, hence "echo" without its last space.
  const LineRow Rows[] = {
    // Variables
    {"a value", "echo %path%", "echo fs0:\\efi"},
    {"twice", "echo %cwd%%cwd%", "echo fs0:\\fs0:\\"},
    {"escaped marks", "echo ^%path^%", "echo %path%"},
    {"names are case-sensitive", "echo %PATH% %Up%", "echo  UPPER"},
    {"undefined removed", "echo %undefined_1%", "echo"},
    {"percent pair kept", "echo %%", "echo %%"},
    {"digit first kept", "echo %1abc%", "echo %1abc%"},
    {"no closing mark", "echo 100% sure", "echo 100% sure"},
    {"not a name kept", "echo %a b%", "echo %a b%"},
    // Quotes
    {"inside quotes", "echo \"%cwd%\"", "echo \"fs0:\\\""},
    {"undefined inside quotes", "echo \"%nothere%\"", "echo \"\""},
    {"quote between the marks", "echo %a\"b%", "echo %a\"b%"},
    {"unclosed quote before the marks", "echo \"abc %x%", "echo \"abc %x%"},
    // Other escapes pass through to the split
    {"hash escape kept", "echo ^#", "echo ^#"},
    {"caret space kept", "echo a^ b", "echo a^ b"},
    // Help shortcut
    {"help", "cp -? x", "help cp -? x"},
    {"help on a later word", "ls -r -?", "help ls -r -?"},
    {"not a word start", "echo a-?b", "echo a-?b"},
    {"quoted word start", "echo \"-?\"", "help echo \"-?\""},
    // Trimming
    {"blank", "   ", ""},
    {"trimmed", "  ls  ", "ls"},
  };
  for (const LineRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (Expand (Row.Input), Row.Expected);
  }
}

TEST_F (CommandLine, ValuesThatBringInOtherNamesNeverOutgrowTheBuffer) {
  // Each value names the next variable many times over: the line grows on
  // every pass, far beyond what the original line's marks would size.
  std::u16string Big;
  // The sizes, traced: the line has 14 characters, three values of 600 make it 1805, and the 600
  // "%b%" marks in them, at 10 characters each, make it 6005.
  for (int Index = 0; Index < 200; Index++) {
    Big += u"%b%";
  }
  ASSERT_EQ (EnvSetVariable (u"a", Big.c_str (), TRUE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"b", u"0123456789", TRUE), EFI_SUCCESS);
  std::string Expected = "echo ";
  for (int Index = 0; Index < 3 * 200; Index++) {
    Expected += "0123456789";
  }
  EXPECT_EQ (Expand ("echo %a%%a%%a%"), Expected);
}

TEST_F (CommandLine, AliasReplacesOnlyTheFirstWordAndNeverACommand) {
  // SetAlias takes the replacement first and the alias name second: here "dir" stands for "ls".
  ASSERT_EQ (SetAlias (u"ls", u"dir", FALSE, TRUE), EFI_SUCCESS);
  ASSERT_EQ (SetAlias (u"echo alias", u"echo", FALSE, TRUE), EFI_SUCCESS);
  ASSERT_EQ (SetAlias (u"set -v x", u"sx", FALSE, TRUE), EFI_SUCCESS);
  // The name only has to be known, the handler is not run. Without this registration the alias set
  // above would turn "echo x" into "echo alias x".
  ASSERT_EQ (RegisterShellCommand (u"echo", Stub, nullptr, 0, nullptr, FALSE, nullptr, 0), EFI_SUCCESS);
  const LineRow Rows[] = {
    {"alias with arguments", "dir -b fs0:", "ls -b fs0:"},
    {"alias names fold to lower case", "DIR", "ls"},
    {"not a later word", "echo dir", "echo dir"},
    {"a registered command wins", "echo x", "echo x"},
    {"alias text with spaces", "sx 1", "set -v x 1"},
  };
  for (const LineRow &Row : Rows) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (Expand (Row.Input), Row.Expected);
  }
}

TEST_F (CommandLine, ScriptLoopVariablesAreReplacedInListOrder) {
  // The test frees none of these pool blocks itself; it leaves the script current for TearDown to
  // unwind.
  ScriptFile *Script = (ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile));
  ListHeadInit (&Script->Lines);
  ListHeadInit (&Script->SubstitutionItems);
  for (const auto &Pair : {std::pair<const char16_t *, const char16_t *>{u"%a", u"one"}, {u"%b", u"%a"}}) {
    SCRIPT_SUBSTITUTION *Item = (SCRIPT_SUBSTITUTION *) PoolAllocZeroed (sizeof (SCRIPT_SUBSTITUTION));
    Item->FindText = (CHAR16 *) PoolAllocCopy (StrSize (Pair.first), Pair.first);
    Item->ReplacementText = (CHAR16 *) PoolAllocCopy (StrSize (Pair.second), Pair.second);
    // The tail insert makes the list order %a, then %b. The other way round, the "%a" brought in
    // by %b would be replaced as well, giving "echo one one %a".
    ListInsertAtTail (&Script->SubstitutionItems, &Item->Link);
  }
  ASSERT_EQ (ScriptStackSetCurrent (Script), Script);
  // %b becomes "%a" after %a was replaced, so it stays; "^%a" is escaped.
  EXPECT_EQ (Expand ("echo %a %b ^%a"), "echo one %a %a");
}

TEST_F (CommandLine, ExpansionOutOfPoolFreesTheLine) {
  ASSERT_EQ (EnvSetVariable (u"v", u"value", TRUE), EFI_SUCCESS);
  size_t Failed = 0;
  // Round After lets that many allocations succeed and fails the next. Once After reaches the
  // number the expansion makes, the failure no longer strikes and the full line comes back.
  for (uint64_t After = 0; After < 16; After++) {
    SCOPED_TRACE (After);
    FailAfter = (int64_t) After;
    std::string Out = Expand ("echo %v% -?");
    EXPECT_TRUE (Out == "<9>" || Out == "help echo value -?") << Out;
    Failed += Out == "<9>";
    BufferToFreeListFree ();
  }
  // Guards the sweep itself: if the failure never struck, each round would return the full line
  // and the check above would still pass.
  EXPECT_GE (Failed, 5u) << "every allocation of the expansion is reached";
}

TEST_F (CommandLine, SplitHonoursQuotesAndEscapes) {
  // A '^' at the very end has no character to keep and simply vanishes, so "a^" gives "a". Empty
  // quotes still make a word, so "a "" b" has three.
  const LineRow Stripped[] = {
    {"quoted word and escaped space", "a \"b c\" d^ e", "3:a|b c|d e"},
    {"quotes inside a word", "x\"y z\"w", "1:xy zw"},
    {"escaped quote does not open", "a ^\"b c", "3:a|\"b|c"},
    {"caret pair", "a^^b", "1:a^b"},
    {"escaped hash", "a ^#", "2:a|#"},
    {"empty quotes are a word", "a \"\" b", "3:a||b"},
    {"tabs are ordinary characters", "a\tb c", "2:a\tb|c"},
    {"outer blanks", "  a  b  ", "2:a|b"},
    {"blanks only", "   ", "0:"},
    {"empty", "", "0:"},
    {"unclosed quote", "a \"b", "<2>"},
    {"unclosed first word", "\"a b", "<2>"},
    {"trailing caret", "a^", "1:a"},
  };
  for (const LineRow &Row : Stripped) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (Split (Row.Input, TRUE), Row.Expected);
  }
  const LineRow Kept[] = {
    {"quotes kept", "t.nsh a \"b c\"", "3:t.nsh|a|\"b c\""},
    {"escaped quote loses its caret", "a ^\"b", "2:a|\"b"},
  };
  for (const LineRow &Row : Kept) {
    SCOPED_TRACE (Row.Note);
    EXPECT_EQ (Split (Row.Input, FALSE), Row.Expected);
  }
  CHAR16 **Argv = nullptr;
  UINTN Argc = 1;
  // A NULL text counts as an empty line and not as an error; Argc starts at 1 to show that the 0
  // is written.
  EXPECT_EQ (SplitCommandLineToArgv (nullptr, TRUE, &Argv, &Argc), EFI_SUCCESS);
  EXPECT_EQ (Argc, 0u);
}

TEST_F (CommandLine, SplitOutOfPoolReturnsNothing) {
  for (uint64_t After = 0; After < 6; After++) {
    SCOPED_TRACE (After);
    FailAllocations (1, After);
    std::string Out = Split ("a \"b c\" d", TRUE);
    EXPECT_TRUE (Out == "<9>" || Out == "3:a|b c|d") << Out;
    Fw->Mem.InjectFailureCount = 0;
  }
}

TEST_F (CommandLine, NextWordReportsItsFailures) {
  // Room for seven characters and the NUL.
  CHAR16 Word[8];
  const CHAR16 *Cursor = u"  ";
  EXPECT_EQ (NextCommandWord (TRUE, sizeof (Word), Word, &Cursor), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Cursor, nullptr);
  // The cursor is NULL after the first failure, and calling again with it reports the same status
  // instead of reading through it.
  EXPECT_EQ (NextCommandWord (TRUE, sizeof (Word), Word, &Cursor), EFI_INVALID_PARAMETER);
  Cursor = u"\"ab";
  EXPECT_EQ (NextCommandWord (TRUE, sizeof (Word), Word, &Cursor), EFI_NOT_FOUND);
  EXPECT_EQ (Cursor, nullptr);
  const CHAR16 *Long = u"abcdefghij k";
  Cursor = Long;
  EXPECT_EQ (NextCommandWord (TRUE, sizeof (Word), Word, &Cursor), EFI_BUFFER_TOO_SMALL);
  // The cursor stays put, so a caller can try the same word again with a larger buffer.
  EXPECT_EQ (Cursor, Long);
  // The word with its quotes has exactly seven characters and fills the buffer. The cursor stops
  // at the blank after it, which the next call skips.
  Cursor = u" ab\"c d\" e";
  EXPECT_EQ (NextCommandWord (FALSE, sizeof (Word), Word, &Cursor), EFI_SUCCESS);
  EXPECT_EQ (Narrow (Word), "ab\"c d\"");
  EXPECT_EQ (Narrow (Cursor), " e");
}

}  // namespace
