// The EFIAPI members of the services tables, defined across this folder and
// put into the tables by firmware.cpp.  Host code calls them through the
// tables like any image.
#pragma once

#include "platform/dxe/firmware.h"

namespace dxe {

// Boot services.
EFI_TPL EFIAPI RaiseTpl (EFI_TPL NewTpl);
VOID EFIAPI RestoreTpl (EFI_TPL OldTpl);
EFI_STATUS EFIAPI AllocatePages (EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                 EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI FreePages (EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI GetMemoryMap (UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                                UINT32 *DescriptorVersion);
EFI_STATUS EFIAPI AllocatePool (EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI FreePool (VOID *Buffer);
EFI_STATUS EFIAPI CreateEvent (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                               EFI_EVENT *Event);
EFI_STATUS EFIAPI SetTimer (EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
EFI_STATUS EFIAPI WaitForEvent (UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
EFI_STATUS EFIAPI SignalEvent (EFI_EVENT Event);
EFI_STATUS EFIAPI CloseEvent (EFI_EVENT Event);
EFI_STATUS EFIAPI CheckEvent (EFI_EVENT Event);
EFI_STATUS EFIAPI InstallProtocolInterface (EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                            EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
EFI_STATUS EFIAPI ReinstallProtocolInterface (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                              VOID *NewInterface);
EFI_STATUS EFIAPI UninstallProtocolInterface (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
EFI_STATUS EFIAPI HandleProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
EFI_STATUS EFIAPI RegisterProtocolNotify (const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
EFI_STATUS EFIAPI LocateHandle (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                UINTN *BufferSize, EFI_HANDLE *Buffer);
EFI_STATUS EFIAPI LocateDevicePath (const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                    EFI_HANDLE *Device);
EFI_STATUS EFIAPI InstallConfigurationTable (const EFI_GUID *Guid, VOID *Table);
EFI_STATUS EFIAPI LoadImage (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                             VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle);
EFI_STATUS EFIAPI StartImage (EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
EFI_STATUS EFIAPI Exit (EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
EFI_STATUS EFIAPI UnloadImage (EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI ExitBootServices (EFI_HANDLE ImageHandle, UINTN MapKey);
EFI_STATUS EFIAPI GetNextMonotonicCount (UINT64 *Count);
EFI_STATUS EFIAPI Stall (UINTN Microseconds);
EFI_STATUS EFIAPI SetWatchdogTimer (UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
EFI_STATUS EFIAPI ConnectController (EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
EFI_STATUS EFIAPI DisconnectController (EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                        EFI_HANDLE ChildHandle);
EFI_STATUS EFIAPI OpenProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
EFI_STATUS EFIAPI CloseProtocol (EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                 EFI_HANDLE ControllerHandle);
EFI_STATUS EFIAPI OpenProtocolInformation (EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                           EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
EFI_STATUS EFIAPI ProtocolsPerHandle (EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
EFI_STATUS EFIAPI LocateHandleBuffer (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                      VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
EFI_STATUS EFIAPI LocateProtocol (const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces (EFI_HANDLE *Handle, ...);
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces (EFI_HANDLE Handle, ...);
EFI_STATUS EFIAPI CalculateCrc32 (const VOID *Data, UINTN DataSize, UINT32 *Crc32);
VOID EFIAPI CopyMem (VOID *Destination, const VOID *Source, UINTN Length);
VOID EFIAPI SetMem (VOID *Buffer, UINTN Size, UINT8 Value);
EFI_STATUS EFIAPI CreateEventEx (UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                 const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);

// Runtime services.
EFI_STATUS EFIAPI GetTime (EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
EFI_STATUS EFIAPI SetTime (EFI_TIME *Time);
EFI_STATUS EFIAPI GetWakeupTime (BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
EFI_STATUS EFIAPI SetWakeupTime (BOOLEAN Enable, EFI_TIME *Time);
EFI_STATUS EFIAPI SetVirtualAddressMap (UINTN MemoryMapSize, UINTN DescriptorSize, UINT32 DescriptorVersion,
                                        VOID *VirtualMap);
EFI_STATUS EFIAPI ConvertPointer (UINTN DebugDisposition, VOID **Address);
EFI_STATUS EFIAPI GetVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                               UINTN *DataSize, VOID *Data);
EFI_STATUS EFIAPI GetNextVariableName (UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
EFI_STATUS EFIAPI SetVariable (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                               UINTN DataSize, const VOID *Data);
EFI_STATUS EFIAPI GetNextHighMonotonicCount (UINT32 *HighCount);
VOID EFIAPI ResetSystem (EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
EFI_STATUS EFIAPI UpdateCapsule (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                 EFI_PHYSICAL_ADDRESS ScatterGatherList);
EFI_STATUS EFIAPI QueryCapsuleCapabilities (EFI_CAPSULE_HEADER **CapsuleHeaderArray, UINTN CapsuleCount,
                                            UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
EFI_STATUS EFIAPI QueryVariableInfo (UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                     UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

// Internal steps shared between files.
EFI_STATUS OpenProtocolChecked (Firmware &Fw, EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
// Disconnects the drivers that hold the entry by driver and drops the
// handle, get and test records; EFI_ACCESS_DENIED (after reconnecting) when
// records remain.
EFI_STATUS DisconnectUsers (Firmware &Fw, EFI_HANDLE Handle, ProtocolEntry *Entry);
const EFI_GUID *InternGuid (const EFI_GUID &Guid);
bool SameGuid (const EFI_GUID &A, const EFI_GUID &B);
// Size of a device path up to and including the end-of-path node, or 0
// when a node is shorter than its header or the path runs past Limit.
size_t DevicePathBytes (const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = 0x100000);
// The host program's image record, on the core handle.
void InstallHostImage (Firmware &Fw);
// The platform's own protocols, installed on the core handle by Reset.
void InstallPlatformProtocols (Firmware &Fw);
// Pool owned by the running image, for buffers the services hand out.
VOID *ServicePool (Firmware &Fw, size_t Size);

}  // namespace dxe
