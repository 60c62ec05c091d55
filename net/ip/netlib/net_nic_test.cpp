// NIC identity, media detection, children and the seed on the emulated
// machine: its handle database and open-protocol records, its timers on
// the virtual clock and its task priority, over an emulated adapter with
// Simple Network, adapter information and the managed-network binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_nic.h"
#include "net/ip/netlib/net_support.h"
#include "platform/net/nic.h"
#include "protocol/managed_network.h"

namespace {

// The network calls count time in 100-ns units instead, so 1 ms is 10000 there and a timeout
// written 2000 * 10000 is two seconds.
constexpr uint64_t kMs = 1000000;  // virtual nanoseconds

// Runs each test on the shared emulated machine and doubles as a leak check: the counts taken
// before the test must be met again after it, so a test fails even when its own expectations hold
// but an event, a pool block or a raised priority is left behind.
class NetNic : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    // Spinning on a timer costs a millisecond a look.
    Fw->PollStepNs = kMs;
    StartBlocks = netlib_test::LivePoolBlocks ();
    StartEvents = Fw->LiveEvents.size ();
  }
  void TearDown () override {
    // The counts are compared for equality, so one release too many shows up as well as a leak.
    EXPECT_EQ (Fw->LiveEvents.size (), StartEvents) << "event left open";
    EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  platform::Nic &Add (const platform::Nic::Config &Setup = {}) { return platform::AddNic (*Fw, Setup); }
  // Brings the adapter up as a driver would leave it.
  void Initialize (platform::Nic &N) {
    // Start has to come before Initialize, as Simple Network goes from stopped to started to
    // initialized. The call log is cleared last, so a later comparison of Calls lists only what
    // the code under test did. A failed ASSERT here leaves this helper only; the test goes on.
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
    ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
    ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
    N.Calls.clear ();
  }
  // A handle of its own carrying Path, as a child or another device.
  EFI_HANDLE HandleWithPath (std::vector<uint8_t> &Path) {
    // A null handle makes the install create a new one. The handle database keeps the pointer to
    // the path bytes, so the caller's vector must stay alive and must not be resized while the
    // handle is in use.
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ (gBS->InstallProtocolInterface (&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data ()),
               EFI_SUCCESS);
    return Handle;
  }
  dxe::Firmware *Fw = nullptr;
  long StartBlocks = 0;
  size_t StartEvents = 0;
};

// The division drops fractions, so 100000000 ns and a read up to a millisecond later both give
// 100.
std::vector<uint64_t> InMs (const std::vector<uint64_t> &Ns) {
  std::vector<uint64_t> Out;
  for (uint64_t Value : Ns) Out.push_back (Value / kMs);
  return Out;
}

// Media state --------------------------------------------------------------------------

