// The shell's command sets: their packages, profiles, help pages, built-in
// aliases and command tables, in registration order.
//
// Each table lists, commented out, the rows of the commands whose handlers
// do not exist yet, in their registration order; a command's row is
// enabled with its handler.
#include "shell/core/command_sets.h"

#include "shell/commands/level1/level1.h"
#include "shell/commands/level3/level3.h"
#include "shell/debug/debug1/debug1.h"
#include "shell/debug/edit/edit.h"
#include "shell/debug/hexedit/hexedit.h"
#include "shell/commands/bcfg/bcfg.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/level2/level2.h"

// Holds the data that drives command registration: one table entry per set, tying together its
// strings, handle slot, profile, commands and aliases. ShellCommandSetsRegister walks the entries
// in order; for an ordinary set it adds the string package first, stores the handle through the
// entry's pointer, then registers the commands, the aliases and the late commands with that
// handle. Unregistering walks backwards and sets the handles to NULL again. The number that ends
// each command row is the id of its help text and must exist in the strings of the same set.
EFI_HII_HANDLE Level2HiiHandle = NULL;
EFI_HII_HANDLE Driver1HiiHandle = NULL;
// Also serves as the mark that bcfg is present: Debug1 and Install1 bring the command in only
// while this is NULL and no command of that name is registered.
EFI_HII_HANDLE BcfgHiiHandle = NULL;
EFI_HII_HANDLE Network1HiiHandle = NULL;
EFI_HII_HANDLE Network2HiiHandle = NULL;

// The sets pass this function itself to RegisterShellCommand, not its text. Like the two below it
// returns a literal, which lives as long as the image, so nobody has to free it.
const CHAR16 *EFIAPI ShellCommandsManFileName (VOID) { return u"ShellCommands"; }
const CHAR16 *EFIAPI Driver1ManFileName (VOID) { return u"Driver1Commands"; }
const CHAR16 *EFIAPI Debug1ManFileName (VOID) { return u"Debug1Commands"; }

// A help page with its title and NAME section; the command's own issue
// gives it the rest.
#define HELP_PAGE(Id, Name, Brief) \
  {(Id), u".TH " Name " 0 \"" Brief "\"\r\n.SH NAME\r\n" Name " - " Brief "\r\n"}
// Closes a string table, so id 0 is not available for a real string.
#define STRINGS_END {0, NULL}
// RowsRegister has no count and stops at the NULL name; a table without this row would be read
// past its end.
#define COMMANDS_END {NULL, NULL, 0, FALSE, 0}
// The alias loop stops at the NULL alias, in the same way.
#define ALIASES_END {NULL, NULL}

