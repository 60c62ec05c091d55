// Load options: names, the stored layout, reading with every length checked,
// writing, numbering, adding to and deleting from the order variables, and
// listing.
#include "setup/loadoption/load_option.h"

#include "base/byte_reader.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/variable_lock.h"

namespace {

// Persistent option and order variables carry all three bits, 1 | 2 | 4 = 7.
constexpr UINT32 kOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Without the non-volatile bit a recovery option lasts until the next reset; the value is 2 | 4 =
// 6.
constexpr UINT32 kRecoveryAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Indexed by the kind's enum value, so both tables must keep the order Driver 0, SysPrep 1, Boot
// 2, PlatformRecovery 3.
const CHAR16 *const kPrefixes[LoadOptionTypeMax] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
// The NULL slot means the kind has no order variable. Code that indexes this table directly has to
// rule out kind 3 first.
const CHAR16 *const kOrderNames[LoadOptionTypeMax] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder", NULL};

// A pool buffer freed when the holder goes out of scope.
class POOL_HOLD {
 public:
  // Takes ownership of Buffer; a NULL holder is allowed and frees nothing, which suits an order
  // read that came back empty.
  explicit POOL_HOLD (VOID *Buffer = NULL) : Held (Buffer) {}
  ~POOL_HOLD () {
    if (Held != NULL) {
      PoolFree (Held);
    }
  }
  // Copying is forbidden because two holders of one buffer would free it twice.
  POOL_HOLD (const POOL_HOLD &) = delete;
  POOL_HOLD &operator= (const POOL_HOLD &) = delete;
  VOID *Get () const { return Held; }

 private:
  VOID *Held;
};

// Replaces the whole order variable. A Count of 0 gives SetVariable a size of 0, which in UEFI
// deletes the variable, so an emptied order leaves no zero-length value behind.
EFI_STATUS OrderWrite (const CHAR16 *OrderName, const UINT16 *Order, UINTN Count) {
  return gRT->SetVariable ((CHAR16 *) OrderName, (EFI_GUID *) &gEfiGlobalVariableGuid, kOptionAttributes,
                           Count * sizeof (UINT16), (VOID *) Order);
}

BOOLEAN VariableExists (const CHAR16 *Name) {
  UINTN Size = 0;
  // With a size of 0 and no buffer this is a pure existence probe: a present variable answers that
  // the buffer is too small, and its data is not copied.
  EFI_STATUS Status = gRT->GetVariable ((CHAR16 *) Name, (EFI_GUID *) &gEfiGlobalVariableGuid, NULL, &Size, NULL);
  // Any answer other than "not found" counts as existing, so an unclear read error makes a number
  // look taken rather than free.
  return Status != EFI_NOT_FOUND;
}

VOID Refuse (const CHAR16 *Name, LOAD_OPTION_REFUSAL Why) {
  // %s takes the CHAR16 name and %a the CHAR8 reason; a NULL name is replaced so the line can
  // still be printed.
  DEBUG ((DEBUG_INFO, "LoadOption: %s refused: %a\n", Name == NULL ? u"(value)" : Name,
          LoadOptionRefusalText (Why)));
}

}  // namespace

const CHAR8 *LoadOptionRefusalText (LOAD_OPTION_REFUSAL Why) {
  switch (Why) {
    case LOAD_OPTION_REFUSAL::None: return "none";
    case LOAD_OPTION_REFUSAL::BadName: return "not a load-option name";
    case LOAD_OPTION_REFUSAL::TooShort: return "value of 6 bytes or fewer";
    case LOAD_OPTION_REFUSAL::DescriptionUnterminated: return "description without its NUL";
    case LOAD_OPTION_REFUSAL::NoPath: return "empty path list";
    case LOAD_OPTION_REFUSAL::PathPastValue: return "path list past the value";
    case LOAD_OPTION_REFUSAL::NodeHeaderCut: return "device-path node header cut off";
    case LOAD_OPTION_REFUSAL::NodeTooShort: return "device-path node shorter than its header";
    case LOAD_OPTION_REFUSAL::NodePastPath: return "device-path node past the path list";
    case LOAD_OPTION_REFUSAL::NoEndNode: return "path list without an end node";
  }
  // Reached for a value outside the enumeration. A new refusal needs its own case above, or it is
  // reported as this.
  return "unknown";
}