TEST_F (NetNic, MediaStateFollowsTheAdapterAndWaitsOutNotReady) {
  // Script answers the reads one by one, the first read included, and Link answers when the script
  // is empty. Status is the return value of the call, State what it writes; the two differ when
  // the call succeeds in reporting an absent or unready link.
  struct Row {
    const char *Note;
    EFI_STATUS Link;
    std::vector<EFI_STATUS> Script;
    UINT64 Timeout;
    EFI_STATUS Status, State;
    std::vector<uint64_t> ReadsMs;
  };
  // The expected reads follow from whole polls of 1000000 units. A timeout of 2500000 holds two,
  // giving reads at 0, 100 and 200 ms and then TIMEOUT; 2000000 gives the same. 999999 holds none,
  // so the state is returned after one read with SUCCESS, just as with a timeout of 0.
  const Row kRows[] = {
    {"link up", EFI_SUCCESS, {}, 0, EFI_SUCCESS, EFI_SUCCESS, {0}},
    {"no cable", EFI_NO_MEDIA, {}, 2000 * 10000, EFI_SUCCESS, EFI_NO_MEDIA, {0}},
    {"settling without a wait is reported as it is", EFI_NOT_READY, {}, 0, EFI_SUCCESS, EFI_NOT_READY, {0}},
    {"wait shorter than one poll", EFI_NOT_READY, {}, 999999, EFI_SUCCESS, EFI_NOT_READY, {0}},
    {"never ready within 250 ms: two re-reads", EFI_NOT_READY, {}, 2500000, EFI_TIMEOUT, EFI_NOT_READY, {0, 100, 200}},
    {"exactly 200 ms: two re-reads", EFI_NOT_READY, {}, 2000000, EFI_TIMEOUT, EFI_NOT_READY, {0, 100, 200}},
    {"ready on the second re-read", EFI_NOT_READY, {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS}, 2000 * 10000,
     EFI_SUCCESS, EFI_SUCCESS, {0, 100, 200}},
    {"settles to no media", EFI_NOT_READY, {EFI_NOT_READY, EFI_NO_MEDIA}, 2000 * 10000, EFI_SUCCESS, EFI_NO_MEDIA,
     {0, 100}},
  };
  platform::Nic &N = Add ();
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // One adapter serves all rows, so its link, script and read log are set afresh for each. The
    // virtual clock keeps running from row to row, which is why the reads are measured from Start.
    N.Link = R.Link;
    N.MediaScript.assign (R.Script.begin (), R.Script.end ());
    N.MediaReadsNs.clear ();
    uint64_t Start = Fw->NowNs;
    // No row expects ABORTED, so a call that forgets to write the state is caught.
    EFI_STATUS State = EFI_ABORTED;
    EXPECT_EQ (NetQueryMediaState (N.Handle, R.Timeout, &State), R.Status);
    EXPECT_EQ (State, R.State);
    std::vector<uint64_t> Reads;
    for (uint64_t At : N.MediaReadsNs) Reads.push_back (At - Start);
    EXPECT_EQ (InMs (Reads), R.ReadsMs);
  }
}

TEST_F (NetNic, MediaStateReadErrorsAreReturnedAndMissingNicsRejected) {
  EFI_STATUS State = EFI_ABORTED;
  // The image handle leads to no adapter. The state still changes from ABORTED to SUCCESS, so a
  // caller has to look at the return value before it believes the state.
  EXPECT_EQ (NetQueryMediaState (Fw->HostImage, 0, &State), EFI_INVALID_PARAMETER);
  EXPECT_EQ (State, EFI_SUCCESS);

  platform::Nic &N = Add ();
  // An error from an adapter that does offer the information is passed on; it does not lead to a
  // fallback on the probe.
  N.InjectStatus["GetInformation"] = EFI_DEVICE_ERROR;
  EXPECT_EQ (NetQueryMediaState (N.Handle, 0, &State), EFI_DEVICE_ERROR);
  // A read that fails while waiting ends the wait with its error; the
  // timer goes with it (checked on tear-down).
  N.Link = EFI_NOT_READY;
  N.InjectAfterReads = 3;  // this read and the next succeed
  // The timeout is 50000000 units, or 50 polls, so the wait is ended by the failing read and not
  // by running out of time.
  EXPECT_EQ (NetQueryMediaState (N.Handle, 5000 * 10000, &State), EFI_DEVICE_ERROR);
  // Failed reads leave no entry: neither the error further up nor the one that ended the wait is
  // counted, only the two that succeeded.
  EXPECT_EQ (N.MediaReadsNs.size (), 2u);
}

TEST_F (NetNic, MediaStateWithoutAdapterInformationProbesTheNic) {
  platform::Nic::Config NoAdapterInformation;
  NoAdapterInformation.AdapterInformation = false;
  platform::Nic &Plain = Add (NoAdapterInformation);
  // The probe begins with GetStatus, which a stopped interface refuses, so the adapter must be
  // running for the fallback to get an answer.
  Initialize (Plain);
  Plain.Link = EFI_NO_MEDIA;
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ (NetQueryMediaState (Plain.Handle, 0, &State), EFI_SUCCESS);
  // The probe's answer of no media becomes the state NO_MEDIA, while the call itself succeeds.
  EXPECT_EQ (State, EFI_NO_MEDIA);

  // An adapter that does not offer the media-state type also falls back.
  platform::Nic::Config Other;
  // The first adapter is still on the machine, so the second one gets a PCI device number of its
  // own.
  Other.PciDevice = 4;
  platform::Nic &N = Add (Other);
  Initialize (N);
  N.MediaStateOffered = false;
  EXPECT_EQ (NetQueryMediaState (N.Handle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ (State, EFI_SUCCESS);
  // Adapter information is asked first. The link is up, so one GetStatus settles the matter and
  // the running interface is not restarted.
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetInformation", "GetStatus"}));
}

// Probing ---------------------------------------------------------------------------------

TEST_F (NetNic, ProbeOfAStoppedNicLeavesItStopped) {
  platform::Nic &N = Add ();
  BOOLEAN Present = FALSE;
  // As published, a stopped interface has no status to give.
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_NOT_STARTED);
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkStopped);
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetStatus"}));

  // One that answers anyway is brought up just long enough to look.
  N.StatusInEveryState = true;
  N.Calls.clear ();
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_SUCCESS);
  EXPECT_TRUE (Present);
  N.Calls.clear ();
  N.Link = EFI_NO_MEDIA;
  // Present is set to the opposite of the expected answer, so the check fails if the probe does
  // not write it.
  Present = TRUE;
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_SUCCESS);
  EXPECT_FALSE (Present);
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkStopped);
  // With no media reported the probe does not rely on the first status but starts and initializes
  // the interface to look again. Shutdown and Stop then undo the two steps in reverse order, which
  // brings it back to stopped.
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}));
}

