// Trustboard and the TPM 2.0 transport against a real TPM 2.0 (libtpms)
// behind the emulated TIS/FIFO and CRB register maps: the platform
// authorisation changes on an S3 resume after a measured boot, its bytes
// never reach the debug port, and malformed responses are refused.
#include "pei/tpm/trustboard.h"

#include <algorithm>
#include <string>

#include "foundation/pei/acpi_timer.h"
#include "foundation/pei/hob_lib.h"
#include "pei/tpm/tpm2_transport.h"
#include "pei/tpm/tpm_registers.h"
#include "pei/tpm/tpm_fixture_test.h"
#include "pi/ppi/signals.h"
#include "pi/ppi/tpm.h"
#include "platform/machine/libtpms_engine.h"
#include "platform/sec/pei_bench.h"

namespace {

using Kind = machine::TpmDevice::Interface;
using tpmtest::gTokens;

uint32_t Be32 (const std::vector<uint8_t> &B, size_t At) {
  return (uint32_t (B[At]) << 24) | (uint32_t (B[At + 1]) << 16) | (uint32_t (B[At + 2]) << 8) | B[At + 3];
}

// HierarchyChangeAuth of the platform hierarchy with an empty password:
// what anyone could do while the authorisation is still empty.
uint32_t ChangePlatformAuthWithEmptyPassword () {
  std::vector<uint8_t> Command = {0x80, 0x02, 0, 0, 0, 0, 0, 0, 0x01, 0x29, 0x40, 0, 0, 0x0C, 0, 0, 0, 9,
                                  0x40, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
  // The command is 33 bytes long, so the low byte of the big-endian size field is enough.
  Command[5] = (uint8_t) Command.size ();
  // Goes straight to the TPM engine, not through the mapped registers. If the empty password is
  // still accepted, this call itself sets the authorisation to 1, 2, 3, 4, so a second call on the
  // same TPM would no longer succeed.
  auto Answer = machine::LibtpmsExecute (Command);
  // An answer too short to hold a response code must not read as 0, which means success.
  return Answer.size () >= 10 ? Be32 (Answer, 6) : 0xFFFFFFFF;
}

// The banks the TPM reports, asked directly.
std::vector<uint16_t> Banks () {
  auto Answer = machine::LibtpmsExecute ({0x80, 0x01, 0, 0, 0, 22, 0, 0, 0x01, 0x7A, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1});
  std::vector<uint16_t> Out;
  // The count follows the 10-byte header, one more-data byte and the 4-byte capability, hence
  // offset 15 with the first entry at 19.
  uint32_t Count = Be32 (Answer, 15);
  size_t At = 19;
  for (uint32_t I = 0; I < Count; I++) {
    Out.push_back ((uint16_t) ((Answer[At] << 8) | Answer[At + 1]));
    // Each entry is a 2-byte algorithm, a 1-byte bitmap length and the bitmap itself; a 3-byte
    // bitmap puts the next entry at 25.
    At += 3 + Answer[At + 2];
  }
  return Out;
}

bool Contains (const std::string &Text, const std::vector<uint8_t> &Bytes) {
  return std::search (Text.begin (), Text.end (), Bytes.begin (), Bytes.end ()) != Text.end ();
}

// The hex text the dumps would give for Bytes ("%02x " each).
std::string Hex (const std::vector<uint8_t> &Bytes) {
  std::string Out;
  char Cell[4];
  for (uint8_t B : Bytes) {
    // Upper case, because the debug port prints "%02x" that way: 0xAB appears as "AB ". The cell
    // holds two digits, the space and the terminator exactly.
    std::snprintf (Cell, sizeof (Cell), "%02X ", B);
    Out += Cell;
  }
  return Out;
}

// Runs the module as a boot would: Boot prepares tokens, device, boot mode and event log and calls
// the entry point, then EndOfPei raises the signal the module may be waiting for. Tests that loop
// open a fresh PeiBench for each case and read the debug output from that one.
class TrustboardTest : public ::testing::Test {
 protected:
  const EFI_PEI_SERVICES **P () { return Bench.Services (); }
  void Boot (Kind Interface, EFI_BOOT_MODE Mode, bool EventLog, machine::TpmDevice::Engine Engine = nullptr) {
    // The tokens must be in place before the entry point, which reads them at once; the defaults
    // of 0xFF make it probe the device.
    tpmtest::InstallPcd ();
    Tpm = tpmtest::MapTpm (Interface, Engine ? Engine : machine::StartLibtpms (machine::TpmVersion::Tpm20));
    Tpm->IdleBypass = true;
    ASSERT_EQ (PeiLibSetBootMode (Mode), EFI_SUCCESS);
    if (EventLog) {
      // Only the presence of this HOB matters to the module, which looks for it at the signal and
      // never reads its contents.
      ASSERT_NE (PeiHobBuildGuid (&gTcgEvent2EntryHobGuid, 16), nullptr);
    }
    ASSERT_EQ (TrustboardEntryPoint (NULL, P ()), EFI_SUCCESS);
  }
  void EndOfPei () {
    static EFI_PEI_PPI_DESCRIPTOR EndOfPei = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                              &gEfiEndOfPeiSignalPpiGuid, NULL};
    // Tests inspect commands and output right after this returns, so the notification has to run
    // within the install.
    ASSERT_EQ (PeiLibInstallPpi (&EndOfPei), EFI_SUCCESS);
  }
  // The new authorisation, as the TPM received it.
  std::vector<uint8_t> NewAuth () {
    for (const auto &C : Tpm->Commands) {
      // The length check covers the size field at 27 and 28, after the handle and the 9-byte
      // password session. An empty result means no such command was sent.
      if (C.size () >= 29 && Be32 (C, 6) == 0x129) {
        size_t Size = (C[27] << 8) | C[28];
        // Clamped to the bytes really present, so a size field larger than the command cannot run
        // the copy past its end.
        return std::vector<uint8_t> (C.begin () + 29, C.begin () + 29 + std::min (Size, C.size () - 29));
      }
    }
    return {};
  }
  PeiBench Bench{0x10000};
  std::shared_ptr<machine::TpmDevice> Tpm;
};

TEST_F (TrustboardTest, AnS3ResumeAfterAMeasuredBootLocksThePlatformHierarchy) {
  for (Kind Interface : {Kind::Fifo, Kind::Crb}) {
    SCOPED_TRACE (Interface == Kind::Crb ? "CRB" : "FIFO");
    PeiBench Local{0x10000};
    Boot (Interface, BOOT_ON_S3_RESUME, true);
    EXPECT_TRUE (Tpm->Commands.empty ()) << "nothing before the end of PEI";
    EndOfPei ();
    std::string Out = tpmtest::Text (Local.TakeOutput ());
    EXPECT_NE (Out.find ("Tpm2HierarchyChangeAuth Result: - Success\n"), std::string::npos) << Out;
    EXPECT_NE (ChangePlatformAuthWithEmptyPassword (), 0u) << "the empty authorisation no longer works";

    // The length is the largest digest of the banks the TPM reports.
    uint16_t Largest = 20;
    // With banks of 20, 32 and 48 byte digests the authorisation has to be 48 bytes long. Every
    // bank must also have been listed on the debug port.
    for (uint16_t Bank : Banks ()) {
      Largest = std::max (Largest, Tpm2DigestSize (Bank));
      char Line[32];
      std::snprintf (Line, sizeof (Line), "alg - %X\n", Bank);
      EXPECT_NE (Out.find (Line), std::string::npos) << Line;
    }
    std::vector<uint8_t> Auth = NewAuth ();
    ASSERT_EQ (Auth.size (), Largest);
    EXPECT_FALSE (std::all_of (Auth.begin (), Auth.end (), [] (uint8_t B) { return B == 0; }));

    // No trace of it on the debug port, in hex or raw, nor left in the
    // CRB's buffer.
    std::vector<uint8_t> Head (Auth.begin (), Auth.begin () + 4);
    // Four bytes are enough to catch a dump that starts at the authorisation, yet too many to turn
    // up by chance in other output.
    EXPECT_EQ (Out.find (Hex (Head)), std::string::npos) << Out;
    EXPECT_FALSE (Contains (Out, Auth));
    // This note shows that the send dump was reached and withheld the bytes, rather than that
    // dumping was simply off.
    EXPECT_NE (Out.find ("(HierarchyChangeAuth, not shown)"), std::string::npos);
    if (Interface == Kind::Crb) {
      std::vector<uint8_t> Left;
      for (uint64_t I = 0; I < 0x100; I++) {
        Left.push_back ((uint8_t) Tpm->Read (machine::TpmDevice::kBase + 0x80 + I, 1));
      }
      std::string LeftText (Left.begin (), Left.end ());
      EXPECT_FALSE (Contains (LeftText, Auth));
    }
  }
}

// A TPM whose generator fails: TPM2_GetRandom answers TPM_RC_FAILURE, the
// rest goes to libtpms.
machine::TpmDevice::Engine WithoutRandom () {
  // Each call starts the TPM again. The cases that use it depend on that, since the empty-password
  // check leaves its own authorisation behind when it succeeds.
  auto Real = machine::StartLibtpms (machine::TpmVersion::Tpm20);
  return [Real] (const std::vector<uint8_t> &Command) -> std::vector<uint8_t> {
    if (Command.size () >= 10 && Be32 (Command, 6) == 0x17B) {
      return {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x01};
    }
    return Real (Command);
  };
}

TEST_F (TrustboardTest, WithoutTheTpmsRandomValueRdrandGivesItOrNothingIsChanged) {
  // The module tries ten times for each 64-bit value, so nine unready answers are the most it can
  // survive: the tenth try delivers. With 1000 the first value already runs out of tries.
  struct Case {
    const char *Note;
    bool HasRdRand;
    unsigned NotReady;  // unready answers before values come
    bool Changed;
    const char *Result;
  } Cases[] = {{"RDRAND gives it, after a few unready tries", true, 9, true, "Success"},
               {"RDRAND never ready: no weaker source", true, 1000, false, "Device Error"},
               {"no RDRAND: no weaker source", false, 0, false, "Unsupported"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE (C.Note);
    PeiBench Local{0x10000};
    auto &M = machine::Current ();
    auto Leaf = M.Cpu.CpuId (1, 0);
    // Bit 30 of ECX in CPUID leaf 1 announces RDRAND. It is set or cleared explicitly, so the
    // outcome does not hang on the emulated processor's default.
    Leaf.Ecx = C.HasRdRand ? (Leaf.Ecx | (1u << 30)) : (Leaf.Ecx & ~(1u << 30));
    M.Cpu.SetLeaf (1, 0, Leaf);
    M.Regs.RdRandNotReady = C.NotReady;
    M.Regs.RdRandValues.clear ();
    // Eight values of 8 bytes make 64, the largest authorisation the module has room for, and each
    // differs so that a wrong order shows.
    for (uint64_t I = 0; I < 8; I++) M.Regs.RdRandValues.push_back (0x1122334455667788ull * (I + 1));
    Boot (Kind::Fifo, BOOT_ON_S3_RESUME, true, WithoutRandom ());
    EndOfPei ();
    std::string Out = tpmtest::Text (Local.TakeOutput ());
    EXPECT_NE (Out.find ("no random value from the TPM"), std::string::npos) << Out;
    EXPECT_NE (Out.find (std::string ("Tpm2HierarchyChangeAuth Result: - ") + C.Result), std::string::npos) << Out;
    std::vector<uint8_t> Auth = NewAuth ();
    EXPECT_EQ (!Auth.empty (), C.Changed);
    EXPECT_EQ (ChangePlatformAuthWithEmptyPassword () != 0, C.Changed);
    if (C.Changed) {
      // The processor's values, in order, and never on the debug port.
      std::vector<uint8_t> Want (Auth.size ());
      for (size_t I = 0; I < Want.size (); I++) {
        // The values are stored low byte first: index 0 is 0x88, index 7 is 0x11, and index 8
        // starts the doubled second value with 0x10.
        Want[I] = (uint8_t) ((0x1122334455667788ull * (I / 8 + 1)) >> (8 * (I % 8)));
      }
      EXPECT_EQ (Auth, Want);
      EXPECT_FALSE (Contains (Out, Auth));
      EXPECT_EQ (Out.find (Hex (std::vector<uint8_t> (Auth.begin (), Auth.begin () + 4))), std::string::npos);
    }
  }
}

TEST_F (TrustboardTest, NothingIsSentWithoutAnS3ResumeOrWithoutAnEventLog) {
  // On a full boot the entry point registers no notification, so the signal finds nobody listening
  // even though an event log exists.
  Boot (Kind::Fifo, BOOT_WITH_FULL_CONFIGURATION, true);
  EndOfPei ();
  EXPECT_TRUE (Tpm->Commands.empty ());
  // Success here proves that the authorisation was still empty. It comes last because it changes
  // it.
  EXPECT_EQ (ChangePlatformAuthWithEmptyPassword (), 0u);

  PeiBench Local{0x10000};
  // Here the notification is registered and does run, but finds no event log HOB and returns
  // before asking the TPM for its banks.
  Boot (Kind::Crb, BOOT_ON_S3_RESUME, false);
  EndOfPei ();
  EXPECT_TRUE (Tpm->Commands.empty ());
}

TEST_F (TrustboardTest, TheEntrySettlesTheInterfaceTokens) {
  // Settling comes before the boot-mode check, so it happens on a full boot too. The 1 for idle
  // bypass is the bit Boot switched on in the device.
  Boot (Kind::Crb, BOOT_WITH_FULL_CONFIGURATION, false);
  EXPECT_EQ (gTokens.InterfaceType, 2u);
  EXPECT_EQ (gTokens.IdleBypass, 1u);
}

// Responses the transport refuses at their header, before reading more.
TEST_F (TrustboardTest, ATpm2ResponseSizeBelowTheHeaderOrAboveTheBufferIsRefused) {
  // The sizes sit on the edges: 9 is one short of the 10-byte header and 65 one more than the
  // buffer. 0xFFFFFFF0 would pass as negative in a signed comparison. The last case has a valid
  // size, so only its tag can be the reason for refusal.
  struct Case {
    std::vector<uint8_t> Response;
    UINT32 Buffer;
    EFI_STATUS Status;
  } Cases[] = {
      {{0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 64, EFI_DEVICE_ERROR},
      {{0x80, 0x01, 0, 0, 0, 9, 0, 0, 0, 0}, 64, EFI_DEVICE_ERROR},
      {{0x80, 0x01, 0, 0, 0, 65, 0, 0, 0, 0}, 64, EFI_BUFFER_TOO_SMALL},
      {{0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0}, 64, EFI_BUFFER_TOO_SMALL},
      {{0x00, 0xC4, 0, 0, 0, 10, 0, 0, 0, 0}, 64, EFI_UNSUPPORTED},
  };
  for (Kind Interface : {Kind::Fifo, Kind::Crb}) {
    for (const Case &C : Cases) {
      PeiBench Local{0x10000};
      // The interface type is preset because the entry point, which would otherwise probe for it,
      // is not run here.
      tpmtest::InstallPcd ({.InterfaceType = (UINT8) (Interface == Kind::Crb ? 2 : 1), .IdleBypass = 0});
      std::vector<uint8_t> Response = C.Response;
      // The padding gives an over-long read something to fetch: a byte taken past the header would
      // land in the zeroed buffer as 0xAB.
      Response.resize (0x200, 0xAB);
      tpmtest::MapTpm (Interface, tpmtest::Answer (Response));
      const UINT8 Command[] = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x7B};
      UINT8 Buffer[64] = {};
      UINT32 Size = C.Buffer;
      EXPECT_EQ (Tpm2SubmitCommand (sizeof (Command), Command, &Size, Buffer), C.Status);
      if (Interface == Kind::Fifo) {
        // Exactly the header is read from the FIFO, so the refusal comes before any of the claimed
        // body is fetched.
        EXPECT_EQ (tpmtest::CountAccesses (kTisDataFifo, false), 10u);
      }
      EXPECT_EQ (Buffer[10], 0u) << "nothing past the header";
    }
  }
}

TEST_F (TrustboardTest, ALongCommandIsDumpedAsItsFirst64AndLast32Bytes) {
  tpmtest::InstallPcd ({.InterfaceType = 1, .IdleBypass = 0xFF});
  tpmtest::MapTpm (Kind::Fifo, tpmtest::Answer ({0x80, 0x01, 0, 0, 0, 10, 0, 0, 0, 0}));
  std::vector<uint8_t> Command (300);
  for (size_t I = 0; I < Command.size (); I++) Command[I] = (uint8_t) I;
  // Bytes 2 to 5 hold 0x12C, which is 300, matching the real length. The tail of the dump is then
  // bytes 268 to 299, with values 0x0C to 0x2B.
  Command[0] = 0x80, Command[1] = 0x01, Command[2] = 0, Command[3] = 0, Command[4] = 0x01, Command[5] = 0x2C;
  UINT8 Buffer[32];
  UINT32 Size = sizeof (Buffer);
  ASSERT_EQ (Tpm2SubmitCommand ((UINT32) Command.size (), Command.data (), &Size, Buffer), EFI_SUCCESS);
  std::vector<uint8_t> First (Command.begin (), Command.begin () + 64), Last (Command.end () - 32, Command.end ());
  std::string Out = tpmtest::Text (Bench.TakeOutput ());
  EXPECT_NE (Out.find ("Tpm2TisTpmCommand Send - " + Hex (First) + "...... " + Hex (Last) + "\n"), std::string::npos)
      << Out;
}

TEST_F (TrustboardTest, ACommandThatNeverCompletesIsCancelled) {
  for (Kind Interface : {Kind::Fifo, Kind::Crb}) {
    for (bool Honoured : {true, false}) {
      SCOPED_TRACE (testing::Message () << (Interface == Kind::Crb ? "CRB" : "FIFO") << " " << Honoured);
      PeiBench Local{0x10000};
      tpmtest::InstallPcd ({.InterfaceType = (UINT8) (Interface == Kind::Crb ? 2 : 1), .IdleBypass = 0});
      auto Device = tpmtest::MapTpm (Interface, tpmtest::Answer ({}));
      Device->Respond = false;
      Device->HonourCancel = Honoured;
      machine::Current ().Clock.PauseStepNs = 1000000;  // the 90 s wait in fewer polls
      // The long wait polls the registers a great many times, and logging every access would only
      // pile up entries nobody reads here.
      machine::Current ().LogMmio = false;
      // The waits measure time on the ACPI timer, which the entry point normally sets up; this
      // test calls the transport directly and has to do it itself.
      ASSERT_EQ (AcpiTimerLibConstructor (), EFI_SUCCESS);
      const UINT8 Command[] = {0x80, 0x01, 0, 0, 0, 10, 0, 0, 0x01, 0x7B};
      UINT8 Buffer[64] = {};
      UINT32 Size = sizeof (Buffer);
      EFI_STATUS Status = Tpm2SubmitCommand (sizeof (Command), Command, &Size, Buffer);
      EXPECT_EQ (Device->Cancels, 1u);
      if (Honoured) {
        // A cancelled command still yields a well-formed response, so the transport reports
        // success and leaves the response code to its caller.
        EXPECT_EQ (Status, EFI_SUCCESS);
        EXPECT_EQ (Buffer[8] << 8 | Buffer[9], 0x909) << "TPM_RC_CANCELED";
      } else {
        EXPECT_EQ (Status, EFI_DEVICE_ERROR);
      }
      // 90000000000 ns equals kTisTimeoutMax, 90000000 microseconds; cancelling earlier would cut
      // off slow commands that are still working.
      EXPECT_GE (machine::Current ().Clock.Nanoseconds, 90000000000ull) << "not before the time-out";
    }
  }
}

}  // namespace
