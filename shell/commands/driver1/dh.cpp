// dh: one handle or all handles with their protocols, the protocol dumps,
// the driver-model view of a handle (-d), and the protocol-name decoder.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_binding.h"
#include "protocol/driver_configuration.h"
#include "protocol/driver_diagnostics.h"
#include "protocol/loaded_image.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

namespace {

// Shows handles with their protocols, optionally adds a driver-model view, and translates between
// protocol GUIDs and names. DhCommandHandler parses the options into DH_SETTINGS and picks one of
// three routes: DhOneHandle for a given handle, DhAllHandles for a list that may be filtered by
// protocol, or DhDecode for names. The list route calls DhOneHandle for each entry, which builds
// its text with ProtocolInfoText and, for -d, continues into DhDriverModelInfo. The text helpers
// return pool memory that their caller frees, with NULL meaning no text. All routes run inside the
// relation index that the handler opens and closes.
enum : EFI_STRING_ID {
  DH_DECODE = 56,
  DH_NO_NAME = 57,
  DH_NO_GUID = 58,
  DH_ALL_LINE = 59,
  DH_TITLE = 60,
  DH_TITLE_GUID = 61,
  DH_TITLE_NAME = 62,
  DH_ONE_LINE = 63,
  DH_ONE_VERBOSE = 64,
  DH_SFO = 65,
  DH_CONTROLLER_NAME = 66,
  DH_CONTROLLER_INFO = 67,
  DH_MANAGED_BY = 68,
  DH_MANAGED_BY_DRIVER = 69,
  DH_PARENTS = 70,
  DH_PARENT = 71,
  DH_CHILDREN = 72,
  DH_CHILD = 73,
  DH_DRIVER_NAME = 74,
  DH_DRIVER_IMAGE = 75,
  DH_DRIVER_INFO = 76,
  DH_MANAGING = 77,
  DH_MANAGING_CONTROLLER = 78,
  DH_MANAGING_CHILD = 79,
};

// -v and -verbose are separate entries here and are merged into one setting by the handler.
const ParamItem kDhParams[] = {
  {u"-p", ParamValue},     {u"-d", ParamFlag},   {u"-v", ParamFlag}, {u"-verbose", ParamFlag},
  {u"-sfo", ParamFlag},    {u"-l", ParamValue},  {NULL, ParamKindEnd},
};

const EFI_SHELL_DEVICE_NAME_FLAGS kNameFlags = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

// Settings passed by reference through the listing functions. Language is borrowed: the handler
// owns the text and frees it after the last use.
struct DH_SETTINGS {
  const CHAR8 *Language;
  BOOLEAN Sfo;
  BOOLEAN Driver;
  BOOLEAN Verbose;
};

// Appends Text to *Result (a pool text that grows); FALSE when pool ran out.
BOOLEAN EFIAPI Append (CHAR16 **Result, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START (Marker, Format);
  // The grown text is a new allocation that already includes the old one. The old text is
  // therefore freed only after success; on failure *Result is unchanged and still belongs to the
  // caller.
  CHAR16 *Grown = FormatAppendList (*Result, Format, Marker);
  VA_END (Marker);
  if (Grown == NULL) {
    return FALSE;
  }
  if (*Result != NULL) PoolFree (*Result);
  *Result = Grown;
  return TRUE;
}

VOID FreeText (CHAR16 *Text) {
  if (Text != NULL) PoolFree (Text);
}

BOOLEAN HasEither (EFI_HANDLE Handle, const EFI_GUID *First, const EFI_GUID *Second) {
  return Driver1HasProtocol (Handle, First) || Driver1HasProtocol (Handle, Second);
}

}  // namespace

