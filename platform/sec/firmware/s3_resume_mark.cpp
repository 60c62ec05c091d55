// A test module for the TPM platform-hierarchy run under QEMU: it makes
// the boot look like an S3 resume to the modules after it, as the
// platform's S3 path and TPM driver would leave it.  It starts the TPM
// (TPM2_Startup of a cleared TPM; the TPM driver's job), sets the boot mode
// to S3 resume, builds the TCG event-log HOB a measured boot leaves, and
// installs its PPI for Trustboard's file to wait on.  Built with
// S3_RESUME_MARK_KEEPS_BOOT_MODE it leaves the boot mode alone, for the
// real S3 cycle, where the platform module sets it.
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/tpm_registers.h"
#include "pi/hob.h"
#include "pi/ppi/tpm.h"

extern "C" const EFI_GUID gPeiCallerId = {0x2C7E5A10, 0x4D83, 0x4B21, {0x9E, 0x6F, 0x13, 0xA8, 0xC4, 0x50, 0x7D, 0x06}};

namespace {

constexpr EFI_GUID kS3ResumeMarkPpiGuid = {0x6A1F3C24, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};
const EFI_PEI_PPI_DESCRIPTOR mMarked = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                        &kS3ResumeMarkPpiGuid, NULL};

}  // namespace

extern "C" EFI_STATUS EFIAPI S3ResumeMarkEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  TpmSettleInterfaceTokens ();
  // TPM2_Startup (TPM_SU_CLEAR).
  const UINT8 Startup[] = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x44, 0x00, 0x00};
  UINT8 Response[16];
  UINT32 ResponseSize = sizeof (Response);
  EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Startup), Startup, &ResponseSize, Response);
  DEBUG ((DEBUG_INFO, "S3 resume mark: TPM2_Startup %r, response code 0x%x\n", Status,
          EFI_ERROR (Status) || ResponseSize < 10 ? 0xFFFFFFFFu : TpmBe32 (Response + 6)));
#if !defined(S3_RESUME_MARK_KEEPS_BOOT_MODE)
  Status = PeiLibSetBootMode (BOOT_ON_S3_RESUME);
  ASSERT_EFI_ERROR (Status);
  PeiHobBuildGuid (&gTcgEvent2EntryHobGuid, 0);
  DEBUG ((DEBUG_INFO, "S3 resume mark: boot mode S3 resume, event log HOB built\n"));
#else
  // Built as the TPM driver's stand-in of a real S3 cycle: the boot mode
  // is the platform module's, the event log is every boot's.
  PeiHobBuildGuid (&gTcgEvent2EntryHobGuid, 0);
  DEBUG ((DEBUG_INFO, "S3 resume mark: event log HOB built\n"));
#endif
  return PeiLibInstallPpi (&mMarked);
}
