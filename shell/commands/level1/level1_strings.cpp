// The Level1 set's string package: its messages and the help pages of the
// flow commands, by string id.
#include "shell/commands/level1/level1.h"

// Builds one table row by joining adjacent literals, so Name, Brief and Rest must be string
// literals, not variables. The u prefix on the first literal makes the whole joined text UTF-16.
// Brief lands twice, as the title in the .TH line and as the body of the NAME section, and Rest
// has to open with its own .SH heading. PAGE (24, "stall", "stall the operation", ...) starts with
// .TH stall 0 "stall the operation".
#define PAGE(Id, Name, Brief, Rest) {(Id), u".TH " Name " 0 \"" Brief "\"\r\n.SH NAME\r\n" Brief "\r\n" Rest}

// LEVEL1_PRINT reads this handle at the moment of printing, so the package has to be registered
// and the handle stored here before a handler reports anything.
EFI_HII_HANDLE Level1HiiHandle = NULL;

// Rows 2 to 15 must keep the numbers of the STR_L1 constants in level1.h. The order of %s and %d
// in a row is a contract with the LEVEL1_PRINT callers, whose arguments are variadic and go
// unchecked: row 12 takes the missing partner, then the statement, then the line number. %H, %B
// and %N switch the text attribute and take no argument. The row with NULL text ends the table,
// which is handed on without a length.
const SHELL_STRING_ROW gLevel1Strings[] = {
  {1, u"english"},
  {2, u"The command '%H%s%N' is incorrect outside of a script\r\n"},
  {3, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
  {4, u"The argument '%B%s%N' is incorrect. Line: %d\r\n"},
  {5, u"The script's Indexvar '%B%s%N' is incorrect\r\n"},
  {6, u"%H%s%N: Too few arguments\r\n"},
  {7, u"%H%s%N: Too many arguments\r\n"},
  {8, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
  {9, u"%H%s%N: Then cannot be followed by anything\r\n"},
  {10, u"%H%s%N: Syntax after '%H%s%N' is incorrect\r\n"},
  {11, u"Syntax after analyzing %s\r\n"},
  {12, u"No matching '%H%s%N' for '%H%s%N' statement found. Line: %d\r\n"},
  {13, u"Binary operator not found first in '%H%s%N'\r\n"},
  {14, u"Syntax after %s\r\n"},
  {15, u"%H%s%N: BootService Stall() failed\r\n"},
  PAGE (16, "exit", "exits the script or shell",
        u".SH SYNOPSIS\r\nEXIT [/b] [exit-code]\r\n"
        u".SH OPTIONS\r\n  /b         ends only the running script\r\n"
        u"  exit-code  the status handed back (decimal, or hexadecimal after 0x)\r\n"
        u".SH EXAMPLES\r\n  exit /b 1\r\n"),
  PAGE (17, "for", "starts a for loop",
        u".SH SYNOPSIS\r\nFOR %indexvar IN set\r\n  command [arguments]\r\nENDFOR\r\n"
        u"FOR %indexvar RUN (start end [step])\r\n  command [arguments]\r\nENDFOR\r\n"
        u".SH EXAMPLES\r\n  for %a in a.txt *.nsh\r\n    echo %a\r\n  endfor\r\n"),
  PAGE (18, "endfor", "ends a for loop", u".SH SYNOPSIS\r\nSee 'for' for usage.\r\n.SH EXAMPLES\r\nSee 'for'.\r\n"),
  PAGE (19, "goto", "moves to a label",
        u".SH SYNOPSIS\r\nGOTO label\r\n"
        u".SH DESCRIPTION\r\nGoes on at the line :label, searching down and then from the top.\r\n"
        u".SH EXAMPLES\r\n  goto done\r\n  ...\r\n  :done\r\n"),
  PAGE (20, "endif", "ends an if block", u".SH SYNOPSIS\r\nSee 'if' for usage.\r\n.SH EXAMPLES\r\nSee 'if'.\r\n"),
  PAGE (21, "if", "controls the execution of a block of a script",
        u".SH SYNOPSIS\r\nIF [NOT] EXIST filename THEN\r\n  command [arguments]\r\n[ELSE\r\n  command [arguments]]\r\n"
        u"ENDIF\r\nIF [/i] [NOT] string1 == string2 THEN\r\n  ...\r\nENDIF\r\n"
        u"if [/i][/s] ConditionalExpression THEN\r\n  ...\r\nENDIF\r\n"
        u".SH OPTIONS\r\n  /i  strings compare without regard to case\r\n  /s  numbers compare as strings\r\n"
        u".SH DESCRIPTION\r\nOperators: gt lt eq (==) ne ge le, and ugt ult uge ule for unsigned\r\n"
        u"numbers; tests isint(x), exist(x), available(x), profile(x); values\r\n"
        u"efierror(n), pierror(n), oemerror(n); statements joined by and/or.\r\n"
        u".SH EXAMPLES\r\n  if %lasterror% ne 0 then\r\n    echo failed\r\n  endif\r\n"),
  PAGE (22, "shift", "move parameters 1 down",
        u".SH SYNOPSIS\r\nSHIFT\r\n.SH DESCRIPTION\r\n%1 becomes %0, %2 becomes %1, and so on.\r\n"
        u".SH EXAMPLES\r\n  shift\r\n"),
  PAGE (23, "else", "part of an 'if' conditional statement",
        u".SH SYNOPSIS\r\nSee 'if' for usage.\r\n.SH EXAMPLES\r\nSee 'if'.\r\n"),
  PAGE (24, "stall", "stall the operation",
        u".SH SYNOPSIS\r\nSTALL time\r\n.SH DESCRIPTION\r\nWaits time microseconds.\r\n"
        u".SH EXAMPLES\r\n  stall 1000000\r\n"),
  {0, NULL},
};