namespace {

// ---- Level2: files, maps, variables, time -----------------------------------

// The strings (messages and help pages) are the set's own: gLevel2Strings.

const SHELL_COMMAND_ROW kLevel2Commands[] = {
  {u"attrib", AttribCommandHandler, 2, TRUE, 135},
  {u"cd", CdCommandHandler, 2, TRUE, 136},
  {u"cp", CpCommandHandler, 2, TRUE, 137},
  {u"load", LoadCommandHandler, 2, TRUE, 149},
  {u"map", MapCommandHandler, 2, TRUE, 138},
  {u"mkdir", MkDirCommandHandler, 2, TRUE, 139},
  {u"mv", MvCommandHandler, 2, TRUE, 140},
  {u"parse", ParseCommandHandler, 2, TRUE, 141},
  {u"reset", ResetCommandHandler, 2, TRUE, 142},
  {u"set", SetCommandHandler, 2, FALSE, 144},
  {u"ls", LsCommandHandler, 2, TRUE, 148},
  {u"rm", RmCommandHandler, 2, TRUE, 143},
  {u"vol", VolCommandHandler, 2, TRUE, 150},
  COMMANDS_END,
};

// The sixth alias is "cd" followed directly by a backslash.
const SHELL_ALIAS_ROW kLevel2Aliases[] = {
  {u"del", u"rm"},   {u"dir", u"ls"},   {u"copy", u"cp"},    {u"md", u"mkdir"},  {u"cd..", u"cd .."},
  {u"cd\\", u"cd \\"}, {u"ren", u"mv"}, {u"move", u"mv"}, {u"mount", u"map"}, ALIASES_END,
};

// Registered by a second pass after the set's aliases, with the same package handle and profile as
// the first table. These rows carry level 3, while the set's other commands carry 2.
const SHELL_COMMAND_ROW kLevel2LateCommands[] = {
  {u"date", DateCommandHandler, 3, TRUE, 145},
  {u"time", TimeCommandHandler, 3, TRUE, 146},
  {u"timezone", TimeZoneCommandHandler, 3, TRUE, 147},
  COMMANDS_END,
};

// ---- Level1: script flow ------------------------------------------------------

// Its strings are the set's own (shell/commands/level1).

const SHELL_COMMAND_ROW kLevel1Commands[] = {
  {u"stall", StallCommandHandler, 1, FALSE, 24},
  {u"for", ForCommandHandler, 1, FALSE, 17},
  {u"goto", GotoCommandHandler, 1, FALSE, 19},
  {u"if", IfCommandHandler, 1, FALSE, 21},
  {u"shift", ShiftCommandHandler, 1, FALSE, 22},
  {u"exit", ExitCommandHandler, 1, TRUE, 16},
  {u"else", ElseCommandHandler, 1, FALSE, 23},
  {u"endif", EndIfCommandHandler, 1, FALSE, 20},
  {u"endfor", EndForCommandHandler, 1, FALSE, 18},
  COMMANDS_END,
};

// ---- Level3: general ------------------------------------------------------------

// Its strings are the set's own (shell/commands/level3).

const SHELL_COMMAND_ROW kLevel3Commands[] = {
  {u"type", TypeCommandHandler, 3, TRUE, 39},
  {u"touch", TouchCommandHandler, 3, TRUE, 38},
  {u"ver", VerCommandHandler, 3, TRUE, 40},
  {u"alias", AliasCommandHandler, 3, TRUE, 33},
  {u"cls", ClsCommandHandler, 3, TRUE, 34},
  {u"echo", EchoCommandHandler, 3, FALSE, 35},
  {u"pause", PauseCommandHandler, 3, TRUE, 37},
  {u"getmtc", GetMtcCommandHandler, 3, TRUE, 36},
  {u"help", HelpCommandHandler, 3, TRUE, 32},
  COMMANDS_END,
};

// Aliases are registered after the set's main table, so "type" is already there when "cat" is
// added.
const SHELL_ALIAS_ROW kLevel3Aliases[] = {{u"cat", u"type"}, ALIASES_END};

// ---- Driver1: the driver model ----------------------------------------------------

const SHELL_COMMAND_ROW kDriver1Commands[] = {
  {u"connect", ConnectCommandHandler, 0, TRUE, 93},
  {u"devices", DevicesCommandHandler, 0, TRUE, 92},
  {u"openinfo", OpenInfoCommandHandler, 0, TRUE, 94},
  {u"disconnect", DisconnectCommandHandler, 0, TRUE, 89},
  {u"reconnect", ReconnectCommandHandler, 0, TRUE, 96},
  {u"unload", UnloadCommandHandler, 0, TRUE, 97},
  {u"drvdiag", DrvDiagCommandHandler, 0, TRUE, 95},
  {u"dh", DhCommandHandler, 0, TRUE, 90},
  {u"drivers", DriversCommandHandler, 0, TRUE, 88},
  {u"devtree", DevTreeCommandHandler, 0, TRUE, 91},
  {u"drvcfg", DrvCfgCommandHandler, 0, TRUE, 87},
  COMMANDS_END,
};

// ---- Debug1: memory, devices, files and the editors --------------------------------
// Its strings are the set's own (shell/debug/debug1).

const SHELL_COMMAND_ROW kDebug1Commands[] = {
  {u"setsize", SetSizeCommandHandler, 0, TRUE, 783},
  {u"comp", CompCommandHandler, 0, TRUE, 782},
  {u"mode", ModeCommandHandler, 0, TRUE, 784},
  {u"memmap", MemMapCommandHandler, 0, TRUE, 785},
  {u"eficompress", EfiCompressCommandHandler, 0, TRUE, 786},
  {u"efidecompress", EfiDecompressCommandHandler, 0, TRUE, 787},
  {u"dmem", DmemCommandHandler, 0, TRUE, 788},
  {u"loadpcirom", LoadPciRomCommandHandler, 0, TRUE, 790},
  {u"mm", MmCommandHandler, 0, TRUE, 789},
  {u"setvar", SetVarCommandHandler, 0, TRUE, 791},
  {u"sermode", SerModeCommandHandler, 0, TRUE, 792},
  {u"pci", PciCommandHandler, 0, TRUE, 793},
  {u"smbiosview", SmbiosViewCommandHandler, 0, TRUE, 794},
  {u"dmpstore", DmpStoreCommandHandler, 0, TRUE, 795},
  {u"dblk", DblkCommandHandler, 0, TRUE, 796},
  {u"edit", EditCommandHandler, 0, TRUE, 797},
  {u"hexedit", HexEditCommandHandler, 0, TRUE, 798},
  COMMANDS_END,
};

// Makes "mem" another name for "dmem"; the row holds the alias first and the command second.
const SHELL_ALIAS_ROW kDebug1Aliases[] = {{u"mem", u"dmem"}, ALIASES_END};

// ---- network1 and network2 ---------------------------------------------------------

const SHELL_STRING_ROW kNetwork1Strings[] = {
  HELP_PAGE (51, "ping", "Sends echo requests to an IPv4 host"),
  HELP_PAGE (52, "ifconfig", "Shows or sets the IPv4 configuration"),
  STRINGS_END,
};

// With only the end row active the set registers no command, but its package with help pages 51
// and 52 is still added. A row put in here must use the id of its page above.
const SHELL_COMMAND_ROW kNetwork1Commands[] = {
  // {u"ping", PingCommandHandler, 0, TRUE, 51},
  // {u"ifconfig", IfconfigCommandHandler, 0, TRUE, 52},
  COMMANDS_END,
};

// Page ids 53 and 54 go on from network1's 51 and 52; the rows prepared below refer to them.
const SHELL_STRING_ROW kNetwork2Strings[] = {
  HELP_PAGE (53, "ping6", "Sends echo requests to an IPv6 host"),
  HELP_PAGE (54, "ifconfig6", "Shows or sets the IPv6 configuration"),
  STRINGS_END,
};

// Empty for now like network1's table: the set adds its strings and nothing else.
const SHELL_COMMAND_ROW kNetwork2Commands[] = {
  // {u"ping6", Ping6CommandHandler, 0, TRUE, 53},
  // {u"ifconfig6", Ifconfig6CommandHandler, 0, TRUE, 54},
  COMMANDS_END,
};

// Stands in where a set has no commands. The registration loops read the first row without testing
// the table pointer, so an entry must point to a table holding just the end row and not to NULL.
const SHELL_COMMAND_ROW kNoCommands[] = {COMMANDS_END};
// The same for sets without aliases.
const SHELL_ALIAS_ROW kNoAliases[] = {ALIASES_END};

}  // namespace

