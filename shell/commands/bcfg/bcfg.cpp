// bcfg's command line and the operations on the order list: dump, add,
// addp, addh, rm and mv, with the file-to-path and driver-image routines
// the edit operations share.
//
// Every change is made so that a failed write leaves the old option and the
// old order as they were: a new option is removed again when its number
// cannot be listed, and rm rewrites the order before it deletes the option.
#include "shell/commands/bcfg/bcfg.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/loaded_image.h"
#include "setup/loadoption/load_option.h"
#include "shell/commands/bcfg/bcfg_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

namespace {

// Turns one command line into a BcfgOperation and then runs the single operation it describes.
// BcfgCommandHandler reads the order variable before it looks at the operation words, because
// typed positions are checked against the list's length. Its word loop only fills in the
// operation, and a later word replaces the type set by an earlier one; variables are written only
// after the whole line has been accepted. The operation routines treat the order array as
// read-only, build a new array and write it whole. Option data and the mod family go to
// BcfgSetOptionData and BcfgModifyOption.
const ParamItem kBcfgParams[] = {
  {u"-v", ParamFlag},
  {u"-opt", ParamMaxValue},
  {NULL, ParamKindEnd},
};

BOOT_MANAGER_LOAD_OPTION_TYPE OptionTypeOf (BcfgTarget Target) {
  return Target == BcfgTargetBootOrder ? LoadOptionTypeBoot : LoadOptionTypeDriver;
}

// Compares without regard to case when a collation protocol is there, so RM matches rm. Without
// one the comparison is exact and only the lower-case words are recognised.
BOOLEAN WordIs (const CHAR16 *Word, const CHAR16 *Name) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation == NULL) {
    return StrCompare (Word, Name) == 0;
  }
  return Collation->StriColl (Collation, (CHAR16 *) Word, (CHAR16 *) Name) == 0;
}

// A hexadecimal argument; message 5 with it when it is none.
BOOLEAN HexArgument (const CHAR16 *Text, UINT64 *Value) {
  // The text is checked before it is parsed, and a parse error is refused as well. Digits are read
  // as hexadecimal, so 10 means 16.
  if (Text == NULL || !ShellIsNumberText (Text, TRUE, FALSE) || EFI_ERROR (ShellParseUint64 (Text, Value, TRUE, FALSE))) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", Text);
    return FALSE;
  }
  return TRUE;
}

// An operation word's arguments: Needed words must follow the word at
// Index, and the first is a position below OrderCount.  Prints the one
// message of a failure.
BOOLEAN PositionArgument (const ParamPackage *Package, UINTN Index, UINTN Needed, UINTN Count, UINTN OrderCount,
                          UINT64 *Position) {
  // Count includes the words before Index. With rm at index 2 and one word needed, a Count of 3
  // fails (2 + 1 >= 3) and a Count of 4 passes.
  if (Index + Needed >= Count) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_TOO_FEW, BcfgHiiHandle, u"bcfg");
    return FALSE;
  }
  if (!HexArgument (ParamPackageGetRaw (Package, Index + 1), Position)) {
    return FALSE;
  }
  // With an empty order list every position is refused here, so rm, mv and the mod words never
  // reach their routines without an entry to work on.
  if (*Position >= OrderCount) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_NUMBER_RANGE, BcfgHiiHandle, u"bcfg", OrderCount);
    return FALSE;
  }
  return TRUE;
}

// StrSize counts the terminator, so the copy is a complete string. The caller frees it with
// PoolFree, and NULL means the allocation failed.
CHAR16 *TextCopy (const CHAR16 *Text) { return (CHAR16 *) PoolAllocCopy (StrSize (Text), Text); }

}  // namespace

const CHAR16 *BcfgPrefix (BcfgTarget Target) { return Target == BcfgTargetBootOrder ? u"Boot" : u"Driver"; }
const CHAR16 *BcfgOrderName (BcfgTarget Target) {
  return Target == BcfgTargetBootOrder ? u"BootOrder" : u"DriverOrder";
}

