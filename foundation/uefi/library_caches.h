// Per-image caches of the foundation: protocols and tables found on first use
// and kept.  They live together so that the library start-up can begin every
// image (and every test of the host build) with none of them found.
#pragma once

#include "protocol/device_path_to_text.h"
#include "protocol/pcd.h"
#include "protocol/status_code.h"
#include "protocol/unicode_collation.h"

extern VOID *mHobList;
extern PCD_PROTOCOL *mPcd;
extern EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibToText;
extern EFI_UNICODE_COLLATION2_PROTOCOL *mUnicodeCollation;
extern EFI_STATUS_CODE_PROTOCOL *mStatusCodeProtocol;

// Forgets every cached pointer.
VOID LibraryCachesReset (VOID);
