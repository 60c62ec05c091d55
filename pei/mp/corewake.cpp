// Corewake's entry and its memory-discovered notification.
#include "pei/mp/corewake.h"

#include "base/byte_reader.h"
#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/memory_allocation.h"
#include "foundation/pei/pcd_lib.h"
#include "foundation/pei/report_status_code.h"
#include "foundation/pei/services.h"
#include "pi/hob.h"
#include "pei/mp/corewake_paging.h"
#include "pei/mp/exception_handler.h"
#include "pei/mp/mp_services.h"
#include "pei/platform/mem_encrypt_sev.h"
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

// Why the platform's self-test records were not taken (debug output only).
enum class BIST_REFUSAL : UINT8 { None, Answer, Short, CountPastRecord };

// The platform's own self-test records, in Corewake's record layout: what
// the version-2 SEC platform information PPI gives, else the version-1
// PPI's single record for the boot processor; NULL when neither answers.
// *Version2Count is the version-2 PPI's processor count (0 without it).
COREWAKE_BIST_RECORD *PlatformBistRecords (const EFI_PEI_SERVICES **Services, const CPU_MP_DATA *Mp,
                                           BOOLEAN *HasVersion2, UINT32 *Version2Count) {
  *HasVersion2 = FALSE;
  *Version2Count = 0;
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Ppi2 = NULL;
  if (!EFI_ERROR (PeiLibLocatePpi (&gEfiSecPlatformInformation2PpiGuid, 0, NULL, (VOID **) &Ppi2))) {
    *HasVersion2 = TRUE;
    UINT64 Size = 0;
    BIST_REFUSAL Reason = BIST_REFUSAL::Answer;
    EFI_STATUS Status = Ppi2->PlatformInformation2 (Services, &Size, NULL);
    VOID *Bytes = NULL;
    if (Status == EFI_BUFFER_TOO_SMALL && Size != 0 && Size <= MAX_UINT32) {
      Bytes = PeiPoolAllocZeroed ((UINTN) Size);
      UINT64 Given = Size;
      Status = Bytes != NULL ? Ppi2->PlatformInformation2 (Services, &Size, (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *) Bytes)
                             : EFI_OUT_OF_RESOURCES;
      if (!EFI_ERROR (Status) && Size <= Given) {
        // The count is the platform's word: it must fit the bytes given.
        BYTE_READER Reader (Bytes, (UINTN) Size);
        UINT32 Count = Reader.ReadLe32 ();
        Reader.ReadLe32 ();  // padding
        Reason = Reader.Failed () ? BIST_REFUSAL::Short
                 : (UINT64) Count * sizeof (COREWAKE_BIST_ENTRY) > Reader.Remaining () ? BIST_REFUSAL::CountPastRecord
                                                                                      : BIST_REFUSAL::None;
        if (Reason == BIST_REFUSAL::None) {
          *Version2Count = Count;
          return (COREWAKE_BIST_RECORD *) Bytes;
        }
      }
    }
    DEBUG ((DEBUG_ERROR, "%a: the platform's self-test records are refused (reason %u, %r)\n", "CollectBistDataFromPpi",
            (UINT32) Reason, EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR));
    return NULL;
  }
  EFI_SEC_PLATFORM_INFORMATION_PPI *Ppi = NULL;
  if (!EFI_ERROR (PeiLibLocatePpi (&gEfiSecPlatformInformationPpiGuid, 0, NULL, (VOID **) &Ppi))) {
    EFI_SEC_PLATFORM_INFORMATION_RECORD One = {};
    UINT64 Size = sizeof (One);
    if (!EFI_ERROR (Ppi->PlatformInformation (Services, &Size, &One))) {
      auto *Record = (COREWAKE_BIST_RECORD *) PeiPoolAllocZeroed (BistRecordSize (1));
      if (Record != NULL) {
        Record->NumberOfCpus = 1;
        Record->CpuInstance[0].CpuLocation = ((const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob)[Mp->BspNumber].InitialApicId;
        Record->CpuInstance[0].HealthFlags = One.Uint32;
        return Record;
      }
    }
  }
  DEBUG ((DEBUG_INFO, "Does not find any stored CPU BIST information from PPI!\n"));
  return NULL;
}

// The former base and length of a relocated-range HOB's data.
BOOLEAN RelocatedRangeOf (const EFI_HOB_GUID_TYPE *Hob, UINT64 *Base, UINT64 *Length) {
  BYTE_READER Data (Hob + 1, Hob->Header.HobLength >= sizeof (*Hob) ? Hob->Header.HobLength - sizeof (*Hob) : 0);
  *Base = Data.ReadLe32 ();
  Data.ReadLe32 ();
  Data.ReadLe32 ();
  *Length = Data.ReadLe32 ();
  return Data.Ok ();
}

BOOLEAN HasRelocatedRanges () {
  UINT32 MaxLeaf = 0, Edx = 0;
  CpuIdEx (0, 0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf == 0) {
    return FALSE;
  }
  CpuIdEx (1, 0, nullptr, nullptr, nullptr, &Edx);
  return (Edx & (1u << 6)) != 0 && PeiHobFirstGuid (&gRelocatedRangeHobGuid) != NULL;
}

// Where relocated ranges used to be is not present any more: a reference
// left pointing there faults instead of reading stale bytes.
VOID MarkRelocatedRangesNotPresent (UINT64 EncryptionMask) {
  for (const auto *Hob = (const EFI_HOB_GUID_TYPE *) PeiHobFirstGuid (&gRelocatedRangeHobGuid); Hob != NULL;
       Hob = (const EFI_HOB_GUID_TYPE *) PeiHobNextGuid (&gRelocatedRangeHobGuid,
                                                         (const UINT8 *) Hob + Hob->Header.HobLength)) {
    UINT64 Base = 0, Length = 0;
    if (!RelocatedRangeOf (Hob, &Base, &Length) || (Base & 0xFFF) != 0 || (Length & 0xFFF) != 0 || Length == 0) {
      DEBUG ((DEBUG_ERROR, "%a: a relocated-range record that is short or not page-aligned is skipped\n", "Corewake"));
      continue;
    }
    EFI_STATUS Status = ConvertMemoryPageToNotPresent (Base, (UINTN) Length, EncryptionMask);
    DEBUG ((DEBUG_INFO, "%a: 0x%lx-0x%lx not present: %r\n", "Corewake", Base, Base + Length, Status));
  }
}

EFI_PEI_NOTIFY_DESCRIPTOR mMemoryDiscoveredNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid,
    MemoryDiscoveredNotify};