// Reads a whole global variable into a pool buffer that the caller frees. On any failure the
// outputs stay NULL and 0, so there is nothing to free.
EFI_STATUS BcfgVariableRead (const CHAR16 *Name, UINT8 **Value, UINTN *Size) {
  *Value = NULL;
  *Size = 0;
  // A zero size with no buffer makes an existing variable answer EFI_BUFFER_TOO_SMALL and put its
  // real size in Probe.
  UINTN Probe = 0;
  EFI_STATUS Status = gRT->GetVariable ((CHAR16 *) Name, (EFI_GUID *) &gEfiGlobalVariableGuid, NULL, &Probe, NULL);
  // Too small is the only answer that gives a usable size. A plain success here would mean there
  // is no data to fetch, so it is turned into EFI_NOT_FOUND.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR (Status) ? Status : EFI_NOT_FOUND;
  }
  UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (Probe);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The variable can change between the two calls. If it has grown, this call fails and the buffer
  // is released instead of being returned half filled.
  Status = gRT->GetVariable ((CHAR16 *) Name, (EFI_GUID *) &gEfiGlobalVariableGuid, NULL, &Probe, Buffer);
  if (EFI_ERROR (Status)) {
    PoolFree (Buffer);
    return Status;
  }
  *Value = Buffer;
  *Size = Probe;
  return EFI_SUCCESS;
}

// A Size of 0 deletes the variable, as SetVariable defines it; the add and rm routines rely on
// this to remove an option.
EFI_STATUS BcfgVariableWrite (const CHAR16 *Name, const VOID *Value, UINTN Size) {
  return gRT->SetVariable ((CHAR16 *) Name, (EFI_GUID *) &gEfiGlobalVariableGuid,
                           EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                           Size, (VOID *) Value);
}

// Counts how a handle is tied to others, which addh uses to tell a device handle from a driver
// image. A query that fails counts as zero, whatever it left in the output.
VOID BcfgHandleRelations (EFI_HANDLE Handle, UINTN *Drivers, UINTN *Parents, UINTN *Children) {
  *Drivers = *Parents = *Children = 0;
  // Passing NULL for the handle buffer asks for the count alone, so there is nothing to free after
  // this query or the next.
  if (EFI_ERROR (HandlesByRelation (NULL, Handle, HANDLE_REL_DRIVER_BINDING | HANDLE_REL_DEVICE_DRIVER, Drivers, NULL))) {
    *Drivers = 0;
  }
  if (EFI_ERROR (HandlesByRelation (NULL, Handle, HANDLE_REL_PARENT, Parents, NULL))) {
    *Parents = 0;
  }
  EFI_HANDLE *List = NULL;
  if (EFI_ERROR (ChildControllerHandles (Handle, Children, &List))) {
    *Children = 0;
  }
  // Only the number of children matters here; the list that comes with it is released at once.
  if (List != NULL) {
    PoolFree (List);
  }
}

// Resolves a file name that must match exactly one file to a device path the caller frees. The
// file list is also handed to the caller, and it may be set even when the result is a failure, so
// it has to be freed on both paths.
SHELL_STATUS BcfgFileDevicePath (const CHAR16 *FileName, BOOLEAN HardDriveOnly, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                 EFI_SHELL_FILE_INFO **FileList) {
  *DevicePath = NULL;
  *FileList = NULL;
  EFI_STATUS Status = ShellFileListOpen (FileName, EFI_FILE_MODE_READ, FileList);
  if (EFI_ERROR (Status) || *FileList == NULL || IsListEmpty (&(*FileList)->Link)) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_CANNOT_OPEN, BcfgHiiHandle, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  LIST_NODE *First = GetFirstNode (&(*FileList)->Link);
  // The list is circular, so if the node after the first is not the head, the name matched more
  // than one file, as a wildcard can.
  if (!ListIsHead (&(*FileList)->Link, ListNextNode (&(*FileList)->Link, First))) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_MULTIPLE_FILES, BcfgHiiHandle, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *Entry = BASE_CR (First, EFI_SHELL_FILE_INFO, Link);
  // The list can hold an entry for a file that could not be opened, so the entry's own status is
  // checked as well as that of the call.
  if (EFI_ERROR (Entry->Status)) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_FILE_NOT_OPENED, BcfgHiiHandle, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Full =
      gEfiShellProtocol == NULL ? NULL : gEfiShellProtocol->GetDevicePathFromFilePath (Entry->FullName);
  if (Full == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_CONVERSION, BcfgHiiHandle, u"bcfg", Entry->FullName);
    return SHELL_UNSUPPORTED;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (HardDriveOnly) {
    EFI_DEVICE_PATH_PROTOCOL *Node = Full;
    // Skips the leading hardware nodes. A path of PCI root, PCI, SATA, hard drive and file is cut
    // to hard drive and file, a short form that firmware can match to the partition wherever the
    // disk is attached.
    while (!IsDevicePathEnd (Node) &&
           !(DevicePathType (Node) == MEDIA_DEVICE_PATH && DevicePathSubType (Node) == MEDIA_HARDDRIVE_DP)) {
      Node = DevicePathNextNode (Node);
    }
    // Reaching the end node means the file is not on a hard-drive partition, as with a network or
    // RAM disk path, so there is no short form to make.
    if (IsDevicePathEnd (Node)) {
      Result = SHELL_INVALID_PARAMETER;
    } else {
      *DevicePath = DevicePathDuplicate (Node);
    }
  } else {
    *DevicePath = DevicePathDuplicate (Full);
  }
  // The result was duplicated from Full or from a node inside it, so it stays valid after Full is
  // released.
  PoolFree (Full);
  // Result is tested first so that a path without a hard-drive node is not reported as an
  // allocation failure.
  if (Result == SHELL_SUCCESS && *DevicePath == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_ALLOCATION_FAILED, BcfgHiiHandle, u"bcfg");
    Result = SHELL_OUT_OF_RESOURCES;
  }
  return Result;
}

