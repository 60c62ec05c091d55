// A TPM 1.2 is told from a TPM 2.0 by a TPM 1.2 command only it answers;
// a CRB interface is TPM 2.0 only and never receives it.
#include "pei/tpm/trustprobe.h"

#include "base/hw.h"
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/pcd_lib.h"
#include "pei/tpm/tpm_registers.h"
#include "pi/ppi/tpm.h"

namespace {

// Both descriptors carry no interface: the presence of the GUID is the whole message. They have
// static storage because the PPI database keeps pointers to installed descriptors.
EFI_PEI_PPI_DESCRIPTOR mTpmSelectedPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                          &gEfiTpmDeviceSelectedGuid, NULL};
EFI_PEI_PPI_DESCRIPTOR mTpmInitializationDonePpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                    &gPeiTpmInitializationDonePpiGuid, NULL};

// The largest TPM 1.2 response the probe takes.
constexpr UINT32 kTpm12ResponseMax = 42;

// Two reasons have their own text and any other value reads as "tag"; Tpm12Exchange calls this
// with the two size reasons.
const CHAR8 *RefusalText (TPM_RESPONSE_REFUSAL Why) {
  switch (Why) {
    case TPM_RESPONSE_REFUSAL::SizeTooSmall:
      return "size below the header";
    case TPM_RESPONSE_REFUSAL::SizeTooLarge:
      return "size above the buffer";
    default:
      return "tag";
  }
}

// Steps 3 to 7 of a command once READY has been reached; the caller puts
// the TPM back into READY whatever happens here.
EFI_STATUS Tpm12Exchange (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize) {
  if (EFI_ERROR (TisWriteFifo (Command, CommandSize))) {
    return EFI_DEVICE_ERROR;
  }
  // With the last byte written the device must stop expecting data. If Expect stays set, the bytes
  // sent fall short of the length it awaits, and starting the command would be wrong.
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), kTisStsValid, kTisStsExpect, kTisTimeoutA))) {
    DEBUG ((DEBUG_ERROR, "Tpm12 The send buffer too small!\n"));
    return EFI_BUFFER_TOO_SMALL;
  }
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsGo);
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), kTisStsValid | kTisStsDataAvail, 0, kTisTimeoutB))) {
    DEBUG ((DEBUG_ERROR, "Wait for Tpm12 response data time out!!\n"));
    return EFI_DEVICE_ERROR;
  }

  // The response length is known only from its header, so ten bytes are read into a local array
  // first. Response stays untouched until tag and size have passed.
  UINT8 Header[kTpmResponseHeaderSize];
  if (EFI_ERROR (TisReadFifo (Header, sizeof (Header)))) {
    return EFI_DEVICE_ERROR;
  }
  TpmDumpBytes ("Tpm12TisTpmCommand ReceiveHeader - ", Header, sizeof (Header), FALSE);
  UINT16 Tag = TpmBe16 (Header);
  // This is what separates the two families: a TPM 2.0 on a FIFO refuses the query with tag bytes
  // 80 01, read as 0x8001, and leaves here with EFI_UNSUPPORTED.
  if ((Tag != 0x00C4) && (Tag != 0x00C5) && (Tag != 0x00C6)) {
    DEBUG ((DEBUG_ERROR, "TPM12: Response tag error - current tag value is %x\n", Tag));
    return EFI_UNSUPPORTED;
  }
  // Size counts the header too. The lower bound keeps Size - 10 below from wrapping, the upper one
  // keeps the read inside Response: 10 reads nothing more, 42 reads 32 bytes, 9 and 43 are
  // refused.
  UINT32 Size = TpmBe32 (Header + 2);
  TPM_RESPONSE_REFUSAL Why = TPM_RESPONSE_REFUSAL::None;
  if (Size < kTpmResponseHeaderSize) {
    Why = TPM_RESPONSE_REFUSAL::SizeTooSmall;
  } else if ((Size > kTpm12ResponseMax) || (Size > *ResponseSize)) {
    Why = TPM_RESPONSE_REFUSAL::SizeTooLarge;
  }
  if (Why != TPM_RESPONSE_REFUSAL::None) {
    DEBUG ((DEBUG_ERROR, "Tpm12TisTpmCommand: response refused (%a %u)\n", RefusalText (Why), Size));
    return (Why == TPM_RESPONSE_REFUSAL::SizeTooSmall) ? EFI_DEVICE_ERROR : EFI_BUFFER_TOO_SMALL;
  }
  MemCopy (Response, Header, sizeof (Header));
  if (EFI_ERROR (TisReadFifo (Response + sizeof (Header), Size - sizeof (Header)))) {
    return EFI_DEVICE_ERROR;
  }
  *ResponseSize = Size;
  TpmDumpBytes ("Tpm12TisTpmCommand Receive - ", Response, Size, FALSE);
  return EFI_SUCCESS;
}

