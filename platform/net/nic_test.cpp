// The emulated adapter: Simple Network's state rules and receive filters,
// the scripted media state, managed-network children as handles with open
// records, and the device path read back by the platform's text protocol.
#include "platform/net/nic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/device_path_to_text.h"

namespace {

// Typed as UINT32 so they compare directly with Mode.State and with the From and To columns below.
constexpr UINT32 kStopped = EfiSimpleNetworkStopped;
constexpr UINT32 kStarted = EfiSimpleNetworkStarted;
constexpr UINT32 kInitialized = EfiSimpleNetworkInitialized;

// Each test builds its adapters on a freshly reset firmware. The firmware owns the adapters, so
// there is no TearDown: the next SetUp's Reset ends their lifetime, and a Nic reference or
// protocol pointer must not be kept from one test to the next.
class NicTest : public testing::Test {
 protected:
  void SetUp () override {
    // Reset comes before Current, so that Fw and Bs point into the firmware this test will use.
    dxe::Reset ();
    Fw = &dxe::Current ();
    Bs = &Fw->BootServices;
  }
  // Snp follows the adapter added last. A test that adds several and still needs an earlier one
  // has to ask that Nic for its own table.
  platform::Nic &Add (const platform::Nic::Config &Setup = {}) {
    platform::Nic &N = platform::AddNic (*Fw, Setup);
    Snp = N.SimpleNetwork ();
    return N;
  }
  // Reads the path back through the handle database and the firmware's text protocol, so it checks
  // what was installed on the handle and not the bytes the Nic keeps in Path.
  std::u16string PathText (EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ (Bs->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **) &ToText), EFI_SUCCESS);
    EXPECT_EQ (Bs->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Path), EFI_SUCCESS);
    // With both flags FALSE the converter gives the full text, neither the display-only nor the
    // shortcut form. The string is a pool allocation that belongs to the caller, hence the copy
    // into Out before FreePool.
    CHAR16 *Text = ToText->ConvertDevicePathToText (Path, FALSE, FALSE);
    std::u16string Out = Text != nullptr ? std::u16string (Text) : u"";
    Bs->FreePool (Text);
    return Out;
  }
  dxe::Firmware *Fw = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

