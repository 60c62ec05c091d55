// Status codes from PEI images through the ReportStatusCode service.  Each
// report carries the image's own file-name GUID as caller id: every PEI
// image defines gPeiCallerId.
#pragma once

#include "pi/pei_services.h"

extern "C" const EFI_GUID gPeiCallerId;

// Types other than progress, error and debug (by the low byte):
// EFI_UNSUPPORTED.  "No router installed yet" counts as success.
EFI_STATUS PeiReportStatusCode (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// The same with Size bytes of caller-specific data behind an
// EFI_STATUS_CODE_DATA header.  Size must fit the reporting buffer
// (PEI_STATUS_CODE_DATA_MAX); larger data is refused with
// EFI_INVALID_PARAMETER.
#define PEI_STATUS_CODE_DATA_MAX 200
EFI_STATUS PeiReportStatusCodeWithData (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const VOID *Data,
                                        UINTN Size);

BOOLEAN PeiReportProgressCodeEnabled (VOID);
BOOLEAN PeiReportErrorCodeEnabled (VOID);
BOOLEAN PeiReportDebugCodeEnabled (VOID);
