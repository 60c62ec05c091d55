// The firmware's conversion of device-path text back to binary nodes and
// paths.  Results are new pool buffers owned by the caller.
#pragma once

#include "protocol/device_path.h"

typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE) (const CHAR16 *TextDeviceNode);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH) (const CHAR16 *TextDevicePath);

#pragma pack(push, 1)
struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 16);
