// Signalhub's image: the router is pei_statuscode; the image gives it the
// caller identity its reports carry, the name of its file in the boot volume.
#include "pei/statuscode/router.h"

extern "C" const EFI_GUID gPeiCallerId = {0x3B9D4E62, 0x7A15, 0x4C8F, {0xB2, 0x06, 0x5E, 0x91, 0xD4, 0x3A, 0x70, 0xC7}};
