// Parameter parsing of shell commands: the switch table a command declares
// (ParamItem), the package its arguments are parsed into (ParamPackage), the
// queries a handler asks of it, and the text-to-number conversions handlers
// apply to parameter values.
//
// A package lists its entries newest first: the last argument typed is met
// first, so of a switch given twice the later one answers.  Positional values
// count the command name as position 0.  The package owns every text in it;
// texts the queries return live until ParamPackageFree.
#pragma once

#include "uefi/types.h"

// How many of the following arguments a switch takes as its value.
enum ParamKind : UINT32 {
  ParamFlag = 0,         // none
  ParamValue = 1,        // exactly one
  ParamPosition = 2,     // none: the kind of positional values
  ParamStart = 3,        // none: the row names a prefix, the rest of the argument is the value ("-t5")
  ParamDoubleValue = 4,  // exactly two, joined by one space
  ParamMaxValue = 5,     // every following argument that is no switch, joined by single spaces
  ParamTimeValue = 6,    // exactly one, which may be a signed "hh:mm" offset
  ParamKindEnd = 7,      // ends a table
};

// One row of a command's switch table.  Tables are constant arrays ended by
// {NULL, ParamKindEnd}.
struct ParamItem {
  const CHAR16 *Name;  // as typed, lead character included ("-r", "-sfo")
  ParamKind Kind;
};

struct ParamPackageEntry {
  LIST_NODE Link;
  CHAR16 *Name;     // the switch as typed (ParamStart: the whole argument); NULL for positional values
  UINT32 Kind;      // ParamKind
  CHAR16 *Value;    // collected value, the positional text, or NULL
  UINTN Position;   // index among positional values; MAX_UINTN for switches
};

// An allocated list head of ParamPackageEntry nodes.
typedef LIST_NODE ParamPackage;

// Parses the running command's arguments (Argv and Argc of the bound shell
// parameters) against Table.  With Argc 0 the package is NULL and the result
// EFI_SUCCESS.  Otherwise as ParamPackageParseArgv.
EFI_STATUS ParamPackageParse (const ParamItem *Table, ParamPackage **Package, CHAR16 **ProblemParam,
                              BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers);

// The parser.  "-?" and "-b" are accepted whatever the table; with
// AutoPageBreak a "-b" turns page break on.  AlwaysAllowNumbers lets a
// negative number (or signed time offset) stand as a value instead of
// counting as a switch.
//   EFI_SUCCESS             *Package holds the entries; the caller frees it.
//   EFI_VOLUME_CORRUPTED    an argument looks like a switch the table lacks:
//                           *ProblemParam (optional) is a pool copy of it,
//                           which the caller frees; *Package is NULL.
//   EFI_OUT_OF_RESOURCES    *Package is NULL.
EFI_STATUS ParamPackageParseArgv (const ParamItem *Table, ParamPackage **Package, CHAR16 **ProblemParam,
                                  BOOLEAN AutoPageBreak, CHAR16 **Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers);

// Frees every entry, its texts and the head.  NULL is ignored.
VOID ParamPackageFree (ParamPackage *Package);

// Whether a switch was given; the name compares without regard to case.
BOOLEAN ParamPackageHasFlag (const ParamPackage *Package, const CHAR16 *KeyString);
// The value of the newest matching switch: its collected value (NULL when
// none was given), or for a prefix switch the rest of what was typed.
const CHAR16 *ParamPackageGetValue (const ParamPackage *Package, const CHAR16 *KeyString);
// The positional value at Position (0 is the command name), or NULL.
const CHAR16 *ParamPackageGetRaw (const ParamPackage *Package, UINTN Position);
// Positional values, the command name included; 0 for NULL.
UINTN ParamPackageCount (const ParamPackage *Package);

// --- Numbers ------------------------------------------------------------
//
// A number text is decimal digits, or hexadecimal digits after "0x" or
// "0X", or hexadecimal digits when ForceHex is set.  StopAtSpace ends the
// text at its first blank.

BOOLEAN ShellIsHexDigitChar (CHAR16 Char);

// The shape test behind the parser and the conversions.  One leading '-' is
// allowed; TimeNumbers skips ':' characters.
BOOLEAN NumberTextCheck (const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);

// Whether an argument counts as a switch: it begins with '-', '+' or '/',
// unless AlwaysAllowNumbers is set and what follows a '-' or '+' is a
// (time) number.
BOOLEAN ParamTextIsSwitch (const CHAR16 *String, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);

// Converts a number text.  Without ForceHex a text that is no decimal
// number but a valid hexadecimal one ("1F") is read as hexadecimal.
//   EFI_SUCCESS            *Value set (Value given)
//   EFI_NOT_FOUND          the text is a number (Value NULL)
//   EFI_INVALID_PARAMETER  not a number; a negative text is none either
//   EFI_DEVICE_ERROR       the value passes 2^64 - 1
EFI_STATUS ShellParseUint64 (const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);

// TRUE exactly when ShellParseUint64 would convert the text.
BOOLEAN ShellIsNumberText (const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace);

// The text up to a blank as a number: decimal when it reads as decimal
// ("10" is ten), else hexadecimal ("1F", "0x10"); all ones on any error.
UINTN ShellParseUintn (const CHAR16 *String);
