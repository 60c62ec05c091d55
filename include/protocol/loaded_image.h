// What the firmware records about every loaded image.
#pragma once

#include "uefi/uefi.h"

// Lays out the record an image finds on its own handle, telling it which device it was loaded
// from, its options and its place in memory.
#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

typedef EFI_STATUS (EFIAPI *EFI_IMAGE_UNLOAD_ROUTINE) (EFI_HANDLE ImageHandle);

#pragma pack(push, 1)
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  // Packing turns off automatic alignment, so this pad is what puts ParentHandle at 8.
  UINT32 Pad1;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // Counts bytes, not characters.
  UINT32 LoadOptionsSize;
  UINT32 Pad2;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  // Stays NULL unless the image supports being unloaded.
  EFI_IMAGE_UNLOAD_ROUTINE Unload;
};
#pragma pack(pop)
static_assert (sizeof (EFI_LOADED_IMAGE_PROTOCOL) == 96);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert (OFFSET_OF (EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);