// Builds the full path of a loaded image by joining the path of the device it came from with its
// file path on that device. On success the caller owns the joined path; on failure it is NULL.
EFI_STATUS DriverImageDevicePath (EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  *DevicePath = NULL;
  EFI_LOADED_IMAGE_PROTOCOL *Image = NULL;
  EFI_STATUS Status = gBS->OpenProtocol (Handle, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, (VOID **) &Image,
                                         gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePathOfDevice = NULL;
  Status = gBS->OpenProtocol (Image->DeviceHandle, (EFI_GUID *) &gEfiDevicePathProtocolGuid,
                              (VOID **) &DevicePathOfDevice, gImageHandle, NULL, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR (Status)) {
    *DevicePath = DevicePathAppend (DevicePathOfDevice, Image->FilePath);
    // Status still holds the success of OpenProtocol at this point, so a failed append has to be
    // turned into an error explicitly.
    if (*DevicePath == NULL) {
      Status = EFI_OUT_OF_RESOURCES;
    }
    gBS->CloseProtocol (Image->DeviceHandle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, gImageHandle, NULL);
  }
  // Image is closed last because its DeviceHandle and FilePath are used up to this point.
  gBS->CloseProtocol (Handle, (EFI_GUID *) &gEfiLoadedImageProtocolGuid, gImageHandle, NULL);
  return Status;
}

// Prints one line for each listed option. An option that cannot be read or is malformed gets a
// message and is skipped, so the rest are still shown, but the command then ends with an error
// status.
SHELL_STATUS BcfgDumpOptions (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, BOOLEAN Verbose) {
  if (OrderCount == 0) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_OPTIONS, BcfgHiiHandle);
    return SHELL_SUCCESS;
  }
  UINTN Errors = 0;
  for (UINTN Position = 0; Position < OrderCount; Position++) {
    // Room for the longest name: Driver is 6 characters, the number 4 and the terminator 1, which
    // makes 11.
    CHAR16 Name[12];
    UnicodeFormat (Name, sizeof (Name), u"%s%04x", BcfgPrefix (Target), (UINTN) Order[Position]);
    UINT8 *Value = NULL;
    UINTN Size = 0;
    if (EFI_ERROR (BcfgVariableRead (Name, &Value, &Size))) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_READ_FAILED, BcfgHiiHandle, u"bcfg", Name);
      Errors++;
      continue;
    }
    // Written by anyone (an operating system too): the description must end
    // inside the value and every node of the path list be whole.
    BOOLEAN Corrupt = Size < 8;
    UINTN DescriptionSize = 0;
    UINT16 PathLength = 0;
    if (!Corrupt) {
      // The value starts with 4 bytes of attributes and 2 bytes of path length. The description
      // follows at offset 6, then the path list, and whatever remains is optional data.
      MemCopy (&PathLength, Value + 4, sizeof (PathLength));
      // The number of whole characters that fit after the fixed part. The smallest accepted value,
      // 8 bytes, gives (8 - 6) / 2 = 1, just enough for the terminator of an empty description.
      UINTN Units = (Size - 6) / 2;
      const CHAR16 *Description = (const CHAR16 *) (Value + 6);
      UINTN Length = StrnLenS (Description, Units);
      // StrnLenS returns the limit itself when it finds no terminator within it, so equality means
      // the description runs off the end of the value.
      Corrupt = Length == Units;
      DescriptionSize = (Length + 1) * sizeof (CHAR16);
    }
    if (!Corrupt) {
      // The subtraction cannot wrap: the terminator was found inside the value, so DescriptionSize
      // is at most Size - 6.
      Corrupt = PathLength > Size - 6 - DescriptionSize;
    }
    UINTN FirstPathSize = 0;
    LOAD_OPTION_REFUSAL Why = LOAD_OPTION_REFUSAL::None;
    // An empty path list is accepted and not checked. Otherwise the length test above must come
    // first, since this check reads PathLength bytes from the value.
    if (!Corrupt && PathLength != 0 && !LoadOptionPathCheck (Value + 6 + DescriptionSize, PathLength, &FirstPathSize, &Why)) {
      DEBUG ((DEBUG_INFO, "bcfg: %s: %a\n", Name, LoadOptionRefusalText (Why)));
      Corrupt = TRUE;
    }
    if (Corrupt) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_VARIABLE_CORRUPT, BcfgHiiHandle, u"bcfg", Name);
      PoolFree (Value);
      Errors++;
      continue;
    }
    // Stays NULL when the option has no path or the copy cannot be allocated; the option is still
    // listed.
    CHAR16 *PathText = NULL;
    if (PathLength != 0) {
      // A copy, so the nodes the converter reads are aligned.
      VOID *Path = PoolAllocCopy (PathLength, Value + 6 + DescriptionSize);
      if (Path != NULL) {
        PathText = DevicePathToText ((const EFI_DEVICE_PATH_PROTOCOL *) Path, TRUE, FALSE);
        PoolFree (Path);
      }
    }
    // Everything past this offset is optional data. With a 100-byte value, a 12-byte description
    // and a 60-byte path, FixedSize is 78, so the line shows Y and the verbose dump prints the
    // last 22 bytes.
    UINTN FixedSize = 6 + DescriptionSize + PathLength;
    ShellPrintHiiAt (-1, -1, NULL, BCFG_OPTION_LINE, BcfgHiiHandle, Position, Name, (const CHAR16 *) (Value + 6),
                     PathText, (UINTN) (FixedSize < Size ? u'Y' : u'N'));
    if (Verbose && FixedSize < Size) {
      PrintHexDump (2, 0, Size - FixedSize, Value + FixedSize);
    }
    if (PathText != NULL) {
      PoolFree (PathText);
    }
    PoolFree (Value);
  }
  return Errors != 0 ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

