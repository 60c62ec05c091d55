/*
 * Filters status codes by type and hands the accepted ones to the ReportStatusCode service,
 * stamped with gPeiCallerId. Both public reporters check the type before anything else and end in
 * Report, which looks up the services table anew on each call. The variant with data first wraps
 * the caller's bytes in a header on its own stack, so the record is valid only while the service
 * call runs.
 */
#include "foundation/pei/report_status_code.h"

#include "foundation/base/guid.h"
#include "foundation/base/memory.h"
#include "foundation/pei/services.h"
#include "pi/ppi/status_code.h"

namespace {

BOOLEAN KnownType (EFI_STATUS_CODE_TYPE Type) {
  // Severity bits lie outside the mask: EFI_ERROR_CODE | EFI_ERROR_MAJOR still counts as an error
  // code.
  UINT32 Kind = Type & EFI_STATUS_CODE_TYPE_MASK;
  return Kind == EFI_PROGRESS_CODE || Kind == EFI_ERROR_CODE || Kind == EFI_DEBUG_CODE;
}

EFI_STATUS Report (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const EFI_STATUS_CODE_DATA *Data) {
  const EFI_PEI_SERVICES **PeiServices = PeiServicesTable ();
  EFI_STATUS Status = (*PeiServices)->ReportStatusCode (PeiServices, Type, Value, 0, &gPeiCallerId, Data);
  // Before the router exists the report is lost, which is no failure.
  return Status == EFI_NOT_AVAILABLE_YET ? EFI_SUCCESS : Status;
}

}  // namespace

EFI_STATUS PeiReportStatusCode (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  if (!KnownType (Type)) {
    return EFI_UNSUPPORTED;
  }
  return Report (Type, Value, NULL);
}

EFI_STATUS PeiReportStatusCodeWithData (EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, const VOID *Data,
                                        UINTN Size) {
  if (!KnownType (Type)) {
    return EFI_UNSUPPORTED;
  }
  // The record is built on the stack, so its size is bounded.
  if (Size > PEI_STATUS_CODE_DATA_MAX || (Data == NULL && Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  union {
    EFI_STATUS_CODE_DATA Header;
    // Bytes overlays Header and sizes the union for the header plus 200 data bytes.
    UINT8 Bytes[sizeof (EFI_STATUS_CODE_DATA) + PEI_STATUS_CODE_DATA_MAX];
  } Record;
  Record.Header.HeaderSize = sizeof (EFI_STATUS_CODE_DATA);
  Record.Header.Size = (UINT16) Size;
  GuidCopy (&Record.Header.Type, &gEfiStatusCodeSpecificDataGuid);
  if (Size != 0) {
    MemCopy (Record.Bytes + sizeof (EFI_STATUS_CODE_DATA), Data, Size);
  }
  return Report (Type, Value, &Record.Header);
}

BOOLEAN PeiReportProgressCodeEnabled (VOID) { return TRUE; }
BOOLEAN PeiReportErrorCodeEnabled (VOID) { return TRUE; }
BOOLEAN PeiReportDebugCodeEnabled (VOID) { return TRUE; }
