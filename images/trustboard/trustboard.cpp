// Trustboard's image: the module is pei_trustboard; the image gives it the
// caller identity its reports carry, the name of its file.
#include "pei/tpm/trustboard.h"

extern "C" const EFI_GUID gPeiCallerId = {0x2A7D90C5, 0x61E3, 0x4F28, {0x9B, 0x15, 0xC8, 0x3E, 0x04, 0x7A, 0x52, 0xE1}};