TEST_F (NetNic, ProbeOfARunningNicRestartsItAndRestoresItsFilters) {
  platform::Nic &N = Add ();
  Initialize (N);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  // Two groups, so that both the count and the second entry can show whether the whole list was
  // saved.
  EFI_MAC_ADDRESS Groups[2] = {{{0x01, 0x00, 0x5E, 0, 0, 1}}, {{0x33, 0x33, 0, 0, 0, 1}}};
  ASSERT_EQ (Snp->ReceiveFilters (Snp, 0x07, 0, FALSE, 2, Groups), EFI_SUCCESS);
  // Drops the ReceiveFilters call of the set-up; the one expected below must come from the probe.
  N.Calls.clear ();
  N.Link = EFI_NO_MEDIA;
  BOOLEAN Present = TRUE;
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_SUCCESS);
  EXPECT_FALSE (Present);
  // An initialized interface has to be shut down and stopped before it can start again. The
  // filters come last, because an Initialize after them would clear them.
  EXPECT_EQ (N.Calls,
             (std::vector<std::string>{"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}));
  // Initialize cleared the filters; the probe put them back.
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkInitialized);
  EXPECT_EQ (N.Mode.ReceiveFilterSetting, 0x07u);
  ASSERT_EQ (N.Mode.MCastFilterCount, 2u);
  EXPECT_EQ (N.Mode.MCastFilter[1].Addr[0], 0x33);

  // A step that fails ends the probe with its error, the copied groups
  // freed (checked on tear-down).
  N.InjectStatus["Start"] = EFI_DEVICE_ERROR;
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_DEVICE_ERROR);
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkStopped);
}

TEST_F (NetNic, ProbeReportsWhatTheNicCannotTell) {
  // Without support for the media flag there is nothing to probe, and the answer is UNSUPPORTED
  // instead of a guess in Present.
  platform::Nic::Config NoMediaFlag;
  NoMediaFlag.MediaPresentSupported = false;
  platform::Nic &Blind = Add (NoMediaFlag);
  BOOLEAN Present = FALSE;
  EXPECT_EQ (NetProbeMedia (Blind.Handle, &Present), EFI_UNSUPPORTED);

  platform::Nic::Config Other;
  Other.PciDevice = 4;
  platform::Nic &N = Add (Other);
  N.StatusInEveryState = true;
  N.Link = EFI_NO_MEDIA;
  // The forced status and the missing media carry the probe as far as looking at the interface
  // state. This value is none of the real states, so the probe has no sequence for it and gives
  // DEVICE_ERROR.
  N.Mode.State = EfiSimpleNetworkMaxState;
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_DEVICE_ERROR);
  // A stopped interface that will not initialize is stopped again.
  N.Mode.State = EfiSimpleNetworkStopped;
  N.InjectStatus["Initialize"] = EFI_NO_RESPONSE;
  N.Calls.clear ();
  // The injected NO_RESPONSE does not reach the caller: a failed Initialize is reported as
  // DEVICE_ERROR.
  EXPECT_EQ (NetProbeMedia (N.Handle, &Present), EFI_DEVICE_ERROR);
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkStopped);
  // Only Start succeeded, so only Stop is called to undo it; a Shutdown belongs to an Initialize
  // that worked.
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetStatus", "Start", "Initialize", "Stop"}));
  EXPECT_EQ (NetProbeMedia (Fw->HostImage, &Present), EFI_INVALID_PARAMETER);
}

