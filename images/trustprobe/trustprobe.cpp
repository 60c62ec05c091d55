// Trustprobe's image: the probe is pei_trustprobe; the image gives it the
// caller identity its reports carry, the name of its file.
#include "pei/tpm/trustprobe.h"

extern "C" const EFI_GUID gPeiCallerId = {0x2A7D90C4, 0x61E3, 0x4F28, {0x9B, 0x15, 0xC8, 0x3E, 0x04, 0x7A, 0x52, 0xE1}};
