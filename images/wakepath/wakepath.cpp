// Wakepath's image: the module is pei_wakepath; the image gives it the
// caller identity its reports carry, the name of its file.
#include "pei/wakepath/wakepath.h"

extern "C" const EFI_GUID gPeiCallerId = {0x5B8E2F31, 0x7C46, 0x4D19, {0xA2, 0x5D, 0x93, 0x1E, 0x6B, 0x70, 0xC4, 0x28}};
