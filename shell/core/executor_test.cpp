// The executor on a mounted volume with the shell's strings and small test
// commands: redirection checked byte for byte, the refusals and their
// messages, pipes through memory files (quotes and escapes kept, variables
// expanded once), "lasterror", images started with their own parameters
// (a driver refused), and scripts: arguments, echo, labels, line numbers,
// the over-long and overflowing lines, a script redirected onto itself,
// exit /b and Ctrl-C.  After every line the system table's consoles are the
// console's again and its CRC is right.
#include "shell/core/executor.h"

#include "platform/console/console.h"
#include "platform/hii/hii.h"
#include "foundation/hii/hii_lib.h"
#include "shell/core/command_line.h"
#include "shell/core/execute.h"
#include "shell/core/file_adapters.h"
#include "shell/core/redirection.h"
#include "shell/core/script_runner.h"
#include "shell/core/shell_protocol_test.h"
#include "shell/core/shell_strings.h"
#include "shell/lib/shell_lib.h"
#include "uefi/guids.h"

namespace {

// ---- test commands ----

// Prints its words with single spaces, as echo would.
SHELL_STATUS EFIAPI EchoCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The switch counts only as the sole argument, so "echo -off x" prints "-off x". The echo state
  // it clears is global and outlives the command.
  if (gEfiShellParametersProtocol->Argc == 2 && StrCompare (gEfiShellParametersProtocol->Argv[1], u"-off") == 0) {
    ShellCommandSetEchoState (FALSE);
    return SHELL_SUCCESS;
  }
  std::u16string Text;
  // Argv[0] is the command itself, so the words start at 1.
  for (UINTN Index = 1; Index < gEfiShellParametersProtocol->Argc; Index++) {
    Text += (Index > 1 ? u" " : u"") + std::u16string ((const char16_t *) gEfiShellParametersProtocol->Argv[Index]);
  }
  // The text goes in as an argument of %s, never as the format, so a percent sign in a word is
  // printed as it stands: "echo ^%x^%" must come out as "%x%".
  ShellPrintAt (-1, -1, u"%s\r\n", Text.c_str ());
  return SHELL_SUCCESS;
}

// Prints every word in brackets.
SHELL_STATUS EFIAPI ArgsCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  for (UINTN Index = 1; Index < gEfiShellParametersProtocol->Argc; Index++) {
    ShellPrintAt (-1, -1, u"[%s]", gEfiShellParametersProtocol->Argv[Index]);
  }
  ShellPrintAt (-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

// Reads the standard input to its end in pieces of 64 bytes. A read error ends the data just as an
// empty read does, so callers get what came before it and cannot tell the two apart.
std::vector<uint8_t> StdInBytes () {
  std::vector<uint8_t> All;
  for (;;) {
    uint8_t Chunk[64];
    // ReadFile takes the room in Size and returns the bytes read in it, so it must be set anew for
    // every round.
    UINTN Size = sizeof (Chunk);
    if (EFI_ERROR (gEfiShellProtocol->ReadFile (gEfiShellParametersProtocol->StdIn, &Size, Chunk)) || Size == 0) {
      return All;
    }
    All.insert (All.end (), Chunk, Chunk + Size);
  }
}

// Prints the bytes of its standard input in hexadecimal.
SHELL_STATUS EFIAPI OdCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  for (uint8_t Byte : StdInBytes ()) {
    ShellPrintAt (-1, -1, u"%02x ", Byte);
  }
  ShellPrintAt (-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

// Prints its UCS-2 standard input back (without the tag).
SHELL_STATUS EFIAPI CatCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  std::vector<uint8_t> Bytes = StdInBytes ();
  std::u16string Text;
  // Two bytes make one character, low byte first: FF FE gives 0xFEFF. That value is dropped at
  // offset 0 only, and an odd last byte is ignored.
  for (size_t At = 0; At + 1 < Bytes.size (); At += 2) {
    char16_t C = (char16_t) (Bytes[At] | (Bytes[At + 1] << 8));
    if (!(At == 0 && C == 0xFEFF)) {
      Text.push_back (C);
    }
  }
  ShellPrintAt (-1, -1, u"%s", Text.c_str ());
  return SHELL_SUCCESS;
}

// Registered under three names, "fail", "quietfail" and "goto", so that different outcomes come
// from the name or the registration and not from the handler.
SHELL_STATUS EFIAPI FailCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_INVALID_PARAMETER; }

