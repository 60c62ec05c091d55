// The shell protocol members: shell state, current directories per map,
// map and device-path conversions, files by name with the special names,
// file lists, and the record itself.
#include "shell/core/shell_protocol.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/lists/lists.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/buffer_list.h"
#include "shell/core/env_store.h"
#include "shell/core/file_adapters.h"
#include "shell/core/man_page.h"
#include "shell/core/map_list.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

// Implements the shell protocol record: names typed by a user become absolute shell paths, then
// device paths, then open file handles, and device paths can be turned back into map names. The
// map list and the current map are the shared state, and the variable cwd mirrors the current
// map's directory, which relative names start from. Handles opened by name or as a volume root are
// noted in the open-file registry under their map name, so that a directory listing can later
// print full names; CloseFile removes that note again. Work of other shell parts goes through
// gShellCoreSeams, whose empty members give an error status.
SHELL_CORE_SEAMS gShellCoreSeams = {};
// Shared by the three page-break members below; they do nothing but set, clear and read this flag.
BOOLEAN gShellPageBreakEnabled = FALSE;
BOOLEAN gShellIsRootShell = TRUE;
// Stays NULL until a parameters protocol is assigned; OpenFileByName takes the standard input for
// ">i" from here and answers EFI_NOT_FOUND while there is none.
EFI_SHELL_PARAMETERS_PROTOCOL *gShellParameters = NULL;

