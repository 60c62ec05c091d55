// What the executor decides before running a line: the first word's kind
// (with the shell library searching files through this shell's own
// protocol record over a mounted volume), script flow commands, the
// "lasterror" text, and the redirection table with its refusal rules as a
// table of command lines.
#include "shell/core/redirection.h"

#include "shell/core/shell_protocol_test.h"
#include "shell/core/command_line.h"
#include "shell/lib/shell_lib.h"

namespace {

// Checks word classification, the last-error text, the redirection parser and the Argv swap
// against a volume backed by a host directory, so a verdict can depend on real file bytes and real
// variables. The Executor fixture mounts that directory as FS0:, makes it current and points the
// shell library at this shell's own protocol record. Tests prepare files and variables first,
// because the parser consults them while it decides. Accepted lines are compared through Plan,
// which flattens a parsed plan into one string; refused lines call the parser directly, since
// there the status and the reason are what counts.
SHELL_STATUS EFIAPI Stub (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

// Root is the host directory behind FS0:, so a file written there with Put is what the shell code
// then finds on the volume, and Exists (Root + ...) sees what the shell code created.
class Executor : public ShellProtocolTest {
 protected:
  void SetUp () override {
    ShellProtocolTest::SetUp ();
    Root = Mount (u"FS0:");
    Enter (u"fs0:\\");
    // The shell library reaches files through this global. TearDown clears it before the base
    // class takes its own set-up down, so the record is not left reachable through it for a later
    // test.
    gEfiShellProtocol = &gShellProtocolRecord;
  }
  void TearDown () override {
    gEfiShellProtocol = nullptr;
    ShellProtocolTest::TearDown ();
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    // Binary mode keeps CR LF and zero bytes as given. The stream is a temporary, so it is flushed
    // and closed at the end of the statement, before any shell code opens the file.
    std::ofstream (Root + "/" + Name, std::ios::binary) << Bytes;
  }
  // The plan as "cut|err=..|out=..|in=..", flags after each name, or
  // "<status>/reason".
  std::string Plan (const char16_t *Line, bool PipeIn = false, bool PipeOut = false) {
    REDIRECTION_PLAN P;
    REDIRECTION_REFUSAL Why = REDIRECTION_REFUSAL::None;
    EFI_STATUS Status = RedirectionParse (Line, PipeIn, PipeOut, &P, &Why);
    if (Status != EFI_SUCCESS) {
      // A failed parse must leave nothing to free, which is why this path returns without
      // RedirectionPlanFree; OutputFile is the sample that is checked.
      EXPECT_EQ (P.OutputFile, nullptr);
      // Only the low byte of the status is printed, which drops the error bit:
      // EFI_INVALID_PARAMETER with SameFile, the fifth enumerator, reads "<2>/4".
      return "<" + std::to_string (Status & 0xFF) + ">/" + std::to_string ((int) Why);
    }
    std::u16string Kept (Line, P.CutAt);
    std::string Out = Narrow (Kept.c_str ());
    // The flags follow the name directly: "+" for append, then "a" for ASCII. "echo hi >a x"
    // therefore gives "out:xa", which is file x in ASCII and not a file called xa, and ">>a x"
    // gives "out:x+a".
    auto Add = [&] (const char *Label, const CHAR16 *Name, bool Variable, bool Append, bool Unicode) {
      if (Name != nullptr) {
        Out += std::string ("|") + Label + (Variable ? "v:" : ":") + Narrow (Name) + (Append ? "+" : "") +
               (Unicode ? "" : "a");
      }
    };
    Add ("err", P.ErrorFile, false, P.ErrorAppend, P.ErrorUnicode);
    // Error and output variables are passed as Unicode, so they never show an "a"; the input
    // variable below shows the parser's own InputUnicode.
    Add ("err", P.ErrorVariable, true, P.ErrorAppend, true);
    Add ("out", P.OutputFile, false, P.OutputAppend, P.OutputUnicode);
    Add ("out", P.OutputVariable, true, P.OutputAppend, true);
    Add ("in", P.InputFile, false, false, P.InputUnicode);
    Add ("in", P.InputVariable, true, false, P.InputUnicode);
    RedirectionPlanFree (&P);
    return Out;
  }
  std::string Root;
};

TEST_F (Executor, FirstWordsAreClassified) {
  ASSERT_EQ (RegisterShellCommand (u"echo", Stub, nullptr, 0, nullptr, FALSE, nullptr, 0), EFI_SUCCESS);
  ASSERT_EQ (mkdir ((Root + "/efi").c_str (), 0755), 0);
  Put ("run.nsh", "echo\r\n");
  Put ("efi/tool.efi", "MZ");
  // An empty file in mixed case: the word "short" must still find it and call it a script, so the
  // verdict rests on the name and not on the contents.
  Put ("Short.NsH", "");
  // tool.efi lies in \efi while the current directory is the root, so the two "tool" rows pass
  // only if the search goes along "path".
  ASSERT_EQ (EnvSetVariable (u"path", u"fs0:\\efi\\", TRUE), EFI_SUCCESS);
  // FS9: is not mounted and still counts as a file system change, because only the form of the
  // word is judged; "a:b:" has a second colon and fails that form. "run" has no suffix and relies
  // on the suffix search.
  struct {
    const char16_t *Word;
    SHELL_OPERATION_TYPE Type;
  } const Rows[] = {
    {u"echo", ShellOperationInternalCommand},
    {u"ECHO", ShellOperationInternalCommand},
    {u"run.nsh", ShellOperationScriptFile},
    {u"run", ShellOperationScriptFile},
    {u"short", ShellOperationScriptFile},
    {u"tool", ShellOperationApplication},
    {u"tool.efi", ShellOperationApplication},
    {u"fs0:", ShellOperationFileSystemChange},
    {u"FS9:", ShellOperationFileSystemChange},
    {u"a:b:", ShellOperationUnknown},
    {u"nothere", ShellOperationUnknown},
    {u"", ShellOperationUnknown},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Narrow (Row.Word));
    EXPECT_EQ (ClassifyCommand (Row.Word), Row.Type);
  }
  BufferToFreeListFree ();
}

TEST_F (Executor, FlowCommandsAndLastError) {
  for (const char16_t *Name : {u"for", u"ENDFOR", u"If", u"else", u"endif", u"goto"}) {
    EXPECT_TRUE (IsScriptFlowCommand (Name)) << Narrow (Name);
  }
  // "fo" and "gotox" show that the whole word must match: neither a beginning of a flow command
  // nor a longer word is enough.
  for (const char16_t *Name : {u"exit", u"fo", u"gotox", u""}) {
    EXPECT_FALSE (IsScriptFlowCommand (Name)) << Narrow (Name);
  }
  EXPECT_EQ (SetLastErrorVariable (0xE), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetEnv (u"lasterror")), "0xE") << "the print engine's hexadecimal is upper case";
  // This second variable is written only while debug code is on, so the expectation depends on the
  // build having it.
  EXPECT_EQ (Narrow (GetEnv (u"debuglasterror")), "0xE");
  // The top bit is set here to show that the 32-bit value is widened without its sign; a
  // sign-extended one would print as 0xFFFFFFFF8000000E.
  EXPECT_EQ (SetLastErrorVariable (0x8000000E), EFI_SUCCESS);
  EXPECT_EQ (Narrow (GetEnv (u"lasterror")), "0x8000000E");
  UINT32 Attributes = 0;
  GetEnvEx (u"lasterror", &Attributes);
  EXPECT_EQ (Attributes, (UINT32) SHELL_ENV_VOLATILE_ATTRIBUTES);
  BufferToFreeListFree ();
}