// Identity --------------------------------------------------------------------------------

TEST_F (NetNic, MacTextNamesTheAddressAndTheVlan) {
  // An empty Vlan builds a path without a VLAN node, while 0 builds a node whose id is 0. Both
  // must give the text without a suffix.
  struct Row {
    const char *Note;
    std::vector<uint8_t> Mac;
    std::optional<uint16_t> Vlan;
    const char16_t *Text;
  };
  const std::vector<uint8_t> kMac = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  // The suffix is the id in four hexadecimal digits: 10 is 000A and 4094 is 0FFE. The four-byte
  // address gives eight digits, which shows that the length follows the adapter's address size and
  // is not fixed at twelve.
  const Row kRows[] = {
    {"no VLAN node", kMac, {}, u"001B2C3D4E5F"},
    {"VLAN 10", kMac, 10, u"001B2C3D4E5F\\000A"},
    {"VLAN node with id 0", kMac, 0, u"001B2C3D4E5F"},
    {"largest VLAN id", kMac, 4094, u"001B2C3D4E5F\\0FFE"},
    {"a four-byte hardware address", {0xDE, 0xAD, 0x0B, 0x0E}, 1, u"DEAD0B0E\\0001"},
  };
  // The adapters of earlier rows are not removed, so each row takes the next PCI device number.
  uint8_t Slot = 1;
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    platform::Nic::Config Setup;
    Setup.Mac = R.Mac;
    Setup.Vlan = R.Vlan;
    Setup.PciDevice = Slot++;
    platform::Nic &N = Add (Setup);
    CHAR16 *Text = nullptr;
    ASSERT_EQ (NetFormatMacString (N.Handle, nullptr, &Text), EFI_SUCCESS);
    EXPECT_EQ (std::u16string (Text), std::u16string (R.Text));
    PoolFree (Text);
  }
  CHAR16 *Text = nullptr;
  // The image handle has neither Simple Network nor a managed-network binding, so there is no
  // source for an address and no string is made.
  EXPECT_EQ (NetFormatMacString (Fw->HostImage, nullptr, &Text), EFI_UNSUPPORTED);
}

TEST_F (NetNic, SnpIsFoundAlongTheDevicePathOfAChild) {
  platform::Nic &N = Add ();
  // The child's path is the adapter's path with a VLAN node behind it. The child carries no Simple
  // Network itself, so the search must go along the path to the adapter, while the VLAN id is read
  // from the child's own path.
  std::vector<uint8_t> ChildPath = N.PathWith (platform::Nic::VlanNode (5));
  EFI_HANDLE Child = HandleWithPath (ChildPath);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  EXPECT_EQ (NetFindSnpHandle (Child, &Snp), N.Handle);
  EXPECT_EQ (Snp, N.SimpleNetwork ());
  EXPECT_EQ (NetReadVlanId (Child), 5);
  EXPECT_EQ (NetReadVlanId (N.Handle), 0);
  // The child's MAC text is the adapter's address with the child's VLAN.
  CHAR16 *Text = nullptr;
  ASSERT_EQ (NetFormatMacString (Child, nullptr, &Text), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Text), u"001B2C3D4E5F\\0005");
  PoolFree (Text);

  // A path that leads to no adapter finds none.
  platform::Nic::Config NoSnp;
  // The first adapter still offers Simple Network, but it lies on another path and must not be
  // picked up.
  NoSnp.SimpleNetwork = false;
  NoSnp.PciDevice = 9;
  platform::Nic &Bare = Add (NoSnp);
  std::vector<uint8_t> Elsewhere = Bare.PathWith (platform::Nic::VlanNode (6));
  EFI_HANDLE Stray = HandleWithPath (Elsewhere);
  EXPECT_EQ (NetFindSnpHandle (Stray, &Snp), nullptr);
  // Snp still held the first adapter's interface from the search above, so this shows that a
  // failed search writes NULL.
  EXPECT_EQ (Snp, nullptr);
}

