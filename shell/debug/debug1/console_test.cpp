// The set's frame (registration, the shared start on every command) and the
// console and serial commands: mode over the emulated console's modes, and
// sermode over a pseudo-terminal whose settings stty reads back (speed and
// stop bits: Linux keeps every pseudo-terminal at 8 bits without parity, so
// those two are checked in the port's mode and the listing).
#include "platform/dxe/serial_pty.h"
#include "protocol/simple_text_out.h"
#include "shell/debug/debug1/debug1_test.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

using debug1_test::Debug1Test;
using debug1_test::HostCommand;

// Pairs the name typed on the command line with the handler expected to be registered under it.
struct Handler {
  const char16_t *Name;
  SHELL_RUN_COMMAND Run;
};
// Drives both the unknown-switch test and the registration test, so a command gains both checks by
// having a row here.
const Handler kHandlers[] = {
  {u"setsize", SetSizeCommandHandler},       {u"comp", CompCommandHandler},
  {u"mode", ModeCommandHandler},             {u"memmap", MemMapCommandHandler},
  {u"eficompress", EfiCompressCommandHandler}, {u"efidecompress", EfiDecompressCommandHandler},
  {u"dmem", DmemCommandHandler},             {u"loadpcirom", LoadPciRomCommandHandler},
  {u"mm", MmCommandHandler},                 {u"setvar", SetVarCommandHandler},
  {u"sermode", SerModeCommandHandler},       {u"dmpstore", DmpStoreCommandHandler},
  {u"dblk", DblkCommandHandler},
};

using Frame = Debug1Test;

// The whole output is compared, not searched, so a message printed twice or an extra line fails
// the test.
TEST_F (Frame, EveryCommandNamesAnUnknownSwitchOnceAndHonoursPageBreak) {
  for (const Handler &H : kHandlers) {
    SCOPED_TRACE (Plain (H.Name));
    EXPECT_EQ (Run (H.Run, std::u16string (H.Name) + u" -zz"), SHELL_INVALID_PARAMETER);
    EXPECT_EQ (Out, Plain (H.Name) + ": Unknown flag - '-zz'\r\n");
  }
  // Cleared first, so that finding it TRUE afterwards can come from nothing but "-b".
  gShellPageBreakEnabled = FALSE;
  EXPECT_EQ (Run (MemMapCommandHandler, u"memmap -b"), SHELL_SUCCESS);
  EXPECT_TRUE (gShellPageBreakEnabled);
  gShellPageBreakEnabled = FALSE;
  EXPECT_EQ (Run (MemMapCommandHandler, u"memmap -SFO"), SHELL_SUCCESS);
  // rfind with position 0 can match at the start alone, so this tests that the output begins with
  // the standard-format header of row 547.
  EXPECT_EQ (Out.rfind ("ShellCommand,\"memmap\"", 0), 0u) << "switches match without regard to case";
}