// The protocols on a handle as one text; NULL when it has none.
CHAR16 *ProtocolInfoText (EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator, BOOLEAN Verbose,
                          BOOLEAN ExtraInfo) {
  EFI_GUID **Guids = NULL;
  UINTN Count = 0;
  // A failed query returns NULL just as a handle without protocols does, so callers print an empty
  // text for both.
  if (EFI_ERROR (gBS->ProtocolsPerHandle (Handle, &Guids, &Count)) || Guids == NULL) {
    return NULL;
  }
  CHAR16 *Result = NULL;
  BOOLEAN Ok = TRUE;
  for (UINTN Index = 0; Index < Count && Ok; Index++) {
    // Separators go between entries, and one more follows the last after the loop. With ";" two
    // protocols A and B read "A;B;", leaving aside the highlight marks.
    if (Index != 0) {
      Ok = Append (&Result, u"%s", Separator);
    }
    CHAR16 *Name = GuidToProtocolName (Guids[Index], Language);
    // The doubled percent signs leave %H and %N in the text itself, as marks for the shell's
    // printing to switch highlighting on and off. A protocol without a known name is shown by its
    // GUID.
    Ok = Ok && (Name != NULL ? Append (&Result, u"%%H%s%%N", Name) : Append (&Result, u"%%H%g%%N", Guids[Index]));
    FreeText (Name);
    if (Ok && Verbose) {
      VOID *Interface = NULL;
      // The interface address is an extra: if the lookup fails the entry stays without it and the
      // text continues.
      if (!EFI_ERROR (gBS->HandleProtocol (Handle, Guids[Index], &Interface))) {
        Ok = Append (&Result, u"(%%H%x%%N)", Interface);
      }
    }
    if (Ok && ExtraInfo) {
      CHAR16 *Dump = ProtocolInfoDump (Handle, Guids[Index], Verbose);
      if (Dump != NULL) {
        // Verbose output places the dump after a separator, so with a line break as separator it
        // starts on its own line. Short output keeps it in parentheses behind the name.
        Ok = Verbose ? Append (&Result, u"%s%s", Separator, Dump) : Append (&Result, u"(%s)", Dump);
        PoolFree (Dump);
      }
    }
  }
  if (Ok && Result != NULL) {
    Ok = Append (&Result, u"%s", Separator);
  }
  // The GUID array was allocated by the boot service and goes back through FreePool. The GUIDs it
  // points to are not freed.
  gBS->FreePool (Guids);
  // A text cut short by lack of memory is discarded as a whole, so callers never print a partial
  // protocol list.
  if (!Ok) {
    FreeText (Result);
    return NULL;
  }
  return Result;
}

