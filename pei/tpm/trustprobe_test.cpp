// Trustprobe against the emulated TPM register block: which TPM each
// interface reveals, the tokens and PPIs that follow, and responses refused
// before they are read.
#include "pei/tpm/trustprobe.h"

#include <string>

#include "pei/tpm/tpm_registers.h"
#include "pei/tpm/tpm_fixture_test.h"
#include "pi/ppi/tpm.h"
#include "platform/machine/libtpms_engine.h"
#include "platform/sec/pei_bench.h"

namespace {

using Kind = machine::TpmDevice::Interface;
using tpmtest::gTokens;

// A TPM 1.2's answer to its self-test query, and a TPM 2.0's refusal of a
// TPM 1.2 command (TPM_RC_BAD_TAG).
const std::vector<uint8_t> kTpm12Answer = {0x00, 0xC4, 0, 0, 0, 10, 0, 0, 0, 0};
// Its size field is a valid 10, so the refusal in Tpm12Exchange rests on the tag alone.
const std::vector<uint8_t> kTpm20BadTag = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0, 0x1E};

// Supplies the token store and one PEI bench. Tests that run several devices in a loop build a
// Local bench for each, because PPIs installed by one run would still be found in the next.
class TrustprobeTest : public ::testing::Test {
 protected:
  void SetUp () override { tpmtest::InstallPcd (); }
  bool Installed (const EFI_GUID &Guid) {
    return (*P ())->LocatePpi (P (), &Guid, 0, NULL, NULL) == EFI_SUCCESS;
  }
  const EFI_PEI_SERVICES **P () { return Bench.Services (); }
  PeiBench Bench{0x10000};
};

// One emulated device and what a single run of the entry point must leave behind: tokens, command
// count, log line and PPIs.
struct Case {
  const char *Name;
  Kind Interface;
  std::vector<uint8_t> Response;
  // Set on the device before the run. It shows up in the Bypass token for the CRB rows; the other
  // rows expect 0xFF there.
  bool IdleBypass;
  UINT8 Type;               // token 8 afterwards
  UINT8 Bypass;             // token 9 afterwards
  const EFI_GUID *Instance; // NULL: none found
  // Counts the commands that reached the device. TIS and FIFO each see the TPM 1.2 query once,
  // while CRB and an absent device see none.
  size_t CommandsSeen;
  const char *Line;
};

