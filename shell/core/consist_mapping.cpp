// Consistent map names: a name per file system or block device made from
// the hardware it sits on (its place in a sorted table of hardware identity
// paths), the kind of medium and a serial text from its device path nodes,
// so that the same hardware always gets the same name.
#include "foundation/base/memory.h"
#include "foundation/sort/sort.h"
#include "foundation/base/unaligned.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/block_io.h"
#include "protocol/usb_io.h"
#include "shell/core/map_list.h"
#include "uefi/guids.h"

namespace {

// Names are made in two stages. ConsistMapTableBuild reduces the device path of each block or file
// system handle to its identity path, drops duplicates and sorts the rest; ConsistMapNameFor
// reduces a path the same way and takes its index in that table as the name's number. It then
// passes the path's nodes to SerialOfNode, which gathers medium and serial text in a MappingItem.
// An index means something only for the table it came from, so names to be compared need tables
// with the same contents. Tables and names are pool memory that the caller frees.
enum MediaType : UINT32 { MediaUnknown = 0, MediaFloppy = 1, MediaHardDisk = 2, MediaCdRom = 3 };

// Indexed by MediaType, so the order has to follow the enum. A medium that no node settles is
// named "F".
constexpr const CHAR16 *kMediaTypeNames[] = {u"F", u"FP", u"HD", u"CD"};

// A vendor node with this GUID carries further fields, which SerialOfNode adds to the serial as
// numbers.
constexpr EFI_GUID kSasVendorGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// Starts zeroed: medium unknown, no serial, and the first piece written in letters. Serial.Text is
// pool memory that ConsistMapNameFor frees.
struct MappingItem {
  UINTN IdentityIndex;
  UINT32 MediaType;
  POOL_TEXT Serial;
  // Flips after each piece, so that decimal and letter pieces alternate and their borders stay
  // visible without separators.
  BOOLEAN NextDecimal;
};

// Reads of a node's fields that stay within the node's own length; a node
// too short for a field makes the name fail rather than read past it.
class NODE_FIELDS {
 public:
  explicit NODE_FIELDS (const EFI_DEVICE_PATH_PROTOCOL *Node)
      : Bytes ((const UINT8 *) Node), Length (DevicePathNodeLengthGet (Node)) {}
  // Size is checked first so that the subtraction cannot wrap. In a node of 12 bytes, a 4-byte
  // field fits at offset 8 (8 <= 12 - 4) but not at 9.
  BOOLEAN Has (UINTN Offset, UINTN Size) const { return Size <= Length && Offset <= Length - Size; }
  // Puts a little-endian field together byte by byte, so the node need not be aligned; Size is at
  // most 8. A field outside the node gives 0, which counts only after Short has been checked.
  UINT64 Get (UINTN Offset, UINTN Size) {
    if (!Has (Offset, Size)) {
      Short = TRUE;
      return 0;
    }
    UINT64 Value = 0;
    // Goes from the last byte to the first: bytes 34 12 give 0x1234.
    for (UINTN Index = Size; Index != 0; Index--) {
      Value = (Value << 8) | Bytes[Offset + Index - 1];
    }
    return Value;
  }
  const UINT8 *At (UINTN Offset, UINTN Size) {
    if (!Has (Offset, Size)) {
      Short = TRUE;
      return NULL;
    }
    return Bytes + Offset;
  }
  // Never cleared again, so one check after several reads covers them all.
  BOOLEAN Short = FALSE;