// Creates an option in three steps: find its device path, write it under a free number, then
// insert that number in the order. The returns before the number is chosen free what they hold
// themselves; later failures go through Done.
SHELL_STATUS BcfgAddOption (const BcfgOperation *Operation, UINTN OrderCount) {
  EFI_DEVICE_PATH_PROTOCOL *Path = NULL;
  EFI_SHELL_FILE_INFO *FileList = NULL;
  SHELL_STATUS Result = SHELL_SUCCESS;

  if (Operation->Type == BcfgTypeAddh) {
    if (Operation->HandleIndex == 0) {
      return SHELL_INVALID_PARAMETER;
    }
    EFI_HANDLE Handle = HandleAtIndex (Operation->HandleIndex);
    if (Handle == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", u"Handle Number");
      return SHELL_INVALID_PARAMETER;
    }
    UINTN Drivers, Parents, Children;
    BcfgHandleRelations (Handle, &Drivers, &Parents, &Children);
    // Any one relation is enough. A boot option needs a related handle with a device path, while a
    // driver option needs a handle with neither, whose path is then derived from its loaded image.
    BOOLEAN Related = Drivers != 0 || Parents != 0 || Children != 0;
    EFI_DEVICE_PATH_PROTOCOL *Own = NULL;
    BOOLEAN HasPath =
        !EFI_ERROR (gBS->HandleProtocol (Handle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, (VOID **) &Own)) &&
        Own != NULL;
    if (Operation->Target == BcfgTargetBootOrder) {
      if (!Related || !HasPath) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_DEVICE_PATH, BcfgHiiHandle, u"bcfg", Operation->HandleIndex);
        return SHELL_INVALID_PARAMETER;
      }
      // Own belongs to the handle's protocol, while Path is freed at Done, so a copy is needed.
      Path = DevicePathDuplicate (Own);
    } else {
      if (Related || HasPath) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", u"Handle Number");
        return SHELL_INVALID_PARAMETER;
      }
      if (EFI_ERROR (DriverImageDevicePath (Handle, &Path))) {
        return SHELL_NOT_FOUND;
      }
    }
    if (Path == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_ALLOCATION_FAILED, BcfgHiiHandle, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    // Only addp asks for the path shortened to start at the hard-drive node; add keeps the full
    // one.
    Result = BcfgFileDevicePath (Operation->FileName, Operation->Type == BcfgTypeAddp, &Path, &FileList);
    if (Result != SHELL_SUCCESS) {
      if (FileList != NULL) ShellFileListFree (&FileList);
      return Result;
    }
  }

  // The lowest number neither listed nor used otherwise: an unlisted
  // option (BootNext's target, one an operating system made) is kept.
  UINT16 Number = 0;
  // 0xFFFF is refused even when the search succeeds, so no option is created under that number.
  if (EFI_ERROR (BmFreeOptionNumber (OptionTypeOf (Operation->Target), &Number)) || Number == 0xFFFF) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_FREE_NUMBER, BcfgHiiHandle, u"bcfg");
    Result = SHELL_INVALID_PARAMETER;
    goto Done;
  }
  ShellPrintHiiAt (-1, -1, NULL, BCFG_TARGET, BcfgHiiHandle, (UINTN) Number);

  {
    // These variables live in a block of their own because C++ does not allow the goto above to
    // jump over their initialisation within the same scope.
    CHAR16 Name[40];
    UnicodeFormat (Name, sizeof (Name), u"%s%04x", BcfgPrefix (Operation->Target), (UINTN) Number);
    BOOT_MANAGER_LOAD_OPTION Option;
    EFI_STATUS Status = BmInitializeLoadOption (&Option, Number, OptionTypeOf (Operation->Target), LOAD_OPTION_ACTIVE,
                                                Operation->Description == NULL ? u"" : Operation->Description, Path,
                                                NULL, 0);
    if (!EFI_ERROR (Status)) {
      // The option is written before the order, so the order never names an option that does not
      // exist yet. Its memory is freed whether or not the write worked, and the write's status is
      // tested below.
      Status = BmWriteLoadOptionVariable (&Option);
      BmFreeLoadOption (&Option);
    }
    if (EFI_ERROR (Status)) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", Name);
      Result = SHELL_INVALID_PARAMETER;
      goto Done;
    }

    UINT16 *NewOrder = (UINT16 *) PoolAlloc ((OrderCount + 1) * sizeof (UINT16));
    if (NewOrder == NULL) {
      // Unlisted, the new option would only take a number: remove it.
      BcfgVariableWrite (Name, NULL, 0);
      ShellPrintHiiAt (-1, -1, NULL, BCFG_ALLOCATION_FAILED, BcfgHiiHandle, u"bcfg");
      Result = SHELL_OUT_OF_RESOURCES;
      goto Done;
    }
    UINTN Position = Operation->Number1;
    // Copies the old list and leaves a gap for the new number. With the order 3, 5, 8, Position 1
    // and Number 0 the result is 3, 0, 5, 8. The handler has capped Position at OrderCount, so the
    // number is placed exactly once and Index stays inside the old list, even an empty one.
    for (UINTN Index = 0, Out = 0; Out <= OrderCount; Out++) {
      NewOrder[Out] = (Out == Position) ? Number : Operation->Order[Index++];
    }
    Status = BcfgVariableWrite (BcfgOrderName (Operation->Target), NewOrder, (OrderCount + 1) * sizeof (UINT16));
    PoolFree (NewOrder);
    if (EFI_ERROR (Status)) {
      // The order still has its old contents, so removing the new option brings back the state
      // from before the command.
      BcfgVariableWrite (Name, NULL, 0);
      ShellPrintHiiAt (-1, -1, NULL, BCFG_WRITE_FAILED, BcfgHiiHandle, u"bcfg", BcfgOrderName (Operation->Target));
      Result = SHELL_INVALID_PARAMETER;
      goto Done;
    }
    ConsoleFormatPrint (u"bcfg: Add %s as %x\n", Name, Position);
  }