TEST_F (Executor, RedirectionTokensInTheirOrder) {
  // Twenty tokens, each with its spaces, in the order they are looked for.
  const char *Expected[] = {" 2>>v ", " 1>>v ", " >>v ", " >v ", " 1>>a ", " 1>> ", " >> ", " >>a ", " 1>a ", " >a ",
                            " 2>> ", " 2>v ", " 1>v ", " 2>a ", " 2> ", " 1> ", " > ", " < ", " <a ", " <v "};
  for (UINTN Index = 0; Index < kRedirectionTokenCount; Index++) {
    EXPECT_EQ (Narrow (gRedirectionTokens[Index].Text), Expected[Index]) << Index;
  }
  // Each row is a line and the text Plan must give. In "echo hi > x.txt" the token starts with the
  // space at index 7, so CutAt is 7 and "echo hi" is kept. A caret before a quote keeps it from
  // opening a quoted part, so the ">" after it is seen. A ">" at the very end lacks its trailing
  // space, and " 2>>a " is not in the table, so both stay ordinary text.
  const char *Good[][2] = {
    // Each form
    {"echo hi > x.txt", "echo hi|out:x.txt"},
    {"echo hi 1> x", "echo hi|out:x"},
    {"echo hi >a x", "echo hi|out:xa"},
    {"echo hi 1>a x", "echo hi|out:xa"},
    {"echo hi >> x", "echo hi|out:x+"},
    {"echo hi 1>> x", "echo hi|out:x+"},
    {"echo hi >>a x", "echo hi|out:x+a"},
    {"echo hi 1>>a x", "echo hi|out:x+a"},
    {"echo hi 2> e", "echo hi|err:e"},
    {"echo hi 2>a e", "echo hi|err:ea"},
    {"echo hi 2>> e", "echo hi|err:e+"},
    {"echo hi >v myvar", "echo hi|outv:myvar"},
    {"echo hi 1>v myvar", "echo hi|outv:myvar"},
    {"echo hi >>v myvar", "echo hi|outv:myvar+"},
    {"echo hi 1>>v myvar", "echo hi|outv:myvar+"},
    {"echo hi 2>v e", "echo hi|errv:e"},
    {"echo hi 2>>v e", "echo hi|errv:e+"},
    {"type < in", "type|in:in"},
    {"type <a in", "type|in:ina"},
    {"type <v v1", "type|inv:v1"},
    // Targets
    {"echo hi >v %myvar%", "echo hi|outv:myvar"},
    {"echo hi > \"my file\" 2> e", "echo hi|err:e|out:my file"},
    {"echo hi >   spaced", "echo hi|out:spaced"},
    // Several streams; the line is cut at the first token
    {"type < in > out 2> err", "type|err:err|out:out|in:in"},
    {"type 2> err < in", "type|err:err|in:in"},
    // Not redirections
    {"echo >x", "echo >x"},
    {"echo \"a > b\"", "echo \"a > b\""},
    {"echo ^\"a > b\"", "echo ^\"a|out:b\""},
    {"echo hi >", "echo hi >"},
    {"echo 2>>a e", "echo 2>>a e"},
  };
  for (const auto &Row : Good) {
    SCOPED_TRACE (Row[0]);
    std::u16string Line (Row[0], Row[0] + strlen (Row[0]));
    EXPECT_EQ (Plan (Line.c_str ()), Row[1]);
  }
}