const CHAR16 *LoadOptionPrefix (BOOT_MANAGER_LOAD_OPTION_TYPE Type) {
  return (UINT32) Type < LoadOptionTypeMax ? kPrefixes[Type] : NULL;
}

const CHAR16 *LoadOptionOrderName (BOOT_MANAGER_LOAD_OPTION_TYPE Type) {
  return (UINT32) Type < LoadOptionTypeMax ? kOrderNames[Type] : NULL;
}

// The mask keeps the number to four digits, so 0x10005 would come out as "0005". Write and delete
// therefore refuse numbers above 0xFFFF before they build a name. Example: kind Boot and number 10
// give "Boot000A", the form BmParseOptionVariableName accepts.
VOID LoadOptionVariableName (CHAR16 *Name, BOOT_MANAGER_LOAD_OPTION_TYPE Type, UINTN Number) {
  // The print engine writes hexadecimal in upper case only.
  UnicodeFormat (Name, LOAD_OPTION_NAME_CHARS * sizeof (CHAR16), u"%s%04x", LoadOptionPrefix (Type),
                 (UINTN) (Number & 0xFFFF));
}

// Walks the value once from front to back: 4 attribute bytes, the 2-byte path length, the
// description, then the path list. For a description "a" the loop counts 2 units, so
// *DescriptionSize is 4 and the path list starts at offset 6 + 4 = 10. *DescriptionSize may
// already be set when a later check refuses the value, so use the outputs after TRUE alone.
BOOLEAN LoadOptionValueCheck (const VOID *Value, UINTN Size, UINTN *DescriptionSize, UINTN *FirstPathSize,
                              LOAD_OPTION_REFUSAL *Refusal) {
  *Refusal = LOAD_OPTION_REFUSAL::None;
  // The fixed head is 6 bytes, and a value of exactly that size has no room for a description, so
  // equality is refused too. Seven bytes pass here and fail below for want of a whole character.
  if (Value == NULL || Size <= sizeof (EFI_LOAD_OPTION_HEAD)) {
    *Refusal = LOAD_OPTION_REFUSAL::TooShort;
    return FALSE;
  }
  BYTE_READER Reader (Value, Size);
  Reader.Skip (4);
  UINT16 PathLength = Reader.ReadLe16 ();
  // The description: whole UCS-2 units only, up to its NUL.
  UINTN Units = 0;
  BOOLEAN Terminated = FALSE;
  // A single odd byte at the end is not a unit: after 'a', 0 with one byte left the loop stops
  // unterminated instead of reading past the value.
  while (Reader.Has (2)) {
    Units++;
    if (Reader.ReadLe16 () == 0) {
      Terminated = TRUE;
      break;
    }
  }
  if (!Terminated) {
    *Refusal = LOAD_OPTION_REFUSAL::DescriptionUnterminated;
    return FALSE;
  }
  *DescriptionSize = Units * sizeof (CHAR16);
  // Checked apart from the node walk to give its own reason; an empty list would otherwise be
  // reported as one without an end node.
  if (PathLength == 0) {
    *Refusal = LOAD_OPTION_REFUSAL::NoPath;
    return FALSE;
  }
  // The walk below gets a reader of exactly PathLength bytes, so this bound keeps it inside the
  // value, and the reader's own bound keeps it out of the optional data.
  if (!Reader.Has (PathLength)) {
    *Refusal = LOAD_OPTION_REFUSAL::PathPastValue;
    return FALSE;
  }
  return LoadOptionPathCheck (Reader.Current (), PathLength, FirstPathSize, Refusal);
}

