// The device path of a handle, and file paths built on it.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

// Finds the device path installed on a handle and builds file paths on top of it. The builder
// assembles a file node and an end node in a scratch buffer, joins them to the device's path
// through DevicePathAppend and frees the scratch. The caller owns the joined path, but not the one
// looked up from a handle.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI HandleDevicePathGet (EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &DevicePath))) {
    return NULL;
  }
  return DevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI FilePathDevicePathBuild (EFI_HANDLE Device, const CHAR16 *FileName) {
  UINTN Size = StrSize (FileName);
  // The node length is 16 bits; a longer name cannot be one node.
  if (Size > 0xFFFF - sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    ASSERT_AS (FALSE, "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)");
    return NULL;
  }
  // Room for two headers: the file node's own and the end node's.
  UINT8 *FileNode = (UINT8 *) PoolAllocZeroed (Size + 2 * sizeof (EFI_DEVICE_PATH_PROTOCOL));
  if (FileNode == NULL) {
    return NULL;
  }
  EFI_DEVICE_PATH_PROTOCOL *Header = (EFI_DEVICE_PATH_PROTOCOL *) FileNode;
  Header->Type = MEDIA_DEVICE_PATH;
  Header->SubType = MEDIA_FILEPATH_DP;
  MemCopy (FileNode + sizeof (EFI_DEVICE_PATH_PROTOCOL), FileName, Size);
  // The length must be stored before the next line, which uses it to find where the end node goes.
  DevicePathNodeLengthSet (FileNode, Size + sizeof (EFI_DEVICE_PATH_PROTOCOL));
  DevicePathEndNodeSet (DevicePathNextNode (FileNode));

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = NULL;
  if (Device != NULL) {
    DevicePath = HandleDevicePathGet (Device);
  }
  // DevicePath is still NULL without a device or a path on it; the append then yields the file
  // node alone.
  EFI_DEVICE_PATH_PROTOCOL *Result = DevicePathAppend (DevicePath, Header);
  PoolFree (FileNode);
  return Result;
}
