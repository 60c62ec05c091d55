// The manual page search.
#include "shell/core/man_page.h"

#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/file/file_handle.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/device_path.h"
#include "protocol/loaded_image.h"
#include "uefi/guids.h"
#include "shell/core/file_adapters.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

namespace {

constexpr UINTN kLineBytes = 1024;

BOOLEAN IsBlank (CHAR16 C) { return C == u' ' || C == u'\t'; }

CHAR16 Upper (CHAR16 C) { return (C >= u'a' && C <= u'z') ? (CHAR16) (C - u'a' + u'A') : C; }

// TRUE for ".XX" followed by a blank or the end.
BOOLEAN IsDirective (const CHAR16 *Line, const CHAR16 *Name) {
  return Line[0] == u'.' && Line[1] == Name[0] && Line[2] == Name[1] && (Line[3] == 0 || IsBlank (Line[3]));
}

// The next line into Line (kLineBytes); long lines are cut.  FALSE at the
// end of the file or on an error (in *Status).
BOOLEAN LineNext (SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii, EFI_STATUS *Status) {
  UINTN Size = kLineBytes;
  *Status = ShellFileHandleReadLine (Handle, Line, &Size, TRUE, Ascii);
  if (*Status == EFI_BUFFER_TOO_SMALL) {
    *Status = EFI_SUCCESS;  // taken as cut
  }
  if (*Status == EFI_END_OF_FILE) {
    // The last line without its line feed still counts, once.
    return Line[0] != 0;
  }
  return !EFI_ERROR (*Status);
}

// TRUE when Name occurs in Sections followed by ',' or the end.
BOOLEAN SectionWanted (const CHAR16 *Sections, const CHAR16 *Name) {
  const UINTN Length = StrLen (Name);
  if (Length == 0) {
    return FALSE;
  }
  for (const CHAR16 *Found = StrStr (Sections, Name); Found != NULL; Found = StrStr (Found + 1, Name)) {
    if (Found[Length] == u',' || Found[Length] == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Title and sections from an open file; the file stays open.
EFI_STATUS PageFromFile (SHELL_FILE_HANDLE Handle, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  BOOLEAN Ascii = FALSE;
  EFI_STATUS Status = ManPageTitleFind (Handle, Command, NULL, NULL, &Ascii);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Size = 0;
  return ManPageSectionsCollect (Handle, Sections, HelpText, &Size, Ascii);
}

// The page in a help text held in memory.
EFI_STATUS PageFromText (const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_FILE_PROTOCOL *File = CreateMemoryFile (TRUE);
  if (File == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = StrLen (Text) * sizeof (CHAR16);
  EFI_STATUS Status = File->Write (File, &Size, Text);
  if (!EFI_ERROR (Status)) {
    Status = File->SetPosition (File, 0);
  }
  if (!EFI_ERROR (Status)) {
    Status = PageFromFile ((SHELL_FILE_HANDLE) File, Command, Sections, HelpText);
  }
  File->Close (File);
  return Status;
}

// The vendor node application string packages are registered under, and
// the end node.
#pragma pack(push, 1)
struct MAN_PAGE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert (sizeof (MAN_PAGE_DEVICE_PATH) == 24);
MAN_PAGE_DEVICE_PATH mManPageDevicePath = {
  {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {20, 0}}, ManPageDevicePathGuid},
  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

// The device path of Name in the directory that holds the running image
// (the shell), or NULL.  The image's file path is its file-path nodes run
// together; each node is read only within its length.
EFI_DEVICE_PATH_PROTOCOL *BesideImagePath (const CHAR16 *Name) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = NULL;
  if (EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **) &Loaded)) ||
      Loaded == NULL || Loaded->FilePath == NULL || Loaded->DeviceHandle == NULL) {
    return NULL;
  }
  CHAR16 *Directory = NULL;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Loaded->FilePath; !IsDevicePathEnd (Node);
       Node = DevicePathNextNode (Node)) {
    const UINTN Length = DevicePathNodeLengthGet (Node);
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    if (DevicePathType (Node) != MEDIA_DEVICE_PATH || DevicePathSubType (Node) != MEDIA_FILEPATH_DP) {
      continue;
    }
    const CHAR16 *Text = ((const FILEPATH_DEVICE_PATH *) Node)->PathName;
    const UINTN Chars = StrnLenS (Text, (Length - sizeof (EFI_DEVICE_PATH_PROTOCOL)) / sizeof (CHAR16));
    const BOOLEAN Separate = Directory != NULL && Chars > 0 && Text[0] != u'\\' &&
                             Directory[StrLen (Directory) - 1] != u'\\';
    CHAR16 *Grown = FormatAppend (Directory, Separate ? u"\\%.*s" : u"%.*s", Chars, Text);
    if (Directory != NULL) {
      PoolFree (Directory);
    }
    Directory = Grown;
    if (Directory == NULL) {
      return NULL;
    }
  }
  if (Directory == NULL || !PathDropLastItem (Directory)) {
    if (Directory != NULL) {
      PoolFree (Directory);
    }
    return NULL;
  }
  const UINTN Length = StrLen (Directory);
  CHAR16 *Full = FormatAppend (Directory, Length > 0 && Directory[Length - 1] == u'\\' ? u"%s" : u"\\%s", Name);
  PoolFree (Directory);
  if (Full == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = FilePathDevicePathBuild (Loaded->DeviceHandle, Full);
  PoolFree (Full);
  return Path;
}

// The page in the file Name beside the shell image.
EFI_STATUS PageBesideImage (const CHAR16 *Name, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  EFI_DEVICE_PATH_PROTOCOL *Path = BesideImagePath (Name);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = Path;
  EFI_FILE_PROTOCOL *File = NULL;
  EFI_STATUS Status = FileOpenByDevicePath (&Walker, &File, EFI_FILE_MODE_READ, 0);
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = PageFromFile ((SHELL_FILE_HANDLE) File, Command, Sections, HelpText);
  File->Close (File);
  return Status;
}

// The page among the strings of an application image's package list: the
// image is loaded (not started), its list registered under the constant
// device path, and strings 1 to 0xFFFE tried until one holds the page.
EFI_STATUS PageFromApplication (const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                CHAR16 **HelpText) {
  const UINTN Length = StrLen (ManFileName);
  const BOOLEAN HasEfi = Length >= 4 && StrCompare (ManFileName + Length - 4, u".efi") == 0;
  const BOOLEAN HasMan = Length >= 4 && StrCompare (ManFileName + Length - 4, u".man") == 0;
  CHAR16 *Name = HasMan ? FormatAppend (NULL, u"%.*s.efi", Length - 4, ManFileName)
                        : FormatAppend (NULL, HasEfi ? u"%s" : u"%s.efi", ManFileName);
  if (Name == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Found = Length == 0 ? NULL : ShellSearchPath (Name);
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (Found != NULL && StrStr (Found, u":") == NULL) {
    // Found in the current directory: its full name, for the device path.
    CHAR16 *Full = ShellFullPath (Found);
    PoolFree (Found);
    Found = Full;
  }
  if (Found != NULL) {
    Path = gEfiShellProtocol != NULL && gEfiShellProtocol->GetDevicePathFromFilePath != NULL
               ? gEfiShellProtocol->GetDevicePathFromFilePath (Found)
               : NULL;
    PoolFree (Found);
  } else if (Length != 0) {
    Path = BesideImagePath (Name);
  }
  PoolFree (Name);
  if (Path == NULL) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = NULL;
  EFI_STATUS Status = gBS->LoadImage (FALSE, gImageHandle, Path, NULL, 0, &Image);
  PoolFree (Path);
  if (EFI_ERROR (Status)) {
    // A refused image's help is not shown.
    if (Status == EFI_SECURITY_VIOLATION && Image != NULL) {
      gBS->UnloadImage (Image);
    }
    return Status;
  }
  EFI_HII_PACKAGE_LIST_HEADER *List = NULL;
  EFI_HANDLE Extra = NULL;
  EFI_HII_HANDLE Hii = NULL;
  EFI_HII_DATABASE_PROTOCOL *Database = HiiDatabaseGet ();
  Status = gBS->HandleProtocol (Image, &gEfiHiiPackageListProtocolGuid, (VOID **) &List);
  if (!EFI_ERROR (Status) && (List == NULL || Database == NULL)) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR (Status)) {
    Status = gBS->InstallProtocolInterface (&Extra, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mManPageDevicePath);
  }
  if (!EFI_ERROR (Status)) {
    Status = Database->NewPackageList (Database, List, Extra, &Hii);
  }
  if (!EFI_ERROR (Status)) {
    Status = EFI_NOT_FOUND;
    for (UINTN Id = 1; Id <= 0xFFFE; Id++) {
      CHAR16 *Text = HiiStringFetch (Hii, (EFI_STRING_ID) Id, NULL);
      if (Text == NULL) {
        break;  // the strings end here
      }
      Status = PageFromText (Text, Command, Sections, HelpText);
      PoolFree (Text);
      if (!EFI_ERROR (Status)) {
        break;
      }
      if (*HelpText != NULL) {
        PoolFree (*HelpText);
        *HelpText = NULL;
      }
    }
  }
  if (Hii != NULL) {
    Database->RemovePackageList (Database, Hii);
  }
  if (Extra != NULL) {
    gBS->UninstallProtocolInterface (Extra, &gEfiDevicePathProtocolGuid, &mManPageDevicePath);
  }
  gBS->UnloadImage (Image);
  return Status;
}

// The help of a registered or dynamic command, a new pool text or NULL.
CHAR16 *CommandHelp (const CHAR16 *Command) {
  for (LIST_NODE *Link = GetFirstNode (&gCommandList); !ListIsHead (&gCommandList, Link);
       Link = ListNextNode (&gCommandList, Link)) {
    const CommandEntry *Entry = BASE_CR (Link, CommandEntry, Link);
    ASSERT_AS (Entry->CommandString != NULL, "Node->CommandString != ((void *) 0)");
    const CHAR16 *Name = Entry->CommandString;
    if (Name != NULL && StringSortCompare (&Name, &Command) == 0) {
      // A command registered without strings has its page in a help file.
      CHAR16 *Text = Entry->HiiHandle == NULL ? NULL : HiiStringFetch (Entry->HiiHandle, Entry->HelpStringId, NULL);
      if (Text != NULL) {
        return Text;
      }
      break;
    }
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = CommandLookupDynamic (Command);
  if (Dynamic != NULL && Dynamic->GetHelp != NULL) {
    return Dynamic->GetHelp (Dynamic, "en");
  }
  return NULL;
}

}  // namespace

EFI_STATUS ManPageTitleFind (SHELL_FILE_HANDLE Handle, const CHAR16 *Command, CHAR16 *BriefDesc, UINTN *BriefSize,
                             BOOLEAN *Ascii) {
  (VOID) BriefDesc;
  (VOID) BriefSize;
  if (Handle == NULL || Command == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Base = Command;
  for (const CHAR16 *Walker = Command; *Walker != 0; Walker++) {
    if (*Walker == u'/' || *Walker == u':' || *Walker == u'\\') {
      Base = Walker + 1;
    }
  }
  CHAR16 *Line = (CHAR16 *) PoolAllocZeroed (kLineBytes);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  while (LineNext (Handle, Line, Ascii, &ReadStatus)) {
    if (!IsDirective (Line, u"TH") || Line[3] == 0) {
      continue;
    }
    const CHAR16 *Title = Line + 3;
    while (IsBlank (*Title)) {
      Title++;
    }
    // Only the title's own length is compared: ".TH ls" answers "lsx" too.
    UINTN Index = 0;
    while (Title[Index] != 0 && !IsBlank (Title[Index]) && Upper (Title[Index]) == Upper (Base[Index])) {
      Index++;
    }
    Status = (Index != 0 && (Title[Index] == 0 || IsBlank (Title[Index]))) ? EFI_SUCCESS : EFI_NOT_FOUND;
    break;
  }
  if (EFI_ERROR (ReadStatus) && ReadStatus != EFI_END_OF_FILE) {
    Status = ReadStatus;
  }
  PoolFree (Line);
  return Status;
}

EFI_STATUS ManPageSectionsCollect (SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText,
                                   UINTN *HelpSize, BOOLEAN Ascii) {
  if (Handle == NULL || HelpText == NULL || HelpSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  ASSERT_AS ((*HelpText == NULL && *HelpSize == 0) || (*HelpText != NULL),
             "(*HelpText == ((void *) 0) && *HelpSize == 0) || (*HelpText != ((void *) 0))");
  CHAR16 *Line = (CHAR16 *) PoolAllocZeroed (kLineBytes);
  if (Line == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Selected = FALSE;
  BOOLEAN Took = FALSE;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  EFI_STATUS Status = EFI_SUCCESS;
  while (!EFI_ERROR (Status) && LineNext (Handle, Line, &Ascii, &ReadStatus)) {
    if (Line[0] == u'#') {
      continue;
    }
    if (IsDirective (Line, u"TH")) {
      break;  // the next page
    }
    if (IsDirective (Line, u"SH")) {
      const CHAR16 *Name = Line + 3;
      while (IsBlank (*Name)) {
        Name++;
      }
      Selected = Sections == NULL || SectionWanted (Sections, Name);
      continue;
    }
    if (!Selected) {
      continue;
    }
    CHAR16 *Grown = FormatAppend (*HelpText, u"%s\r\n", Line);
    if (Grown == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (*HelpText != NULL) {
      PoolFree (*HelpText);
    }
    *HelpText = Grown;
    *HelpSize = StrSize (Grown);
    Took = TRUE;
  }
  PoolFree (Line);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Took) {
    return EFI_SUCCESS;
  }
  return (EFI_ERROR (ReadStatus) && ReadStatus != EFI_END_OF_FILE) ? ReadStatus : EFI_NOT_FOUND;
}

EFI_STATUS ManPageHelpGet (const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                           CHAR16 **BriefDesc, CHAR16 **HelpText) {
  (VOID) BriefDesc;
  if (ManFileName == NULL || Command == NULL || HelpText == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = NULL;
  // A registered or dynamic command's own text.
  CHAR16 *Text = CommandHelp (Command);
  if (Text != NULL) {
    EFI_STATUS Status = PageFromText (Text, Command, Sections, HelpText);
    PoolFree (Text);
    return Status;
  }
  // A ".man" file along the path.
  const UINTN Length = StrLen (ManFileName);
  const BOOLEAN HasMan = Length >= 4 && StrCompare (ManFileName + Length - 4, u".man") == 0;
  CHAR16 *FileName = FormatAppend (NULL, HasMan ? u"%s" : u"%s.man", ManFileName);
  if (FileName == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  CHAR16 *Found = Length == 0 ? NULL : ShellSearchPath (FileName);
  BOOLEAN Opened = FALSE;
  if (Found != NULL) {
    SHELL_FILE_HANDLE Handle = NULL;
    Status = ShellFileOpenByName (Found, &Handle, EFI_FILE_MODE_READ, 0);
    PoolFree (Found);
    if (!EFI_ERROR (Status)) {
      Opened = TRUE;
      Status = PageFromFile (Handle, Command, Sections, HelpText);
      ShellFileClose (&Handle);
    }
  }
  // Not on the path: beside the shell image.
  if (!Opened) {
    Status = PageBesideImage (FileName, Command, Sections, HelpText);
  }
  PoolFree (FileName);
  // Neither file had the page: an application image's own strings.
  if (EFI_ERROR (Status)) {
    if (*HelpText != NULL) {
      PoolFree (*HelpText);
      *HelpText = NULL;
    }
    Status = PageFromApplication (ManFileName, Command, Sections, HelpText);
  }
  if (EFI_ERROR (Status) && *HelpText != NULL) {
    PoolFree (*HelpText);
    *HelpText = NULL;
  }
  return EFI_ERROR (Status) ? EFI_NOT_FOUND : EFI_SUCCESS;
}
