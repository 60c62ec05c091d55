// The HII protocols of this image, located on first use and kept.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"

EFI_HII_DATABASE_PROTOCOL *gHiiDatabase = NULL;
EFI_HII_STRING_PROTOCOL *gHiiString = NULL;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRouting = NULL;
EFI_FORM_BROWSER2_PROTOCOL *mUefiFormBrowser2 = NULL;
EFI_HII_FONT_PROTOCOL *gHiiFont = NULL;
EFI_HII_IMAGE_PROTOCOL *gHiiImage = NULL;

namespace {

// The protocol in *Cache, located when not yet known; a missing one is an
// assertion, and NULL after it.
template <typename T>
T *Located (T *&Cache, const EFI_GUID &Guid) {
  if (Cache == NULL) {
    EFI_STATUS Status = gBS->LocateProtocol (&Guid, NULL, (VOID **) &Cache);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "HII: no protocol %g: %r\n", &Guid, Status));
    }
    ASSERT_EFI_ERROR (Status);
    if (EFI_ERROR (Status)) {
      Cache = NULL;
    }
  }
  return Cache;
}

}  // namespace

EFI_HII_DATABASE_PROTOCOL *HiiDatabaseGet (VOID) { return Located (gHiiDatabase, gEfiHiiDatabaseProtocolGuid); }

EFI_HII_STRING_PROTOCOL *HiiStringProtocolGet (VOID) { return Located (gHiiString, gEfiHiiStringProtocolGuid); }

EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingGet (VOID) {
  return Located (gHiiConfigRouting, gEfiHiiConfigRoutingProtocolGuid);
}

VOID HiiLibraryStart (VOID) {
  gHiiDatabase = NULL;
  gHiiString = NULL;
  gHiiConfigRouting = NULL;
  (VOID) HiiDatabaseGet ();
  (VOID) HiiStringProtocolGet ();
  // Configuration routing is needed only once a browser asks for settings,
  // and some UEFI platforms have none: it is found on first use.
  // Many platforms have no fonts or images to offer; the images that draw
  // check for NULL.
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiFontProtocolGuid, NULL, (VOID **) &gHiiFont))) {
    gHiiFont = NULL;
  }
  if (EFI_ERROR (gBS->LocateProtocol (&gEfiHiiImageProtocolGuid, NULL, (VOID **) &gHiiImage))) {
    gHiiImage = NULL;
  }
}
