// The runtime services table, with the variable attributes, reset kinds and
// time and capsule records its members take.
#pragma once

#include "uefi/system_table.h"

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE                          0x00000001
#define EFI_VARIABLE_BOOTSERVICE_ACCESS                    0x00000002
// Needs the boot-service bit as well: a non-volatile variable that the operating system can read
// carries 0x1 | 0x2 | 0x4 = 0x7.
#define EFI_VARIABLE_RUNTIME_ACCESS                        0x00000004
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD                 0x00000008
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS            0x00000010
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020
// Applies to a single SetVariable call, adding the data to the existing value instead of replacing
// it; it is not kept as an attribute of the variable.
#define EFI_VARIABLE_APPEND_WRITE                          0x00000040
#define EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS         0x00000080

enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
};

#pragma pack(push, 1)
// The fields take 9 bytes; Pad brings them to the 12 that natural alignment would give, which
// packing would otherwise drop.
struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
  UINT8 Pad[3];
};

// HeaderSize may exceed these 28 bytes when a capsule type extends the header, so the payload
// starts at HeaderSize and not at sizeof. CapsuleImageSize counts header and payload together.
struct EFI_CAPSULE_HEADER {
  EFI_GUID CapsuleGuid;
  UINT32 HeaderSize;
  UINT32 Flags;
  UINT32 CapsuleImageSize;
};
#pragma pack(pop)
static_assert (sizeof (EFI_TIME_CAPABILITIES) == 12);
static_assert (sizeof (EFI_CAPSULE_HEADER) == 28);

#define EFI_TIME_ADJUST_DAYLIGHT   0x01
#define EFI_TIME_IN_DAYLIGHT       0x02
// 2047 lies outside the valid offsets of -1440 to 1440 minutes, so it cannot be mistaken for a
// real time zone.
#define EFI_UNSPECIFIED_TIMEZONE   0x07FF

typedef EFI_STATUS (EFIAPI *EFI_GET_TIME) (EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS (EFIAPI *EFI_SET_TIME) (EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_GET_WAKEUP_TIME) (BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS (EFIAPI *EFI_SET_WAKEUP_TIME) (BOOLEAN Enable, EFI_TIME *Time);
// DescriptorSize is the stride through VirtualMap. The call is valid only after ExitBootServices,
// and only once.
typedef EFI_STATUS (EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP) (UINTN MemoryMapSize, UINTN DescriptorSize,
                                                          UINT32 DescriptorVersion, VOID *VirtualMap);
typedef EFI_STATUS (EFIAPI *EFI_CONVERT_POINTER) (UINTN DebugDisposition, VOID **Address);
// DataSize holds the buffer size on entry and the data size on return. A buffer that is too small
// yields EFI_BUFFER_TOO_SMALL with the needed size, so a caller can ask first, allocate and call
// again.
typedef EFI_STATUS (EFIAPI *EFI_GET_VARIABLE) (const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                               UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// The caller's buffers carry the position: start with an empty name, then pass back the name and
// GUID just returned until EFI_NOT_FOUND. The size is in bytes, not characters.
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_VARIABLE_NAME) (UINTN *VariableNameSize, CHAR16 *VariableName,
                                                         EFI_GUID *VendorGuid);
typedef EFI_STATUS (EFIAPI *EFI_SET_VARIABLE) (const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                               UINT32 Attributes, UINTN DataSize, const VOID *Data);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT) (UINT32 *HighCount);
// Returns nothing because a reset that takes place does not come back to the caller.
typedef VOID (EFIAPI *EFI_RESET_SYSTEM) (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                         VOID *ResetData);
typedef EFI_STATUS (EFIAPI *EFI_UPDATE_CAPSULE) (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                                 EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES) (EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                             UINTN CapsuleCount, UINT64 *MaximumCapsuleSize,
                                                             EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS (EFIAPI *EFI_QUERY_VARIABLE_INFO) (UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                      UINT64 *RemainingVariableStorageSize,
                                                      UINT64 *MaximumVariableSize);

#pragma pack(push, 1)
// Callers reach a service by its offset, so the members must keep their order and none may be
// inserted between them.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;

  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;

  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;

  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;

  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;

  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
#pragma pack(pop)

static_assert (sizeof (EFI_RUNTIME_SERVICES) == 24 + 14 * 8);
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, GetTime) == 24);
// Six pointers follow the 24-byte header before this one: 24 + 6 * 8 = 72.
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, SetVariable) == 88);
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, ResetSystem) == 104);
static_assert (OFFSET_OF (EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128);

// The first character lands in the lowest byte, so the signature reads in order in little-endian
// memory.
#define EFI_RUNTIME_SERVICES_SIGNATURE SIGNATURE_64 ('R', 'U', 'N', 'T', 'S', 'E', 'R', 'V')
#define EFI_RUNTIME_SERVICES_REVISION  EFI_SPECIFICATION_VERSION