SHELL_STATUS EFIAPI ExitScriptCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // TRUE limits the exit to the running script; the 5 has to turn up as "lasterror" 0x5 in the
  // script that called it.
  RequestShellExit (TRUE, 5);
  return SHELL_SUCCESS;
}

// A global, so SetUp must zero it before each test.
int gTicks = 0;
// Counts its runs; the third one presses Ctrl-C.
SHELL_STATUS EFIAPI TickCommand (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (++gTicks == 3) {
    gBS->SignalEvent (gShellProtocolRecord.ExecutionBreak);
  }
  return SHELL_SUCCESS;
}

// An application that prints what it was started with.
EFI_STATUS EFIAPI AppEntry (EFI_HANDLE Image, EFI_SYSTEM_TABLE *) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  // Both protocols are taken from the image's own handle and not from the shell's global pointers;
  // this shows that the executor gave the image parameters of its own.
  gBS->HandleProtocol (Image, &gEfiShellParametersProtocolGuid, (VOID **) &Parameters);
  gBS->HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded);
  std::u16string Text = u"app";
  // Starts at 0, unlike the commands above, so that the path the image was found under is printed
  // too.
  for (UINTN Index = 0; Parameters != nullptr && Index < Parameters->Argc; Index++) {
    Text += u" [" + std::u16string ((const char16_t *) Parameters->Argv[Index]) + u"]";
  }
  Text += u" options=" + std::u16string ((const char16_t *) Loaded->LoadOptions) + u"\r\n";
  // WriteFile counts bytes: two for each character, without the ending NUL. Writing through
  // Parameters->StdOut makes the text follow a redirection of the image.
  UINTN Size = Text.size () * 2;
  gShellProtocolRecord.WriteFile (Parameters->StdOut, &Size, (VOID *) Text.c_str ());
  // A first argument beginning with x makes the image fail, so one entry point serves both
  // outcomes.
  return Parameters->Argc > 1 && Parameters->Argv[1][0] == u'x' ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Counts matches that may overlap, since the search goes on one character after each hit: "aa" is
// found twice in "aaa".
size_t Count (const std::string &Text, const std::string &Part) {
  size_t Found = 0;
  for (size_t At = Text.find (Part); At != std::string::npos; At = Text.find (Part, At + 1)) {
    Found++;
  }
  return Found;
}

// ---- the fixture ----

