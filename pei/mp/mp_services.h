// The MP services behind both PPIs: each worker runs on the boot processor
// only (EFI_DEVICE_ERROR elsewhere) over the MP data record.
#pragma once

#include "pei/mp/mp_lib.h"
#include "pi/ppi/mp_services2.h"

EFI_STATUS MpGetNumberOfProcessors (CPU_MP_DATA *Mp, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
EFI_STATUS MpGetProcessorInfo (CPU_MP_DATA *Mp, UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *Info);
EFI_STATUS MpStartupAllCpusWorker (CPU_MP_DATA *Mp, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                   BOOLEAN ExcludeBsp, UINTN TimeoutInMicroseconds, VOID *Argument);
EFI_STATUS MpStartupThisAp (CPU_MP_DATA *Mp, EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                            UINTN TimeoutInMicroseconds, VOID *Argument);
EFI_STATUS MpSwitchBsp (CPU_MP_DATA *Mp, UINTN ProcessorNumber, BOOLEAN EnableOldBsp);
EFI_STATUS MpEnableDisableAp (CPU_MP_DATA *Mp, UINTN ProcessorNumber, BOOLEAN EnableAp, const UINT32 *HealthFlag);
EFI_STATUS MpWhoAmI (const CPU_MP_DATA *Mp, UINTN *ProcessorNumber);

// Installs MP_SERVICES2_PPI and EFI_PEI_MP_SERVICES_PPI (one list, in that
// order) over Mp.
EFI_STATUS InstallMpServices (CPU_MP_DATA *Mp);
