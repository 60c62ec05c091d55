// The text rules every command line passes through before it runs: comment
// removal, trimming, the alias of the first word, %variables% and script
// loop variables, the "-?" help shortcut and the split into Argv words.
//
// Escapes are undone at different stages, and the stages rely on it: the
// comment cut keeps "^#", expansion turns "^%" into "%", the executor turns
// "^#" into "#" just before the split, and the split drops every remaining
// '^' and keeps the character after it.  '#' ends a line even inside quotes.
//
// All texts are UCS-2.  Pool texts handed in are owned by the caller unless
// a routine says it replaces them.
#pragma once

#include "uefi/uefi.h"

// Removes leading and trailing spaces and tabs of the pool text *String in
// place.
VOID TrimSpacesAndTabs (CHAR16 **String);

// The first occurrence of Find in String whose preceding character (within
// String) is not '^', or NULL.
CHAR16 *FindUnescaped (const CHAR16 *String, const CHAR16 *Find);

// The first character of String that is in Set and not escaped (Escape
// steps over itself and the character after it); the terminating NUL when
// there is none.
CHAR16 *FindFirstOfChars (const CHAR16 *String, const CHAR16 *Set, CHAR16 Escape);

// TRUE when an unescaped '|' stands outside double-quoted regions.
BOOLEAN LineHasPipe (const CHAR16 *Line);

// Cuts the line at its first '#' that does not follow a '^' ("^#" is kept
// for the later stages).  Quotes do not protect a '#'.
VOID StripCommandLineComment (CHAR16 *Line);

// Turns every "^#" into "#" in place: the last step before a line is split
// for a command or given to an image.
VOID HashEscapesUndo (CHAR16 *Line);

// Replaces the pool text *Line by its expanded form (new pool; the old text
// is freed): the alias of the first word unless it names a command, every
// "%name%" of the environment (names case-sensitive), the running script's
// loop variables, undefined "%name%" removed, "^%" turned into "%", and
// "help " put in front when a word begins with "-?".  EFI_OUT_OF_RESOURCES
// frees *Line and sets it NULL.
EFI_STATUS ExpandAliasAndVariables (CHAR16 **Line);

// The alias step alone: the first word of the pool text *Line replaced by
// its alias unless it names a command.  For pipe stages, whose variables
// the whole line's expansion already replaced.
EFI_STATUS ExpandFirstWordAlias (CHAR16 **Line);

// Copies the word at *Cursor (spaces skipped; quotes keep spaces inside the
// word) into Word, a buffer of Size bytes, with its '^' escapes undone and,
// with StripQuotes, its double quotes removed; *Cursor moves past it.
//   EFI_INVALID_PARAMETER  no cursor or buffer, or no word left (*Cursor
//                          becomes NULL)
//   EFI_NOT_FOUND          a quote is never closed (*Cursor becomes NULL)
//   EFI_BUFFER_TOO_SMALL   the word does not fit; nothing moves
EFI_STATUS NextCommandWord (BOOLEAN StripQuotes, UINTN Size, CHAR16 *Word, const CHAR16 **Cursor);

// Splits Text into words.  *Argv is a pool array of *Argc pool texts (NULL
// with 0 words); free it with FreeCommandLineArgv.
//   EFI_INVALID_PARAMETER  an unbalanced quote; nothing is returned
//   EFI_OUT_OF_RESOURCES   nothing is returned
EFI_STATUS SplitCommandLineToArgv (const CHAR16 *Text, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc);
VOID FreeCommandLineArgv (CHAR16 **Argv, UINTN Argc);
