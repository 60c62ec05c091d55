// map, date, time, timezone, set, reset, load, parse and vol on the
// emulated machine: the shell's real map list over mounted volumes, the
// emulated clock and reset, images the loader knows, and parse reading
// back what ls, map and date write.
#include <ctime>

#include "shell/commands/level2/level2_test.h"

namespace {

using System = Level2Test;

// Follows one alias through its life: made, seen in the full listing, deleted and gone. Out holds
// the output of the latest Run only, so each check belongs to the command just above it.
TEST_F (System, MapListsAddsAndDeletesNames) {
  Mount (u"FS0:");
  Mount (u"FS1:");
  Enter (u"fs0:");
  EXPECT_EQ (Run (MapCommandHandler, {u"map"}), SHELL_SUCCESS);
  // The heading has 13 characters and the line end two, which makes 15.
  EXPECT_EQ (Out.substr (0, 15), "Mapping table\r\n") << Out;
  EXPECT_TRUE (Has ("      FS0: Alias(s):\r\n          PciRoot(")) << Out;
  EXPECT_TRUE (Has ("      FS1: Alias(s):")) << Out;
  // A new name for fs0's device, then listed alone.
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"data", u"fs0:"}), SHELL_SUCCESS) << Out;
  EXPECT_TRUE (Has ("Alias(s):")) << Out;
  EXPECT_EQ (Run (MapCommandHandler, {u"map"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("      FS0: Alias(s):data:\r\n")) << Out;
  // The name is given in lower case and without its colon, and still has to find FS1.
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-sfo", u"fs1"}), SHELL_SUCCESS);
  // The header line takes 20 characters and the start of the record 16, so the first 36 show that
  // the record follows at once.
  EXPECT_EQ (Out.substr (0, 36), "ShellCommand,\"map\"\r\nMappings,\"FS1:\",") << Out;
  EXPECT_EQ (Out.find ("FS0:"), std::string::npos) << Out;
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-v", u"fs0"}), SHELL_SUCCESS);
  EXPECT_FALSE (Has ("Media Type")) << "a name alone is never verbose";
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-d", u"data:"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Run (MapCommandHandler, {u"map"}), SHELL_SUCCESS);
  EXPECT_FALSE (Has ("data:")) << Out;
  // Each row gives the entire expected output, so a stray extra line fails too. An unknown name to
  // show is reported but succeeds, while an unknown name to delete or to map from is an invalid
  // argument.
  struct {
    std::vector<std::u16string> Args;
    SHELL_STATUS Status;
    const char *Text;
  } const Rows[] = {
    {{u"map", u"-d", u"nosuch:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'nosuch:'\r\n"},
    {{u"map", u"-d", u"fs0:", u"-r"}, SHELL_INVALID_PARAMETER, "map: Parameters conflict.\r\n"},
    {{u"map", u"abc%", u"fs0:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'abc%'\r\n"},
    {{u"map", u"x", u"nomap:"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'nomap:'\r\n"},
    {{u"map", u"-t", u"xy"}, SHELL_INVALID_PARAMETER, "map: Invalid argument - 'xy'\r\n"},
    {{u"map", u"nosuch"}, SHELL_SUCCESS, "Mapping table\r\nmap: Cannot find mapped device - 'nosuch'\r\n"},
    {{u"map", u"a", u"b", u"c"}, SHELL_INVALID_PARAMETER, "map: Too many arguments.\r\n"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Row.Text);
    EXPECT_EQ (Run (MapCommandHandler, Row.Args), Row.Status);
    EXPECT_EQ (Out, Row.Text);
  }
  // Deleting the current map's name works through the shell protocol.
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-d", u"fs1:"}), SHELL_SUCCESS);
  // Asks the map list itself rather than the printed table, which shows that the entry is really
  // gone.
  EXPECT_EQ (MapListFind (u"FS1:"), nullptr);
}

// Verbose details appear in a plain listing with -v; the test above shows that a single named map
// leaves them out.
TEST_F (System, MapVerboseShowsMediaAndHandle) {
  Mount (u"FS0:");
  Enter (u"fs0:");
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-v"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("         Media Type:  HardDisk\r\n")) << Out;
  EXPECT_TRUE (Has ("         Removable:   No\r\n")) << Out;
  EXPECT_TRUE (Has ("         Current Dir: FS0:\r\n")) << Out;
  EXPECT_TRUE (Has ("         Handle:      [")) << Out;
}

// The emulated clock starts on the first of January 2024, which the first two outputs rely on.
// After that each accepted date is read back from the clock, so a date that is accepted but stored
// wrongly fails as well.
TEST_F (System, DateShowsAndSetsValidDatesOnly) {
  EXPECT_EQ (Run (DateCommandHandler, {u"date"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "01/01/2024\r\n");
  EXPECT_EQ (Run (DateCommandHandler, {u"date", u"-sfo"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "ShellCommand,\"date\"\r\nDate,\"01\",\"01\",\"2024\"\r\n");
  // Every day of a few years against the C library's calendar.
  for (int Year : {1900, 1998, 2000, 2023, 2024, 2100}) {
    for (int Month = 1; Month <= 12; Month++) {
      // Days 28 to 32 cover the end of every month, and 32 is past all of them.
      for (int Day = 28; Day <= 32; Day++) {
        std::tm Probe{};
        Probe.tm_year = Year - 1900, Probe.tm_mon = Month - 1, Probe.tm_mday = Day, Probe.tm_hour = 12;
        std::tm Copy = Probe;
        // timegm carries a day that does not exist into the next month: 2/30/2024 becomes the
        // first of March. A date is therefore valid only if day and month come back unchanged.
        timegm (&Copy);
        bool Valid = Copy.tm_mday == Day && Copy.tm_mon == Month - 1;
        std::string Text = std::to_string (Month) + "/" + std::to_string (Day) + "/" + std::to_string (Year);
        SCOPED_TRACE (Text);
        // The text is plain ASCII, so widening it character by character is enough.
        std::u16string Arg (Text.begin (), Text.end ());
        EXPECT_EQ (Run (DateCommandHandler, {u"date", Arg}), Valid ? SHELL_SUCCESS : SHELL_INVALID_PARAMETER);
        if (Valid) {
          EFI_TIME Now;
          ASSERT_EQ (gRT->GetTime (&Now, nullptr), EFI_SUCCESS);
          EXPECT_EQ (Now.Year, Year);
          EXPECT_EQ (Now.Month, Month);
          EXPECT_EQ (Now.Day, Day);
        }
      }
    }
  }
  // Two-digit years turn at 98: 98 gives 1998, while 97 gives 2097 and 24 gives 2024. The month
  // 257 and the year 65537 would both become 1 if cut to 8 and 16 bits, so they show that the
  // range is checked on the full number.
  struct {
    const char16_t *Arg;
    SHELL_STATUS Status;
    int Year, Month, Day;
  } const Rows[] = {
    {u"2/29/24", SHELL_SUCCESS, 2024, 2, 29}, {u"1/1/98", SHELL_SUCCESS, 1998, 1, 1},
    {u"1/1/97", SHELL_SUCCESS, 2097, 1, 1},   {u"1-1-2024", SHELL_INVALID_PARAMETER, 0, 0, 0},
    {u"1/1", SHELL_INVALID_PARAMETER, 0, 0, 0}, {u"1//2024", SHELL_INVALID_PARAMETER, 0, 0, 0},
    {u"257/1/2024", SHELL_INVALID_PARAMETER, 0, 0, 0}, {u"1/1/65537", SHELL_INVALID_PARAMETER, 0, 0, 0},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Utf8 (Row.Arg));
    EXPECT_EQ (Run (DateCommandHandler, {u"date", Row.Arg}), Row.Status);
    if (Row.Status == SHELL_SUCCESS) {
      EFI_TIME Now;
      ASSERT_EQ (gRT->GetTime (&Now, nullptr), EFI_SUCCESS);
      EXPECT_EQ (Now.Year, Row.Year);
      EXPECT_EQ (Now.Month, Row.Month);
      EXPECT_EQ (Now.Day, Row.Day);
    } else {
      // A refused date is quoted back exactly as it was typed.
      EXPECT_EQ (Out, "date: Invalid argument - '" + Utf8 (Row.Arg) + "'\r\n");
    }
  }
}

// The steps build on each other, since the clock keeps its zone and daylight setting from one
// command to the next.
TEST_F (System, TimeAndTimezoneSetTheClockAndTheZone) {
  // A single-digit minute is accepted and shown with two digits further down.
  EXPECT_EQ (Run (TimeCommandHandler, {u"time", u"13:5"}), SHELL_SUCCESS) << Out;
  EFI_TIME Now;
  ASSERT_EQ (gRT->GetTime (&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Now.Hour, 13);
  EXPECT_EQ (Now.Minute, 5);
  EXPECT_EQ (Run (TimeCommandHandler, {u"time"}), SHELL_SUCCESS);
  EXPECT_EQ (Out.substr (0, 5), "13:05");
  // No zone has been set yet, so the time is shown as local.
  EXPECT_NE (Out.find ("(LOCAL)\r\n"), std::string::npos) << Out;
  EXPECT_EQ (Run (TimeCommandHandler, {u"time", u"-tz", u"60"}), SHELL_SUCCESS) << Out;
  ASSERT_EQ (gRT->GetTime (&Now, nullptr), EFI_SUCCESS);
  // The sign turns round: 60 minutes on the command line means east of UTC, is stored as -60 and
  // shows as UTC+01:00.
  EXPECT_EQ (Now.TimeZone, -60);
  EXPECT_EQ (Run (TimeCommandHandler, {u"time"}), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("(UTC+01:00)"), std::string::npos) << Out;
  // The value 3 sets both daylight bits of the UEFI time, affected (1) and adjusted (2). The value
  // 2, adjusted alone, is refused in the rows below.
  EXPECT_EQ (Run (TimeCommandHandler, {u"time", u"-tz", u"-300", u"-d", u"3"}), SHELL_SUCCESS) << Out;
  // Here -d has no value, so the setting is shown and not changed.
  EXPECT_EQ (Run (TimeCommandHandler, {u"time", u"-d"}), SHELL_SUCCESS);
  EXPECT_NE (Out.find ("(UTC-05:00) DST: Affected and Adjusted\r\n"), std::string::npos) << Out;
  struct {
    std::vector<std::u16string> Args;
    const char *Text;
  } const Bad[] = {
    {{u"time", u"1:2:3:4"}, "time: Invalid argument - '1:2:3:4'\r\n"},
    {{u"time", u"25:00"}, "time: Invalid argument - '25:00'\r\n"},
    {{u"time", u"-tz", u"1500"}, "time: Bad value - '1500' for flag - '-tz'\r\n"},
    {{u"time", u"-tz", u"abc"}, "time: Bad value - 'abc' for flag - '-tz'\r\n"},
    {{u"time", u"-d", u"2"}, "time: Bad value - '2' for flag - '-d'\r\n"},
    {{u"timezone", u"-s", u"05:15"}, "timezone: Invalid argument - '05:15'\r\n"},
    {{u"timezone", u"-s", u"-08:00", u"-l"}, "timezone: Invalid argument - '-l or -f'\r\n"},
    {{u"timezone", u"-s"}, "timezone: Missing argument for flag - '-s'\r\n"},
  };
  for (const auto &Row : Bad) {
    SCOPED_TRACE (Row.Text);
    // The rows mix two commands, and the first argument tells which handler runs.
    SHELL_RUN_COMMAND Handler = Row.Args[0] == u"time" ? TimeCommandHandler : TimeZoneCommandHandler;
    EXPECT_EQ (Run (Handler, Row.Args), SHELL_INVALID_PARAMETER);
    EXPECT_EQ (Out, Row.Text);
  }
  // Stored zones count minutes west of UTC.
  struct {
    const char16_t *Zone;
    INT16 Stored;
    const char *Shown, *Full;
  } const Zones[] = {
    {u"-08:00", 480, "UTC-08:00\r\n", "UTC-08:00, Pacific Time(US & Canada), Tijuana, Portland\r\n"},
    {u"05:30", -330, "UTC+05:30\r\n", "UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n"},
    {u"+05:45", -345, "UTC+05:45\r\n", "UTC+05:45, Kathmandu\r\n"},
    {u"-03:30", 210, "UTC-03:30\r\n", "UTC-03:30, Newfoundland\r\n"},
    {u"00:00", 0, "UTC+00:00\r\n", "UTC      , Greenwich Mean Time, Casablanca, Monrovia, Dublin, London\r\n"},
    {u"_LOCAL", 2047, "LOCAL\r\n", "LOCAL    , Local Time\r\n"},
  };
  for (const auto &Row : Zones) {
    SCOPED_TRACE (Utf8 (Row.Zone));
    EXPECT_EQ (Run (TimeZoneCommandHandler, {u"timezone", u"-s", Row.Zone}), SHELL_SUCCESS) << Out;
    ASSERT_EQ (gRT->GetTime (&Now, nullptr), EFI_SUCCESS);
    EXPECT_EQ (Now.TimeZone, Row.Stored);
    // Each zone is read back three ways: from the clock, in the short form and in the full form.
    EXPECT_EQ (Run (TimeZoneCommandHandler, {u"timezone"}), SHELL_SUCCESS);
    EXPECT_EQ (Out, Row.Shown);
    EXPECT_EQ (Run (TimeZoneCommandHandler, {u"timezone", u"-f"}), SHELL_SUCCESS);
    EXPECT_EQ (Out, Row.Full);
  }
  EXPECT_EQ (Run (TimeZoneCommandHandler, {u"timezone", u"-l"}), SHELL_SUCCESS);
  EXPECT_EQ (Out.substr (0, 9), "UTC-12:00");
  // One line for each zone the command knows, local time included, so adding or dropping a zone
  // changes this number.
  EXPECT_EQ (std::count (Out.begin (), Out.end (), '\n'), 36);
  // The last line has 21 characters and its line end, which makes 23.
  EXPECT_EQ (Out.substr (Out.size () - 23), "LOCAL    , Local Time\r\n");
}

// Sets a volatile and an ordinary variable, shows one and then all, and deletes the first.
TEST_F (System, SetShowsSetsAndDeletesVariables) {
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"-v", u"x", u"1"}), SHELL_SUCCESS) << Out;
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"x"}), SHELL_SUCCESS);
  // A short name is padded on the left to line up; the longer one below is printed whole.
  EXPECT_EQ (Out, "       x = 1\r\n");
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"longername", u"two words"}), SHELL_SUCCESS);
  EXPECT_EQ (Run (SetCommandHandler, {u"set"}), SHELL_SUCCESS);
  // Looks for single lines instead of the whole output, because the shell may hold other
  // variables.
  EXPECT_TRUE (Has ("       x = 1\r\n")) << Out;
  EXPECT_TRUE (Has ("longername = two words\r\n")) << Out;
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"-d", u"x"}), SHELL_SUCCESS);
  // Asking for a deleted variable still succeeds, so the message has to prove that it is gone.
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"x"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "set: Environment Variable 'x' not defined.\r\n");
  // Without a value -d is refused, and does not fall back to listing the variables.
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"-d"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "set: Missing argument for flag - '-d'\r\n");
  EXPECT_EQ (Run (SetCommandHandler, {u"set", u"-d", u"x", u"y"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "set: Too many arguments.\r\n");
}

// The emulated firmware records a reset and returns, which lets the test look at its type and its
// data.
TEST_F (System, ResetRecordsTheResetAndItsData) {
  struct {
    std::vector<std::u16string> Args;
    EFI_RESET_TYPE Type;
    std::u16string Data;
  } const Rows[] = {
    {{u"reset"}, EfiResetCold, u""},
    {{u"reset", u"-w"}, EfiResetWarm, u""},
    {{u"reset", u"-s", u"hello"}, EfiResetShutdown, u"hello"},
    {{u"reset", u"-c", u"bye"}, EfiResetCold, u"bye"},
  };
  for (const auto &Row : Rows) {
    // Recorded resets pile up, so each row starts from none.
    Fw->Resets.clear ();
    EXPECT_EQ (Run (ResetCommandHandler, Row.Args), SHELL_SUCCESS) << Out;
    ASSERT_EQ (Fw->Resets.size (), 1u);
    EXPECT_EQ (Fw->Resets[0].Type, Row.Type);
    std::vector<uint8_t> Want;
    if (!Row.Data.empty ()) {
      // Size plus one takes in the terminator: for "bye" that is four characters or 8 bytes. A row
      // without text expects no data at all.
      Want.assign ((const uint8_t *) Row.Data.c_str (), (const uint8_t *) (Row.Data.c_str () + Row.Data.size () + 1));
    }
    EXPECT_EQ (Fw->Resets[0].Data, Want) << "the text and its terminating NUL";
  }
  Fw->Resets.clear ();
  EXPECT_EQ (Run (ResetCommandHandler, {u"reset", u"-w", u"-s"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "reset: Too many arguments.\r\n");
  // Conflicting flags are found before the firmware is called.
  EXPECT_TRUE (Fw->Resets.empty ());
  // -fwui: without the indication's support the reset still comes and
  // OsIndications stays as it was; with it bit 0 is set.
  EXPECT_EQ (Run (ResetCommandHandler, {u"reset", u"-fwui"}), SHELL_UNSUPPORTED) << "no supported-variable";
  // The variable now exists but without the bit, which is a different case from the missing
  // variable just before.
  UINT64 Supported = 0;
  const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  ASSERT_EQ (gRT->SetVariable ((CHAR16 *) u"OsIndicationsSupported", (EFI_GUID *) &gEfiGlobalVariableGuid, Attributes,
                               sizeof Supported, &Supported),
             EFI_SUCCESS);
  EXPECT_EQ (Run (ResetCommandHandler, {u"reset", u"-fwui"}), SHELL_SUCCESS);
  UINT64 Indications = 0;
  UINTN Size = sizeof Indications;
  // Not found, rather than zero, proves that the command did not write the variable.
  EXPECT_EQ (gRT->GetVariable ((CHAR16 *) u"OsIndications", (EFI_GUID *) &gEfiGlobalVariableGuid, nullptr, &Size,
                               &Indications),
             EFI_NOT_FOUND);
  Supported = 1;
  ASSERT_EQ (gRT->SetVariable ((CHAR16 *) u"OsIndicationsSupported", (EFI_GUID *) &gEfiGlobalVariableGuid, Attributes,
                               sizeof Supported, &Supported),
             EFI_SUCCESS);
  EXPECT_EQ (Run (ResetCommandHandler, {u"reset", u"-fwui", u"-w"}), SHELL_SUCCESS);
  UINT32 Stored = 0;
  EXPECT_EQ (gRT->GetVariable ((CHAR16 *) u"OsIndications", (EFI_GUID *) &gEfiGlobalVariableGuid, &Stored, &Size,
                               &Indications),
             EFI_SUCCESS);
  // There were no indications before, so the requested bit is the only one.
  EXPECT_EQ (Indications, 1u);
  // The variable must be non-volatile to outlast the reset; the two access attributes match those
  // set above.
  EXPECT_EQ (Stored, EFI_VARIABLE_NON_VOLATILE | Attributes);
  // Two resets since the last clear: the cold one without support and the warm one with it. The
  // conflicting flags and the missing variable caused none.
  ASSERT_EQ (Fw->Resets.size (), 2u);
  EXPECT_EQ (Fw->Resets[1].Type, EfiResetWarm);
}

// Counts the starts of both driver images, which share one entry point.
int gDriverStarts = 0;
EFI_STATUS EFIAPI DriverEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gDriverStarts++;
  return EFI_SUCCESS;
}
// Loads like a driver but fails when started, which gives the load command an error to report.
EFI_STATUS EFIAPI FailingEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_DEVICE_ERROR; }
EFI_STATUS EFIAPI AppEntry (EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ADD_FAILURE () << "an application is never started";
  return EFI_SUCCESS;
}

// Covers a single driver, an application, a pattern that matches all four files, and arguments
// that name nothing.
TEST_F (System, LoadStartsDriversAndRefusesApplications) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  for (const char *Name : {"drv.efi", "bad.efi", "app.efi", "drv2.efi"}) {
    // The files only have to exist so that their names are found; what runs comes from the
    // Builtins entry of the same name.
    Write (Root + "/" + Name, "stand-in");
  }
  Fw->Builtins["drv.efi"] = {DriverEntry, 11};
  Fw->Builtins["drv2.efi"] = {DriverEntry, 12};
  Fw->Builtins["bad.efi"] = {FailingEntry, 11};
  // The number beside each entry point decides how the image is treated: this one, with 10, is
  // refused, while those with 11 and 12 are started.
  Fw->Builtins["app.efi"] = {AppEntry, 10};
  // The counter is global and outlives a test, so it is cleared before counting.
  gDriverStarts = 0;
  EXPECT_EQ (Run (LoadCommandHandler, {u"load", u"-nc", u"drv.efi"}), SHELL_SUCCESS);
  // The quoted full path shows that the relative name was resolved against the current directory.
  // The text is 30 characters long.
  EXPECT_EQ (Out.substr (0, 30), "Image 'FS0:\\drv.efi' loaded at") << Out;
  EXPECT_EQ (Out.substr (Out.size () - 12), " - Success\r\n") << Out;
  EXPECT_EQ (Run (LoadCommandHandler, {u"load", u"app.efi"}), SHELL_DEVICE_ERROR);
  EXPECT_EQ (Out, "Image 'FS0:\\app.efi' is not a driver.\r\n");
  // Every match loads; the first failure decides the result.
  EXPECT_EQ (Run (LoadCommandHandler, {u"load", u"*.efi"}), SHELL_DEVICE_ERROR);
  EXPECT_TRUE (Has ("Image 'FS0:\\bad.efi' error in StartImage: Device Error")) << Out;
  EXPECT_TRUE (Has ("Image 'FS0:\\drv2.efi' loaded at")) << Out;
  // One start from the first command and two from the pattern, which matches drv.efi and drv2.efi.
  // The failures of the other two did not stop the rest.
  EXPECT_EQ (gDriverStarts, 3);
  EXPECT_EQ (Run (LoadCommandHandler, {u"load"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "load: Too few arguments.\r\n");
  EXPECT_EQ (Run (LoadCommandHandler, {u"load", u"none.efi"}), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "load: File not found - 'none.efi'\r\n");
}

TEST_F (System, LoadReportsARealPeImageThisMachineCannotRun) {
  const std::string Boot = "/usr/lib/systemd/boot/efi/systemd-bootx64.efi";
  std::string Bytes = ReadHost (Boot);
  // A missing host file stops the test here with a hint, instead of failing later with a confusing
  // message.
  ASSERT_NE (Bytes, "<missing>") << "systemd-boot-efi is needed (scripts/deps.sh)";
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  Write (Root + "/systemd-bootx64.efi", Bytes);
  EXPECT_EQ (Run (LoadCommandHandler, {u"load", u"systemd-bootx64.efi"}), SHELL_DEVICE_ERROR);
  // The file is found but not accepted as an image, which is worded differently from both a
  // missing file and an application.
  EXPECT_EQ (Out, "Image 'FS0:\\systemd-bootx64.efi' is not an image.\r\n");
}

// Writes with three commands and reads back with a fourth, so both sides have to agree on the
// format and its escapes.
TEST_F (System, ParseReadsBackWhatLsMapAndDateWrite) {
  std::string Root = Mount (u"FS0:");
  Enter (u"fs0:");
  // The caret and the double quote are the two characters that the format escapes, so these names
  // come back right only if both sides treat them alike.
  Write (Root + "/a^b.txt", "12");
  Write (Root + "/q\"x.txt", "12345");
  ASSERT_EQ (Run (LsCommandHandler, {u"ls", u"-sfo"}), SHELL_SUCCESS);
  std::string Listing = Out;
  ASSERT_EQ (Run (MapCommandHandler, {u"map", u"-sfo"}), SHELL_SUCCESS);
  std::string Maps = Out;
  ASSERT_EQ (Run (DateCommandHandler, {u"date", u"-sfo"}), SHELL_SUCCESS);
  // Out still holds the output of date, so the file has three blocks in order: ls is 1, map is 2
  // and date is 3.
  Write (Root + "/out.txt", Listing + Maps + Out);
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"FileInfo", u"2"}), SHELL_SUCCESS);
  EXPECT_TRUE (Has ("FS0:\\a^b.txt\r\n")) << Out;
  EXPECT_TRUE (Has ("FS0:\\q\"x.txt\r\n")) << Out;
  // Without -s the first block is read, which is the one ls wrote.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"VolumeInfo", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "HOSTFS\r\n");
  // Column 1 is the record's own name, and -i 2 picks the second of the two file records, so it is
  // printed once.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"FileInfo", u"1", u"-i", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "FileInfo\r\n");
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"Mappings", u"2", u"-s", u"2"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "FS0:\r\n");
  // The record name is column 1, then come month and day, so the year is column 4.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"Date", u"4", u"-s", u"3"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "2024\r\n");
  // Running out of blocks is no error; the output is simply empty.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"Date", u"4", u"-s", u"4"}), SHELL_SUCCESS);
  EXPECT_EQ (Out, "") << "no fourth block";
  // A column past the end is reported for every record.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"out.txt", u"FileInfo", u"20"}), SHELL_INVALID_PARAMETER);
  size_t Count = 0;
  for (size_t At = Out.find ("Column Index"); At != std::string::npos; At = Out.find ("Column Index", At + 1)) {
    Count++;
  }
  // Two files give two records and so two messages, which shows that the walk went on after the
  // first failure.
  EXPECT_EQ (Count, 2u) << Out;
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"none.txt", u"FileInfo", u"2"}), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "parse: Cannot open file - 'none.txt'\r\n");
  // One name and no pipe: a file name and a record name are both needed.
  EXPECT_EQ (Run (ParseCommandHandler, {u"parse", u"FileInfo"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "parse: Too few arguments.\r\n");
}

// Changes the label of one mounted volume and checks it both in the output and on the volume
// itself.
TEST_F (System, VolShowsAndSetsLabels) {
  Mount (u"FS0:");
  Enter (u"fs0:");
  EXPECT_EQ (Run (VolCommandHandler, {u"vol"}), SHELL_SUCCESS);
  EXPECT_EQ (Out.substr (0, 19), "Volume HOSTFS (rw)\r") << Out;
  EXPECT_TRUE (Has ("4096 bytes in each allocation unit\r\n")) << Out;
  EXPECT_EQ (Run (VolCommandHandler, {u"vol", u"fs0:", u"-n", u"DATA"}), SHELL_SUCCESS) << Out;
  // Reads the label from the emulated volume, so a command that only printed the new name would
  // fail.
  EXPECT_EQ (Volumes[0]->Label, u"DATA");
  EXPECT_EQ (Out.substr (0, 17), "Volume DATA (rw)\r");
  // No volume is named here, so the current one, fs0, is used.
  EXPECT_EQ (Run (VolCommandHandler, {u"vol", u"-d"}), SHELL_SUCCESS);
  EXPECT_EQ (Volumes[0]->Label, u"");
  struct {
    std::vector<std::u16string> Args;
    const char *Text;
  } const Bad[] = {
    {{u"vol", u"-n", u"ABCDEFGHIJKL"}, "vol: Bad value - 'ABCDEFGHIJKL' for flag - '-n'\r\n"},
    {{u"vol", u"-n", u"A:B"}, "vol: Invalid argument - 'A:B'\r\n"},
    {{u"vol", u"-n", u"A B"}, "vol: Invalid argument - 'A B'\r\n"},
    {{u"vol", u"-n", u"A*"}, "vol: Invalid argument - 'A*'\r\n"},
    {{u"vol", u"-d", u"-n", u"X"}, "vol: Flags conflict with - '-d' and '-n'\r\n"},
    {{u"vol", u"-n"}, "vol: Missing argument for flag - '-n'\r\n"},
    {{u"vol", u"a", u"b"}, "vol: Too many arguments.\r\n"},
  };
  for (const auto &Row : Bad) {
    SCOPED_TRACE (Row.Text);
    EXPECT_EQ (Run (VolCommandHandler, Row.Args), SHELL_INVALID_PARAMETER);
    EXPECT_EQ (Out, Row.Text);
  }
  // The longest label that is still accepted, the other side of the limit tested by the first row
  // above.
  EXPECT_EQ (Run (VolCommandHandler, {u"vol", u"-n", u"ABCDEFGHIJK"}), SHELL_SUCCESS) << "eleven fit";
  // From here the volume refuses writing, so the next label fails with a message that names the
  // volume's root.
  Volumes[0]->ReadOnly = true;
  EXPECT_EQ (Run (VolCommandHandler, {u"vol", u"-n", u"RO"}), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "vol: Cannot open file - 'FS0:\\'\r\n");
}

}  // namespace

