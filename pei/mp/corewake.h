// Corewake, the PEI module that owns the application processors: its entry
// waits for permanent memory; then the exception handlers, the
// multi-processor start-up, the processors' self-test results and the MP
// services PPIs.
#pragma once

#include "pei/mp/mp_lib.h"
#include "pi/pei_services.h"

extern "C" EFI_STATUS EFIAPI CorewakeEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);
EFI_STATUS EFIAPI MemoryDiscoveredNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                          VOID *Ppi);

// The self-test record kept in a GUID HOB named like the version-2 SEC
// platform information PPI: the count (padded to 8 bytes), then 64 bytes
// per processor with the location at 0 and the BIST value at 8.
#pragma pack(push, 1)
struct COREWAKE_BIST_ENTRY {
  UINT32 CpuLocation;
  UINT32 Reserved0;
  UINT32 HealthFlags;
  UINT8 Reserved[52];
};
struct COREWAKE_BIST_RECORD {
  UINT32 NumberOfCpus;
  UINT32 Reserved;
  COREWAKE_BIST_ENTRY CpuInstance[1];
};
#pragma pack(pop)
static_assert (sizeof (COREWAKE_BIST_ENTRY) == 64);

// The processors' self-test results: what each one's start-up recorded,
// unless the platform's SEC platform information PPI (version 2, else
// version 1 for the boot processor) has a record for it; a failed one is
// reported as a status code.  The record goes to a GUID HOB, and behind
// Corewake's own version-2 PPI when the platform has none, or one with
// fewer processors.
VOID CollectBistData (const EFI_PEI_SERVICES **Services, CPU_MP_DATA *Mp);