class ExecutorTest : public ShellProtocolTest {
 protected:
  void SetUp () override {
    ShellProtocolTest::SetUp ();
    // The string database and the pointers to it are global. They are cleared together, before
    // ShellStringsRegister, so that nothing from an earlier test is used.
    hii::Reset ();
    gHiiDatabase = nullptr;
    gHiiString = nullptr;
    gHiiConfigRouting = nullptr;
    Console.Install (*Fw);
    Root = Mount (u"FS0:");
    Enter (u"fs0:\\");
    Parameters.StdOut = &StdOutFile;
    Parameters.StdErr = &StdErrFile;
    gEfiShellProtocol = &gShellProtocolRecord;
    gEfiShellParametersProtocol = &Parameters;
    ASSERT_EQ (ShellStringsRegister (Fw->HostImage), EFI_SUCCESS);
    // A plain event without a notify function: it can be signalled and checked but runs no code
    // itself. It stands for Ctrl-C.
    ASSERT_EQ (gBS->CreateEvent (0, 0, nullptr, nullptr, &gShellProtocolRecord.ExecutionBreak), EFI_SUCCESS);
    gTicks = 0;
    // The flag decides whether a command's status reaches "lasterror". "goto" has the same handler
    // and flag as "quietfail", so its different result rests on its name alone.
    struct {
      const char16_t *Name;
      SHELL_RUN_COMMAND Handler;
      BOOLEAN CanSetLastError;
    } const Commands[] = {
      {u"echo", EchoCommand, FALSE}, {u"args", ArgsCommand, FALSE},       {u"od", OdCommand, TRUE},
      {u"cat", CatCommand, TRUE},    {u"fail", FailCommand, TRUE},        {u"quietfail", FailCommand, FALSE},
      {u"goto", FailCommand, FALSE}, {u"exitb", ExitScriptCommand, TRUE}, {u"tick", TickCommand, FALSE},
    };
    for (const auto &C : Commands) {
      ASSERT_EQ (RegisterShellCommand (C.Name, C.Handler, nullptr, 0, nullptr, C.CanSetLastError, nullptr, 0),
                 EFI_SUCCESS);
    }
    // Both names start AppEntry; they differ in the second value, and the one with 11 must be
    // refused as no application.
    Fw->Builtins["app.efi"] = {AppEntry, 10};
    Fw->Builtins["drv.efi"] = {AppEntry, 11};
    // Taken after Console.Install, so these are the values of the test console. Run compares
    // against them after every line.
    Crc = gST->Hdr.CRC32;
    ConOut = gST->ConOut;
    ConIn = gST->ConIn;
    StdErr = gST->StdErr;
  }
  void TearDown () override {
    gBS->CloseEvent (gShellProtocolRecord.ExecutionBreak);
    gShellProtocolRecord.ExecutionBreak = nullptr;
    ShellStringsUnregister ();
    // Each call takes one script off the stack, so the loop also clears nested scripts that a
    // failed test left behind.
    while (CurrentScript () != nullptr) {
      ScriptStackSetCurrent (nullptr);
    }
    ShellExitRequestClear ();
    ShellCommandSetEchoState (TRUE);
    gEfiShellParametersProtocol = nullptr;
    gEfiShellProtocol = nullptr;
    ShellProtocolTest::TearDown ();
  }