// The driver's name through its component-name protocols, or NULL.
CHAR16 *DriverNameText (EFI_HANDLE Handle, const CHAR8 *Language) {
  EFI_COMPONENT_NAME2_PROTOCOL *Name = NULL;
  // The newer protocol is tried first and the older one only when that fails. One pointer type
  // serves both because their members have the same layout and differ in the language code format.
  // Opening with GET_PROTOCOL needs no matching close.
  if (EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiComponentName2ProtocolGuid, (VOID **) &Name,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiComponentNameProtocolGuid, (VOID **) &Name,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  if (Name == NULL || Name->GetDriverName == NULL) {
    return NULL;
  }
  // The language is matched against the list of the protocol actually found, since the two
  // protocols write language codes differently.
  CHAR8 *Best = DriverBestLanguage (Name->SupportedLanguages, Language);
  CHAR16 *Text = NULL;
  EFI_STATUS Status = Name->GetDriverName (Name, Best, &Text);
  if (Best != NULL) PoolFree (Best);
  if (EFI_ERROR (Status) || Text == NULL) {
    return NULL;
  }
  // The name returned by GetDriverName belongs to the driver, so a copy is handed out that callers
  // can free. StrSize counts bytes including the terminator.
  return (CHAR16 *) PoolAllocCopy (StrSize (Text), Text);
}

// The text of the handle's loaded image's file path, or NULL.
CHAR16 *DriverImageNameText (EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  // An image can have no file path, for example when it was loaded from a memory buffer, so that
  // pointer is tested before the conversion.
  if (EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, (VOID **) &Image,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Image == NULL || Image->FilePath == NULL) {
    return NULL;
  }
  return DevicePathToText (Image->FilePath, TRUE, TRUE);
}

// Accepts exactly 8-4-4-4-12 hexadecimal digits.
EFI_STATUS GuidTextToGuid (const CHAR16 *Text, EFI_GUID *Guid) {
  // 32 digits and 4 dashes make 36 characters. The NULL tests must come before StrLen, and the
  // exact length keeps the loop below within the text.
  if (Text == NULL || Guid == NULL || StrLen (Text) != 36) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < 36; Index++) {
    // The dashes follow from the group lengths: 8, then 8+1+4 = 13, 13+1+4 = 18 and 18+1+4 = 23,
    // which leaves positions 24 to 35 for the last 12 digits.
    BOOLEAN Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    if (Dash ? Text[Index] != u'-' : !ShellIsHexDigitChar (Text[Index])) {
      return EFI_UNSUPPORTED;
    }
  }
  // Every failure is reported as EFI_UNSUPPORTED. Callers take it to mean that the text is not a
  // GUID and try it as a protocol name.
  return EFI_ERROR (StrToGuid (Text, Guid)) ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

namespace {

// Prints one list line per handle of List (a pool array freed here).
VOID ListHandles (EFI_STRING_ID Heading, EFI_STRING_ID Line, EFI_HANDLE *List, UINTN Count, const CHAR8 *Language,
                  BOOLEAN NameByDriver) {
  // The heading is printed even for an empty list, with "<None>" filling its argument.
  ShellPrintHiiAt (-1, -1, Language, Heading, Driver1HiiHandle, Count == 0 ? u"<None>" : u"");
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 *Name = NULL;
    if (NameByDriver) {
      // Drivers are named by their component name, then by their image path, and only then shown
      // as unknown. Controllers use the device name lookup instead.
      Name = DriverNameText (List[Index], Language);
      if (Name == NULL) Name = DriverImageNameText (List[Index]);
    } else {
      Name = Driver1DeviceName (List[Index], kNameFlags, Language);
    }
    ShellPrintHiiAt (-1, -1, Language, Line, Driver1HiiHandle, HandleIndexOf (List[Index]),
                     Name == NULL ? u"<Unknown>" : Name);
    FreeText (Name);
  }
  if (List != NULL) PoolFree (List);
}

// Looks at the handle twice, first as a controller and then as a driver. The halves are
// independent, so a handle may print both, one or neither.
VOID DhDriverModelInfo (EFI_HANDLE Handle, const CHAR8 *Language) {
  UINTN DriverCount = 0, ParentCount = 0, ChildCount = 0;
  EFI_HANDLE *Drivers = NULL, *Parents = NULL, *Children = NULL;
  // Each of the three queries may fail on its own. Its count then becomes zero and the view goes
  // on with the relations that were found.
  if (EFI_ERROR (HandlesByRelation (NULL, Handle, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER, &DriverCount,
                                    &Drivers))) {
    DriverCount = 0;
  }
  if (EFI_ERROR (HandlesByRelation (NULL, Handle, HANDLE_REL_PARENT, &ParentCount, &Parents))) {
    ParentCount = 0;
  }
  if (EFI_ERROR (ChildControllerHandles (Handle, &ChildCount, &Children))) {
    ChildCount = 0;
  }
  const CHAR16 *Configuration =
      HasEither (Handle, &gEfiDriverConfigurationProtocolGuid, &gEfiDriverConfiguration2ProtocolGuid) ? u"YES" : u"NO";
  const CHAR16 *Diagnostics =
      HasEither (Handle, &gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid) ? u"YES" : u"NO";

  // One relation of any kind is enough to show the controller half. The three arrays are released
  // on either side of this test: by ListHandles when shown, by the else branch when not.
  if (DriverCount != 0 || ParentCount != 0 || ChildCount != 0) {
    CHAR16 *Name = Driver1DeviceName (Handle, kNameFlags, Language);
    ShellPrintHiiAt (-1, -1, Language, DH_CONTROLLER_NAME, Driver1HiiHandle, Name == NULL ? u"<Unknown>" : Name);
    FreeText (Name);
    EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    CHAR16 *PathText = NULL;
    if (!EFI_ERROR (gBS->HandleProtocol (Handle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, (VOID **) &Path)) &&
        Path != NULL) {
      PathText = DevicePathToText (Path, TRUE, FALSE);
    }
    // The parent count decides first: 0 parents give ROOT even with children, 1 parent with 2
    // children gives BUS, 1 parent without children gives DEVICE.
    ShellPrintHiiAt (-1, -1, Language, DH_CONTROLLER_INFO, Driver1HiiHandle, PathText == NULL ? u"<None>" : PathText,
                     ParentCount == 0 ? u"ROOT" : (ChildCount != 0 ? u"BUS" : u"DEVICE"), Configuration, Diagnostics);
    FreeText (PathText);
    // ListHandles frees the array it receives, so Drivers, Parents and Children must not be used
    // or freed after these calls.
    ListHandles (DH_MANAGED_BY, DH_MANAGED_BY_DRIVER, Drivers, DriverCount, Language, TRUE);
    ListHandles (DH_PARENTS, DH_PARENT, Parents, ParentCount, Language, FALSE);
    ListHandles (DH_CHILDREN, DH_CHILD, Children, ChildCount, Language, FALSE);
  } else {
    if (Drivers != NULL) PoolFree (Drivers);
    if (Parents != NULL) PoolFree (Parents);
    if (Children != NULL) PoolFree (Children);
  }

  // Only a handle with a driver binding continues. The early return holds nothing, because the
  // arrays of the first half are already released.
  EFI_DRIVER_BINDING_PROTOCOL *Binding = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiDriverBindingProtocolGuid, (VOID **) &Binding,
                                    gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Binding == NULL) {
    return;
  }
  UINTN ControllerCount = 0;
  EFI_HANDLE *Controllers = NULL;
  if (EFI_ERROR (HandlesByRelation (Handle, NULL, HANDLE_REL_CONTROLLER | HANDLE_REL_DEVICE, &ControllerCount,
                                    &Controllers))) {
    ControllerCount = 0;
  }
  UINTN ChildTotal = 0;
  // Adds up the children this driver has on each controller it manages. Controllers with 0 and 3
  // children give 3, shown as "Bus"; a sum of 0 with at least one controller is shown as "Device".
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    ChildTotal += Driver1RelationCount (Handle, Controllers[Index], HANDLE_REL_CHILD);
  }
  CHAR16 *DriverName = DriverNameText (Handle, Language);
  ShellPrintHiiAt (-1, -1, Language, DH_DRIVER_NAME, Driver1HiiHandle, HandleIndexOf (Handle),
                   DriverName == NULL ? u"<Unknown>" : DriverName);
  FreeText (DriverName);
  CHAR16 *ImageName = DriverImageNameText (Handle);
  ShellPrintHiiAt (-1, -1, Language, DH_DRIVER_IMAGE, Driver1HiiHandle, ImageName == NULL ? u"<Unknown>" : ImageName);
  FreeText (ImageName);
  ShellPrintHiiAt (-1, -1, Language, DH_DRIVER_INFO, Driver1HiiHandle, (UINTN) Binding->Version,
                   ChildTotal != 0 ? u"Bus" : (ControllerCount != 0 ? u"Device" : u"<Unknown>"), Configuration,
                   Diagnostics);
  ShellPrintHiiAt (-1, -1, Language, DH_MANAGING, Driver1HiiHandle, ControllerCount == 0 ? u"None" : u"");
  for (UINTN Index = 0; Index < ControllerCount; Index++) {
    CHAR16 *Name = Driver1DeviceName (Controllers[Index], kNameFlags, Language);
    ShellPrintHiiAt (-1, -1, Language, DH_MANAGING_CONTROLLER, Driver1HiiHandle, HandleIndexOf (Controllers[Index]),
                     Name == NULL ? u"<Unknown>" : Name);
    FreeText (Name);
    UINTN Count = 0;
    EFI_HANDLE *Kids = NULL;
    // Passing both the driver and the controller limits the result to children this driver has on
    // this controller. The array is freed for each controller, whatever the query returned.
    if (!EFI_ERROR (HandlesByRelation (Handle, Controllers[Index], HANDLE_REL_CHILD | HANDLE_REL_DEVICE, &Count, &Kids))) {
      for (UINTN Kid = 0; Kid < Count; Kid++) {
        CHAR16 *KidName = Driver1DeviceName (Kids[Kid], kNameFlags, Language);
        ShellPrintHiiAt (-1, -1, Language, DH_MANAGING_CHILD, Driver1HiiHandle, HandleIndexOf (Kids[Kid]),
                         KidName == NULL ? u"<Unknown>" : KidName);
        FreeText (KidName);
      }
    }
    if (Kids != NULL) PoolFree (Kids);
  }
  if (Controllers != NULL) PoolFree (Controllers);
}