// ---- bcfg: boot and driver options (registered by Debug1 or Install1) -----------

const SHELL_COMMAND_ROW kBcfgCommands[] = {
  {u"bcfg", BcfgCommandHandler, 0, FALSE, 27},
  COMMANDS_END,
};

// Kept out of the table below because RegisterBcfgCommand registers it on behalf of another set.
// That routine takes the profile from its caller, so bcfg ends up under "Debug1" or "Install1" and
// the empty profile here is not used.
const SHELL_COMMAND_SET gBcfgCommandSet = {
  u"bcfg", SHELL_SET_KIND::Plain, &BcfgPackageListGuid, gBcfgStringRows, &BcfgHiiHandle, u"",
  ShellCommandsManFileName, kBcfgCommands, kNoAliases, kNoCommands,
};

// The order matters. Debug1 stands before Install1, so bcfg normally joins Debug1's profile, and
// Install1 adds it only if it is still absent, for example because Debug1's strings were refused.
// Install1 has no package, strings or handle; its Kind makes the registration branch off before
// those NULL pointers are used, so an entry with NULLs needs that Kind. On the way back Install1
// comes first and removes bcfg's package, and Debug1 then finds that handle already NULL.
const SHELL_COMMAND_SET gShellCommandSets[] = {
  {u"Level2", SHELL_SET_KIND::Plain, &Level2PackageListGuid, gLevel2Strings, &Level2HiiHandle, u"",
   ShellCommandsManFileName, kLevel2Commands, kLevel2Aliases, kLevel2LateCommands},
  {u"Level1", SHELL_SET_KIND::Plain, &Level1PackageListGuid, gLevel1Strings, &Level1HiiHandle, u"",
   ShellCommandsManFileName, kLevel1Commands, kNoAliases, kNoCommands},
  {u"Level3", SHELL_SET_KIND::Plain, &Level3PackageListGuid, gLevel3Strings, &Level3HiiHandle, u"",
   ShellCommandsManFileName, kLevel3Commands, kLevel3Aliases, kNoCommands},
  {u"Driver1", SHELL_SET_KIND::Plain, &Driver1PackageListGuid, gDriver1StringRows, &Driver1HiiHandle, u"Driver1",
   Driver1ManFileName, kDriver1Commands, kNoAliases, kNoCommands},
  {u"Debug1", SHELL_SET_KIND::Debug1, &Debug1PackageListGuid, gDebug1Strings, &Debug1HiiHandle, u"Debug1",
   Debug1ManFileName, kDebug1Commands, kDebug1Aliases, kNoCommands},
  {u"Install1", SHELL_SET_KIND::Install1, NULL, NULL, NULL, u"Install1", ShellCommandsManFileName, kNoCommands,
   kNoAliases, kNoCommands},
  {u"network1", SHELL_SET_KIND::Plain, &Network1PackageListGuid, kNetwork1Strings, &Network1HiiHandle, u"network1",
   ShellCommandsManFileName, kNetwork1Commands, kNoAliases, kNoCommands},
  {u"network2", SHELL_SET_KIND::Plain, &Network2PackageListGuid, kNetwork2Strings, &Network2HiiHandle, u"network2",
   ShellCommandsManFileName, kNetwork2Commands, kNoAliases, kNoCommands},
};
// Taken from the array itself, so a set added above is counted without a second edit; the register
// and unregister walks need the same count to cover the same sets.
const UINTN gShellCommandSetCount = ARRAY_SIZE (gShellCommandSets);
