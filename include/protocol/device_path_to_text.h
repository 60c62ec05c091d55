// The firmware's conversion of device paths and nodes to their text form.
// Results are new pool strings owned by the caller.
#pragma once

#include "protocol/device_path.h"

typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_NODE) (const EFI_DEVICE_PATH_PROTOCOL *DeviceNode,
                                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
typedef CHAR16 *(EFIAPI *EFI_DEVICE_PATH_TO_TEXT_PATH) (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);

#pragma pack(push, 1)
struct EFI_DEVICE_PATH_TO_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_TO_TEXT_NODE ConvertDeviceNodeToText;
  EFI_DEVICE_PATH_TO_TEXT_PATH ConvertDevicePathToText;
};
#pragma pack(pop)
static_assert (sizeof (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL) == 16);
