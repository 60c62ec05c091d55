// The caller identity of the S3 MP record stand-in image (its code is
// platform/sec/s3_mp_record_standin.cpp), the name of its file.
#include "uefi/types.h"

extern "C" const EFI_GUID gPeiCallerId = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x0A}};
