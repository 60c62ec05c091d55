// Corewake's image: the module is pei_corewake; the image names itself for
// the messages and reports of the libraries it links.
#include "pei/mp/corewake.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "Corewake";
extern "C" const EFI_GUID gPeiCallerId = {0xEDADEB9D, 0xDDBA, 0x48BD, {0x9D, 0x22, 0xC1, 0xC1, 0x69, 0xC8, 0xC5, 0xC6}};
