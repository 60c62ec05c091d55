// bcfg's edits of an existing option: the mod words replace its
// description or device path, "-opt" replaces its optional data or adds a
// hot key (Key####) that starts it.  An option is written only once all its
// new content is assembled, so a failure leaves it as it was.
#include "foundation/base/memory.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "setup/loadoption/load_option.h"
#include "shell/commands/bcfg/bcfg.h"
#include "shell/commands/bcfg/bcfg_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_param.h"

namespace {

// The two scanners walk the "-opt" text in place: NextSpace finds the end of the current word and
// SkipSpaces the start of the next. Neither moves past the terminator, so SkipSpaces (NextSpace
// (Walker)) on the last word yields an empty text rather than running off the end. Only u' '
// separates words; a tab counts as part of one.
const CHAR16 *SkipSpaces (const CHAR16 *Text) {
  while (*Text == u' ') Text++;
  return Text;
}

// Callers look at the character this stops on: a space means that more text follows, 0 that the
// word was the last.
const CHAR16 *NextSpace (const CHAR16 *Text) {
  while (*Text != 0 && *Text != u' ') Text++;
  return Text;
}

// Message 5 with the text from Text on.
SHELL_STATUS InvalidFrom (const CHAR16 *Text) {
  ShellPrintHiiAt (-1, -1, NULL, BCFG_INVALID_ARGUMENT, BcfgHiiHandle, u"bcfg", Text);
  // Handed back so a parser can refuse and return in one statement; BcfgModifyOption drops it
  // where it answers SHELL_NOT_FOUND instead.
  return SHELL_INVALID_PARAMETER;
}

// Replaces the optional data of the option named Name with Data.
SHELL_STATUS ReplaceOptionalData (const CHAR16 *Name, const VOID *Data, UINTN DataSize) {
  UINT8 *Old = NULL;
  UINTN OldSize = 0;
  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  UINTN DescriptionSize = 0;
  UINTN FirstPathSize = 0;
  LOAD_OPTION_REFUSAL Why;
  // The value is checked before any offset is taken from it, since the sizes used below come out
  // of the stored bytes themselves.
  if (!EFI_ERROR (BcfgVariableRead (Name, &Old, &OldSize)) &&
      LoadOptionValueCheck (Old, OldSize, &DescriptionSize, &FirstPathSize, &Why)) {
    UINT16 PathLength;
    // A stored option starts with 4 bytes of attributes and the 2-byte length of its path list,
    // then the description, the paths and the optional data. Everything before the optional data
    // is kept: a 12-byte description and 40 bytes of paths give Fixed = 6 + 12 + 40 = 58, and the
    // new data starts at byte 58.
    MemCopy (&PathLength, Old + 4, sizeof (PathLength));
    UINTN Fixed = 6 + DescriptionSize + PathLength;
    UINT8 *New = (UINT8 *) PoolAlloc (Fixed + DataSize);
    if (New != NULL) {
      MemCopy (New, Old, Fixed);
      // With DataSize 0 the option is written without optional data, which is how an empty file
      // clears it.
      if (DataSize != 0) MemCopy (New + Fixed, Data, DataSize);
      if (!EFI_ERROR (BcfgVariableWrite (Name, New, Fixed + DataSize))) {
        Result = SHELL_SUCCESS;
      }
      PoolFree (New);
    }
  }
  if (Old != NULL) PoolFree (Old);
  if (Result != SHELL_SUCCESS) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", Name);
  }
  return Result;
}

}  // namespace

