// Handoff: the volume's DXE IPL file.  The PE32+ build only signals the end
// of PEI; on the host the file's entry is the emulated machine's DXE IPL
// stand-in.
#include "images/peitest/peitest.h"
#include "pi/ppi/signals.h"

namespace {
EFI_PEI_PPI_DESCRIPTOR mEndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                    (EFI_GUID *) &gEfiEndOfPeiSignalPpiGuid, NULL};
}  // namespace

extern "C" EFI_STATUS EFIAPI HandoffPeiEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  return (*PeiServices)->InstallPpi (PeiServices, &mEndOfPei);
}
