// ls on host directories mounted as volumes: the listing table and its
// summary, attribute filters, patterns, recursion, standard-format records
// read back with Python's csv module, and the zone arithmetic against
// Python's datetime.
#include <cstdio>
#include <sstream>

#include "shell/commands/level2/level2_test.h"

namespace {

using Ls = Level2Test;

// Runs a Python program on Input and returns what it prints.
std::string Python (const std::string &Program, const std::string &Input) {
  // The input travels in a temporary file whose path the program finds in sys.argv[1].
  char Template[] = "/tmp/level2_py.XXXXXX";
  int Fd = mkstemp (Template);
  EXPECT_GE (Fd, 0);
  FILE *File = fdopen (Fd, "wb");
  fwrite (Input.data (), 1, Input.size (), File);
  fclose (File);
  // The program is wrapped in single quotes for the shell, so it must not contain any itself. The
  // programs below use double quotes only.
  std::string Command = "python3 -c '" + Program + "' " + Template;
  FILE *Pipe = popen (Command.c_str (), "r");
  EXPECT_NE (Pipe, nullptr) << "python3 is needed";
  std::string Output;
  char Buffer[4096];
  size_t Got;
  while (Pipe != nullptr && (Got = fread (Buffer, 1, sizeof Buffer, Pipe)) > 0) {
    Output.append (Buffer, Got);
  }
  // pclose waits for the interpreter to finish, so the input file is removed only after it is no
  // longer needed.
  if (Pipe != nullptr) {
    pclose (Pipe);
  }
  unlink (Template);
  return Output;
}

// An empty directory is a success, not a missing file. The volume is entered in lower case, but
// the header shows its mapped name.
TEST_F (Ls, AnEmptyDirectoryShowsItsHeaderAndAZeroSummary) {
  Mount (u"FS0:");
  Enter (u"fs0:");
  EXPECT_EQ (Run (LsCommandHandler, {u"ls"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("Directory of: FS0:\\")) << Out;
  EXPECT_TRUE (Has ("          0 File(s)           0 bytes\r\n          0 Dir(s)\r\n")) << Out;
}

TEST_F (Ls, ListsSortedEntriesWithSizesAndTotals) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  // The file that sorts last is written first, so creation order alone would not pass. The sizes
  // add up to 1,234,567 + 2 = 1,234,569 bytes, and the subdirectory counts only as a directory.
  Write (Root + "/b.txt", std::string (1234567, 'x'));
  Write (Root + "/A.EFI", "ab");
  ASSERT_EQ (mkdir ((Root + "/sub").c_str (), 0755), 0);
  EXPECT_EQ (Run (LsCommandHandler, {u"ls"}), SHELL_SUCCESS);
  size_t A = Out.find ("A.EFI"), B = Out.find ("b.txt"), Sub = Out.find ("<DIR>");
  ASSERT_NE (A, std::string::npos) << Out;
  EXPECT_LT (A, B);
  EXPECT_NE (Sub, std::string::npos);
  EXPECT_TRUE (Has ("  1,234,567  b.txt")) << Out;
  EXPECT_TRUE (Has ("          2 File(s)   1,234,569 bytes\r\n          1 Dir(s)")) << Out;
  // A pattern restricts the listing; a name that matches nothing is reported.
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"*.txt"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("b.txt") && !Has ("A.EFI")) << Out;
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"nothere.txt"}), SHELL_NOT_FOUND);
  // The message quotes the argument as given, without the current directory joined to it.
  EXPECT_EQ (Out, "ls: File Not Found - 'nothere.txt'\r\n");
}

TEST_F (Ls, AttributeMasksSelectEntries) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  for (const char *Name : {"plain.txt", "hidden.txt", "system.txt", "ro.txt"}) {
    Write (Root + "/" + Name, "x");
  }
  // The hidden and the read-only file both carry the archive bit, so the -aHA row can show that
  // every named attribute is required: ro.txt is archived but not hidden and must stay out. That
  // row also covers capital letters.
  ASSERT_TRUE (Volumes[0]->SetAttributes ("hidden.txt", EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE));
  ASSERT_TRUE (Volumes[0]->SetAttributes ("system.txt", EFI_FILE_SYSTEM));
  ASSERT_TRUE (Volumes[0]->SetAttributes ("ro.txt", EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE));
  struct {
    const char16_t *Mask;  // nullptr: no -a
    std::vector<std::string> Shown, Hidden;
  } const Rows[] = {
    {nullptr, {"plain.txt", "ro.txt"}, {"hidden.txt", "system.txt"}},
    {u"-a", {"plain.txt", "hidden.txt", "system.txt", "ro.txt"}, {}},
    {u"-ah", {"hidden.txt"}, {"plain.txt", "system.txt", "ro.txt"}},
    {u"-ar", {"ro.txt"}, {"plain.txt", "hidden.txt", "system.txt"}},
    {u"-aHA", {"hidden.txt"}, {"ro.txt", "plain.txt"}},
    {u"-as", {"system.txt"}, {"plain.txt"}},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Mask == nullptr ? "none" : Utf8 (Row.Mask));
    std::vector<std::u16string> Args = {u"ls"};
    if (Row.Mask != nullptr) {
      Args.push_back (Row.Mask);
    }
    EXPECT_EQ (Run (LsCommandHandler, Args), SHELL_SUCCESS);
    for (const std::string &Name : Row.Shown) {
      // The two leading blanks and the line end tie the match to a whole name column.
      EXPECT_TRUE (Has ("  " + Name + "\r\n")) << Name << "\n" << Out;
    }
    for (const std::string &Name : Row.Hidden) {
      EXPECT_FALSE (Has ("  " + Name + "\r\n")) << Name << "\n" << Out;
    }
  }
  // The read-only mark.
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"ro.txt"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("       r           1  ro.txt")) << Out;
}