Done:
  // Reached on success too: the option variable has its own stored bytes, so neither the path nor
  // the file list is needed any more.
  if (Path != NULL) PoolFree (Path);
  if (FileList != NULL) ShellFileListFree (&FileList);
  return Result;
}

// Position must be below OrderCount, which the handler has checked; the list therefore has at
// least one entry.
SHELL_STATUS BcfgRemoveOption (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, UINT16 Position) {
  CHAR16 Name[12];
  UnicodeFormat (Name, sizeof (Name), u"%s%04x", BcfgPrefix (Target), (UINTN) Order[Position]);
  // One entry more than will be used, which keeps the allocation from being empty when the last
  // option is removed.
  UINT16 *NewOrder = (UINT16 *) PoolAllocZeroed (OrderCount * sizeof (UINT16));
  if (NewOrder == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_WRITE_FAILED, BcfgHiiHandle, u"bcfg", BcfgOrderName (Target));
    return SHELL_INVALID_PARAMETER;
  }
  // Index walks the old list and Out the new one, so the entries after the gap close up: 3, 5, 8
  // without position 1 becomes 3, 8.
  for (UINTN Index = 0, Out = 0; Index < OrderCount; Index++) {
    if (Index != Position) {
      NewOrder[Out++] = Order[Index];
    }
  }
  // The order first: a failure leaves both as they were, and the order
  // never lists a deleted option.
  SHELL_STATUS Result = SHELL_SUCCESS;
  // Removing the only entry makes the size 0, which deletes the order variable itself.
  if (EFI_ERROR (BcfgVariableWrite (BcfgOrderName (Target), NewOrder, (OrderCount - 1) * sizeof (UINT16)))) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_WRITE_FAILED, BcfgHiiHandle, u"bcfg", BcfgOrderName (Target));
    Result = SHELL_INVALID_PARAMETER;
  } else if (EFI_ERROR (BcfgVariableWrite (Name, NULL, 0))) {
    (VOID) BcfgVariableWrite (BcfgOrderName (Target), Order, OrderCount * sizeof (UINT16));
    // The option could not be deleted, so the old order has just been written back to keep it
    // listed. The message names the option, because that is the write that failed.
    ShellPrintHiiAt (-1, -1, NULL, BCFG_WRITE_FAILED, BcfgHiiHandle, u"bcfg", Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  PoolFree (NewOrder);
  return Result;
}

// Moves one entry by shifting those between the two positions by one place. Both positions must be
// below OrderCount. Only the order is written; the options keep their numbers.
SHELL_STATUS BcfgMoveOption (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, UINT16 From, UINT16 To) {
  UINT16 *NewOrder = (UINT16 *) PoolAllocCopy (OrderCount * sizeof (UINT16), Order);
  if (NewOrder == NULL) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Saved first because the shift overwrites this slot.
  UINT16 Moved = NewOrder[From];
  // The direction of the shift depends on the direction of the move, so that no entry is
  // overwritten before it is copied. From 3, 5, 8, 9, moving 0 to 2 gives 5, 8, 3, 9, and moving 2
  // to 0 gives 8, 3, 5, 9.
  if (From < To) {
    for (UINTN Index = From; Index < To; Index++) NewOrder[Index] = NewOrder[Index + 1];
  } else {
    for (UINTN Index = From; Index > To; Index--) NewOrder[Index] = NewOrder[Index - 1];
  }
  NewOrder[To] = Moved;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR (BcfgVariableWrite (BcfgOrderName (Target), NewOrder, OrderCount * sizeof (UINT16)))) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_WRITE_FAILED, BcfgHiiHandle, u"bcfg", BcfgOrderName (Target));
    Result = SHELL_INVALID_PARAMETER;
  }
  PoolFree (NewOrder);
  return Result;
}

