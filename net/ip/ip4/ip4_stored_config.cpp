// Reading and writing the stored configuration variable.
#include "net/ip/ip4/ip4_stored_config.h"

#include "base/byte_reader.h"
#include "net/ip/ip4/ip4_common.h"
#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_address.h"
#include "net/ip/netlib/net_buffer.h"

namespace {

// Turns the stored variable into a view of its items and builds the variable from such items.
// Parsing first judges the variable as a whole (size, checksum, room for the record table) and
// then each record by itself, so one bad record costs only its own item. The view points into the
// bytes passed in, which must outlive it. Building runs in two passes, one to add up the size and
// one to write records upwards and data downwards, with the checksum last because it covers
// everything else. The value checks belong to parsing; building copies the data as given.
constexpr const CHAR8 *kRefusalText[] = {
  "none",
  "shorter than its header",
  "bad checksum",
  "records past the end",
  "unknown data type",
  "interface information is never stored",
  "second record of one type",
  "data past the end",
  "data inside the records",
  "bad data size",
  "value out of range",
};
// The enum value is the index, so the texts must keep the enum's order. The assert checks only
// their number: 11 texts for None (0) to BadValue (10).
static_assert (sizeof (kRefusalText) / sizeof (kRefusalText[0]) == (UINTN) IP4_STORED_REFUSAL::BadValue + 1);

// Logs the reason and hands it back, so a caller can return it in one statement; the record loop
// uses it for the log alone.
IP4_STORED_REFUSAL Refuse (IP4_STORED_REFUSAL Why) {
  DEBUG ((DEBUG_INFO, "Ip4: stored configuration refused: %a\n", Ip4StoredRefusalText (Why)));
  return Why;
}

UINT32 Be32 (const UINT8 *Bytes) {
  return ((UINT32) Bytes[0] << 24) | ((UINT32) Bytes[1] << 16) | ((UINT32) Bytes[2] << 8) | Bytes[3];
}

// An address a gateway or DNS server can have: unicast of class A to C,
// not 0.0.0.0 and not loopback.
BOOLEAN UsableServer (UINT32 Address) {
  return (Address != 0) && !Ip4IsLoopback (Address) && (NetIp4Class (Address) <= NET_IP4_CLASS_C);
}

// The size and value checks of one item's data.
IP4_STORED_REFUSAL CheckItem (UINT32 Type, const UINT8 *Data, UINT32 Size) {
  // The data is already known to lie inside the variable, but its length is still free, so each
  // case checks Size before it reads a byte.
  switch (Type) {
    case IP4_CONFIG2_ITEM_POLICY: {
      if (Size != 4) {
        return IP4_STORED_REFUSAL::BadSize;
      }
      // The policy is little-endian, unlike the addresses below: bytes {7, 0, 0, 0} give 7, which
      // is refused.
      UINT32 Policy = (UINT32) Data[0] | ((UINT32) Data[1] << 8) | ((UINT32) Data[2] << 16) | ((UINT32) Data[3] << 24);
      return (Policy <= 1) ? IP4_STORED_REFUSAL::None : IP4_STORED_REFUSAL::BadValue;
    }
    case IP4_CONFIG2_ITEM_MANUAL_ADDRESS: {
      // {address, mask} in network order; all zero clears the address.
      if (Size != 8) {
        return IP4_STORED_REFUSAL::BadSize;
      }
      UINT32 Address = Be32 (Data);
      UINT32 Mask = Be32 (Data + 4);
      // Has to come before the next test, which refuses a zero mask.
      if ((Address == 0) && (Mask == 0)) {
        return IP4_STORED_REFUSAL::None;
      }
      if ((Mask == 0) || (NetIp4MaskLength (Mask) == NET_IP4_MASK_NOT_CONTIGUOUS) ||
          (NetIp4Class (Address) > NET_IP4_CLASS_C) || !NetIp4IsUsableHost (Address, Mask)) {
        return IP4_STORED_REFUSAL::BadValue;
      }
      return IP4_STORED_REFUSAL::None;
    }
    case IP4_CONFIG2_ITEM_GATEWAY:
    case IP4_CONFIG2_ITEM_DNS_SERVER:
      // Size 0 passes and skips the loop: an empty list is a valid item. Six bytes are refused,
      // and one unusable address refuses the whole list.
      if ((Size % 4) != 0) {
        return IP4_STORED_REFUSAL::BadSize;
      }
      for (UINT32 At = 0; At < Size; At += 4) {
        if (!UsableServer (Be32 (Data + At))) {
          return IP4_STORED_REFUSAL::BadValue;
        }
      }
      return IP4_STORED_REFUSAL::None;
    default:
      return IP4_STORED_REFUSAL::UnknownType;
  }
}

}  // namespace

const CHAR8 *Ip4StoredRefusalText (IP4_STORED_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kRefusalText) / sizeof (kRefusalText[0])) ? kRefusalText[Index] : "unknown";
}

