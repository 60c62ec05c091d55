// The per-image globals and the start-up that fills them at image entry.
#include "foundation/debug/debug.h"
#include "foundation/uefi/library_caches.h"
#include "foundation/uefi/uefi_lib.h"

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;
EFI_RUNTIME_SERVICES *gRT = NULL;
EFI_DXE_SERVICES *gDS = NULL;
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = NULL;

VOID *mHobList = NULL;
PCD_PROTOCOL *mPcd = NULL;
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibToText = NULL;
EFI_UNICODE_COLLATION2_PROTOCOL *mUnicodeCollation = NULL;
EFI_STATUS_CODE_PROTOCOL *mStatusCodeProtocol = NULL;

VOID LibraryCachesReset (VOID) {
  gDS = NULL;
  mHobList = NULL;
  mPcd = NULL;
  mDevicePathLibToText = NULL;
  mUnicodeCollation = NULL;
  mStatusCodeProtocol = NULL;
}

VOID LibraryStart (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryCachesReset ();
  gImageHandle = ImageHandle;
  ASSERT_AS (gImageHandle != NULL, "gImageHandle != ((void *) 0)");
  gST = SystemTable;
  ASSERT_AS (gST != NULL, "gST != ((void *) 0)");
  gBS = SystemTable->BootServices;
  ASSERT_AS (gBS != NULL, "gBS != ((void *) 0)");

  EFI_STATUS Status = gBS->LocateProtocol (&gEfiDevicePathUtilitiesProtocolGuid, NULL,
                                           (VOID **) &mDevicePathLibDevicePathUtilities);
  ASSERT_EFI_ERROR (Status);
  ASSERT_AS (mDevicePathLibDevicePathUtilities != NULL, "mDevicePathLibDevicePathUtilities != ((void *) 0)");

  gRT = SystemTable->RuntimeServices;
  ASSERT_AS (gRT != NULL, "gRT != ((void *) 0)");

  // The HOB list and the DXE services table are PI tables a UEFI-only
  // platform lacks, so an image that never uses them must start without
  // them: HobListGet finds the list on first use, and the DXE services
  // table is only looked for here (gDS stays NULL without it), its absence
  // an assertion in DxeServicesGet when an image asks for it.
  (VOID) ConfigTableFind (&gEfiDxeServicesTableGuid, (VOID **) &gDS);
}
