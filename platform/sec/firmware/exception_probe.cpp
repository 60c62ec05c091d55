// A test module of the firmware build: once it runs from permanent memory it
// installs the firmware's exception handlers and executes an invalid
// opcode, so a test can read the report the handlers write to COM1 (the
// registers and the image that holds the faulting instruction).
#include "foundation/debug/debug.h"
#include "pei/mp/exception_handler.h"
#include "pi/pei_services.h"
#include "pi/ppi/signals.h"

extern "C" EFI_STATUS EFIAPI ExceptionProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

extern "C" EFI_STATUS EFIAPI ExceptionProbeEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    return (*PeiServices)->RegisterForShadow (FileHandle);
  }
  EFI_STATUS Status = InstallExceptionHandlers (NULL);
  DEBUG ((DEBUG_INFO, "exception probe: handlers installed: %r; raising #UD at 0x%p\n", Status,
          (VOID *) &ExceptionProbeEntry));
  __asm__ __volatile__ ("ud2");
  return EFI_SUCCESS;
}