// Multiple says that the handle is one entry of a list, which selects the row format instead of
// the single-handle one.
VOID DhOneHandle (EFI_HANDLE Handle, const DH_SETTINGS &S, BOOLEAN Multiple) {
  // The -sfo form takes precedence: it prints one record with ";" between protocols and returns
  // before -v or -d can have an effect.
  if (S.Sfo) {
    CHAR16 *Text = ProtocolInfoText (Handle, S.Language, u";", FALSE, FALSE);
    ShellPrintHiiAt (-1, -1, S.Language, DH_SFO, Driver1HiiHandle, Multiple ? u"HandlesInfo" : u"HandleInfo",
                     u"DriverName", u"ControllerName", HandleIndexOf (Handle), u"DevPath", Text == NULL ? u"" : Text);
    FreeText (Text);
    return;
  }
  if (Multiple) {
    CHAR16 *Text = ProtocolInfoText (Handle, S.Language, u" ", S.Verbose, TRUE);
    ShellPrintHiiAt (-1, -1, S.Language, DH_ALL_LINE, Driver1HiiHandle, HandleIndexOf (Handle),
                     Text == NULL ? u"" : Text);
    FreeText (Text);
  } else if (!S.Verbose) {
    CHAR16 *Text = ProtocolInfoText (Handle, S.Language, u" ", FALSE, TRUE);
    ShellPrintHiiAt (-1, -1, S.Language, DH_ONE_LINE, Driver1HiiHandle, HandleIndexOf (Handle),
                     Text == NULL ? u"" : Text);
    FreeText (Text);
  } else {
    // Only a single verbose handle puts each protocol on its own line and also prints the handle's
    // address. A verbose list keeps spaces as separators.
    CHAR16 *Text = ProtocolInfoText (Handle, S.Language, u"\r\n", TRUE, TRUE);
    ShellPrintHiiAt (-1, -1, S.Language, DH_ONE_VERBOSE, Driver1HiiHandle, HandleIndexOf (Handle), Handle,
                     Text == NULL ? u"" : Text);
    FreeText (Text);
  }
  if (S.Driver) {
    DhDriverModelInfo (Handle, S.Language);
  }
}

