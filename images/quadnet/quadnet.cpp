// Quadnet: the IPv4 driver.  Its entry point is the driver's own
// (net/ip/ip4); this file names the image.
#include "uefi/uefi.h"

extern "C" const EFI_GUID gImageFileGuid = {0x3D6A41C2, 0x8E57, 0x4B19, {0x9C, 0x2E, 0x61, 0xF4, 0x0A, 0xB7, 0x53, 0xD8}};