// Registers the real command sets and checks each entry's handler, string package, manual name and
// help page, then the alias, the profile name and one message.
TEST_F (Frame, TheSetRegistersItsCommandsTheAliasAndItsHelp) {
  HiiPackagesRemove (Debug1HiiHandle);  // the set adds its own
  Debug1HiiHandle = nullptr;
  ShellCommandSetsRegister (gShellCommandSets, gShellCommandSetCount, Fw->HostImage);
  for (const Handler &H : kHandlers) {
    const CommandEntry *Entry = CommandFind ((const CHAR16 *) H.Name);
    ASSERT_NE (Entry, nullptr) << Plain (H.Name);
    EXPECT_EQ (Entry->Handler, H.Run);
    EXPECT_EQ (Entry->HiiHandle, Debug1HiiHandle);
    EXPECT_EQ (Narrow (Entry->ManFileNameGetter ()), "Debug1Commands");
    CHAR16 *Help = HiiStringFetch (Debug1HiiHandle, Entry->HelpStringId, "en-US");
    ASSERT_NE (Help, nullptr);
    // The HELP macro starts every page with ".TH", the name and 0, so this catches a command
    // registered with another command's help id.
    EXPECT_EQ (Narrow (Help).rfind (".TH " + Plain (H.Name) + " 0 ", 0), 0u);
    PoolFree (Help);
  }
  EXPECT_TRUE (AliasIsRegistered (u"mem"));
  // The semicolons on both sides make this a match of the whole profile name.
  EXPECT_NE (Narrow (mProfileList).find (";Debug1;"), std::string::npos);
  // 535 is STR_GEN_TOO_MANY. The string is fetched rather than printed, so its %H, %s and %N codes
  // are still in place.
  CHAR16 *Message = HiiStringFetch (Debug1HiiHandle, 535, "en-US");
  EXPECT_EQ (Narrow (Message), "%H%s%N: Too many arguments.\r\n");
  PoolFree (Message);
  // Unregistering comes before StringsAdd, because the fixture's own package was removed at the
  // start and has to be put back after the set's package is gone.
  ShellCommandSetsUnregister (gShellCommandSets, gShellCommandSetCount);
  StringsAdd ();
}

