// The system table, the header every firmware table starts with, and the
// configuration-table entries the system table points to.
#pragma once

#include "uefi/types.h"

// Lays out the table through which an image reaches the rest of the system: the entry point
// receives a pointer to it, and its members lead to the consoles, the services and the
// configuration tables. The pointed-to types are only forward-declared, which lets the runtime
// services header include this one and reuse its table header and revision. The assertions check
// the layout shared with the firmware at compile time.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

#pragma pack(push, 1)
// HeaderSize covers the whole table, not just this header. CRC32 is computed over that many bytes
// with the CRC32 field itself taken as 0.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// VendorGuid decides what VendorTable points to, so compare it before casting the pointer.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  UINT32 Pad;  // natural alignment of the next pointer
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Counts the elements of ConfigurationTable, not bytes.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
#pragma pack(pop)

static_assert (sizeof (EFI_TABLE_HEADER) == 24);
static_assert (OFFSET_OF (EFI_TABLE_HEADER, CRC32) == 16);
static_assert (sizeof (EFI_CONFIGURATION_TABLE) == 24);
static_assert (sizeof (EFI_SYSTEM_TABLE) == 120);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, FirmwareRevision) == 32);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, ConsoleInHandle) == 40);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, ConOut) == 64);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, StdErr) == 80);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert (OFFSET_OF (EFI_SYSTEM_TABLE, ConfigurationTable) == 112);

#define EFI_SYSTEM_TABLE_SIGNATURE SIGNATURE_64 ('I', 'B', 'I', ' ', 'S', 'Y', 'S', 'T')
// Major version in the upper 16 bits, minor in the lower: (2 << 16) | 70 = 0x20046.
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2 << 16) | 70)
#define EFI_SYSTEM_TABLE_REVISION EFI_2_70_SYSTEM_TABLE_REVISION
#define EFI_SPECIFICATION_VERSION EFI_SYSTEM_TABLE_REVISION

// Image entry point: applications and drivers alike.
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_ENTRY_POINT) (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
