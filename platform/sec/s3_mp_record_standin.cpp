// The S3 MP record stand-in: a test module of the S3 cycle standing in for
// the platform code that keeps the processors' record over a suspend.  The
// previous boot's DXE IPL stand-in left the address of its MP data record
// at S3_MP_RECORD_SLOT (the memory it lies in is not touched before the
// wake); on the resume this module builds the MP data HOB from it once the
// boot mode is known and before memory is installed, so that Corewake takes
// those processors as they were instead of counting them again.  It runs in
// place and writes nothing into its image.
#include "platform/sec/s3_mp_record_standin.h"

#include "base/hw.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/mp/mp_lib.h"
#include "pi/hob.h"
#include "pi/ppi/signals.h"
#include "platform/sec/s3_scenario.h"

namespace {

EFI_STATUS EFIAPI BootModeKnown (EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  if (EFI_ERROR (PeiLibGetBootMode (&BootMode)) || BootMode != BOOT_ON_S3_RESUME) {
    return EFI_SUCCESS;
  }
  UINT64 Record = 0;
  const auto *Slot = (const volatile UINT8 *) PhysicalAddressPointer (S3_MP_RECORD_SLOT);
  for (UINTN Index = 0; Index < sizeof (Record); Index++) {
    Record |= (UINT64) Slot[Index] << (8 * Index);
  }
  if (Record == 0) {
    DEBUG ((DEBUG_INFO, "S3 MP record stand-in: the previous boot left no MP data record\n"));
    return EFI_SUCCESS;
  }
  DEBUG ((DEBUG_INFO, "S3 MP record stand-in: the previous boot's MP data record at 0x%lx\n", Record));
  return PeiHobBuildGuidData (&gMpDataHobGuid, &Record, sizeof (Record)) != NULL ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

const EFI_PEI_NOTIFY_DESCRIPTOR mBootModeNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiMasterBootModePpiGuid,
    BootModeKnown};

}  // namespace

extern "C" EFI_STATUS EFIAPI S3MpRecordStandInEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  return PeiLibNotifyPpi (&mBootModeNotify);
}
