// The Level3 set's string package: its messages and the help pages of its
// commands, by string id; and the start its handlers share.
#include "shell/commands/level3/level3.h"

// Holds the text behind the set's messages and help, and turns a command line into a call of a
// handler's body. Rows pair an id with a format or a page, and a handler prints one by passing its
// id with Level3HiiHandle, so the package must be registered and the handle set before a message
// goes out. Level3CommandRun parses first, reports an unknown switch through that same package,
// and then hands the parsed arguments to the callback it was given.
#define PAGE(Id, Name, Brief, NameText, Rest) \
  {(Id), u".TH " Name " 0 \"" Brief "\"\r\n.SH NAME\r\n" NameText "\r\n" Rest}

// NULL until the package is registered. LEVEL3_PRINT and Level3CommandRun read it at the time of
// the call, so code that removes the package must also clear or replace this, or later messages
// would use a stale handle.
EFI_HII_HANDLE Level3HiiHandle = NULL;

// Ids match the STR_ constants and the help pages follow from 32, so a new message needs a row and
// a constant. The formats are a contract with the callers' variable arguments, which the compiler
// cannot check through an id: row 5 takes a command name and a switch. Row 29 gives the marker one
// column and right-aligns the alias in ten; row 30 pads to 16 digits. Row 27 contains a bare %
// that has to reach the screen as it stands. The row with the NULL string ends the table and must
// stay last.
const SHELL_STRING_ROW gLevel3Strings[] = {
  {1, u"english"},
  {2, u"%H%s%N: Too many arguments\r\n"},
  {3, u"%H%s%N: Too few arguments\r\n"},
  {4, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
  {5, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {6, u"%H%s%N: Access denied.\r\n"},
  {7, u"%H%s%N: '%H%s%N' does not exist.\r\n"},
  {8, u"%H%s%N: Status: %r\r\n"},
  {9, u"%H%s%N: Parameters conflict\r\n"},
  {10, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
  {11, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
  {12, u"%H%s%N: File not found - '%H%s%N'\r\n"},
  {13, u"%H%s%N: '%H%s%N' is a directory\r\n"},
  {14, u"ShellCommand,\"%s\"\r\n"},
  {15, u"The command '%H%s%N' is not allowed outside of a script\r\n"},
  {16, u"%H%s%N: Operation was not successful on '%H%s%N'\r\n"},
  {17, u"UEFI %s Shell v%d.%d\r\n"},
  {18, u"%d.%d\r\n"},
  {19, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
  {20, u"%s\r\n"},
  {21, u"Echo is on.\r\n"},
  {22, u"Echo is off.\r\n"},
  {23, u"Enter 'q' to quit, any other key to continue:\r\n"},
  {24, u"No help could be found for command '%B%s%N'.\r\n"},
  {25, u"The help data for command '%B%s%N' was incorrect format.\r\n"},
  {26, u"Character    Description\r\n---------    ---------------------------------------------- \r\n"},
  {27, u"<newline>    Ends a command line.\r\n"
       u"<space>      Ends an argument, if it is not in a quotation.\r\n"
       u"#            Starts a comment.\r\n"
       u">            Used for output redirection.\r\n"
       u"<            Used for input redirection.\r\n"
       u"|            Used for pipe command support.\r\n"
       u"%            Used to delimit a variable or an argument.\r\n"
       u"\"            Used to delimit a quotation.\r\n"
       u"^            Prevents the next character from being\r\n"
       u"             interpreted as having special meaning.\r\n"
       u"             Can be used inside quoted strings.\r\n"
       u"*, ?, [, ]   Wildcards to specify multiple similar file names.\r\n"},
  {28, u"%N\r\nHelp usage:help [%Hcmd%N|%Hpattern%N|%Hspecial%N] [%H-usage%N] [%H-verbose%N] [%H-section name%N][%H-b%N]\r\n"},
  {29, u"%1c %10s:%s\r\n"},
  {30, u"%016Lx\r\n"},
  {31, u"ConOutAttribInfo,\"%d\",\"%d\",\"%d\"\r\n"},
  PAGE (32, "help", "Displays help information from the UEFI Shell.",
        "Displays the UEFI Shell command list or verbose command help.",
        u".SH SYNOPSIS\r\nHELP [cmd | pattern | special] [-usage] [-verbose] [-section sectionname][-b]\r\n"
        u".SH OPTIONS\r\n  -usage    the name and synopsis only\r\n  -verbose  every section of the page\r\n"
        u"  -section  the named sections (for example OPTIONS or EXAMPLES)\r\n  -b        one screen at a time\r\n"
        u"  cmd       a command, or a pattern with wildcards; special lists the\r\n"
        u"            characters the command line treats specially\r\n"
        u".SH DESCRIPTION\r\nWithout a command lists every command with its one-line summary, in\r\n"
        u"name order.  An alias shows the help of the command it stands for.\r\n"
        u".SH EXAMPLES\r\n  help d*\r\n  help cp -section EXAMPLES\r\n"),
  PAGE (33, "alias", "Handles aliases in the Shell.", "Displays, creates, or deletes UEFI Shell aliases.",
        u".SH SYNOPSIS\r\nALIAS [-d|-v] [alias-name] [command-name]\r\n"
        u".SH OPTIONS\r\n  -d  deletes an alias\r\n  -v  the new alias is volatile (lost at reset)\r\n"
        u".SH DESCRIPTION\r\nWithout arguments lists every alias; a volatile one is marked with *.\r\n"
        u"With one name shows that alias; with a name and a command sets it.\r\n"
        u".SH EXAMPLES\r\n  alias dir2 ls\r\n  alias -d dir2\r\n"),
  PAGE (34, "cls", "clear screen",
        "Clears the console output and optionally changes the background and foreground color.",
        u".SH SYNOPSIS\r\nCLS [background] [foreground] | [-sfo]\r\n"
        u".SH OPTIONS\r\n  background  0 to 7\r\n  foreground  0 to 15 (kept when not given)\r\n"
        u"  -sfo        the current colours in standard-format output\r\n"
        u".SH DESCRIPTION\r\nColours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown,\r\n"
        u"7 light grey; foregrounds 8 to 15 are their bright forms.\r\n"
        u".SH EXAMPLES\r\n  cls 1 15\r\n"),
  PAGE (35, "echo", "display text or control text output",
        "Controls script file command echoing or displays a message.",
        u".SH SYNOPSIS\r\nECHO [-on|-off]\r\nECHO [message]\r\n"
        u".SH OPTIONS\r\n  -on   script lines are shown before they run\r\n  -off  they are not\r\n"
        u".SH DESCRIPTION\r\nWithout arguments tells whether script lines are echoed.  A line of a\r\n"
        u"script that begins with @ is never echoed.\r\n"
        u".SH EXAMPLES\r\n  echo -off\r\n  echo Hello there\r\n"),
  PAGE (36, "getmtc", "gets the MTC count", "Gets the MTC from BootServices and displays it.",
        u".SH SYNOPSIS\r\nGETMTC\r\n"
        u".SH DESCRIPTION\r\nShows the next value of the platform's monotonic counter, as 16\r\n"
        u"hexadecimal digits.\r\n"),
  PAGE (37, "pause", "pauses scripts", "Pauses a script and waits for an operator to press a key.",
        u".SH SYNOPSIS\r\nPAUSE [-q]\r\n"
        u".SH OPTIONS\r\n  -q  waits without printing the question\r\n"
        u".SH DESCRIPTION\r\nWorks only in scripts.  q ends the script; any other key continues it.\r\n"),
  PAGE (38, "touch", "Touch a file to update a directory",
        "Updates the filename timestamp with the current system date and time.",
        u".SH SYNOPSIS\r\nTOUCH [-r] file [file ...]\r\n"
        u".SH OPTIONS\r\n  -r  also every file and directory below a directory\r\n"
        u".SH DESCRIPTION\r\nSets the modification and last-access times; wildcards are allowed.\r\n"
        u"Read-only files are left as they are.\r\n"),
  PAGE (39, "type", "print a file to StdOut", "Sends the contents of a file to the standard output device.",
        u".SH SYNOPSIS\r\nTYPE [-a|-u] file [file...]\r\n"
        u".SH OPTIONS\r\n  -a  the file is 8-bit text\r\n  -u  the file is UCS-2 text\r\n"
        u".SH DESCRIPTION\r\nWithout -a or -u a file that begins with the byte-order mark FF FE is\r\n"
        u"UCS-2, any other 8-bit text.  Control characters print as '.'.\r\n"
        u".SH EXAMPLES\r\n  type fs0:\\startup.nsh\r\n"),
  PAGE (40, "ver", "prints out version info", "Displays UEFI Firmware version information.",
        u".SH SYNOPSIS\r\nVER [-s|-terse]\r\n"
        u".SH OPTIONS\r\n  -s      the shell's version number only\r\n"
        u"  -terse  the shell's version line only (also -t)\r\n"
        u".SH DESCRIPTION\r\nShows the shell's version, its supplier and the firmware's revision and\r\n"
        u"vendor.\r\n"),
  {0, NULL},
};

// Run is a plain function pointer, so a handler's body cannot capture state and takes its
// arguments from the package. The package ends with this call: Run must neither free it nor keep
// pointers into it for later.
SHELL_STATUS Level3CommandRun (const CHAR16 *Command, const ParamItem *Table, BOOLEAN AlwaysAllowNumbers,
                               SHELL_STATUS (*Run) (ParamPackage *Package)) {
  // Declared before the start so that both outcomes free the package, including a start that fails
  // after storing one. The return value is computed before the destructor runs, so Run still works
  // on a live package.
  LEVEL3_PACKAGE_GUARD Args;
  SHELL_STATUS Status =
      CommandParamStart (Command, Table, TRUE, AlwaysAllowNumbers, Level3HiiHandle, STR_L3_PROBLEM, &Args.Package);
  // A failed start returns its own status, such as SHELL_INVALID_PARAMETER for an unknown switch,
  // and Run is skipped because Args.Package may still be NULL then. Otherwise the status of Run is
  // passed on unchanged.
  return Status != SHELL_SUCCESS ? Status : Run (Args.Package);
}
