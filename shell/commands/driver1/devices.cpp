// devices and devtree: the controllers with their relation counts, and
// the controller tree from the roots down.
#include "foundation/base/memory.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "foundation/debug/debug.h"
#include "protocol/driver_binding.h"
#include "protocol/driver_configuration.h"
#include "protocol/driver_diagnostics.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Lists controllers from the handle database in two ways: devices prints one row for each named
// handle that has a parent, child or driver relation, and devtree prints controllers indented
// beneath their parents. Both handlers begin with Driver1Start, which either supplies the argument
// package or ends the command with a status, and then share LanguageArgument for the language
// choice. Each handler brackets its queries with HandleRelationsIndexBegin and
// HandleRelationsIndexEnd, so a path that passes the first must also reach the second. Names,
// handle arrays and the language text are released by the code that obtained them.
enum : EFI_STRING_ID {
  DEVICES_HEAD = 50,
  DEVICES_LINE = 51,
  DEVICES_SFO = 52,
  DEVTREE_LINE = 81,
};

// The NULL entry ends each table, so new options go before it. ParamValue marks an option that
// takes the following text as its value.
const ParamItem kDevicesParams[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindEnd}};
const ParamItem kDevTreeParams[] = {{u"-d", ParamFlag}, {u"-l", ParamValue}, {NULL, ParamKindEnd}};

const EFI_SHELL_DEVICE_NAME_FLAGS kNameFlags = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;

// Whether any driver of List carries one of the protocols.
BOOLEAN AnyDriverHas (const EFI_HANDLE *List, UINTN Count, const EFI_GUID *First, const EFI_GUID *Second) {
  // A Count of zero gives FALSE without touching List, so a NULL array is acceptable as long as
  // its count is zero.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Driver1HasProtocol (List[Index], First) || (Second != NULL && Driver1HasProtocol (List[Index], Second))) {
      return TRUE;
    }
  }
  return FALSE;
}

// The "-l" check both commands make; FALSE when the command ends.
BOOLEAN LanguageArgument (const CHAR16 *Command, const ParamPackage *Package, CHAR8 **Language) {
  *Language = NULL;
  // Without -l the language stays NULL and the result is still TRUE. On success the caller owns
  // the converted language text and must free it.
  if (ParamPackageHasFlag (Package, u"-l")) {
    const CHAR16 *Value = ParamPackageGetValue (Package, u"-l");
    if (Value == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_MISSING_VALUE, Driver1HiiHandle, Command, u"-l");
      return FALSE;
    }
    *Language = Driver1Language (Value);
  }
  return TRUE;
}

}  // namespace

// The normal path never assigns Result, so the value Driver1Start stored becomes the exit status.
// Only the argument count check and a user break replace it.
SHELL_STATUS EFIAPI DevicesCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"devices", kDevicesParams, FALSE, &Package, &Result)) {
    return Result;
  }
  CHAR8 *Language = NULL;
  // A refused -l leaves Language NULL, so the package is the one thing to free here.
  if (!LanguageArgument (u"devices", Package, &Language)) {
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  // devices takes no operand. The count includes raw position 0, which is why devtree, with one
  // operand at position 1, tests against 2 instead.
  if (ParamPackageCount (Package) > 1) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"devices");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    BOOLEAN Sfo = ParamPackageHasFlag (Package, u"-sfo");
    if (Sfo) {
      ShellPrintHiiAt (-1, -1, Language, D1_SFO_HEADER, Driver1HiiHandle, u"devices");
    } else {
      ShellPrintHiiAt (-1, -1, Language, DEVICES_HEAD, Driver1HiiHandle);
    }
    // devices only reads the database: one snapshot serves every query.
    HandleRelationsIndexBegin ();
    EFI_HANDLE *All = HandlesWithProtocol (NULL);
    // The loop repeats the NULL test, so a failed query acts as an empty list if execution
    // continues past the assertion. A NULL handle ends the array.
    ASSERT_AS (All != NULL, "HandleList != ((void *) 0)");
    for (EFI_HANDLE *Walk = All; Walk != NULL && *Walk != NULL; Walk++) {
      CHAR16 *Name = Driver1DeviceName (*Walk, kNameFlags, Language);
      UINTN Children = Driver1ChildCount (*Walk);
      UINTN Parents = Driver1RelationCount (NULL, *Walk, HANDLE_REL_PARENT);
      UINTN DriverCount = 0;
      EFI_HANDLE *Drivers = NULL;
      // The count is forced to zero when the query fails, which keeps AnyDriverHas from reading an
      // array that was not filled.
      if (EFI_ERROR (HandlesByRelation (NULL, *Walk, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER,
                                        &DriverCount, &Drivers))) {
        DriverCount = 0;
      }
      // Having no parent takes precedence over having children: 0 parents and 3 children give R, 1
      // parent and 3 children give B, 1 parent and no children give D.
      CHAR16 Type = Parents == 0 ? u'R' : (Children != 0 ? u'B' : u'D');
      BOOLEAN Config = AnyDriverHas (Drivers, DriverCount, &gEfiDriverConfigurationProtocolGuid, NULL);
      BOOLEAN Diag = AnyDriverHas (Drivers, DriverCount, &gEfiDriverDiagnosticsProtocolGuid,
                                   &gEfiDriverDiagnostics2ProtocolGuid);
      // Handles without a name, or with no relation at all, produce no row. The counts are needed
      // for this test, so they are gathered before anything is printed.
      if (Name != NULL && (Parents != 0 || DriverCount != 0 || Children != 0)) {
        if (Sfo) {
          ShellPrintHiiAt (-1, -1, Language, DEVICES_SFO, Driver1HiiHandle, HandleIndexOf (*Walk), (UINTN) Type,
                           (UINTN) (Config ? u'Y' : u'N'), (UINTN) (Diag ? u'Y' : u'N'), Parents, DriverCount,
                           Children, Name);
        } else {
          ShellPrintHiiAt (-1, -1, Language, DEVICES_LINE, Driver1HiiHandle, HandleIndexOf (*Walk), (UINTN) Type,
                           (UINTN) (Config ? u'X' : u'-'), (UINTN) (Diag ? u'X' : u'-'), Parents, DriverCount,
                           Children, Name);
        }
      }
      if (Drivers != NULL) PoolFree (Drivers);
      if (Name != NULL) PoolFree (Name);
      // The break is tested after this handle's buffers are freed, and leaving the loop still runs
      // the cleanup and HandleRelationsIndexEnd below.
      if (ShellBreakRequested ()) {
        Result = SHELL_ABORTED;
        break;
      }
    }
    if (All != NULL) PoolFree (All);
    HandleRelationsIndexEnd ();
  }
  if (Language != NULL) PoolFree (Language);
  ParamPackageFree (Package);
  return Result;
}

