// The protocol name table: one row per known protocol with its display
// name (a string of the library's package) and, for some, a routine that
// renders the protocol on a handle as text.
#pragma once

#include "protocol/hii_database.h"
#include "uefi/uefi.h"

// Renders the protocol on Handle; a new pool text the caller frees, or NULL.
typedef CHAR16 *(*PROTOCOL_DUMP_ROUTINE) (EFI_HANDLE Handle, BOOLEAN Verbose);

// A row with StringId 0 ends a table.  Name is the text the string
// package gets for StringId; look-ups go through the package.
struct PROTOCOL_NAME_ROW {
  EFI_STRING_ID StringId;
  EFI_GUID Guid;
  PROTOCOL_DUMP_ROUTINE Dump;
  const CHAR16 *Name;
};

#define PROTOCOL_NAME_TABLE_ROWS          280
#define EMULATOR_PROTOCOL_NAME_TABLE_ROWS 3

// Both end with an all-zero row.
extern const PROTOCOL_NAME_ROW ProtocolNameTable[PROTOCOL_NAME_TABLE_ROWS + 1];
extern const PROTOCOL_NAME_ROW EmulatorProtocolNameTable[EMULATOR_PROTOCOL_NAME_TABLE_ROWS + 1];

// The string package of the names: ids 1..3 the emulator rows, 4..283 the
// table rows in order.  A pool package array for HiiPackagesRegister.
UINT8 *ProtocolNamePackageBuild (VOID);
// The name a string id holds, in the package's only language.
const CHAR16 *ProtocolNameText (EFI_STRING_ID StringId);

// Dump helpers.
CHAR16 *MemoryTypeName (UINTN Type);
CHAR16 *DevicePathDump (EFI_HANDLE Handle, BOOLEAN Verbose, const EFI_GUID *ProtocolGuid);
// Appends one line per 16 bytes to Text (which is freed); NULL when pool
// runs out.
CHAR16 *HexDumpText (CHAR16 *Text, UINTN Indent, UINTN Length, const VOID *Data);

// The dump routines.
CHAR16 *LoadedImageProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *DevicePathProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *LoadedImageDevicePathProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *SupportedEfiSpecVersionProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *TxtOutProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EdidDiscoveredProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *EdidActiveProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *BlockIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *DebugSupportProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *PartitionInfoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *FirmwareManagementProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *AdapterInformationProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *GraphicsOutputProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *PciRootBridgeIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *PciIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *UsbIoProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
CHAR16 *BusSpecificDriverOverrideProtocolDump (EFI_HANDLE Handle, BOOLEAN Verbose);
