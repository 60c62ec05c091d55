// The map command: shows the shell's mappings of names to devices, adds and
// deletes names, and rebuilds or extends the mapping table.
#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/block_io.h"
#include "shell/commands/level2/level2.h"
#include "shell/core/map_list.h"
#include "shell/handleparsing/handle_parsing.h"

namespace {

// Only -d and -t take a value; the rest are plain flags, and the NULL entry ends the table that
// Level2Open parses the command line against.
const ParamItem kMapParams[] = {
  {u"-d", ParamValue}, {u"-r", ParamFlag}, {u"-v", ParamFlag}, {u"-c", ParamFlag}, {u"-f", ParamFlag},
  {u"-u", ParamFlag},  {u"-t", ParamValue}, {u"-sfo", ParamFlag}, {NULL, ParamKindEnd},
};

// Carries the choices for one listing down to MapDisplayOne and carries Shown back up.
// MapCommandHandler fills it by position, so a new or moved field must be matched in each brace
// list there.
struct MAP_LISTING {
  BOOLEAN Verbose;
  // Asks for a name such as "HD0b:", searched for with the patterns in MapDisplayOne.
  BOOLEAN Consistent;
  // Asks for an "FS" or, failing that, a "BLK" name; when set, the entry is headed by the first
  // name in the device's list.
  BOOLEAN Normal;
  const CHAR16 *TypePattern;  // "cd*", "hd*", "fp*" or NULL
  const CHAR16 *MediaFilter;  // the -t list, for the verbose block
  BOOLEAN Sfo;
  // Borrowed text that must outlive the listing. It may hold wildcards, because MapDisplayOne
  // matches it as a pattern.
  const CHAR16 *Specific;     // a name, with or without its ':'
  // Set by MapDisplayOne once a device has passed its checks; MapDisplay reads it to decide
  // whether to report that nothing was found.
  BOOLEAN Shown;
};

// The text of an element with trailing digits and ':' removed, in place.
VOID StripDigits (CHAR16 *Name) {
  UINTN Length = StrLen (Name);
  // Cuts from the end until another character appears: "FS0:" becomes "FS", while "HD0b:" loses
  // only its ':' because 'b' stops the loop.
  while (Length > 0 && (Name[Length - 1] == u':' || (Name[Length - 1] >= u'0' && Name[Length - 1] <= u'9'))) {
    Name[--Length] = 0;
  }
}

}  // namespace

// The first element of a ";" list that matches Target, as a new pool text;
// with Meta a wildcard match without regard to case, else an exact one;
// with Strip the element's trailing digits and ':' go first.
CHAR16 *MapSearchList (const CHAR16 *List, const CHAR16 *Target, BOOLEAN Meta, BOOLEAN Strip) {
  // A NULL or empty list runs no round and yields NULL, the same result as no match or a failed
  // allocation, so callers cannot tell these apart.
  for (const CHAR16 *Start = List; Start != NULL && *Start != 0;) {
    INTN End = Level2Find (Start, u';');
    UINTN Length = End < 0 ? StrLen (Start) : (UINTN) End;
    LEVEL2_POOL<CHAR16> Element (Level2CopyN (Start, Length));
    if (Element.Get () == NULL) {
      return NULL;
    }
    // Stripping works in place, so it is done on a second copy; the caller then gets the element
    // with its digits and ':' intact.
    LEVEL2_POOL<CHAR16> Compared (Level2Join (Element.Get (), NULL));
    if (Compared.Get () == NULL) {
      return NULL;
    }
    if (Strip) {
      StripDigits (Compared.Get ());
    }
    BOOLEAN Match = Meta ? Level2MetaiMatch (Compared.Get (), Target) : StrCompare (Compared.Get (), Target) == 0;
    if (Match) {
      return Element.Release ();
    }
    // Steps over the ';' itself: in "FS0:;HD0b:" End is 4, so the next element starts at offset 5.
    Start = End < 0 ? NULL : Start + End + 1;
  }
  return NULL;
}

