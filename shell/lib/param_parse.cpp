// The parameter parser: an argument vector checked against a command's
// switch table and turned into a package of entries, newest first.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"
#include "shell/lib/shell_param.h"

namespace {

// Values a ParamMaxValue switch is owed: never paid off.
constexpr UINTN kOwedForever = MAX_UINTN;

// Frees an entry that is on no list. Name and Value are checked singly because EntryNew also
// passes in half-built entries.
VOID EntryFree (ParamPackageEntry *Entry) {
  if (Entry == NULL) {
    return;
  }
  if (Entry->Name != NULL) {
    PoolFree (Entry->Name);
  }
  if (Entry->Value != NULL) {
    PoolFree (Entry->Value);
  }
  PoolFree (Entry);
}

// Copies both texts, so the package does not depend on the argument vector. Zeroed memory leaves a
// failed or absent copy NULL, which lets one check and EntryFree handle either failure.
ParamPackageEntry *EntryNew (const CHAR16 *Name, UINT32 Kind, const CHAR16 *Value, UINTN Position) {
  ParamPackageEntry *Entry = (ParamPackageEntry *) PoolAllocZeroed (sizeof (ParamPackageEntry));
  if (Entry == NULL) {
    return NULL;
  }
  Entry->Kind = Kind;
  Entry->Position = Position;
  if (Name != NULL) {
    Entry->Name = ShellLibStrDup (Name);
  }
  if (Value != NULL) {
    Entry->Value = ShellLibStrDup (Value);
  }
  if ((Name != NULL && Entry->Name == NULL) || (Value != NULL && Entry->Value == NULL)) {
    EntryFree (Entry);
    return NULL;
  }
  return Entry;
}

// The kind of the first table row Argument matches, or ParamKindEnd.
ParamKind TableMatch (const ParamItem *Table, const CHAR16 *Argument) {
  // Row order decides: a ParamStart row takes any argument that begins with its name, so with "-t"
  // listed ahead of "-tz", the word "-tz" comes back as ParamStart.
  for (; Table != NULL && Table->Name != NULL; Table++) {
    if (Table->Kind == ParamStart) {
      UINTN Length = StrLen (Table->Name);
      if (StrnCompare (Argument, Table->Name, Length) == 0 || ShellLibPrefixEqualNoCase (Argument, Table->Name)) {
        return ParamStart;
      }
    } else if (ShellLibStriColl (Argument, Table->Name) == 0) {
      return Table->Kind;
    }
  }
  return ParamKindEnd;
}

// Appends Argument to the pending entry's value, one space between values.
BOOLEAN ValueAppend (ParamPackageEntry *Pending, UINTN *ValueSize, const CHAR16 *Argument) {
  UINTN ArgumentSize = StrSize (Argument);
  // ArgumentSize includes a terminator, so the extra CHAR16 pays for the space. From no value, "a"
  // gives 4 + 2 = 6 bytes; adding "b" gives 6 + 4 + 2 = 12, where "a b" needs 8.
  UINTN NewSize = *ValueSize + ArgumentSize + sizeof (CHAR16);
  CHAR16 *Grown = (CHAR16 *) PoolRealloc (*ValueSize, NewSize, Pending->Value);
  if (Grown == NULL) {
    return FALSE;
  }
  UINTN Room = NewSize / sizeof (CHAR16);
  if (*ValueSize == 0) {
    StrCpyS (Grown, Room, Argument);
  } else {
    StrCatS (Grown, Room, u" ");
    StrCatS (Grown, Room, Argument);
  }
  Pending->Value = Grown;
  *ValueSize = NewSize;
  return TRUE;
}

}  // namespace