// Works in two stages: first the new device path is built from a handle or a file, then the option
// is read, one field is swapped and the whole is written back. Number1 is a position in Order, not
// an option number: with Order = {3, 0}, position 0 edits Boot0003.
SHELL_STATUS BcfgModifyOption (const BcfgOperation *Operation, UINTN OrderCount) {
  if ((Operation->Type == BcfgTypeMod && Operation->Description == NULL) ||
      ((Operation->Type == BcfgTypeModf || Operation->Type == BcfgTypeModp) && Operation->FileName == NULL) ||
      (Operation->Type == BcfgTypeModh && Operation->HandleIndex == 0)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *NewPath = NULL;
  EFI_SHELL_FILE_INFO *FileList = NULL;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Operation->Type == BcfgTypeModh) {
    EFI_HANDLE Handle = HandleAtIndex (Operation->HandleIndex);
    if (Handle == NULL) {
      return InvalidFrom (u"Handle Number");
    }
    UINTN Drivers, Parents, Children;
    // A handle with any relation or a device path of its own is taken as a controller, one with
    // none of these as a driver image. Boot options accept only the first kind and driver options
    // only the second.
    BcfgHandleRelations (Handle, &Drivers, &Parents, &Children);
    EFI_DEVICE_PATH_PROTOCOL *Own = NULL;
    BOOLEAN HasPath =
        !EFI_ERROR (gBS->HandleProtocol (Handle, (EFI_GUID *) &gEfiDevicePathProtocolGuid, (VOID **) &Own)) &&
        Own != NULL;
    if (Drivers != 0 || Parents != 0 || Children != 0 || HasPath) {
      if (Operation->Target == BcfgTargetDriverOrder) {
        InvalidFrom (u"Handle should point to driver image.");
        return SHELL_NOT_FOUND;
      }
      // The path found on the handle still belongs to the handle, while NewPath ends up freed here
      // or with the option, so it has to be a copy.
      NewPath = HasPath ? DevicePathDuplicate (Own) : NULL;
    } else {
      if (Operation->Target == BcfgTargetBootOrder) {
        InvalidFrom (u"Handle should point to controller.");
        return SHELL_NOT_FOUND;
      }
      if (EFI_ERROR (DriverImageDevicePath (Handle, &NewPath))) {
        return SHELL_NOT_FOUND;
      }
    }
  } else if (Operation->Type != BcfgTypeMod) {
    // modp takes the path from the hard-drive node on, modf the full one. A file list can come
    // back even with a failure, hence the free before the early return.
    Result = BcfgFileDevicePath (Operation->FileName, Operation->Type == BcfgTypeModp, &NewPath, &FileList);
    if (Result != SHELL_SUCCESS) {
      if (FileList != NULL) ShellFileListFree (&FileList);
      return Result;
    }
  }

  CHAR16 Name[40];
  UnicodeFormat (Name, sizeof (Name), u"%s%04x", BcfgPrefix (Operation->Target),
                 (UINTN) Operation->Order[Operation->Number1]);
  BOOT_MANAGER_LOAD_OPTION Option;
  if (EFI_ERROR (BmReadLoadOptionVariable (Name, &Option))) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_NO_OPTIONS, BcfgHiiHandle);
    Result = SHELL_NOT_FOUND;
  } else {
    BOOLEAN Ready = TRUE;
    if (Operation->Type == BcfgTypeMod) {
      CHAR16 *Copy = (CHAR16 *) PoolAllocCopy (StrSize (Operation->Description), Operation->Description);
      // The old description is released only once the copy exists; if the copy fails, Option still
      // owns a valid text for BmFreeLoadOption to free.
      Ready = Copy != NULL;
      if (Ready) {
        PoolFree (Option.Description);
        Option.Description = Copy;
      }
    } else {
      PoolFree (Option.FilePath);
      Option.FilePath = NewPath;
      // Option owns the path from here on. Clearing NewPath keeps the cleanup at the end from
      // freeing it a second time; it is still set there only when the option could not be read.
      NewPath = NULL;
    }
    if (!Ready || EFI_ERROR (BmWriteLoadOptionVariable (&Option))) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", Name);
      Result = SHELL_INVALID_PARAMETER;
    }
    BmFreeLoadOption (&Option);
  }
  if (NewPath != NULL) PoolFree (NewPath);
  if (FileList != NULL) ShellFileListFree (&FileList);
  return Result;
}