namespace {

// Walks the device path and lets later nodes override earlier ones, so the last recognised node
// decides the media. *Removable is set by any SCSI or USB messaging node and then stays set. With
// no recognised node the media is L2_MEDIA_UNKNOWN.
EFI_STRING_ID MediaTypeOf (const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN *Removable) {
  EFI_STRING_ID Media = L2_MEDIA_UNKNOWN;
  *Removable = FALSE;
  UINTN Left = DevicePathSize (Path);
  // Left counts the bytes not yet walked; a node header takes 4 bytes, so nothing is read once
  // fewer remain.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Left >= 4 && !DevicePathIsEndType (Node);) {
    UINTN Length = DevicePathNodeLengthGet (Node);
    // A length below 4 could keep the walk from advancing, and one above Left would run past the
    // path; either ends the walk with what was found so far.
    if (Length < 4 || Length > Left) {
      break;
    }
    UINT8 Type = DevicePathType (Node), SubType = DevicePathSubType (Node);
    if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP) {
      Media = L2_MEDIA_HARDDISK;
    } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_CDROM_DP) {
      Media = L2_MEDIA_CDROM;
    } else if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP && Length >= sizeof (ACPI_HID_DEVICE_PATH)) {
      ACPI_HID_DEVICE_PATH Acpi;
      // Device path nodes may be unaligned, so the node is copied to a local before HID is read;
      // the length test above guarantees that enough bytes exist.
      MemCopy (&Acpi, Node, sizeof Acpi);
      if (Acpi.HID == EISA_PNP_ID (0x0604)) {
        Media = L2_MEDIA_FLOPPY;
      }
    } else if (Type == MESSAGING_DEVICE_PATH && (SubType == MSG_SCSI_DP || SubType == MSG_USB_DP)) {
      *Removable = TRUE;
    }
    Left -= Length;
    Node = DevicePathNextNode (Node);
  }
  return Media;
}

// The other names of the list, ";"-separated, in new pool.
CHAR16 *AliasesOf (const CHAR16 *List, const CHAR16 *Shown) {
  // Starting from an empty text keeps "no other names" apart from NULL, which means that memory
  // ran out.
  CHAR16 *Out = Level2Join (u"", NULL);
  for (const CHAR16 *Start = List; Out != NULL && Start != NULL && *Start != 0;) {
    INTN End = Level2Find (Start, u';');
    UINTN Length = End < 0 ? StrLen (Start) : (UINTN) End;
    LEVEL2_POOL<CHAR16> Element (Level2CopyN (Start, Length));
    if (Element.Get () == NULL) {
      PoolFree (Out);
      return NULL;
    }
    if (Level2StriColl (Element.Get (), Shown) != 0) {
      // Old takes over the previous text so that it is released after the join. For
      // "FS0:;HD0b:;BLK1:" with "FS0:" shown, Out grows to "HD0b:" and then "HD0b:;BLK1:". A
      // failed join leaves Out NULL and ends the loop.
      LEVEL2_POOL<CHAR16> Old (Out);
      Out = Level2Join (Old.Get (), Old.Get ()[0] != 0 ? u";" : NULL, Element.Get ());
    }
    Start = End < 0 ? NULL : Start + End + 1;
  }
  return Out;
}