namespace {

using ParseRecord = LibraryOnMachine;

// Calls ParseRecordColumn directly, without a file or a shell command around it.
TEST_F (ParseRecord, ColumnsComeOutWholeAndShortRecordsAreRefused) {
  // The third row has both escapes in one value, and the fourth ends in an escaped quote right
  // before the closing one. The padded row has a blank after its comma, so no second column starts
  // there and the closing quote alone is dropped.
  struct {
    const char16_t *Line;
    UINTN Column;
    const char16_t *Value;  // nullptr: refused
  } const Rows[] = {
    // Valid.
    {u"Date,\"01\",\"02\",\"2024\"", 1, u"Date"},
    {u"Date,\"01\",\"02\",\"2024\"", 4, u"2024"},
    {u"FileInfo,\"a^^b^\"c\",\"1\"", 2, u"a^b\"c"},
    {u"X,\"ends in ^\"\"", 2, u"ends in \""},
    {u"X,  \"padded\"", 1, u"X,  \"padded"},  // no comma-quote pair: one column
    {u"X,\"\"", 2, u""},
    // Refused.
    {u"Date,\"01\"", 3, nullptr},
    {u"", 2, nullptr},
    {u"X,", 2, nullptr},
    {u"X,\"a\"", 0, nullptr},
  };
  for (const auto &Row : Rows) {
    std::u16string Line = Row.Line;
    SCOPED_TRACE (std::string (Line.begin (), Line.end ()) + " column " + std::to_string (Row.Column));
    // The record without a terminator, exactly as long as it is.
    std::vector<CHAR16> Exact (Line.begin (), Line.end ());
    PARSE_REFUSAL Refusal = PARSE_REFUSAL::None;
    // The vector has no terminator, so reading past Length would leave its memory. For the empty
    // record data() may be null, which is refused with the same reason as a missing column.
    CHAR16 *Value = ParseRecordColumn (Exact.data (), Exact.size (), Row.Column, &Refusal);
    if (Row.Value == nullptr) {
      EXPECT_EQ (Value, nullptr);
      EXPECT_EQ (Refusal, PARSE_REFUSAL::NoSuchColumn);
      continue;
    }
    // Stops here on null, since the next line reads the value as a string.
    ASSERT_NE (Value, nullptr);
    EXPECT_EQ (std::u16string ((const char16_t *) Value), Row.Value);
    // The value belongs to the caller, and each accepted row frees its own.
    PoolFree (Value);
  }
}

}  // namespace

