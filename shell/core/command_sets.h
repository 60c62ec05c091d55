// Command-set registration: the shell image's entry runs one block per
// command set, in a fixed order.  Each block adds the set's string package
// (its messages and help pages) and registers the set's commands and
// built-in aliases with the command library.  A set whose strings cannot be
// added registers nothing, and the shell runs without it.
//
// A command's row joins its set's table (command_sets.cpp) when its handler
// exists.
#pragma once

#include "protocol/hii_database.h"
#include "shell/core/string_package.h"
#include "shell/lib/command_lib.h"
#include "uefi/uefi.h"

// One command of a set: {name, handler, minimum level, can set "lasterror",
// help string id}; the profile is the set's.
struct SHELL_COMMAND_ROW {
  const CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  UINT32 Level;
  BOOLEAN CanSetLastError;
  EFI_STRING_ID HelpStringId;
};

struct SHELL_ALIAS_ROW {
  const CHAR16 *Alias;
  const CHAR16 *Command;
};

// How a set's block registers.
enum class SHELL_SET_KIND : UINT8 {
  Plain,     // commands, aliases, later commands
  Debug1,    // and then bcfg under the set's profile, when not yet there
  Install1,  // bcfg alone, when no earlier block registered it
};

struct SHELL_COMMAND_SET {
  const CHAR16 *Name;
  SHELL_SET_KIND Kind;
  const EFI_GUID *PackageListGuid;
  const SHELL_STRING_ROW *Strings;  // ends with {0, NULL}
  EFI_HII_HANDLE *HiiHandle;
  const CHAR16 *Profile;          // "" for none
  SHELL_GET_MAN_FILENAME ManFileName;
  const SHELL_COMMAND_ROW *Commands;              // before the aliases; ends with a NULL name
  const SHELL_ALIAS_ROW *Aliases;                 // ends with a NULL alias
  const SHELL_COMMAND_ROW *CommandsAfterAliases;  // ends with a NULL name
};

// The package lists of the sets.
inline constexpr EFI_GUID Level2PackageListGuid = {0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};
inline constexpr EFI_GUID Level1PackageListGuid = {0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};
inline constexpr EFI_GUID Level3PackageListGuid = {0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};
inline constexpr EFI_GUID Driver1PackageListGuid = {0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};
inline constexpr EFI_GUID Debug1PackageListGuid = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};
inline constexpr EFI_GUID BcfgPackageListGuid = {0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};
inline constexpr EFI_GUID Network1PackageListGuid = {0xF3D301BB, 0xF4A5, 0x45A8, {0xB0, 0xB7, 0xFA, 0x99, 0x9C, 0x62, 0x37, 0xAE}};
inline constexpr EFI_GUID Network2PackageListGuid = {0x0174B2B5, 0xF505, 0x4B12, {0xAA, 0x60, 0x59, 0xDF, 0xF8, 0xD6, 0xEA, 0x37}};

// The sets' string packages, NULL while not added.
extern EFI_HII_HANDLE Level2HiiHandle;
extern EFI_HII_HANDLE Level1HiiHandle;
extern EFI_HII_HANDLE Level3HiiHandle;
extern EFI_HII_HANDLE Driver1HiiHandle;
extern EFI_HII_HANDLE Debug1HiiHandle;
extern EFI_HII_HANDLE BcfgHiiHandle;
extern EFI_HII_HANDLE Network1HiiHandle;
extern EFI_HII_HANDLE Network2HiiHandle;

// Help-file base names of the sets.
const CHAR16 *EFIAPI ShellCommandsManFileName (VOID);
const CHAR16 *EFIAPI Driver1ManFileName (VOID);
const CHAR16 *EFIAPI Debug1ManFileName (VOID);

// The shell's sets in registration order, and bcfg's, which the Debug1 or
// the Install1 block registers.
extern const SHELL_COMMAND_SET gShellCommandSets[];
extern const UINTN gShellCommandSetCount;
extern const SHELL_COMMAND_SET gBcfgCommandSet;

// Runs the blocks of Sets in order on the shell's image handle.  A block
// whose package cannot be added is reported as a failed library
// constructor (EFI_DEVICE_ERROR) and skipped.
VOID ShellCommandSetsRegister (const SHELL_COMMAND_SET *Sets, UINTN Count, EFI_HANDLE ImageHandle);
// Removes the packages again, the last set's first; bcfg's once.
VOID ShellCommandSetsUnregister (const SHELL_COMMAND_SET *Sets, UINTN Count);

// Adds the bcfg package (kept in BcfgHiiHandle) and registers "bcfg" with
// Profile.  EFI_DEVICE_ERROR, with nothing registered, when the package
// cannot be added.
EFI_STATUS RegisterBcfgCommand (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, const CHAR16 *Profile);

// Writes "profiles" from the command library's profile list.
EFI_STATUS ShellProfilesVariableSet (VOID);