TEST_F (NetNic, MacAddressComesFromATemporaryManagedNetworkChildWithoutSnp) {
  platform::Nic::Config NoSnp;
  NoSnp.SimpleNetwork = false;
  NoSnp.Mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x2A};
  platform::Nic &N = Add (NoSnp);
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  ASSERT_EQ (NetReadMacAddress (N.Handle, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 6u);
  EXPECT_EQ (Mac.Addr[0], 0x02);
  EXPECT_EQ (Mac.Addr[5], 0x2A);
  // The exact order matters: the mode can only be read through a child, and the child has to be
  // destroyed after the read.
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"CreateChild", "GetModeData", "DestroyChild"}));
  EXPECT_TRUE (N.Children.empty ()) << "the temporary child was not destroyed";

  // Errors of the binding and of the mode are returned, the child gone.
  N.InjectStatus["GetModeData"] = EFI_DEVICE_ERROR;
  EXPECT_EQ (NetReadMacAddress (N.Handle, &Mac, &Size), EFI_DEVICE_ERROR);
  EXPECT_TRUE (N.Children.empty ());
  N.InjectStatus["CreateChild"] = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ (NetReadMacAddress (N.Handle, &Mac, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (NetReadMacAddress (Fw->HostImage, &Mac, &Size), EFI_UNSUPPORTED);
}

// Children and controllers --------------------------------------------------------------------

// The open records of Guid on Handle.
std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens (EFI_HANDLE Handle, const EFI_GUID &Guid) {
  // Returns a copy of the records, as OpenProtocolInformation hands over a pool buffer that the
  // caller must free. A failing query, for instance when the handle lacks the protocol, gives an
  // empty list.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
  UINTN Count = 0;
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Out;
  if (gBS->OpenProtocolInformation (Handle, &Guid, &Info, &Count) == EFI_SUCCESS) {
    Out.assign (Info, Info + Count);
    gBS->FreePool (Info);
  }
  return Out;
}

TEST_F (NetNic, ServiceChildrenGoThroughTheBindingOnTheController) {
  platform::Nic &N = Add ();
  EFI_HANDLE Image = Fw->HostImage;
  // A null child handle asks the binding to create a new handle for the child.
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (NetServiceChildCreate (N.Handle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child),
             EFI_SUCCESS);
  ASSERT_EQ (N.Children.size (), 1u);
  VOID *Mnp = nullptr;
  EXPECT_EQ (gBS->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Mnp), EFI_SUCCESS);
  // The binding was opened for lookup only, by the image for the controller.
  bool Lookup = false;
  for (const auto &Entry : Opens (N.Handle, gEfiManagedNetworkServiceBindingProtocolGuid)) {
    // The list can hold opens by others, so one matching record is enough.
    Lookup |= Entry.AgentHandle == Image && Entry.ControllerHandle == N.Handle &&
              Entry.Attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL;
  }
  EXPECT_TRUE (Lookup);

  EXPECT_EQ (NetServiceChildDestroy (N.Handle, Image, &gEfiManagedNetworkServiceBindingProtocolGuid, Child),
             EFI_SUCCESS);
  EXPECT_TRUE (N.Children.empty ());
  // The protocol was the last thing on the child, so its handle left the database with it. The
  // status is therefore INVALID_PARAMETER for an unknown handle and not UNSUPPORTED for a missing
  // protocol.
  EXPECT_EQ (gBS->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Mnp), EFI_INVALID_PARAMETER);
  // A binding the controller does not carry.
  const EFI_GUID kNoSuchBinding = {0x4E455444, 0x5256, 0x0002, {0, 0, 0, 0, 0, 0, 0, 2}};
  EXPECT_EQ (NetServiceChildCreate (N.Handle, Image, &kNoSuchBinding, &Child), EFI_UNSUPPORTED);
  // Child is no longer a valid handle here, but the missing binding is found out first and gives
  // the same status as for creation.
  EXPECT_EQ (NetServiceChildDestroy (N.Handle, Image, &kNoSuchBinding, Child), EFI_UNSUPPORTED);
}