// The flash copy's notification once it has registered for shadow.  On an
// S3 resume the foundation copies no module and calls none again, so the
// work runs here, in place: it writes nothing into the image (the records,
// stacks and exception stubs are all in PEI memory).  On any other boot the
// copy in memory does the work.
EFI_STATUS EFIAPI S3MemoryDiscoveredNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor,
                                            VOID *Ppi) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (EFI_ERROR (PeiLibGetBootMode (&BootMode)) || BootMode != BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  DEBUG ((DEBUG_INFO, "%a: S3 resume, the processors are started in place\n", "Corewake"));
  return MemoryDiscoveredNotify (PeiServices, Descriptor, Ppi);
}

EFI_PEI_NOTIFY_DESCRIPTOR mS3MemoryDiscoveredNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMemoryDiscoveredPpiGuid,
    S3MemoryDiscoveredNotify};

}  // namespace

VOID CollectBistData (const EFI_PEI_SERVICES **Services, CPU_MP_DATA *Mp) {
  UINTN Size = BistRecordSize (Mp->CpuCount);
  auto *Record = (COREWAKE_BIST_RECORD *) PeiPoolAllocZeroed (Size);
  ASSERT_AS (Record != NULL, "SecPlatformInformation2 != ((void *) 0)");
  if (Record == NULL) {
    return;
  }
  BOOLEAN HasVersion2 = FALSE;
  UINT32 Version2Count = 0;
  const COREWAKE_BIST_RECORD *Platform = PlatformBistRecords (Services, Mp, &HasVersion2, &Version2Count);
  UINT32 PlatformCount = Platform == NULL ? 0 : Platform->NumberOfCpus;
  Record->NumberOfCpus = Mp->CpuCount;
  const auto *Info = (const CPU_INFO_IN_HOB *) (UINTN) Mp->CpuInfoInHob;
  for (UINT32 Index = 0; Index < Mp->CpuCount; ++Index) {
    UINT32 ApicId = Info[Index].ApicId;
    UINT32 Bist = Info[Index].Health;
    for (UINT32 Entry = 0; Entry < PlatformCount; ++Entry) {
      if (Platform->CpuInstance[Entry].CpuLocation == ApicId) {
        Bist = Platform->CpuInstance[Entry].HealthFlags;
      }
    }
    if (Bist != 0) {
      PeiReportStatusCode (EFI_ERROR_CODE | EFI_ERROR_MAJOR, kHostProcessorSelfTestError);
    }
    DEBUG ((DEBUG_INFO, "  APICID - 0x%08x, BIST - 0x%08x\n", ApicId, Bist));
    Record->CpuInstance[Index].CpuLocation = ApicId;
    Record->CpuInstance[Index].HealthFlags = Bist;
  }
  PeiHobBuildGuidData (&gEfiSecPlatformInformation2PpiGuid, Record, Size);
  EFI_STATUS Status = EFI_SUCCESS;
  if (!HasVersion2) {
    Status = PeiLibInstallPpi (&mSecPlatformInfo2Descriptor);
  } else if (Version2Count < Mp->CpuCount) {
    EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
    VOID *Interface = NULL;
    Status = PeiLibLocatePpi (&gEfiSecPlatformInformation2PpiGuid, 0, &Old, &Interface);
    if (!EFI_ERROR (Status)) {
      Status = PeiLibReInstallPpi (Old, &mSecPlatformInfo2Descriptor);
    }
  }
  ASSERT_EFI_ERROR (Status);
}