 private:
  const UINT8 *Bytes;
  UINTN Length;
};

// Uses the comparison that sorts the table, which expects pointers to elements, hence the
// addresses of the two parameters.
BOOLEAN SamePathText (const EFI_DEVICE_PATH_PROTOCOL *A, const EFI_DEVICE_PATH_PROTOCOL *B) {
  return DevicePathSortCompare (&A, &B) == 0;
}

// The pairs (1, 12) and (11, 2) would both read "112" in plain decimal; starting with letters they
// become "b12" and "l2".
EFI_STATUS SerialAppendNumber (MappingItem *Item, UINT64 Number) {
  EFI_STATUS Status;
  if (Item->NextDecimal) {
    Status = PoolTextAppendFormat (&Item->Serial, u"%ld", Number);
  } else {
    // Base 25 in the letters a to y, most significant first.
    CHAR16 Letters[16];
    // A 64-bit number has at most 14 digits in base 25, so 16 characters hold it with its
    // terminator.
    UINTN Count = 0;
    // Runs at least once, so that 0 becomes "a" and not an empty piece. 30 is 1 * 25 + 5,
    // collected as "f", "b" and turned round below to "bf".
    do {
      Letters[Count++] = (CHAR16) (u'a' + Number % 25);
      Number /= 25;
    } while (Number != 0);
    CHAR16 Text[16];
    for (UINTN Index = 0; Index < Count; Index++) {
      Text[Index] = Letters[Count - 1 - Index];
    }
    Text[Count] = 0;
    Status = PoolTextAppendFormat (&Item->Serial, u"%s", Text);
  }
  Item->NextDecimal = !Item->NextDecimal;
  return Status;
}

// Writes each hex digit of Str separately, but the whole text in one style, and flips the style
// once at the end. "1f" becomes "1615" in decimal and "bp" in letters.
EFI_STATUS SerialAppendHexText (MappingItem *Item, const CHAR16 *Str) {
  ASSERT_AS (Str != NULL && Item != NULL, "Str != ((void *) 0) && MappingItem != ((void *) 0)");
  // The digits are gathered here first, so an error on the way leaves the item's serial as it was.
  POOL_TEXT Out = {NULL, 0};
  EFI_STATUS Status = EFI_SUCCESS;
  for (const CHAR16 *Walker = Str; *Walker != 0 && !EFI_ERROR (Status); Walker++) {
    CHAR16 C = *Walker;
    UINTN Digit;
    if (C >= u'0' && C <= u'9') {
      Digit = C - u'0';
    } else if (C >= u'a' && C <= u'f') {
      Digit = C - u'a' + 10;
    } else if (C >= u'A' && C <= u'F') {
      Digit = C - u'A' + 10;
    } else {
      // Other characters, such as the dashes of a printed GUID, are passed over and leave no
      // trace.
      continue;
    }
    if (Item->NextDecimal) {
      // The digit 1 is written as 16, so that "1" followed by another digit
      // cannot be read as one number.
      Status = PoolTextAppendFormat (&Out, u"%d", Digit == 1 ? 16 : Digit);
    } else {
      const CHAR16 Letter[2] = {(CHAR16) (Digit < 10 ? u'a' + Digit : u'k' + (Digit - 10)), 0};
      Status = PoolTextAppendFormat (&Out, u"%s", Letter);
    }
  }
  // A text without hex digits leaves Out.Text NULL and appends nothing, yet the style still flips
  // below.
  if (!EFI_ERROR (Status) && Out.Text != NULL) {
    Status = PoolTextAppendFormat (&Item->Serial, u"%s", Out.Text);
  }
  if (Out.Text != NULL) {
    PoolFree (Out.Text);
  }
  Item->NextDecimal = !Item->NextDecimal;
  return Status;
}

// Appends Count bytes as "%02x" each, as one hex text.
EFI_STATUS SerialAppendBytes (MappingItem *Item, const UINT8 *Bytes, UINTN Count) {
  // NODE_FIELDS::At gives NULL for a field outside the node, and callers pass its result on
  // unchecked.
  if (Bytes == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Text[2 * 32 + 1];
  for (UINTN Index = 0; Index < Count && Index < 32; Index++) {
    // The size is in bytes: two digits and a terminator, which the next round overwrites.
    UnicodeFormat (Text + 2 * Index, 3 * sizeof (CHAR16), u"%02x", Bytes[Index]);
  }
  // Needed for a Count of 0, where the loop has written nothing.
  Text[2 * (Count < 32 ? Count : 32)] = 0;
  return SerialAppendHexText (Item, Text);
}

// The medium of a USB mass-storage interface on the path.
EFI_STATUS UsbMediaDetect (MappingItem *Item, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // LocateDevicePath moves the pointer it is given along the path, so it gets a copy.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *) DevicePath;
  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->LocateDevicePath (&gEfiUsbIoProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = NULL;
  Status = gBS->HandleProtocol (Handle, &gEfiUsbIoProtocolGuid, (VOID **) &UsbIo);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  USB_INTERFACE_DESCRIPTOR Interface = {};
  Status = UsbIo->UsbGetInterfaceDescriptor (UsbIo, &Interface);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // A medium set by an earlier node stays. Subclasses not listed leave it unknown, and a later
  // hard disk or CD-ROM node can still settle it.
  if (Interface.InterfaceClass == 8 && Item->MediaType == MediaUnknown) {
    switch (Interface.InterfaceSubClass) {
      case 4:
      case 5:
        Item->MediaType = MediaFloppy;
        break;
      case 2:
        Item->MediaType = MediaCdRom;
        break;
      case 6:
        Item->MediaType = MediaHardDisk;
        break;
      default:
        break;
    }
  }
  return EFI_SUCCESS;
}

// One node's contribution to the serial text.
EFI_STATUS SerialOfNode (MappingItem *Item, const EFI_DEVICE_PATH_PROTOCOL *Node,
                         const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // Field offsets below count from the start of the node, including its 4-byte header.
  NODE_FIELDS F (Node);
  EFI_STATUS Status = EFI_SUCCESS;
  const UINT8 Type = DevicePathType (Node);
  const UINT8 SubType = DevicePathSubType (Node);
// Appends one field as a number, unless an earlier step failed or the node is too short; after the
// first failure the remaining uses add nothing.
#define NUMBER(Offset, Size)                                              \
  do {                                                                    \
    UINT64 Value_ = F.Get ((Offset), (Size));                             \
    if (!EFI_ERROR (Status) && !F.Short) {                                \
      Status = SerialAppendNumber (Item, Value_);                         \
    }                                                                     \
  } while (FALSE)
  if (Type == ACPI_DEVICE_PATH && SubType == ACPI_DP) {
    // The upper half of this id, 0x0604, is one that HardwareIdentityPathOf leaves out, so such a
    // device is told apart by the number added here and not by its table index.
    if (F.Get (4, 4) == 0x060441D0) {
      Item->MediaType = MediaFloppy;
      NUMBER (8, 4);
    }
  } else if (Type == MESSAGING_DEVICE_PATH) {
    switch (SubType) {
      case 1:  // ATAPI
        if (!F.Short) {
          // Folds two fields into one number: 1 and 0 give 2, 1 and 1 give 3. If the node is too
          // short for them, the check at the end fails the name whatever was appended.
          Status = SerialAppendNumber (Item, F.Get (4, 1) * 2 + F.Get (5, 1));
        }
        break;
      case 2:  // SCSI
        NUMBER (4, 2);
        NUMBER (6, 2);
        break;
      case 3:  // Fibre Channel
        NUMBER (8, 8);
        NUMBER (16, 8);
        break;
      case 4: {  // 1394
        const UINT64 Guid = F.Get (8, 8);
        CHAR16 Text[20];
        UnicodeFormat (Text, sizeof (Text), u"%lx", Guid);
        if (!F.Short) {
          Status = SerialAppendHexText (Item, Text);
        }
        break;
      }
      case 5:  // USB
        NUMBER (4, 1);
        NUMBER (5, 1);
        if (!EFI_ERROR (Status) && !F.Short) {
          // Gets the whole path, not this node, because the USB handle is looked up from the
          // path's start. A failed lookup fails the name.
          Status = UsbMediaDetect (Item, DevicePath);
        }
        break;
      case 6:  // I2O
        NUMBER (4, 4);
        break;
      case 9:  // InfiniBand
        if (!F.Short) {
          Status = SerialAppendBytes (Item, F.At (8, 16), 16);
        }
        NUMBER (24, 8);
        NUMBER (32, 8);
        NUMBER (40, 8);
        break;
      case 11: {  // MAC
        // Interface types 0 and 1 use 6 bytes of the 32-byte address field; for others the whole
        // field goes in.
        const UINTN Size = F.Get (36, 1) <= 1 ? 6 : 32;
        if (!F.Short) {
          Status = SerialAppendBytes (Item, F.At (4, Size), Size);
        }
        break;
      }
      case 12:  // IPv4
        if (!F.Short) {
          Status = SerialAppendBytes (Item, F.At (4, 4), 4);
        }
        // Each address is followed by its own port, so the fields are not taken in the order of
        // their offsets.
        NUMBER (12, 2);
        if (!EFI_ERROR (Status) && !F.Short) {
          Status = SerialAppendBytes (Item, F.At (8, 4), 4);
        }
        NUMBER (14, 2);
        break;
      case 13:  // IPv6
        if (!F.Short) {
          Status = SerialAppendBytes (Item, F.At (4, 16), 16);
        }
        NUMBER (36, 2);
        if (!EFI_ERROR (Status) && !F.Short) {
          Status = SerialAppendBytes (Item, F.At (20, 16), 16);
        }
        NUMBER (38, 2);
        break;
      case 14:  // UART
        NUMBER (8, 8);
        NUMBER (16, 1);
        NUMBER (17, 1);
        NUMBER (18, 1);
        break;
      case 17:  // logical unit
        NUMBER (4, 1);
        break;
      case 18:  // SATA
        NUMBER (4, 2);
        NUMBER (6, 2);
        NUMBER (8, 2);
        break;
      default:
        break;
    }
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_HARDDRIVE_DP) {
    // A medium found earlier, such as a USB floppy, outranks the partition node; the CD-ROM node
    // below overrides whatever was found.
    if (Item->MediaType == MediaUnknown) {
      Item->MediaType = MediaHardDisk;
    }
    NUMBER (4, 4);
  } else if (Type == MEDIA_DEVICE_PATH && SubType == MEDIA_CDROM_DP) {
    Item->MediaType = MediaCdRom;
    NUMBER (4, 4);
  }
  // No branch above handles these two vendor nodes, so Status is still EFI_SUCCESS here and can be
  // overwritten.
  if ((Type == MESSAGING_DEVICE_PATH && SubType == 10) || (Type == MEDIA_DEVICE_PATH && SubType == 3)) {
    const UINT8 *Guid = F.At (4, sizeof (EFI_GUID));
    if (Guid != NULL) {
      EFI_GUID Vendor;
      MemCopy (&Vendor, Guid, sizeof (Vendor));
      CHAR16 Text[40];
      UnicodeFormat (Text, sizeof (Text), u"%g", &Vendor);
      Status = SerialAppendHexText (Item, Text);
      if (MemCompare (&Vendor, &kSasVendorGuid, sizeof (Vendor)) == 0) {
        NUMBER (24, 8);
        NUMBER (32, 8);
        NUMBER (40, 2);
        NUMBER (42, 2);
      }
    }
  }
#undef NUMBER
  // Comes before Status, so a node too short fails the name even when the appends succeeded.
  if (F.Short) {
    return EFI_INVALID_PARAMETER;
  }
  return Status;
}

}  // namespace

// Formats the new piece, then builds a longer text from the old one and the piece. The old text is
// freed only once the new one exists, so on failure *Text is unchanged and still the caller's to
// free.
EFI_STATUS EFIAPI PoolTextAppendFormat (POOL_TEXT *Text, const CHAR16 *Format, ...) {
  // In bytes, so a single piece holds at most 2047 characters and its terminator.
  constexpr UINTN kTemporary = 4096;
  CHAR16 *Piece = (CHAR16 *) PoolAlloc (kTemporary);
  if (Piece == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  VA_LIST Marker;
  VA_START (Marker, Format);
  UnicodeFormatList (Piece, kTemporary, Format, Marker);
  VA_END (Marker);
  // The piece goes in as an argument, not as the format, so a percent sign in it stays plain text.
  CHAR16 *Grown = FormatAppend (Text->Text, u"%s", Piece);
  PoolFree (Piece);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Text->Text != NULL) {
    PoolFree (Text->Text);
  }
  Text->Text = Grown;
  // Bytes, including the terminator.
  Text->Size = StrSize (Grown);
  return EFI_SUCCESS;
}

// Keeps the hardware nodes and most ACPI nodes. Before each kept node it puts one end-instance
// node for every node left out so far, so depth counts in comparisons. With H kept and M left out,
// H1 M1 H2 M2 H3 becomes H1 E H2 E E H3. Nodes left out at the tail add nothing, so a disk and its
// partitions share one identity path. NULL when memory runs out.
EFI_DEVICE_PATH_PROTOCOL *HardwareIdentityPathOf (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  ASSERT (DevicePath != NULL);
  if (DevicePath == NULL) {
    return NULL;
  }
  static constexpr UINT8 kEndInstance[4] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathAppend (NULL, NULL);  // an empty path
  UINTN Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Path != NULL && !IsDevicePathEnd (Node);
       Node = DevicePathNextNode (Node)) {
    BOOLEAN Identity = DevicePathType (Node) == HARDWARE_DEVICE_PATH;
    if (DevicePathType (Node) == ACPI_DEVICE_PATH) {
      NODE_FIELDS F (Node);
      const UINT32 Upper = (UINT32) (F.Get (4, 4) >> 16);
      // These four ids do not count as identity. A node too short for the field reads as 0 and is
      // kept.
      Identity = Upper != 0x0501 && Upper != 0x0301 && Upper != 0x0401 && Upper != 0x0604;
    }
    if (!Identity) {
      Skipped++;
      continue;
    }
    for (UINTN Index = 0; Path != NULL && Index < Skipped; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Longer = DevicePathAppendNode (Path, (const EFI_DEVICE_PATH_PROTOCOL *) kEndInstance);
      // The shorter path is freed whether or not the longer one was made; a NULL then ends both
      // loops and is returned.
      PoolFree (Path);
      Path = Longer;
    }
    if (Path != NULL) {
      EFI_DEVICE_PATH_PROTOCOL *Longer = DevicePathAppendNode (Path, Node);
      PoolFree (Path);
      Path = Longer;
    }
  }
  return Path;
}

EFI_STATUS ConsistMapTableBuild (EFI_DEVICE_PATH_PROTOCOL ***Table) {
  *Table = NULL;
  UINTN Count = 0;
  EFI_HANDLE *Handles = NULL;
  EFI_STATUS Status = gBS->LocateHandleBuffer (ByProtocol, &gEfiDevicePathProtocolGuid, NULL, &Count, &Handles);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // One zeroed slot more than there are handles, so a NULL ends the table even when none is
  // dropped.
  EFI_DEVICE_PATH_PROTOCOL **Paths =
      (EFI_DEVICE_PATH_PROTOCOL **) PoolAllocZeroed ((Count + 1) * sizeof (EFI_DEVICE_PATH_PROTOCOL *));
  if (Paths == NULL) {
    gBS->FreePool (Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle (Handles[Index]);
    if (Path == NULL) {
      continue;
    }
    VOID *Interface = NULL;
    // Either protocol is enough; only a handle with neither is passed over.
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiBlockIoProtocolGuid, &Interface)) &&
        EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSimpleFileSystemProtocolGuid, &Interface))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Identity = HardwareIdentityPathOf (Path);
    // Running out of memory here drops this handle and not the whole table; ConsistMapNameFor
    // gives NULL for hardware that is not in it.
    if (Identity == NULL) {
      continue;
    }
    BOOLEAN Seen = FALSE;
    // The table is not sorted yet, so each new path is compared with all those kept.
    for (UINTN Other = 0; Other < Kept && !Seen; Other++) {
      Seen = SamePathText (Paths[Other], Identity);
    }
    if (Seen) {
      PoolFree (Identity);
    } else {
      Paths[Kept++] = Identity;
    }
  }
  gBS->FreePool (Handles);
  // Sorting makes an index independent of the order in which the firmware lists its handles. Only
  // the kept entries take part, since the comparison cannot be given the NULL slots. New hardware
  // that sorts earlier moves the later indexes up.
  SortElements (Paths, Kept, sizeof (EFI_DEVICE_PATH_PROTOCOL *), DevicePathSortCompare);
  *Table = Paths;
  return EFI_SUCCESS;
}

