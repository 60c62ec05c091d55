// Clearwindow's image: the module is pei_clearwindow; the image names
// itself for the messages and reports of the libraries it links.
#include "pei/tpm/clearwindow.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "Clearwindow";
extern "C" const EFI_GUID gPeiCallerId = {0x5D2A7C31, 0x0E84, 0x4F6B, {0x9A, 0x13, 0x7C, 0x40, 0xB2, 0x5E, 0x81, 0xD9}};