TEST_F (Executor, RedirectionRefusals) {
  Put ("ascii.txt", "abc");
  // The length is given because the text ends in a zero byte that a plain literal would lose. The
  // literal is split because "a" is a hexadecimal digit and would otherwise be read as part of the
  // \xFE escape.
  Put ("ucs2.txt", std::string ("\xFF\xFE" "a\0", 4));
  Put ("empty.txt", "");
  // FALSE makes "keep" non-volatile and TRUE makes "temp" volatile; the rows below use this pair
  // to show that only the first is refused as an output, while reading from it is accepted.
  ASSERT_EQ (EnvSetVariable (u"keep", u"1", FALSE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"temp", u"1", TRUE), EFI_SUCCESS);
  using R = REDIRECTION_REFUSAL;
  // The same token twice gives EFI_NOT_FOUND, but two spellings for one stream, such as " > " and
  // " 1> ", give TargetTaken. File names are compared without case (in.txt and IN.TXT clash),
  // variable names with case (v and V do not). Appending is checked against the form the file
  // already has, so an empty file, a missing one and "nul" accept UCS-2.
  struct {
    const char *Line;
    bool PipeIn, PipeOut;
    EFI_STATUS Status;
    R Why;
  } const Rows[] = {
    {"echo a > x > y", false, false, EFI_NOT_FOUND, R::Redundant},
    {"echo a > x 1> y", false, false, EFI_INVALID_PARAMETER, R::TargetTaken},
    {"echo a >v x >>v y", false, false, EFI_SUCCESS, R::None},  // the second alternative is not looked for
    {"echo a 2> x 2>a y", false, false, EFI_INVALID_PARAMETER, R::TargetTaken},
    {"echo a > ", false, false, EFI_INVALID_PARAMETER, R::EmptyName},
    {"echo a >v %% ", false, false, EFI_INVALID_PARAMETER, R::EmptyName},
    {"type < in.txt > IN.TXT", false, false, EFI_INVALID_PARAMETER, R::SameFile},
    {"type > o 2> O", false, false, EFI_INVALID_PARAMETER, R::SameFile},
    {"echo a >v v 2>v v", false, false, EFI_INVALID_PARAMETER, R::SameVariable},
    {"echo a >v v 2>v V", false, false, EFI_SUCCESS, R::None},
    {"type < in", true, false, EFI_INVALID_PARAMETER, R::PipeInput},
    {"echo a > out", false, true, EFI_INVALID_PARAMETER, R::PipeOutput},
    {"echo a 2> err", true, true, EFI_SUCCESS, R::None},
    {"echo a > f >v v", false, false, EFI_INVALID_PARAMETER, R::FileAndVariable},
    {"echo a >v keep", false, false, EFI_INVALID_PARAMETER, R::NonVolatileTarget},
    {"echo a 2>v keep", false, false, EFI_INVALID_PARAMETER, R::NonVolatileTarget},
    {"echo a >v temp", false, false, EFI_SUCCESS, R::None},
    {"type <v keep", false, false, EFI_SUCCESS, R::None},
    {"connect -r > log", false, false, EFI_INVALID_PARAMETER, R::ConnectRecursive},
    {"connect -r < in", false, false, EFI_SUCCESS, R::None},
    {"echo a >> ascii.txt", false, false, EFI_INVALID_PARAMETER, R::AppendForm},
    {"echo a >>a ascii.txt", false, false, EFI_SUCCESS, R::None},
    {"echo a >> ucs2.txt", false, false, EFI_SUCCESS, R::None},
    {"echo a >>a UCS2.TXT", false, false, EFI_INVALID_PARAMETER, R::AppendForm},
    {"echo a 2>> ascii.txt", false, false, EFI_INVALID_PARAMETER, R::AppendForm},
    {"echo a >> empty.txt", false, false, EFI_SUCCESS, R::None},
    {"echo a >> new.txt", false, false, EFI_SUCCESS, R::None},
    {"echo a >> nul", false, false, EFI_SUCCESS, R::None},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Line);
    std::u16string Line (Row.Line, Row.Line + strlen (Row.Line));
    REDIRECTION_PLAN P;
    R Why = R::None;
    EXPECT_EQ (RedirectionParse (Line.c_str (), Row.PipeIn, Row.PipeOut, &P, &Why), Row.Status);
    EXPECT_EQ ((int) Why, (int) Row.Why);
    // Called for refused rows too, which holds because a failed parse leaves a plan with nothing
    // in it.
    RedirectionPlanFree (&P);
  }
  EXPECT_FALSE (Exists (Root + "/new.txt")) << "checking opens nothing for writing";
  EXPECT_EQ (FileHasUnicodeTag (u"ucs2.txt"), EFI_SUCCESS);
  EXPECT_NE (FileHasUnicodeTag (u"ascii.txt"), EFI_SUCCESS);
  EXPECT_EQ (FileHasUnicodeTag (u"none.txt"), EFI_NOT_FOUND);
  BufferToFreeListFree ();
}