  // Runs Line; returns the console's text for it, with the executor's
  // status in *Status.  Every line must put the consoles back.
  std::string Run (const char16_t *Line, EFI_STATUS *Status = nullptr, EFI_STATUS *CommandStatus = nullptr) {
    // The transcript keeps growing over the whole test; its length here marks where this line's
    // own output starts.
    size_t Before = Console.Transcript.size ();
    EFI_STATUS Result = CommandLineExecutor ((const CHAR16 *) Line, CommandStatus);
    if (Status != nullptr) {
      *Status = Result;
    }
    BufferToFreeListFree ();
    // These checks also hold for refused and failing lines, where some streams may already have
    // been replaced when the error came.
    EXPECT_EQ (gST->ConOut, ConOut);
    EXPECT_EQ (gST->ConIn, ConIn);
    EXPECT_EQ (gST->StdErr, StdErr);
    EXPECT_EQ (gST->Hdr.CRC32, Crc);
    EXPECT_EQ (Parameters.StdOut, (SHELL_FILE_HANDLE) &StdOutFile);
    EXPECT_EQ (Parameters.StdIn, (SHELL_FILE_HANDLE) &gFakeStdIn);
    EXPECT_TRUE (IsListEmpty (ShellSplitList ()));
    std::u16string Text = Console.Transcript.substr (Before);
    std::string Out;
    for (char16_t C : Text) {
      // Carriage returns are dropped, so tests expect "\n" where the shell printed "\r\n". A
      // character outside ASCII becomes '?'.
      if (C != u'\r') {
        Out.push_back (C < 0x80 ? (char) C : '?');
      }
    }
    return Out;
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next Run. Binary mode keeps "\r\n" as given.
    std::ofstream (Root + "/" + Name, std::ios::binary) << Bytes;
  }
  // A missing file gives an empty string just like an empty one, so absence has to be checked with
  // Exists.
  std::string Get (const std::string &Name) {
    std::ifstream In (Root + "/" + Name, std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  }
  // Builds the expected bytes of a tagged UCS-2 file from ASCII text: "hi" becomes FF FE 68 00 69
  // 00, and "" is the tag alone.
  static std::string Ucs2 (const std::string &Text) {
    std::string Out = "\xFF\xFE";
    for (char C : Text) {
      Out.push_back (C);
      Out.push_back (0);
    }
    return Out;
  }
  std::string Variable (const char16_t *Name) {
    const CHAR16 *Value = GetEnv ((const CHAR16 *) Name);
    std::string Out = Value == nullptr ? "<none>" : Narrow (Value);
    BufferToFreeListFree ();
    return Out;
  }

  console::Console Console;
  // The host directory behind FS0:. Put and Get use it directly, so file contents are checked
  // without going through the shell's own file code.
  std::string Root;
  UINT32 Crc = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = nullptr, *StdErr = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = nullptr;
};

// ---- redirection ----

TEST_F (ExecutorTest, OutputRedirectionWritesTheFilesByteForByte) {
  EXPECT_EQ (Run (u"echo hi > x"), "");
  // The length is given because the literal holds NULs: two bytes of tag and four characters of
  // two bytes make 10.
  EXPECT_EQ (Get ("x"), std::string ("\xFF\xFE" "h\0i\0\r\0\n\0", 10));
  EXPECT_EQ (Run (u"echo there >> x"), "");
  // One tag for both lines: appending must not write a second one in the middle of the file.
  EXPECT_EQ (Get ("x"), Ucs2 ("hi\r\nthere\r\n"));
  EXPECT_EQ (Run (u"echo hi >a y"), "");
  EXPECT_EQ (Get ("y"), "hi\r\n");
  EXPECT_EQ (Run (u"echo more >>a y"), "");
  EXPECT_EQ (Get ("y"), "hi\r\nmore\r\n");
  // A fresh ">" empties the file first.
  EXPECT_EQ (Run (u"echo new 1> x"), "");
  // The new text is 12 bytes and the old one 24, so a file that was not emptied would show the
  // rest of the old text here.
  EXPECT_EQ (Get ("x"), Ucs2 ("new\r\n"));
  // ">>" onto an empty file writes the tag; the NUL device takes anything
  // and no file of that name appears.
  Put ("empty", "");
  EXPECT_EQ (Run (u"echo e >> empty"), "");
  EXPECT_EQ (Get ("empty"), Ucs2 ("e\r\n"));
  EXPECT_EQ (Run (u"echo gone > nul"), "");
  EXPECT_FALSE (Exists (Root + "/nul"));
  EXPECT_EQ (Run (u"echo \"a > b\""), "a > b\n");
  // Without a blank after it, ">x" is no redirection token but an ordinary word.
  EXPECT_EQ (Run (u"echo >x"), ">x\n");
}

TEST_F (ExecutorTest, RefusedRedirectionsSayWhyAndRunNothing) {
  Put ("ascii", "plain\r\n");
  Put ("in.txt", Ucs2 ("data"));
  // FALSE makes this a stored variable and not a volatile one, which ">v" must refuse to
  // overwrite.
  ASSERT_EQ (EnvSetVariable (u"keep", u"stored", FALSE), EFI_SUCCESS);
  // The same token twice ("> x > y") is reported as redundant with Not Found, while two different
  // tokens for one stream ("> x 1> y") are an invalid plan. The expected text holds no command
  // output, so it also proves that the command did not run.
  struct {
    const char16_t *Line;
    const char *Message;
    EFI_STATUS Status;
  } const Rows[] = {
    {u"echo hi >> ascii", "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", EFI_INVALID_PARAMETER},
    {u"echo a > x > y", "Redundant redirection specified.\nCommand Error Status: Not Found\n", EFI_NOT_FOUND},
    {u"echo a > x 1> y", "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", EFI_INVALID_PARAMETER},
    {u"cat < in.txt > in.txt", "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n",
     EFI_INVALID_PARAMETER},
    {u"echo hi >v keep", "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", EFI_INVALID_PARAMETER},
    {u"echo hi > nodir\\x", "Unable to redirect file.\nCommand Error Status: Not Found\n", EFI_NOT_FOUND},
    {u"cat <v missing", "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n", EFI_INVALID_PARAMETER},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Narrow ((const CHAR16 *) Row.Line));
    EFI_STATUS Status = EFI_SUCCESS;
    EXPECT_EQ (Run (Row.Line, &Status), Row.Message);
    EXPECT_EQ (Status, Row.Status);
  }
  EXPECT_EQ (Get ("ascii"), "plain\r\n");
  EXPECT_EQ (Get ("in.txt"), Ucs2 ("data"));
  // Neither x nor y may exist, although both were valid targets: the plan is judged as a whole
  // before the first file is opened.
  EXPECT_FALSE (Exists (Root + "/x"));
  EXPECT_FALSE (Exists (Root + "/y"));
  EXPECT_EQ (Variable (u"keep"), "stored");
}

