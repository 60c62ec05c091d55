// The text form of device paths, through the firmware's converter.
#include "foundation/debug/debug.h"
#include "foundation/devicepath/device_path.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/device_path_to_text.h"

CHAR16 *EFIAPI DevicePathToText (const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                 BOOLEAN AllowShortcuts) {
  // The pointer stays NULL after a failed lookup, so the next call looks again.
  if (mDevicePathLibToText == NULL) {
    if (EFI_ERROR (gBS->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, NULL, (VOID **) &mDevicePathLibToText))) {
      mDevicePathLibToText = NULL;
    }
  }
  if (mDevicePathLibToText == NULL) {
    return NULL;
  }
  return mDevicePathLibToText->ConvertDevicePathToText (DevicePath, DisplayOnly, AllowShortcuts);
}

VOID EFIAPI DevicePathDebugPrint (const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHAR16 *Text = DevicePathToText (DevicePath, FALSE, FALSE);
  if (Text == NULL) {
    return;
  }
  DEBUG ((DEBUG_INFO, "%s", Text));
  PoolFree (Text);
}
