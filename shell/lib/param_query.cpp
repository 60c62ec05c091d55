// Queries of a parsed parameter package.  Walks run newest first, so of a
// switch given twice the later one answers.
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "shell/lib/shell_lib_internal.h"
#include "shell/lib/shell_param.h"

namespace {

// Whether a named entry answers to Key.  The parser accepts a prefix switch
// typed in any case, so the prefix compares without regard to case here too.
BOOLEAN EntryAnswers (const ParamPackageEntry *Entry, const CHAR16 *Key) {
  if (Entry->Kind == ParamStart) {
    return StrnCompare (Entry->Name, Key, StrLen (Key)) == 0 || ShellLibPrefixEqualNoCase (Entry->Name, Key);
  }
  return ShellLibStriColl (Key, Entry->Name) == 0;
}

const ParamPackageEntry *Find (const ParamPackage *Package, const CHAR16 *Key) {
  if (Package == NULL || Key == NULL) {
    return NULL;
  }
  for (LIST_NODE *Node = GetFirstNode (Package); !ListIsHead (Package, Node); Node = ListNextNode (Package, Node)) {
    const ParamPackageEntry *Entry = BASE_CR (Node, ParamPackageEntry, Link);
    if (Entry->Name != NULL && EntryAnswers (Entry, Key)) {
      return Entry;
    }
  }
  return NULL;
}

}  // namespace

BOOLEAN ParamPackageHasFlag (const ParamPackage *Package, const CHAR16 *KeyString) {
  return Find (Package, KeyString) != NULL;
}

const CHAR16 *ParamPackageGetValue (const ParamPackage *Package, const CHAR16 *KeyString) {
  const ParamPackageEntry *Entry = Find (Package, KeyString);
  if (Entry == NULL) {
    return NULL;
  }
  if (Entry->Kind == ParamStart) {
    return Entry->Name + StrLen (KeyString);
  }
  return Entry->Value;
}

const CHAR16 *ParamPackageGetRaw (const ParamPackage *Package, UINTN Position) {
  if (Package == NULL) {
    return NULL;
  }
  for (LIST_NODE *Node = GetFirstNode (Package); !ListIsHead (Package, Node); Node = ListNextNode (Package, Node)) {
    const ParamPackageEntry *Entry = BASE_CR (Node, ParamPackageEntry, Link);
    if (Entry->Position == Position) {
      return Entry->Value;
    }
  }
  return NULL;
}

UINTN ParamPackageCount (const ParamPackage *Package) {
  if (Package == NULL) {
    return 0;
  }
  UINTN Count = 0;
  for (LIST_NODE *Node = GetFirstNode (Package); !ListIsHead (Package, Node); Node = ListNextNode (Package, Node)) {
    if (BASE_CR (Node, ParamPackageEntry, Link)->Name == NULL) {
      Count++;
    }
  }
  return Count;
}
