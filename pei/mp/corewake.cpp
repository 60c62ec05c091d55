// Corewake's entry and its memory-discovered notification.
#include "pei/mp/corewake.h"

#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/report_status_code.h"
#include "foundation/pei/services.h"
#include "pi/hob.h"
#include "pei/mp/exception_handler.h"
#include "pei/mp/mp_services.h"
#include "pei/platform/platform_tokens.h"
#include "pi/ppi/sec_platform_information.h"
#include "pi/ppi/signals.h"
#include "protocol/status_code.h"

namespace {

inline constexpr EFI_GUID gEfiPeiVectorHandoffInfoPpiGuid = {0x3CD652B4, 0x6D33, 0x4DCE, {0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA}};
struct EFI_PEI_VECTOR_HANDOFF_INFO_PPI {
  EFI_VECTOR_HANDOFF_INFO *Info;
};

constexpr EFI_STATUS_CODE_VALUE kHostProcessorSelfTestError = 0x00011004;

UINTN BistRecordSize (UINT32 Count) { return 8 + (UINTN) Count * sizeof (COREWAKE_BIST_ENTRY); }

EFI_STATUS EFIAPI SecPlatformInfo2Collect (const EFI_PEI_SERVICES **, UINT64 *StructureSize,
                                           EFI_SEC_PLATFORM_INFORMATION_RECORD2 *Record) {
  if (StructureSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gEfiSecPlatformInformation2PpiGuid);
  if (Hob == NULL) {
    *StructureSize = 0;
    return EFI_SUCCESS;
  }
  UINTN Size = Hob->Header.HobLength - sizeof (EFI_HOB_GUID_TYPE);
  UINT64 Given = *StructureSize;
  *StructureSize = Size;
  if (Given < Size) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MemCopy (Record, Hob + 1, Size);
  return EFI_SUCCESS;
}

EFI_SEC_PLATFORM_INFORMATION2_PPI mSecPlatformInfo2 = {SecPlatformInfo2Collect};
EFI_PEI_PPI_DESCRIPTOR mSecPlatformInfo2Descriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiSecPlatformInformation2PpiGuid,
    &mSecPlatformInfo2};

// The processors' self-test results as their start-up recorded them; a
// failed one is reported.  The record goes to a HOB and behind Corewake's
// own version-2 platform information PPI when the platform has none.
VOID CollectBistData (CPU_MP_DATA *Mp) {
  UINTN Size = BistRecordSize (Mp->CpuCount);
  auto *Record = (COREWAKE_BIST_RECORD *) PeiPoolAllocZeroed (Size);
  ASSERT_AS (Record != NULL, "SecPlatformInformation2 != ((void *) 0)");
  if (Record == NULL) {
    return;
  }
  Record->NumberOfCpus = Mp->CpuCount;
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    UINT32 Bist = Info[Index].Health;
    if (Bist != 0) {
      PeiReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MAJOR, kHostProcessorSelfTestError);
    }
    DEBUG ((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", Info[Index].ApicId, Bist));
    Record->CpuInstance[Index].CpuLocation = Info[Index].ApicId;
    Record->CpuInstance[Index].HealthFlags = Bist;
  }
  PeiHobBuildGuidData (&gEfiSecPlatformInformation2PpiGuid, Record, Size);
  VOID *Existing = NULL;
  if (EFI_ERROR (PeiLibLocatePpi (&gEfiSecPlatformInformation2PpiGuid, 0, NULL, &Existing))) {
    EFI_STATUS Status = PeiLibInstallPpi (&mSecPlatformInfo2Descriptor);
    ASSERT_EFI_ERROR (Status);
  }
}

EFI_PEI_NOTIFY_DESCRIPTOR mMemoryDiscoveredNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid,
    MemoryDiscoveredNotify};

}  // namespace

EFI_STATUS EFIAPI MemoryDiscoveredNotify (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *Handoff = NULL;
  const EFI_VECTOR_HANDOFF_INFO *VectorInfo = NULL;
  if (!EFI_ERROR (PeiLibLocatePpi (&gEfiPeiVectorHandoffInfoPpiGuid, 0, NULL, (VOID **) &Handoff))) {
    VectorInfo = Handoff->Info;
  }
  EFI_STATUS Status = InstallExceptionHandlers (VectorInfo);
  ASSERT_EFI_ERROR (Status);

  UINT32 MaxCpus = PeiPcdGet32 (PCD_TOKEN_MAX_CPU_COUNT);
  UINT32 BootCpus = PeiPcdGet32 (PCD_TOKEN_BOOT_CPU_COUNT);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (MaxCpus == 0 ? 1 : MaxCpus, BootCpus);
  if (Mp == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CollectBistData (Mp);
  Status = InstallMpServices (Mp);
  ASSERT_EFI_ERROR (Status);
  return Status;
}

extern "C" EFI_STATUS EFIAPI CorewakeEntryPoint (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  AcpiTimerLibConstructor ();
  EFI_STATUS Status = PeiLibNotifyPpi (&mMemoryDiscoveredNotify);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
