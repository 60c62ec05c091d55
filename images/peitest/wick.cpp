// Wick: asks to run again from permanent memory, and says so when it does.
#include "images/peitest/peitest.h"
#include "pi/ppi/signals.h"

namespace {
EFI_PEI_PPI_DESCRIPTOR mShadowedPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       (EFI_GUID *) &gPeiTestWickShadowedPpiGuid, NULL};
}  // namespace

extern "C" EFI_STATUS EFIAPI WickPeiEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Memory = NULL;
  if (EFI_ERROR ((*PeiServices)->LocatePpi (PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, NULL, &Memory))) {
    return (*PeiServices)->RegisterForShadow (FileHandle);
  }
  return (*PeiServices)->InstallPpi (PeiServices, &mShadowedPpi);
}
