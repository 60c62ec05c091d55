// The shell's path helpers, working in place on UCS-2 paths.
#include "foundation/strings/internal.h"

BOOLEAN EFIAPI PathDropLastItem (CHAR16 *Path) {
  if (Path == NULL) {
    return FALSE;
  }
  CHAR16 *Cut = NULL;
  for (CHAR16 *Walker = Path; *Walker != 0; Walker++) {
    if ((*Walker == u'\\') && (Walker[1] != 0)) {
      Cut = Walker + 1;
    } else if ((*Walker == u':') && (Walker[1] != 0) && (Walker[1] != u'\\')) {
      Cut = Walker + 1;
    }
  }
  if (Cut == NULL) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

namespace {

// Moves the text from From (NUL included) down to To.
VOID MoveDown (CHAR16 *To, const CHAR16 *From) {
  while ((*To++ = *From++) != 0) {
  }
}

// Replaces every occurrence of Pattern (Length characters) by its first
// character, rescanning from the same place so that overlapping repeats are
// removed too ("\.\.\" -> "\").
VOID CollapseAll (CHAR16 *Path, const CHAR16 *Pattern, UINTN Length) {
  CHAR16 *Walker = Path;
  while (*Walker != 0) {
    UINTN Index = 0;
    while ((Index < Length) && (Walker[Index] == Pattern[Index])) {
      Index++;
    }
    if (Index == Length) {
      MoveDown (Walker + 1, Walker + Length);
    } else {
      Walker++;
    }
  }
}

}  // namespace

CHAR16 *EFIAPI PathCleanUp (CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  for (CHAR16 *Walker = Path; *Walker != 0; Walker++) {
    if (*Walker == u'/') {
      *Walker = u'\\';
    }
  }
  CollapseAll (Path, u"\\\\", 2);
  CollapseAll (Path, u"\\.\\", 3);

  UINTN Length = StrLen (Path);
  if ((Length > 1) && (Path[Length - 2] == u'\\') && (Path[Length - 1] == u'.')) {
    Path[Length - 1] = 0;
  }

  // Each turn removes one "\.." item, so the loop ends.
  for (CHAR16 *Dots = StrStr (Path, u"\\.."); Dots != NULL; Dots = StrStr (Path, u"\\..")) {
    if ((Dots[3] != 0) && (Dots[3] != u'\\')) {
      break;
    }
    const CHAR16 *Rest = (Dots[3] == 0) ? Dots + 3 : Dots + 4;
    *Dots = 0;
    PathDropLastItem (Path);
    MoveDown (Path + StrLen (Path), Rest);
  }
  return Path;
}