// Steps from header to header without looking at node contents. For the bytes 01 01 06 00 00 01 7F
// FF 04 00 the first node spans offsets 0 to 6, the end node starts at 6 with length 4, and
// *FirstPathSize becomes 10. Bytes after that end node are not examined, since a list may hold
// further paths.
BOOLEAN LoadOptionPathCheck (const VOID *PathList, UINTN Length, UINTN *FirstPathSize, LOAD_OPTION_REFUSAL *Refusal) {
  *Refusal = LOAD_OPTION_REFUSAL::None;
  BYTE_READER Path (PathList, Length);
  // Every node's header must fit and its length cover at least the header;
  // the walk ends at the first END_ENTIRE node.
  while (TRUE) {
    UINTN NodeStart = Path.Offset ();
    // Running out exactly on a node boundary means the end node is absent; 1 to 3 leftover bytes
    // mean a header was cut.
    if (!Path.Has (4)) {
      *Refusal = Path.AtEnd () ? LOAD_OPTION_REFUSAL::NoEndNode : LOAD_OPTION_REFUSAL::NodeHeaderCut;
      return FALSE;
    }
    UINT8 Type = Path.ReadU8 ();
    UINT8 SubType = Path.ReadU8 ();
    UINT16 NodeLength = Path.ReadLe16 ();
    // This must come before the subtraction below, which would go negative. It also guarantees
    // progress: a node of length 0 would otherwise leave the walk without a valid next position.
    if (NodeLength < 4) {
      *Refusal = LOAD_OPTION_REFUSAL::NodeTooShort;
      return FALSE;
    }
    if (!Path.Skip (NodeLength - 4)) {
      *Refusal = LOAD_OPTION_REFUSAL::NodePastPath;
      return FALSE;
    }
    // Both bytes have to match. An end-of-instance node has the same type but another subtype, and
    // the walk goes on past it.
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      *FirstPathSize = NodeStart + NodeLength;
      return TRUE;
    }
  }
}

