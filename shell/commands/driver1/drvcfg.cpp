// drvcfg: the HII package lists of a device exported to a file and
// imported from one, and the older driver-configuration protocols' set,
// validate and force-defaults operations with the action they ask for.
//
// An import file is outside input: every package-list and package length is
// bounded by what is left, a package shorter than its header ends the walk,
// and a device-path package's path is checked node by node before use.
#include "base/byte_reader.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/driver_configuration.h"
#include "protocol/hii_database.h"
#include "protocol/hii_package.h"
#include "protocol/simple_text_out.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Each id fixes the arguments its calls must pass: CFG_CHILD_LINE, for one, takes three handle
// indexes and then the CHAR8 language list. A changed string and its calls have to move together.
enum : EFI_STRING_ID {
  CFG_FILE_NOT_FOUND = 13,
  CFG_FILE_EXISTS = 14,
  CFG_CANNOT_OPEN = 15,
  CFG_WRITE_ERROR = 16,
  CFG_READ_ERROR = 17,
  CFG_UEFI_FUNCTION = 19,
  CFG_NONE_FOUND = 27,
  CFG_COMPLETE = 28,
  CFG_UPDATED = 29,
  CFG_HII_LINE = 30,
  CFG_DRIVER_LINE = 31,
  CFG_CONTROLLER_LINE = 32,
  CFG_CHILD_LINE = 33,
  CFG_RESTART = 34,
  CFG_STOP = 35,
  CFG_PRESS_ENTER = 36,
  CFG_NONE = 37,
  CFG_CONTROLLER_DONE = 38,
  CFG_FORCE_TITLE = 39,
  CFG_VALIDATE_TITLE = 40,
  CFG_SET_TITLE = 41,
  CFG_UNSUPPORTED = 42,
  CFG_SET = 43,
  CFG_NOT_SET = 44,
  CFG_FORCED = 45,
  CFG_NOT_FORCED = 46,
  CFG_VALID = 47,
  CFG_NOT_VALID = 48,
  CFG_PATH_NOT_FOUND = 49,
};

// Tried first by the handler. It lacks -c and -v, so a command line with either of them fails to
// parse here and is read again with kClassicParams.
const ParamItem kFileParams[] = {
  {u"-s", ParamFlag}, {u"-l", ParamValue}, {u"-f", ParamValue}, {u"-o", ParamValue}, {u"-i", ParamValue},
  {NULL, ParamKindEnd},
};
// Has no -i or -o, so a command line that ends up with this table can neither import nor export.
const ParamItem kClassicParams[] = {
  {u"-c", ParamFlag}, {u"-s", ParamFlag}, {u"-v", ParamFlag}, {u"-l", ParamValue}, {u"-f", ParamValue},
  {NULL, ParamKindEnd},
};

// A 16-byte GUID and a 32-bit length, 20 bytes, and so also the smallest length a list may claim.
constexpr UINTN kListHeaderSize = sizeof (EFI_HII_PACKAGE_LIST_HEADER);

// Why a package-list buffer was refused.
enum class IMPORT_REFUSAL : UINT8 { ListHeaderCut, ListLengthBad, PackageHeaderCut, PackageLengthBad, PathBad };

const CHAR8 *ImportRefusalText (IMPORT_REFUSAL Why) {
  // There is no default label; a value outside the enumeration drops through to "unknown".
  switch (Why) {
    case IMPORT_REFUSAL::ListHeaderCut: return "package list header cut off";
    case IMPORT_REFUSAL::ListLengthBad: return "package list length outside the buffer";
    case IMPORT_REFUSAL::PackageHeaderCut: return "package header cut off";
    case IMPORT_REFUSAL::PackageLengthBad: return "package length below its header or past its list";
    case IMPORT_REFUSAL::PathBad: return "device path package holds no whole path";
  }
  return "unknown";
}

}  // namespace

