// The boot services table, with the task-priority levels, event types,
// open-protocol attributes and search kinds its members take.
#pragma once

#include "uefi/memory.h"
#include "uefi/system_table.h"

struct EFI_DEVICE_PATH_PROTOCOL;

// Task priority levels.
#define TPL_APPLICATION 4
#define TPL_CALLBACK    8
#define TPL_NOTIFY      16
#define TPL_HIGH_LEVEL  31

// Event types.
#define EVT_TIMER                         0x80000000
#define EVT_RUNTIME                       0x40000000
#define EVT_NOTIFY_WAIT                   0x00000100
#define EVT_NOTIFY_SIGNAL                 0x00000200
#define EVT_SIGNAL_EXIT_BOOT_SERVICES     0x00000201
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202

// Open-protocol attributes.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL  0x00000001
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL        0x00000002
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL       0x00000004
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008
#define EFI_OPEN_PROTOCOL_BY_DRIVER           0x00000010
#define EFI_OPEN_PROTOCOL_EXCLUSIVE           0x00000020

enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel,
  TimerPeriodic,
  TimerRelative
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
};

#pragma pack(push, 1)
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
#pragma pack(pop)
static_assert (sizeof (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);
static_assert (OFFSET_OF (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, Attributes) == 16);
static_assert (OFFSET_OF (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY, OpenCount) == 20);

typedef VOID (EFIAPI *EFI_EVENT_NOTIFY) (EFI_EVENT Event, VOID *Context);

typedef EFI_TPL (EFIAPI *EFI_RAISE_TPL) (EFI_TPL NewTpl);
typedef VOID (EFIAPI *EFI_RESTORE_TPL) (EFI_TPL OldTpl);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_PAGES) (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                 EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS (EFIAPI *EFI_FREE_PAGES) (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_MAP) (UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                                 UINTN *DescriptorSize, UINT32 *DescriptorVersion);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_POOL) (EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FREE_POOL) (VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT) (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                               VOID *NotifyContext, EFI_EVENT *Event);
typedef EFI_STATUS (EFIAPI *EFI_SET_TIMER) (EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS (EFIAPI *EFI_WAIT_FOR_EVENT) (UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS (EFIAPI *EFI_SIGNAL_EVENT) (EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_EVENT) (EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_CHECK_EVENT) (EFI_EVENT Event);
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE) (EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                             EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE) (EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                               VOID *OldInterface, VOID *NewInterface);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE) (EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                               VOID *Interface);
typedef EFI_STATUS (EFIAPI *EFI_HANDLE_PROTOCOL) (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS (EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY) (const EFI_GUID *Protocol, EFI_EVENT Event,
                                                           VOID **Registration);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE) (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_DEVICE_PATH) (const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                     EFI_HANDLE *Device);
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE) (const EFI_GUID *Guid, VOID *Table);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_LOAD) (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                             EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                                             UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_START) (EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
typedef EFI_STATUS (EFIAPI *EFI_EXIT) (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize,
                                       CHAR16 *ExitData);
typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD) (EFI_HANDLE ImageHandle);
typedef EFI_STATUS (EFIAPI *EFI_EXIT_BOOT_SERVICES) (EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS (EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT) (UINT64 *Count);
typedef EFI_STATUS (EFIAPI *EFI_STALL) (UINTN Microseconds);
typedef EFI_STATUS (EFIAPI *EFI_SET_WATCHDOG_TIMER) (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                     CHAR16 *WatchdogData);
typedef EFI_STATUS (EFIAPI *EFI_CONNECT_CONTROLLER) (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                     BOOLEAN Recursive);
typedef EFI_STATUS (EFIAPI *EFI_DISCONNECT_CONTROLLER) (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                                        EFI_HANDLE ChildHandle);
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL) (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                                EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle,
                                                UINT32 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_CLOSE_PROTOCOL) (EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                                 EFI_HANDLE ControllerHandle);
typedef EFI_STATUS (EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION) (EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                            UINTN *EntryCount);
typedef EFI_STATUS (EFIAPI *EFI_PROTOCOLS_PER_HANDLE) (EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                       UINTN *ProtocolBufferCount);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_HANDLE_BUFFER) (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                       VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS (EFIAPI *EFI_LOCATE_PROTOCOL) (const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// Pairs of (GUID pointer, interface pointer) ended by a NULL GUID pointer.
typedef EFI_STATUS (EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES) (EFI_HANDLE *Handle, ...);
typedef EFI_STATUS (EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES) (EFI_HANDLE Handle, ...);
typedef EFI_STATUS (EFIAPI *EFI_CALCULATE_CRC32) (const VOID *Data, UINTN DataSize, UINT32 *Crc32);
typedef VOID (EFIAPI *EFI_COPY_MEM) (VOID *Destination, const VOID *Source, UINTN Length);
typedef VOID (EFIAPI *EFI_SET_MEM) (VOID *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS (EFIAPI *EFI_CREATE_EVENT_EX) (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                  const VOID *NotifyContext, const EFI_GUID *EventGroup,
                                                  EFI_EVENT *Event);

#pragma pack(push, 1)
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;

  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
#pragma pack(pop)

static_assert (sizeof (EFI_BOOT_SERVICES) == 24 + 44 * 8);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, AllocatePages) == 40);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, FreePool) == 72);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, CreateEvent) == 80);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, CheckEvent) == 120);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, InstallProtocolInterface) == 128);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, HandleProtocol) == 152);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, RegisterProtocolNotify) == 168);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, InstallConfigurationTable) == 192);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, LoadImage) == 200);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, ExitBootServices) == 232);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, GetNextMonotonicCount) == 240);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, ConnectController) == 264);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, OpenProtocol) == 280);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, OpenProtocolInformation) == 296);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, ProtocolsPerHandle) == 304);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, CalculateCrc32) == 344);
static_assert (OFFSET_OF (EFI_BOOT_SERVICES, CreateEventEx) == 368);

#define EFI_BOOT_SERVICES_SIGNATURE SIGNATURE_64 ('B', 'O', 'O', 'T', 'S', 'E', 'R', 'V')
#define EFI_BOOT_SERVICES_REVISION  EFI_SPECIFICATION_VERSION