// A NULL Guid selects all handles, otherwise only those carrying that protocol. If none is found,
// the title alone is printed and the status is still success.
SHELL_STATUS DhAllHandles (const EFI_GUID *Guid, const DH_SETTINGS &S) {
  // The title would disturb the structured output, so it is left out for -sfo. A filter is titled
  // by its protocol name, or by the GUID if it has no name.
  if (!S.Sfo) {
    if (Guid == NULL) {
      ShellPrintHiiAt (-1, -1, S.Language, DH_TITLE, Driver1HiiHandle);
    } else {
      CHAR16 *Name = GuidToProtocolName (Guid, NULL);
      if (Name != NULL) {
        ShellPrintHiiAt (-1, -1, S.Language, DH_TITLE_NAME, Driver1HiiHandle, Name);
        PoolFree (Name);
      } else {
        ShellPrintHiiAt (-1, -1, S.Language, DH_TITLE_GUID, Driver1HiiHandle, Guid);
      }
    }
  }
  EFI_HANDLE *List = HandlesWithProtocol (Guid);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Walk = List; Walk != NULL && *Walk != NULL; Walk++) {
    DhOneHandle (*Walk, S, TRUE);
    // Tested after each handle, so the current one is printed completely before the listing stops
    // with SHELL_ABORTED.
    if (ShellBreakRequested ()) {
      Result = SHELL_ABORTED;
      break;
    }
  }
  if (List != NULL) PoolFree (List);
  return Result;
}

