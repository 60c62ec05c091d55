// Whole-path operations: each hands the path to the member of the same role
// of the firmware's device-path utilities, which the library start-up found.
#include "foundation/devicepath/device_path.h"
#include "foundation/uefi/uefi_lib.h"

// Passes its arguments on unchanged and returns the protocol's answer as it is, as do the other
// wrappers here. They share the pointer mDevicePathLibDevicePathUtilities and use it without a
// NULL test, so the library start-up must have set it before the first call.
UINTN EFIAPI DevicePathSize (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->GetDevicePathSize (DevicePath);
}

// The copy comes from pool and belongs to the caller, who frees it.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathDuplicate (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return mDevicePathLibDevicePathUtilities->DuplicateDevicePath (DevicePath);
}

// The result is a new pool path; both inputs stay as they were and remain the caller's.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppend (const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                   const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePath (FirstDevicePath, SecondDevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppendNode (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                       const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  return mDevicePathLibDevicePathUtilities->AppendDeviceNode (DevicePath, DevicePathNode);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathAppendInstance (const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                           const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  return mDevicePathLibDevicePathUtilities->AppendDevicePathInstance (DevicePath, DevicePathInstance);
}

// *DevicePath is moved on to the following instance, or set to NULL after the last, so keep the
// original pointer if the path must be freed later.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathNextInstance (EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size) {
  return mDevicePathLibDevicePathUtilities->GetNextDevicePathInstance (DevicePath, Size);
}