// Takes everything after "-opt" as one text: a position, then one of three forms. A quoted text is
// a file name if such a file exists and literal data otherwise; a single unquoted word must be an
// existing file; several unquoted words are a hot key. So 0 0x40000000 0xB 0 goes to
// BcfgAddKeyOption.
SHELL_STATUS BcfgSetOptionData (BcfgTarget Target, const UINT16 *Order, UINTN OrderCount, const CHAR16 *OptionText) {
  const CHAR16 *Walker = SkipSpaces (OptionText);
  UINT64 Position = 0;
  const CHAR16 *AfterNumber = NextSpace (Walker);
  // The position needs a space after it, so a number standing alone is refused. Comparing with
  // OrderCount keeps Order[Position] in bounds and refuses every position when the list is empty.
  if (EFI_ERROR (ShellParseUint64 (Walker, &Position, TRUE, TRUE)) || Position > 0xFFFF || *AfterNumber != u' ' ||
      Position >= OrderCount) {
    return InvalidFrom (u"Option Index");
  }
  const CHAR16 *Rest = SkipSpaces (AfterNumber);

  CHAR16 *FileName = NULL;
  CHAR16 *Quoted = NULL;
  if (*Rest == u'"') {
    const CHAR16 *Close = Rest + 1;
    while (*Close != 0 && *Close != u'"') Close++;
    // The closing quote must be the last character, so "abc" x is refused as a whole.
    if (*Close != u'"' || Close[1] != 0) {
      return InvalidFrom (Rest);
    }
    UINTN Units = (UINTN) (Close - (Rest + 1));
    // One zeroed unit more than the text serves as terminator: "abc" has Units = 3 and takes 8
    // bytes.
    Quoted = (CHAR16 *) PoolAllocZeroed ((Units + 1) * sizeof (CHAR16));
    if (Quoted == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_ALLOCATION_FAILED, BcfgHiiHandle, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    MemCopy (Quoted, Rest + 1, Units * sizeof (CHAR16));
    if (!EFI_ERROR (ShellPathExists (Quoted))) {
      FileName = Quoted;
      // Exactly one of FileName and Quoted stays set past this branch; the code below picks the
      // source by FileName and frees just that one.
      Quoted = NULL;
    }
  } else if (*NextSpace (Rest) == 0) {
    if (EFI_ERROR (ShellPathExists (Rest))) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_FILE_NOT_FOUND, BcfgHiiHandle, u"bcfg", Rest);
      return SHELL_INVALID_PARAMETER;
    }
    FileName = (CHAR16 *) PoolAllocCopy (StrSize (Rest), Rest);
    if (FileName == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_ALLOCATION_FAILED, BcfgHiiHandle, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    return BcfgAddKeyOption (Target, Order, (UINTN) Position, Rest);
  }

  // Room for the longest name: "Driver", four hex digits and the terminator make 11 units.
  CHAR16 Name[12];
  UnicodeFormat (Name, sizeof (Name), u"%s%04x", BcfgPrefix (Target), (UINTN) Order[Position]);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (FileName != NULL) {
    SHELL_FILE_HANDLE File = NULL;
    UINT64 FileSize = 0;
    // The buffer is asked for with one byte more than the file, so an empty file still requests a
    // nonzero size.
    UINT8 *Data = NULL;
    if (EFI_ERROR (ShellFileOpenByName (FileName, &File, EFI_FILE_MODE_READ, 0)) ||
        EFI_ERROR (ShellFileGetSize (File, &FileSize)) || FileSize > 0xFFFFFFFF) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", Name);
      Result = SHELL_INVALID_PARAMETER;
    } else if ((Data = (UINT8 *) PoolAllocZeroed ((UINTN) FileSize + 1)) == NULL) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_MEM_NOT_AVAILABLE, BcfgHiiHandle, u"bcfg");
      Result = SHELL_OUT_OF_RESOURCES;
    } else {
      UINTN ReadSize = (UINTN) FileSize;
      // A short read counts as a failure, so a partly read file never replaces the old data.
      if (EFI_ERROR (ShellFileRead (File, &ReadSize, Data)) || ReadSize != FileSize) {
        ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", Name);
        Result = SHELL_INVALID_PARAMETER;
      } else {
        Result = ReplaceOptionalData (Name, Data, (UINTN) FileSize);
      }
    }
    if (File != NULL) ShellFileClose (&File);
    if (Data != NULL) PoolFree (Data);
    PoolFree (FileName);
  } else {
    // StrSize counts the terminator, so "abc" is stored as 8 bytes.
    Result = ReplaceOptionalData (Name, Quoted, StrSize (Quoted));
    PoolFree (Quoted);
  }
  return Result;
}

