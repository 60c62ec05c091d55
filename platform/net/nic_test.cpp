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

constexpr UINT32 kStopped = EfiSimpleNetworkStopped;
constexpr UINT32 kStarted = EfiSimpleNetworkStarted;
constexpr UINT32 kInitialized = EfiSimpleNetworkInitialized;

class NicTest : public testing::Test {
 protected:
  void SetUp () override {
    dxe::Reset ();
    Fw = &dxe::Current ();
    Bs = &Fw->BootServices;
  }
  platform::Nic &Add (const platform::Nic::Config &Setup = {}) {
    platform::Nic &N = platform::AddNic (*Fw, Setup);
    Snp = N.SimpleNetwork ();
    return N;
  }
  std::u16string PathText (EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ (Bs->LocateProtocol (&gEfiDevicePathToTextProtocolGuid, nullptr, (VOID **) &ToText), EFI_SUCCESS);
    EXPECT_EQ (Bs->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Path), EFI_SUCCESS);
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
    N.Mode.State = R.From;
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
  N.Mode.State = kStopped;
  EXPECT_EQ (Snp->GetStatus (Snp, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F (NicTest, ReceiveFiltersAreCheckedAndResetByInitialize) {
  platform::Nic &N = Add ();
  ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  EFI_MAC_ADDRESS Groups[2] = {{{0x01, 0x00, 0x5E, 0, 0, 1}}, {{0x33, 0x33, 0, 0, 0, 1}}};
  EFI_MAC_ADDRESS Unicast[1] = {{{0x00, 0x1B, 0x2C, 0, 0, 1}}};
  EFI_MAC_ADDRESS Many[MAX_MCAST_FILTER_CNT + 1] = {};
  for (EFI_MAC_ADDRESS &Address : Many) {
    Address.Addr[0] = 0x01;
  }
  struct Row {
    const char *Note;
    UINT32 Enable, Disable;
    BOOLEAN Reset;
    UINTN Count;
    EFI_MAC_ADDRESS *List;
    EFI_STATUS Status;
    UINT32 Setting, Groups;
  };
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
  ASSERT_EQ (Snp->ReceiveFilters (Snp, 0x02, 0, FALSE, 2, Groups), EFI_SUCCESS);
  EXPECT_EQ (N.Mode.MCastFilter[1].Addr[0], 0x33);
  ASSERT_EQ (Snp->Shutdown (Snp), EFI_SUCCESS);
  EXPECT_EQ (Snp->ReceiveFilters (Snp, 0x01, 0, FALSE, 0, nullptr), EFI_DEVICE_ERROR);
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ (N.Mode.ReceiveFilterSetting, 0u);
  EXPECT_EQ (N.Mode.MCastFilterCount, 0u);
}

TEST_F (NicTest, MediaStateReadsFollowTheScriptAndSimpleNetworkFollowsTheLink) {
  platform::Nic &N = Add ();
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (N.Handle, &gEfiAdapterInformationProtocolGuid, (VOID **) &Aip), EFI_SUCCESS);
  N.Link = EFI_NO_MEDIA;
  N.MediaScript = {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS};
  std::vector<EFI_STATUS> Seen;
  size_t Blocks = Fw->Mem.Pool.size ();
  for (int Read = 0; Read < 4; ++Read) {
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
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  EXPECT_TRUE (N.Mode.MediaPresent);
  N.Link = EFI_NOT_READY;
  ASSERT_EQ (Snp->GetStatus (Snp, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE (N.Mode.MediaPresent);

  // An injected failure after two good reads.
  N.InjectStatus["GetInformation"] = EFI_DEVICE_ERROR;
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
    ByChild |= Info[Index].ControllerHandle == Child && Info[Index].Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  }
  Bs->FreePool (Info);
  EXPECT_TRUE (ByChild);

  // Unconfigured, it answers NOT_STARTED and still describes the adapter.
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp), EFI_SUCCESS);
  EFI_SIMPLE_NETWORK_MODE Mode{};
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  std::memset (&Config, 0xAA, sizeof Config);
  EXPECT_EQ (Mnp->GetModeData (Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ (Mode.HwAddressSize, 6u);
  EXPECT_EQ (Mode.CurrentAddress.Addr[5], 0x5F);
  EXPECT_EQ (Config.ProtocolTypeFilter, 0);

  // Destroying it removes the handle and the open record.
  EXPECT_EQ (Binding->DestroyChild (Binding, Child), EFI_SUCCESS);
  EXPECT_TRUE (N.Children.empty ());
  VOID *Gone = nullptr;
  EXPECT_EQ (Bs->HandleProtocol (Child, &gEfiManagedNetworkProtocolGuid, &Gone), EFI_INVALID_PARAMETER);
  ASSERT_EQ (Bs->OpenProtocolInformation (N.Handle, &gEfiSimpleNetworkProtocolGuid, &Info, &Count), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; ++Index) {
    EXPECT_NE (Info[Index].Attributes, (UINT32) EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  Bs->FreePool (Info);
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
  Slot5.PciDevice = 5;
  platform::Nic &N = Add (Slot5);
  std::vector<uint8_t> Path = N.PathWith (platform::Nic::VlanNode (7));
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (Bs->InstallProtocolInterface (&Child, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Path.data ()),
             EFI_SUCCESS);
  EXPECT_EQ (PathText (Child), u"PciRoot(0x0)/Pci(0x5,0x0)/MAC(001B2C3D4E5F,0x1)/Vlan(7)");
}

}  // namespace