IP4_STORED_REFUSAL Ip4StoredConfigParse (const UINT8 *Data, UINTN Size, IP4_STORED_VIEW *View) {
  NET_CHECK (View != NULL, return IP4_STORED_REFUSAL::TooShort);
  // Cleared before any check, so every later return leaves a view without stray items.
  MemZero (View, sizeof (*View));
  BYTE_READER Variable (Data, Size);
  // The upper limit also makes the cast to UINT32 below lossless.
  if (!Variable.Has (IP4_STORED_HEADER_SIZE) || (Size > IP4_STORED_MAX_SIZE)) {
    return Refuse ((Size > IP4_STORED_MAX_SIZE) ? IP4_STORED_REFUSAL::RecordsPastEnd : IP4_STORED_REFUSAL::TooShort);
  }
  if (NetChecksumBlock (Data, (UINT32) Size) != 0xFFFF) {
    return Refuse (IP4_STORED_REFUSAL::BadChecksum);
  }
  Variable.Skip (2);
  UINT32 Count = Variable.ReadLe16 ();
  // A count of 300 needs 4 + 300 * 12 = 3604 bytes, so a 20-byte variable is refused before a
  // record is read.
  UINT64 RecordsEnd = IP4_STORED_HEADER_SIZE + (UINT64) Count * IP4_STORED_RECORD_SIZE;
  if (RecordsEnd > Size) {
    return Refuse (IP4_STORED_REFUSAL::RecordsPastEnd);
  }

  for (UINT32 Index = 0; Index < Count; Index++) {
    BYTE_READER Record = Variable.Sub (IP4_STORED_RECORD_SIZE);
    UINT32 Offset = Record.ReadLe16 ();
    Record.Skip (2);
    UINT32 DataSize = Record.ReadLe32 ();
    UINT32 Type = Record.ReadLe32 ();
    IP4_STORED_REFUSAL Why = IP4_STORED_REFUSAL::None;
    // The order matters: Type must be in range before it indexes View->Item, and the place of the
    // data must be proven before CheckItem reads it.
    if (Type >= IP4_CONFIG2_ITEM_COUNT) {
      Why = IP4_STORED_REFUSAL::UnknownType;
    } else if (Type == IP4_CONFIG2_ITEM_INTERFACE_INFO) {
      Why = IP4_STORED_REFUSAL::NeverStored;
    } else if (View->Item[Type].Present) {
      // Present is set only for accepted records, so the first good record of a type wins and a
      // refused one doesn't block a later one.
      Why = IP4_STORED_REFUSAL::Duplicate;
    } else if ((UINT64) Offset + DataSize > Size) {
      // Added in 64 bits: offset 16 with size 0xFFFFFFFF would wrap to 15 in 32 bits and pass.
      Why = IP4_STORED_REFUSAL::DataOutside;
    } else if ((DataSize > 0) && (Offset < RecordsEnd)) {
      // Empty data has no bytes to overlap, so its offset may lie anywhere up to Size.
      Why = IP4_STORED_REFUSAL::DataOverRecords;
    } else {
      Why = CheckItem (Type, Data + Offset, DataSize);
    }
    if (Why != IP4_STORED_REFUSAL::None) {
      Refuse (Why);
      View->RecordsRefused++;
      continue;
    }
    View->Item[Type].Present = TRUE;
    View->Item[Type].DataSize = DataSize;
    View->Item[Type].Data = Data + Offset;
  }
  return IP4_STORED_REFUSAL::None;
}

EFI_STATUS Ip4StoredConfigBuild (const IP4_STORED_ITEM *Items, UINT8 *Buffer, UINTN *Size) {
  NET_CHECK ((Items != NULL) && (Size != NULL), return EFI_INVALID_PARAMETER);
  if (Items[IP4_CONFIG2_ITEM_INTERFACE_INFO].Present) {
    return EFI_INVALID_PARAMETER;
  }
  // 64 bits, so that the 32-bit data sizes can't wrap the total below the limit.
  UINT64 Need = IP4_STORED_HEADER_SIZE;
  UINT32 Count = 0;
  for (UINT32 Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    if (Items[Type].Present) {
      Need += IP4_STORED_RECORD_SIZE + (UINT64) Items[Type].DataSize;
      Count++;
    }
  }
  if (Need > IP4_STORED_MAX_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // A NULL buffer is the way to ask for the size.
  if ((Buffer == NULL) || (*Size < Need)) {
    *Size = (UINTN) Need;
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = (UINTN) Need;
  // Also clears the checksum field, which must be zero while the sum is taken, and the reserved
  // bytes of each record.
  MemZero (Buffer, (UINTN) Need);
  Buffer[2] = (UINT8) Count;
  Buffer[3] = (UINT8) (Count >> 8);
  // Moves down by each item's size and ends where the records end. With a policy (4 bytes) and a
  // manual address (8), Need is 4 + 24 + 12 = 40: the policy goes to 36, the address to 28.
  UINT32 Bottom = (UINT32) Need;
  UINT8 *Record = Buffer + IP4_STORED_HEADER_SIZE;
  for (UINT32 Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    if (!Items[Type].Present) {
      continue;
    }
    Bottom -= Items[Type].DataSize;
    if (Items[Type].DataSize > 0) {
      MemCopy (Buffer + Bottom, Items[Type].Data, Items[Type].DataSize);
    }
    const UINT32 Fields[3] = {Bottom, Items[Type].DataSize, Type};
    // Two bytes hold any offset, since Need is at most 65535.
    Record[0] = (UINT8) Fields[0];
    Record[1] = (UINT8) (Fields[0] >> 8);
    for (UINT32 Byte = 0; Byte < 4; Byte++) {
      Record[4 + Byte] = (UINT8) (Fields[1] >> (8 * Byte));
      Record[8 + Byte] = (UINT8) (Fields[2] >> (8 * Byte));
    }
    Record += IP4_STORED_RECORD_SIZE;
  }
  // Storing the complement of the sum brings the sum of the whole variable to 0xFFFF, which
  // parsing asks for.
  UINT16 Sum = (UINT16) ~NetChecksumBlock (Buffer, (UINT32) Need);
  MemCopy (Buffer, &Sum, 2);
  return EFI_SUCCESS;
}
