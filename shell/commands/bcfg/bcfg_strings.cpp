// The bcfg string package: its messages and its help page.
#include "shell/commands/bcfg/bcfg.h"

// Every id from 1 has a row: some platforms refuse string packages that
// skip ids.
const SHELL_STRING_ROW gBcfgStringRows[] = {
  {1, u"bcfg"},
  {2, u"%H%s%N: Memory is not available.\r\n"},
  {3, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {4, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
  {5, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
  {6, u"%H%s%N: Driver or Boot must be selected.\r\n"},
  {7, u"%H%s%N: Boot must be selected for hot key options.\r\n"},
  {8, u"%H%s%N: Too few arguments.\r\n"},
  {9, u"%H%s%N: Too many arguments\r\n"},
  {10, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
  {11, u"%H%s%N: File not found - '%H%s%N'\r\n"},
  {12, u"%H%s%N: Memory allocation was not successful.\r\n"},
  {13, u"%H%s%N: Unable to write to '%H%s%N'\r\n"},
  {14, u"%H%s%N: Unable to read from '%H%s%N'\r\n"},
  {15, u"%H%s%N: Variable '%H%s%N' corrupt.\r\n"},
  {16, u"%H%s%N: The handle [%H%02x%N] does not have DevicePath.\r\n"},
  {17, u"%H%s%N: The file '%H%s%N' matches multiple files.\r\n"},
  {18, u"%H%s%N: The file '%H%s%N' did not open.\r\n"},
  {19, u"%H%s%N: The file '%H%s%N' could not convert to DevPath.\r\n"},
  {20, u"%H%s%N: Could not find unused target index.\r\n"},
  {21, u"Target = %04x.\r\n"},
  {22, u"%H%s%N: Unable to set %H%s%N\r\n"},
  {23, u"%H%s%N: Cannot create Key#### variable: All the numbers from 0x0000 - 0xFFFF have been used.\r\n"},
  {24, u"%H%s%N: Numbers must be under %d.\r\n"},
  {25, u"No options found.\r\n"},
  {26, u"Option: %B%02x%N. Variable: %B%-11s%N\r\n  Desc    - %s\r\n  DevPath - %s\r\n  Optional- %c\r\n"},
  {27,
   u".TH bcfg 0 \"configure boot and driver\"\r\n"
   u".SH NAME\r\n"
   u"Manages the boot and driver options that are stored in NVRAM.\r\n"
   u".SH SYNOPSIS\r\n"
   u" \r\n"
   u"BCFG driver|boot [dump [-v]] [add # file \"desc\"] [addp # file \"desc\"]\r\n"
   u"  [addh # handle \"desc\"] [rm #] [mv # #] [-opt # [[filename]|[\"data\"]]\r\n"
   u"  | [[KeyData] [ScanCode] [Unicode] ...]]\r\n"
   u".SH OPTIONS\r\n"
   u" \r\n"
   u"  driver   - Selects the driver options (Driver#### and DriverOrder).\r\n"
   u"  boot     - Selects the boot options (Boot#### and BootOrder).\r\n"
   u"  dump     - Lists the options of the selected list.\r\n"
   u"  -v       - Lists the optional data of each option too (with dump).\r\n"
   u"  add      - Adds an option for a file at a position of the list.\r\n"
   u"  addp     - Adds an option for a file, its path starting at the hard\r\n"
   u"             drive partition.\r\n"
   u"  addh     - Adds an option for a handle (a controller for boot, a\r\n"
   u"             driver image for driver).\r\n"
   u"  rm       - Removes the option at a position of the list.\r\n"
   u"  mv       - Moves the option at a position to another position.\r\n"
   u"  -opt     - Sets the optional data of the option at a position from a\r\n"
   u"             file or a quoted text, or adds a hot key (Key####) that\r\n"
   u"             starts it: KeyData, then ScanCode and Unicode character of\r\n"
   u"             each key.\r\n"
   u"  #        - A position in the list, in hexadecimal.\r\n"
   u"  file     - The file the option starts.\r\n"
   u"  handle   - A handle number, in hexadecimal.\r\n"
   u"  desc     - The option's description.\r\n"
   u".SH DESCRIPTION\r\n"
   u" \r\n"
   u"NOTES:\r\n"
   u"  1. Positions are positions in BootOrder or DriverOrder, counted from 0.\r\n"
   u"  2. An option added gets the lowest option number that no other option\r\n"
   u"     uses; the command prints it.\r\n"
   u"  3. Options are written non-volatile with boot-service and runtime\r\n"
   u"     access, under the global variable namespace.\r\n"
   u"  4. A change that cannot be written leaves the option and the list as\r\n"
   u"     they were.\r\n"
   u".SH EXAMPLES\r\n"
   u" \r\n"
   u"EXAMPLES:\r\n"
   u"  * To list the boot options:\r\n"
   u"    fs0:\\> bcfg boot dump -v\r\n"
   u" \r\n"
   u"  * To add a boot option at position 3 for a file:\r\n"
   u"    fs0:\\> bcfg boot add 3 fs0:\\EFI\\app.efi \"My application\"\r\n"
   u" \r\n"
   u"  * To remove the boot option at position 3:\r\n"
   u"    fs0:\\> bcfg boot rm 3\r\n"
   u" \r\n"
   u"  * To move the boot option at position 3 to the front:\r\n"
   u"    fs0:\\> bcfg boot mv 3 0\r\n"
   u" \r\n"
   u"  * To start the option at position 0 with the key F1 (scan code 0xB):\r\n"
   u"    fs0:\\> bcfg boot -opt 0 0x40000000 0xB 0\r\n"
   u".SH RETURNVALUES\r\n"
   u" \r\n"
   u"RETURN VALUES:\r\n"
   u"  SHELL_SUCCESS             The action was completed as requested.\r\n"
   u"  SHELL_INVALID_PARAMETER   One of the passed-in parameters was\r\n"
   u"                            incorrectly formatted or its value was out\r\n"
   u"                            of bounds.\r\n"
   u"  SHELL_OUT_OF_RESOURCES    There was not enough memory.\r\n"
   u"  SHELL_NOT_FOUND           The option to change was not found.\r\n"},
  {0, NULL},
};

// Returns a string literal, so each call gives the same lasting text and the caller has nothing to
// free. The signature, EFIAPI included, has to stay in step with the declaration in bcfg.h. The
// help text itself is not reached through this name here: it is row 27 of the table above,
// BCFG_HELP.
const CHAR16 *EFIAPI BcfgManFileName (VOID) { return u"ShellCommands"; }
