// TPM responses as the PEI TPM code reads them, on any bytes: the TPM 2.0
// transport over FIFO and CRB (a PCR-bank query and a random draw) and the
// TPM 1.2 probe over TIS.  Checked: a response is taken only when its
// header size lies between the header and the caller's buffer, the bank
// list stays within its 5 banks of at most 3 select bytes, and nothing
// reads or writes outside its buffer.
#include <cstring>
#include <memory>

#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/services.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/trustprobe.h"
#include "pi/ppi/pcd.h"
#include "platform/machine/machine.h"
#include "platform/machine/tpm.h"
#include "platform/sec/pei_bench.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

UINT8 gTokens[2];  // interface type, CRB idle bypass

UINT8 EFIAPI Get8 (UINTN Token) { return Token == 8 ? gTokens[0] : gTokens[1]; }
EFI_STATUS EFIAPI Set8 (UINTN Token, UINT8 Value) {
  (Token == 8 ? gTokens[0] : gTokens[1]) = Value;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  // An empty answer is a TPM that never answers: a 90-second time-out,
  // tested in the unit tests.
  if (Size < 2) {
    return 0;
  }
  PeiBench Bench{0x10000};
  fuzz::Run Scope;
  static PCD_PPI Pcd = {};
  Pcd.Get8 = Get8;
  Pcd.Set8 = Set8;
  static EFI_PEI_PPI_DESCRIPTOR Descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gPcdPpiGuid, &Pcd};
  PeiLibInstallPpi (&Descriptor);
  machine::Current ().LogMmio = false;
  machine::Current ().LogPorts = false;
  machine::Current ().Clock.PauseStepNs = 1000000;  // any wait ends in few polls
  (VOID) AcpiTimerLibConstructor ();

  using Kind = machine::TpmDevice::Interface;
  UINT8 Choice = Data[0];
  std::vector<uint8_t> Response (Data + 1, Data + Size);
  Kind Interface = (Choice & 3) == 0 ? Kind::Tis12 : ((Choice & 1) ? Kind::Fifo : Kind::Crb);
  auto Device = std::make_shared<machine::TpmDevice> (
      Interface, [Response] (const std::vector<uint8_t> &) { return Response; });
  Device->IdleBypass = (Choice & 4) != 0;
  machine::Current ().MapMmio (machine::TpmDevice::kBase, machine::TpmDevice::kSize, Device);
  gTokens[0] = Interface == Kind::Crb ? 2 : (Interface == Kind::Fifo ? 1 : 0);
  gTokens[1] = Device->IdleBypass ? 1 : 0;

  if (Interface == Kind::Tis12) {
    static const UINT8 Command[] = {0x00, 0xC1, 0, 0, 0, 10, 0, 0, 0, 0xF1};
    UINT8 Out[42];
    UINT32 OutSize = sizeof (Out);
    if (!EFI_ERROR (Tpm12TisTpmCommand (Command, sizeof (Command), Out, &OutSize))) {
      FUZZ_CHECK (OutSize >= 10 && OutSize <= sizeof (Out), "a TPM 1.2 response of a size outside its bounds");
    }
    return 0;
  }

  TPML_PCR_SELECTION Pcrs;
  if (!EFI_ERROR (Tpm2GetCapabilityPcrs (&Pcrs))) {
    FUZZ_CHECK (Pcrs.count <= TPM2_MAX_PCR_BANKS, "more banks than the list holds");
    for (UINT32 Bank = 0; Bank < Pcrs.count; Bank++) {
      FUZZ_CHECK (Pcrs.pcrSelections[Bank].sizeofSelect <= TPM2_PCR_SELECT_MAX, "a select longer than 3 bytes");
    }
  }
  auto Random = std::make_unique<UINT8[]> (48);
  (VOID) Tpm2GetRandom (Random.get (), 48);

  static const UINT8 Command[] = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x7B};
  auto Out = std::make_unique<UINT8[]> (24);
  UINT32 OutSize = 24;
  if (!EFI_ERROR (Tpm2SubmitCommand (sizeof (Command), Command, &OutSize, Out.get ()))) {
    FUZZ_CHECK (OutSize >= 10 && OutSize <= 24, "a TPM 2.0 response of a size outside its bounds");
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // A TPM 1.2 answer; two PCR-bank answers (SHA-1 and SHA-256, one bank
  // with a long select) over FIFO and CRB; a random draw; short headers.
  Out.Add (std::vector<uint8_t>{0x00, 0x00, 0xC4, 0, 0, 0, 10, 0, 0, 0, 0});
  Out.Add (std::vector<uint8_t>{0x01, 0x80, 0x01, 0, 0, 0, 0x1D, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 2,
                                0, 0x04, 3, 0xFF, 0xFF, 0xFF, 0, 0x0B, 3, 0xFF, 0xFF, 0xFF});
  Out.Add (std::vector<uint8_t>{0x06, 0x80, 0x01, 0, 0, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1,
                                0, 0x0C, 4, 0xFF, 0xFF, 0xFF, 0xFF});
  Out.Add (std::vector<uint8_t>{0x01, 0x80, 0x01, 0, 0, 0, 0x0E, 0, 0, 0, 0, 0, 2, 0xAA, 0xBB});
  Out.Add (std::vector<uint8_t>{0x02, 0x80, 0x01, 0, 0, 0, 0x04, 0, 0, 0, 0});
  Out.Add (std::vector<uint8_t>{0x00, 0x00, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF});
}
