// The stored IPv4 configuration of a NIC, one variable per NIC:
//   u16 checksum (the one's-complement sum of the whole variable is 0xFFFF),
//   u16 record count, 12-byte records {u16 offset, 2 reserved, u32 size,
//   u32 type} in ascending type, and the item data packed from the end.
// The variable is outside input: any writer can compute its checksum, so
// every record is checked (type, place, size and value) and a refused record
// leaves that item at its default.
#pragma once

#include "uefi/types.h"

// Items by their configuration data type.
#define IP4_CONFIG2_ITEM_INTERFACE_INFO 0  // never stored
#define IP4_CONFIG2_ITEM_POLICY         1
#define IP4_CONFIG2_ITEM_MANUAL_ADDRESS 2
#define IP4_CONFIG2_ITEM_GATEWAY        3
#define IP4_CONFIG2_ITEM_DNS_SERVER     4
#define IP4_CONFIG2_ITEM_COUNT          5

#define IP4_STORED_HEADER_SIZE 4
#define IP4_STORED_RECORD_SIZE 12
#define IP4_STORED_MAX_SIZE    0xFFFF  // offsets are 16 bits

// Why a variable, or one record of it, was refused.
enum class IP4_STORED_REFUSAL : UINT8 {
  None,
  TooShort,          // under the 4-byte header
  BadChecksum,
  RecordsPastEnd,    // the record table does not fit the variable
  UnknownType,       // a type above 4
  NeverStored,       // interface information
  Duplicate,         // a second record of one type
  DataOutside,       // offset and size reach past the variable
  DataOverRecords,   // the data starts inside the header or the records
  BadSize,
  BadValue,          // a policy, address or mask no configuration can hold
};

const CHAR8 *Ip4StoredRefusalText (IP4_STORED_REFUSAL Reason);

// One item as found in, or to be written to, the variable.
struct IP4_STORED_ITEM {
  BOOLEAN Present;
  UINT32 DataSize;
  const UINT8 *Data;  // points into the variable read
};

struct IP4_STORED_VIEW {
  IP4_STORED_ITEM Item[IP4_CONFIG2_ITEM_COUNT];
  UINT32 RecordsRefused;
};

// Reads a variable of Size bytes.  None when the variable as a whole is
// sound (its records may still have been refused one by one: View counts
// them); else the reason it is not, and View holds no item.
IP4_STORED_REFUSAL Ip4StoredConfigParse (const UINT8 *Data, UINTN Size, IP4_STORED_VIEW *View);

// Writes the present items (policy, manual address, gateways and DNS
// servers) into Buffer.  *Size gives the room and receives the size used;
// BUFFER_TOO_SMALL when the room is short, BAD_BUFFER_SIZE when the
// variable would pass 65535 bytes, INVALID_PARAMETER for interface
// information.
EFI_STATUS Ip4StoredConfigBuild (const IP4_STORED_ITEM *Items, UINT8 *Buffer, UINTN *Size);