// Walks the package lists of Buffer; for each one, Visit gets the list
// (whole, inside the buffer) and its first device-path package's path
// (checked, or NULL).  FALSE, with a debug line, when the buffer is
// malformed; the lists before the fault have been visited.
template <typename VisitFn>
BOOLEAN DrvCfgPackageListsWalk (const VOID *Buffer, UINTN Size, VisitFn Visit) {
  // All reads go through bounded readers: Reader covers the buffer, List one package list, Package
  // one package, so a length inside a package cannot reach past its list.
  BYTE_READER Reader (Buffer, Size);
  // An empty buffer is well formed: the loop does not run, nothing is visited and TRUE is
  // returned. Callers that need at least one list have to check the size themselves.
  while (!Reader.AtEnd ()) {
    const UINT8 *ListStart = Reader.Current ();
    // Only peeks at the header. Reader stays at the start of the list, because the stated length
    // counts the header too and Sub below must take both together.
    BYTE_READER Head = Reader.SubAt (Reader.Offset (), kListHeaderSize);
    if (Head.Failed ()) {
      DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::ListHeaderCut)));
      return FALSE;
    }
    Head.Skip (sizeof (EFI_GUID));
    UINT32 ListLength = Head.ReadLe32 ();
    // Checked before the list is taken: a length of 0 would leave Reader where it is and the loop
    // would never end.
    if (ListLength < kListHeaderSize) {
      DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::ListLengthBad)));
      return FALSE;
    }
    // Fails when the list claims more than is left. A 24-byte buffer may hold a list of 24, a
    // header and one 4-byte end package, but not one claiming 28. On success Reader stands at the
    // next list.
    BYTE_READER List = Reader.Sub (ListLength);
    if (List.Failed ()) {
      DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::ListLengthBad)));
      return FALSE;
    }
    List.Skip (kListHeaderSize);
    const EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
    // The end package is not demanded: a list whose packages exactly fill it ends the loop as
    // well.
    while (!List.AtEnd ()) {
      BYTE_READER PackageHead = List.SubAt (List.Offset (), 4);
      if (PackageHead.Failed ()) {
        DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::PackageHeaderCut)));
        return FALSE;
      }
      // The low 24 bits are the length and the top 8 the type. Bytes 04 00 00 DF read as
      // 0xDF000004, so Length is 4 and Type 0xDF, the end package.
      UINT32 Word = PackageHead.ReadLe32 ();
      UINT32 Length = Word & 0x00FFFFFF;
      UINT8 Type = (UINT8) (Word >> 24);
      // The length includes this 4-byte header; a smaller one would point back into the header,
      // and 0 would repeat the same package forever.
      if (Length < 4) {
        DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::PackageLengthBad)));
        return FALSE;
      }
      BYTE_READER Package = List.Sub (Length);
      if (Package.Failed ()) {
        DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::PackageLengthBad)));
        return FALSE;
      }
      // Bytes after the end package are ignored. Reader has already moved by the full ListLength,
      // so the next list is still found.
      if (Type == EFI_HII_PACKAGE_END) {
        break;
      }
      // Only the first device-path package counts; later ones are stepped over by length without
      // their path being checked.
      if (Type == EFI_HII_PACKAGE_DEVICE_PATH && Path == NULL) {
        Package.Skip (4);
        const UINT8 *Bytes = Package.Current ();
        // The remaining size bounds the node walk; 0 means no end node was reached inside the
        // package.
        if (Bytes == NULL || DevicePathSizeLocal ((const EFI_DEVICE_PATH_PROTOCOL *) Bytes, Package.Remaining ()) == 0) {
          DEBUG ((DEBUG_INFO, "drvcfg: %a\n", ImportRefusalText (IMPORT_REFUSAL::PathBad)));
          return FALSE;
        }
        // Points into Buffer, at whatever offset the package has: it may be unaligned and is gone
        // once Buffer is freed.
        Path = (const EFI_DEVICE_PATH_PROTOCOL *) Bytes;
      }
    }
    // Called only after the whole list has been checked, so a visitor never sees a list that turns
    // out to be broken further on.
    Visit ((const EFI_HII_PACKAGE_LIST_HEADER *) ListStart, ListLength, Path);
  }
  return TRUE;
}

// Whether a checked buffer of package lists is well formed, for the fuzz
// target and the tests.
BOOLEAN DrvCfgPackageListsValid (const VOID *Buffer, UINTN Size) {
  UINTN Lists = 0;
  return DrvCfgPackageListsWalk (Buffer, Size, [&] (const EFI_HII_PACKAGE_LIST_HEADER *, UINTN, const EFI_DEVICE_PATH_PROTOCOL *) {
    Lists++;
  });
}