// Builds a complete key record in memory and stores it under the first free Key#### name. All
// words are parsed before a variable is touched, so a malformed key leaves nothing behind.
SHELL_STATUS BcfgAddKeyOption (BcfgTarget Target, const UINT16 *Order, UINTN Position, const CHAR16 *Text) {
  if (Target == BcfgTargetDriverOrder) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_HOT_KEY_BOOT_ONLY, BcfgHiiHandle, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Walker = Text;
  UINT64 KeyData = 0;
  if (EFI_ERROR (ShellParseUint64 (Walker, &KeyData, FALSE, TRUE)) || KeyData > 0xFFFFFFFF ||
      *NextSpace (Walker) != u' ') {
    return InvalidFrom (Walker);
  }
  // The top two bits of KeyData hold the number of keys, 0 to 3: 0x40000000 gives 1 and 0x80000000
  // gives 2. Each key adds 4 bytes after the head.
  UINTN KeyCount = EFI_KEY_OPTION_INPUT_KEY_COUNT ((UINT32) KeyData);
  UINTN RecordSize = sizeof (EFI_KEY_OPTION_HEAD) + 4 * KeyCount;
  UINT8 *Record = (UINT8 *) PoolAllocZeroed (RecordSize);
  if (Record == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_MEM_NOT_AVAILABLE, BcfgHiiHandle, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_KEY_OPTION_HEAD Head = {(UINT32) KeyData, 0, 0};
  Walker = SkipSpaces (NextSpace (Walker));
  // Each round takes a scan code and a character. The scan code must be followed by a space, while
  // the character may end the text. For 0x80000000 0xB 0 the second round starts at the
  // terminator, finds no space there and is refused.
  for (UINTN Key = 0; Key < KeyCount; Key++) {
    UINT64 ScanCode = 0;
    UINT64 Unicode = 0;
    if (EFI_ERROR (ShellParseUint64 (Walker, &ScanCode, FALSE, TRUE)) || ScanCode > 0xFFFF ||
        *NextSpace (Walker) != u' ') {
      PoolFree (Record);
      return InvalidFrom (Walker);
    }
    Walker = SkipSpaces (NextSpace (Walker));
    if (EFI_ERROR (ShellParseUint64 (Walker, &Unicode, FALSE, TRUE)) || Unicode > 0xFFFF) {
      PoolFree (Record);
      return InvalidFrom (Walker);
    }
    Walker = SkipSpaces (NextSpace (Walker));
    UINT16 Slot[2] = {(UINT16) ScanCode, (UINT16) Unicode};
    // The scan code comes first in the slot, then the character, 2 bytes each; key 1 starts 4
    // bytes after key 0.
    MemCopy (Record + sizeof (Head) + 4 * Key, Slot, sizeof (Slot));
  }

  // The hot key names the boot option by number and by the CRC32 of its
  // whole value, so it stops working when the option changes.
  Head.BootOption = Order[Position];
  CHAR16 Name[12];
  UnicodeFormat (Name, sizeof (Name), u"Boot%04x", (UINTN) Head.BootOption);
  UINT8 *Option = NULL;
  UINTN OptionSize = 0;
  // The CRC covers the value as stored now, optional data included, so a hot key belongs after the
  // last edit of its option.
  if (!EFI_ERROR (BcfgVariableRead (Name, &Option, &OptionSize))) {
    UINT32 Crc = 0;
    if (!EFI_ERROR (gBS->CalculateCrc32 (Option, OptionSize, &Crc))) {
      Head.BootOptionCrc = Crc;
    }
    PoolFree (Option);
  }
  MemCopy (Record, &Head, sizeof (Head));

  SHELL_STATUS Result = SHELL_INVALID_PARAMETER;
  BOOLEAN Written = FALSE;
  // Number is wider than 16 bits so that it can reach 0x10000 and end the loop; a UINT16 would
  // wrap to 0.
  for (UINTN Number = 0; Number <= 0xFFFF && !Written; Number++) {
    CHAR16 KeyName[12];
    UnicodeFormat (KeyName, sizeof (KeyName), u"Key%04x", Number);
    VOID *Existing = NULL;
    UINTN ExistingSize = 0;
    EFI_STATUS Status = VariableReadAlloc (KeyName, &gEfiGlobalVariableGuid, &Existing, &ExistingSize);
    if (Existing != NULL) PoolFree (Existing);
    // Only EFI_NOT_FOUND marks a number as free. A variable that exists but fails to read also
    // counts as used and is not overwritten.
    if (Status != EFI_NOT_FOUND) {
      continue;
    }
    // Set before the write because it means that a free number was found. A failed write thus ends
    // the search with its own message, and the one for used-up numbers appears only after all
    // 65536 were tried.
    Written = TRUE;
    if (EFI_ERROR (BcfgVariableWrite (KeyName, Record, RecordSize))) {
      ShellPrintHiiAt (-1, -1, NULL, BCFG_SET_FAILED, BcfgHiiHandle, u"bcfg", KeyName);
    } else {
      Result = SHELL_SUCCESS;
    }
  }
  if (!Written) {
    ShellPrintHiiAt (-1, -1, NULL, BCFG_KEYS_USED_UP, BcfgHiiHandle, u"bcfg");
  }
  PoolFree (Record);
  return Result;
}
