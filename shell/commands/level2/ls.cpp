// The ls command: a directory's entries, or those matching a pattern, as a
// table or as standard-format records, optionally recursive and filtered by
// attributes, with every time shown in the local time zone.
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// The EFI_TIME zone value for a time without a zone. Real zones lie between -1440 and 1440
// minutes, so it cannot clash with one.
constexpr INT16 kUnspecifiedZone = 2047;
constexpr UINT64 kAllAttributes = EFI_FILE_VALID_ATTR;

// -a is ParamStart because its letters are attached to the flag, as in -ah.
const ParamItem kLsParams[] = {
  {u"-r", ParamFlag}, {u"-a", ParamStart}, {u"-sfo", ParamFlag}, {NULL, ParamKindEnd},
};

// Century years are leap years only when divisible by 400: 2000 is one, 2100 is not.
BOOLEAN IsLeapYear (UINTN Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, as it indexes the table directly. Callers check it first.
UINTN DaysInMonth (UINTN Month, UINTN Year) {
  static const UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear (Year) ? 29 : kDays[Month - 1];
}

// One instance is passed by reference through all levels of a recursive listing. Pattern is
// borrowed, so its buffer has to outlive the top ListLevel call.
struct LS_SETTINGS {
  const CHAR16 *Pattern;
  BOOLEAN Recursive;
  // Attributes an entry must have; 0 means -a was not given.
  UINT64 Mask;
  // Number of letters given after -a. It stays 0 for a bare -a, which also sets the full mask.
  UINTN MaskLetters;
  BOOLEAN Sfo;
  INT16 LocalZone;
  BOOLEAN PatternIsAll;
  BOOLEAN Found;  // something was shown at some level
};

// Without -a, hidden and system entries are left out. A bare -a shows everything. With letters, an
// entry needs all of the named attributes: -aha takes a file that is hidden and archived, but not
// one that is only archived. Naming all five letters also yields the full mask, and the letter
// count keeps that strict case apart from a bare -a.
BOOLEAN Shown (const LS_SETTINGS &Settings, UINT64 Attribute) {
  if (Settings.Mask == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  if (Settings.Mask == kAllAttributes && Settings.MaskLetters != 5) {
    return TRUE;
  }
  return (Attribute & Settings.Mask) == Settings.Mask;
}

// The length test comes first so that the pointer never falls before the start of Name. For
// "A.EFI" and ".efi" the comparison starts at index 5 - 4 = 1.
BOOLEAN EndsWithNoCase (const CHAR16 *Name, const CHAR16 *Tail) {
  UINTN Length = StrLen (Name), TailLength = StrLen (Tail);
  return Length >= TailLength && Level2StriColl (Name + Length - TailLength, Tail) == 0;
}

// Prints the volume record of -sfo: through the first entry with an open
// handle, else through the root opened by name.
VOID PrintVolumeRecord (EFI_SHELL_FILE_INFO *List, const CHAR16 *Root) {
  EFI_FILE_SYSTEM_INFO *Info = NULL;
  LEVEL2_FOR_EACH_FILE (Node, List) {
    if (Node->Handle != NULL) {
      Info = Level2FileSystemInfo (Node->Handle);
      break;
    }
  }
  // Reached with no information when no entry has an open handle, or when the query through the
  // first such handle failed.
  if (Info == NULL) {
    Info = Level2FileSystemInfoByName (Root);
  }
  // The header record goes out even when the volume cannot be queried, so the output still names
  // its command.
  LEVEL2_PRINT (L2_SFO_HEADER, u"ls");
  if (Info == NULL) {
    return;
  }
  LEVEL2_POOL<CHAR16> Label (Level2SfoEscape (Info->VolumeLabel));
  LEVEL2_PRINT (L2_LS_SFO_VOLUME, Label.Get () != NULL ? Label.Get () : u"", Info->VolumeSize,
                Info->ReadOnly ? u"TRUE" : u"FALSE", Info->FreeSpace, (UINT64) Info->BlockSize);
  PoolFree (Info);
}

VOID PrintFileRecord (const EFI_SHELL_FILE_INFO *Node) {
  const EFI_FILE_INFO *Info = Node->Info;
  const EFI_TIME &C = Info->CreateTime, &A = Info->LastAccessTime, &M = Info->ModificationTime;
  LEVEL2_POOL<CHAR16> Name (Level2SfoEscape (Node->FullName));
  UINT64 Attr = Info->Attribute;
  // The arguments follow the placeholders of the string: sizes, then one slot for each attribute
  // letter (empty when unset), then creation, access and modification times, each as time before
  // date. Any change here needs the same change in the string.
  LEVEL2_PRINT (L2_LS_SFO_FILE, Name.Get () != NULL ? Name.Get () : u"", Info->FileSize, Info->PhysicalSize,
                (Attr & EFI_FILE_ARCHIVE) ? u"a" : u"", (Attr & EFI_FILE_DIRECTORY) ? u"d" : u"",
                (Attr & EFI_FILE_HIDDEN) ? u"h" : u"", (Attr & EFI_FILE_READ_ONLY) ? u"r" : u"",
                (Attr & EFI_FILE_SYSTEM) ? u"s" : u"", C.Hour, C.Minute, C.Second, C.Day, C.Month, C.Year, A.Hour,
                A.Minute, A.Second, A.Day, A.Month, A.Year, M.Hour, M.Minute, M.Second, M.Day, M.Month, M.Year);
}

VOID PrintListingLine (const EFI_SHELL_FILE_INFO *Node) {
  const EFI_FILE_INFO *Info = Node->Info;
  BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  LEVEL2_PRINT (L2_LS_LINE, &Info->ModificationTime, Directory ? u"<DIR>" : u"",
                (Info->Attribute & EFI_FILE_READ_ONLY) ? u'r' : u' ', Info->FileSize);
  // The name is printed by a second string so that its form can depend on the kind of entry. The
  // directory test comes first, so a directory called "x.efi" is shown as a directory.
  EFI_STRING_ID Id = L2_LS_NAME;
  if (Directory) {
    Id = L2_LS_NAME_DIR;
  } else if (EndsWithNoCase (Node->FileName, u".nsh") || EndsWithNoCase (Node->FileName, u".efi")) {
    Id = L2_LS_NAME_EXEC;
  }
  LEVEL2_PRINT (Id, Node->FileName);
}

// One directory level, then (with -r) each subdirectory.
SHELL_STATUS ListLevel (const CHAR16 *Root, LS_SETTINGS &Settings, BOOLEAN TopLevel) {
  // A separator is added only where the root lacks one: "FS0:\" and "*" give "FS0:\*", while
  // "FS0:\d1" needs a backslash in between.
  UINTN RootLength = StrLen (Root);
  BOOLEAN RootEnds = RootLength > 0 && (Root[RootLength - 1] == u'\\' || Root[RootLength - 1] == u'/');
  LEVEL2_POOL<CHAR16> Path (Level2Join (Root, RootEnds ? NULL : u"\\", Settings.Pattern));
  if (Path.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  PathCleanUp (Path.Get ());
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Everything = StrCompare (Settings.Pattern, u"*") == 0;
  LEVEL2_FILE_LIST List;
  {
    // A failed open is not an error at this point. With -r and "*.efi", a level without a match
    // must still be searched for subdirectories below.
    if (!EFI_ERROR (ShellFileListOpen (Path.Get (), EFI_FILE_MODE_READ, List.Out ())) && List.Get () != NULL) {
      if (Level2FirstFile (List.Get ()) == NULL) {
        return SHELL_SUCCESS;
      }
      // Only the table is sorted; records keep the order in which the list was opened. The volume
      // record belongs to the whole output, so nested levels do not repeat it.
      if (!Settings.Sfo) {
        (VOID) OrderFileList (List.Out (), NULL, FALSE);
      } else if (TopLevel) {
        PrintVolumeRecord (List.Get (), Root);
      }
      UINTN Files = 0, Dirs = 0;
      UINT64 Bytes = 0;
      BOOLEAN HeaderShown = FALSE;
      LEVEL2_FOR_EACH_FILE (Node, List.Get ()) {
        if (ShellBreakRequested ()) {
          return SHELL_ABORTED;
        }
        if (Node->Info == NULL) {
          continue;
        }
        // The times are changed in place in the list entry. Both the table and the records print
        // them from there.
        if (Settings.LocalZone != kUnspecifiedZone) {
          Level2TimeToZone (&Node->Info->CreateTime, Settings.LocalZone);
          Level2TimeToZone (&Node->Info->LastAccessTime, Settings.LocalZone);
          Level2TimeToZone (&Node->Info->ModificationTime, Settings.LocalZone);
        }
        if (!Shown (Settings, Node->Info->Attribute)) {
          continue;
        }
        Settings.Found = TRUE;
        if (Settings.Sfo) {
          PrintFileRecord (Node);
          continue;
        }
        // The header waits for the first entry that passes the filter, so a level with nothing to
        // show prints neither header nor summary. The directory is the search path without its
        // last item: "FS0:\d1\*" becomes "FS0:\d1\".
        if (!HeaderShown) {
          LEVEL2_POOL<CHAR16> Dir (Level2Join (Path.Get (), NULL));
          if (Dir.Get () != NULL) {
            PathDropLastItem (Dir.Get ());
            LEVEL2_POOL<CHAR16> Qualified (Level2QualifyPath (Dir.Get ()));
            LEVEL2_PRINT (L2_LS_HEADER, Qualified.Get () != NULL ? Qualified.Get () : Dir.Get ());
          }
          HeaderShown = TRUE;
        }
        PrintListingLine (Node);
        if (Node->Info->Attribute & EFI_FILE_DIRECTORY) {
          Dirs++;
        } else {
          Files++;
          Bytes += Node->Info->FileSize;
        }
      }
      if (!Settings.Sfo && HeaderShown) {
        LEVEL2_PRINT (L2_LS_SUMMARY, (UINT64) Files, Bytes, (UINT64) Dirs);
      }
    }
  }
  if (Settings.Recursive) {
    // The level's own list serves when it holds everything.
    LEVEL2_POOL<CHAR16> All (Everything ? NULL : Level2Join (Root, RootEnds ? NULL : u"\\", u"*"));
    LEVEL2_FILE_LIST Subdirs;
    EFI_SHELL_FILE_INFO *Walked = Everything ? List.Get () : NULL;
    // A narrower pattern such as "*.txt" would leave the subdirectories out of the first list, so
    // a second one is opened with "*".
    if (!Everything && All.Get () != NULL &&
        !EFI_ERROR (ShellFileListOpen (All.Get (), EFI_FILE_MODE_READ, Subdirs.Out ()))) {
      if (!Settings.Sfo) {
        (VOID) OrderFileList (Subdirs.Out (), NULL, FALSE);
      }
      Walked = Subdirs.Get ();
    }
    {
      LEVEL2_FOR_EACH_FILE (Node, Walked) {
        // Following the dot entries would lead back to this directory or its parent without end.
        // The attribute filter is not applied here, so -r -ah also finds hidden files inside
        // ordinary directories.
        if (!Level2IsDirectory (Node) || Level2IsDotEntry (Node)) {
          continue;
        }
        Result = ListLevel (Node->FullName, Settings, FALSE);
        // An abort ends the walk at once and passes up through every level.
        if (Result == SHELL_ABORTED) {
          return Result;
        }
      }
    }
  }
  // Found gathers hits from all levels, so only the top level can judge that nothing matched. A
  // real pattern without a hit is an error, whereas an empty directory listed with "*" succeeds
  // with a zero summary.
  if (TopLevel && !Settings.Found) {
    if (!Settings.PatternIsAll) {
      return SHELL_NOT_FOUND;
    }
    if (!Settings.Sfo) {
      LEVEL2_PRINT (L2_LS_HEADER, Root);
      LEVEL2_PRINT (L2_LS_SUMMARY, (UINT64) 0, (UINT64) 0, (UINT64) 0);
    }
    return SHELL_SUCCESS;
  }
  return Result == SHELL_ABORTED ? Result : SHELL_SUCCESS;
}

}  // namespace

// Converts a stamp in place. Zones count minutes west of UTC, so the shift is the stamp's zone
// minus the local one. Stamps without a zone, or with a month or day the calendar code cannot
// handle, are left untouched.
VOID Level2TimeToZone (EFI_TIME *Time, INT16 LocalZone) {
  if (Time->TimeZone == kUnspecifiedZone || Time->Month < 1 || Time->Month > 12 || Time->Day < 1) {
    return;
  }
  // Minutes of the day after the shift, then whole days carried or
  // borrowed through the calendar.
  INTN Minutes = (INTN) Time->Hour * 60 + Time->Minute + ((INTN) Time->TimeZone - LocalZone);
  INTN Days = 0;
  // For 2000-02-29 22:00 with zone -720 and local zone 840, Minutes is 1320 - 1560 = -240. One day
  // is borrowed, leaving 1200, so the result is 20:00 on February 28.
  while (Minutes < 0) {
    Minutes += 24 * 60;
    Days--;
  }
  while (Minutes >= 24 * 60) {
    Minutes -= 24 * 60;
    Days++;
  }
  Time->Hour = (UINT8) (Minutes / 60);
  Time->Minute = (UINT8) (Minutes % 60);
  UINTN Day = Time->Day, Month = Time->Month, Year = Time->Year;
  // A day past the end of its month is pulled back before days are counted: February 30 starts as
  // 29 or 28.
  if (Day > DaysInMonth (Month, Year)) {
    Day = DaysInMonth (Month, Year);
  }
  for (; Days > 0; Days--) {
    if (++Day > DaysInMonth (Month, Year)) {
      Day = 1;
      if (++Month > 12) {
        Month = 1;
        Year++;
      }
    }
  }
  for (; Days < 0; Days++) {
    if (--Day == 0) {
      // The month, and if need be the year, steps back before its length is read, because the new
      // day is the last one of the previous month. One day before 2024-03-01 gives day 29 of month
      // 2.
      if (--Month == 0) {
        Month = 12;
        Year--;
      }
      Day = DaysInMonth (Month, Year);
    }
  }
  Time->Day = (UINT8) Day;
  Time->Month = (UINT8) Month;
  Time->Year = (UINT16) Year;
  // Storing the new zone keeps the stamp consistent, and a second conversion to the same zone
  // shifts by 0.
  Time->TimeZone = LocalZone;
}

// Settles the filter, then splits the argument into a root and a pattern, then reads the local
// zone, and only then lists. Messages about the outcome are printed here, since ListLevel only
// returns a status.
SHELL_STATUS EFIAPI LsCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"ls", kLsParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (2) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"ls");
    return SHELL_INVALID_PARAMETER;
  }
  // The values follow the field order of LS_SETTINGS. These defaults list everything not hidden or
  // system, with times unconverted.
  LS_SETTINGS Settings = {u"*", Params.Has (u"-r"), 0, 0, Params.Has (u"-sfo"), kUnspecifiedZone, TRUE, FALSE};
  if (Params.Has (u"-a")) {
    const CHAR16 *Letters = Params.Value (u"-a");
    if (Letters == NULL || Letters[0] == 0) {
      Settings.Mask = kAllAttributes;
    }
    for (UINTN Index = 0; Letters != NULL && Letters[Index] != 0; Index++) {
      switch (Letters[Index]) {
        case u'a': case u'A': Settings.Mask |= EFI_FILE_ARCHIVE; break;
        case u'd': case u'D': Settings.Mask |= EFI_FILE_DIRECTORY; break;
        case u'h': case u'H': Settings.Mask |= EFI_FILE_HIDDEN; break;
        case u'r': case u'R': Settings.Mask |= EFI_FILE_READ_ONLY; break;
        case u's': case u'S': Settings.Mask |= EFI_FILE_SYSTEM; break;
        default:
          LEVEL2_PRINT (L2_INVALID_ATTRIB, u"ls", Letters);
          return SHELL_INVALID_PARAMETER;
      }
      Settings.MaskLetters++;
    }
  }
  // The search root and pattern.
  const CHAR16 *Argument = Params.Raw (1);
  LEVEL2_POOL<CHAR16> Full;
  const CHAR16 *Cwd = ShellCurrentDir ();
  // An argument without a colon is taken relative to the current directory; one with a colon names
  // its own volume and needs no current directory.
  if (Argument == NULL || Level2Find (Argument, u':') < 0) {
    if (Cwd == NULL) {
      LEVEL2_PRINT (L2_NO_CWD, u"ls");
      return SHELL_NOT_FOUND;
    }
    Full.Reset (Argument == NULL ? Level2Join (Cwd, u"\\") : Level2JoinPath (Cwd, Argument));
  } else {
    Full.Reset (Level2Join (Argument, NULL));
  }
  if (Full.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  LEVEL2_POOL<CHAR16> Pattern;
  // An existing directory is listed whole with the default "*". Anything else is split after its
  // last backslash or colon: "FS0:\*.txt" has Cut at 4, giving the root "FS0:\" and the pattern
  // "*.txt".
  if (Argument != NULL && ShellPathIsDirectory (Full.Get ()) != EFI_SUCCESS) {
    // The last element is the pattern, the rest the root.
    CHAR16 *Text = Full.Get ();
    INTN Cut = -1;
    for (INTN Index = 0; Text[Index] != 0; Index++) {
      if (Text[Index] == u'\\' || Text[Index] == u':') {
        Cut = Index;
      }
    }
    // Both parts are copied before Full is reset, because Text points into the buffer Full holds.
    // Pattern is declared outside this block since Settings borrows it until the listing ends.
    Pattern.Reset (Level2Join (Text + Cut + 1, NULL));
    LEVEL2_POOL<CHAR16> Root (Level2CopyN (Text, (UINTN) (Cut + 1)));
    if (Root.Get () == NULL || Pattern.Get () == NULL) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Settings.Pattern = Pattern.Get ();
    Settings.PatternIsAll = StrCompare (Settings.Pattern, u"*") == 0;
    Full.Reset (Root.Release ());
  }
  EFI_TIME Now;
  EFI_STATUS Status = gRT->GetTime (&Now, NULL);
  // An unreadable clock is reported but does not stop the listing: LocalZone stays unspecified and
  // the stamps are shown as stored.
  if (EFI_ERROR (Status)) {
    LEVEL2_PRINT (L2_UEFI_FUNC_FAILED, u"ls", u"gRT->GetTime", Status);
  } else {
    Settings.LocalZone = Now.TimeZone;
  }
  Result = ListLevel (Full.Get (), Settings, TRUE);
  // Messages repeat the argument as the user typed it, not the joined path. An abort gets no
  // message.
  const CHAR16 *Shown = Argument != NULL ? Argument : Full.Get ();
  if (Result == SHELL_NOT_FOUND) {
    LEVEL2_PRINT (L2_LS_NOT_FOUND, u"ls", Shown);
  } else if (Result != SHELL_SUCCESS && Result != SHELL_ABORTED) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"ls", Shown);
  }
  return Result;
}