// Runs in stages: parse the flags, pick the target, read its order, walk the operation words, then
// dispatch. Once the package exists, every exit goes through Done, which frees whatever was
// collected.
SHELL_STATUS EFIAPI BcfgCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibRefresh ();
  ASSERT_EFI_ERROR (Status);
  Status = CommandLibInit ();
  ASSERT_EFI_ERROR (Status);

  ParamPackage *Package = NULL;
  CHAR16 *Problem = NULL;
  Status = ParamPackageParse (kBcfgParams, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR (Status)) {
    // This status comes with the offending word in Problem, which has to be freed here once it has
    // been printed.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_UNKNOWN_FLAG, BcfgHiiHandle, u"bcfg", Problem);
      PoolFree (Problem);
    } else if (Status == EFI_OUT_OF_RESOURCES) {
      return SHELL_OUT_OF_RESOURCES;
    } else {
      ASSERT_AS (FALSE, "FALSE");
    }
    return SHELL_INVALID_PARAMETER;
  }

  // The Max values mean that nothing has been chosen yet, and the NULL pointers let Done tell what
  // was allocated.
  BcfgOperation Operation = {BcfgTargetMax, BcfgTypeMax, 0, 0, 0, NULL, NULL, NULL, NULL};
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Count = ParamPackageCount (Package);
  UINTN OrderCount = 0;

  // Set before the word loop because -opt is a flag with a value and not an operation word, so the
  // loop would not find it.
  if (ParamPackageHasFlag (Package, u"-opt")) {
    Operation.Type = BcfgTypeOpt;
    Operation.OptData = ParamPackageGetValue (Package, u"-opt");
    if (Operation.OptData == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_MISSING_VALUE, BcfgHiiHandle, u"bcfg", u"-opt");
      Result = SHELL_INVALID_PARAMETER;
      goto Done;
    }
  }
  // Word 0 is the command, word 1 the target and word 2 the operation. With -opt the flag stands
  // for the operation, so two words are enough.
  if (Count < 3 && !(Operation.Type == BcfgTypeOpt && Count >= 2)) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_TOO_FEW, BcfgHiiHandle, u"bcfg");
    Result = SHELL_INVALID_PARAMETER;
    goto Done;
  }
  {
    const CHAR16 *TargetWord = ParamPackageGetRaw (Package, 1);
    if (WordIs (TargetWord, u"driver")) {
      Operation.Target = BcfgTargetDriverOrder;
    } else if (WordIs (TargetWord, u"boot")) {
      Operation.Target = BcfgTargetBootOrder;
    } else {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_TARGET, BcfgHiiHandle, u"bcfg");
      Result = SHELL_INVALID_PARAMETER;
      goto Done;
    }
  }
  {
    // The order list: a size probe, then a zeroed buffer with room to spare.
    UINTN Size = 0;
    // If the variable does not exist, Order stays NULL and OrderCount 0. That is an empty list and
    // not an error, so add can still create the first option.
    Status = gRT->GetVariable ((CHAR16 *) BcfgOrderName (Operation.Target), (EFI_GUID *) &gEfiGlobalVariableGuid,
                               NULL, &Size, NULL);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Operation.Order = (UINT16 *) PoolAllocZeroed (Size + 8);
      if (Operation.Order == NULL) {
        Result = SHELL_OUT_OF_RESOURCES;
        goto Done;
      }
      Status = gRT->GetVariable ((CHAR16 *) BcfgOrderName (Operation.Target), (EFI_GUID *) &gEfiGlobalVariableGuid,
                                 NULL, &Size, Operation.Order);
      // Only whole entries count: a 7-byte variable gives 3. If the second read fails, the list is
      // treated as empty.
      OrderCount = EFI_ERROR (Status) ? 0 : Size / sizeof (UINT16);
    }
  }

  // Each branch moves Index past its word and that word's arguments. An error either breaks out or
  // sets Result, which ends the loop.
  for (UINTN Index = 2; Index < Count && Result == SHELL_SUCCESS;) {
    const CHAR16 *Word = ParamPackageGetRaw (Package, Index);
    UINT64 Value = 0;
    UINT64 Value2 = 0;
    if (WordIs (Word, u"dump")) {
      Operation.Type = BcfgTypeDump;
      // dump must be the only operation word; the command, the target and dump already make three.
      if (Count > 3) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_TOO_MANY, BcfgHiiHandle, u"bcfg");
        Result = SHELL_INVALID_PARAMETER;
      }
      Index += 1;
      continue;
    }
    // Tested after the dump branch, so -v is accepted with dump and refused with any other word.
    if (ParamPackageHasFlag (Package, u"-v")) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", u"-v (without dump)");
      Result = SHELL_INVALID_PARAMETER;
      break;
    }
    if (WordIs (Word, u"add") || WordIs (Word, u"addp") || WordIs (Word, u"addh")) {
      Operation.Type = WordIs (Word, u"add") ? BcfgTypeAdd : WordIs (Word, u"addp") ? BcfgTypeAddp : BcfgTypeAddh;
      // Three arguments must follow: position, file or handle, and description. With add at index
      // 2, Count has to be at least 6.
      if (Index + 3 >= Count) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_TOO_FEW, BcfgHiiHandle, u"bcfg");
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      if (!HexArgument (ParamPackageGetRaw (Package, Index + 1), &Value)) {
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      // A position past the end means append. With 3 options listed, a position of 9 becomes 3,
      // the slot just after the last entry.
      Operation.Number1 = (UINT16) (Value > OrderCount ? OrderCount : Value);
      if (Operation.Type == BcfgTypeAddh) {
        if (!HexArgument (ParamPackageGetRaw (Package, Index + 2), &Value2)) {
          Result = SHELL_INVALID_PARAMETER;
          break;
        }
        Operation.HandleIndex = (UINTN) Value2;
      } else {
        // The same line can hold more than one operation, so a name kept from an earlier one is
        // freed before it is replaced.
        if (Operation.FileName != NULL) PoolFree (Operation.FileName);
        Operation.FileName = TextCopy (ParamPackageGetRaw (Package, Index + 2));
      }
      if (Operation.Description != NULL) PoolFree (Operation.Description);
      Operation.Description = TextCopy (ParamPackageGetRaw (Package, Index + 3));
      // addh has no file name, so a NULL FileName counts as a failed copy only for add and addp.
      if (Operation.Description == NULL || (Operation.Type != BcfgTypeAddh && Operation.FileName == NULL)) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      Index += 4;
    } else if (WordIs (Word, u"rm")) {
      Operation.Type = BcfgTypeRm;
      if (!PositionArgument (Package, Index, 1, Count, OrderCount, &Value)) {
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      Operation.Number1 = (UINT16) Value;
      Index += 2;
    } else if (WordIs (Word, u"mv")) {
      Operation.Type = BcfgTypeMv;
      if (!PositionArgument (Package, Index, 2, Count, OrderCount, &Value)) {
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      if (!HexArgument (ParamPackageGetRaw (Package, Index + 2), &Value2)) {
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      // The second position gets the same range check as the first, and a move onto itself is
      // refused because it would change nothing.
      if (Value2 == Value || Value2 >= OrderCount) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_NUMBER_RANGE, BcfgHiiHandle, u"bcfg", OrderCount);
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      Operation.Number1 = (UINT16) Value;
      Operation.Number2 = (UINT16) Value2;
      Index += 3;
    } else if (WordIs (Word, u"mod") || WordIs (Word, u"modf") || WordIs (Word, u"modp") || WordIs (Word, u"modh")) {
      Operation.Type = WordIs (Word, u"mod")    ? BcfgTypeMod
                       : WordIs (Word, u"modf") ? BcfgTypeModf
                       : WordIs (Word, u"modp") ? BcfgTypeModp
                                                : BcfgTypeModh;
      if (!PositionArgument (Package, Index, 2, Count, OrderCount, &Value)) {
        Result = SHELL_INVALID_PARAMETER;
        break;
      }
      Operation.Number1 = (UINT16) Value;
      const CHAR16 *Argument = ParamPackageGetRaw (Package, Index + 2);
      // The third word depends on the operation: mod takes a new description, modh a handle
      // number, and modf and modp a file name.
      if (Operation.Type == BcfgTypeMod) {
        if (Operation.Description != NULL) PoolFree (Operation.Description);
        Operation.Description = TextCopy (Argument);
      } else if (Operation.Type == BcfgTypeModh) {
        if (!HexArgument (Argument, &Value2)) {
          Result = SHELL_INVALID_PARAMETER;
          break;
        }
        Operation.HandleIndex = (UINTN) Value2;
      } else {
        if (Operation.FileName != NULL) PoolFree (Operation.FileName);
        Operation.FileName = TextCopy (Argument);
      }
      Index += 3;
    } else {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", Word);
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  // Every refusal in the loop has left its result here, so a bad word late in the line stops the
  // operation before any variable is touched.
  if (Result != SHELL_SUCCESS) {
    goto Done;
  }

  // Type is whatever the last operation word set, or BcfgTypeOpt when -opt came without one.
  switch (Operation.Type) {
    case BcfgTypeDump:
      Result = BcfgDumpOptions (Operation.Target, Operation.Order, OrderCount, ParamPackageHasFlag (Package, u"-v"));
      break;
    case BcfgTypeAdd:
    case BcfgTypeAddp:
    case BcfgTypeAddh:
      Result = BcfgAddOption (&Operation, OrderCount);
      break;
    case BcfgTypeRm:
      Result = BcfgRemoveOption (Operation.Target, Operation.Order, OrderCount, Operation.Number1);
      break;
    case BcfgTypeMv:
      Result = BcfgMoveOption (Operation.Target, Operation.Order, OrderCount, Operation.Number1, Operation.Number2);
      break;
    case BcfgTypeOpt:
      Result = BcfgSetOptionData (Operation.Target, Operation.Order, OrderCount, Operation.OptData);
      break;
    case BcfgTypeMod:
    case BcfgTypeModf:
    case BcfgTypeModp:
    case BcfgTypeModh:
      Result = BcfgModifyOption (&Operation, OrderCount);
      break;
    default:
      break;
  }

Done:
  // The package goes last of all uses: the switch above still reads the -v flag from it.
  ParamPackageFree (Package);
  if (Operation.FileName != NULL) PoolFree (Operation.FileName);
  if (Operation.Description != NULL) PoolFree (Operation.Description);
  if (Operation.Order != NULL) PoolFree (Operation.Order);
  return Result;
}