// Does nothing; its address is what tells this bcfg entry from one brought by a command set.
SHELL_STATUS EFIAPI OtherBcfg (EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

TEST_F (Frame, BcfgJoinsOnlyWhenNoSetBroughtOne) {
  // Has to happen before the sets register, since the test is about a bcfg that is already there.
  ASSERT_EQ (RegisterShellCommand (u"bcfg", OtherBcfg, nullptr, 0, u"", FALSE, nullptr, 0), EFI_SUCCESS);
  HiiPackagesRemove (Debug1HiiHandle);
  Debug1HiiHandle = nullptr;
  ShellCommandSetsRegister (gShellCommandSets, gShellCommandSetCount, Fw->HostImage);
  EXPECT_EQ (BcfgHiiHandle, nullptr) << "neither Debug1 nor Install1 adds a second bcfg";
  EXPECT_EQ (CommandFind (u"bcfg")->Handler, OtherBcfg);
  ShellCommandSetsUnregister (gShellCommandSets, gShellCommandSetCount);
  StringsAdd ();
}

// ---- mode ------------------------------------------------------------------------

EFI_STATUS EFIAPI RefuseSetMode (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_DEVICE_ERROR; }

using Mode = Debug1Test;

// Covers the listing, a successful change, bad arguments and a console that refuses the change.
TEST_F (Mode, ListsAndSetsTheConsolesModes) {
  EXPECT_EQ (Run (ModeCommandHandler, u"mode"), SHELL_SUCCESS);
  EXPECT_EQ (Out, "Available modes for console output device.\r\n"
                  "  Col    80 Row    25  *\r\n"
                  "  Col    80 Row    50   \r\n"
                  "  Col   100 Row    31   \r\n");
  EXPECT_EQ (Run (ModeCommandHandler, u"mode 100 31"), SHELL_SUCCESS);
  // Modes count from 0, so 100 by 31, the third line of the listing, is mode 2.
  EXPECT_EQ (gST->ConOut->Mode->Mode, 2);
  const Expected Rows[] = {
    {u"mode 80", SHELL_INVALID_PARAMETER, "mode: Too few arguments.\r\n"},
    {u"mode 1 2 3", SHELL_INVALID_PARAMETER, "mode: Too many arguments.\r\n"},
    {u"mode wide 25", SHELL_INVALID_PARAMETER,
     "mode: Invalid argument - 'wide'\r\nmode: No matching mode found to set\r\n"},
    {u"mode 81 25", SHELL_INVALID_PARAMETER, "mode: No matching mode found to set\r\n"},
  };
  // A word that is no number gives two messages, the invalid argument and then the missing match,
  // while 81 by 25 is well formed and gives just the second.
  ExpectRows (ModeCommandHandler, Rows);
  EFI_TEXT_SET_MODE Saved = gST->ConOut->SetMode;
  // Replaces the console's own function, so that a mode which does exist still fails to be set.
  // The saved pointer goes back before the test ends, and the mode must still be 2.
  gST->ConOut->SetMode = RefuseSetMode;
  EXPECT_EQ (Run (ModeCommandHandler, u"mode 80 25"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "mode: Unable to change the mode.\r\n");
  gST->ConOut->SetMode = Saved;
  EXPECT_EQ (gST->ConOut->Mode->Mode, 2);
}

// ---- sermode ------------------------------------------------------------------------

class SerMode : public Debug1Test {
 protected:
  // The base fixture comes first because Port is installed into its Fw. Index is the handle number
  // as typed in a command; Shown is the same number with at least two uppercase hexadecimal
  // digits, as the messages are expected to print it.
  void SetUp () override {
    Debug1Test::SetUp ();
    std::string Error;
    ASSERT_TRUE (Port.Open (Error)) << Error;
    ASSERT_EQ (Port.Install (*Fw), EFI_SUCCESS);
    Index = Hex (HandleIndexOf (Port.Handle ()));
    char Text[8];
    std::snprintf (Text, sizeof Text, "%02X", (unsigned) HandleIndexOf (Port.Handle ()));
    Shown = Text;
  }
  void TearDown () override {
    HandleParsingCleanUp ();
    Debug1Test::TearDown ();
  }
  // Asks the host about the terminal itself, so the check does not rest on what the port says of
  // its own mode.
  std::string Stty () { return HostCommand ("stty -a -F " + Port.TerminalName ()); }
  // Matches whole words: the leading space keeps "cstopb" from being found inside "-cstopb", which
  // means the opposite. A word may end with a space, a line end, a semicolon or the end of the
  // text.
  static bool Has (const std::string &Settings, const std::string &Word) {
    return (" " + Settings + " ").find (" " + Word + " ") != std::string::npos ||
           Settings.find (" " + Word + "\n") != std::string::npos || Settings.find (" " + Word + ";") != std::string::npos;
  }
  dxe::SerialPty Port;
  std::u16string Index;
  std::string Shown;  // the index as messages print it
};

// Each row is set, read back with stty and then listed. The rows mix upper and lower case parity
// letters; parity D is listed as N, and 0 stop bits are listed as 1.
TEST_F (SerMode, SettingsReachTheTerminal) {
  struct {
    const char16_t *Settings;
    std::vector<std::string> Stty;
    const char *Listed;
  } const Rows[] = {
    {u"9600 e 7 2", {"speed 9600 baud;", "cstopb"}, "(9600, E, 7, 2)"},
    {u"19200 O 8 1", {"speed 19200 baud;", "-cstopb"}, "(19200, O, 8, 1)"},
    {u"115200 m 8 2", {"speed 115200 baud;", "cstopb"}, "(115200, M, 8, 2)"},
    {u"57600 S 7 0", {"speed 57600 baud;", "-cstopb"}, "(57600, S, 7, 1)"},
    {u"38400 D 8 1", {"speed 38400 baud;"}, "(38400, N, 8, 1)"},
  };
  for (const auto &Row : Rows) {
    SCOPED_TRACE (Plain (Row.Settings));
    EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index + u" " + Row.Settings), SHELL_SUCCESS);
    EXPECT_EQ (Out, "Mode set on handle " + Shown + " successfully.\r\n");
    std::string Settings = Stty ();
    for (const std::string &Word : Row.Stty) {
      // Entries with a space, such as "speed 9600 baud;", are searched as phrases; single words go
      // through Has.
      EXPECT_TRUE (Word.find (' ') != std::string::npos ? Settings.find (Word) != std::string::npos
                                                         : Has (Settings, Word))
          << Word << " in " << Settings;
    }
    // Without settings the command lists the port, which is where parity and data bits can be
    // checked.
    EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index), SHELL_SUCCESS);
    EXPECT_NE (Out.find (Row.Listed), std::string::npos) << Out;
  }
}

