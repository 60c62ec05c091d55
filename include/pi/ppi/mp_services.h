// The PEI multi-processor services PPI (EE16160A-...): the seven members in
// the PI order, each taking the PEI services table and the PPI first.
#pragma once

#include "pi/pei_services.h"

// Lets a PEI module count the processors, query them, run procedures on them and change their
// roles. Processors are named by a zero-based number, which WhoAmI gives for the caller and
// GetNumberOfProcessors bounds. The start calls take a procedure and one argument pointer, which
// StartupAllAPs hands to every processor it starts, so shared data behind it needs its own
// synchronization.
struct EFI_PEI_MP_SERVICES_PPI;

// A procedure run on a processor; Buffer is the caller's argument.
typedef VOID (EFIAPI *EFI_AP_PROCEDURE) (VOID *Buffer);

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};
struct EFI_CPU_PHYSICAL_LOCATION2 {
  UINT32 Package;
  UINT32 Module;
  UINT32 Tile;
  UINT32 Die;
  UINT32 Core;
  UINT32 Thread;
};
struct EFI_PROCESSOR_INFORMATION {
  // The 64-bit id and 32-bit flag end at 12, where the three-word Location fits without padding;
  // ExtendedInformation then starts at 24.
  UINT64 ProcessorId;
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  EFI_CPU_PHYSICAL_LOCATION2 ExtendedInformation;
};
static_assert (sizeof (EFI_PROCESSOR_INFORMATION) == 48);
static_assert (OFFSET_OF (EFI_PROCESSOR_INFORMATION, ExtendedInformation) == 24);

// The three bits combine: an enabled, healthy application processor reads 0x6, and the boot
// processor 0x7.
#define PROCESSOR_AS_BSP_BIT        0x00000001
#define PROCESSOR_ENABLED_BIT       0x00000002
#define PROCESSOR_HEALTH_STATUS_BIT 0x00000004

struct EFI_PEI_MP_SERVICES_PPI {
  EFI_STATUS (EFIAPI *GetNumberOfProcessors) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                              UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
  EFI_STATUS (EFIAPI *GetProcessorInfo) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                         UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
  // SingleThread TRUE runs the processors one after another instead of together. A timeout of 0
  // waits without limit.
  EFI_STATUS (EFIAPI *StartupAllAPs) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                      EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                      VOID *ProcedureArgument);
  EFI_STATUS (EFIAPI *StartupThisAP) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                      EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                      VOID *ProcedureArgument);
  // On success the caller continues on the new boot processor; EnableOldBSP decides whether the
  // old one stays enabled.
  EFI_STATUS (EFIAPI *SwitchBSP) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                  UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS (EFIAPI *EnableDisableAP) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                                        UINTN ProcessorNumber, BOOLEAN EnableAP, UINT32 *HealthFlag);
  EFI_STATUS (EFIAPI *WhoAmI) (const EFI_PEI_SERVICES **PeiServices, EFI_PEI_MP_SERVICES_PPI *This,
                               UINTN *ProcessorNumber);
};
static_assert (sizeof (EFI_PEI_MP_SERVICES_PPI) == 7 * 8);

inline constexpr EFI_GUID gEfiPeiMpServicesPpiGuid = {0xEE16160A, 0xE8BE, 0x47A6, {0x82, 0x0A, 0xC6, 0x90, 0x0D, 0xB0, 0x25, 0x0A}};