TEST_F (Ls, BadArgumentsAreReported) {
  // Without a current directory.
  EXPECT_EQ (Run (LsCommandHandler, {u"ls"}), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "ls: Current directory not specified.\r\n");
  Mount (u"FS0:");
  Enter (u"fs0:");
  // The rows fail at different points: a flag missing from the table, a letter that -a does not
  // know, and a second path argument.
  struct {
    std::vector<std::u16string> Args;
    SHELL_STATUS Status;
    const char *Text;
  } const Rows[] = {
    {{u"ls", u"-x"}, SHELL_INVALID_PARAMETER, "ls: Unknown flag - '-x'\r\n"},
    {{u"ls", u"-aq"}, SHELL_INVALID_PARAMETER, "ls: Invalid argument - '-aq'\r\n"},
    {{u"ls", u"a", u"b"}, SHELL_INVALID_PARAMETER, "ls: Too many arguments.\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Text);
    EXPECT_EQ (Run (LsCommandHandler, Row.Args), Row.Status);
    EXPECT_EQ (Out, Row.Text);
  }
}

TEST_F (Ls, RecursionListsEveryLevelUnderItsOwnHeader) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  // Neither the root nor d1 holds an .efi file, so the pattern run below finds deep.efi only if
  // levels without a match are still descended into.
  ASSERT_EQ (mkdir ((Root + "/d1").c_str (), 0755), 0);
  ASSERT_EQ (mkdir ((Root + "/d1/d2").c_str (), 0755), 0);
  Write (Root + "/d1/d2/deep.efi", "1");
  Write (Root + "/top.nsh", "1");
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"-r"}), SHELL_SUCCESS);
  // Each header is searched with its line end. Without it, the text for the root would also match
  // the headers of the levels below.
  size_t Top = Out.find ("Directory of: FS0:\\\r\n"), One = Out.find ("Directory of: FS0:\\d1\\\r\n"),
         Two = Out.find ("Directory of: FS0:\\d1\\d2\\\r\n");
  ASSERT_NE (Top, std::string::npos) << Out;
  ASSERT_NE (One, std::string::npos) << Out;
  ASSERT_NE (Two, std::string::npos) << Out;
  EXPECT_LT (Top, One);
  EXPECT_LT (One, Two);
  EXPECT_GT (Out.find ("deep.efi"), Two);
  // A pattern applies at every level.
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"-r", u"*.efi"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("deep.efi") && !Has ("top.nsh")) << Out;
  // Not found is reported only because no level at all had a match.
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"-r", u"*.none"}), SHELL_NOT_FOUND);
}

TEST_F (Ls, StandardFormatRecordsReadWithPythonsCsv) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  Write (Root + "/one.txt", "12345");
  // The name holds both the escape character and the quote, the two characters the writer has to
  // escape. The volume label below tests the quote in another record.
  Write (Root + "/q^\"x.txt", "1");  // a name parse must give back whole
  Volumes[0]->Label = u"DATA\"1";
  EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"-sfo"}), SHELL_SUCCESS);
  EXPECT_FALSE (Has ("Directory of")) << Out;
  // csv with the caret as escape character undoes the writer's escapes.
  std::string Rows = Python (
    "import csv,sys\n"
    "for r in csv.reader(open(sys.argv[1], newline=\"\"), escapechar=\"^\", doublequote=False):\n"
    "  print(len(r), \"|\".join(r))\n",
    Out);
  std::istringstream Lines (Rows);
  std::string Line;
  std::vector<std::string> Got;
  while (std::getline (Lines, Line)) {
    Got.push_back (Line);
  }
  // The smallest valid output is the command record, the volume record and one file record. Their
  // field counts are 2, 6 and 11.
  ASSERT_GE (Got.size (), 3u) << Rows;
  EXPECT_EQ (Got[0], "2 ShellCommand|ls");
  EXPECT_EQ (Got[1].substr (0, 20), "6 VolumeInfo|DATA\"1|") << Got[1];
  EXPECT_NE (Got[1].find ("|FALSE|"), std::string::npos) << Got[1];
  // Records are not sorted, so the two files are looked for in any row rather than at fixed
  // positions.
  bool SawOne = false, SawQuote = false;
  for (size_t Index = 2; Index < Got.size (); Index++) {
    EXPECT_EQ (Got[Index].substr (0, 12), "11 FileInfo|") << Got[Index];
    SawOne |= Got[Index].find ("FileInfo|FS0:\\one.txt|5|4096|a|") != std::string::npos;
    SawQuote |= Got[Index].find ("FileInfo|FS0:\\q^\"x.txt|1|") != std::string::npos;
  }
  EXPECT_TRUE (SawOne) << Rows;
  EXPECT_TRUE (SawQuote) << Rows;
}

