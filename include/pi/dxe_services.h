// The DXE services table: global coherency domain (memory and I/O space)
// services and dispatcher control.
#pragma once

#include "uefi/uefi.h"

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeUnaccepted,
  EfiGcdMemoryTypeMaximum
};

enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum
};

enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType
};

#pragma pack(push, 1)
struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;
  UINT64 Attributes;
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  UINT32 Pad;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  UINT32 Pad;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
#pragma pack(pop)
static_assert (sizeof (EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);
static_assert (OFFSET_OF (EFI_GCD_MEMORY_SPACE_DESCRIPTOR, ImageHandle) == 40);
static_assert (sizeof (EFI_GCD_IO_SPACE_DESCRIPTOR) == 40);

typedef EFI_STATUS (EFIAPI *EFI_ADD_MEMORY_SPACE) (EFI_GCD_MEMORY_TYPE GcdMemoryType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                                   UINT64 Length, UINT64 Capabilities);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_MEMORY_SPACE) (EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                                        EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment,
                                                        UINT64 Length, EFI_PHYSICAL_ADDRESS *BaseAddress,
                                                        EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
typedef EFI_STATUS (EFIAPI *EFI_FREE_MEMORY_SPACE) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_MEMORY_SPACE) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_DESCRIPTOR) (EFI_PHYSICAL_ADDRESS BaseAddress,
                                                              EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_ATTRIBUTES) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                              UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_GET_MEMORY_SPACE_MAP) (UINTN *NumberOfDescriptors,
                                                       EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap);
typedef EFI_STATUS (EFIAPI *EFI_ADD_IO_SPACE) (EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                               UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_ALLOCATE_IO_SPACE) (EFI_GCD_ALLOCATE_TYPE GcdAllocateType, EFI_GCD_IO_TYPE GcdIoType,
                                                    UINTN Alignment, UINT64 Length,
                                                    EFI_PHYSICAL_ADDRESS *BaseAddress, EFI_HANDLE ImageHandle,
                                                    EFI_HANDLE DeviceHandle);
typedef EFI_STATUS (EFIAPI *EFI_FREE_IO_SPACE) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_REMOVE_IO_SPACE) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_DESCRIPTOR) (EFI_PHYSICAL_ADDRESS BaseAddress,
                                                          EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor);
typedef EFI_STATUS (EFIAPI *EFI_GET_IO_SPACE_MAP) (UINTN *NumberOfDescriptors,
                                                   EFI_GCD_IO_SPACE_DESCRIPTOR **IoSpaceMap);
typedef EFI_STATUS (EFIAPI *EFI_DISPATCH) (VOID);
typedef EFI_STATUS (EFIAPI *EFI_SCHEDULE) (EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
typedef EFI_STATUS (EFIAPI *EFI_TRUST) (EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID *FileName);
typedef EFI_STATUS (EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME) (const VOID *FirmwareVolumeHeader, UINTN Size,
                                                          EFI_HANDLE *FirmwareVolumeHandle);
typedef EFI_STATUS (EFIAPI *EFI_SET_MEMORY_SPACE_CAPABILITIES) (EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                                UINT64 Capabilities);

#pragma pack(push, 1)
struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_ADD_MEMORY_SPACE AddMemorySpace;
  EFI_ALLOCATE_MEMORY_SPACE AllocateMemorySpace;
  EFI_FREE_MEMORY_SPACE FreeMemorySpace;
  EFI_REMOVE_MEMORY_SPACE RemoveMemorySpace;
  EFI_GET_MEMORY_SPACE_DESCRIPTOR GetMemorySpaceDescriptor;
  EFI_SET_MEMORY_SPACE_ATTRIBUTES SetMemorySpaceAttributes;
  EFI_GET_MEMORY_SPACE_MAP GetMemorySpaceMap;
  EFI_ADD_IO_SPACE AddIoSpace;
  EFI_ALLOCATE_IO_SPACE AllocateIoSpace;
  EFI_FREE_IO_SPACE FreeIoSpace;
  EFI_REMOVE_IO_SPACE RemoveIoSpace;
  EFI_GET_IO_SPACE_DESCRIPTOR GetIoSpaceDescriptor;
  EFI_GET_IO_SPACE_MAP GetIoSpaceMap;

  EFI_DISPATCH Dispatch;
  EFI_SCHEDULE Schedule;
  EFI_TRUST Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;

  EFI_SET_MEMORY_SPACE_CAPABILITIES SetMemorySpaceCapabilities;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DXE_SERVICES) == 24 + 18 * 8);
static_assert (OFFSET_OF (EFI_DXE_SERVICES, GetMemorySpaceMap) == 24 + 6 * 8);
static_assert (OFFSET_OF (EFI_DXE_SERVICES, Dispatch) == 24 + 13 * 8);

#define DXE_SERVICES_SIGNATURE 0x565245535f455844ULL  // "DXE_SERV"
#define DXE_SERVICES_REVISION  ((1 << 16) | 70)