EFI_STATUS EFIAPI MemoryDiscoveredNotify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  EFI_PEI_VECTOR_HANDOFF_INFO_PPI *Handoff = NULL;
  const EFI_VECTOR_HANDOFF_INFO *VectorInfo = NULL;
  if (!EFI_ERROR (PeiLibLocatePpi (&gEfiPeiVectorHandoffInfoPpiGuid, 0, NULL, (VOID **) &Handoff))) {
    VectorInfo = Handoff->Info;
  }
  const UINT64 EncryptionMask = PeiPcdGet64 (PCD_TOKEN_SEV_ENCRYPTION_MASK);
  if (HasRelocatedRanges ()) {
    BOOLEAN Loaded = EnablePagingForRelocatedRanges (EncryptionMask, HighestDescribedAddress ());
    ASSERT_AS (Loaded, "EnablePaging succeeds");
  }
  EFI_STATUS Status = InstallExceptionHandlers (VectorInfo);
  ASSERT_EFI_ERROR (Status);

  UINT32 MaxCpus = PeiPcdGet32 (PCD_TOKEN_MAX_CPU_COUNT);
  UINT32 BootCpus = PeiPcdGet32 (PCD_TOKEN_BOOT_CPU_COUNT);
  CPU_MP_DATA *Mp = MpInitializeWithLimits (MaxCpus == 0 ? 1 : MaxCpus, BootCpus, PeiPcdGetBool (PCD_TOKEN_SEV_ES_ACTIVE),
                                            PeiPcdGet64 (PCD_TOKEN_GHCB_BASE));
  if (Mp == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CollectBistData ((const EFI_PEI_SERVICES **) PeiServices, Mp);
  Status = InstallMpServices (Mp);
  ASSERT_EFI_ERROR (Status);
  MarkRelocatedRangesNotPresent (EncryptionMask);
  CpuWriteCr3 (CpuReadCr3 ());
  return Status;
}

extern "C" EFI_STATUS EFIAPI CorewakeEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  AcpiTimerLibConstructor ();
  VOID *Memory = NULL;
  if (!EFI_ERROR (PeiLibLocatePpi (&gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    // Memory is there already: this is the copy the foundation made of the
    // image, or a late dispatch.
    return MemoryDiscoveredNotify ((EFI_PEI_SERVICES **) PeiServices, &mMemoryDiscoveredNotify, Memory);
  }
  // The work waits for the copy in memory on a normal boot (a module run in
  // place from flash had better not write to itself); an S3 resume, which
  // copies nothing, does it in place from the notification.  Where the
  // foundation cannot copy the module, the notification does the work.
  EFI_STATUS Status = (*PeiServices)->RegisterForShadow (FileHandle);
  Status = PeiLibNotifyPpi (EFI_ERROR (Status) ? &mMemoryDiscoveredNotify : &mS3MemoryDiscoveredNotify);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