// "dh decode": one GUID or name, or the whole table.
SHELL_STATUS DhDecode (const CHAR16 *Value, BOOLEAN HasP, const CHAR8 *Language) {
  // HasP separates two cases that both arrive with a NULL Value: -p without its value is an error,
  // while no -p at all asks for the whole table.
  if (HasP && Value == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"dh", u"-p");
    return SHELL_INVALID_PARAMETER;
  }
  if (Value != NULL) {
    EFI_GUID Guid;
    // The text is tried as a GUID first and as a name only if its form does not fit. A lookup
    // without a match prints its own message and still ends in success.
    if (!EFI_ERROR (GuidTextToGuid (Value, &Guid))) {
      CHAR16 *Name = GuidToProtocolName (&Guid, Language);
      if (Name != NULL) {
        ShellPrintHiiAt (-1, -1, NULL, DH_DECODE, Driver1HiiHandle, Name, &Guid);
        PoolFree (Name);
      } else {
        ShellPrintHiiAt (-1, -1, NULL, DH_NO_GUID, Driver1HiiHandle, &Guid);
      }
    } else {
      EFI_GUID *Found = NULL;
      if (!EFI_ERROR (ProtocolNameToGuid (Value, Language, &Found)) && Found != NULL) {
        ShellPrintHiiAt (-1, -1, NULL, DH_DECODE, Driver1HiiHandle, Value, Found);
      } else {
        ShellPrintHiiAt (-1, -1, NULL, DH_NO_NAME, Driver1HiiHandle, Value);
      }
    }
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  // The first call passes no buffer and only obtains the count; the second fills the array. The
  // added byte keeps the request above zero for an empty table: 3 entries need 3 * 16 + 1 = 49
  // bytes.
  KnownProtocolGuids (NULL, &Count);
  EFI_GUID *Guids = (EFI_GUID *) PoolAlloc (Count * sizeof (EFI_GUID) + 1);
  if (Guids == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR (KnownProtocolGuids (Guids, &Count))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 *Name = GuidToProtocolName (&Guids[Index], Language);
      if (Name != NULL) {
        ShellPrintHiiAt (-1, -1, NULL, DH_DECODE, Driver1HiiHandle, Name, &Guids[Index]);
        PoolFree (Name);
      } else {
        ShellPrintHiiAt (-1, -1, NULL, DH_NO_GUID, Driver1HiiHandle, &Guids[Index]);
      }
    }
  }
  PoolFree (Guids);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DhCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"dh", kDhParams, FALSE, &Package, &Result)) {
    return Result;
  }
  CHAR8 *Language = NULL;
  UINTN Count = ParamPackageCount (Package);
  // Opened before the arguments are examined, so each branch below has to fall through to the
  // common exit rather than return.
  HandleRelationsIndexBegin ();
  BOOLEAN HasP = ParamPackageHasFlag (Package, u"-p");
  const CHAR16 *PValue = ParamPackageGetValue (Package, u"-p");
  // Language starts as NULL because the -l value has not been checked yet. It is filled in below,
  // before S is passed on.
  DH_SETTINGS S = {NULL, ParamPackageHasFlag (Package, u"-sfo"), ParamPackageHasFlag (Package, u"-d"),
                  (BOOLEAN) (ParamPackageHasFlag (Package, u"-v") || ParamPackageHasFlag (Package, u"-verbose"))};
  // The count includes raw position 0, so 2 allows one operand: a handle or the word decode.
  if (Count > 2) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"dh");
    Result = SHELL_INVALID_PARAMETER;
  } else if (ParamPackageHasFlag (Package, u"-l") && ParamPackageGetValue (Package, u"-l") == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"dh", u"-l");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    const CHAR16 *LanguageText = ParamPackageGetValue (Package, u"-l");
    // Unlike devices and devtree, dh falls back to "en-us" when -l is absent. The converted text
    // is freed at the exit.
    Language = Driver1Language (LanguageText == NULL ? u"en-us" : LanguageText);
    S.Language = Language;
    const CHAR16 *Argument = ParamPackageGetRaw (Package, 1);
    EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
    // The comparison ignores case, so "DECODE" works too. Without a collation protocol the word is
    // not recognised and is treated as a handle argument.
    BOOLEAN Decode = Argument != NULL && Collation != NULL &&
                     Collation->StriColl (Collation, (CHAR16 *) Argument, (CHAR16 *) u"decode") == 0;
    if (Argument != NULL && !Decode) {
      EFI_HANDLE Handle = Driver1HandleArgument (Argument);
      // A handle operand and a -p filter exclude each other, and this is reported before an
      // unknown handle would be.
      if (HasP) {
        ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"dh");
        Result = SHELL_INVALID_PARAMETER;
      } else if (Handle == NULL) {
        ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"dh", Argument);
        Result = SHELL_INVALID_PARAMETER;
      } else {
        DhOneHandle (Handle, S, FALSE);
      }
    } else if (Decode) {
      Result = DhDecode (PValue, HasP, Language);
    } else if (HasP && PValue == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"dh", u"-p");
      Result = SHELL_INVALID_PARAMETER;
    } else {
      // Declared outside the inner block because Selected may point to it until DhAllHandles
      // returns.
      EFI_GUID Guid;
      const EFI_GUID *Selected = NULL;
      if (PValue != NULL) {
        EFI_GUID *Found = NULL;
        if (!EFI_ERROR (GuidTextToGuid (PValue, &Guid))) {
          Selected = &Guid;
        } else if (!EFI_ERROR (ProtocolNameToGuid (PValue, Language, &Found)) && Found != NULL) {
          Selected = Found;
        } else {
          ShellPrintHiiAt (-1, -1, NULL, DH_NO_NAME, Driver1HiiHandle, PValue);
          Result = SHELL_NOT_FOUND;
        }
      }
      // Relies on Driver1Start having stored SHELL_SUCCESS in Result. An unknown protocol name has
      // changed it to SHELL_NOT_FOUND, which skips the listing instead of showing all handles.
      if (Result == SHELL_SUCCESS) {
        Result = DhAllHandles (Selected, S);
      }
    }
  }
  HandleRelationsIndexEnd ();
  if (Language != NULL) PoolFree (Language);
  ParamPackageFree (Package);
  return Result;
}
