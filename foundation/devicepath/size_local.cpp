// Path size walked node by node without the firmware, for callers that must
// measure a path before (or instead of) handing it over.
#include "foundation/devicepath/device_path.h"

UINTN EFIAPI DevicePathSizeLocal (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaximumSize) {
  if (DevicePath == NULL) {
    return 0;
  }
  const UINT8 *Start = (const UINT8 *) DevicePath;
  UINTN Size = 0;
  for (;;) {
    // The header must be there before its length is read.
    if (MaximumSize - Size < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    const VOID *Node = Start + Size;
    UINTN Length = DevicePathNodeLengthGet (Node);
    // A node shorter than its header would never move the walk on.
    if (Length < sizeof (EFI_DEVICE_PATH_PROTOCOL) || Length > MaximumSize - Size) {
      return 0;
    }
    Size += Length;
    if (IsDevicePathEnd (Node)) {
      return Size;
    }
  }
}

UINTN EFIAPI DevicePathSizeLocal (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return DevicePathSizeLocal (DevicePath, MAX_UINTN);
}