TEST_F (ExecutorTest, VariablesAndFilesFeedStandardInputAndTakeOutput) {
  EXPECT_EQ (Run (u"echo hi >v myvar"), "");
  // Closing the variable's file drops the value's last line break.
  EXPECT_EQ (Variable (u"myvar"), "hi");
  EXPECT_EQ (Run (u"echo more >>v myvar"), "");
  // The first value lost its line break when its file was closed, so the appended text joins
  // directly: "hi" and "more" give "himore".
  EXPECT_EQ (Variable (u"myvar"), "himore");
  EXPECT_EQ (Run (u"cat <v myvar"), "himore");
  Put ("in.txt", Ucs2 ("from a file\r\n"));
  EXPECT_EQ (Run (u"cat < in.txt"), "from a file\n");
  Put ("in.asc", "ab");
  // The ASCII wrapper widens the bytes behind the tag.
  EXPECT_EQ (Run (u"od <a in.asc"), "FF FE 61 00 62 00 \n");
  // Only standard error is redirected, so echo's output still reaches the console. The file is
  // created all the same and holds nothing but the tag.
  EXPECT_EQ (Run (u"echo err 2> e.txt"), "err\n");
  EXPECT_EQ (Get ("e.txt"), Ucs2 (""));
}

// ---- pipes ----

TEST_F (ExecutorTest, PipesCarryOutputThroughMemoryFiles) {
  // The memory file begins with the tag like a file on disk. With "|a" below, the tag and the high
  // bytes are gone and 10 bytes become 4.
  EXPECT_EQ (Run (u"echo hi | od"), "FF FE 68 00 69 00 0D 00 0A 00 \n");
  EXPECT_EQ (Run (u"echo hi |a od"), "68 69 0D 0A \n");
  EXPECT_EQ (Run (u"echo one | cat | cat"), "one\n");
  // Quoted and escaped bars are text.
  EXPECT_EQ (Run (u"echo \"a|b\" | cat"), "a|b\n");
  EXPECT_EQ (Run (u"echo a^|b | cat"), "a|b\n");
  // The line is expanded once: an escaped name stays a name, and a value
  // that comes out as another variable's name is not expanded again.
  ASSERT_EQ (EnvSetVariable (u"y", u"deep", TRUE), EFI_SUCCESS);
  // The value holds escaped percent signs, so expanding %x% gives ^%y^% and the output must be
  // "%y%". A second expansion, for instance one per stage, would print "deep".
  ASSERT_EQ (EnvSetVariable (u"x", u"^%y^%", TRUE), EFI_SUCCESS);
  EXPECT_EQ (Run (u"echo ^%x^% | cat"), "%x%\n");
  EXPECT_EQ (Run (u"echo %x% | cat"), "%y%\n");
  // A stage may still redirect what the pipe does not carry.
  EXPECT_EQ (Run (u"echo hi | cat > p.txt"), "");
  EXPECT_EQ (Get ("p.txt"), Ucs2 ("hi\r\n"));
}

TEST_F (ExecutorTest, UnknownStagesAndBadPipesAreReported) {
  const std::string NotRecognized =
      "'nosuch' is not recognized as an internal or external command, operable program, or script file.\n";
  EFI_STATUS Status = EFI_SUCCESS;
  // An unknown first stage stops the line before the second one runs, so no "x" is printed.
  EXPECT_EQ (Run (u"nosuch | echo x", &Status), NotRecognized);
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  EXPECT_EQ (Variable (u"lasterror"), "0xE");
  // The last stage is found only when it runs: the first has run by then.
  EXPECT_EQ (Run (u"echo a > first.txt | nosuch", &Status), "Unable to redirect file.\nCommand Error Status: "
                                                             "Invalid Parameter\nInvalid use of pipe (|).\n");
  // The first stage has run, but its "a" went into the memory file and so never shows on the
  // console.
  EXPECT_EQ (Run (u"echo a | nosuch", &Status), NotRecognized);
  EXPECT_EQ (Run (u"echo a |", &Status), "Invalid use of pipe (|).\n");
  EXPECT_EQ (Status, EFI_INVALID_PARAMETER);
}