namespace {

using MapUpdate = Level2Test;

// Checks that names follow the device paths and not the order in which the volumes were installed.
TEST_F (MapUpdate, NewFileSystemsGetNamesInDevicePathOrderAndRebuildStartsAfresh) {
  // Three volumes on SATA ports 2, 0 and 1; none mapped yet.
  std::vector<std::string> Roots;
  // The ports are deliberately out of order, so numbering by installation would give FS0 to port 2
  // and fail.
  for (unsigned Port : {2u, 0u, 1u}) {
    // mkdtemp writes the chosen name into the array, so it has to be a fresh, writable copy for
    // each volume.
    char Template[] = "/tmp/level2_map.XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dirs.push_back (Template);
    Volumes.push_back (std::make_unique<storage::Volume> (Template, Port));
    ASSERT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
  }
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-u"}), SHELL_SUCCESS) << Out;
  // FS0 is the volume on port 0, FS1 on port 1, FS2 on port 2.
  for (unsigned Port = 0; Port < 3; Port++) {
    SCOPED_TRACE (Port);
    // Finds the volume for a port: the one on port 0 was installed second (index 1), port 1 third
    // (index 2) and port 2 first (index 0).
    const storage::Volume &V = *Volumes[Port == 0 ? 1 : Port == 1 ? 2 : 0];
    std::u16string Name = u"FS" + std::u16string (1, (char16_t) (u'0' + Port)) + u":";
    const MapNode *Node = MapListFind ((const CHAR16 *) Name.c_str ());
    ASSERT_NE (Node, nullptr) << Out;
    // The sizes are compared first, so that the byte comparison below covers exactly one whole
    // path on each side.
    EXPECT_EQ (DevicePathSize (Node->DevicePath), V.DevicePath ().size ());
    EXPECT_EQ (memcmp (Node->DevicePath, V.DevicePath ().data (), V.DevicePath ().size ()), 0);
  }
  // A second -u adds nothing; -r builds the same names again.
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-u"}), SHELL_SUCCESS);
  // A second update must recognise the mapped volumes; taking them for new ones would produce FS3.
  EXPECT_EQ (MapListFind (u"FS3:"), nullptr);
  EXPECT_EQ (Run (MapCommandHandler, {u"map", u"-r"}), SHELL_SUCCESS) << Out;
  // The rebuilt list has to reach FS2 again, so none of the three volumes was lost on the way.
  EXPECT_NE (MapListFind (u"FS2:"), nullptr);
  EXPECT_TRUE (Has ("      FS0: Alias(s):")) << Out;
}

}  // namespace
