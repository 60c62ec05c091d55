// The general commands run by their handlers under the shell core's own
// protocol: registration, echo, ver, cls, alias, getmtc, pause outside a
// script, help over the registered sets, type against iconv's decoding of
// UTF-16 files, and touch on a mounted host directory.
#include <sys/stat.h>

#include <fstream>

#include "protocol/simple_text_out.h"
#include "shell/commands/level3/level3.h"
#include "shell/core/env_store.h"
#include "shell/debug/debug1/debug1_test.h"

namespace {

using debug1_test::HostCommand;

// Runs the handlers directly with a command line and compares the status and the captured output
// with exact text. The fixture registers the string package by hand and mounts a host directory as
// fs0:, so a test can prepare files with host tools and check the result there. Tests that need
// registered commands or built-in aliases swap the fixture's packages for the real sets with
// SetsRegister and must call SetsUnregister before they end. The echo state, the script state and
// the break request are shared by the runs, so the order of rows and the clean-up between them
// matter.
class Level3 : public debug1_test::Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    Level3Add ();
    Root = Mount (u"fs0:");
    Enter (u"fs0:\\");
  }
  // Mirrors SetUp in reverse: the set's package goes while the base fixture is still up.
  void TearDown () override {
    HiiPackagesRemove (Level3HiiHandle);
    Level3HiiHandle = nullptr;
    Debug1Test::TearDown ();
  }
  // Returns void because the ASSERT macros leave the function with a plain return. They end only
  // this function, not its caller.
  void Level3Add () {
    UINT8 *Array = StringPackageArrayBuild (gLevel3Strings, "en-US");
    ASSERT_NE (Array, nullptr);
    Level3HiiHandle = HiiPackagesRegister (&Level3PackageListGuid, Fw->HostImage, Array, nullptr);
    // Freed before the handle is checked, so a failed registration does not leak the array.
    PoolFree (Array);
    ASSERT_NE (Level3HiiHandle, nullptr);
  }
  // The shell's own sets registered in place of the fixture's packages.
  void SetsRegister () {
    HiiPackagesRemove (Level3HiiHandle);
    HiiPackagesRemove (Debug1HiiHandle);
    // Cleared so that the handles seen afterwards come from the registration below and not from
    // the removed packages.
    Level3HiiHandle = Debug1HiiHandle = nullptr;
    ShellCommandSetsRegister (gShellCommandSets, gShellCommandSetCount, Fw->HostImage);
    // Comes after the sets are registered; the tests rely on it for aliases such as cat and dir.
    ASSERT_EQ (AliasBuiltinsStore (), EFI_SUCCESS);
  }
  void SetsUnregister () {
    ShellCommandSetsUnregister (gShellCommandSets, gShellCommandSetCount);
    // The fixture's packages are put back so that TearDown again finds a handle of its own to
    // remove.
    StringsAdd ();
    Level3Add ();
  }
  void Put (const std::string &Name, const std::string &Bytes) {
    // Binary mode keeps line feeds and zero bytes as given. The temporary stream closes at the end
    // of the statement, so the file is complete before a command reads it.
    std::ofstream (Root + "/" + Name, std::ios::binary) << Bytes;
  }
  std::string Root;
};