// The TPM 1.2 command that only a TPM 1.2 answers.
BOOLEAN Tpm12Answers () {
  static const UINT8 kCommand[] = {0x00, 0xC1, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xF1};
  UINT8 Response[kTpm12ResponseMax];
  UINT32 ResponseSize = sizeof (Response);
  // Success of the exchange is enough. The result code in the response is not looked at, so a TPM
  // 1.2 that reports an error still counts as one.
  return !EFI_ERROR (Tpm12TisTpmCommand (kCommand, sizeof (kCommand), Response, &ResponseSize));
}

VOID SetInstance (const EFI_GUID *Instance) {
  UINTN Size = sizeof (EFI_GUID);
  EFI_STATUS Status = PeiPcdSetPtr (kPcdTpmInstanceGuid, &Size, (VOID *) Instance);
  ASSERT_EFI_ERROR (Status);
}

// Step 4: a TPM 1.2 answers its command through TIS.
BOOLEAN DetectTpm12 () {
  if (TpmAbsent ()) {
    return FALSE;
  }
  if (TpmProbeInterfaceType () == TpmInterfaceCrb) {
    if (!CrbRequestLocality ()) {
      return FALSE;
    }
  } else if (EFI_ERROR (TisRequestUseTpm (kTpmBase))) {
    return FALSE;
  }
  // Asked again once the locality is held. A CRB interface leaves here whatever its locality
  // request gave, so the FIFO query below never goes to it.
  if (TpmAbsent () || (TpmProbeInterfaceType () == TpmInterfaceCrb)) {
    return FALSE;
  }
  return Tpm12Answers ();
}

// Step 5: a TPM 2.0 grants its locality.
BOOLEAN DetectTpm20 () {
  // Read from the token, not probed, so TpmSettleInterfaceTokens must have run. Types below CRB
  // share the TIS locality request; a type above it, such as the 3 left for an absent device,
  // yields FALSE.
  UINT8 Type = PeiPcdGet8 (kPcdTpmInterfaceType);
  if (Type < TpmInterfaceCrb) {
    return !EFI_ERROR (TisRequestUseTpm (kTpmBase));
  }
  if ((Type == TpmInterfaceCrb) && !TpmAbsent ()) {
    return CrbRequestLocality ();
  }
  return FALSE;
}

}  // namespace

// The locality must already be held, as DetectTpm12 arranges. If READY is never reached, nothing
// is sent and the response arguments are unchanged.
EFI_STATUS Tpm12TisTpmCommand (const UINT8 *Command, UINT32 CommandSize, UINT8 *Response, UINT32 *ResponseSize) {
  TpmDumpBytes ("Tpm12TisTpmCommand Send - ", Command, CommandSize, FALSE);
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsReady);
  if (EFI_ERROR (TisWaitRegisterBits8 (TpmRegister (kTisStatus), kTisStsReady, 0, kTisTimeoutB))) {
    DEBUG ((DEBUG_ERROR, "Tpm12 is not ready for command!\n"));
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = Tpm12Exchange (Command, CommandSize, Response, ResponseSize);
  // Written on failure as well, so that an aborted command or unread response bytes do not linger
  // in the device. The caller gets the exchange's status.
  MmioWrite8 (TpmRegister (kTisStatus), kTisStsReady);
  return Status;
}

EFI_STATUS EFIAPI TrustprobemEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  (VOID) AcpiTimerLibConstructor ();
  TpmSettleInterfaceTokens ();
  DEBUG ((DEBUG_INFO, "%a\n", "TrustprobemEntryPoint"));

  EFI_STATUS Status;
  // The order matters: DetectTpm20 asks just for a locality, which a TPM 1.2 grants too, so trying
  // it first would record a TPM 1.2 as a TPM 2.0.
  if (DetectTpm12 ()) {
    DEBUG ((DEBUG_INFO, "%a: TPM1.2 detected\n", "TrustprobemEntryPoint"));
    SetInstance (&gEfiTpmDeviceInstanceTpm12Guid);
  } else if (DetectTpm20 ()) {
    DEBUG ((DEBUG_INFO, "%a: TPM2 detected\n", "TrustprobemEntryPoint"));
    SetInstance (&gEfiTpmDeviceInstanceTpm20DtpmGuid);
  } else {
    DEBUG ((DEBUG_INFO, "%a: no TPM detected\n", "TrustprobemEntryPoint"));
    // With no device there is nothing to initialize, so completion is announced at once.
    Status = (*PeiServices)->InstallPpi (PeiServices, &mTpmInitializationDonePpi);
    ASSERT_EFI_ERROR (Status);
  }
  // Installed in all three outcomes, and after the instance token, so whoever waits for this PPI
  // finds the token settled.
  Status = (*PeiServices)->InstallPpi (PeiServices, &mTpmSelectedPpi);
  ASSERT_EFI_ERROR (Status);
  return Status;
}