// Prints the entry for one device if its mapped names satisfy the listing. Each check that fails
// returns silently, since most handles in a walk may simply not be wanted, and Listing.Shown is
// left as it was.
VOID MapDisplayOne (EFI_HANDLE Handle, MAP_LISTING &Listing) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Path)) || Path == NULL) {
    return;
  }
  // GetMapFromDevicePath may move the pointer it is given, so it gets a copy; Path is still needed
  // whole for the text and the media type.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
  const CHAR16 *List = gEfiShellProtocol->GetMapFromDevicePath (&Walk);
  if (List == NULL) {
    return;
  }
  LEVEL2_POOL<CHAR16> Specific, Consistent, Normal;
  if (Listing.Specific != NULL) {
    UINTN Length = StrLen (Listing.Specific);
    // Names in the list end in ':', so "fs0" is searched for as "fs0:" and "fs0:" is used as it
    // is.
    LEVEL2_POOL<CHAR16> Wanted (Level2Join (Listing.Specific, Length > 0 && Listing.Specific[Length - 1] == u':'
                                                                 ? NULL : u":"));
    Specific.Reset (Wanted.Get () == NULL ? NULL : MapSearchList (List, Wanted.Get (), TRUE, FALSE));
    if (Specific.Get () == NULL) {
      return;
    }
  }
  if (Listing.Consistent && Listing.Specific == NULL) {
    static const CHAR16 *const kConsistent[] = {u"HD*", u"CD*", u"F*", u"FP*"};
    // The order of patterns outranks the order of names: for "FS0:;HD0b:" the first pattern, HD*,
    // skips "FS" and picks "HD0b:".
    for (const CHAR16 *Pattern : kConsistent) {
      Consistent.Reset (MapSearchList (List, Pattern, TRUE, TRUE));
      if (Consistent.Get () != NULL) {
        break;
      }
    }
  }
  if (Listing.Normal) {
    // An exact match after stripping, so "FS0:" qualifies as "FS"; the block name is looked up
    // only when the device has no file system name.
    Normal.Reset (MapSearchList (List, u"FS", FALSE, TRUE));
    if (Normal.Get () == NULL) {
      Normal.Reset (MapSearchList (List, u"BLK", FALSE, TRUE));
    }
  }
  if (Listing.Specific == NULL && Consistent.Get () == NULL && Normal.Get () == NULL) {
    return;
  }
  if (Listing.TypePattern != NULL) {
    // Serves as a test only: the name found here is not the one shown.
    LEVEL2_POOL<CHAR16> Typed (MapSearchList (List, Listing.TypePattern, TRUE, TRUE));
    if (Typed.Get () == NULL) {
      return;
    }
  }
  LEVEL2_POOL<CHAR16> Shown;
  // Chooses the heading name: the list's first element for a normal listing, else the consistent
  // name, else the one asked for. AliasesOf then collects the remaining names, so this choice must
  // come first.
  if (Listing.Normal) {
    Shown.Reset (Level2CopyN (List, Level2Find (List, u';') < 0 ? StrLen (List) : (UINTN) Level2Find (List, u';')));
  } else if (Consistent.Get () != NULL) {
    Shown.Reset (Consistent.Release ());
  } else {
    Shown.Reset (Specific.Release ());
  }
  LEVEL2_POOL<CHAR16> Aliases (Shown.Get () == NULL ? NULL : AliasesOf (List, Shown.Get ()));
  LEVEL2_POOL<CHAR16> Text (DevicePathToText (Path, FALSE, FALSE));
  if (Shown.Get () == NULL || Aliases.Get () == NULL) {
    return;
  }
  Listing.Shown = TRUE;
  // A path that cannot be turned into text is shown as empty, whereas a missing name or alias text
  // drops the entry.
  const CHAR16 *PathText = Text.Get () != NULL ? Text.Get () : u"";
  if (Listing.Sfo) {
    // Each field is escaped separately before it goes into the -sfo line, which is printed only if
    // all three copies could be made.
    LEVEL2_POOL<CHAR16> A (Level2SfoEscape (Shown.Get ()));
    LEVEL2_POOL<CHAR16> B (Level2SfoEscape (PathText));
    LEVEL2_POOL<CHAR16> C (Level2SfoEscape (Aliases.Get ()));
    if (A.Get () != NULL && B.Get () != NULL && C.Get () != NULL) {
      LEVEL2_PRINT (L2_MAP_SFO, A.Get (), B.Get (), C.Get ());
    }
  } else {
    LEVEL2_PRINT (L2_MAP_ENTRY, Shown.Get (), Aliases.Get (), PathText);
  }
  if (Listing.Verbose) {
    BOOLEAN Removable = FALSE;
    EFI_STRING_ID Media = MediaTypeOf (Path, &Removable);
    LEVEL2_POOL<CHAR16> MediaText (HiiStringFetch (Level2HiiHandle, Media, NULL));
    // The filter withholds just the verbose block; the entry line above has already been printed.
    if (Listing.MediaFilter != NULL && MediaText.Get () != NULL && StrStr (Listing.MediaFilter, MediaText.Get ()) == NULL) {
      return;
    }
    const CHAR16 *Cwd = gEfiShellProtocol->GetCurDir (Shown.Get ());
    LEVEL2_PRINT (L2_MAP_VERBOSE, (UINTN) HandleIndexOf (Handle), MediaText.Get () != NULL ? MediaText.Get () : u"",
                  Removable ? u"Yes" : u"No", Cwd != NULL ? Cwd : u"");
  }
}