TEST_F (Ls, ZoneShiftsCarryAndBorrowAsPythonsDatetime) {
  struct Case {
    UINT16 Year;
    UINT8 Month, Day, Hour, Minute;
    INT16 Zone, Local;
  };
  // The rows cover leap and common years, month and year ends, and the widest zones. From -1440 to
  // 1440 the shift is -2880 minutes, so 2024-12-31 23:00 becomes 2024-12-29 23:00, two days
  // borrowed; the opposite row carries 2025-01-01 00:00 to January 3.
  std::vector<Case> Cases = {
    {2024, 2, 28, 23, 50, -60, 60},   {2023, 2, 28, 23, 50, -60, 60},  {2024, 3, 1, 0, 10, 60, -60},
    {2023, 3, 1, 0, 10, 60, -60},     {2100, 3, 1, 0, 10, 300, 0},     {2000, 2, 29, 22, 0, -720, 840},
    {2024, 8, 31, 23, 59, 0, -1},     {2024, 12, 31, 23, 0, -1440, 1440}, {2025, 1, 1, 0, 0, 1440, -1440},
    {1999, 12, 31, 12, 0, 0, 0},      {2024, 4, 30, 20, 15, -330, 480},  {2024, 9, 1, 1, 0, 480, 0},
  };
  // One line per case, in table order. The loop below reads the answers back in that same order.
  std::string Input;
  for (const Case &C : Cases) {
    Input += std::to_string (C.Year) + " " + std::to_string (C.Month) + " " + std::to_string (C.Day) + " " +
             std::to_string (C.Hour) + " " + std::to_string (C.Minute) + " " + std::to_string (C.Zone) + " " +
             std::to_string (C.Local) + "\n";
  }
  // Stored zones count minutes west of UTC: local = stamp + zone - local.
  std::string Expected = Python (
    "import datetime,sys\n"
    "for l in open(sys.argv[1]):\n"
    "  y,mo,d,h,mi,z,loc=map(int,l.split())\n"
    "  t=datetime.datetime(y,mo,d,h,mi)+datetime.timedelta(minutes=z-loc)\n"
    "  print(t.strftime(\"%Y-%m-%d %H:%M\"))\n",
    Input);
  std::istringstream Lines (Expected);
  for (const Case &C : Cases) {
    std::string Want;
    ASSERT_TRUE (std::getline (Lines, Want)) << Expected;
    EFI_TIME T{};
    T.Year = C.Year, T.Month = C.Month, T.Day = C.Day, T.Hour = C.Hour, T.Minute = C.Minute, T.TimeZone = C.Zone;
    Level2TimeToZone (&T, C.Local);
    char Got[32];
    snprintf (Got, sizeof Got, "%04u-%02u-%02u %02u:%02u", T.Year, T.Month, T.Day, T.Hour, T.Minute);
    EXPECT_EQ (Got, Want);
    // The zone must be rewritten along with the time, or the stamp would describe a different
    // moment.
    EXPECT_EQ (T.TimeZone, C.Local);
  }
  // Unspecified zones and impossible months stay as they are.
  EFI_TIME Keep{};
  // Month 13 would index past the table of month lengths, so the conversion has to return before
  // using it.
  Keep.Year = 2024, Keep.Month = 13, Keep.Day = 1, Keep.TimeZone = 60;
  Level2TimeToZone (&Keep, 0);
  EXPECT_EQ (Keep.Month, 13);
  // Treated as a real zone, 2047 would shift midnight by 34 hours and 7 minutes and leave the hour
  // at 10. An hour of 0 shows that the stamp was skipped.
  Keep.Month = 1, Keep.TimeZone = 2047;
  Level2TimeToZone (&Keep, 0);
  EXPECT_EQ (Keep.Hour, 0);
}

}  // namespace