namespace {

// A pool copy of First followed by Second (either may be NULL), or NULL.
CHAR16 *Concat (const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third = NULL) {
  // A NULL part counts as length 0, which lets callers drop an optional separator by passing NULL
  // in its place.
  UINTN A = First == NULL ? 0 : StrLen (First);
  UINTN B = Second == NULL ? 0 : StrLen (Second);
  UINTN C = Third == NULL ? 0 : StrLen (Third);
  // One character more than the three lengths, in zeroed pool, so the terminator is there without
  // being written.
  CHAR16 *Text = (CHAR16 *) PoolAllocZeroed ((A + B + C + 1) * sizeof (CHAR16));
  if (Text != NULL) {
    MemCopy (Text, First, A * sizeof (CHAR16));
    MemCopy (Text + A, Second, B * sizeof (CHAR16));
    MemCopy (Text + A + B, Third, C * sizeof (CHAR16));
  }
  return Text;
}

// NULL in gives NULL out, the same answer as running out of pool, so a caller that must tell the
// two apart checks Text first. StrSize counts bytes including the terminator.
CHAR16 *Duplicate (const CHAR16 *Text) { return Text == NULL ? NULL : (CHAR16 *) PoolAllocCopy (StrSize (Text), Text); }

// The first map (Previous NULL) or the one after Previous; NULL at the end
// and while the list was never set up.
MapNode *MapNext (MapNode *Previous) {
  if (gShellMapList.ForwardLink == NULL) {
    return NULL;
  }
  // Reads the link of Previous, so a loop must fetch the next map before it deletes the one it
  // holds.
  LIST_NODE *Link = Previous == NULL ? GetFirstNode (&gShellMapList) : ListNextNode (&gShellMapList, &Previous->Link);
  return ListIsHead (&gShellMapList, Link) ? NULL : BASE_CR (Link, MapNode, Link);
}

BOOLEAN AnyMaps () { return MapNext (NULL) != NULL; }

MapNode *FindMap (const CHAR16 *Name) { return MapListFind (Name); }

// MapName + the map's directory ("FS0:" for the root, "FS0:\efi" below).
CHAR16 *MapDirectoryText (MapNode *Map) { return Concat (Map->MapName, Map->CurrentDirectoryPath); }

// Gives the map the pool text Directory (NULL: the root) as its directory.
VOID MapDirectoryReplace (MapNode *Map, CHAR16 *Directory) {
  // The map owns its directory text: the old one is freed here and Directory now belongs to the
  // map, so the caller must not free it.
  if (Map->CurrentDirectoryPath != NULL) {
    PoolFree (Map->CurrentDirectoryPath);
  }
  Map->CurrentDirectoryPath = Directory;
}

// Stores Directory as the map's directory: one leading '\', no trailing
// one, and nothing at all for the root.
EFI_STATUS MapDirectoryStore (MapNode *Map, const CHAR16 *Directory) {
  // Leading backslashes are skipped first, so "\", "\\" and "" all end as the root, and one
  // backslash is put back below. For example "\\efi\boot\" becomes "efi\boot\", then "\efi\boot\",
  // then "\efi\boot".
  while (*Directory == u'\\') {
    Directory++;
  }
  if (*Directory == 0) {
    MapDirectoryReplace (Map, NULL);
    return EFI_SUCCESS;
  }
  CHAR16 *Text = Concat (u"\\", Directory);
  // Checked before the replacement, so a failed allocation leaves the map with its previous
  // directory.
  if (Text == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = StrLen (Text);
  while (Length > 1 && Text[Length - 1] == u'\\') {
    Text[--Length] = 0;
  }
  MapDirectoryReplace (Map, Text);
  return EFI_SUCCESS;
}

// A file over the shell variable Name; the caller has checked its access.
EFI_STATUS EnvironmentFileOpen (const CHAR16 *Name, SHELL_FILE_HANDLE *FileHandle) {
  EFI_FILE_PROTOCOL *File = CreateEnvironmentFile (Name);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = File;
  return EFI_SUCCESS;
}

// The write and read bits are tested separately because the standard streams and the variables
// each refuse one direction.
BOOLEAN HasWriteBit (UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_WRITE) != 0; }
BOOLEAN HasReadBit (UINT64 OpenMode) { return (OpenMode & EFI_FILE_MODE_READ) != 0; }

// Compares without regard to case by raising just the characters of Name; the candidates are
// already in capitals.
BOOLEAN IsNulName (const CHAR16 *Name) {
  const CHAR16 *Names[] = {u"NUL", u"NULL"};
  for (const CHAR16 *Candidate : Names) {
    UINTN Index = 0;
    while (Name[Index] != 0 && Candidate[Index] != 0 && Ucs2CharToUpper (Name[Index]) == Candidate[Index]) {
      Index++;
    }
    // Both texts must end together. "NULL" fails against "NUL" because its fourth letter is left
    // over, then matches the second candidate; "nul.txt" stops at the dot and matches neither.
    if (Name[Index] == 0 && Candidate[Index] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// The absolute shell path of Name ("FS0:\dir\file"): names without a map
// are taken from the current directory.  Pool, or NULL.
CHAR16 *AbsoluteShellPath (const CHAR16 *Name) {
  // Any colon marks the name as already having a map, and it is copied as it stands, so the caller
  // can free the result in either case.
  if (StrStr (Name, u":") != NULL) {
    return Duplicate (Name);
  }
  const CHAR16 *Cwd = GetCurDir (NULL);
  if (Cwd == NULL) {
    return NULL;
  }
  // A leading backslash means the root of the current map. With cwd "FS0:\efi" the name "\boot"
  // keeps "FS0:" and gives "FS0:\boot".
  if (Name[0] == u'\\') {
    const CHAR16 *Colon = StrStr (Cwd, u":");
    if (Colon == NULL) {
      return NULL;
    }
    // The distance to the colon plus 2 leaves room for the colon and one more character, which
    // becomes the terminator: for "FS0:\efi" the distance is 3, so 5 characters are copied and the
    // fifth is overwritten with 0.
    CHAR16 *Root = (CHAR16 *) PoolAllocCopy (((UINTN) (Colon - Cwd) + 2) * sizeof (CHAR16), Cwd);
    if (Root == NULL) {
      return NULL;
    }
    Root[Colon - Cwd + 1] = 0;
    CHAR16 *Text = Concat (Root, Name);
    PoolFree (Root);
    return Text;
  }
  // The root is stored as "FS0:" with no backslash, so one is added there as well: "a.txt" gives
  // "FS0:\a.txt" at the root and "FS0:\efi\a.txt" below efi.
  UINTN Length = StrLen (Cwd);
  BOOLEAN Separator = Length != 0 && Cwd[Length - 1] == u'\\';
  return Concat (Cwd, Separator ? NULL : u"\\", Name);
}

// Opens a file-system file by its shell name (no special names).  The
// handle goes into the open-file registry under its map's name.
EFI_STATUS OpenFileSystemFile (const CHAR16 *Name, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                               UINT64 Attributes) {
  CHAR16 *Absolute = AbsoluteShellPath (Name);
  if (Absolute == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetDevicePathFromFilePath (Absolute);
  if (Path == NULL) {
    PoolFree (Absolute);
    return EFI_NOT_FOUND;
  }
  // The open call moves the pointer it is given along the path; Path itself stays at the start of
  // the allocation so that it can be freed.
  EFI_DEVICE_PATH_PROTOCOL *Walker = Path;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileOpenByDevicePath (&Walker, &File, OpenMode, Attributes);
  PoolFree (Path);
  if (!EFI_ERROR (Status)) {
    CHAR16 *Colon = StrStr (Absolute, u":");
    // Cuts "fs0:\dir\file" down to "fs0:" for the map lookup. The colon is certain to be there,
    // since no device path is built for a name that lacks one after it was made absolute.
    Colon[1] = 0;
    // The map's own spelling, as the root handle is registered.
    MapNode *Map = FindMap (Absolute);
    const CHAR16 *Registered = Map == NULL ? Absolute : Map->MapName;
    // Without this entry FindFilesInDir could not put the map name in front of what it lists, so a
    // file that cannot be registered is closed and the open fails.
    if (OpenFileRegistryAdd (File, Registered) == NULL) {
      File->Close (File);
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      *FileHandle = File;
    }
  }
  PoolFree (Absolute);
  return Status;
}

// ---- members over other parts of the shell ----

EFI_STATUS EFIAPI SeamExecute (EFI_HANDLE *Parent, CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *Status) {
  // An empty seam answers EFI_UNSUPPORTED for actions (this one and the GUID registration), while
  // the lookups below answer EFI_NOT_FOUND as if the name were unknown.
  return gShellCoreSeams.Execute == NULL ? EFI_UNSUPPORTED
                                         : gShellCoreSeams.Execute (Parent, CommandLine, Environment, Status);
}
EFI_STATUS EFIAPI GetHelpText (const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  if (Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = NULL;
  // "edit.efi" asks for the page of "edit".
  CHAR16 *Name = Duplicate (Command);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Length = StrLen (Name);
  // Longer than 4, so that a bare ".efi" is not cut down to an empty name. "edit.efi" has 8
  // characters; the dot at index 4 becomes the terminator and "edit" is left.
  if (Length > 4 && Name[Length - 4] == u'.' && Ucs2CharToUpper (Name[Length - 3]) == u'E' &&
      Ucs2CharToUpper (Name[Length - 2]) == u'F' && Ucs2CharToUpper (Name[Length - 1]) == u'I') {
    Name[Length - 4] = 0;
  }
  // A registered command's page lives in its set's help file; any other
  // name is looked for as a help file of its own.
  const CommandEntry *Entry = CommandFind (Name);
  const CHAR16 *ManFileName =
    (Entry == NULL || Entry->ManFileNameGetter == NULL) ? NULL : Entry->ManFileNameGetter ();
  // Name serves twice when there is no help file from a command set: as the file to look in and as
  // the page to look for.
  EFI_STATUS Status = ManPageHelpGet (ManFileName != NULL ? ManFileName : Name, Name, Sections, NULL, HelpText);
  PoolFree (Name);
  return Status;
}
EFI_STATUS EFIAPI SeamGetDeviceName (EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                     CHAR16 **Name) {
  // At least one of the two sources, component name or device path, must be asked for; the output
  // is cleared only after these checks, so a refused call leaves it untouched.
  if (Name == NULL || Handle == NULL ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = NULL;
  return gShellCoreSeams.GetDeviceName == NULL ? EFI_NOT_FOUND
                                               : gShellCoreSeams.GetDeviceName (Handle, Flags, Language, Name);
}
EFI_STATUS EFIAPI SeamRegisterGuidName (const EFI_GUID *Guid, const CHAR16 *Name) {
  if (Guid == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gShellCoreSeams.RegisterGuidName == NULL ? EFI_UNSUPPORTED : gShellCoreSeams.RegisterGuidName (Guid, Name);
}
EFI_STATUS EFIAPI SeamGetGuidName (const EFI_GUID *Guid, const CHAR16 **Name) {
  if (Guid == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gShellCoreSeams.GetGuidName == NULL ? EFI_NOT_FOUND : gShellCoreSeams.GetGuidName (Guid, Name);
}
EFI_STATUS EFIAPI SeamGetGuidFromName (const CHAR16 *Name, EFI_GUID *Guid) {
  if (Guid == NULL || Name == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  return gShellCoreSeams.GetGuidFromName == NULL ? EFI_NOT_FOUND : gShellCoreSeams.GetGuidFromName (Name, Guid);
}

// ---- the file-handle members, over the file protocol ----

EFI_FILE_PROTOCOL *AsFile (SHELL_FILE_HANDLE Handle) { return (EFI_FILE_PROTOCOL *) Handle; }

// A shell file handle is taken to be a file protocol pointer, and AsFile is a plain cast. These
// members add no checks of their own: the handle goes on as given and the status comes back
// unchanged from the file library.
EFI_FILE_INFO *EFIAPI ShellGetFileInfo (SHELL_FILE_HANDLE Handle) { return GetFileInfo (AsFile (Handle)); }
EFI_STATUS EFIAPI ShellSetFileInfo (SHELL_FILE_HANDLE Handle, const EFI_FILE_INFO *Info) {
  return SetFileInfo (AsFile (Handle), Info);
}
EFI_STATUS EFIAPI ShellReadFile (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return ReadFile (AsFile (Handle), Size, Buffer);
}
EFI_STATUS EFIAPI ShellWriteFile (SHELL_FILE_HANDLE Handle, UINTN *Size, VOID *Buffer) {
  return WriteFile (AsFile (Handle), Size, Buffer);
}
EFI_STATUS EFIAPI ShellDeleteFile (SHELL_FILE_HANDLE Handle) { return DeleteFile (AsFile (Handle)); }
EFI_STATUS EFIAPI ShellGetFilePosition (SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  return GetFilePosition (AsFile (Handle), Position);
}
EFI_STATUS EFIAPI ShellSetFilePosition (SHELL_FILE_HANDLE Handle, UINT64 Position) {
  return SetFilePosition (AsFile (Handle), Position);
}
EFI_STATUS EFIAPI ShellFlushFile (SHELL_FILE_HANDLE Handle) { return FlushFile (AsFile (Handle)); }
EFI_STATUS EFIAPI ShellGetFileSize (SHELL_FILE_HANDLE Handle, UINT64 *Size) {
  return GetFileSize (AsFile (Handle), Size);
}

// ---- small state members ----

BOOLEAN EFIAPI IsRootShell (VOID) { return gShellIsRootShell; }
VOID EFIAPI EnablePageBreak (VOID) { gShellPageBreakEnabled = TRUE; }
VOID EFIAPI DisablePageBreak (VOID) { gShellPageBreakEnabled = FALSE; }
BOOLEAN EFIAPI GetPageBreak (VOID) { return gShellPageBreakEnabled; }

EFI_STATUS EFIAPI SetMap (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping) {
  // The name must carry its closing colon, as map names are stored with it: "fs0:" is accepted,
  // "fs0" is not. The empty text is ruled out before the last character is read.
  if (Mapping == NULL || *Mapping == 0 || Mapping[StrLen (Mapping) - 1] != u':') {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL device path is the request to delete the mapping.
  if (DevicePath == NULL) {
    MapNode *Map = AnyMaps () ? FindMap (Mapping) : NULL;
    if (Map == NULL) {
      return EFI_NOT_FOUND;
    }
    MapListDelete (Map);
    return EFI_SUCCESS;
  }
  // The device must be a file system or a block device.
  EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) DevicePath;
  EFI_HANDLE Device = NULL;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Walker, &Device))) {
    // LocateDevicePath uses the pointer as both input and output, so the second lookup starts
    // again from the beginning of the path.
    Walker = (EFI_DEVICE_PATH_PROTOCOL *) DevicePath;
    if (EFI_ERROR (gBS->LocateDevicePath (&gEfiBlockIoProtocolGuid, &Walker, &Device))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The old mapping goes only after the new device has been accepted, so a refused path leaves the
  // name bound as it was.
  MapNode *Old = FindMap (Mapping);
  if (Old != NULL) {
    MapListDelete (Old);
  }
  return AddMapNode (Mapping, DevicePath, 0, FALSE);
}

// Locates the volume's handle, looks for a map on the same handle, then appends the remaining file
// nodes to that map's name. The text is pool that the caller frees; NULL means no file system, no
// map, a foreign node or no pool.
CHAR16 *EFIAPI GetFilePathFromDevicePath (const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) Path;
  EFI_HANDLE Device = NULL;
  // On success Walker stands at the first node behind the volume's own path, which is where the
  // loop over the file nodes begins.
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Walker, &Device))) {
    return NULL;
  }
  const CHAR16 *MapName = NULL;
  // Compares device handles and not path bytes, so a map matches whenever its path leads to the
  // same volume. With several maps on one volume the first in list order wins.
  for (MapNode *Map = MapNext (NULL); Map != NULL && MapName == NULL; Map = MapNext (Map)) {
    EFI_DEVICE_PATH_PROTOCOL *MapWalker = Map->DevicePath;
    EFI_HANDLE MapDevice = NULL;
    if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &MapWalker, &MapDevice)) &&
        MapDevice == Device) {
      MapName = Map->MapName;
    }
  }
  if (MapName == NULL) {
    return NULL;
  }
  CHAR16 *Text = Duplicate (MapName);
  UINTN Size = Text == NULL ? 0 : StrSize (Text);
  for (; Text != NULL && !IsDevicePathEnd (Walker); Walker = DevicePathNextNode (Walker)) {
    // A node shorter than its 4-byte header is refused: the subtraction below would wrap around,
    // and a length of 0 would keep the walk on the same node.
    UINTN Length = DevicePathNodeLengthGet (Walker);
    if (DevicePathType (Walker) != MEDIA_DEVICE_PATH || DevicePathSubType (Walker) != MEDIA_FILEPATH_DP ||
        Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      PoolFree (Text);
      return NULL;
    }
    // The node's name may sit at an odd address and need not end inside it.
    UINTN NameBytes = (Length - sizeof (EFI_DEVICE_PATH_PROTOCOL)) & ~(UINTN) 1;
    CHAR16 *Name = (CHAR16 *) PoolAllocZeroed (NameBytes + sizeof (CHAR16));
    if (Name == NULL) {
      PoolFree (Text);
      return NULL;
    }
    MemCopy (Name, (UINT8 *) Walker + sizeof (EFI_DEVICE_PATH_PROTOCOL), NameBytes);
    UINTN Length16 = StrLen (Text);
    // A separator is added only between two bare names. "FS0:" takes "\efi" directly, then "boot"
    // gets one, giving "FS0:\efi\boot"; after the colon a name without a backslash also follows
    // directly.
    BOOLEAN Joined = Length16 == 0 || Text[Length16 - 1] == u'\\' || Name[0] == u'\\' ||
                     Length16 == 0 || Text[Length16 - 1] == u':';
    if (!Joined && StrAppendGrow (&Text, &Size, u"\\", 0) == NULL) {
      PoolFree (Name);
      PoolFree (Text);
      return NULL;
    }
    if (StrAppendGrow (&Text, &Size, Name, 0) == NULL) {
      PoolFree (Name);
      PoolFree (Text);
      return NULL;
    }
    PoolFree (Name);
  }
  return Text;
}

EFI_STATUS EFIAPI OpenRootByHandle (EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  // Both protocols are needed: the file system to open the volume, and the device path to find the
  // names it is mapped under.
  if (EFI_ERROR (gBS->HandleProtocol (DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **) &FileSystem)) ||
      EFI_ERROR (gBS->HandleProtocol (DeviceHandle, &gEfiDevicePathProtocolGuid, (VOID **) &Path))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = NULL;
  EFI_STATUS Status = FileSystem->OpenVolume (FileSystem, &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The map names go with the root handle; the caller's path is left as
  // it is (the lookup rewrites the end node it walks to).
  EFI_DEVICE_PATH_PROTOCOL *Copy = DevicePathDuplicate (Path);
  EFI_DEVICE_PATH_PROTOCOL *Walker = Copy;
  const CHAR16 *Names = Copy == NULL ? NULL : GetMapFromDevicePath (&Walker);
  if (Copy != NULL) {
    PoolFree (Copy);
  }
  // A volume without a map is still opened, just without a registry entry, and listings of it then
  // carry no map name. A failed registration closes the root, since the caller gets no handle to
  // close.
  if (Names != NULL && OpenFileRegistryAdd (Root, Names) == NULL) {
    Root->Close (Root);
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenRoot (EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePath;
  EFI_HANDLE Device = NULL;
  // The device path may go on past the volume: the lookup finds the file system nearest to it, and
  // the nodes behind that are ignored here.
  if (DevicePath == NULL || EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Walker, &Device))) {
    return EFI_NOT_FOUND;
  }
  return OpenRootByHandle (Device, FileHandle);
}

// Closes a list entry's handle and frees it.
VOID FileInfoEntryFree (EFI_SHELL_FILE_INFO *Entry) {
  // The entry must already be out of its list, as the links are not touched here. Members that are
  // NULL are skipped, which lets the builders pass a half-filled entry after running out of pool.
  if (Entry->Handle != NULL) {
    (VOID) CloseFile (Entry->Handle);  // a failing close leaves nothing to undo
  }
  VOID *const Parts[] = {(VOID *) Entry->FullName, (VOID *) Entry->FileName, Entry->Info};
  for (VOID *Part : Parts) {
    if (Part != NULL) {
      PoolFree (Part);
    }
  }
  PoolFree (Entry);
}

}  // namespace

// Whether a script is current is the whole test; no separate flag has to be kept in step.
BOOLEAN EFIAPI BatchIsActive (VOID) { return CurrentScript () != NULL; }

const CHAR16 *EFIAPI GetCurDir (const CHAR16 *FileSystemMapping) {
  if (!AnyMaps ()) {
    return NULL;
  }
  if (FileSystemMapping == NULL) {
    // The current directory is read from the variable and not rebuilt from gShellCurMap, so
    // SetCurDir has to refresh cwd whenever that map's directory changes.
    return GetEnv (u"cwd");
  }
  MapNode *Map = FindMap (FileSystemMapping);
  if (Map == NULL) {
    return NULL;
  }
  // The new text is handed to the buffer list, so the caller uses it without freeing it.
  return (const CHAR16 *) BufferToFreeAdd (MapDirectoryText (Map));
}

// Two forms: with FileSystem the directory of that map changes and the current map stays; without
// it Dir may name a map itself, which then becomes the current one. In both forms cwd follows when
// the map concerned is the current map.
EFI_STATUS EFIAPI SetCurDir (const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!AnyMaps ()) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Clean = Duplicate (Dir);
  if (Clean == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The clean-up edits in place, hence the copy of the caller's constant text.
  PathCleanUp (Clean);
  EFI_STATUS Status = EFI_SUCCESS;
  MapNode *Map = NULL;
  if (FileSystem != NULL) {
    Map = FindMap (FileSystem);
    // The map is already given by FileSystem, so a second one inside Dir is refused.
    if (StrStr (Clean, u":") != NULL || Map == NULL) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      Status = MapDirectoryStore (Map, Clean);
    }
  } else {
    CHAR16 *Colon = StrStr (Clean, u":");
    const CHAR16 *Directory = Clean;
    if (Colon != NULL) {
      // The text is cut behind the colon just for the lookup, and the character is put back
      // because Directory begins with it.
      CHAR16 Saved = Colon[1];
      Colon[1] = 0;
      Map = FindMap (Clean);
      Colon[1] = Saved;
      Directory = Colon + 1;
      // "fs0: x" names a map and then something that is no directory of
      // it; taking " x" as the directory would lose the current one.
      if (Map != NULL && (*Directory == u' ' || *Directory == u'\t')) {
        Status = EFI_INVALID_PARAMETER;
      } else if (Map != NULL) {
        gShellCurMap = Map;
      }
    } else {
      Map = gShellCurMap;
    }
    if (Status == EFI_SUCCESS && Map == NULL) {
      Status = EFI_NOT_FOUND;
    }
    // "fs0:" alone switches to the map and keeps the directory it had, while "fs0:\" has the
    // directory "\" and goes to the root. Without a colon even an empty Dir is stored, which means
    // the root.
    if (Status == EFI_SUCCESS && (Colon == NULL || *Directory != 0)) {
      Status = MapDirectoryStore (Map, Directory);
    }
  }
  PoolFree (Clean);
  // Changing the directory of another map must leave cwd alone. On success Map is never NULL here,
  // since both branches turn a missing map into an error.
  if (Status == EFI_SUCCESS && Map == gShellCurMap) {
    CHAR16 *Cwd = MapDirectoryText (Map);
    if (Cwd == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = EnvSetVariable (u"cwd", Cwd, TRUE);
    PoolFree (Cwd);
  }
  return Status;
}

// Accepts the name with or without its colon: "FS0" is looked up as "FS0:". The result is the
// map's own path and not a copy, so the caller must not free or change it, and it goes when the
// map is deleted.
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromMap (const CHAR16 *Mapping) {
  if (Mapping == NULL || *Mapping == 0) {
    return NULL;
  }
  BOOLEAN HasColon = Mapping[StrLen (Mapping) - 1] == u':';
  CHAR16 *Name = Concat (Mapping, HasColon ? NULL : u":");
  if (Name == NULL) {
    return NULL;
  }
  MapNode *Map = FindMap (Name);
  PoolFree (Name);
  return Map == NULL ? NULL : Map->DevicePath;
}

// Collects the names of the maps whose path equals the given one, joined as in "FS0:;HD0a1:". When
// at least one is found, the caller's pointer is moved to the end node of its path; with no match
// it stays where it was. The text belongs to the buffer list.
const CHAR16 *EFIAPI GetMapFromDevicePath (EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == NULL || *DevicePath == NULL) {
    return NULL;
  }
  UINTN Size = DevicePathSize (*DevicePath);
  // May be NULL when pool is short; the comparison then rests on the bytes alone.
  CHAR16 *GivenText = DevicePathToText (*DevicePath, TRUE, TRUE);
  CHAR16 *Names = NULL;
  UINTN NamesSize = 0;
  BOOLEAN Failed = FALSE;
  for (MapNode *Map = MapNext (NULL); Map != NULL && !Failed; Map = MapNext (Map)) {
    const EFI_DEVICE_PATH_PROTOCOL *MapPath = Map->DevicePath;
    if (MapPath == NULL) {
      continue;
    }
    // Equal bytes are equal paths; otherwise their texts decide.
    BOOLEAN Equal = DevicePathSize (MapPath) == Size && MemCompare (MapPath, *DevicePath, Size) == 0;
    if (!Equal && GivenText != NULL) {
      CHAR16 *MapText = DevicePathToText (MapPath, TRUE, TRUE);
      Equal = MapText != NULL && StrCompare (MapText, GivenText) == 0;
      if (MapText != NULL) {
        PoolFree (MapText);
      }
    }
    if (!Equal) {
      continue;
    }
    // The separator goes in front of each name but the first, so the list has no trailing
    // semicolon.
    if ((Names != NULL && StrAppendGrow (&Names, &NamesSize, u";", 0) == NULL) ||
        StrAppendGrow (&Names, &NamesSize, Map->MapName, 0) == NULL) {
      Failed = TRUE;
    }
  }
  if (GivenText != NULL) {
    PoolFree (GivenText);
  }
  // A partial list is dropped, since the caller could not tell it from a complete one.
  if (Failed) {
    if (Names != NULL) {
      PoolFree (Names);
    }
    return NULL;
  }
  if (Names != NULL) {
    while (!IsDevicePathEnd (*DevicePath)) {
      *DevicePath = DevicePathNextNode (*DevicePath);
    }
    // Writes the end node as end-of-entire-path with length 4, low byte first. This changes the
    // caller's memory, which is why OpenRootByHandle passes a copy of the path.
    UINT8 *End = (UINT8 *) *DevicePath;
    End[0] = END_DEVICE_PATH_TYPE;
    End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    End[2] = 4;
    End[3] = 0;
  }
  return (const CHAR16 *) BufferToFreeAdd (Names);
}

// Takes the text before the colon as the map and builds a file path on that map's device from the
// rest. A name without a colon is made absolute first and sent through once more; the check for a
// colon in between keeps that from recursing a second time. The caller frees the result.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetDevicePathFromFilePath (const CHAR16 *Path) {
  if (Path == NULL) {
    return NULL;
  }
  const CHAR16 *Colon = StrStr (Path, u":");
  if (Colon == NULL) {
    CHAR16 *Absolute = AbsoluteShellPath (Path);
    if (Absolute == NULL || StrStr (Absolute, u":") == NULL) {
      if (Absolute != NULL) {
        PoolFree (Absolute);
      }
      return NULL;
    }
    EFI_DEVICE_PATH_PROTOCOL *Result = GetDevicePathFromFilePath (Absolute);
    PoolFree (Absolute);
    return Result;
  }
  UINTN NameLength = (UINTN) (Colon - Path) + 1;
  // For "FS0:\efi" NameLength is 4 and 5 characters are copied, the last of them overwritten by
  // the terminator. At least the terminator of Path follows the colon, so the copy stays inside
  // the text.
  CHAR16 *MapName = (CHAR16 *) PoolAllocCopy ((NameLength + 1) * sizeof (CHAR16), Path);
  if (MapName == NULL) {
    return NULL;
  }
  MapName[NameLength] = 0;
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = GetDevicePathFromMap (MapName);
  PoolFree (MapName);
  if (MapPath == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = (EFI_DEVICE_PATH_PROTOCOL *) MapPath;
  EFI_HANDLE Device = NULL;
  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiSimpleFileSystemProtocolGuid, &Walker, &Device))) {
    return NULL;
  }
  const CHAR16 *Rest = Colon + 1;
  // A bare "fs0:" stands for the root directory, so an empty rest is given as "\".
  return FilePathDevicePathBuild (Device, *Rest == 0 ? u"\\" : Rest);
}

