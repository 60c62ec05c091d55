// The foundation's file-name GUID, which it passes as caller id with its
// status codes.  Alone in its object so an image that names itself
// otherwise links its own.
#include "uefi/types.h"

extern "C" const EFI_GUID gPeiCallerId = {0x8E7A3C14, 0x52D9, 0x4B60, {0x9F, 0x21, 0x6C, 0x0B, 0xD3, 0x47, 0xE5, 0x18}};