// Every file system, then every block device without one.
VOID MapWalkDevices (MAP_LISTING &Listing) {
  // Pass 0 takes the file systems and pass 1 the block devices, which fixes the order of the
  // output.
  for (int Pass = 0; Pass < 2; Pass++) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    const EFI_GUID *Guid = Pass == 0 ? &gEfiSimpleFileSystemProtocolGuid : &gEfiBlockIoProtocolGuid;
    if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, Guid, NULL, &Count, &Handles))) {
      // A failed search, such as one that finds no file system, must not keep the other pass from
      // running.
      continue;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Fs = NULL;
      // A block device that also carries a file system was already visited in pass 0 and would
      // otherwise be listed twice.
      if (Pass == 1 &&
          !EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSimpleFileSystemProtocolGuid, &Fs))) {
        continue;
      }
      MapDisplayOne (Handles[Index], Listing);
    }
    PoolFree (Handles);
  }
}

// Prints the header, walks the devices and reports when none was shown. Listing is a copy, so the
// caller's Shown field does not change. The result is SHELL_SUCCESS even when nothing matched.
SHELL_STATUS MapDisplay (MAP_LISTING Listing) {
  if (!Listing.Consistent && !Listing.Normal && Listing.Specific == NULL && Listing.TypePattern == NULL) {
    LEVEL2_PRINT (L2_TOO_FEW, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  if (Listing.Sfo) {
    LEVEL2_PRINT (L2_SFO_HEADER, u"map");
  } else {
    LEVEL2_PRINT (L2_MAP_HEADER);
  }
  MapWalkDevices (Listing);
  if (!Listing.Shown) {
    if (Listing.Specific == NULL) {
      LEVEL2_PRINT (L2_NO_MAPPING, u"map");
    } else {
      LEVEL2_PRINT (L2_MAP_NO_DEVICE, u"map", Listing.Specific);
    }
  }
  return SHELL_SUCCESS;
}

// Reports a failed handle search or map change.
SHELL_STATUS MapFailure (EFI_STATUS Status) {
  if (Status == EFI_ACCESS_DENIED) {
    LEVEL2_PRINT (L2_ACCESS_DENIED, u"map");
    return SHELL_ACCESS_DENIED;
  }
  LEVEL2_PRINT (L2_STATUS, u"map", Status);
  // EFI errors are shell codes with the top bit set, so clearing it converts them: EFI_NOT_FOUND,
  // the top bit plus 14, becomes SHELL_NOT_FOUND, 14.
  return (SHELL_STATUS) (Status & ~MAX_BIT);
}

// Removes each mapped name that matches Name, wildcards included, from the devices that have a
// device path. Unlike a listing, no ':' is added, so Name is compared as given with elements such
// as "FS0:".
SHELL_STATUS MapDelete (const CHAR16 *Name) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    return MapFailure (Status);
  }
  BOOLEAN Deleted = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **) &Path))) {
      continue;
    }
    // Each name of the device that matches goes.
    for (;;) {
      // Set afresh in each round, because the lookup may move the pointer; the list is fetched
      // again too, since the previous SetMap changed it.
      EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
      const CHAR16 *List = gEfiShellProtocol->GetMapFromDevicePath (&Walk);
      LEVEL2_POOL<CHAR16> Match (List == NULL ? NULL : MapSearchList (List, Name, TRUE, FALSE));
      // A NULL device path makes SetMap delete the name. Stopping on an error also prevents the
      // same name from being retried without end.
      if (Match.Get () == NULL || EFI_ERROR (gEfiShellProtocol->SetMap (NULL, Match.Get ()))) {
        break;
      }
      Deleted = TRUE;
    }
  }
  PoolFree (Handles);
  if (!Deleted) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The zero-byte read at block 0 of every whole block device, so that a