// ---- classification, status, images ----

TEST_F (ExecutorTest, StatusesReachLastErrorAsTheRegistrationSays) {
  EFI_STATUS Status = EFI_SUCCESS, CommandStatus = 0;
  EXPECT_EQ (Run (u"fail", &Status, &CommandStatus), "");
  EXPECT_EQ (Status, EFI_SUCCESS);  // a command's own failure is not the executor's
  // The command's 2 comes back with the top bit set, which equals EFI_INVALID_PARAMETER, while
  // "lasterror" shows the bare 0x2.
  EXPECT_EQ (CommandStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ (Variable (u"lasterror"), "0x2");
  EXPECT_EQ (Run (u"echo x"), "x\n");
  // echo is registered without the right to set "lasterror", so its success leaves the earlier 0x2
  // in place.
  EXPECT_EQ (Variable (u"lasterror"), "0x2");
  EXPECT_EQ (Run (u"quietfail"), "");
  EXPECT_EQ (Variable (u"lasterror"), "0x2");
  EXPECT_EQ (Run (u"goto nowhere", &Status), "Command Error Status: Aborted\n");
  EXPECT_EQ (Status, EFI_ABORTED);  // a flow command's failure aborts
  EXPECT_EQ (Run (u"nosuch"),
             "'nosuch' is not recognized as an internal or external command, operable program, or script file.\n");
  EXPECT_EQ (Variable (u"lasterror"), "0xE");
  EXPECT_EQ (Run (u"fs9:", &Status), "'fs9:' is not a valid mapping.\n");
  // FS0: is mapped, but with a further word behind it the whole text is taken as the mapping's
  // name and refused.
  EXPECT_EQ (Run (u"fs0: x", &Status), "'fs0: x' is not a valid mapping.\n");
  // A directory that exists is still not something to run, so its name must give the same message
  // as an unknown word.
  ASSERT_EQ (mkdir ((Root + "/sub").c_str (), 0755), 0);
  EXPECT_EQ (Run (u"sub"), "'sub' is not recognized as an internal or external command, operable program, or "
                           "script file.\n");
  // The escaped # begins a word and is kept as text; the plain one starts a comment, and the rest
  // of the line is dropped.
  EXPECT_EQ (Run (u"echo ^#x # rest"), "#x\n");
}

TEST_F (ExecutorTest, ImagesGetTheirOwnParametersAndDriversAreRefused) {
  // Empty files are enough: they let the search find the names, and the code to run comes from
  // Fw->Builtins.
  Put ("app.efi", "");
  Put ("drv.efi", "");
  EFI_STATUS Status = EFI_SUCCESS, CommandStatus = 0;
  EXPECT_EQ (Run (u"app a \"b c\" ^#d > out.txt", &Status, &CommandStatus), "");
  EXPECT_EQ (Status, EFI_SUCCESS);
  // The arguments lose their quotes while the load options keep them. Both have the escape removed
  // and end before the redirection, and the extension in the path is the one the search added.
  EXPECT_EQ (Get ("out.txt"), Ucs2 ("app [FS0:\\app.EFI] [a] [b c] [#d] options=app a \"b c\" #d\r\n"));
  EXPECT_EQ (Run (u"app xfail", &Status, &CommandStatus),
             "app [FS0:\\app.EFI] [xfail] options=app xfail\nCommand Error Status: Not Found\n");
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  // The caller gets the low 32 bits, 0xE for EFI_NOT_FOUND, while the executor's own result above
  // keeps the full status.
  EXPECT_EQ (CommandStatus, 0xEu);
  EXPECT_EQ (Variable (u"lasterror"), "0xE");
  EXPECT_EQ (Run (u"drv.efi", &Status, &CommandStatus),
             "The image is not an application.\nCommand Error Status: Unsupported\n");
  EXPECT_EQ (Status, EFI_UNSUPPORTED);
  EXPECT_EQ (Variable (u"lasterror"), "0x3");
  // Nothing may be left over after a good run, a failed run and a refused image alike.
  EXPECT_TRUE (Fw->Leaks.empty ());
}

TEST_F (ExecutorTest, ExecuteInPlaceRunsWithOnlyTheGivenEnvironment) {
  // "-nonest" with "nonesting" True: the line runs in this shell.
  gShellNoNestOption = TRUE;
  // Must come before the next line, which sets "nonesting".
  EnvNoNestingWritable (TRUE);
  ASSERT_EQ (EnvSetVariable (u"nonesting", u"True", TRUE), EFI_SUCCESS);
  ASSERT_EQ (EnvSetVariable (u"kept", u"old", TRUE), EFI_SUCCESS);
  CHAR16 A[] = u"A=1";
  CHAR16 *Environment[] = {A, nullptr};
  EFI_HANDLE Parent = Fw->HostImage;
  EFI_STATUS Returned = EFI_NOT_READY;
  size_t Before = Console.Transcript.size ();
  // The given list replaces the environment while the line runs: %A% is 1 and %kept% is unset and
  // expands to nothing, which leaves "1//".
  EXPECT_EQ (Execute (&Parent, (CHAR16 *) u"echo %A%/%kept%/ | cat", Environment, &Returned),
             EFI_SUCCESS);
  BufferToFreeListFree ();
  std::u16string Text = Console.Transcript.substr (Before);
  EXPECT_EQ (std::string (Text.begin (), Text.end ()), "1//\r\n");
  // Afterwards the shell's own variables are back and the list's A is gone.
  EXPECT_EQ (Variable (u"kept"), "old");
  EXPECT_EQ (Variable (u"A"), "<none>");
  // TearDown does not reset these two switches, so they are put back here for the tests that
  // follow.
  gShellNoNestOption = FALSE;
  EnvNoNestingWritable (FALSE);
}

// ---- scripts ----

TEST_F (ExecutorTest, ScriptsSeeTheirArgumentsWithQuotesAndEchoTheirLines) {
  // Comment, empty and label lines print nothing, nor does the one beginning with "^:". The last
  // line has no @ and is still not echoed, because echo is off by then.
  Put ("t.nsh", "# a comment\r\n@args %1 %2 %3\r\n\r\n:label\r\n^:label\r\n@echo -off\r\nargs %0\r\n");
  // "b c" stays one argument because its quotes are put back when %2 is filled in; the missing %3
  // becomes empty.
  EXPECT_EQ (Run (u"t.nsh a \"b c\""), "[a][b c][]\n[FS0:\\t.nsh]\n");
  Put ("e.nsh", "echo shown\r\n@echo hidden\r\n");
  // A line without @ is shown behind the prompt before it runs. This also needs echo to be on
  // again after t.nsh switched it off.
  EXPECT_EQ (Run (u"e.nsh"), "FS0:\\> echo shown\nshown\nhidden\n");
  // "%10" is %1 and a '0'; with twelve arguments %9 is the ninth.
  Put ("n.nsh", "@args %10 %9\r\n");
  EXPECT_EQ (Run (u"n.nsh 1 2 3 4 5 6 7 8 9 10 11"), "[10][9]\n");
  // Echo comes back after the outermost script.
  EXPECT_TRUE (ShellCommandGetEchoState ());
}

TEST_F (ExecutorTest, AFailingLineStopsTheScriptWithItsLineNumber) {
  Put ("f.nsh", "@echo one\r\n\r\n# comment\r\n@echo a > x > y\r\n@echo never\r\n");
  EFI_STATUS Status = EFI_SUCCESS;
  // The empty line and the comment count, so the failing line is number 4. The status is reported
  // twice, by the script with its line number and then by the command line that started it.
  EXPECT_EQ (Run (u"f.nsh", &Status),
             "one\nRedundant redirection specified.\nScript Error Status: Not Found (line number 4)\n"
             "Command Error Status: Not Found\n");
  EXPECT_EQ (Status, EFI_NOT_FOUND);
  // A command's own failure does not stop it.
  Put ("g.nsh", "@fail\r\n@echo after\r\n");
  // Here the status stays the command's own, as at the prompt; the script stops for the executor's
  // errors.
  EXPECT_EQ (Run (u"g.nsh", &Status), "after\n");
}

TEST_F (ExecutorTest, OverLongAndOverflowingLinesAreRefusedNotCut) {
  Put ("long.nsh", "@echo " + std::string (9000, 'x') + "\r\n@echo never\r\n");
  EFI_STATUS Status = EFI_SUCCESS;
  // No x may appear: a line that is too long is refused as a whole and not run with its first
  // part.
  EXPECT_EQ (Run (u"long.nsh", &Status), "Script Error Status: Bad Buffer Size (line number 1)\n"
                                       "Command Error Status: Bad Buffer Size\n");
  EXPECT_EQ (Status, EFI_BAD_BUFFER_SIZE);
  // Each %1 brings 2000 characters: three fit the 8000, four do not.
  Put ("grow.nsh", "@echo %1%1%1\r\n@echo %1%1%1%1\r\n@echo never\r\n");
  std::u16string Line = u"grow.nsh " + std::u16string (2000, u'y');
  std::string Out = Run (Line.c_str (), &Status);
  // The first line prints its 6000 characters before the second is even expanded. That one would
  // need 8000 and the command word on top.
  EXPECT_EQ (Out, std::string (6000, 'y') + "\nScript Error Status: Buffer Too Small (line number 2)\n"
                     "Command Error Status: Buffer Too Small\n");
  EXPECT_EQ (Status, EFI_BUFFER_TOO_SMALL);
}

TEST_F (ExecutorTest, AScriptCallingItselfEndsWithAnErrorNotACrash) {
  Put ("self.nsh", "@self\r\n");
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Out = Run (u"self", &Status);
  EXPECT_EQ (Status, EFI_ABORTED);
  EXPECT_EQ (Count (Out, "Script Error Status: Aborted (line number 1)"), kScriptNestingMaximum);
}

TEST_F (ExecutorTest, AScriptRedirectedOntoItselfIsRefusedBeforeItIsEmptied) {
  Put ("t.nsh", "@echo ran\r\n");
  EFI_STATUS Status = EFI_SUCCESS;
  // Opening a file for ">" empties it, so the check must come first or the script would be lost
  // before its first line was read.
  EXPECT_EQ (Run (u"t.nsh > t.nsh", &Status), "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n");
  EXPECT_EQ (Get ("t.nsh"), "@echo ran\r\n");
  // The same file in other letter case must be recognized too.
  EXPECT_EQ (Run (u"t.nsh > T.NSH", &Status), "Unable to redirect file.\nCommand Error Status: Invalid Parameter\n");
  EXPECT_EQ (Run (u"t > log.txt"), "");
  EXPECT_EQ (Get ("log.txt"), Ucs2 ("ran\r\n"));
}

TEST_F (ExecutorTest, ExitSlashBEndsOnlyTheScriptAndCtrlCStopsALongOne) {
  Put ("inner.nsh", "@echo inner\r\n@exitb\r\n@echo never\r\n");
  Put ("outer.nsh", "@inner.nsh\r\n@echo back %lasterror%\r\n");
  // %lasterror% is expanded when its line is reached, after inner.nsh has ended, so it shows the 5
  // given to the exit.
  EXPECT_EQ (Run (u"outer.nsh"), "inner\nback 0x5\n");
  // The request was used up by the inner script; if it were still pending, the shell itself would
  // end.
  EXPECT_FALSE (ShellCommandGetExit ());
  std::string Long;
  for (int Index = 0; Index < 100; Index++) {
    Long += "@tick\r\n";
  }
  Put ("long.nsh", Long);
  EXPECT_EQ (Run (u"long.nsh"), "");
  // The third line signals the break and the script stops before the fourth, without a message.
  EXPECT_EQ (gTicks, 3);
}

}  // namespace