// Finds the HII handle whose package list carries exactly this device path. The database has no
// lookup by path, so each list with a device-path package is exported into a temporary buffer and
// its path compared byte for byte. The first match wins.
EFI_STATUS HiiHandleOfDevicePath (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_HANDLE *HiiHandle,
                                  EFI_HII_DATABASE_PROTOCOL *HiiDatabase) {
  ASSERT_AS (DevicePath != NULL, "DevPath1 != ((void *) 0)");
  // The caller must clear *HiiHandle first. A value left in it would keep the search loop from
  // running and be reported as found.
  ASSERT_AS (*HiiHandle == NULL, "*HiiHandle == ((void *) 0)");
  ASSERT_AS (HiiDatabase != NULL, "HiiDb != ((void *) 0)");
  if (DevicePath == NULL || HiiDatabase == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN WantedSize = DevicePathSizeLocal (DevicePath);
  UINTN Size = 0;
  // The call with no buffer only asks for the size. Any answer but EFI_BUFFER_TOO_SMALL means
  // there are no handles to search.
  EFI_STATUS Status = HiiDatabase->ListPackageLists (HiiDatabase, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  EFI_HII_HANDLE *Handles = (EFI_HII_HANDLE *) PoolAllocZeroed (Size);
  if (Handles == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = HiiDatabase->ListPackageLists (HiiDatabase, EFI_HII_PACKAGE_DEVICE_PATH, NULL, &Size, Handles);
  EFI_STATUS Result = EFI_NOT_FOUND;
  // Size is in bytes, so 24 bytes are 3 handles where a handle has 8. An error from the second
  // call skips the loop and leaves EFI_NOT_FOUND.
  for (UINTN Index = 0; !EFI_ERROR (Status) && Index < Size / sizeof (EFI_HII_HANDLE) && *HiiHandle == NULL; Index++) {
    UINTN ExportSize = 0;
    // A list that cannot be sized is passed over, so one bad entry does not hide a match in a
    // later one.
    if (HiiDatabase->ExportPackageLists (HiiDatabase, Handles[Index], &ExportSize, NULL) != EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    VOID *Export = PoolAllocZeroed (ExportSize);
    if (Export == NULL) {
      Result = EFI_OUT_OF_RESOURCES;
      break;
    }
    if (!EFI_ERROR (HiiDatabase->ExportPackageLists (HiiDatabase, Handles[Index], &ExportSize,
                                                     (EFI_HII_PACKAGE_LIST_HEADER *) Export))) {
      // The walk's verdict is not needed: a malformed export simply yields no match from the fault
      // on.
      DrvCfgPackageListsWalk (Export, ExportSize,
                              [&] (const EFI_HII_PACKAGE_LIST_HEADER *, UINTN, const EFI_DEVICE_PATH_PROTOCOL *Path) {
                                // Sizes are compared first so that MemCompare stays inside both
                                // paths. It also means a path that is only a prefix of the other
                                // is no match.
                                if (Path != NULL && *HiiHandle == NULL && DevicePathSizeLocal (Path) == WantedSize &&
                                    MemCompare (Path, DevicePath, WantedSize) == 0) {
                                  *HiiHandle = Handles[Index];
                                }
                              });
    }
    PoolFree (Export);
  }
  PoolFree (Handles);
  return *HiiHandle != NULL ? EFI_SUCCESS : Result;
}

// Resolves a handle through its device path. A NULL Handle succeeds with a NULL HII handle, which
// ExportPackageLists takes as all package lists; that is how an export without a handle argument
// covers the whole database.
EFI_STATUS HiiHandleOfHandle (EFI_HANDLE Handle, EFI_HII_HANDLE *HiiHandle, EFI_HII_DATABASE_PROTOCOL *HiiDatabase) {
  if (HiiDatabase == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = NULL;
  if (Handle == NULL) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, (VOID **) &Path, gImageHandle,
                                    NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      Path == NULL) {
    return EFI_NOT_FOUND;
  }
  return HiiHandleOfDevicePath (Path, HiiHandle, HiiDatabase);
}

namespace {

// A decimal number of at most 32 bits ("abc" is none, though it reads as
// hexadecimal elsewhere).
BOOLEAN DecimalText (const CHAR16 *Text, UINT64 *Value) {
  *Value = 0;
  // Empty text is refused here, since the loop below would otherwise accept it as 0.
  if (Text == NULL || *Text == 0) return FALSE;
  for (; *Text != 0; Text++) {
    if (*Text < u'0' || *Text > u'9') return FALSE;
    *Value = *Value * 10 + (UINT64) (*Text - u'0');
    // Tested after each digit, so the 64-bit product cannot wrap: at most 0xFFFFFFFF * 10 + 9 is
    // ever formed. "4294967295" passes and "4294967296" fails on its last digit.
    if (*Value > 0xFFFFFFFF) return FALSE;
  }
  return TRUE;
}

// Holds the screen until the user answers; What names the step about to be taken. Callers use it
// before they disconnect or reset anything.
VOID WaitForEnter (const CHAR16 *What) {
  ShellPrintHiiAt (-1, -1, NULL, CFG_PRESS_ENTER, Driver1HiiHandle, What);
  (VOID) ShellPrompt (ShellPromptResponseTypeEnterContinue, NULL, NULL);  // any answer goes on
}

SHELL_STATUS Export (EFI_HANDLE Handle, const CHAR16 *FileName, EFI_HII_DATABASE_PROTOCOL *Db) {
  SHELL_FILE_HANDLE File = NULL;
  // UEFI accepts the create mode only together with read and write, so all three are given.
  if (EFI_ERROR (ShellFileOpenByName (FileName, &File, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                      0))) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_CANNOT_OPEN, Driver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  EFI_HII_HANDLE HiiHandle = NULL;
  if (EFI_ERROR (HiiHandleOfHandle (Handle, &HiiHandle, Db))) {
    ShellPrintHiiAt (-1, -1, NULL, D1_NOT_A_VALID, Driver1HiiHandle, u"drvcfg", HandleIndexOf (Handle), u"Device");
    Result = SHELL_DEVICE_ERROR;
  } else {
    UINTN Size = 0;
    VOID *Buffer = NULL;
    // Sizing call. Any status but EFI_BUFFER_TOO_SMALL, or a failed allocation, leaves Buffer NULL
    // and ends in the write-error message below.
    EFI_STATUS Status = Db->ExportPackageLists (Db, HiiHandle, &Size, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL && (Buffer = PoolAllocZeroed (Size)) != NULL) {
      Status = Db->ExportPackageLists (Db, HiiHandle, &Size, (EFI_HII_PACKAGE_LIST_HEADER *) Buffer);
    }
    // ShellFileWrite changes the count to what was really written, so Size is kept apart and the
    // two compared: a full volume can give a short write. The NULL test stands first so that no
    // write is tried without data.
    UINTN Written = Size;
    if (Buffer == NULL || EFI_ERROR (Status) || EFI_ERROR (ShellFileWrite (File, &Written, Buffer)) || Written != Size) {
      ShellPrintHiiAt (-1, -1, NULL, CFG_WRITE_ERROR, Driver1HiiHandle, u"drvcfg", FileName);
      Result = SHELL_DEVICE_ERROR;
    } else {
      ShellPrintHiiAt (-1, -1, NULL, CFG_COMPLETE, Driver1HiiHandle);
    }
    if (Buffer != NULL) PoolFree (Buffer);
  }
  ShellFileClose (&File);
  return Result;
}

// Loads the whole file and then takes one of two ways. With a handle, the buffer goes to that
// device's HII handle; without one, each list in the file finds its own target through the device
// path it carries.
SHELL_STATUS Import (EFI_HANDLE Handle, const CHAR16 *FileName, EFI_HII_DATABASE_PROTOCOL *Db) {
  SHELL_FILE_HANDLE File = NULL;
  if (EFI_ERROR (ShellFileOpenByName (FileName, &File, EFI_FILE_MODE_READ, 0))) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_CANNOT_OPEN, Driver1HiiHandle, u"drvcfg", FileName);
    return SHELL_DEVICE_ERROR;
  }
  UINT64 FileSize = 0;
  VOID *Buffer = NULL;
  UINTN Size = 0;
  // The steps run left to right and stop at the first failure. Files above 256 MiB are refused
  // before allocating, the extra byte keeps an empty file from asking for 0 bytes, and Size is set
  // just before the read because the read changes it. A short read counts as an error.
  if (EFI_ERROR (ShellFileGetSize (File, &FileSize)) || FileSize > 0x10000000 ||
      (Buffer = PoolAllocZeroed ((UINTN) FileSize + 1)) == NULL ||
      (Size = (UINTN) FileSize, EFI_ERROR (ShellFileRead (File, &Size, Buffer))) || Size != FileSize) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_READ_ERROR, Driver1HiiHandle, u"drvcfg", FileName);
    if (Buffer != NULL) PoolFree (Buffer);
    ShellFileClose (&File);
    return SHELL_DEVICE_ERROR;
  }
  ShellFileClose (&File);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Handle != NULL) {
    EFI_HII_HANDLE HiiHandle = NULL;
    if (EFI_ERROR (HiiHandleOfHandle (Handle, &HiiHandle, Db))) {
      ShellPrintHiiAt (-1, -1, NULL, D1_NOT_A_VALID, Driver1HiiHandle, u"drvcfg", HandleIndexOf (Handle), u"Device");
      Result = SHELL_DEVICE_ERROR;
    } else if (!DrvCfgPackageListsValid (Buffer, Size) || Size < kListHeaderSize) {
      ShellPrintHiiAt (-1, -1, NULL, CFG_READ_ERROR, Driver1HiiHandle, u"drvcfg", FileName);
      Result = SHELL_DEVICE_ERROR;
    } else {
      // No copy is needed here: the list header sits at the start of the pool buffer and is
      // therefore aligned.
      EFI_STATUS Status = Db->UpdatePackageList (Db, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *) Buffer);
      if (EFI_ERROR (Status)) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_UEFI_FUNCTION, Driver1HiiHandle, u"drvcfg",
                         u"HiiDatabase->UpdatePackageList", Status);
        Result = SHELL_DEVICE_ERROR;
      }
    }
  } else {
    // Lists are applied as the walk reaches them, so those before a malformed one have already
    // been updated when Whole comes back FALSE.
    BOOLEAN Whole = DrvCfgPackageListsWalk (
        Buffer, Size, [&] (const EFI_HII_PACKAGE_LIST_HEADER *List, UINTN, const EFI_DEVICE_PATH_PROTOCOL *Path) {
          // After a failure the remaining lists are still walked but no longer applied. A list
          // without a device path has no target and is skipped silently.
          if (Result != SHELL_SUCCESS || Path == NULL) return;
          // Aligned copies: the file's lists sit at any offset.
          UINTN PathSize = DevicePathSizeLocal (Path, Size);
          EFI_DEVICE_PATH_PROTOCOL *Aligned = (EFI_DEVICE_PATH_PROTOCOL *) PoolAllocCopy (PathSize, Path);
          if (Aligned == NULL) {
            Result = SHELL_OUT_OF_RESOURCES;
            return;
          }
          EFI_HII_HANDLE HiiHandle = NULL;
          // A path unknown to the database is reported but does not fail the import; the other
          // lists still get their turn.
          if (EFI_ERROR (HiiHandleOfDevicePath (Aligned, &HiiHandle, Db))) {
            CHAR16 *Text = DevicePathToText (Aligned, TRUE, TRUE);
            ShellPrintHiiAt (-1, -1, NULL, CFG_PATH_NOT_FOUND, Driver1HiiHandle, Text);
            if (Text != NULL) PoolFree (Text);
          } else {
            UINT32 ListLength = 0;
            // Copied byte by byte because List may be unaligned. The walk has already shown that
            // this many bytes lie inside the buffer.
            MemCopy (&ListLength, &List->PackageLength, sizeof (ListLength));
            VOID *ListCopy = PoolAllocCopy (ListLength, List);
            EFI_STATUS Status = ListCopy == NULL ? EFI_OUT_OF_RESOURCES
                                                 : Db->UpdatePackageList (Db, HiiHandle,
                                                                          (const EFI_HII_PACKAGE_LIST_HEADER *) ListCopy);
            if (ListCopy != NULL) PoolFree (ListCopy);
            if (EFI_ERROR (Status)) {
              ShellPrintHiiAt (-1, -1, NULL, CFG_UEFI_FUNCTION, Driver1HiiHandle, u"drvcfg",
                               u"HiiDatabase->UpdatePackageList", Status);
              Result = SHELL_DEVICE_ERROR;
            } else {
              // LocateDevicePath moves the pointer it is given past the part it matched, so it
              // gets its own variable and Aligned still points to the block to free.
              EFI_DEVICE_PATH_PROTOCOL *Remaining = Aligned;
              EFI_HANDLE Access = NULL;
              // Looked up only to name a handle in the message; the update stands even if no
              // handle is found.
              if (!EFI_ERROR (gBS->LocateDevicePath ((EFI_GUID *) &gEfiHiiConfigAccessProtocolGuid, &Remaining,
                                                     &Access))) {
                ShellPrintHiiAt (-1, -1, NULL, CFG_UPDATED, Driver1HiiHandle, HandleIndexOf (Access));
              }
            }
          }
          PoolFree (Aligned);
        });
    // The read error is printed only when no list has failed before it, so the user gets a single
    // cause.
    if (!Whole && Result == SHELL_SUCCESS) {
      ShellPrintHiiAt (-1, -1, NULL, CFG_READ_ERROR, Driver1HiiHandle, u"drvcfg", FileName);
      Result = SHELL_DEVICE_ERROR;
    }
  }
  PoolFree (Buffer);
  if (Result == SHELL_SUCCESS) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_COMPLETE, Driver1HiiHandle);
  }
  return Result;
}

}  // namespace