// changed medium is noticed.
VOID MapRefreshMedia (VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiBlockIoProtocolGuid, NULL, &Count, &Handles))) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *Io = NULL;
    // Logical partitions are left out, as the read on the device that holds them already checks
    // the medium.
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, (VOID **) &Io)) && Io != NULL &&
        Io->Media != NULL && !Io->Media->LogicalPartition) {
      // Gives ReadBlocks a real buffer address although a size of 0 stores nothing in it.
      UINT8 Unused = 0;
      // Only the medium check matters here.
      (VOID) Io->ReadBlocks (Io, Io->Media->MediaId, 0, 0, &Unused);
    }
  }
  PoolFree (Handles);
}

// Default (and consistent) names for file systems that have none, in the
// order of their device paths' text, as the start-up names are given.
EFI_STATUS MapAddNew (VOID) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    // Having no file system at all means there is nothing to name, which is not a failure.
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  LEVEL2_POOL<EFI_DEVICE_PATH_PROTOCOL *> Paths (
    (EFI_DEVICE_PATH_PROTOCOL **) PoolAllocZeroed ((Count + 1) * sizeof (EFI_DEVICE_PATH_PROTOCOL *)));
  UINTN Kept = 0;
  // A failed allocation skips the loop instead of returning, so that Handles is freed before the
  // error is reported.
  for (UINTN Index = 0; Paths.Get () != NULL && Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **) &Path)) &&
        Path != NULL) {
      // The array borrows the paths from their handles; only the array itself is freed here.
      Paths.Get ()[Kept++] = Path;
    }
  }
  PoolFree (Handles);
  if (Paths.Get () == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Must precede the naming loop, because default names are handed out in the order in which paths
  // are visited.
  SortElements (Paths.Get (), Kept, sizeof (EFI_DEVICE_PATH_PROTOCOL *), DevicePathSortCompare);
  EFI_DEVICE_PATH_PROTOCOL **Table = NULL;
  Status = ConsistMapTableBuild (&Table);
  // An error ends the loop rather than the function, so the table is released on that route as
  // well.
  for (UINTN Index = 0; !EFI_ERROR (Status) && Index < Kept; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = Paths.Get ()[Index];
    EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
    // A device that already has a name keeps it and gets no further one, so a repeated -u adds
    // nothing for it.
    if (gEfiShellProtocol->GetMapFromDevicePath (&Walk) != NULL) {
      continue;
    }
    LEVEL2_POOL<CHAR16> Name (MakeDefaultMapName (FALSE));
    Status = Name.Get () == NULL ? EFI_OUT_OF_RESOURCES : gEfiShellProtocol->SetMap (Path, Name.Get ());
    // Tried only after the default name was set. Having no consistent name is no error: the device
    // just keeps its default one.
    LEVEL2_POOL<CHAR16> Consistent (EFI_ERROR (Status) ? NULL : ConsistMapNameFor (Path, Table));
    if (Consistent.Get () != NULL) {
      Status = gEfiShellProtocol->SetMap (Path, Consistent.Get ());
    }
  }
  ConsistMapTableFree (Table);
  return Status;
}