// Every input is checked and copied before the record is touched, so a failure leaves *Option as
// it was. The record is then overwritten without freeing its old pointers, so it must not own
// buffers at the time of the call. The number is not checked here: LOAD_OPTION_NUMBER_UNASSIGNED
// is allowed until the option is written.
EFI_STATUS BmInitializeLoadOption (BOOT_MANAGER_LOAD_OPTION *Option, UINTN OptionNumber,
                                   BOOT_MANAGER_LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                                   const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                   const UINT8 *OptionalData, UINT32 OptionalDataSize) {
  if (Option == NULL || Description == NULL || FilePath == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A pointer without a size, or a size without a pointer, is a caller's mistake; "no data" is
  // spelled NULL and 0.
  if ((OptionalData != NULL && OptionalDataSize == 0) || (OptionalData == NULL && OptionalDataSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINT32) OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // The path carries its own length in its nodes, and a result of 0 is treated as an unusable
  // path.
  UINTN PathSize = DevicePathSizeLocal (FilePath);
  if (PathSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *DescriptionCopy = (CHAR16 *) PoolAllocCopy (StrSize (Description), Description);
  VOID *PathCopy = PoolAllocCopy (PathSize, FilePath);
  VOID *DataCopy = OptionalData == NULL ? NULL : PoolAllocCopy (OptionalDataSize, OptionalData);
  // All allocations are tried first and judged together, so one block releases whichever of them
  // succeeded.
  if (DescriptionCopy == NULL || PathCopy == NULL || (OptionalData != NULL && DataCopy == NULL)) {
    if (DescriptionCopy != NULL) PoolFree (DescriptionCopy);
    if (PathCopy != NULL) PoolFree (PathCopy);
    if (DataCopy != NULL) PoolFree (DataCopy);
    return EFI_OUT_OF_RESOURCES;
  }
  // Zeroing also clears VendorGuid, Status and the exit data, which this routine does not receive;
  // the reader fills in VendorGuid afterwards.
  MemZero (Option, sizeof (*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = DescriptionCopy;
  Option->FilePath = (EFI_DEVICE_PATH_PROTOCOL *) PathCopy;
  Option->OptionalData = (UINT8 *) DataCopy;
  Option->OptionalDataSize = OptionalData == NULL ? 0 : OptionalDataSize;
  return EFI_SUCCESS;
}

// Builds the stored image in one buffer: head, description with its NUL, path, optional data. With
// "Disk one" and a 40-byte path that is 6 + 18 + 40 = 64 bytes. The order variable is not touched;
// BmAddLoadOptionVariable does the listing.
EFI_STATUS BmWriteLoadOptionVariable (const BOOT_MANAGER_LOAD_OPTION *Option) {
  // The number limit also stops a record still marked unassigned (0x10000), which would otherwise
  // be written under number 0000.
  if (Option == NULL || Option->OptionNumber > 0xFFFF || Option->FilePath == NULL ||
      (UINT32) Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionalDataSize != 0 && Option->OptionalData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // A missing description is stored as a lone NUL, because the layout needs a terminator to find
  // the path list.
  const CHAR16 *Description = Option->Description == NULL ? u"" : Option->Description;
  UINTN DescriptionSize = StrSize (Description);
  UINTN PathSize = DevicePathSizeLocal (Option->FilePath);
  // The head stores the path length in 16 bits; a longer path would be truncated by the cast below
  // and the reader would look for the optional data in the wrong place.
  if (PathSize == 0 || PathSize > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = sizeof (EFI_LOAD_OPTION_HEAD) + DescriptionSize + PathSize + Option->OptionalDataSize;
  POOL_HOLD Image (PoolAlloc (Size));
  UINT8 *Bytes = (UINT8 *) Image.Get ();
  if (Bytes == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_LOAD_OPTION_HEAD Head = {Option->Attributes, (UINT16) PathSize};
  MemCopy (Bytes, &Head, sizeof (Head));
  MemCopy (Bytes + sizeof (Head), Description, DescriptionSize);
  MemCopy (Bytes + sizeof (Head) + DescriptionSize, Option->FilePath, PathSize);
  if (Option->OptionalDataSize != 0) {
    MemCopy (Bytes + sizeof (Head) + DescriptionSize + PathSize, Option->OptionalData, Option->OptionalDataSize);
  }

  CHAR16 Name[LOAD_OPTION_NAME_CHARS];
  LoadOptionVariableName (Name, Option->OptionType, Option->OptionNumber);
  UINT32 Attributes = kOptionAttributes;
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    VARIABLE_LOCK_PROTOCOL *Lock = NULL;
    if (!EFI_ERROR (gBS->LocateProtocol ((EFI_GUID *) &gVariableLockProtocolGuid, NULL, (VOID **) &Lock)) &&
        Lock != NULL) {
      // The lock is requested by name, ahead of the write of the variable itself.
      EFI_STATUS LockStatus = Lock->RequestToLock (Lock, Name, &gEfiGlobalVariableGuid);
      ASSERT_AS (!EFI_ERROR (LockStatus), "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
    }
    Attributes = kRecoveryAttributes;
  }
  return gRT->SetVariable (Name, (EFI_GUID *) &gEfiGlobalVariableGuid, Attributes, Size, Bytes);
}

// The outputs are written after the whole name has been accepted, so they keep their values on
// FALSE.
BOOLEAN BmParseOptionVariableName (const CHAR16 *VariableName, BOOT_MANAGER_LOAD_OPTION_TYPE *OptionType,
                                   UINT16 *OptionNumber) {
  if (VariableName == NULL) {
    return FALSE;
  }
  // The scan is capped at 22 characters. The longest valid name has 20, so an overlong name yields
  // a length that matches no prefix.
  UINTN Length = StrnLenS (VariableName, LOAD_OPTION_NAME_CHARS + 1);
  if (Length <= 4) {
    return FALSE;
  }
  for (UINT32 Type = 0; Type < LoadOptionTypeMax; Type++) {
    UINTN PrefixLength = StrLen (kPrefixes[Type]);
    // Valid lengths are 10, 11, 8 and 20 for the four kinds. They all differ, so at most one
    // prefix can match and a bad digit may end the search at once. "BootOrder" has 9 characters
    // and fails here.
    if (Length != PrefixLength + 4 || StrnCompare (VariableName, kPrefixes[Type], PrefixLength) != 0) {
      continue;
    }
    UINT16 Number = 0;
    for (UINTN Index = PrefixLength; Index < Length; Index++) {
      CHAR16 Char = VariableName[Index];
      UINT16 Digit;
      if (Char >= u'0' && Char <= u'9') {
        Digit = (UINT16) (Char - u'0');
      } else if (Char >= u'A' && Char <= u'F') {
        Digit = (UINT16) (Char - u'A' + 10);
      } else {
        return FALSE;  // lower-case digits make no option name
      }
      // Each digit shifts the earlier ones up four bits: "00FF" goes 0, 0, 0xF, 0xFF. Exactly four
      // digits are read, so 16 bits are enough.
      Number = (UINT16) ((Number << 4) | Digit);
    }
    if (OptionType != NULL) *OptionType = (BOOT_MANAGER_LOAD_OPTION_TYPE) Type;
    if (OptionNumber != NULL) *OptionNumber = Number;
    return TRUE;
  }
  return FALSE;
}

// Parses the name, loads the value, checks it, and then fills a local record that reaches *Option
// in one assignment at the end. The caller owns the copies in it and releases them with
// BmFreeLoadOption.
EFI_STATUS BmReadLoadOptionVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                     BOOT_MANAGER_LOAD_OPTION *Option) {
  BOOT_MANAGER_LOAD_OPTION_TYPE Type;
  UINT16 Number;
  if (Option == NULL || VendorGuid == NULL || !BmParseOptionVariableName (VariableName, &Type, &Number)) {
    Refuse (VariableName, LOAD_OPTION_REFUSAL::BadName);
    return EFI_INVALID_PARAMETER;
  }
  VOID *Value = NULL;
  UINTN Size = 0;
  if (EFI_ERROR (VariableReadAlloc (VariableName, VendorGuid, &Value, &Size)) || Value == NULL) {
    return EFI_NOT_FOUND;
  }
  POOL_HOLD Hold (Value);
  UINTN DescriptionSize = 0;
  UINTN FirstPathSize = 0;
  LOAD_OPTION_REFUSAL Why;
  // All offsets used further down rest on this check; nothing is copied out of the value before it
  // passes.
  if (!LoadOptionValueCheck (Value, Size, &DescriptionSize, &FirstPathSize, &Why)) {
    Refuse (VariableName, Why);
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = (const UINT8 *) Value;
  EFI_LOAD_OPTION_HEAD Head;
  MemCopy (&Head, Bytes, sizeof (Head));
  // The description is copied out so it is aligned and certainly ends.
  CHAR16 *Description = (CHAR16 *) PoolAllocCopy (DescriptionSize, Bytes + sizeof (Head));
  if (Description == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  POOL_HOLD HoldDescription (Description);
  // The offset uses the whole path list length, not FirstPathSize, because the optional data
  // starts after every path in the list. With description "four", a 40-byte list and 2 data bytes,
  // Size is 58, the offset 6 + 10 + 40 = 56 and DataSize 2. The subtraction cannot wrap, as the
  // check proved the list lies inside the value.
  UINTN DataOffset = sizeof (Head) + DescriptionSize + Head.FilePathListLength;
  UINTN DataSize = Size - DataOffset;
  // The record keeps the size in 32 bits, so a larger one would be cut by the cast below.
  if (DataSize > 0xFFFFFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // The first path alone, as checked; a copy so its nodes are aligned for
  // the device-path helpers.
  VOID *Path = PoolAllocCopy (FirstPathSize, Bytes + sizeof (Head) + DescriptionSize);
  if (Path == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // BmInitializeLoadOption makes its own copies, so the temporary path and description are
  // released on every way out, success included.
  POOL_HOLD HoldPath (Path);
  BOOT_MANAGER_LOAD_OPTION Record;
  EFI_STATUS Status = BmInitializeLoadOption (&Record, Number, Type, Head.Attributes, Description,
                                              (const EFI_DEVICE_PATH_PROTOCOL *) Path,
                                              DataSize == 0 ? NULL : Bytes + DataOffset, (UINT32) DataSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Set after the fill, which zeroes the whole record.
  Record.VendorGuid = *VendorGuid;
  *Option = Record;
  return EFI_SUCCESS;
}

EFI_STATUS BmReadLoadOptionVariable (const CHAR16 *VariableName, BOOT_MANAGER_LOAD_OPTION *Option) {
  return BmReadLoadOptionVariable (VariableName, &gEfiGlobalVariableGuid, Option);
}

// A missing order variable is a success with no entries, so the first option of a kind can be
// added. On success with a nonzero count the caller owns *Order and must free it.
EFI_STATUS LoadOptionOrderRead (const CHAR16 *OrderName, UINT16 **Order, UINTN *Count) {
  *Order = NULL;
  *Count = 0;
  VOID *Value = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = GlobalVariableReadAlloc (OrderName, &Value, &Size);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ASSERT_AS ((Value == NULL) == (Size == 0), "(Value == NULL) == (Size == 0)");
  // A one-byte value holds no whole number. Its buffer is freed here because the caller is handed
  // NULL.
  if (Size / sizeof (UINT16) == 0) {
    if (Value != NULL) PoolFree (Value);
    return EFI_SUCCESS;
  }
  *Order = (UINT16 *) Value;
  *Count = Size / sizeof (UINT16);
  return EFI_SUCCESS;
}

// Tries numbers upwards from 0 and takes the first that passes all tests. With order {0, 1, 3} and
// BootNext 2 the result is 4, provided Boot0004 does not exist. It reserves nothing: the number
// counts as taken once it is listed or its variable is written.
EFI_STATUS BmFreeOptionNumber (BOOT_MANAGER_LOAD_OPTION_TYPE LoadOptionType, UINT16 *FreeOptionNumber) {
  // Kind 3 is refused because it has no order variable to search.
  if ((UINT32) LoadOptionType > LoadOptionTypeBoot || FreeOptionNumber == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 *Order = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = LoadOptionOrderRead (kOrderNames[LoadOptionType], &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  POOL_HOLD HoldOrder (Order);
  BOOLEAN HasNext = FALSE;
  UINT16 Next = 0;
  if (LoadOptionType == LoadOptionTypeBoot) {
    UINTN Size = sizeof (Next);
    // A BootNext of any other size than two bytes is ignored, since Next would not hold a whole
    // number.
    HasNext = !EFI_ERROR (
                  gRT->GetVariable ((CHAR16 *) u"BootNext", (EFI_GUID *) &gEfiGlobalVariableGuid, NULL, &Size, &Next)) &&
              Size == sizeof (Next);
  }
  // An unlisted option variable (BootNext's target, a temporary boot option,
  // one an operating system made) is never taken over either.
  for (UINTN Number = 0; Number <= 0xFFFF; Number++) {
    BOOLEAN Taken = HasNext && Number == Next;
    for (UINTN Index = 0; Index < Count && !Taken; Index++) {
      Taken = Order[Index] == Number;
    }
    // The variable lookup comes last, so it is made just for numbers that the order and BootNext
    // leave open.
    if (!Taken) {
      CHAR16 Name[LOAD_OPTION_NAME_CHARS];
      LoadOptionVariableName (Name, LoadOptionType, Number);
      Taken = VariableExists (Name);
    }
    if (!Taken) {
      *FreeOptionNumber = (UINT16) Number;
      return EFI_SUCCESS;
    }
  }
  return EFI_OUT_OF_RESOURCES;
}

// The order is shortened first and the variable deleted second. The returned status is that of the
// variable's deletion, so EFI_NOT_FOUND can come back although the order did change.
EFI_STATUS BmDeleteLoadOptionVariable (UINTN OptionNumber, BOOT_MANAGER_LOAD_OPTION_TYPE OptionType) {
  if ((UINT32) OptionType >= LoadOptionTypeMax || OptionNumber > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  // Platform-recovery options have no order variable, and the table entry for them is NULL.
  if (OptionType != LoadOptionTypePlatformRecovery) {
    UINT16 *Order = NULL;
    UINTN Count = 0;
    if (!EFI_ERROR (LoadOptionOrderRead (kOrderNames[OptionType], &Order, &Count)) && Order != NULL) {
      POOL_HOLD HoldOrder (Order);
      for (UINTN Index = 0; Index < Count; Index++) {
        if (Order[Index] == OptionNumber) {
          // Closes the gap in place: deleting 5 from {5, 6, 5, 7} gives {6, 5, 7, 7}, of which the
          // first three are written. One occurrence is removed per call.
          for (UINTN Later = Index + 1; Later < Count; Later++) {
            Order[Later - 1] = Order[Later];
          }
          // The option goes even when the shorter order cannot be written.
          (VOID) OrderWrite (kOrderNames[OptionType], Order, Count - 1);
          break;
        }
      }
    }
  }
  CHAR16 Name[LOAD_OPTION_NAME_CHARS];
  LoadOptionVariableName (Name, OptionType, OptionNumber);
  // Size 0 with attributes 0 is the UEFI way to delete a variable.
  return gRT->SetVariable (Name, (EFI_GUID *) &gEfiGlobalVariableGuid, 0, 0, NULL);
}

// The order is written before the option. If the order write fails, nothing stored has changed; if
// the option write fails, the old order is restored.
EFI_STATUS BmAddLoadOptionVariable (BOOT_MANAGER_LOAD_OPTION *Option, UINTN Position) {
  if (Option == NULL || (UINT32) Option->OptionType > LoadOptionTypeBoot) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINT16 Free = 0;
    EFI_STATUS Status = BmFreeOptionNumber (Option->OptionType, &Free);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    // The chosen number stays in the caller's record even when a later step fails. To have a fresh
    // number picked on a retry, the caller sets it to unassigned again.
    Option->OptionNumber = Free;
  }
  if (Option->OptionNumber > 0xFFFF) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *OrderName = kOrderNames[Option->OptionType];
  UINT16 *Order = NULL;
  UINTN Count = 0;
  EFI_STATUS Status = LoadOptionOrderRead (OrderName, &Order, &Count);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  POOL_HOLD HoldOrder (Order);
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Order[Index] == Option->OptionNumber) {
      return EFI_ALREADY_STARTED;
    }
  }
  UINT16 *NewOrder = (UINT16 *) PoolAlloc ((Count + 1) * sizeof (UINT16));
  if (NewOrder == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  POOL_HOLD HoldNew (NewOrder);
  // Any position at or past the end appends, which is how (UINTN) -1 works.
  UINTN At = Position < Count ? Position : Count;
  // Index advances on copied entries and stands still on the inserted one. Order {3, 1} with
  // number 0 at position 1 becomes {3, 0, 1}. With Count 0 the single step is the insertion, so a
  // NULL Order is not read.
  for (UINTN Index = 0, Out = 0; Out <= Count; Out++) {
    NewOrder[Out] = (Out == At) ? (UINT16) Option->OptionNumber : Order[Index++];
  }
  Status = OrderWrite (OrderName, NewOrder, Count + 1);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = BmWriteLoadOptionVariable (Option);
  if (EFI_ERROR (Status)) {
    // Put the old order back: the number must never be listed without its
    // option.  Deleting only what this call listed keeps an unlisted
    // variable of that number (there is none: the number was free or the
    // caller's) as the write left it.
    if (EFI_ERROR (OrderWrite (OrderName, Order, Count))) {
      (VOID) BmDeleteLoadOptionVariable (Option->OptionNumber, Option->OptionType);
    }
    return Status;
  }
  return EFI_SUCCESS;
}

// The caller owns the array and each record in it and frees both with BmFreeLoadOptions. A listing
// can change stored variables, as the loop shows.
BOOT_MANAGER_LOAD_OPTION *BmGetLoadOptionsOfType (UINTN *Count, BOOT_MANAGER_LOAD_OPTION_TYPE Type) {
  *Count = 0;
  const CHAR16 *OrderName = LoadOptionOrderName (Type);
  if (OrderName == NULL) {
    return NULL;
  }
  UINT16 *Order = NULL;
  UINTN OrderCount = 0;
  // A failed read, a missing order and an empty one all end as NULL with a count of 0.
  if (EFI_ERROR (LoadOptionOrderRead (OrderName, &Order, &OrderCount)) || Order == NULL) {
    return NULL;
  }
  POOL_HOLD HoldOrder (Order);
  BOOT_MANAGER_LOAD_OPTION *Options =
      (BOOT_MANAGER_LOAD_OPTION *) PoolAllocZeroed (OrderCount * sizeof (BOOT_MANAGER_LOAD_OPTION));
  if (Options == NULL) {
    return NULL;
  }
  // Found moves on after a successful read alone. A failed read leaves its slot untouched, so the
  // next option reuses it and the array has no holes.
  UINTN Found = 0;
  for (UINTN Index = 0; Index < OrderCount; Index++) {
    CHAR16 Name[LOAD_OPTION_NAME_CHARS];
    LoadOptionVariableName (Name, Type, Order[Index]);
    EFI_STATUS Status = BmReadLoadOptionVariable (Name, &Options[Found]);
    if (Status == EFI_OUT_OF_RESOURCES) {
      continue;  // no verdict on the option itself: keep it listed
    }
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!\n", Name));
      (VOID) BmDeleteLoadOptionVariable (Order[Index], Type);
      continue;
    }
    Found++;
  }
  // An empty result is returned as NULL, so the array has to be freed here.
  if (Found == 0) {
    PoolFree (Options);
    return NULL;
  }
  *Count = Found;
  return Options;
}

BOOT_MANAGER_LOAD_OPTION *BmGetLoadOptions (UINTN *Count) {
  return BmGetLoadOptionsOfType (Count, LoadOptionTypeBoot);
}

// Compares the cheap fields first and returns a position in Array, not an option number.
INTN BmFindLoadOption (const BOOT_MANAGER_LOAD_OPTION *Key, const BOOT_MANAGER_LOAD_OPTION *Array, UINTN Count) {
  if (Key == NULL || Array == NULL) {
    return -1;
  }
  UINTN KeyPathSize = DevicePathSizeLocal (Key->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    const BOOT_MANAGER_LOAD_OPTION &Item = Array[Index];
    if (Item.OptionType != Key->OptionType || Item.Attributes != Key->Attributes) continue;
    // Both descriptions must be present or both absent, which keeps NULL out of the string
    // comparison. A NULL description does not equal an empty one.
    if ((Item.Description == NULL) != (Key->Description == NULL)) continue;
    if (Key->Description != NULL && StrCompare (Item.Description, Key->Description) != 0) continue;
    // Sizes first, so neither path is read past its end.
    if (DevicePathSizeLocal (Item.FilePath) != KeyPathSize) continue;
    if (KeyPathSize != 0 && MemCompare (Item.FilePath, Key->FilePath, KeyPathSize) != 0) continue;
    if (Item.OptionalDataSize != Key->OptionalDataSize) continue;
    if (Key->OptionalDataSize != 0 && MemCompare (Item.OptionalData, Key->OptionalData, Key->OptionalDataSize) != 0)
      continue;
    return (INTN) Index;
  }
  return -1;
}

BOOLEAN BmIsAutoCreatedBootOption (const BOOT_MANAGER_LOAD_OPTION *Option) {
  // The size test comes first: the comparison reads 16 bytes, and longer data that merely begins
  // with the marker must not count.
  return Option != NULL && Option->OptionalDataSize == sizeof (EFI_GUID) && Option->OptionalData != NULL &&
         MemCompare (Option->OptionalData, &gAutoCreatedBootOptionGuid, sizeof (EFI_GUID)) == 0;
}

// Frees what the record owns but not the record itself, which may be a local or an array element.
// The pointers are cleared, so a second call frees nothing.
EFI_STATUS BmFreeLoadOption (BOOT_MANAGER_LOAD_OPTION *Option) {
  if (Option == NULL) {
    return EFI_NOT_FOUND;
  }
  if (Option->Description != NULL) PoolFree (Option->Description);
  if (Option->FilePath != NULL) PoolFree (Option->FilePath);
  if (Option->OptionalData != NULL) PoolFree (Option->OptionalData);
  if (Option->ExitData != NULL) PoolFree (Option->ExitData);
  Option->Description = NULL;
  Option->FilePath = NULL;
  Option->OptionalData = NULL;
  Option->ExitData = NULL;
  return EFI_SUCCESS;
}

// Array must be the start of a pool allocation, such as the one BmGetLoadOptionsOfType returns,
// and Count the number of filled records.
EFI_STATUS BmFreeLoadOptions (BOOT_MANAGER_LOAD_OPTION *Array, UINTN Count) {
  if (Array == NULL) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    BmFreeLoadOption (&Array[Index]);
  }
  PoolFree (Array);
  return EFI_SUCCESS;
}