// Walks the arguments once, holding at most one value-taking switch off the list in Pending until
// its values are in. *Package stays NULL unless the whole vector parses. ProblemParam is written
// for an unknown switch alone, with a pool copy the caller frees.
EFI_STATUS ParamPackageParseArgv (const ParamItem *Table, ParamPackage **Package, CHAR16 **ProblemParam,
                                  BOOLEAN AutoPageBreak, CHAR16 **Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers) {
  ASSERT_AS (Argv != NULL, "Argv != ((void *) 0)");
  if (Package == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Package = NULL;
  if (Argv == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ParamPackage *Head = (ParamPackage *) PoolAllocZeroed (sizeof (ParamPackage));
  if (Head == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListHeadInit (Head);

  ParamPackageEntry *Pending = NULL;
  UINTN Owed = 0;
  UINTN ValueSize = 0;
  UINTN Positional = 0;
  EFI_STATUS Status = EFI_SUCCESS;

  for (UINTN Index = 0; Index < Argc; Index++) {
    const CHAR16 *Argument = Argv[Index];
    if (Argument == NULL) {
      continue;
    }
    ParamKind Kind;
    if (StrCompare (Argument, u"-?") == 0 || StrCompare (Argument, u"-b") == 0) {
      Kind = ParamFlag;
    } else {
      Kind = TableMatch (Table, Argument);
    }

    if (Kind == ParamKindEnd) {
      // An argument that matches no row is offered to the waiting switch first. The pending kind
      // matters: with numbers allowed, "-08:00" is a value after a ParamTimeValue switch but an
      // unknown switch as a positional.
      if (Pending != NULL && Owed != 0 &&
          !ParamTextIsSwitch (Argument, AlwaysAllowNumbers, Pending->Kind == ParamTimeValue)) {
        if (!ValueAppend (Pending, &ValueSize, Argument)) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        // For ParamDoubleValue, Owed goes 2, 1, 0 and the entry is linked at its second value, so
        // a third word becomes positional.
        if (Owed != kOwedForever && --Owed == 0) {
          ListInsertAtHead (Head, &Pending->Link);
          Pending = NULL;
        }
        continue;
      }
      if (ParamTextIsSwitch (Argument, AlwaysAllowNumbers, FALSE)) {
        if (ProblemParam != NULL) {
          *ProblemParam = ShellLibStrDup (Argument);
        }
        Status = EFI_VOLUME_CORRUPTED;
        break;
      }
      // A caret keeps a positional value that begins like a switch.
      const CHAR16 *Text = Argument;
      if (Text[0] == u'^' && (Text[1] == u'+' || Text[1] == u'-' || Text[1] == u'/')) {
        Text++;
      }
      ParamPackageEntry *Entry = EntryNew (NULL, ParamPosition, Text, Positional);
      if (Entry == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // Switches do not advance the position: in "ls -r a", ls is 0 and a is 1.
      Positional++;
      ListInsertAtHead (Head, &Entry->Link);
      continue;
    }

    // A switch of the table (or an implicit one).
    if (Pending != NULL) {
      // A matched switch ends the previous one even if values are still owed: "-n -r" leaves -n
      // with a NULL Value. Linking it first keeps the list newest first.
      ListInsertAtHead (Head, &Pending->Link);
      Pending = NULL;
    }
    // The name stays as typed because ParamPackageGetValue cuts a prefix switch's value out of it.
    // MAX_UINTN keeps switches apart from numbered positions.
    ParamPackageEntry *Entry = EntryNew (Argument, Kind, NULL, MAX_UINTN);
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // The new entry has no Value yet; a leftover size would send ValueAppend down its appending
    // branch.
    ValueSize = 0;
    switch (Kind) {
      case ParamValue:
      case ParamTimeValue:
        Pending = Entry;
        Owed = 1;
        break;
      case ParamDoubleValue:
        Pending = Entry;
        Owed = 2;
        break;
      case ParamMaxValue:
        Pending = Entry;
        Owed = kOwedForever;
        break;
      default:
        ListInsertAtHead (Head, &Entry->Link);
        break;
    }
  }

  if (Pending != NULL) {
    // Pending is on no list here, so ParamPackageFree would not reach it.
    if (EFI_ERROR (Status)) {
      EntryFree (Pending);
    } else {
      ListInsertAtHead (Head, &Pending->Link);
    }
  }
  if (EFI_ERROR (Status)) {
    ParamPackageFree (Head);
    return Status;
  }
  if (AutoPageBreak && ParamPackageHasFlag (Head, u"-b")) {
    if (gEfiShellProtocol != NULL) {
      gEfiShellProtocol->EnablePageBreak ();
    } else if (mEfiShellEnvironment2 != NULL) {
      mEfiShellEnvironment2->EnablePageBreak (1, FALSE);
    }
  }
  *Package = Head;
  return EFI_SUCCESS;
}

EFI_STATUS ParamPackageParse (const ParamItem *Table, ParamPackage **Package, CHAR16 **ProblemParam,
                              BOOLEAN AutoPageBreak, BOOLEAN AlwaysAllowNumbers) {
  ASSERT_AS (gEfiShellParametersProtocol != NULL || mEfiShellInterface != NULL, "mEfiShellInterface != ((void *) 0)");
  if (Package == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *Package = NULL;
  CHAR16 **Argv = NULL;
  UINTN Argc = 0;
  if (gEfiShellParametersProtocol != NULL) {
    Argv = gEfiShellParametersProtocol->Argv;
    Argc = gEfiShellParametersProtocol->Argc;
  } else if (mEfiShellInterface != NULL) {
    Argv = mEfiShellInterface->Argv;
    Argc = mEfiShellInterface->Argc;
  } else {
    return EFI_UNSUPPORTED;
  }
  // Success with *Package still NULL; the query functions and ParamPackageFree accept that.
  if (Argc == 0) {
    return EFI_SUCCESS;
  }
  return ParamPackageParseArgv (Table, Package, ProblemParam, AutoPageBreak, Argv, Argc, AlwaysAllowNumbers);
}

VOID ParamPackageFree (ParamPackage *Package) {
  if (Package == NULL) {
    return;
  }
  while (!IsListEmpty (Package)) {
    LIST_NODE *Node = GetFirstNode (Package);
    // Node lies inside the entry, so it must leave the list before the entry is freed.
    ListUnlinkNode (Node);
    EntryFree (BASE_CR (Node, ParamPackageEntry, Link));
  }
  PoolFree (Package);
}