TEST_F (SerMode, UnsupportedAndFailingSettingsAreReported) {
  // Kept to show later that neither the rejected arguments nor the refused settings changed the
  // terminal.
  std::string Before = Stty ();
  const std::string &I = Shown;
  const Expected Rows[] = {
    {u"sermode 1 9600", SHELL_INVALID_PARAMETER, "sermode: Too few arguments.\r\n"},
    {u"sermode 1 2 3 4 5 6", SHELL_INVALID_PARAMETER, "sermode: Too many arguments.\r\n"},
    {u"sermode 1 9600 NE 8 1", SHELL_INVALID_PARAMETER, "sermode: Invalid argument - 'NE'\r\n"},
    {u"sermode 1 9600 X 8 1", SHELL_INVALID_PARAMETER, "sermode: Invalid argument - 'X'\r\n"},
    {u"sermode 1 9600 N 5 1", SHELL_INVALID_PARAMETER, "sermode: Invalid argument - '5'\r\n"},
    {u"sermode 1 9600 N 8 3", SHELL_INVALID_PARAMETER, "sermode: Invalid argument - '3'\r\n"},
    {u"sermode zz", SHELL_INVALID_PARAMETER, "sermode: Invalid argument - 'zz'\r\n"},
  };
  // "NE" is refused although it starts with a valid parity letter, so the parity must be a single
  // character.
  ExpectRows (SerModeCommandHandler, Rows);
  EXPECT_EQ (Stty (), Before) << "nothing changed";
  // 1.5 stop bits and 4 data bits have no termios form: the port refuses them.
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index + u" 9600 N 8 15"), SHELL_UNSUPPORTED);
  EXPECT_EQ (Out, "sermode: One or more of the new settings is not supported on handle " + I + ".\r\n");
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index + u" 9600 N 4 1"), SHELL_UNSUPPORTED);
  // Makes the port fail with a chosen status. EFI_DEVICE_ERROR and EFI_TIMEOUT both end in
  // SHELL_ACCESS_DENIED, but each has its own message.
  Port.FailSetAttributes = EFI_DEVICE_ERROR;
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index + u" 9600 N 8 1"), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "sermode: The serial device on handle " + I + " is not functioning correctly.\r\n");
  Port.FailSetAttributes = EFI_TIMEOUT;
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode " + Index + u" 9600 N 8 1"), SHELL_ACCESS_DENIED);
  EXPECT_EQ (Out, "sermode: Mode change on handle " + I + " was not successful.\r\n");
  EXPECT_EQ (Stty (), Before);
  // The same unknown handle gives SHELL_INVALID_PARAMETER when settings follow it and
  // SHELL_NOT_FOUND when it is just to be listed.
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode 7FFF 9600 N 8 1"), SHELL_INVALID_PARAMETER);
  EXPECT_EQ (Out, "sermode: Handle 7FFF is not a serial device handle.\r\n");
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode 7FFF"), SHELL_NOT_FOUND);
  EXPECT_EQ (Out, "sermode: No serial port or specified serial port found.\r\n");
}

TEST_F (SerMode, TheListShowsEveryPort) {
  dxe::SerialPty Second;
  std::string Error;
  ASSERT_TRUE (Second.Open (Error)) << Error;
  ASSERT_EQ (Second.Install (*Fw, 1), EFI_SUCCESS);
  // Written straight into the mode, because the port would refuse 1.5 stop bits if they were set
  // through the command.
  Second.Mode.StopBits = OneFiveStopBits;  // as a port that can do it would show it
  EXPECT_EQ (Run (SerModeCommandHandler, u"sermode"), SHELL_SUCCESS);
  EXPECT_NE (Out.find (" - (115200, N, 8, 1)\r\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find (" - (115200, N, 8, 1.5)\r\n"), std::string::npos) << Out;
}

}  // namespace