// Prints Handle and then recurses into its children, so each parent line precedes its subtree.
// LineFormat is borrowed and passed unchanged to every level.
SHELL_STATUS DevTreeForHandle (EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN UseDevicePaths, UINTN Indent,
                               const CHAR16 *LineFormat) {
  ASSERT_AS (Handle != NULL, "TheHandle != ((void *) 0)");
  ASSERT_AS (LineFormat != NULL, "HiiString != ((void *) 0)");
  if (Handle == NULL || LineFormat == NULL) {
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellBreakRequested ()) {
    return SHELL_ABORTED;
  }
  // Driver and image handles are not controllers: they get no line, their children are not
  // visited, and the walk counts as successful.
  if (Driver1HasProtocol (Handle, &gEfiDriverBindingProtocolGuid) ||
      Driver1HasProtocol (Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  // StrSize already covers the message and its terminator in bytes. The extra 20 bytes hold ten
  // characters for the prefix; an Indent of 4 needs four of them, "%4s ".
  UINTN FormatSize = StrSize (LineFormat) + 20 + Indent * sizeof (CHAR16);
  CHAR16 *Format = (CHAR16 *) PoolAllocZeroed (FormatSize);
  if (Format == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Indent blanks, one more, then the message.
  UnicodeFormat (Format, FormatSize, u"%%%ds %s", Indent, LineFormat);
  CHAR16 *Name = Driver1DeviceName (
      Handle, UseDevicePaths ? EFI_DEVICE_NAME_USE_DEVICE_PATH : kNameFlags, Language);
  // The empty string fills the padded field that produces the indentation. The message's own
  // directives survived the first formatting pass and consume the handle number and name here.
  ShellPrintAt (-1, -1, Format, u"", HandleIndexOf (Handle), Name == NULL ? u"Unknown" : Name);
  PoolFree (Format);
  if (Name != NULL) PoolFree (Name);

  UINTN Count = 0;
  EFI_HANDLE *Children = NULL;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!EFI_ERROR (ChildControllerHandles (Handle, &Count, &Children))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // Each level moves two columns right: a root at 0, its children at 2, theirs at 4. Only
      // SHELL_ABORTED stops the siblings; otherwise the last child's status is returned.
      Result = DevTreeForHandle (Children[Index], Language, UseDevicePaths, Indent + 2, LineFormat);
      if (Result == SHELL_ABORTED) break;
    }
  }
  if (Children != NULL) PoolFree (Children);
  return Result;
}

SHELL_STATUS EFIAPI DevTreeCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"devtree", kDevTreeParams, FALSE, &Package, &Result)) {
    return Result;
  }
  CHAR8 *Language = NULL;
  if (!LanguageArgument (u"devtree", Package, &Language)) {
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN UseDevicePaths = ParamPackageHasFlag (Package, u"-d");
  CHAR16 *LineFormat = NULL;
  // Opened before the argument checks so that all branches below can share one exit, which closes
  // it.
  HandleRelationsIndexBegin ();
  if (ParamPackageCount (Package) > 2) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, u"devtree");
    Result = SHELL_INVALID_PARAMETER;
  } else if ((LineFormat = HiiStringFetch (Driver1HiiHandle, DEVTREE_LINE, Language)) == NULL) {
    Result = SHELL_OUT_OF_RESOURCES;
  } else if (ParamPackageGetRaw (Package, 1) != NULL) {
    const CHAR16 *Argument = ParamPackageGetRaw (Package, 1);
    EFI_HANDLE Handle = Driver1HandleArgument (Argument);
    if (Handle == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"devtree", Argument);
      Result = SHELL_INVALID_PARAMETER;
    } else {
      Result = DevTreeForHandle (Handle, Language, UseDevicePaths, 0, LineFormat);
    }
  } else {
    // Every root (a controller with a device path and no parent), by
    // handle number up to the first number without a handle.
    for (UINTN Number = 1; Result != SHELL_ABORTED; Number++) {
      EFI_HANDLE Handle = HandleAtIndex (Number);
      if (Handle == NULL) break;
      // Driver1HasProtocol comes first, so parent relations are only counted for handles that
      // carry a device path.
      if (Driver1HasProtocol (Handle, &gEfiDevicePathProtocolGuid) &&
          Driver1RelationCount (NULL, Handle, HANDLE_REL_PARENT) == 0) {
        Result = DevTreeForHandle (Handle, Language, UseDevicePaths, 0, LineFormat);
      }
    }
  }
  HandleRelationsIndexEnd ();
  if (LineFormat != NULL) PoolFree (LineFormat);
  if (Language != NULL) PoolFree (Language);
  ParamPackageFree (Package);
  return Result;
}
