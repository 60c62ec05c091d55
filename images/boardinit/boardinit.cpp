// Boardinit's image: the module is pei_boardinit; the image names itself
// for the messages and reports of the libraries it links.
#include "pei/platform/boardinit.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "Boardinit";
extern "C" const EFI_GUID gPeiCallerId = {0x4D37A1E2, 0x6C58, 0x4B09, {0x8E, 0x21, 0x5A, 0x93, 0xC0, 0x7F, 0x14, 0xB6}};