// The CRB rows are loaded with a good TPM 1.2 answer on purpose: were the query ever sent to them,
// they could be taken for a TPM 1.2. The FIFO row receives the query, has its tag refused, and is
// then accepted for granting its locality.
TEST_F (TrustprobeTest, EachInterfaceRevealsItsTpm) {
  const Case Cases[] = {
      {"absent", Kind::Absent, {}, false, 3, 0xFF, NULL, 0, "TrustprobemEntryPoint: no TPM detected\n"},
      {"TPM 1.2 on TIS", Kind::Tis12, kTpm12Answer, false, 0, 0xFF, &gEfiTpmDeviceInstanceTpm12Guid, 1,
       "TrustprobemEntryPoint: TPM1.2 detected\n"},
      {"TPM 2.0 on FIFO", Kind::Fifo, kTpm20BadTag, false, 1, 0xFF, &gEfiTpmDeviceInstanceTpm20DtpmGuid, 1,
       "TrustprobemEntryPoint: TPM2 detected\n"},
      {"TPM 2.0 on CRB", Kind::Crb, kTpm12Answer, true, 2, 1, &gEfiTpmDeviceInstanceTpm20DtpmGuid, 0,
       "TrustprobemEntryPoint: TPM2 detected\n"},
      {"TPM 2.0 on CRB without idle bypass", Kind::Crb, kTpm12Answer, false, 2, 0,
       &gEfiTpmDeviceInstanceTpm20DtpmGuid, 0, "TrustprobemEntryPoint: TPM2 detected\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Name);
    // A fresh bench and fresh tokens keep one row's PPIs, log and token writes out of the next.
    PeiBench Local{0x10000};
    tpmtest::InstallPcd ();
    auto Tpm = tpmtest::MapTpm (C.Interface, tpmtest::Answer (C.Response));
    Tpm->IdleBypass = C.IdleBypass;
    EXPECT_EQ (TrustprobemEntryPoint (NULL, Local.Services ()), EFI_SUCCESS);
    EXPECT_EQ (gTokens.InterfaceType, C.Type);
    EXPECT_EQ (gTokens.IdleBypass, C.Bypass);
    if (C.Instance != NULL) {
      EXPECT_EQ (std::memcmp (&gTokens.Instance, C.Instance, sizeof (EFI_GUID)), 0);
    } else {
      // With no TPM the instance token must not be written at all, so the writes are counted
      // instead of comparing a value.
      EXPECT_EQ (gTokens.InstanceWrites, 0u);
      EXPECT_EQ (tpmtest::CountAccesses (kTisAccess, true), 0u) << "no locality request to nothing";
    }
    EXPECT_EQ (Tpm->Commands.size (), C.CommandsSeen);
    std::string Out = tpmtest::Text (Local.TakeOutput ());
    EXPECT_NE (Out.find ("TrustprobemEntryPoint\n"), std::string::npos) << Out;
    EXPECT_NE (Out.find (C.Line), std::string::npos) << Out;
    const EFI_PEI_SERVICES **S = Local.Services ();
    EXPECT_EQ ((*S)->LocatePpi (S, &gEfiTpmDeviceSelectedGuid, 0, NULL, NULL), EFI_SUCCESS);
    // An equality of two conditions, so it checks both ways: the PPI is there when no TPM was
    // found and missing when one was.
    EXPECT_EQ ((*S)->LocatePpi (S, &gPeiTpmInitializationDonePpiGuid, 0, NULL, NULL) == EFI_SUCCESS,
              C.Instance == NULL);
  }
}

TEST_F (TrustprobeTest, TheTpm12QueryIsSentWholeAndDumped) {
  auto Tpm = tpmtest::MapTpm (Kind::Tis12, tpmtest::Answer (kTpm12Answer));
  // Ten bytes at three per burst need at least four bursts, so a write that ignored the burst
  // count or stopped after the first would not deliver the command intact.
  Tpm->Burst = 3;  // the command crosses several bursts
  ASSERT_EQ (TrustprobemEntryPoint (NULL, P ()), EFI_SUCCESS);
  ASSERT_EQ (Tpm->Commands.size (), 1u);
  EXPECT_EQ (Tpm->Commands[0], (std::vector<uint8_t>{0x00, 0xC1, 0, 0, 0, 0x0A, 0, 0, 0, 0xF1}));
  std::string Out = tpmtest::Text (Bench.TakeOutput ());
  EXPECT_NE (Out.find ("Tpm12TisTpmCommand Send - 00 C1 00 00 00 0A 00 00 00 F1 \n"), std::string::npos) << Out;
  // The answer is ten bytes long, so the header dump already shows all of it and the second read
  // asks for zero bytes.
  EXPECT_NE (Out.find ("Tpm12TisTpmCommand ReceiveHeader - 00 C4 00 00 00 0A 00 00 00 00 \n"), std::string::npos);
}

TEST_F (TrustprobeTest, APlatformSetInterfaceTokenIsLeftAsItIs) {
  // The token says 1 while the device behind it is a TIS TPM 1.2, for which the probe would have
  // stored 0. Detection still ends in TPM 1.2 because DetectTpm12 asks the device and not the
  // token.
  tpmtest::InstallPcd ({.InterfaceType = 1, .IdleBypass = 0xFF});
  tpmtest::MapTpm (Kind::Tis12, tpmtest::Answer (kTpm12Answer));
  ASSERT_EQ (TrustprobemEntryPoint (NULL, P ()), EFI_SUCCESS);
  EXPECT_EQ (gTokens.InterfaceType, 1u);
  EXPECT_EQ (gTokens.IdleBypass, 0xFFu);
  EXPECT_EQ (std::memcmp (&gTokens.Instance, &gEfiTpmDeviceInstanceTpm12Guid, sizeof (EFI_GUID)), 0);
}

// A header whose size is below the header itself or beyond the buffer ends
// the read at the header: no byte more leaves the FIFO.  The device still
// grants its locality, so it is taken for a TPM 2.0.
TEST_F (TrustprobeTest, ATpm12ResponseSizeOutsideTheHeaderAndTheBufferIsRefusedAtTheHeader) {
  // Sizes 0 and 9 fall below the ten-byte header, 43 is one above the 42-byte limit, and
  // 0xFFFFFFFF is the largest the field can hold.
  const std::vector<uint8_t> Sizes[] = {
      {0x00, 0xC4, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x00, 0xC4, 0, 0, 0, 9, 0, 0, 0, 0},
      {0x00, 0xC4, 0, 0, 0, 43, 0, 0, 0, 0},
      {0x00, 0xC4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
  };
  for (const auto &Header : Sizes) {
    // The low byte of the size field is enough to tell the rows apart: 0, 9, 43 and 255.
    SCOPED_TRACE (Header[5]);
    PeiBench Local{0x10000};
    tpmtest::InstallPcd ();
    std::vector<uint8_t> Response = Header;
    // Leaves 54 filler bytes behind the header, so a read that went on past it would find data to
    // take and raise the count below.
    Response.resize (64, 0xAB);
    tpmtest::MapTpm (Kind::Tis12, tpmtest::Answer (Response));
    ASSERT_EQ (TrustprobemEntryPoint (NULL, Local.Services ()), EFI_SUCCESS);
    // Ten reads of the FIFO register are the header, one byte each.
    EXPECT_EQ (tpmtest::CountAccesses (kTisDataFifo, false), 10u);
    EXPECT_EQ (std::memcmp (&gTokens.Instance, &gEfiTpmDeviceInstanceTpm20DtpmGuid, sizeof (EFI_GUID)), 0);
    EXPECT_NE (tpmtest::Text (Local.TakeOutput ()).find ("response refused"), std::string::npos);
  }
}

// Detection asks for the locality twice, once in DetectTpm12 and once in DetectTpm20, and both
// must fail before the device counts as none. FIFO and CRB take different request routines, hence
// the two interfaces.
TEST_F (TrustprobeTest, ADeviceThatNeverGrantsItsLocalityIsNoTpm) {
  for (Kind Interface : {Kind::Fifo, Kind::Crb}) {
    PeiBench Local{0x10000};
    tpmtest::InstallPcd ();
    auto Tpm = tpmtest::MapTpm (Interface, tpmtest::Answer (kTpm12Answer));
    Tpm->GrantLocality = false;
    ASSERT_EQ (TrustprobemEntryPoint (NULL, Local.Services ()), EFI_SUCCESS);
    EXPECT_EQ (gTokens.InstanceWrites, 0u);
    // The locality is requested before anything is sent, so a refusal leaves the device without a
    // command.
    EXPECT_TRUE (Tpm->Commands.empty ());
    const EFI_PEI_SERVICES **S = Local.Services ();
    EXPECT_EQ ((*S)->LocatePpi (S, &gPeiTpmInitializationDonePpiGuid, 0, NULL, NULL), EFI_SUCCESS);
  }
}

TEST_F (TrustprobeTest, ATpm12ThatNeverAnswersIsRetriedAsTpm20) {
  auto Tpm = tpmtest::MapTpm (Kind::Tis12, tpmtest::Answer (kTpm12Answer));
  // The device takes the command but never offers data, so the wait after Go runs out.
  Tpm->Respond = false;
  ASSERT_EQ (TrustprobemEntryPoint (NULL, P ()), EFI_SUCCESS);
  std::string Out = tpmtest::Text (Bench.TakeOutput ());
  // Pins the failure to the wait for response data; an earlier failure would lead to the same
  // instance token.
  EXPECT_NE (Out.find ("Wait for Tpm12 response data time out!!\n"), std::string::npos) << Out;
  EXPECT_EQ (std::memcmp (&gTokens.Instance, &gEfiTpmDeviceInstanceTpm20DtpmGuid, sizeof (EFI_GUID)), 0);
}

}  // namespace

namespace {

// Real TPMs (libtpms) behind each interface.
TEST_F (TrustprobeTest, RealTpmsAreToldApart) {
  struct {
    Kind Interface;
    machine::TpmVersion Version;
    const EFI_GUID *Instance;
  } Cases[] = {
      {Kind::Tis12, machine::TpmVersion::Tpm12, &gEfiTpmDeviceInstanceTpm12Guid},
      {Kind::Fifo, machine::TpmVersion::Tpm20, &gEfiTpmDeviceInstanceTpm20DtpmGuid},
      {Kind::Crb, machine::TpmVersion::Tpm20, &gEfiTpmDeviceInstanceTpm20DtpmGuid},
  };
  for (const auto &C : Cases) {
    PeiBench Local{0x10000};
    tpmtest::InstallPcd ();
    tpmtest::MapTpm (C.Interface, machine::StartLibtpms (C.Version));
    ASSERT_EQ (TrustprobemEntryPoint (NULL, Local.Services ()), EFI_SUCCESS);
    std::string Out = tpmtest::Text (Local.TakeOutput ());
    // The log is attached because it shows which step of the detection went another way.
    EXPECT_EQ (std::memcmp (&gTokens.Instance, C.Instance, sizeof (EFI_GUID)), 0) << Out;
  }
}

}  // namespace