TEST_F (Executor, TagsAndArgvAreWrittenAndPutBack) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ (CreateFile (u"tag.txt", 0, &Handle), EFI_SUCCESS);
  EXPECT_EQ (WriteUnicodeTag (Handle), EFI_SUCCESS);
  // Closed before the host stream reads the file, so that the bytes compared are the finished
  // ones.
  EXPECT_EQ (CloseFile (Handle), EFI_SUCCESS);
  std::ifstream In (Root + "/tag.txt", std::ios::binary);
  std::string Bytes ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  EXPECT_EQ (Bytes, std::string ("\xFF\xFE"));
  EXPECT_EQ (FileHasUnicodeTag (u"tag.txt"), EFI_SUCCESS);
  EXPECT_EQ (WriteUnicodeTag (nullptr), EFI_INVALID_PARAMETER);

  // The command's Argv is freed and the saved one is back.
  CHAR16 *Saved[] = {(CHAR16 *) u"shell"};
  // Saved is an array on the stack holding a literal, so RestoreArgv must free only the pool Argv
  // that SplitCommandLineToArgv made and never the saved one.
  Parameters.Argv = Saved;
  Parameters.Argc = 1;
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  ASSERT_EQ (SplitCommandLineToArgv (u"echo a b", TRUE, &Argv, &Argc), EFI_SUCCESS);
  Parameters.Argv = Argv;
  Parameters.Argc = Argc;
  RestoreArgv (Saved, 1, &Parameters);
  EXPECT_EQ (Parameters.Argv, Saved);
  EXPECT_EQ (Parameters.Argc, 1u);
  // Argv already equals Saved here. Freeing the current Argv without comparing the two would hand
  // the stack array to the pool.
  RestoreArgv (Saved, 1, &Parameters);  // nothing of the command's is left to free
  EXPECT_EQ (Parameters.Argv, Saved);
}

}  // namespace