TEST_F (NetNic, NicHandleIsTheControllerThatOpenedTheProtocolByDriver) {
  platform::Nic &N = Add ();
  // Only the address of Marker is used. Installing it gives two real handles that can stand as
  // agents in the open records; it is static because those handles outlive the test body.
  static int Marker;
  EFI_HANDLE Driver = nullptr, Other = nullptr;
  const EFI_GUID kMarker = {0x4E455444, 0x5256, 0x0001, {0, 0, 0, 0, 0, 0, 0, 1}};
  ASSERT_EQ (gBS->InstallProtocolInterface (&Driver, &kMarker, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  ASSERT_EQ (gBS->InstallProtocolInterface (&Other, &kMarker, EFI_NATIVE_INTERFACE, &Marker), EFI_SUCCESS);
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (NetServiceChildCreate (N.Handle, Driver, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child),
             EFI_SUCCESS);
  // The protocol is on the child, but no driver has opened it yet, so there is no controller to
  // name.
  EXPECT_EQ (NetFindNicHandle (Child, &gEfiManagedNetworkProtocolGuid), nullptr);

  // A look-up for another controller first, then the driver's own open.
  VOID *Mnp = nullptr;
  // This record names another controller and is made first. A search that took the first record
  // without looking at its attributes would return Other.
  ASSERT_EQ (gBS->OpenProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Mnp, Other, Other,
                                EFI_OPEN_PROTOCOL_GET_PROTOCOL),
             EFI_SUCCESS);
  ASSERT_EQ (gBS->OpenProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Mnp, Driver, N.Handle,
                                EFI_OPEN_PROTOCOL_BY_DRIVER),
             EFI_SUCCESS);
  EXPECT_EQ (NetFindNicHandle (Child, &gEfiManagedNetworkProtocolGuid), N.Handle);
  EXPECT_EQ (NetFindNicHandle (Child, &gEfiSimpleNetworkProtocolGuid), nullptr);

  // Closing takes the by-driver record away. The look-up record of Other remains and still must
  // not count.
  ASSERT_EQ (gBS->CloseProtocol (Child, &gEfiManagedNetworkProtocolGuid, Driver, N.Handle), EFI_SUCCESS);
  EXPECT_EQ (NetFindNicHandle (Child, &gEfiManagedNetworkProtocolGuid), nullptr);
  EXPECT_EQ (NetServiceChildDestroy (N.Handle, Driver, &gEfiManagedNetworkServiceBindingProtocolGuid, Child),
             EFI_SUCCESS);
}

// Seed -----------------------------------------------------------------------------------------

TEST_F (NetNic, SeedMixesTheClockAndTheMonotonicCount) {
  Fw->BaseTime.Year = 2024;
  Fw->BaseTime.Day = 11;
  Fw->BaseTime.Hour = 13;
  Fw->BaseTime.Minute = 45;
  Fw->BaseTime.Second = 9;
  Fw->BaseTime.Nanosecond = 123456789;
  Fw->MonotonicCount = 41;
  // Hour, day, minute and second fill the four bytes from the top, 0x0D0B2D09 here. XOR with the
  // nanoseconds, 0x075BCD15, and with the shifted year, 0x0003F400, gives 0x0A53141C. The month
  // has no part in it.
  UINT32 Clock = ((13u << 24) | (11u << 16) | (45u << 8) | 9u) ^ 123456789u ^ (2024u << 7);
  EXPECT_EQ (NetSeedFromClock (), Clock + 41);
  // The clock part is the same for both calls. The count moves on by one with each call, so two
  // seeds taken at the same moment still differ.
  EXPECT_EQ (NetSeedFromClock (), Clock + 42);
}

TEST (NetRandom, StepsTheSharedGeneratorInThirtyTwoBits) {
  struct Row {
    uint32_t Seed, Next;
  };
  // A seed of 1 gives 1103515245 + 12345 = 1103527590. The larger products wrap at 32 bits before
  // the modulo, which only turns 0xFFFFFFFF into 0. The multiplier is odd, so exactly one seed
  // leads to that value.
  constexpr Row kRows[] = {
    {0, 12345},
    {1, 1103527590},
    {0xFFFFFFFF, (uint32_t) (0xFFFFFFFFu * 1103515245u + 12345u)},
    // The one value the modulo changes.
    {0x0DBDBB1E, 0},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (NetRandomNext (R.Seed), R.Next) << R.Seed;
  }
}

}  // namespace
