// Clearwindow's entry.  MMIO in an SEV-ES guest must go through unencrypted
// mappings, so the TPM window loses its C-bit before any TPM module runs; a
// failure is reported and the window announced all the same, as the TPM
// modules then find no device rather than wait for this one.
#include "pei/tpm/clearwindow.h"

#include "foundation/debug/debug.h"
#include "pei/platform/mem_encrypt_sev.h"
#include "pi/ppi/tpm_mmio_accessible.h"

namespace {

const EFI_PEI_PPI_DESCRIPTOR kTpmMmioAccessiblePpi = {
  EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *) &gTpmMmioAccessiblePpiGuid, NULL};

}  // namespace

extern "C" EFI_STATUS EFIAPI ClearwindowmEntryPoint (EFI_PEI_FILE_HANDLE FileHandle,
                                                     const EFI_PEI_SERVICES **PeiServices) {
  DEBUG ((DEBUG_INFO, "%a\n", "ClearwindowmEntryPoint"));
  if (SevEsIsActive ()) {
    DEBUG ((DEBUG_INFO, "%a: mapping TPM MMIO address range unencrypted\n", gEfiCallerBaseName));
    EFI_STATUS Status = SetMemoryEncDec (0, TPM_MMIO_BASE, TPM_MMIO_LENGTH, SevDecrypt, FALSE);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "%a: failed to map TPM MMIO address range unencrypted\n", gEfiCallerBaseName));
    }
  }
  EFI_STATUS Status = (*PeiServices)->InstallPpi (PeiServices, &kTpmMmioAccessiblePpi);
  ASSERT_EFI_ERROR (Status);
  return EFI_ABORTED;
}
