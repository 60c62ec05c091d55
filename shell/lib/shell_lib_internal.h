// Helpers the shell library's own files share: name comparison and small
// pool-text routines.
#pragma once

#include "uefi/types.h"

// Case-insensitive comparison through the firmware's collation.
INTN ShellLibStriColl (const CHAR16 *First, const CHAR16 *Second);
// TRUE when the first StrLen (Prefix) characters of Text equal Prefix
// without regard to case.
BOOLEAN ShellLibPrefixEqualNoCase (const CHAR16 *Text, const CHAR16 *Prefix);
// A pool copy of Text (NULL for NULL or when pool runs out).
CHAR16 *ShellLibStrDup (const CHAR16 *Text);