// Takes a table from ConsistMapTableBuild, whose closing NULL ends the walk; a NULL table is
// allowed.
VOID ConsistMapTableFree (EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Table == NULL) {
    return;
  }
  for (EFI_DEVICE_PATH_PROTOCOL **Walker = Table; *Walker != NULL; Walker++) {
    PoolFree (*Walker);
  }
  PoolFree (Table);
}

CHAR16 *ConsistMapNameFor (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table) {
  ASSERT (DevicePath != NULL);
  ASSERT (Table != NULL);
  if (DevicePath == NULL || Table == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Identity = HardwareIdentityPathOf (DevicePath);
  if (Identity == NULL) {
    return NULL;
  }
  MappingItem Item = {};
  UINTN Index = 0;
  // Reaching the closing NULL means that the table was built without this hardware, and no name is
  // given.
  while (Table[Index] != NULL && !SamePathText (Table[Index], Identity)) {
    Index++;
  }
  // Freed before the result is looked at, so both ways on are covered.
  PoolFree (Identity);
  if (Table[Index] == NULL) {
    return NULL;
  }
  Item.IdentityIndex = Index;
  EFI_STATUS Status = EFI_SUCCESS;
  // Order matters: each node's pieces continue the alternation where the last node left it.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !EFI_ERROR (Status) && !IsDevicePathEnd (Node);
       Node = DevicePathNextNode (Node)) {
    Status = SerialOfNode (&Item, Node, DevicePath);
  }
  POOL_TEXT Name = {NULL, 0};
  if (!EFI_ERROR (Status)) {
    // For index 0, a SATA node with 0, 65535 and 0 followed by hard disk partition 1 gives
    // "HD0a65535a1:".
    Status = PoolTextAppendFormat (&Name, u"%s%d%s:", kMediaTypeNames[Item.MediaType], Item.IdentityIndex,
                                   Item.Serial.Text != NULL ? Item.Serial.Text : u"");
  }
  if (Item.Serial.Text != NULL) {
    PoolFree (Item.Serial.Text);
  }
  if (EFI_ERROR (Status)) {
    if (Name.Text != NULL) {
      PoolFree (Name.Text);
    }
    return NULL;
  }
  return Name.Text;
}
