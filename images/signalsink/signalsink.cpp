// Signalsink's image: the ring is pei_statuscode_memory; the image gives it
// the caller identity its reports carry, the name of its file.
#include "pei/statuscode/memory_record.h"

extern "C" const EFI_GUID gPeiCallerId = {0x5E2A7C31, 0x9D04, 0x4B6F, {0xA1, 0x38, 0x7C, 0x50, 0xE2, 0x96, 0x1B, 0xD4}};
