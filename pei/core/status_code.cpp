// The ReportStatusCode service: handed to the status-code PPI once a router
// has installed one; before that the report is lost.
#include "pei/core/pei_core.h"
#include "pi/ppi/status_code.h"

EFI_STATUS EFIAPI PeiReportStatusCodeService (const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                              EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                              const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  EFI_PEI_PROGRESS_CODE_PPI *StatusCodePpi = NULL;
  EFI_STATUS Status = PeiLocatePpi (PeiServices, &gEfiPeiStatusCodePpiGuid, 0, NULL, (VOID **) &StatusCodePpi);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return StatusCodePpi->ReportStatusCode (PeiServices, Type, Value, Instance, CallerId, Data);
}

VOID PeiCoreReportStatusCode (PrivateData *Private, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  // Lost when no router is installed yet, which is no failure.
  (VOID) PeiReportStatusCodeService ((const EFI_PEI_SERVICES **) &Private->ServicesInUse, Type, Value, 0,
                                     &gPeiCallerId, NULL);
}
