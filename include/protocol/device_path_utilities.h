// The firmware's device-path utilities: sizing, copying and joining whole
// paths.  Every result is a new pool buffer owned by the caller.
#pragma once

#include "protocol/device_path.h"

// Gives the firmware's path helpers typed signatures and gathers them in one table, through which
// a caller reaches every helper. The append calls take const inputs and return a separate path, so
// code that builds a path in steps must free each intermediate result itself. The instance walk
// differs: it moves the caller's own pointer.
typedef UINTN (EFIAPI *EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE) (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH) (
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_PATH) (const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                                              const EFI_DEVICE_PATH_PROTOCOL *Src2);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_NODE) (
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE) (
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// Copies out one instance and moves *DevicePathInstance to the next, or sets it to NULL after the
// last. Walk with a second pointer, or the start of the path is lost and can no longer be freed.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE) (
  EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize);
typedef BOOLEAN (EFIAPI *EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE) (const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_CREATE_NODE) (UINT8 NodeType, UINT8 NodeSubType,
                                                                              UINT16 NodeLength);

#pragma pack(push, 1)
struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE GetDevicePathSize;
  EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH DuplicateDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_PATH AppendDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_NODE AppendDeviceNode;
  EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE AppendDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE GetNextDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE IsDevicePathMultiInstance;
  EFI_DEVICE_PATH_UTILS_CREATE_NODE CreateDeviceNode;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 64);
// Five 8-byte pointers come first, 5 * 8 = 40. This catches a dropped or misplaced member that the
// total size alone could miss.
static_assert (OFFSET_OF (EFI_DEVICE_PATH_UTILITIES_PROTOCOL, GetNextDevicePathInstance) == 40);
