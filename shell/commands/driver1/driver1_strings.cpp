// The Driver1 string package: the set's messages and the help pages of its
// commands, by string id.
#include "shell/commands/driver1/driver1.h"

// A help page: title brief, NAME section, synopsis, options and a short
// description.
#define MAN(Name, Brief, NameText, Synopsis, Options, Description)                                  \
  u".TH " Name " 0 \"" Brief "\"\r\n.SH NAME\r\n" NameText "\r\n.SH SYNOPSIS\r\n \r\n" Synopsis   \
  u"\r\n.SH OPTIONS\r\n \r\n" Options u".SH DESCRIPTION\r\n \r\n" Description                     \
  u".SH RETURNVALUES\r\n \r\nRETURN VALUES:\r\n  SHELL_SUCCESS             The action was completed as requested.\r\n" \
  u"  SHELL_INVALID_PARAMETER   One of the passed-in parameters was incorrectly formatted or its\r\n"              \
  u"                            value was out of bounds.\r\n"

// Every id from 1 has a row (unused ids hold an empty text): some
// platforms refuse string packages that skip ids.
const SHELL_STRING_ROW gDriver1StringRows[] = {
  {1, u"Driver1"},
  {2, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {3, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
  {4, u""},
  {5, u"%H%s%N: Too few arguments\r\n"},
  {6, u"%H%s%N: Too many arguments\r\n"},
  {7, u"%H%s%N: Handle - '%H%s%N' not found\r\n"},
  {8, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
  {9, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
  {10, u"%H%s%N: Handle [%H%02x%N] is not a valid %s\r\n"},
  {11, u""},
  {12, u"%H%s%N: The protocol '%H%s%N' is required and not found (%g)\r\n"},
  {13, u"%H%s%N: File not found - '%H%s%N'\r\n"},
  {14, u"%H%s%N: File already exists - '%H%s%N'\r\n"},
  {15, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
  {16, u"%H%s%N: Write file error - '%H%s%N'\r\n"},
  {17, u"%H%s%N: Read file error - '%H%s%N'\r\n"},
  {18, u""},
  {19, u"%H%s%N: UEFI function '%H%s%N' returned: %r\r\n"},
  {20, u"ShellCommand,\"%s\"\r\n"},
  {21, u"%EAvailable Diagnostics%N.\r\n"},
  {22, u"Driver [%H%02x%N]: "},
  {23, u"No controller handles found.\r\n"},
  {24, u"%H%s%N - Handle [%H%02x%N] Result %r.\r\n"},
  {25, u"%H%s%N - (%H%02x%N,%H%02x%N,%H%02x%N) Result %r.\r\n"},
  {26, u"%HConnect%N No drivers could be connected.\r\n"},
  {27, u"%HDrvCfg%N No configurable devices were found.\r\n"},
  {28, u"%HDrvCfg%N - operation complete.\r\n"},
  {29, u"Handle[%H%02x%N] successfully updated from file.\r\n"},
  {30, u"Handle[%H%02x%N]                        HII Config Access\r\n"},
  {31, u"Driver[%H%02x%N]  Ctrl[--]  Lang[%H%a%N]    Driver Configuration"},
  {32, u"Driver[%H%02x%N]  Ctrl[%H%02x%N]  Lang[%H%a%N]    Driver Configuration"},
  {33, u"Driver[%H%02x%N]  Ctrl[%H%02x%N]  Child[%H%02x%N]  Lang[%H%a%N]    Driver Configuration"},
  {34, u"Restart %s\r\n"},
  {35, u"Stop Controller\r\n"},
  {36, u"\r\nPress [ENTER] to %s"},
  {37, u"None\r\n"},
  {38, u"Controller %s\r\n"},
  {39, u"Force Default Configuration to DefaultType %08x\r\n"},
  {40, u"Validate Configuration Options\r\n"},
  {41, u"Set Configuration Options\r\n"},
  {42, u"Handle [%H%02x%N] does not support configuration.\r\n"},
  {43, u" - Options set.  Action Required is "},
  {44, u" - Options not set. Status = %r\r\n"},
  {45, u" - Defaults forced.  Action Required is "},
  {46, u" - Force of defaults failed.  Status = %r\r\n"},
  {47, u" - Options valid\r\n"},
  {48, u" - Options not valid. Status = %r\r\n"},
  {49, u"DevicePath '%B%s%N' from file not found in HII DB. Skipped.\r\n"},
  {50, u"%N     T   D\r\n     Y C I\r\n     P F A\r\nCTRL E G G #P #D #C  Device Name\r\n"
       u"==== = = = == == === =========================================================\r\n"},
  {51, u"%H%4x%N %1c %1c %1c %2d %2d %3d %s\r\n"},
  {52, u"DevicesInfo,\"%x\",\"%c\",\"%c\",\"%c\",\"%d\",\"%d\",\"%d\",\"%s\"\r\n"},
  {53, u"%N%H            T   D%N\r\n%HD           Y C I%N\r\n%HR           P F A%N\r\n"
       u"%HV  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME%N\r\n"
       u"== ======== = = = == == =================================== ==========\r\n"},
  {54, u"%H%2x%N %08x %1c %1c %1c %2s %2s %-35s %s\r\n"},
  {55, u"DriversInfo,\"%x\",\"%x\",\"%c\",\"%c\",\"%c\",\"%d\",\"%d\",\"%s\",\"%s\"\r\n"},
  {56, u"%s: %g\r\n"},
  {57, u"Protocol Name '%s' could not be identified.\r\n"},
  {58, u"Protocol GUID '%g' could not be identified.\r\n"},
  {59, u"%H%02x%N: %s\r\n"},
  {60, u"Handle dump\r\n"},
  {61, u"Handle dump by protocol '%g'\r\n"},
  {62, u"Handle dump by protocol '%s'\r\n"},
  {63, u"%H%02x%N: %s\r\n"},
  {64, u"%H%02x%N: %x\r\n%s"},
  {65, u"%s, %s, %s, %H%02x%N, %s, %s\r\n"},
  {66, u"   Controller Name    : %H%s%N\r\n"},
  {67, u"   Device Path        : %H%s%N\r\n   Controller Type    : %H%s%N\r\n   Configuration      : %H%s%N\r\n"
       u"   Diagnostics        : %H%s%N\r\n"},
  {68, u"   Managed by         : %H%s%N\r\n"},
  {69, u"     Drv[%H%02x%N]          : %H%s%N\r\n"},
  {70, u"   Parent Controllers : %H%s%N\r\n"},
  {71, u"     Parent[%H%02x%N]       : %H%s%N\r\n"},
  {72, u"   Child Controllers  : %H%s%N\r\n"},
  {73, u"     Child[%H%02x%N]        : %H%s%N\r\n"},
  {74, u"   Driver Name [%H%02x%N]   : %H%s%N\r\n"},
  {75, u"   Driver Image Name  : %H%s%N\r\n"},
  {76, u"   Driver Version     : %H%08x%N\r\n   Driver Type        : %H%s%N\r\n   Configuration      : %H%s%N\r\n"
       u"   Diagnostics        : %H%s%N\r\n"},
  {77, u"   Managing           : %H%s%N\r\n"},
  {78, u"     Ctrl[%H%02x%N]         : %H%s%N\r\n"},
  {79, u"       Child[%H%02x%N]      : %H%s%N\r\n"},
  {80, u""},
  {81, u"Ctrl[%H%02x%N] %s\r\n"},
  {82, u"%HUnload%N - Handle [%H%02x%N].  [y/n]?\r\n"},
  {83, u"Handle %H%02x%N (%H%0p%N)\r\n"},
  {84, u"  Drv[%H%02x%N] Ctrl[%H%02x%N] Cnt(%H%02x%N) %H%s Image%N(%s)\r\n"},
  {85, u"  Drv[%H%02x%N] Ctrl[  ] Cnt(%H%02x%N) %H%s Image%N(%s)\r\n"},
  {86, u"  Drv[%H%02x%N] Ctrl[%H%02x%N] Child[%H%02x%N]\r\n"},
  {87, MAN ("drvcfg", "configure a UEFI driver.", u"Invokes the driver configuration.",
            u"DRVCFG [-l XXX] [-c] [-f <Type>|-v|-s] \r\n       [DriverHandle [DeviceHandle [ChildHandle]]] [-i filename] [-o filename]",
            u"  -c           - Configures all child devices.\r\n"
            u"  -l           - Configures in the given language.\r\n"
            u"  -f <Type>    - Forces the default configuration of the type.\r\n"
            u"  -v           - Validates the current configuration.\r\n"
            u"  -s           - Sets the options through the driver's own dialogue.\r\n"
            u"  -o filename  - Exports the device's HII package lists to a new file.\r\n"
            u"  -i filename  - Imports HII package lists from a file.\r\n",
            u"Without a switch, lists the devices that can be configured.\r\n")},
  {88, MAN ("drivers", "display a list of drivers", u"Displays the UEFI driver list.", u"DRIVERS [-l XXX] [-sfo] ",
            u"  -l   - Displays the names in the given language.\r\n  -sfo - Displays the standard-format output.\r\n",
            u"Lists each driver with its version, type, configuration and diagnostics, the numbers of\r\n"
            u"devices and children it manages, its name and its image.\r\n")},
  {89, MAN ("disconnect", "disconnect a driver", u"Disconnects one or more drivers from the specified devices. ",
            u"DISCONNECT DeviceHandle [DriverHandle [ChildHandle]] \r\nDISCONNECT -r [-nc] ",
            u"  -r  - Disconnects every driver from every device.\r\n"
            u"  -nc - Does not reconnect the consoles after -r.\r\n",
            u"Handles are handle numbers in hexadecimal.\r\n")},
  {90, MAN ("dh", "displays list of handles", u"Displays the device handles in the UEFI environment. ",
            u"DH [-l <lang>] [handle | -p <prot_id>] [-d] [-v] ",
            u"  handle    - Dumps one handle (a handle number in hexadecimal).\r\n"
            u"  -p        - Dumps the handles carrying a protocol (a name or a GUID).\r\n"
            u"  -d        - Shows the driver-model information.\r\n"
            u"  -v        - Dumps the protocols' data.\r\n"
            u"  -l        - Shows names in the given language.\r\n"
            u"  -sfo      - Displays the standard-format output.\r\n"
            u"  decode    - Lists the protocol names and GUIDs.\r\n",
            u"Dumps the handle database.\r\n")},
  {91, MAN ("devtree", "display device tree", u"Displays the UEFI Driver Model compliant device tree.",
            u"DEVTREE [-b] [-d] [-l XXX] [DeviceHandle] ",
            u"  -d           - Names devices by their device paths.\r\n"
            u"  -l           - Shows names in the given language.\r\n"
            u"  DeviceHandle - Shows the tree below this device.\r\n",
            u"Shows the controllers from the roots down through their children.\r\n")},
  {92, MAN ("devices", "display a list of devices", u"Displays the list of devices managed by UEFI drivers. ",
            u"DEVICES [-b] [-l XXX] [-sfo] ",
            u"  -l   - Shows names in the given language.\r\n  -sfo - Displays the standard-format output.\r\n",
            u"Lists each controller with its type (R root, B bus, D device), configuration and\r\n"
            u"diagnostics support and its numbers of parents, drivers and children.\r\n")},
  {93, MAN ("connect", "connect a driver", u"Binds a driver to a specific device and starts the driver. ",
            u"CONNECT [[DeviceHandle] [DriverHandle] | [-c] | [-r]] ",
            u"  -r  - Connects recursively.\r\n  -c  - Connects the console devices.\r\n",
            u"Without handles, connects every device.\r\n")},
  {94, MAN ("openinfo", "display info about a handle.", u"Displays the protocols and agents associated with a handle. ",
            u"OPENINFO Handle [-b] ", u"  Handle - A handle number in hexadecimal.\r\n",
            u"Lists, for each named protocol on the handle, who has it open and how.\r\n")},
  {95, MAN ("drvdiag", "diagnose a driver", u"Invokes the Driver Diagnostics Protocol. ",
            u"DRVDIAG [-c] [-l XXX] [-s|-e|-m] [DriverHandle [DeviceHandle [ChildHandle]]] ",
            u"  -c  - Diagnoses the child devices too.\r\n  -l  - Diagnoses in the given language.\r\n"
            u"  -s  - Runs the standard diagnostics.\r\n  -e  - Runs the extended diagnostics.\r\n"
            u"  -m  - Runs the manufacturing diagnostics.\r\n",
            u"Without -s, -e or -m, lists what can be diagnosed.\r\n")},
  {96, MAN ("reconnect", "reconnect drivers", u"Reconnects drivers to the specific device. ",
            u"RECONNECT DeviceHandle [DriverHandle [ChildHandle]]\r\nRECONNECT -r ",
            u"  -r  - Reconnects every driver to every device.\r\n",
            u"Disconnects and connects again.\r\n")},
  {97, MAN ("unload", "unload a driver", u"Unloads a driver image that was already loaded. ",
            u"UNLOAD [-n] [-v|-verbose] Handle ",
            u"  -n        - Does not ask for confirmation.\r\n  -v        - Dumps the image first.\r\n",
            u"Handle is the image's handle number in hexadecimal.\r\n")},
  {0, NULL},
};
