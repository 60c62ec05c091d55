// The S3 MP record stand-in (see s3_mp_record_standin.cpp).
#pragma once

#include "pi/pei_services.h"

// Registers for the boot mode; on an S3 resume it hands Corewake the MP data
// record the previous boot left.
extern "C" EFI_STATUS EFIAPI S3MpRecordStandInEntry (EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices);
