// The shell library's collation and pool-text helpers.
#include "shell/lib/shell_lib_internal.h"

#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

// The foundation's collation compare: the firmware's collation, located
// once per image.
INTN ShellLibStriColl (const CHAR16 *First, const CHAR16 *Second) { return StringSortCompare (&First, &Second); }

BOOLEAN ShellLibPrefixEqualNoCase (const CHAR16 *Text, const CHAR16 *Prefix) {
  UINTN Length = StrLen (Prefix);
  if (StrnLenS (Text, Length + 1) < Length) {
    return FALSE;
  }
  // The collation compares whole texts: compare a copy of the prefix part.
  CHAR16 Small[64];
  CHAR16 *Head = Small;
  if (Length >= ARRAY_SIZE (Small)) {
    Head = (CHAR16 *) PoolAlloc ((Length + 1) * sizeof (CHAR16));
    if (Head == NULL) {
      return FALSE;
    }
  }
  MemCopy (Head, Text, Length * sizeof (CHAR16));
  Head[Length] = 0;
  BOOLEAN Equal = ShellLibStriColl (Head, Prefix) == 0;
  if (Head != Small) {
    PoolFree (Head);
  }
  return Equal;
}

CHAR16 *ShellLibStrDup (const CHAR16 *Text) {
  if (Text == NULL) {
    return NULL;
  }
  return (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
}
