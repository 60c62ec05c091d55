// Formview: the form display engine driver.  Its entry point is the
// engine's own (setup/formview); this file names the image.
#include "uefi/uefi.h"

extern "C" const EFI_GUID gImageFileGuid = {0xE660EA85, 0x058E, 0x4B55, {0xA5, 0x4B, 0xF0, 0x2F, 0x83, 0xA2, 0x47, 0x07}};
