// The second MP services PPI (5CB9CB3D-...): the seven members of the PI
// MP services PPI without the services-table argument, then
// StartupAllCPUs, which includes the calling processor.
#pragma once

#include "pi/ppi/mp_services.h"

// Offers the same processor control as EFI_PEI_MP_SERVICES_PPI through a shorter argument list.
// The first seven slots have the same offsets as in that PPI, but This is the first argument here,
// so calling through the wrong table type shifts every argument by one. Processor numbers, the
// information record and the procedure type are shared with it.
struct MP_SERVICES2_PPI;

struct MP_SERVICES2_PPI {
  EFI_STATUS (EFIAPI *GetNumberOfProcessors) (MP_SERVICES2_PPI *This, UINTN *NumberOfProcessors,
                                              UINTN *NumberOfEnabledProcessors);
  EFI_STATUS (EFIAPI *GetProcessorInfo) (MP_SERVICES2_PPI *This, UINTN ProcessorNumber,
                                         EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
  EFI_STATUS (EFIAPI *StartupAllAPs) (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                      UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
  EFI_STATUS (EFIAPI *StartupThisAP) (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                                      UINTN TimeoutInMicroseconds, VOID *ProcedureArgument);
  EFI_STATUS (EFIAPI *SwitchBSP) (MP_SERVICES2_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS (EFIAPI *EnableDisableAP) (MP_SERVICES2_PPI *This, UINTN ProcessorNumber, BOOLEAN EnableAP,
                                        UINT32 *HealthFlag);
  EFI_STATUS (EFIAPI *WhoAmI) (MP_SERVICES2_PPI *This, UINTN *ProcessorNumber);
  // The added eighth slot, at offset 56. It has no SingleThread argument, and the procedure also
  // runs on the caller, so it must not assume an application processor.
  EFI_STATUS (EFIAPI *StartupAllCPUs) (MP_SERVICES2_PPI *This, EFI_AP_PROCEDURE Procedure,
                                       UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument);
};
static_assert (sizeof (MP_SERVICES2_PPI) == 8 * 8);

inline constexpr EFI_GUID gMpServices2PpiGuid = {0x5CB9CB3D, 0x31A4, 0x480C, {0x94, 0x98, 0x29, 0xD2, 0x69, 0xBA, 0xCF, 0xBA}};
