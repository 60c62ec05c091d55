// The TPM driver's stand-in, as two test modules.  Both start the TPM
// (TPM2_Startup of a cleared TPM; the TPM driver's job), build the TCG
// event-log HOB a measured boot leaves, and install a PPI for Trustboard's
// file to wait on.  S3ResumeMark also makes the boot look like an S3
// resume to the modules after it, for Trustboard's run under QEMU without
// a real suspend; TpmStartupStandIn leaves the boot mode to the platform
// module, for the real S3 cycle (on QEMU and on the emulated machine).
#include "foundation/debug/debug.h"
#include "foundation/pei/hob_lib.h"
#include "foundation/pei/services.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/tpm_registers.h"
#include "pi/hob.h"
#include "pi/ppi/tpm.h"
#include "platform/sec/tpm_startup_standin.h"

namespace {

constexpr EFI_GUID kS3ResumeMarkPpiGuid = {0x6A1F3C24, 0x9B47, 0x4E15, {0xA3, 0x0D, 0x52, 0xE8, 0x71, 0x9C, 0x4B, 0x06}};
const EFI_PEI_PPI_DESCRIPTOR mMarked = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                        &kS3ResumeMarkPpiGuid, NULL};

constexpr UINT8 kSuClear = 0x00;
constexpr UINT8 kSuState = 0x01;

// TPM2_Startup (TPM_SU_CLEAR or TPM_SU_STATE); returns the response code
// (all ones when there was no answer).
UINT32 SendStartup (UINT8 Type, const CHAR8 *Name) {
  const UINT8 Startup[] = {0x80, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x44, 0x00, Type};
  UINT8 Response[16];
  UINT32 ResponseSize = sizeof (Response);
  EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Startup), Startup, &ResponseSize, Response);
  UINT32 Code = EFI_ERROR (Status) || ResponseSize < 10 ? 0xFFFFFFFFu : TpmBe32 (Response + 6);
  DEBUG ((DEBUG_INFO, "S3 resume mark: TPM2_Startup(%a) %r, response code 0x%x\n", Name, Status, Code));
  return Code;
}

// Starts the TPM, builds the event-log HOB and, when MarkS3Resume, sets
// the boot mode to S3 resume.
EFI_STATUS StartTpm (BOOLEAN MarkS3Resume) {
  TpmSettleInterfaceTokens ();
  // On a resume the TPM comes back with the state TPM2_Shutdown(STATE)
  // saved before the suspend; without such a state the start is a clear
  // one, as on a normal boot.
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  (VOID) PeiLibGetBootMode (&BootMode);
  UINT32 Code = 0xFFFFFFFFu;
  if (BootMode == BOOT_ON_S3_RESUME) {
    Code = SendStartup (kSuState, "STATE");
  }
  if (Code != 0) {
    (VOID) SendStartup (kSuClear, "CLEAR");
  }
  PeiHobBuildGuid (&gTcgEvent2EntryHobGuid, 0);
  if (MarkS3Resume) {
    EFI_STATUS Status = PeiLibSetBootMode (BOOT_ON_S3_RESUME);
    ASSERT_EFI_ERROR (Status);
    DEBUG ((DEBUG_INFO, "S3 resume mark: boot mode S3 resume, event log HOB built\n"));
  } else {
    DEBUG ((DEBUG_INFO, "S3 resume mark: event log HOB built\n"));
  }
  return PeiLibInstallPpi (&mMarked);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI S3ResumeMarkEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  return StartTpm (TRUE);
}

extern "C" EFI_STATUS EFIAPI TpmStartupStandInEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) {
  return StartTpm (FALSE);
}