TEST_F (Level3, TheSetRegistersItsCommandsWithTheirHelpAndTheCatAlias) {
  SetsRegister ();
  for (const char16_t *Name : {u"help", u"alias", u"cls", u"echo", u"getmtc", u"pause", u"touch", u"type", u"ver"}) {
    const CommandEntry *Entry = CommandFind ((const CHAR16 *) Name);
    ASSERT_NE (Entry, nullptr) << Plain (Name);
    EXPECT_EQ (Entry->HiiHandle, Level3HiiHandle);
    // Compared as a string because Name is a pointer. Echo is the one command in the list expected
    // to have the flag off.
    EXPECT_EQ (Entry->CanSetLastError, std::u16string (Name) != u"echo") << "echo never sets lasterror";
    CHAR16 *Help = HiiStringFetch (Level3HiiHandle, Entry->HelpStringId, "en-US");
    ASSERT_NE (Help, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It ties each command to its own page: a wrong help id would bring up another name after .TH.
    EXPECT_EQ (Narrow (Help).rfind (".TH " + Plain (Name) + " 0 ", 0), 0u);
    PoolFree (Help);
  }
  EXPECT_TRUE (AliasIsRegistered (u"cat"));
  SetsUnregister ();
}

// The rows depend on each other, since -off changes what the next plain echo reports. -5 counts as
// a word and not as a switch, several spaces between words shrink to one, and %H vanishes as a
// display code, which leaves the space before it.
TEST_F (Level3, EchoPrintsItsWordsAndKeepsTheScriptEchoState) {
  ExpectRows (EchoCommandHandler, (Expected[]){
                                      {u"echo -5", SHELL_SUCCESS, "-5\r\n"},
                                      {u"echo a  b %H", SHELL_SUCCESS, "a b \r\n"},
                                      {u"echo", SHELL_SUCCESS, "Echo is on.\r\n"},
                                      {u"echo -off", SHELL_SUCCESS, ""},
                                      {u"echo", SHELL_SUCCESS, "Echo is off.\r\n"},
                                      {u"echo -ON", SHELL_SUCCESS, ""},
                                      {u"echo", SHELL_SUCCESS, "Echo is on.\r\n"},
                                      {u"echo -x", SHELL_INVALID_PARAMETER, "echo: Unknown flag - '-x'\r\n"},
                                  });
  // The refused -x must not have touched the state that -ON set before it.
  EXPECT_TRUE (ShellCommandGetEchoState ());
}

TEST_F (Level3, VerShowsTheShellAndTheFirmware) {
  char Uefi[128];
  // The revision keeps the major number in the upper 16 bits and the minor in the lower:
  // 0x00020046 gives v2.70, with the minor padded to two digits.
  std::snprintf (Uefi, sizeof Uefi, "UEFI v%d.%02d (%s, 0x%08X)\r\n", (int) (gST->Hdr.Revision >> 16),
                 (int) (gST->Hdr.Revision & 0xFFFF), Narrow (gST->FirmwareVendor).c_str (),
                 (unsigned) gST->FirmwareRevision);
  // A plain copy of Uefi, taken so that it can be joined to the other lines below.
  std::string Lower = Uefi;
  // Hexadecimal digits of the print engine are upper case.
  ExpectRows (VerCommandHandler,
              (Expected[]){
                  {u"ver -s", SHELL_SUCCESS, "2.2\r\n"},
                  {u"ver -terse", SHELL_SUCCESS, "UEFI Interactive Shell v2.2\r\n"},
                  {u"ver -t -_pa", SHELL_SUCCESS, "UEFI Interactive Shell v2.2\r\n64\r\n"},
                  {u"ver -s -t", SHELL_INVALID_PARAMETER, "ver: Flags conflict with - '-t or -terse' and '-s'\r\n"},
                  {u"ver x", SHELL_INVALID_PARAMETER, "ver: Too many arguments\r\n"},
              });
  EXPECT_EQ (Run (VerCommandHandler, u"ver"), SHELL_SUCCESS);
  // Without switches the order is fixed: version line, supplier line, firmware line.
  EXPECT_EQ (Out, "UEFI Interactive Shell v2.2\r\nZorvik\r\n" + Lower);
}

TEST_F (Level3, ClsChecksItsColoursAndKeepsTheForeground) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Starts from a foreground other than the usual grey, so that keeping it can be told from
  // falling back to a default.
  ASSERT_EQ (ConOut->SetAttribute (ConOut, EFI_YELLOW | EFI_BACKGROUND_BLACK), EFI_SUCCESS);
  ExpectRows (ClsCommandHandler, (Expected[]){
                                     {u"cls 8", SHELL_INVALID_PARAMETER, "cls: Invalid argument - '8'\r\n"},
                                     {u"cls 1 16", SHELL_INVALID_PARAMETER, "cls: Invalid argument - '16'\r\n"},
                                     {u"cls 1 015", SHELL_INVALID_PARAMETER, "cls: Invalid argument - '015'\r\n"},
                                     {u"cls 1 2 3", SHELL_INVALID_PARAMETER, "cls: Too many arguments\r\n"},
                                     {u"cls -sfo x", SHELL_INVALID_PARAMETER, "cls: Too many arguments\r\n"},
                                     {u"cls -sfo", SHELL_SUCCESS,
                                      "ShellCommand,\"cls\"\r\nConOutAttribInfo,\"14\",\"14\",\"0\"\r\n"},
                                 });
  EXPECT_EQ (ConOut->Mode->Attribute, EFI_YELLOW) << "a refused colour changes nothing";
  EXPECT_EQ (Run (ClsCommandHandler, u"cls 1"), SHELL_SUCCESS);
  // The foreground sits in the low four bits and the background above them: 14 stays and blue adds
  // 0x10, giving 0x1E.
  EXPECT_EQ (ConOut->Mode->Attribute, EFI_YELLOW | EFI_BACKGROUND_BLUE);
  EXPECT_EQ (Run (ClsCommandHandler, u"cls 0 15"), SHELL_SUCCESS);
  // Black is 0 in the background bits, so the whole attribute equals the foreground, 15.
  EXPECT_EQ (ConOut->Mode->Attribute, EFI_WHITE);
  EXPECT_EQ (Run (ClsCommandHandler, u"cls -sfo"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "ShellCommand,\"cls\"\r\nConOutAttribInfo,\"15\",\"15\",\"0\"\r\n");
}

TEST_F (Level3, AliasSetsShowsListsAndDeletes) {
  SetsRegister ();
  // The order of rows matters: x is refused while it does not exist, then set as volatile and
  // shown with a star. y gets a space as its marker because it was set without -v. Replacing the
  // built-in cat is denied, and x stays defined for the listing below.
  ExpectRows (AliasCommandHandler,
              (Expected[]){
                  {u"alias -d", SHELL_INVALID_PARAMETER, "alias: Too few arguments\r\n"},
                  {u"alias -d x y", SHELL_INVALID_PARAMETER, "alias: Too many arguments\r\n"},
                  {u"alias -v x", SHELL_INVALID_PARAMETER, "alias: Too few arguments\r\n"},
                  {u"alias a b c", SHELL_INVALID_PARAMETER, "alias: Too many arguments\r\n"},
                  {u"alias x", SHELL_INVALID_PARAMETER, "alias: Invalid argument - 'x'\r\n"},
                  {u"alias -v x ls", SHELL_SUCCESS, ""},
                  {u"alias y echo", SHELL_SUCCESS, ""},
                  {u"alias x", SHELL_SUCCESS, "*          x:ls\r\n"},
                  {u"alias y", SHELL_SUCCESS, "           y:echo\r\n"},
                  {u"alias cat", SHELL_SUCCESS, "         cat:type\r\n"},
                  {u"alias cat echo", SHELL_ACCESS_DENIED, "alias: Access denied.\r\n"},
                  {u"alias -d y", SHELL_SUCCESS, ""},
                  {u"alias y", SHELL_INVALID_PARAMETER, "alias: Invalid argument - 'y'\r\n"},
              });
  EXPECT_EQ (Run (AliasCommandHandler, u"alias"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("*          x:ls\r\n"), std::string::npos) << Out;
  // The nine leading spaces are the proof: a blank marker, one space and seven of padding. With a
  // star as the marker only eight spaces would precede dir and the search would fail.
  EXPECT_NE (Out.find ("         dir:ls\r\n"), std::string::npos) << "built-in aliases carry no marker\n" << Out;
  SetsUnregister ();
}

TEST_F (Level3, GetMtcCountsUpAndPauseWantsAScript) {
  EXPECT_EQ (Run (GetMtcCommandHandler, u"getmtc"), SHELL_SUCCESS);
  // 16 hexadecimal digits plus the carriage return and line feed. The check also makes the substr
  // and stoull below sound.
  ASSERT_EQ (Out.size (), 18u) << Out;
  uint64_t First = std::stoull (Out.substr (0, 16), nullptr, 16);
  EXPECT_EQ (Run (GetMtcCommandHandler, u"getmtc"), SHELL_SUCCESS);
  EXPECT_GT (std::stoull (Out.substr (0, 16), nullptr, 16), First);
  ExpectRows (GetMtcCommandHandler, (Expected[]){{u"getmtc 1", SHELL_INVALID_PARAMETER, "getmtc: Too many arguments\r\n"}});
  // No script is current in this test, so pause refuses before it waits for a key.
  ExpectRows (PauseCommandHandler,
              (Expected[]){{u"pause", SHELL_UNSUPPORTED, "The command 'pause' is not allowed outside of a script\r\n"}});
}

TEST_F (Level3, HelpListsSummariesSectionsAndTheSpecialCharacters) {
  SetsRegister ();
  EXPECT_EQ (Run (HelpCommandHandler, u"help"), SHELL_SUCCESS);
  // One summary line per command in name order, then the usage line.
  std::vector<std::string> Names;
  // Walks the output line by line, stepping over the two characters of each line end.
  for (size_t At = 0; At < Out.size ();) {
    size_t End = Out.find ("\r\n", At);
    std::string Line = Out.substr (At, End - At);
    At = End + 2;
    // A summary has its name padded to 14 columns and then a dash and a space. The length test
    // comes first because substr throws when its start lies past the end. The usage line has "p "
    // at that place and is not collected.
    if (Line.size () > 16 && Line.substr (14, 2) == "- ") {
      Names.push_back (Line.substr (0, Line.find (' ')));
    }
  }
  EXPECT_TRUE (std::is_sorted (Names.begin (), Names.end ()));
  // An empty list also counts as sorted, so a known name must be present for the check above to
  // mean anything.
  EXPECT_NE (std::find (Names.begin (), Names.end (), "echo"), Names.end ());
  EXPECT_NE (Out.find ("ver           - Displays UEFI Firmware version information.\r\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("\r\nHelp usage:help [cmd|pattern|special]"), std::string::npos);

  // A pattern shows pages rather than the summary list, which is why both the NAME text and the
  // synopsis are expected and the usage line is not.
  EXPECT_EQ (Run (HelpCommandHandler, u"help e*"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("Controls script file command echoing or displays a message."), std::string::npos) << Out;
  EXPECT_NE (Out.find ("ECHO [-on|-off]"), std::string::npos);
  EXPECT_EQ (Out.find ("Help usage"), std::string::npos);
  size_t Eficompress = Out.find ("eficompress");
  // If eficompress is not in the output, the end of the output takes its place. A missing ECHO [
  // still fails, since npos is not less than either.
  EXPECT_LT (Out.find ("ECHO ["), Eficompress == std::string::npos ? Out.size () : Eficompress) << "name order";

  // The alias resolves to type, and -usage stops after the synopsis, so neither the OPTIONS
  // heading nor its text may appear.
  EXPECT_EQ (Run (HelpCommandHandler, u"help cat -usage"), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("TYPE [-a|-u] file [file...]"), std::string::npos) << "an alias shows its command\n" << Out;
  EXPECT_EQ (Out.find ("OPTIONS"), std::string::npos);
  EXPECT_EQ (Out.find ("-u  the file"), std::string::npos) << "-usage leaves the options out";

  EXPECT_EQ (Run (HelpCommandHandler, u"help SPECIAL"), SHELL_SUCCESS);
  EXPECT_EQ (Out.rfind ("Character    Description\r\n", 0), 0u) << Out;
  // The table's bare percent sign must come out unchanged and not be taken for a format code.
  EXPECT_NE (Out.find ("%            Used to delimit a variable or an argument.\r\n"), std::string::npos) << Out;

  // -v is accepted as a short form of -verbose, so that row gives three section choices at once
  // and is refused as a conflict, not as an unknown flag.
  ExpectRows (HelpCommandHandler,
              (Expected[]){
                  {u"help nosuchcmd", SHELL_NOT_FOUND, "No help could be found for command 'nosuchcmd'.\r\n"},
                  {u"help -usage -section NAME -v", SHELL_INVALID_PARAMETER, "help: Parameters conflict\r\n"},
                  {u"help a b", SHELL_INVALID_PARAMETER, "help: Too many arguments\r\n"},
                  {u"help -q", SHELL_INVALID_PARAMETER, "help: Unknown flag - '-q'\r\n"},
              });
  SetsUnregister ();
}

TEST_F (Level3, SortedNameInsertKeepsCaseInsensitiveOrderWithEqualNamesAfter) {
  // SortedNameInsert is called here without a handler around it, so the library is set up by hand.
  ASSERT_EQ (CommandLibInit (), EFI_SUCCESS);
  CHAR16 *Names = nullptr;
  // NULL and 0 are a valid empty list; the insert allocates as it goes, and the caller frees the
  // result.
  UINTN Size = 0;
  for (const char16_t *Name : {u"b", u"", u"A", u"c", u"a", u"B"}) {
    ASSERT_EQ (SortedNameInsert (&Names, &Size, (const CHAR16 *) Name), EFI_SUCCESS);
  }
  // Size counts bytes, so half of it is the number of characters, terminators included.
  std::u16string Joined ((const char16_t *) Names, Size / 2);
  // From b, A, c the list is A b c; a then goes after its equal A, and B after b. The empty name
  // adds nothing, which leaves five letters and five terminators. The explicit length of 10 keeps
  // the embedded zeros in the expected string.
  EXPECT_EQ (Joined, std::u16string (u"A\0a\0b\0B\0c\0", 10));
  PoolFree (Names);
}

// Bytes of a UTF-16LE text with its byte-order mark.
std::string Utf16Le (const std::u16string &Text) {
  std::string Bytes = "\xFF\xFE";
  for (char16_t C : Text) {
    // Low byte first: the euro sign U+20AC becomes AC 20.
    Bytes += (char) (C & 0xFF);
    Bytes += (char) (C >> 8);
  }
  return Bytes;
}

TEST_F (Level3, TypeDecodesUtf16WithItsMarkAsIconvDoes) {
  // Mixes characters outside ASCII, a lone line feed, a full line end, a tab and a control
  // character. %H and ^ are there to show that file text is not read as display codes or escapes.
  std::u16string Text = u"h\u00e9llo w\u00f6rld \u20ac\nCRLF\r\nTab\there\x01 %H^%\nend";
  Put ("u.txt", Utf16Le (Text));
  // iconv reads the mark and drops it; the command then shows control
  // characters as '.' and a lone line feed as a line break.
  std::string Decoded = HostCommand ("iconv -f UTF-16 -t UTF-16LE '" + Root + "/u.txt'");
  std::u16string Expected;
  char16_t Previous = 0;
  for (size_t At = 0; At + 1 < Decoded.size (); At += 2) {
    char16_t C = (char16_t) ((uint8_t) Decoded[At] | ((uint8_t) Decoded[At + 1] << 8));
    // Only a line feed without a carriage return before it is expanded; one that completes a pair
    // is copied by the last branch.
    if (C == u'\n' && Previous != u'\r') {
      Expected += u"\r\n";
    } else if (C < 0x20 && C != u'\r' && C != u'\n') {
      Expected += u'.';
    } else {
      Expected += C;
    }
    Previous = C;
  }
  // The command ends each file with a line break of its own, even where the text already ends in
  // one.
  Expected += u"\r\n";
  EXPECT_EQ (Run (TypeCommandHandler, u"type u.txt"), SHELL_SUCCESS);
  // Compared as UTF-16 units, since the text goes beyond ASCII; Out only helps to read a failure.
  EXPECT_EQ (Capture.Text, Expected) << Out;
  // The handler is called directly, so cat is just the name on the line. With -u the encoding is
  // given, and the mark is still dropped.
  EXPECT_EQ (Run (TypeCommandHandler, u"cat -u u.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Capture.Text, Expected);

  // As 8-bit text the zero high bytes (and the mark) are dots.
  Put ("a.txt", Utf16Le (u"ab\n"));
  EXPECT_EQ (Run (TypeCommandHandler, u"type -a a.txt"), SHELL_SUCCESS);
  // The bytes are FF FE 61 00 62 00 0A 00: two dots for the mark, each letter followed by a dot,
  // the expanded line feed, a dot for its high byte, and the closing line break.
  EXPECT_EQ (Out, "..a.b.\r\n.\r\n");
}

TEST_F (Level3, TypeShowsAsciiAndControlBytes) {
  std::string Bytes = "line one\nline two\r\nbell\a tab\t del\x7F high\x80\xFF %H%N^%\n\nlast";
  Put ("c.txt", Bytes);
  // The printable part decodes as ASCII for iconv as well.
  EXPECT_EQ (HostCommand ("head -c 19 '" + Root + "/c.txt' | iconv -f ASCII -t UTF-8"), "line one\nline two\r\n");
  EXPECT_EQ (Run (TypeCommandHandler, u"type c.txt"), SHELL_SUCCESS);
  // The tab, 0x7F and the bytes above it become dots, while %H%N^% passes through. Each of the two
  // line feeds in a row is expanded, because neither follows a carriage return.
  EXPECT_EQ (Out, "line one\r\nline two\r\nbell. tab. del. high.. %H%N^%\r\n\r\nlast\r\n");

  // A file of exactly one read buffer is read twice and printed whole.
  Put ("big.txt", std::string (0x20000, 'x'));
  EXPECT_EQ (Run (TypeCommandHandler, u"type big.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Out, std::string (0x20000, 'x') + "\r\n");

  // Several files and wildcards, each followed by a line break.
  Put ("w1.log", "1");
  Put ("w2.log", "2\n");
  EXPECT_EQ (Run (TypeCommandHandler, u"type w*.log"), SHELL_SUCCESS);
  // The second file ends in a line feed of its own, so it shows two line breaks.
  EXPECT_EQ (Out, "1\r\n2\r\n\r\n");

  mkdir ((Root + "/dir").c_str (), 0755);
  // Using -a with -u is reported as one invalid argument that names both. A missing file is named
  // as typed, a directory by its full path, and both give SHELL_NOT_FOUND.
  ExpectRows (TypeCommandHandler,
              (Expected[]){
                  {u"type", SHELL_INVALID_PARAMETER, "type: Too few arguments\r\n"},
                  {u"type -a -u c.txt", SHELL_INVALID_PARAMETER, "type: Invalid argument - '-a & -u'\r\n"},
                  {u"type none.txt", SHELL_NOT_FOUND, "type: File not found - 'none.txt'\r\n"},
                  {u"type dir", SHELL_NOT_FOUND, "type: 'fs0:\\dir' is a directory\r\n"},
              });
}

TEST_F (Level3, TouchSetsTheTimesOfFilesAndOfTreesBelowDirectories) {
  mkdir ((Root + "/d").c_str (), 0755);
  mkdir ((Root + "/d/e").c_str (), 0755);
  Put ("f.txt", "f");
  Put ("d/g.txt", "g");
  Put ("d/e/h.txt", "h");
  Put ("other.txt", "o");
  // Done after everything exists, because creating an entry renews the time of its directory.
  HostCommand ("touch -d 2001-02-03 '" + Root + "/f.txt' '" + Root + "/d/g.txt' '" + Root + "/d/e/h.txt' '" + Root +
               "/other.txt' '" + Root + "/d/e' '" + Root + "/d'");
  auto Year = [&] (const std::string &Name) {
    // Zeroed so that a failed stat reads as 1970, which passes neither the check for 2001 nor the
    // one for after 2020.
    struct stat St{};
    stat ((Root + "/" + Name).c_str (), &St);
    struct tm Tm{};
    gmtime_r (&St.st_mtime, &Tm);
    return Tm.tm_year + 1900;
  };
  // Makes sure the host really set the old date; without it a later recent year would prove
  // nothing.
  ASSERT_EQ (Year ("f.txt"), 2001);
  EXPECT_EQ (Run (TouchCommandHandler, u"touch f.txt"), SHELL_SUCCESS) << Out;
  EXPECT_GT (Year ("f.txt"), 2020);
  EXPECT_EQ (Run (TouchCommandHandler, u"touch d"), SHELL_SUCCESS) << Out;
  EXPECT_GT (Year ("d"), 2020);
  EXPECT_EQ (Year ("d/g.txt"), 2001) << "without -r only the directory itself";
  EXPECT_EQ (Run (TouchCommandHandler, u"touch -r d"), SHELL_SUCCESS) << Out;
  for (const char *Name : {"d/g.txt", "d/e", "d/e/h.txt"}) {
    EXPECT_GT (Year (Name), 2020) << Name;
  }
  // other.txt lies beside d, so a walk that followed the parent entry would have renewed it.
  EXPECT_EQ (Year ("other.txt"), 2001) << "'..' is not followed";
  ExpectRows (TouchCommandHandler, (Expected[]){
                                       {u"touch", SHELL_INVALID_PARAMETER, "touch: Too few arguments\r\n"},
                                       {u"touch none.txt", SHELL_NOT_FOUND, "touch: File not found - 'none.txt'\r\n"},
                                   });
  // A read-only file is named and left alone.
  Put ("ro.txt", "r");
  HostCommand ("touch -d 2001-02-03 '" + Root + "/ro.txt' && chmod 0444 '" + Root + "/ro.txt'");
  EXPECT_EQ (Run (TouchCommandHandler, u"touch ro.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "touch: Cannot open file - 'ro.txt'\r\n");
  EXPECT_EQ (Year ("ro.txt"), 2001);
  // The clock failing leaves the file alone without failing the command.
  HostCommand ("touch -d 2001-02-03 '" + Root + "/f.txt'");
  Fw->InjectGetTimeStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (TouchCommandHandler, u"touch f.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "gRT->GetTime: Status: Device Error\r\n");
  // Removes the injected failure so that it does not reach later clock reads.
  Fw->InjectGetTimeStatus.reset ();
  EXPECT_EQ (Year ("f.txt"), 2001);
}

// type's output by its rules, one character at a time, for chunks of
// 0x20000 bytes (a line feed at a chunk's start follows no carriage return).
std::u16string TypeModel (const std::string &Bytes, bool Ucs2) {
  std::u16string Out;
  for (size_t Chunk = 0; Chunk < Bytes.size (); Chunk += 0x20000) {
    size_t Size = std::min<size_t> (0x20000, Bytes.size () - Chunk);
    // Starts afresh in each chunk: a carriage return that ends one chunk and a line feed that
    // starts the next give two carriage returns and a line feed.
    char16_t Previous = 0;
    // An odd byte count rounds up: 777 bytes make 389 units, the last with only a low byte. The
    // chunk size is even, so no unit is split between chunks.
    for (size_t Index = 0; Index < (Ucs2 ? (Size + 1) / 2 : Size); Index++) {
      uint8_t Low = (uint8_t) Bytes[Chunk + (Ucs2 ? 2 * Index : Index)];
      // The bound is the whole text, so a missing last high byte reads as 0.
      uint8_t High = Ucs2 && Chunk + 2 * Index + 1 < Bytes.size () ? (uint8_t) Bytes[Chunk + 2 * Index + 1] : 0;
      char16_t C = Ucs2 ? (char16_t) (Low | (High << 8)) : (char16_t) Low;
      // Applies to the first unit of every chunk, not just the first chunk, and leaves Previous at
      // 0.
      if (Ucs2 && Index == 0 && C == 0xFEFF) {
        continue;
      }
      if (C == u'\n' && Previous != u'\r') {
        Out += u"\r\n";
      } else if (C == u'\r' || C == u'\n') {
        Out += C;
      } else {
        // The upper limit of 0x7E holds for 8-bit text only; in UTF-16 just the units below 0x20
        // become dots.
        Out += (C < 0x20 || (!Ucs2 && C > 0x7E)) ? u'.' : C;
      }
      Previous = C;
    }
  }
  return Out + u"\r\n";
}

TEST_F (Level3, TypeWritesWhatItsRulesGiveForAnyBytes) {
  // Mostly printable text with line ends, control bytes, bytes past '~'
  // and, in UTF-16, units above 0xFF, over three chunks and a bit.
  uint32_t Seed = 12345;
  // The fixed seed gives the same bytes on each run. The upper half is used because the low bits
  // of such a generator repeat after short periods.
  auto Next = [&Seed] { return (Seed = Seed * 1103515245u + 12345u) >> 16; };
  const char Special[] = {'\r', '\n', 0, 7, 0x1F, 0x7F, (char) 0x80, (char) 0xFF, (char) 0xFE};
  std::string Bytes;
  while (Bytes.size () < 3 * 0x20000 + 777) {
    // About one byte in eight is special. The others fall in 0x20 to 0x7E, as 0x5F is 95, the
    // number of printable ASCII characters.
    Bytes.push_back (Next () % 8 == 0 ? Special[Next () % sizeof (Special)] : (char) (0x20 + Next () % 0x5F));
  }
  Put ("mixed.bin", Bytes);
  for (const char16_t *Line : {u"type -a mixed.bin", u"type -u mixed.bin"}) {
    SCOPED_TRACE (Plain (Line));
    EXPECT_EQ (Run (TypeCommandHandler, Line), SHELL_SUCCESS);
    // Index 6 is the letter after the dash in "type -a" or "type -u", so the model follows the
    // switch being run.
    std::u16string Model = TypeModel (Bytes, Line[6] == u'u');
    // Compares inside EXPECT_TRUE so that a failure gives the first differing index rather than
    // two very long strings. The form of mismatch with both ends copes with texts of unequal
    // length.
    EXPECT_TRUE (Capture.Text == Model)
        << "first difference at "
        << std::mismatch (Capture.Text.begin (), Capture.Text.end (), Model.begin (), Model.end ()).first -
               Capture.Text.begin ();
  }
}

TEST_F (Level3, PauseInAScriptWaitsForAKeyAndQEndsTheScript) {
  // A running script, as pause needs.
  ASSERT_NE (ScriptStackSetCurrent ((ScriptFile *) PoolAllocZeroed (sizeof (ScriptFile))), nullptr);
  const struct {
    const char16_t *Line;
    const char *Keys;
    SHELL_STATUS Status;
    const char *Out;
    bool Ends;
  } Rows[] = {
      {u"pause", "x", SHELL_SUCCESS, "Enter 'q' to quit, any other key to continue:\r\nx\r\n", false},
      {u"pause", "Q", SHELL_ABORTED, "Enter 'q' to quit, any other key to continue:\r\nQ\r\n", true},
      // -q: no prompt, the key alone.
      {u"pause -q", "y", SHELL_SUCCESS, "y\r\n", false},
      {u"pause -q", "q", SHELL_ABORTED, "q\r\n", true},
      {u"pause x", "", SHELL_INVALID_PARAMETER, "pause: Too many arguments\r\n", false},
      {u"pause -z", "", SHELL_INVALID_PARAMETER, "pause: Unknown flag - '-z'\r\n", false},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Plain (Row.Line));
    // Queued before the run, so the wait finds its key at once. The refused lines queue none,
    // which leaves no key behind for the next row.
    Con->InjectBytes (Row.Keys);
    EXPECT_EQ (Run (PauseCommandHandler, Row.Line), Row.Status);
    EXPECT_EQ (Out, Row.Out);
    // q ends the script only, with exit code 0.
    EXPECT_EQ (ShellCommandGetScriptExit (), Row.Ends);
    EXPECT_EQ (ShellCommandGetExitCode (), 0u);
    // Without this the exit request of a q row would still be set when the next row is checked.
    ShellExitRequestClear ();
  }
  // A break while it waits is a failed prompt: the script ends.
  RequestBreak ();
  // No key is queued here, so it is the break that ends the wait; no key is echoed and only the
  // line break is printed.
  EXPECT_EQ (Run (PauseCommandHandler, u"pause -q"), SHELL_ABORTED);
  EXPECT_EQ (Out, "\r\n");
  EXPECT_TRUE (ShellCommandGetScriptExit ());
  ShellExitRequestClear ();
  ScriptStackSetCurrent (nullptr);
}

// Standard output that asks for a break once Left writes have passed.
size_t gBreakAfterWrites = 0;
// A file-level variable, like the counter, because the write callback is a plain function and
// cannot capture the test's state.
EFI_EVENT gBreakEvent = nullptr;
EFI_STATUS EFIAPI BreakingWrite (EFI_FILE_PROTOCOL *File, UINTN *Size, const VOID *Buffer) {
  debug1_test::CaptureWrite (File, Size, Buffer);
  // The write is captured before the count, so the one that triggers the break is kept. Testing
  // for 0 first turns the countdown off and keeps the unsigned counter from wrapping; the event is
  // signalled once per arming.
  if (gBreakAfterWrites != 0 && --gBreakAfterWrites == 0) {
    gBS->SignalEvent (gBreakEvent);
  }
  return EFI_SUCCESS;
}

TEST_F (Level3, ABreakStopsTypeAndTouchAndTheyReportAborted) {
  // Three chunks of 0x20000 bytes each, then a second file.
  Put ("big.txt", std::string (3 * 0x20000, 'b'));
  Put ("small.txt", "small");
  gBreakEvent = gShellProtocolRecord.ExecutionBreak;
  Capture.File.Write = BreakingWrite;
  // The break comes with the first 2048-character write: the chunk read
  // before it is printed, nothing after, and the second file not at all.
  gBreakAfterWrites = 1;
  // One chunk takes 64 writes of 2048 characters. The break arrives with the first, yet the other
  // 63 and the closing line break still come out before the command stops.
  EXPECT_EQ (Run (TypeCommandHandler, u"type big.txt small.txt"), SHELL_ABORTED);
  EXPECT_EQ (Out, std::string (0x20000, 'b') + "\r\n");
  // Once seen the break is not seen again: the next run is whole.
  gBreakAfterWrites = 0;
  EXPECT_EQ (Run (TypeCommandHandler, u"type small.txt"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "small\r\n");
  // A break before the run: nothing is typed or touched.
  RequestBreak ();
  EXPECT_EQ (Run (TypeCommandHandler, u"type small.txt big.txt"), SHELL_ABORTED);
  EXPECT_EQ (Out, "");
  // Puts the ordinary capture back, so in the touch part a break comes only from RequestBreak.
  Capture.File.Write = debug1_test::CaptureWrite;
  mkdir ((Root + "/d").c_str (), 0755);
  Put ("d/f.txt", "f");
  // Ages the files first, so an unchanged year shows that the interrupted touch did nothing to
  // small.txt.
  HostCommand ("touch -d 2001-02-03 '" + Root + "/small.txt' '" + Root + "/d/f.txt' '" + Root + "/d'");
  RequestBreak ();
  EXPECT_EQ (Run (TouchCommandHandler, u"touch -r small.txt d"), SHELL_ABORTED);
  struct stat St{};
  stat ((Root + "/small.txt").c_str (), &St);
  struct tm Tm{};
  gmtime_r (&St.st_mtime, &Tm);
  EXPECT_EQ (Tm.tm_year + 1900, 2001) << "touched after the break";
  // The same line succeeds now, which shows that the aborted run used up the break request.
  EXPECT_EQ (Run (TouchCommandHandler, u"touch -r small.txt d"), SHELL_SUCCESS);
}

}  // namespace
