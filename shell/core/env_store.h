// The shell's environment variables and aliases, stored as UEFI variables
// in two name spaces of their own so that other shells and applications see
// them and non-volatile ones survive a reset, with the environment cached
// in memory.
//
// Environment variables: names compare case-sensitively; the stored data is
// the UCS-2 value without its NUL; attributes 2 (volatile) or 3
// (non-volatile).  Aliases: names are stored with ASCII letters in lower
// case; the data is the command text with its NUL.
//
// A failed write never loses the value stored before it, and the cache
// always answers what the store holds.
#pragma once

#include "uefi/uefi.h"

inline constexpr EFI_GUID ShellVariableNamespaceGuid = {0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};
inline constexpr EFI_GUID ShellAliasNamespaceGuid = {0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};

#define SHELL_ENV_VOLATILE_ATTRIBUTES    EFI_VARIABLE_BOOTSERVICE_ACCESS
#define SHELL_ENV_NONVOLATILE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

// One variable of a list (the cache, or a saved set).
struct EnvVarEntry {
  LIST_NODE Link;
  CHAR16 *Key;        // pool
  CHAR16 *Value;      // pool, terminated
  UINT32 Attributes;  // as stored
};
static_assert (sizeof (EnvVarEntry) == 40);

// The environment cache, in the order the variables were loaded.
extern LIST_NODE gShellEnvVarList;

// Appends every variable of the shell's name space to List.
// EFI_OUT_OF_RESOURCES frees what was appended.
EFI_STATUS EnvListLoad (LIST_NODE *List);
// Makes the stored variables equal to List (deleting those it lacks and
// writing only those whose value or attributes differ), frees List and
// reloads the cache.  Every entry is tried; the first failure is returned.
EFI_STATUS EnvListStore (LIST_NODE *List);
// Adds or replaces a cache entry; Size is the value's size with its NUL.
EFI_STATUS EnvListAdd (UINT32 Attributes, UINTN Size, const CHAR16 *Value, const CHAR16 *Key);
// EFI_NOT_FOUND when the cache has no such entry.
EFI_STATUS EnvListRemove (const CHAR16 *Key);
VOID EnvListFree (LIST_NODE *List);

// Loads the cache once at start; frees it at the end.
EFI_STATUS EnvCacheLoad (VOID);
VOID EnvCacheFree (VOID);

// TRUE when the stored variable lacks the non-volatile attribute, and for
// one that does not exist.
EFI_STATUS EnvIsVolatile (const CHAR16 *Name, BOOLEAN *Volatile);
// The shell's own write path: no read-only check.  An empty or NULL value
// deletes the variable.
EFI_STATUS EnvSetVariable (const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
// Replaces the stored environment by "NAME=value" pairs (a NULL-terminated
// array), all volatile; a variable whose value a pair repeats is left as it
// is stored.  EFI_INVALID_PARAMETER before anything is stored when a text
// has no '='; EFI_OUT_OF_RESOURCES likewise.  The cache follows.
EFI_STATUS EnvApplyPairs (const CHAR16 *const *Environment);

// Writes the alias (Alias NULL: deletes the alias Command names).
EFI_STATUS AliasSetVariable (const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile);

// Lets "nonesting" be set through SetEnv (the shell's "-nonest").
VOID EnvNoNestingWritable (BOOLEAN Writable);

// The protocol members.  Returned texts belong to the shell (they go to
// the buffer-to-free list); callers never free them.
const CHAR16 *EFIAPI GetEnv (const CHAR16 *Name);
const CHAR16 *EFIAPI GetEnvEx (const CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI SetEnv (const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
const CHAR16 *EFIAPI GetAlias (const CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI SetAlias (const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

// Writes every built-in alias of the command library as a volatile alias
// variable (start-up); the first failure is returned after trying all.
EFI_STATUS AliasBuiltinsStore (VOID);
