// Lantern: installs the PPI the other test modules wait for.
#include "images/peitest/peitest.h"

namespace {
UINT32 mLantern;
EFI_PEI_PPI_DESCRIPTOR mLanternPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                      (EFI_GUID *) &gPeiTestLanternPpiGuid, &mLantern};
}  // namespace

extern "C" EFI_STATUS EFIAPI LanternPeiEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi (PeiServices, &mLanternPpi);
}