// The special names are tried before the file system: ">i", ">o", ">e", the NUL names, then ">v"
// followed by a variable's name. The standard names are compared exactly, so ">O" is not the
// output stream.
EFI_STATUS EFIAPI OpenFileByName (const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (StrCompare (FileName, u">i") == 0) {
    // The input refuses writing, and the two output streams below refuse reading; a mode with both
    // bits therefore fails on all three.
    if (HasWriteBit (OpenMode)) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = gShellParameters == NULL ? NULL : gShellParameters->StdIn;
    ASSERT_AS (*FileHandle != NULL, "*FileHandle != ((void *) 0)");
    return *FileHandle == NULL ? EFI_NOT_FOUND : EFI_SUCCESS;
  }
  if (StrCompare (FileName, u">o") == 0 || StrCompare (FileName, u">e") == 0) {
    if (HasReadBit (OpenMode)) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = FileName[1] == u'o' ? &StdOutFile : &StdErrFile;
    return EFI_SUCCESS;
  }
  if (IsNulName (FileName)) {
    *FileHandle = &NulFile;
    return EFI_SUCCESS;
  }
  if (FileName[0] == u'>' && FileName[1] == u'v') {
    BOOLEAN Volatile = TRUE;
    // ">vpath" asks about the variable "path": the two marker characters are skipped. An error
    // from this query ends the open.
    EFI_STATUS Status = EnvIsVolatile (FileName + 2, &Volatile);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // A variable that is not volatile can be opened for reading only.
    if (!Volatile && HasWriteBit (OpenMode)) {
      return EFI_INVALID_PARAMETER;
    }
    return EnvironmentFileOpen (FileName + 2, FileHandle);
  }
  return OpenFileSystemFile (FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI CreateFile (const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == NULL || FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NULL;
  if (FileName[0] == u'>' && FileName[1] == u'v') {
    BOOLEAN Volatile = TRUE;
    EFI_STATUS Status = EnvIsVolatile (FileName + 2, &Volatile);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // Creating implies writing, so just volatile variables are accepted; FileAttribs has no use
    // for them. Other names go to the file system with the read, write and create bits set.
    if (!Volatile) {
      return EFI_INVALID_PARAMETER;
    }
    return EnvironmentFileOpen (FileName + 2, FileHandle);
  }
  return OpenFileSystemFile (FileName, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                             FileAttribs);
}

// Deleting a name opens what is there, never creating it: a missing file
// (or its missing directories) stays missing and the call fails, and the
// special names are their own files (deleting NUL deletes nothing).
EFI_STATUS EFIAPI DeleteFileByName (const CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = NULL;
  // Opening with both bits means that ">i", ">o" and ">e" are refused before anything is deleted,
  // because each of them rejects one of the two.
  EFI_STATUS Status = OpenFileByName (FileName, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Leaves the registry first: deleting a file through its protocol also closes the handle, after
  // which no entry may refer to it.
  OpenFileRegistryRemove (Handle);
  return DeleteFile (AsFile (Handle));
}

EFI_STATUS EFIAPI CloseFile (SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The entry is removed while the handle is still valid; a registry entry left behind could be
  // taken for a later file at the same address.
  OpenFileRegistryRemove (FileHandle);
  return AsFile (FileHandle)->Close (AsFile (FileHandle));
}

EFI_STATUS EFIAPI FreeFileList (EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The head is a record whose Link alone is used. It is no file entry, so it is freed by itself
  // after the loop has emptied the list.
  LIST_NODE *Head = &(*FileList)->Link;
  while (!IsListEmpty (Head)) {
    LIST_NODE *Node = GetFirstNode (Head);
    ListUnlinkNode (Node);
    // Freeing an entry also closes its handle if it has one, so a caller that wants to keep a file
    // open must take the handle out of the entry first.
    FileInfoEntryFree (BASE_CR (Node, EFI_SHELL_FILE_INFO, Link));
  }
  PoolFree (*FileList);
  *FileList = NULL;
  return EFI_SUCCESS;
}

// The ordering helper splits the duplicates into a second list, which is freed here. If it fails,
// a slower pass in place does the same job without allocating.
EFI_STATUS EFIAPI RemoveDupInFileList (EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *Duplicates = NULL;
  EFI_STATUS Status = OrderFileList (FileList, &Duplicates, TRUE);
  if (Status == EFI_SUCCESS) {
    if (Duplicates != NULL) {
      FreeFileList (&Duplicates);
    }
    return EFI_SUCCESS;
  }
  // Out of pool: a pass that keeps the first of every name.
  LIST_NODE *Head = &(*FileList)->Link;
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  for (LIST_NODE *Node = GetFirstNode (Head); !ListIsHead (Head, Node); Node = ListNextNode (Head, Node)) {
    const EFI_SHELL_FILE_INFO *Kept = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
    LIST_NODE *Later = ListNextNode (Head, Node);
    while (!ListIsHead (Head, Later)) {
      // Fetched before the candidate may be freed, as its link is gone afterwards.
      LIST_NODE *Next = ListNextNode (Head, Later);
      EFI_SHELL_FILE_INFO *Candidate = BASE_CR (Later, EFI_SHELL_FILE_INFO, Link);
      // With collation the case is ignored, so of "FS0:\a", "FS0:\b" and "FS0:\A" the third is
      // dropped; without it the names must be identical.
      BOOLEAN Same = Collation != NULL
                       ? Collation->StriColl (Collation, (CHAR16 *) Kept->FullName, (CHAR16 *) Candidate->FullName) == 0
                       : StrCompare (Kept->FullName, Candidate->FullName) == 0;
      if (Same) {
        ListUnlinkNode (Later);
        FileInfoEntryFree (Candidate);
      }
      Later = Next;
    }
  }
  return EFI_SUCCESS;
}

// ---- file lists and the wildcard search ----

namespace {

// A new empty list head, or NULL.
EFI_SHELL_FILE_INFO *FileListNew () {
  // The head's link points to itself when the list is empty, so a head must be initialised before
  // entries are added or the list is freed.
  EFI_SHELL_FILE_INFO *Head = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
  if (Head != NULL) {
    ListHeadInit (&Head->Link);
  }
  return Head;
}

// A list entry for a directory entry: FullName is Directory + "\" + the
// entry's name, cleaned.  NULL when pool runs out.
EFI_SHELL_FILE_INFO *FileInfoEntryNew (const CHAR16 *Directory, const EFI_FILE_INFO *Info) {
  EFI_SHELL_FILE_INFO *Entry = (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
  if (Entry == NULL) {
    return NULL;
  }
  UINTN Length = StrLen (Directory);
  BOOLEAN Separator = Length != 0 && Directory[Length - 1] == u'\\';
  // A backslash at the end of Directory is not doubled: "FS0:\" and "FS0:\efi" with the name "a"
  // give "FS0:\a" and "FS0:\efi\a".
  CHAR16 *FullName = Concat (Directory, Separator ? NULL : u"\\", Info->FileName);
  Entry->FullName = FullName == NULL ? NULL : PathCleanUp (FullName);
  Entry->FileName = Duplicate (Info->FileName);
  // Info->Size covers the record and the name behind it. A copy is needed because the directory
  // walk reuses one buffer for its entries.
  Entry->Info = (EFI_FILE_INFO *) PoolAllocCopy ((UINTN) Info->Size, Info);
  // The three parts are checked together; the entry came zeroed, so the release handles whichever
  // of them are missing.
  if (Entry->FullName == NULL || Entry->FileName == NULL || Entry->Info == NULL) {
    FileInfoEntryFree (Entry);
    return NULL;
  }
  return Entry;
}

// The directory's own path, walked up through its ".." entries ("\" for a
// root).  The walk is bounded: a file system whose ".." never ends cannot
// hold the shell.
constexpr UINTN kMaxDirectoryDepth = 256;

// Builds the path from the end: for \a\b the first round gives "\b", the second "\a\b", and at the
// root ".." cannot be opened, which ends the walk. The caller's handle stays open; the parents
// opened on the way are closed. NULL means that a name could not be read or added.
CHAR16 *DirectoryPathOf (EFI_FILE_PROTOCOL *Directory) {
  CHAR16 *Path = NULL;
  UINTN Size = 0;
  EFI_FILE_PROTOCOL *Current = Directory;
  for (UINTN Depth = 0; Depth < kMaxDirectoryDepth; Depth++) {
    EFI_FILE_PROTOCOL *Parent = NULL;
    if (EFI_ERROR (Current->Open (Current, &Parent, (CHAR16 *) u"..", EFI_FILE_MODE_READ, 0))) {
      break;
    }
    // The name is read before the handle is closed, and the caller's own directory is exempt from
    // the closing.
    EFI_FILE_INFO *Info = GetFileInfo (Current);
    if (Current != Directory) {
      Current->Close (Current);
    }
    Current = Parent;
    // The name goes in front first and the backslash in front of that, so each round adds a
    // complete "\name".
    if (Info == NULL || StrGrowPrepend (&Path, &Size, Info->FileName) == NULL ||
        StrGrowPrepend (&Path, &Size, u"\\") == NULL) {
      if (Info != NULL) {
        PoolFree (Info);
      }
      if (Current != Directory) {
        Current->Close (Current);
      }
      if (Path != NULL) {
        PoolFree (Path);
      }
      return NULL;
    }
    PoolFree (Info);
  }
  if (Current != Directory) {
    Current->Close (Current);
  }
  return Path != NULL ? Path : Duplicate (u"\\");
}

BOOLEAN IsDotName (const CHAR16 *Name) {
  return StrCompare (Name, u".") == 0 || StrCompare (Name, u"..") == 0;
}

BOOLEAN WildcardMatch (const CHAR16 *Name, const CHAR16 *Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  // Without a collation protocol wildcards have no meaning, and a pattern matches just the name
  // spelled exactly like it.
  if (Collation == NULL) {
    return StrCompare (Name, Pattern) == 0;
  }
  return Collation->MetaiMatch (Collation, (CHAR16 *) Name, (CHAR16 *) Pattern);
}

// Matches the levels of Pattern (separated by '\') below Directory, whose
// shell path is Path; hits are appended to Result.
EFI_STATUS MatchLevels (EFI_FILE_PROTOCOL *Directory, const CHAR16 *Path, const CHAR16 *Pattern,
                        EFI_SHELL_FILE_INFO *Result, UINTN Depth) {
  // Each recursion consumes one level of the pattern, so this caps the number of levels; beyond it
  // the branch adds no hits and is not an error.
  if (Depth >= kMaxDirectoryDepth) {
    return EFI_SUCCESS;
  }
  // Takes the first level off the pattern: "efi\*\a.efi" gives Level "efi" and More "*\a.efi". The
  // child directories are then searched with More.
  const CHAR16 *Separator = StrStr (Pattern, u"\\");
  UINTN LevelLength = Separator == NULL ? StrLen (Pattern) : (UINTN) (Separator - Pattern);
  CHAR16 *Level = (CHAR16 *) PoolAllocZeroed ((LevelLength + 1) * sizeof (CHAR16));
  if (Level == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  MemCopy (Level, Pattern, LevelLength * sizeof (CHAR16));
  const CHAR16 *More = Separator == NULL ? NULL : Separator + 1;
  // A trailing backslash does not open a further level, so "efi\" matches the entry efi itself and
  // not what is in it.
  if (More != NULL && *More == 0) {
    More = NULL;
  }
  EFI_SHELL_FILE_INFO *Entries = NULL;
  EFI_STATUS Status = FindFilesInDir (Directory, &Entries);
  for (LIST_NODE *Node = Entries == NULL ? NULL : GetFirstNode (&Entries->Link);
       Status == EFI_SUCCESS && Node != NULL && !ListIsHead (&Entries->Link, Node);
       Node = ListNextNode (&Entries->Link, Node)) {
    const EFI_SHELL_FILE_INFO *Entry = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
    if (!WildcardMatch (Entry->FileName, Level)) {
      continue;
    }
    if (More == NULL) {
      // A fresh entry is built from Path, because children are opened outside the registry and the
      // names in their listing carry no map.
      EFI_SHELL_FILE_INFO *Hit = FileInfoEntryNew (Path, Entry->Info);
      if (Hit == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        ListInsertAtTail (&Result->Link, &Hit->Link);
      }
      continue;
    }
    // Files cannot have levels below them, and following "." or ".." would leave the way down and
    // give the same files again under other paths.
    if ((Entry->Info->Attribute & EFI_FILE_DIRECTORY) == 0 || IsDotName (Entry->FileName)) {
      continue;
    }
    EFI_FILE_PROTOCOL *Child = NULL;
    // A directory that cannot be opened is passed over, so one bad entry does not end the search;
    // running out of pool does.
    if (EFI_ERROR (Directory->Open (Directory, &Child, (CHAR16 *) Entry->FileName, EFI_FILE_MODE_READ, 0))) {
      continue;
    }
    UINTN PathLength = StrLen (Path);
    CHAR16 *ChildPath = Concat (Path, (PathLength != 0 && Path[PathLength - 1] == u'\\') ? NULL : u"\\",
                                Entry->FileName);
    Status = ChildPath == NULL ? EFI_OUT_OF_RESOURCES : MatchLevels (Child, ChildPath, More, Result, Depth + 1);
    if (ChildPath != NULL) {
      PoolFree (ChildPath);
    }
    // Closed directly and not through CloseFile, since the handle was opened on the parent and
    // never registered.
    Child->Close (Child);
  }
  if (Entries != NULL) {
    FreeFileList (&Entries);
  }
  PoolFree (Level);
  return Status;
}

}  // namespace

// Lists one directory, including any "." and ".." entries the file system reports. Full names come
// from the directory's own path behind the first registered map name. The caller frees the list
// with FreeFileList; on failure it gets NULL.
EFI_STATUS EFIAPI FindFilesInDir (SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == NULL || FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = NULL;
  EFI_FILE_PROTOCOL *Directory = AsFile (FileDirHandle);
  CHAR16 *Path = DirectoryPathOf (Directory);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The first of the handle's map names goes in front.
  const CHAR16 *Registered = OpenFileRegistryPath (FileDirHandle);
  if (Registered != NULL) {
    // With "FS0:;HD0a1:" registered and the path "\efi" the prefix is "FS0:", giving "FS0:\efi".
    const CHAR16 *End = StrStr (Registered, u";");
    UINTN Length = End == NULL ? StrLen (Registered) : (UINTN) (End - Registered);
    CHAR16 *MapName = (CHAR16 *) PoolAllocZeroed ((Length + 1) * sizeof (CHAR16));
    CHAR16 *Full = MapName == NULL ? NULL : (MemCopy (MapName, Registered, Length * sizeof (CHAR16)), Concat (MapName, Path));
    if (MapName != NULL) {
      PoolFree (MapName);
    }
    PoolFree (Path);
    if (Full == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Path = Full;
  }
  // Only a directory is read as one; an empty one gives an empty list.
  EFI_FILE_INFO *Own = GetFileInfo (Directory);
  EFI_STATUS Status = Own == NULL                                  ? EFI_OUT_OF_RESOURCES
                      : (Own->Attribute & EFI_FILE_DIRECTORY) == 0 ? EFI_INVALID_PARAMETER
                                                                   : EFI_SUCCESS;
  if (Own != NULL) {
    PoolFree (Own);
  }
  EFI_SHELL_FILE_INFO *List = Status == EFI_SUCCESS ? FileListNew () : NULL;
  EFI_FILE_INFO *Info = List == NULL ? NULL : (EFI_FILE_INFO *) PoolAllocZeroed (FILE_ENTRY_BUFFER_SIZE);
  if (Status == EFI_SUCCESS) {
    // Starts from the first entry even when the handle has been read before.
    Status = Info == NULL ? EFI_OUT_OF_RESOURCES : Directory->SetPosition (Directory, 0);
  }
  BOOLEAN NoFile = FALSE;
  while (Status == EFI_SUCCESS) {
    Status = FileHandleNextEntry (Directory, Info, &NoFile);
    if (EFI_ERROR (Status) || NoFile) {
      break;
    }
    EFI_SHELL_FILE_INFO *Entry = FileInfoEntryNew (Path, Info);
    // The entries gathered so far stay in List and are freed with it below, so a caller never sees
    // part of a directory.
    if (Entry == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    ListInsertAtTail (&List->Link, &Entry->Link);
  }
  // The entry walk frees its buffer when it reaches the end.
  if (Info != NULL && !NoFile) {
    PoolFree (Info);
  }
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    if (List != NULL) {
      FreeFileList (&List);
    }
    return Status;
  }
  *FileList = List;
  return EFI_SUCCESS;
}

// Resolves the map in front of the colon, opens its root and matches the rest level by level.
// Finding nothing is EFI_NOT_FOUND and not an empty list, so a successful call gives at least one
// entry.
EFI_STATUS EFIAPI FindFiles (const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == NULL || FileList == NULL || StrStr (FilePattern, u":") == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = NULL;
  CHAR16 *Pattern = Duplicate (FilePattern);
  if (Pattern == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathCleanUp (Pattern);
  CHAR16 *Colon = StrStr (Pattern, u":");
  CHAR16 Saved = Colon[1];
  Colon[1] = 0;
  MapNode *Map = FindMap (Pattern);
  const EFI_DEVICE_PATH_PROTOCOL *MapPath = Map == NULL ? NULL : Map->DevicePath;
  // Takes the map's stored spelling, so a search for "fs0:\*" reports names that begin with
  // "FS0:".
  const CHAR16 *MapName = Map == NULL ? Pattern : Map->MapName;
  CHAR16 *RootPath = Concat (MapName, u"\\");
  // Restored only after RootPath is built, since MapName may point into Pattern and relies on the
  // cut.
  Colon[1] = Saved;
  SHELL_FILE_HANDLE Root = NULL;
  EFI_STATUS Status = MapPath == NULL ? EFI_NOT_FOUND
                      : RootPath == NULL
                        ? EFI_OUT_OF_RESOURCES
                        : OpenRoot ((EFI_DEVICE_PATH_PROTOCOL *) MapPath, &Root);
  EFI_SHELL_FILE_INFO *Result = Status == EFI_SUCCESS ? FileListNew () : NULL;
  if (Status == EFI_SUCCESS && Result == NULL) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (Status == EFI_SUCCESS) {
    const CHAR16 *Rest = Colon + 1;
    while (*Rest == u'\\') {
      Rest++;
    }
    if (*Rest == 0) {
      // "fs0:\" is the root itself.
      EFI_FILE_INFO *Info = GetFileInfo (AsFile (Root));
      EFI_SHELL_FILE_INFO *Entry = Info == NULL ? NULL : (EFI_SHELL_FILE_INFO *) PoolAllocZeroed (sizeof (EFI_SHELL_FILE_INFO));
      if (Entry != NULL) {
        Entry->FullName = Duplicate (RootPath);
        Entry->FileName = Duplicate (u"\\");
        // The entry takes over the record; clearing Info keeps the release below from freeing it a
        // second time.
        Entry->Info = Info;
        Info = NULL;
      }
      if (Entry == NULL || Entry->FullName == NULL || Entry->FileName == NULL) {
        Status = EFI_OUT_OF_RESOURCES;
        if (Entry != NULL) {
          FileInfoEntryFree (Entry);
        }
      } else {
        ListInsertAtTail (&Result->Link, &Entry->Link);
      }
      if (Info != NULL) {
        PoolFree (Info);
      }
    } else {
      Status = MatchLevels (AsFile (Root), RootPath, Rest, Result, 0);
    }
  }
  if (Root != NULL) {
    (VOID) CloseFile (Root);  // read-only: nothing to lose
  }
  if (RootPath != NULL) {
    PoolFree (RootPath);
  }
  PoolFree (Pattern);
  // Result is read only after success, when it is known to exist.
  if (Status == EFI_SUCCESS && IsListEmpty (&Result->Link)) {
    Status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR (Status)) {
    if (Result != NULL) {
      FreeFileList (&Result);
    }
    return Status;
  }
  *FileList = Result;
  return EFI_SUCCESS;
}

// Appends the matches to a list the caller already has, so *FileList must point to an initialised
// head. Each match is opened by its full name, and the call succeeds when at least one of them
// opened.
EFI_STATUS EFIAPI OpenFileList (CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  if (Path == NULL || FileList == NULL || *FileList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Clean = Duplicate (Path);
  if (Clean == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  PathCleanUp (Clean);
  const CHAR16 *Relative = Clean;
  // ".\a.txt" is taken as "a.txt", since the current directory is put in front anyway.
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  CHAR16 *Absolute = AbsoluteShellPath (Relative);
  PoolFree (Clean);
  if (Absolute == NULL) {
    return EFI_NOT_FOUND;
  }
  // A second clean-up after joining: a leading ".." in the given path now has the current
  // directory before it.
  PathCleanUp (Absolute);
  EFI_SHELL_FILE_INFO *Found = NULL;
  EFI_STATUS Status = FindFiles (Absolute, &Found);
  PoolFree (Absolute);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  BOOLEAN Opened = FALSE;
  while (!IsListEmpty (&Found->Link)) {
    LIST_NODE *Node = GetFirstNode (&Found->Link);
    // An entry has one link for both lists, so it must leave the first before it is added to the
    // second.
    ListUnlinkNode (Node);
    EFI_SHELL_FILE_INFO *Entry = BASE_CR (Node, EFI_SHELL_FILE_INFO, Link);
    if (Entry->Handle == NULL) {
      SHELL_FILE_HANDLE Handle = NULL;
      Entry->Status = OpenFileByName (Entry->FullName, &Handle, OpenMode);
      // A failed open is recorded in the entry's Status with no handle, and the entry is still
      // appended. The caller therefore has entries to free even when the call returns
      // EFI_NOT_FOUND.
      Entry->Handle = EFI_ERROR (Entry->Status) ? NULL : Handle;
    }
    Opened = Opened || Entry->Handle != NULL;
    ListInsertAtTail (&(*FileList)->Link, &Entry->Link);
  }
  // The loop has moved the entries out, so this releases just the empty head.
  FreeFileList (&Found);
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Initialised by position, so the order must follow the protocol's layout exactly; callers reach
// the members through that layout. The NULL after OpenRootByHandle is the ExecutionBreak event,
// which has no static value. The GUID members and GetEnvEx come after the version numbers.
EFI_SHELL_PROTOCOL gShellProtocolRecord = {
  SeamExecute,
  GetEnv,
  SetEnv,
  GetAlias,
  SetAlias,
  GetHelpText,
  GetDevicePathFromMap,
  GetMapFromDevicePath,
  GetDevicePathFromFilePath,
  GetFilePathFromDevicePath,
  SetMap,
  GetCurDir,
  SetCurDir,
  OpenFileList,
  FreeFileList,
  RemoveDupInFileList,
  BatchIsActive,
  IsRootShell,
  EnablePageBreak,
  DisablePageBreak,
  GetPageBreak,
  SeamGetDeviceName,
  ShellGetFileInfo,
  ShellSetFileInfo,
  OpenFileByName,
  CloseFile,
  CreateFile,
  ShellReadFile,
  ShellWriteFile,
  ShellDeleteFile,
  DeleteFileByName,
  ShellGetFilePosition,
  ShellSetFilePosition,
  ShellFlushFile,
  FindFiles,
  FindFilesInDir,
  ShellGetFileSize,
  OpenRoot,
  OpenRootByHandle,
  NULL,
  EFI_SHELL_MAJOR_VERSION,
  EFI_SHELL_MINOR_VERSION,
  SeamRegisterGuidName,
  SeamGetGuidName,
  SeamGetGuidFromName,
  GetEnvEx,
};