// Maps Name to Target, which is either a handle index or an existing mapped name ending in ':',
// and then lists the new name. Both arguments are checked before SetMap is called.
SHELL_STATUS MapAddName (const CHAR16 *Name, const CHAR16 *Target) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  UINT64 Number = 0;
  EFI_HANDLE Handle = NULL;
  // The range test protects the cast: where UINTN has 32 bits, 0x100000001 would otherwise turn
  // into index 1.
  if (ShellParseUint64 (Target, &Number, TRUE, FALSE) == EFI_SUCCESS && Number <= MAX_UINTN) {
    Handle = HandleAtIndex ((UINTN) Number);
  }
  UINTN TargetLength = StrLen (Target);
  // A valid handle index takes precedence over a mapped name. The length is tested first so that
  // an empty Target is not indexed before its start.
  if (Handle == NULL && (TargetLength == 0 || Target[TargetLength - 1] != u':' ||
                         gEfiShellProtocol->GetDevicePathFromMap (Target) == NULL)) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen (Name);
  // One ':' is dropped here and added again below, so "usb" and "usb:" both map as "usb:"; a
  // second ':' fails the character check.
  if (NameLength > 0 && Name[NameLength - 1] == u':') {
    NameLength--;
  }
  for (UINTN Index = 0; Index < NameLength; Index++) {
    CHAR16 C = Name[Index];
    if (!((C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9'))) {
      LEVEL2_PRINT (L2_INVALID_ARG, u"map", Name);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // Reached by an empty name or a lone ':', for which the loop above has nothing to check.
  if (NameLength == 0) {
    LEVEL2_PRINT (L2_INVALID_ARG, u"map", Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (Handle != NULL) {
    EFI_DEVICE_PATH_PROTOCOL *Found = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Found))) {
      LEVEL2_PRINT (L2_MAP_NO_TARGET, u"map", Target);
      return SHELL_DEVICE_ERROR;
    }
    Path = Found;
  } else {
    // The same lookup succeeded in the check above; the path belongs to the shell and is not freed
    // here.
    Path = gEfiShellProtocol->GetDevicePathFromMap (Target);
  }
  LEVEL2_POOL<CHAR16> Full (Level2CopyN (Name, NameLength));
  LEVEL2_POOL<CHAR16> WithColon (Full.Get () == NULL ? NULL : Level2Join (Full.Get (), u":"));
  if (WithColon.Get () == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = gEfiShellProtocol->SetMap (Path, WithColon.Get ());
  if (EFI_ERROR (Status)) {
    return MapFailure (Status);
  }
  // With everything else zero, Specific alone selects the entry, so the output is limited to
  // devices carrying the new name.
  MAP_LISTING Listing = {};
  Listing.Specific = WithColon.Get ();
  return MapDisplay (Listing);
}

}  // namespace

// Handles -d first and by itself, then the options that refresh, rebuild or select, and last the
// plain forms: no name lists everything, one name lists that mapping, and two names add one.
SHELL_STATUS EFIAPI MapCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"map", kMapParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Raw (0) is the command's own name, so a value at 3 means more than two names were given.
  if (Params.Raw (3) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"map");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Rebuild = Params.Has (u"-r"), Verbose = Params.Has (u"-v"), Consistent = Params.Has (u"-c"),
          Normal = Params.Has (u"-f"), AddNew = Params.Has (u"-u"), Typed = Params.Has (u"-t"),
          Sfo = Params.Has (u"-sfo");
  const CHAR16 *Name = Params.Raw (1);
  if (Params.Has (u"-d")) {
    // -sfo is not part of this test, so it may accompany -d.
    if (Rebuild || Verbose || Consistent || Normal || AddNew || Typed) {
      LEVEL2_PRINT (L2_PARAMS_CONFLICT, u"map");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Value = Params.Value (u"-d");
    if (Value == NULL) {
      LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"map", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    return MapDelete (Value);
  }
  // -v and -sfo alone do not lead here; they only alter the plain listings further down.
  if (Rebuild || Consistent || Normal || AddNew || Typed) {
    // Comes before the rebuild and the listing so that both see the media now in the drives.
    MapRefreshMedia ();
    if (Rebuild) {
      EFI_STATUS Status = BuildInitialMaps ();
      if (EFI_ERROR (Status)) {
        LEVEL2_PRINT (L2_STATUS, u"map", Status);
        return SHELL_UNSUPPORTED;
      }
    }
    // Follows the rebuild, so with both flags -u works on the new table.
    if (AddNew) {
      EFI_STATUS Status = MapAddNew ();
      if (EFI_ERROR (Status)) {
        LEVEL2_PRINT (L2_STATUS, u"map", Status);
        return SHELL_UNSUPPORTED;
      }
    }
    MAP_LISTING Listing = {Verbose, Consistent, Normal, NULL, NULL, Sfo, Name, FALSE};
    if (Typed) {
      const CHAR16 *Types = Params.Value (u"-t");
      if (Types == NULL) {
        LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"map", u"-t");
        return SHELL_INVALID_PARAMETER;
      }
      Listing.MediaFilter = Types;
      BOOLEAN First = TRUE;
      for (const CHAR16 *Start = Types; Start != NULL && *Start != 0;) {
        // Cuts the list at commas: "cd,hd0" gives "cd" with End 2, and then "hd0" from offset 3.
        INTN End = Level2Find (Start, u',');
        LEVEL2_POOL<CHAR16> Type (Level2CopyN (Start, End < 0 ? StrLen (Start) : (UINTN) End));
        if (Type.Get () == NULL) {
          return SHELL_OUT_OF_RESOURCES;
        }
        // Only the first two letters count, in either case, so "cdrom" and "CD0" both select cd*.
        const CHAR16 *Pattern = StrNoCaseCompareN (Type.Get (), u"cd", 2) == 0   ? u"cd*"
                                : StrNoCaseCompareN (Type.Get (), u"hd", 2) == 0 ? u"hd*"
                                : StrNoCaseCompareN (Type.Get (), u"fp", 2) == 0 ? u"fp*"
                                                                                 : NULL;
        if (Pattern == NULL || StrLen (Type.Get ()) < 2) {
          LEVEL2_PRINT (L2_INVALID_ARG, u"map", Type.Get ());
          return SHELL_INVALID_PARAMETER;
        }
        Listing.TypePattern = Pattern;
        // The header only before the first type; the first type's result.
        if (First) {
          Result = MapDisplay (Listing);
          First = FALSE;
        } else {
          Listing.Shown = FALSE;
          MapWalkDevices (Listing);
        }
        Start = End < 0 ? NULL : Start + End + 1;
      }
      return Result;
    }
    // -r or -u without -c or -f names no kind of mapping, so both kinds are turned on.
    if (!Consistent && !Normal) {
      Listing.Consistent = Listing.Normal = TRUE;
    }
    return MapDisplay (Listing);
  }
  if (Name == NULL) {
    MAP_LISTING Listing = {Verbose, TRUE, TRUE, NULL, NULL, Sfo, NULL, FALSE};
    return MapDisplay (Listing);
  }
  // The new name comes first and its target second.
  if (Params.Raw (2) != NULL) {
    return MapAddName (Name, Params.Raw (2));
  }
  MAP_LISTING Listing = {FALSE, FALSE, FALSE, NULL, NULL, Sfo, Name, FALSE};
  return MapDisplay (Listing);
}