// Carries out what a driver asked for after its options were set or forced. Stop and both restarts
// wait for the user first, since they take the device or the whole machine down.
VOID ShowActionRequired (EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action, EFI_HANDLE Driver, EFI_HANDLE Controller,
                         EFI_HANDLE Child) {
  switch (Action) {
    case EfiDriverConfigurationActionNone:
      ShellPrintHiiAt (-1, -1, NULL, CFG_NONE, Driver1HiiHandle);
      break;
    case EfiDriverConfigurationActionStopController:
      ShellPrintHiiAt (-1, -1, NULL, CFG_STOP, Driver1HiiHandle);
      WaitForEnter (u"stop controller");
      // With a NULL Child the driver is detached from the controller altogether; otherwise only
      // that child is released.
      gBS->DisconnectController (Controller, Driver, Child);
      ShellPrintHiiAt (-1, -1, NULL, CFG_CONTROLLER_DONE, Driver1HiiHandle, u"stopped");
      break;
    case EfiDriverConfigurationActionRestartController: {
      ShellPrintHiiAt (-1, -1, NULL, CFG_RESTART, Driver1HiiHandle, u"controller");
      WaitForEnter (u"restart controller");
      gBS->DisconnectController (Controller, Driver, Child);
      // ConnectController expects a NULL-terminated list of drivers. Naming just this one makes it
      // the first to be tried for the controller, and TRUE connects the children below it again
      // too.
      EFI_HANDLE List[2] = {Driver, NULL};
      gBS->ConnectController (Controller, List, NULL, TRUE);
      ShellPrintHiiAt (-1, -1, NULL, CFG_CONTROLLER_DONE, Driver1HiiHandle, u"restarted");
      break;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      ShellPrintHiiAt (-1, -1, NULL, CFG_RESTART, Driver1HiiHandle, u"platform");
      WaitForEnter (u"restart platform");
      gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
      break;
    // An action value outside the known four is ignored.
    default:
      break;
  }
}

// Runs one operation, or just a listing when none is chosen, over drivers, their controllers and,
// if asked, the children. NULL handles mean no restriction at that level. Failures do not stop the
// run: Result keeps the last one, and a later success does not clear it.
SHELL_STATUS DriverConfigurationRun (BOOLEAN Children, BOOLEAN ForceDefaults, UINT32 DefaultType, BOOLEAN Validate,
                                     BOOLEAN Set, EFI_HANDLE DriverHandle, EFI_HANDLE DeviceHandle,
                                     EFI_HANDLE ChildHandle, const CHAR8 *Language) {
  // Asking for all children without naming one drops the set operation, so such a run only lists
  // the pairs.
  if (Children && ChildHandle == NULL) {
    Set = FALSE;
  }
  // The titles follow the same precedence as the work below: force, then validate, then set. A
  // listing gets no title.
  if (ForceDefaults) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_FORCE_TITLE, Driver1HiiHandle, (UINTN) DefaultType);
  } else if (Validate) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_VALIDATE_TITLE, Driver1HiiHandle);
  } else if (Set) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_SET_TITLE, Driver1HiiHandle);
  }
  // Shaped like the list from HandlesWithProtocols, ended by NULL, so one loop serves a single
  // driver and a search alike.
  EFI_HANDLE One[2] = {DriverHandle, NULL};
  EFI_HANDLE *Found = NULL;
  if (DriverHandle == NULL) {
    const EFI_GUID *Both[] = {&gEfiDriverConfiguration2ProtocolGuid, &gEfiDriverConfigurationProtocolGuid, NULL};
    Found = HandlesWithProtocols (Both);
    // SHELL_NOT_FOUND comes only from here, and only when no driver was named. The handler relies
    // on that to tell an empty system from a failure.
    if (Found == NULL || Found[0] == NULL) {
      if (Found != NULL) PoolFree (Found);
      return SHELL_NOT_FOUND;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE *Driver = DriverHandle != NULL ? One : Found; *Driver != NULL; Driver++) {
    EFI_DRIVER_CONFIGURATION_PROTOCOL *Config = NULL;
    // The newer protocol is preferred. Both are used through the same structure; Version2 is kept
    // because the two write their language codes differently.
    BOOLEAN Version2 = !EFI_ERROR (gBS->OpenProtocol (*Driver, (EFI_GUID *) &gEfiDriverConfiguration2ProtocolGuid,
                                                      (VOID **) &Config, gImageHandle, NULL,
                                                      EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    if (!Version2 && EFI_ERROR (gBS->OpenProtocol (*Driver, (EFI_GUID *) &gEfiDriverConfigurationProtocolGuid,
                                                   (VOID **) &Config, gImageHandle, NULL,
                                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      Result = SHELL_UNSUPPORTED;
      continue;
    }
    // The older protocol lists three-letter ISO 639-2 codes, the newer one RFC 4646 tags, and the
    // flag says which to parse. The driver's own list comes last as a candidate, so a driver
    // lacking the user's language still gets one it supports.
    CHAR8 *Best = LanguageBestMatch (Config->SupportedLanguages, Version2 ? FALSE : TRUE,
                                     Language == NULL ? "" : Language, Config->SupportedLanguages, NULL);
    if (Best == NULL) {
      // Widened for printing and cut at 63 characters, which leaves the last zeroed element as the
      // NUL.
      CHAR16 Wide[64] = {0};
      for (UINTN Index = 0; Language != NULL && Language[Index] != 0 && Index < 63; Index++) Wide[Index] = Language[Index];
      ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"-l", Wide);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    UINTN Count = 0;
    EFI_HANDLE *Handles = NULL;
    UINTN *Types = NULL;
    // Handles and Types run in parallel: Types[Index] holds the relation bits of Handles[Index].
    // On failure Count is 0 and neither is read.
    if (EFI_ERROR (CollectHandleRelations (*Driver, NULL, &Count, &Handles, &Types))) {
      Count = 0;
    }
    // Set without a device is one driver-wide call with no controller, not one call per
    // controller. The action that comes back is then carried out for each controller the driver
    // manages.
    if (Set && DeviceHandle == NULL) {
      // The driver may draw its own screens inside SetOptions, so the console is cleared before
      // and after, and the driver line is printed only once it is done.
      gST->ConOut->ClearScreen (gST->ConOut);
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
      EFI_STATUS Status = Config->SetOptions (Config, NULL, NULL, Best, &Action);
      gST->ConOut->ClearScreen (gST->ConOut);
      ShellPrintHiiAt (-1, -1, NULL, CFG_DRIVER_LINE, Driver1HiiHandle, HandleIndexOf (*Driver),
                       Config->SupportedLanguages);
      if (EFI_ERROR (Status)) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_NOT_SET, Driver1HiiHandle, Status);
        Result = SHELL_DEVICE_ERROR;
      } else {
        ShellPrintHiiAt (-1, -1, NULL, CFG_SET, Driver1HiiHandle);
        for (UINTN Index = 0; Index < Count; Index++) {
          if ((Types[Index] & HANDLE_REL_CONTROLLER) != 0) ShowActionRequired (Action, *Driver, Handles[Index], NULL);
        }
      }
    } else {
      for (UINTN Index = 0; Index < Count; Index++) {
        // The relation bits are a mask, so the controller bit is tested rather than the whole
        // value. A named device lets only its own entry through.
        if ((Types[Index] & HANDLE_REL_CONTROLLER) == 0 || (DeviceHandle != NULL && Handles[Index] != DeviceHandle)) {
          continue;
        }
        EFI_HANDLE Controller = Handles[Index];
        // The pairs to work on: the controller alone, or its children.
        UINTN KidCount = 0;
        EFI_HANDLE *Kids = NULL;
        UINTN *KidTypes = NULL;
        // Naming a child implies working per child even without the -c flag.
        BOOLEAN PerChild = Children || ChildHandle != NULL;
        if (PerChild && EFI_ERROR (CollectHandleRelations (*Driver, Controller, &KidCount, &Kids, &KidTypes))) {
          KidCount = 0;
        }
        // Without children there is exactly one pass, with Child NULL. Per child there is a pass
        // for each related handle, and those that are not children are skipped, so a controller
        // without children prints nothing.
        UINTN Passes = PerChild ? KidCount : 1;
        for (UINTN K = 0; K < Passes; K++) {
          EFI_HANDLE Child = NULL;
          if (PerChild) {
            if ((KidTypes[K] & HANDLE_REL_CHILD) == 0 || (ChildHandle != NULL && Kids[K] != ChildHandle)) continue;
            Child = Kids[K];
          }
          // Kept as a lambda because the set operation wipes the screen and has to print the same
          // line a second time.
          auto Line = [&] () {
            if (Child == NULL) {
              ShellPrintHiiAt (-1, -1, NULL, CFG_CONTROLLER_LINE, Driver1HiiHandle, HandleIndexOf (*Driver),
                               HandleIndexOf (Controller), Config->SupportedLanguages);
            } else {
              ShellPrintHiiAt (-1, -1, NULL, CFG_CHILD_LINE, Driver1HiiHandle, HandleIndexOf (*Driver),
                               HandleIndexOf (Controller), HandleIndexOf (Child), Config->SupportedLanguages);
            }
          };
          Line ();
          EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
          if (ForceDefaults) {
            EFI_STATUS Status = Config->ForceDefaults (Config, Controller, Child, DefaultType, &Action);
            if (EFI_ERROR (Status)) {
              ShellPrintHiiAt (-1, -1, NULL, CFG_NOT_FORCED, Driver1HiiHandle, Status);
              Result = SHELL_DEVICE_ERROR;
            } else {
              ShellPrintHiiAt (-1, -1, NULL, CFG_FORCED, Driver1HiiHandle);
              ShowActionRequired (Action, *Driver, Controller, Child);
            }
          } else if (Validate) {
            // Validation only asks and returns no action, so nothing is stopped or restarted here.
            EFI_STATUS Status = Config->OptionsValid (Config, Controller, Child);
            if (EFI_ERROR (Status)) {
              ShellPrintHiiAt (-1, -1, NULL, CFG_NOT_VALID, Driver1HiiHandle, Status);
              Result = SHELL_DEVICE_ERROR;
            } else {
              ShellPrintHiiAt (-1, -1, NULL, CFG_VALID, Driver1HiiHandle);
            }
          } else if (Set) {
            gST->ConOut->ClearScreen (gST->ConOut);
            EFI_STATUS Status = Config->SetOptions (Config, Controller, Child, Best, &Action);
            gST->ConOut->ClearScreen (gST->ConOut);
            // The first copy of this line went with the cleared screen; without it the result
            // would not say which controller it belongs to.
            Line ();
            if (EFI_ERROR (Status)) {
              ShellPrintHiiAt (-1, -1, NULL, CFG_NOT_SET, Driver1HiiHandle, Status);
              Result = SHELL_DEVICE_ERROR;
            } else {
              ShellPrintHiiAt (-1, -1, NULL, CFG_SET, Driver1HiiHandle);
              ShowActionRequired (Action, *Driver, Controller, Child);
            }
          } else {
            ShellPrintAt (-1, -1, u"\r\n");
          }
        }
        if (Kids != NULL) PoolFree (Kids);
        if (KidTypes != NULL) PoolFree (KidTypes);
      }
    }
    // These belong to one driver and are freed in each round. The continue statements at the top
    // of the loop come before any of them is allocated.
    if (Handles != NULL) PoolFree (Handles);
    if (Types != NULL) PoolFree (Types);
    PoolFree (Best);
  }
  // Only the searched list is from pool; One lives on the stack and must not be freed.
  if (Found != NULL) PoolFree (Found);
  return Result;
}

SHELL_STATUS EFIAPI DrvCfgCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibRefresh ();
  ASSERT_EFI_ERROR (Status);
  Status = CommandLibInit ();
  ASSERT_EFI_ERROR (Status);
  ParamPackage *Package = NULL;
  CHAR16 *Problem = NULL;
  Status = ParamPackageParse (kFileParams, &Package, &Problem, TRUE, FALSE);
  // The count includes the command's own word, so above 2 means more than one handle, and only the
  // classic form takes those. "drvcfg -s 4A 4B" counts 3 and is parsed again with the second
  // table.
  if (EFI_ERROR (Status) || ParamPackageCount (Package) > 2) {
    // The first parse's complaint is dropped unseen: a flag it refused, such as -v, may be valid
    // in the second table.
    if (Problem != NULL) PoolFree (Problem);
    Problem = NULL;
    ParamPackageFree (Package);
    Package = NULL;
    Status = ParamPackageParse (kClassicParams, &Package, &Problem, TRUE, FALSE);
    if (EFI_ERROR (Status)) {
      if (Problem != NULL) {
        ShellPrintHiiAt (-1, -1, NULL, D1_UNKNOWN_FLAG, Driver1HiiHandle, u"drvcfg", Problem);
        PoolFree (Problem);
        return SHELL_INVALID_PARAMETER;
      }
      return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  CHAR8 *Language = NULL;
  EFI_HANDLE Handles[3] = {NULL, NULL, NULL};
  UINT64 DefaultType = 0;
  BOOLEAN Force = ParamPackageHasFlag (Package, u"-f");
  BOOLEAN Validate = ParamPackageHasFlag (Package, u"-v");
  BOOLEAN Set = ParamPackageHasFlag (Package, u"-s");
  BOOLEAN In = ParamPackageHasFlag (Package, u"-i");
  BOOLEAN Out = ParamPackageHasFlag (Package, u"-o");
  const CHAR16 *InFile = ParamPackageGetValue (Package, u"-i");
  const CHAR16 *OutFile = ParamPackageGetValue (Package, u"-o");

  // The command's word plus driver, device and child make 4.
  if (ParamPackageCount (Package) > 4) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"drvcfg");
    Result = SHELL_INVALID_PARAMETER;
  } else if (ParamPackageHasFlag (Package, u"-l") && ParamPackageGetValue (Package, u"-l") == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"drvcfg", u"-l");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Out && OutFile != NULL && !EFI_ERROR (ShellPathExists (OutFile))) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_FILE_EXISTS, Driver1HiiHandle, u"drvcfg", OutFile);
    Result = SHELL_INVALID_PARAMETER;
  } else if (In && InFile != NULL && EFI_ERROR (ShellPathExists (InFile))) {
    ShellPrintHiiAt (-1, -1, NULL, CFG_FILE_NOT_FOUND, Driver1HiiHandle, u"drvcfg", InFile);
    Result = SHELL_INVALID_PARAMETER;
  } else if (Force && ParamPackageGetValue (Package, u"-f") == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"drvcfg", u"-f");
    Result = SHELL_INVALID_PARAMETER;
  } else if (Force && !DecimalText (ParamPackageGetValue (Package, u"-f"), &DefaultType)) {
    ShellPrintHiiAt (-1, -1, NULL, D1_BAD_VALUE, Driver1HiiHandle, u"drvcfg", ParamPackageGetValue (Package, u"-f"),
                     u"-f");
    Result = SHELL_INVALID_PARAMETER;
  }
  // Raw position 0 is the command's word, so operands start at 1. They fill driver, device and
  // child in that order, and the loop stops at the first one that names no handle.
  for (UINTN Index = 0; Result == SHELL_SUCCESS && Index < 3; Index++) {
    const CHAR16 *Text = ParamPackageGetRaw (Package, Index + 1);
    if (Text == NULL) continue;
    Handles[Index] = Driver1HandleArgument (Text);
    if (Handles[Index] == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"drvcfg", Text);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Result == SHELL_SUCCESS && ((In && InFile == NULL) || (Out && OutFile == NULL))) {
    ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, u"drvcfg", In && InFile == NULL ? u"-i" : u"-o");
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result == SHELL_SUCCESS) {
    // Only the first clashing pair is named: -v, -s and -f together report -v and -f.
    const CHAR16 *First = NULL, *Second = NULL;
    if (Validate && Force) First = u"-v", Second = u"-f";
    else if (Validate && Set) First = u"-v", Second = u"-s";
    else if (Set && Force) First = u"-s", Second = u"-f";
    else if (In && Out) First = u"-i", Second = u"-o";
    if (First != NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_FLAG_CONFLICT, Driver1HiiHandle, u"drvcfg", First, Second);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  if (Result == SHELL_SUCCESS) {
    Language = Driver1Language (ParamPackageGetValue (Package, u"-l"));
    // No handle counts as capable, so that an import or export without one works on the database
    // as a whole and a plain "drvcfg" reaches the listing.
    BOOLEAN HiiCapable = Handles[0] == NULL || Driver1HasProtocol (Handles[0], &gEfiHiiConfigAccessProtocolGuid);
    if ((In || Out) && !HiiCapable) {
      ShellPrintHiiAt (-1, -1, NULL, CFG_UNSUPPORTED, Driver1HiiHandle, HandleIndexOf (Handles[0]));
      Result = SHELL_UNSUPPORTED;
    } else if (In || Out) {
      EFI_HII_DATABASE_PROTOCOL *Db = NULL;
      if (EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *) &gEfiHiiDatabaseProtocolGuid, NULL, (VOID **) &Db)) ||
          Db == NULL) {
        ShellPrintHiiAt (-1, -1, NULL, D1_PROTOCOL_REQUIRED, Driver1HiiHandle, u"drvcfg", u"EfiHiiDatabaseProtocol",
                         &gEfiHiiDatabaseProtocolGuid);
        Result = SHELL_NOT_FOUND;
      } else {
        // Export and Import print their own messages, and -i with -o was refused above, so a
        // single test picks the direction.
        Result = Out ? Export (Handles[0], OutFile, Db) : Import (Handles[0], InFile, Db);
      }
    } else if (!Set && !Validate && !Force && HiiCapable) {
      // Listing: the HII configurable handles, then the older protocols'.
      BOOLEAN Any = FALSE;
      if (Handles[0] != NULL) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_HII_LINE, Driver1HiiHandle, HandleIndexOf (Handles[0]));
        Any = TRUE;
      } else {
        EFI_HANDLE *Access = HandlesWithProtocol (&gEfiHiiConfigAccessProtocolGuid);
        for (EFI_HANDLE *Walk = Access; Walk != NULL && *Walk != NULL; Walk++) {
          ShellPrintHiiAt (-1, -1, NULL, CFG_HII_LINE, Driver1HiiHandle, HandleIndexOf (*Walk));
          Any = TRUE;
        }
        if (Access != NULL) PoolFree (Access);
        // All three operations are off, so this only prints the drivers and controllers that have
        // the older protocols.
        Result = DriverConfigurationRun (ParamPackageHasFlag (Package, u"-c"), FALSE, 0, FALSE, FALSE, NULL, NULL,
                                         NULL, Language);
        // Any answer but SHELL_NOT_FOUND means at least one such driver exists. Finding none is no
        // failure for a listing, so it is turned into success once Any has been settled.
        Any = Any || Result != SHELL_NOT_FOUND;
        if (Result == SHELL_NOT_FOUND) Result = SHELL_SUCCESS;
      }
      if (!Any) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_NONE_FOUND, Driver1HiiHandle);
      }
    } else {
      // Reached for -s, -v and -f, and for listing a named handle without HII config access. The
      // cast loses nothing, because DecimalText accepts at most 32 bits.
      Result = DriverConfigurationRun (ParamPackageHasFlag (Package, u"-c"), Force, (UINT32) DefaultType, Validate,
                                       Set, Handles[0], Handles[1], Handles[2], Language);
      if (Result == SHELL_NOT_FOUND && Handles[0] == NULL) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_NONE_FOUND, Driver1HiiHandle);
      }
      if (Result == SHELL_UNSUPPORTED) {
        ShellPrintHiiAt (-1, -1, NULL, CFG_UNSUPPORTED, Driver1HiiHandle, HandleIndexOf (Handles[0]));
      }
    }
  }
  if (Language != NULL) PoolFree (Language);
  ParamPackageFree (Package);
  return Result;
}