TEST_F (NicTest, SimpleNetworkFollowsThePublishedStateRules) {
  enum Member { Start, Stop, Initialize, Shutdown, GetStatus, Reset };
  // One call made from one state. To is the state expected afterwards and equals From wherever the
  // call is refused; GetStatus leaves the state alone even when it succeeds.
  struct Row {
    const char *Note;
    UINT32 From;
    Member Call;
    EFI_STATUS Status;
    UINT32 To;
  };
  constexpr Row kRows[] = {
    // Moves between the three states.
    {"start a stopped interface", kStopped, Start, EFI_SUCCESS, kStarted},
    {"initialize a started one", kStarted, Initialize, EFI_SUCCESS, kInitialized},
    {"shut down an initialized one", kInitialized, Shutdown, EFI_SUCCESS, kStarted},
    {"stop a started one", kStarted, Stop, EFI_SUCCESS, kStopped},
    // Calls out of turn leave the state alone.
    {"start twice", kStarted, Start, EFI_ALREADY_STARTED, kStarted},
    {"start an initialized one", kInitialized, Start, EFI_ALREADY_STARTED, kInitialized},
    {"stop a stopped one", kStopped, Stop, EFI_NOT_STARTED, kStopped},
    {"stop without shutting down", kInitialized, Stop, EFI_DEVICE_ERROR, kInitialized},
    {"initialize before starting", kStopped, Initialize, EFI_NOT_STARTED, kStopped},
    {"initialize twice", kInitialized, Initialize, EFI_DEVICE_ERROR, kInitialized},
    {"shut down a stopped one", kStopped, Shutdown, EFI_NOT_STARTED, kStopped},
    {"shut down a started one", kStarted, Shutdown, EFI_DEVICE_ERROR, kStarted},
    {"status of a stopped one", kStopped, GetStatus, EFI_NOT_STARTED, kStopped},
    {"status of a started one", kStarted, GetStatus, EFI_DEVICE_ERROR, kStarted},
    {"status of an initialized one", kInitialized, GetStatus, EFI_SUCCESS, kInitialized},
    {"reset of a started one", kStarted, Reset, EFI_DEVICE_ERROR, kStarted},
  };
  platform::Nic &N = Add ();
  EXPECT_EQ (N.Mode.State, kStopped);
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // The state is written straight into the mode record, so the rows do not depend on each other
    // or on their order, and a broken Start cannot hide the result of a later row.
    N.Mode.State = R.From;
    // No row expects EFI_ABORTED, so a member added to the enum but not to the switch shows up as
    // a failed status check.
    EFI_STATUS Status = EFI_ABORTED;
    UINT32 Interrupts = 0xFFFF;
    switch (R.Call) {
      case Start: Status = Snp->Start (Snp); break;
      case Stop: Status = Snp->Stop (Snp); break;
      case Initialize: Status = Snp->Initialize (Snp, 0, 0); break;
      case Shutdown: Status = Snp->Shutdown (Snp); break;
      case GetStatus: Status = Snp->GetStatus (Snp, &Interrupts, nullptr); break;
      case Reset: Status = Snp->Reset (Snp, FALSE); break;
    }
    EXPECT_EQ (Status, R.Status);
    EXPECT_EQ (N.Mode.State, R.To);
  }
  // The lenient kind answers its status in every state.
  N.StatusInEveryState = true;
  // The table above expects EFI_NOT_STARTED for this same call in this state, so the flag alone
  // makes the difference.
  N.Mode.State = kStopped;
  EXPECT_EQ (Snp->GetStatus (Snp, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F (NicTest, ReceiveFiltersAreCheckedAndResetByInitialize) {
  platform::Nic &N = Add ();
  ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  // The lowest bit of the first byte marks a group address: 0x01 and 0x33 have it set, the 0x00 of
  // Unicast does not.
  EFI_MAC_ADDRESS Groups[2] = {{{0x01, 0x00, 0x5E, 0, 0, 1}}, {{0x33, 0x33, 0, 0, 0, 1}}};
  EFI_MAC_ADDRESS Unicast[1] = {{{0x00, 0x1B, 0x2C, 0, 0, 1}}};
  // One entry more than the filter list holds. Each gets a valid group byte below, so the count is
  // the reason for the refusal and not the kind of address.
  EFI_MAC_ADDRESS Many[MAX_MCAST_FILTER_CNT + 1] = {};
  for (EFI_MAC_ADDRESS &Address : Many) {
    Address.Addr[0] = 0x01;
  }
  // Setting and Groups are what the mode record must hold after the call, whether it was accepted
  // or refused.
  struct Row {
    const char *Note;
    UINT32 Enable, Disable;
    BOOLEAN Reset;
    UINTN Count;
    EFI_MAC_ADDRESS *List;
    EFI_STATUS Status;
    UINT32 Setting, Groups;
  };
  // The rows build on one another, so their order matters. The setting goes 0x05, then 0x05 | 0x02
  // = 0x07, then 0x07 without 0x04 = 0x03, and stays 0x03 to the end. The group count goes 0, 2,
  // 2, 0: disabling broadcast keeps the list, and the reset flag empties it without touching the
  // multicast bit.
  const Row kRows[] = {
    {"unicast and broadcast", 0x05, 0, FALSE, 0, nullptr, EFI_SUCCESS, 0x05, 0},
    {"add multicast with two groups", 0x02, 0, FALSE, 2, Groups, EFI_SUCCESS, 0x07, 2},
    {"drop broadcast, groups kept", 0, 0x04, FALSE, 0, nullptr, EFI_SUCCESS, 0x03, 2},
    {"reset the groups", 0, 0, TRUE, 0, nullptr, EFI_SUCCESS, 0x03, 0},
    // Refused: the setting stays as it was.
    {"a bit outside the mask", 0x20, 0, FALSE, 0, nullptr, EFI_INVALID_PARAMETER, 0x03, 0},
    {"a unicast address as a group", 0x02, 0, FALSE, 1, Unicast, EFI_INVALID_PARAMETER, 0x03, 0},
    {"more groups than the adapter holds", 0x02, 0, FALSE, MAX_MCAST_FILTER_CNT + 1, Many, EFI_INVALID_PARAMETER,
     0x03, 0},
    {"groups without a list", 0x02, 0, FALSE, 1, nullptr, EFI_INVALID_PARAMETER, 0x03, 0},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (Snp->ReceiveFilters (Snp, R.Enable, R.Disable, R.Reset, R.Count, R.List), R.Status);
    EXPECT_EQ (N.Mode.ReceiveFilterSetting, R.Setting);
    EXPECT_EQ (N.Mode.MCastFilterCount, R.Groups);
  }
  // Puts a nonzero setting and two groups back, since the table ended with an empty list. Without
  // this the zero group count checked after the second Initialize would prove nothing.
  ASSERT_EQ (Snp->ReceiveFilters (Snp, 0x02, 0, FALSE, 2, Groups), EFI_SUCCESS);
  EXPECT_EQ (N.Mode.MCastFilter[1].Addr[0], 0x33);
  ASSERT_EQ (Snp->Shutdown (Snp), EFI_SUCCESS);
  // Shutdown goes back to started, not stopped, so the refusal is EFI_DEVICE_ERROR and not
  // EFI_NOT_STARTED.
  EXPECT_EQ (Snp->ReceiveFilters (Snp, 0x01, 0, FALSE, 0, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ (N.Mode.ReceiveFilterSetting, 0u);
  EXPECT_EQ (N.Mode.MCastFilterCount, 0u);
}

TEST_F (NicTest, MediaStateReadsFollowTheScriptAndSimpleNetworkFollowsTheLink) {
  platform::Nic &N = Add ();
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (N.Handle, &gEfiAdapterInformationProtocolGuid, (VOID **) &Aip), EFI_SUCCESS);
  // This value must not appear in Seen: the first read already takes its state from the script.
  N.Link = EFI_NO_MEDIA;
  N.MediaScript = {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS};
  std::vector<EFI_STATUS> Seen;
  // GetInformation returns its block in pool memory that the caller frees. Comparing the pool's
  // size before and after the loop shows that the four reads leave nothing allocated.
  size_t Blocks = Fw->Mem.Pool.size ();
  // One read more than the script has entries. The fourth finds the script empty and repeats the
  // last state, EFI_SUCCESS, because each scripted entry becomes the link itself.
  for (int Read = 0; Read < 4; ++Read) {
    // Time is virtual and moves by this call, so the recorded read times come out as exactly 1000,
    // 2000, 3000 and 4000.
    Fw->Advance (1000);
    VOID *Block = nullptr;
    UINTN Size = 0;
    ASSERT_EQ (Aip->GetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size), EFI_SUCCESS);
    ASSERT_EQ (Size, sizeof (EFI_ADAPTER_INFO_MEDIA_STATE));
    Seen.push_back (((EFI_ADAPTER_INFO_MEDIA_STATE *) Block)->MediaState);
    Bs->FreePool (Block);
  }
  EXPECT_EQ (Seen, (std::vector<EFI_STATUS>{EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS, EFI_SUCCESS}));
  EXPECT_EQ (N.MediaReadsNs, (std::vector<uint64_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ (Fw->Mem.Pool.size (), Blocks);

  // Other types are not offered; the media state is not the caller's to set.
  VOID *Block = nullptr;
  UINTN Size = 0;
  EFI_GUID Other = gEfiAdapterInfoMediaStateGuid;
  // Flipping one bit gives a GUID that differs from the media-state type and so names a type the
  // adapter does not offer.
  Other.Data1 ^= 1;
  EXPECT_EQ (Aip->GetInformation (Aip, &Other, &Block, &Size), EFI_UNSUPPORTED);
  EFI_ADAPTER_INFO_MEDIA_STATE State{EFI_SUCCESS};
  EXPECT_EQ (Aip->SetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &State, sizeof State), EFI_WRITE_PROTECTED);
  EFI_GUID *Types = nullptr;
  UINTN Count = 0;
  ASSERT_EQ (Aip->GetSupportedTypes (Aip, &Types, &Count), EFI_SUCCESS);
  ASSERT_EQ (Count, 1u);
  EXPECT_EQ (std::memcmp (Types, &gEfiAdapterInfoMediaStateGuid, sizeof (EFI_GUID)), 0);
  Bs->FreePool (Types);

  // Simple Network sees media exactly while the link is up.
  ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
  // The link is EFI_SUCCESS here, left so by the script, which is why Initialize reports media
  // present although the test set EFI_NO_MEDIA at first.
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  EXPECT_TRUE (N.Mode.MediaPresent);
  N.Link = EFI_NOT_READY;
  // Changing Link is not enough for this check: GetStatus refreshes MediaPresent in the mode
  // record, even with both outputs null.
  ASSERT_EQ (Snp->GetStatus (Snp, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE (N.Mode.MediaPresent);

  // An injected failure after two good reads.
  N.InjectStatus["GetInformation"] = EFI_DEVICE_ERROR;
  // The count runs over the adapter's whole life and not from this assignment: four reads in the
  // loop above plus the two good ones below make 6, and the seventh fails. The refused request for
  // the other type is not counted.
  N.InjectAfterReads = 6;
  EXPECT_EQ (Aip->GetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size), EFI_SUCCESS);
  Bs->FreePool (Block);
  EXPECT_EQ (Aip->GetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size), EFI_SUCCESS);
  Bs->FreePool (Block);
  EXPECT_EQ (Aip->GetInformation (Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size), EFI_DEVICE_ERROR);
}

TEST_F (NicTest, ManagedNetworkChildrenAreHandlesThatUseTheAdapter) {
  platform::Nic &N = Add ();
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (N.Handle, &gEfiManagedNetworkServiceBindingProtocolGuid, (VOID **) &Binding),
             EFI_SUCCESS);
  // A null handle asks CreateChild to make a new one for the child.
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (Binding->CreateChild (Binding, &Child), EFI_SUCCESS);
  ASSERT_NE (Child, nullptr);
  EXPECT_EQ (N.Children.size (), 1u);

  // The adapter's Simple Network is open for the child.
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Info = nullptr;
  UINTN Count = 0;
  ASSERT_EQ (Bs->OpenProtocolInformation (N.Handle, &gEfiSimpleNetworkProtocolGuid, &Info, &Count), EFI_SUCCESS);
  bool ByChild = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The open list may hold entries of other users, so the search looks for one that has both
    // this child as controller and the by-child attribute.
    ByChild |= Info[Index].ControllerHandle == Child && Info[Index].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  }
  Bs->FreePool (Info);
  EXPECT_TRUE (ByChild);

  // Unconfigured, it answers NOT_STARTED and still describes the adapter.
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp), EFI_SUCCESS);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  // Filled with a nonzero pattern, so the zero ProtocolTypeFilter checked below must have been
  // written by GetModeData, although the call returns EFI_NOT_STARTED.
  std::memset (&Config, 0xAA, sizeof Config);
  EXPECT_EQ (Mnp->GetModeData (Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ (Mode.HwAddressSize, 6u);
  EXPECT_EQ (Mode.CurrentAddress.Addr[5], 0x5F);
  EXPECT_EQ (Config.ProtocolTypeFilter, 0);

  // Destroying it removes the handle and the open record.
  EXPECT_EQ (Binding->DestroyChild (Binding, Child), EFI_SUCCESS);
  EXPECT_TRUE (N.Children.empty ());
  VOID *Gone = nullptr;
  // The handle goes away with its protocols, so the lookup fails on the handle itself with
  // EFI_INVALID_PARAMETER. A live handle that merely lacked the protocol would give
  // EFI_UNSUPPORTED.
  EXPECT_EQ (Bs->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Gone), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Bs->OpenProtocolInformation (N.Handle, &gEfiSimpleNetworkProtocolGuid, &Info, &Count), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EXPECT_NE (Info[Index].Attributes, (UINT32) EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  Bs->FreePool (Info);
  // Child still holds the old value. A handle already destroyed and a live handle that is not a
  // child, here the adapter's own, are refused alike.
  EXPECT_EQ (Binding->DestroyChild (Binding, Child), EFI_UNSUPPORTED);
  EXPECT_EQ (Binding->DestroyChild (Binding, N.Handle), EFI_UNSUPPORTED);
  EXPECT_EQ (Binding->CreateChild (Binding, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (NicTest, DevicePathNamesThePciPositionMacAndVlan) {
  struct Row {
    const char *Note;
    platform::Nic::Config Setup;
    const char16_t *Text;
  };
  // Fields not named in Setup keep their defaults, so both rows share one MAC address and differ
  // in PCI device and VLAN. Without a VLAN the path ends at the MAC node.
  const Row kRows[] = {
    {"plain adapter", {}, u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(001B2C3D4E5F,0x1)"},
    {"VLAN 10 in slot 4", {.PciDevice = 4, .Vlan = 10}, u"PciRoot(0x0)/Pci(0x4,0x0)/MAC(001B2C3D4E5F,0x1)/Vlan(10)"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    platform::Nic &N = Add (R.Setup);
    EXPECT_EQ (PathText (N.Handle), R.Text);
  }
  // A child's path extends the adapter's.
  platform::Nic::Config Slot5;
  // The adapters of the two rows are still installed at PCI devices 3 and 4, so a third position
  // keeps this path distinct from theirs.
  Slot5.PciDevice = 5;
  platform::Nic &N = Add (Slot5);
  std::vector<uint8_t> Path = N.PathWith (platform::Nic::VlanNode (7));
  EFI_HANDLE Child = nullptr;
  // The interface is installed by pointer, not copied, so Path must stay alive and unchanged while
  // the handle's path is read.
  ASSERT_EQ (Bs->InstallProtocolInterface (&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data ()),
             EFI_SUCCESS);
  EXPECT_EQ (PathText (Child), u"PciRoot(0x0)/Pci(0x5,0x0)/MAC(001B2C3D4E5F,0x1)/Vlan(7)");
}

}  // namespace

namespace {

// The members over the adapter's own stores: the station address, the
// counters (over a wire, with a frame the filters drop), the multicast
// mapping and the non-volatile store, each refused outside the
// initialized state and for bad arguments.
TEST_F (NicTest, StationAddressStatisticsMulticastMappingAndNvData) {
  const std::vector<uint8_t> MacA = {0x02, 0, 0x5E, 0, 0, 0x0A}, MacB = {0x02, 0, 0x5E, 0, 0, 0x0B};
  // Eight frames of capacity let B send all three frames below before A receives one.
  auto [A, B] = platform::AddWiredPair (*Fw, MacA, MacB, 8);
  EFI_SIMPLE_NETWORK_PROTOCOL *SnpA = A->SimpleNetwork (), *SnpB = B->SimpleNetwork ();
  EFI_MAC_ADDRESS New{{0x02, 0, 0x5E, 0, 0, 0x0C}};
  EXPECT_EQ (SnpA->StationAddress (SnpA, FALSE, &New), EFI_NOT_STARTED);
  for (EFI_SIMPLE_NETWORK_PROTOCOL *S : {SnpA, SnpB}) {
    ASSERT_EQ (S->Start (S), EFI_SUCCESS);
    ASSERT_EQ (S->Initialize (S, 0, 0), EFI_SUCCESS);
    // Initialize leaves the filter setting at 0, so without this call A would accept neither of
    // the frames counted below.
    ASSERT_EQ (S->ReceiveFilters (S, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, FALSE,
                                  0, nullptr),
               EFI_SUCCESS);
  }

  // Station address.
  EFI_MAC_ADDRESS Group{{0x01, 0, 0x5E, 0, 0, 1}};
  EXPECT_EQ (SnpA->StationAddress (SnpA, FALSE, &Group), EFI_INVALID_PARAMETER);
  EXPECT_EQ (SnpA->StationAddress (SnpA, FALSE, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ (SnpA->StationAddress (SnpA, FALSE, &New), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (SnpA->Mode->CurrentAddress.Addr, New.Addr, 6), 0);
  // Only the current address moves. The permanent one stays, which lets the reset further down
  // bring back MacA.
  EXPECT_EQ (std::memcmp (SnpA->Mode->PermanentAddress.Addr, MacA.data (), 6), 0);

  // Counters: B sends one frame to A's new address, one broadcast and one
  // to an address A does not have.
  auto Send = [&] (const std::vector<uint8_t> &To) {
    // A complete 60-byte frame: destination in bytes 0 to 5, source in 6 to 11, type 0x0800 in 12
    // and 13. Transmit gets a header size of 0 because the header is already there, so it needs no
    // addresses or type.
    std::vector<uint8_t> Frame (60, 0);
    std::copy (To.begin (), To.end (), Frame.begin ());
    std::copy (MacB.begin (), MacB.end (), Frame.begin () + 6);
    Frame[12] = 0x08;
    ASSERT_EQ (SnpB->Transmit (SnpB, 0, Frame.size (), Frame.data (), nullptr, nullptr, nullptr), EFI_SUCCESS);
    VOID *Done = nullptr;
    // Transmit lends the buffer to the adapter until GetStatus hands it back. Frame is a local, so
    // it has to be reclaimed before the lambda returns.
    SnpB->GetStatus (SnpB, nullptr, &Done);
  };
  Send ({0x02, 0, 0x5E, 0, 0, 0x0C});
  Send ({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  Send ({0x02, 0, 0x5E, 0, 0, 0x0A});  // the old address: dropped now
  // Room for the largest untagged Ethernet frame without its checksum: 14 bytes of header and 1500
  // of payload.
  std::vector<uint8_t> Buffer (1514);
  int Received = 0;
  // One call more than frames sent, and only successes are counted, so the result is the same
  // whether or not a dropped frame uses up a call. Size is set anew each time because Receive
  // writes the frame's length into it.
  for (int I = 0; I < 4; I++) {
    UINTN Size = Buffer.size ();
    if (SnpA->Receive (SnpA, nullptr, &Size, Buffer.data (), nullptr, nullptr, nullptr) == EFI_SUCCESS) Received++;
  }
  EXPECT_EQ (Received, 2);
  EFI_NETWORK_STATISTICS Stats{};
  UINTN Size = sizeof (Stats);
  EXPECT_EQ (SnpA->Statistics (SnpA, FALSE, nullptr, &Stats), EFI_INVALID_PARAMETER);
  ASSERT_EQ (SnpA->Statistics (SnpA, FALSE, &Size, &Stats), EFI_SUCCESS);
  // The total includes the dropped frame, 2 + 1 = 3, while the byte count covers just the two
  // accepted ones, 2 * 60 = 120.
  EXPECT_EQ (Stats.RxTotalFrames, 3u);
  EXPECT_EQ (Stats.RxGoodFrames, 2u);
  EXPECT_EQ (Stats.RxUnicastFrames, 1u);
  EXPECT_EQ (Stats.RxBroadcastFrames, 1u);
  EXPECT_EQ (Stats.RxDroppedFrames, 1u);
  EXPECT_EQ (Stats.RxTotalBytes, 120u);
  // Room for two 8-byte counters. The call fills those, reports the full size in Small and leaves
  // the third counter with its 0xAA pattern. It also asks for a reset, which must not happen when
  // the call fails.
  UINTN Small = 16;
  std::memset (&Stats, 0xAA, sizeof (Stats));
  EXPECT_EQ (SnpB->Statistics (SnpB, TRUE, &Small, &Stats), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Small, sizeof (Stats));
  EXPECT_EQ (Stats.RxTotalFrames, 0u) << "the first 16 bytes are B's";
  EXPECT_EQ (Stats.RxUndersizeFrames, 0xAAAAAAAAAAAAAAAAull) << "and no more";
  Size = sizeof (Stats);
  ASSERT_EQ (SnpB->Statistics (SnpB, FALSE, &Size, &Stats), EFI_SUCCESS);
  EXPECT_EQ (Stats.TxTotalFrames, 3u) << "a refused call resets nothing";
  EXPECT_EQ (Stats.TxBroadcastFrames, 1u);
  // With neither size nor table the call is a plain reset, and the read after it shows the
  // counters at zero.
  ASSERT_EQ (SnpB->Statistics (SnpB, TRUE, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ (SnpB->Statistics (SnpB, FALSE, &Size, &Stats), EFI_SUCCESS);
  EXPECT_EQ (Stats.TxTotalFrames, 0u);
  ASSERT_EQ (SnpA->StationAddress (SnpA, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (SnpA->Mode->CurrentAddress.Addr, MacA.data (), 6), 0);

  // Multicast mapping.
  struct MapRow {
    bool Ipv6;
    std::vector<uint8_t> Ip;
    EFI_STATUS Status;
    std::vector<uint8_t> Mac;
  };
  const MapRow kMaps[] = {
    {false, {224, 0, 0, 251}, EFI_SUCCESS, {0x01, 0, 0x5E, 0, 0, 0xFB}},
    {false, {239, 255, 1, 2}, EFI_SUCCESS, {0x01, 0, 0x5E, 0x7F, 1, 2}},
    {false, {192, 0, 2, 1}, EFI_INVALID_PARAMETER, {}},
    {true, {0xFF, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x12, 0x34, 0x56}, EFI_SUCCESS, {0x33, 0x33, 0xFF, 0x12, 0x34, 0x56}},
    {true, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, EFI_INVALID_PARAMETER, {}},
  };
  for (const MapRow &R : kMaps) {
    EFI_IP_ADDRESS Ip{};
    // EFI_IP_ADDRESS is a union, so copying through the IPv6 member also puts the four bytes of an
    // IPv4 row where the IPv4 member reads them.
    std::memcpy (Ip.v6.Addr, R.Ip.data (), R.Ip.size ());
    EFI_MAC_ADDRESS Mac{};
    EXPECT_EQ (SnpA->MCastIpToMac (SnpA, R.Ipv6, &Ip, &Mac), R.Status);
    // The refused rows have an empty Mac, so comparing six bytes there would read past the vector.
    if (R.Status == EFI_SUCCESS) EXPECT_EQ (std::memcmp (Mac.Addr, R.Mac.data (), 6), 0);
  }

  // The non-volatile store: erased at first, written and read back in
  // units of its access size, nothing outside it.
  EXPECT_EQ (SnpA->Mode->NvRamSize, 512u);
  UINT8 Word[8] = {1, 2, 3, 4, 5, 6, 7, 8}, Back[8] = {};
  ASSERT_EQ (SnpA->NvData (SnpA, FALSE, 0, 8, Back), EFI_SUCCESS);
  EXPECT_EQ (Back[0], 0xFF);
  // The last place eight bytes fit: 504 + 8 = 512. Starting at 508 they would end at 516 and are
  // refused below.
  ASSERT_EQ (SnpA->NvData (SnpA, TRUE, 504, 8, Word), EFI_SUCCESS);
  ASSERT_EQ (SnpA->NvData (SnpA, FALSE, 504, 8, Back), EFI_SUCCESS);
  EXPECT_EQ (std::memcmp (Back, Word, 8), 0);
  EXPECT_EQ (SnpA->NvData (SnpA, FALSE, 508, 8, Back), EFI_INVALID_PARAMETER) << "past the end";
  EXPECT_EQ (SnpA->NvData (SnpA, FALSE, 2, 4, Back), EFI_INVALID_PARAMETER) << "not a whole unit";
  EXPECT_EQ (SnpA->NvData (SnpA, FALSE, 0, 6, Back), EFI_INVALID_PARAMETER);
  // The offset is a multiple of 4 near the top of the UINTN range, and adding 8 wraps round to 4.
  // A bounds check on the plain sum would accept it, so this row guards how the range is computed.
  EXPECT_EQ (SnpA->NvData (SnpA, FALSE, ~(UINTN) 3, 8, Back), EFI_INVALID_PARAMETER) << "an offset that wraps";
  // Shutdown leaves the interface started, so even an aligned read inside the store now gives
  // EFI_DEVICE_ERROR.
  ASSERT_EQ (SnpA->Shutdown (SnpA), EFI_SUCCESS);
  EXPECT_EQ (SnpA->NvData (SnpA, FALSE, 0, 4, Back), EFI_DEVICE_ERROR);
}

}  // namespace
