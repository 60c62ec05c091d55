// NIC identity, media detection, children and the seed, over a small
// stand-in of the boot services: a handle table, a Simple Network NIC that
// follows the published state rules, an adapter-information protocol that
// reads its media state from a script, and timers that fire after a few
// checks.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/ip/netlib/net_nic.h"
#include "net/ip/netlib/net_support.h"
#include "platform/machine/machine.h"
#include "protocol/adapter_information.h"
#include "protocol/managed_network.h"

namespace {

struct GuidLess {
  bool operator() (const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp (&A, &B, sizeof (A)) < 0; }
};

struct Firmware {
  EFI_BOOT_SERVICES Bs{};
  EFI_RUNTIME_SERVICES Rt{};
  EFI_BOOT_SERVICES *SavedBs = nullptr;
  EFI_RUNTIME_SERVICES *SavedRt = nullptr;
  std::map<EFI_HANDLE, std::map<EFI_GUID, void *, GuidLess>> Handles;
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OpenInfo;
  int Checks = 0, TimersArmed = 0, TimersOpen = 0;
  UINT64 Monotonic = 41;
  EFI_TIME Now{};
};
Firmware *Fw;

EFI_STATUS EFIAPI HandleProtocol (EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface) {
  auto H = Fw->Handles.find (Handle);
  if (H == Fw->Handles.end ()) return EFI_INVALID_PARAMETER;
  auto P = H->second.find (*Guid);
  if (P == H->second.end ()) return EFI_UNSUPPORTED;
  *Interface = P->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocol (EFI_HANDLE Handle, const EFI_GUID *Guid, VOID **Interface, EFI_HANDLE, EFI_HANDLE, UINT32 Attributes) {
  return (Attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL) ? HandleProtocol (Handle, Guid, Interface) : EFI_UNSUPPORTED;
}

UINTN PathSize (const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = (const UINT8 *) Path;
  while (Path->Type != END_DEVICE_PATH_TYPE) Path = (const EFI_DEVICE_PATH_PROTOCOL *) ((const UINT8 *) Path + Path->Length[0]);
  return (const UINT8 *) Path - Start;
}

// The handle with the protocol whose path is the longest prefix of *Path.
EFI_STATUS EFIAPI LocateDevicePath (const EFI_GUID *Guid, EFI_DEVICE_PATH_PROTOCOL **Path, EFI_HANDLE *Device) {
  UINTN Best = 0;
  EFI_HANDLE Found = nullptr;
  for (auto &[Handle, Protocols] : Fw->Handles) {
    auto Dp = Protocols.find (gEfiDevicePathProtocolGuid);
    if (Protocols.count (*Guid) == 0 || Dp == Protocols.end ()) continue;
    UINTN Size = PathSize ((EFI_DEVICE_PATH_PROTOCOL *) Dp->second);
    if (Size <= PathSize (*Path) && std::memcmp (Dp->second, *Path, Size) == 0 && (Found == nullptr || Size > Best)) {
      Best = Size;
      Found = Handle;
    }
  }
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Device = Found;
  *Path = (EFI_DEVICE_PATH_PROTOCOL *) ((UINT8 *) *Path + Best);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OpenProtocolInformation (EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Buffer, UINTN *Count) {
  if (Fw->OpenInfo.empty ()) return EFI_NOT_FOUND;
  *Buffer = (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *) PoolAllocCopy (Fw->OpenInfo.size () * sizeof (Fw->OpenInfo[0]), Fw->OpenInfo.data ());
  *Count = Fw->OpenInfo.size ();
  return EFI_SUCCESS;
}

int gTimerToken;
EFI_STATUS EFIAPI CreateEvent (UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *Event) {
  if (Type != EVT_TIMER || Tpl != TPL_CALLBACK) return EFI_INVALID_PARAMETER;
  Fw->TimersOpen++;
  *Event = &gTimerToken;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetTimer (EFI_EVENT, EFI_TIMER_DELAY Type, UINT64 Time) {
  if (Type != TimerRelative || Time != 1000000) return EFI_INVALID_PARAMETER;
  Fw->TimersArmed++;
  Fw->Checks = 0;
  return EFI_SUCCESS;
}
// A relative timer fires on the third check after it was armed.
EFI_STATUS EFIAPI CheckEvent (EFI_EVENT) { return (++Fw->Checks >= 3) ? EFI_SUCCESS : EFI_NOT_READY; }
EFI_STATUS EFIAPI CloseEvent (EFI_EVENT) {
  Fw->TimersOpen--;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetNextMonotonicCount (UINT64 *Count) {
  *Count = Fw->Monotonic++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetTime (EFI_TIME *Time, EFI_TIME_CAPABILITIES *) {
  *Time = Fw->Now;
  return EFI_SUCCESS;
}

// A Simple Network NIC: the calls made, in order, and state rules.
struct Nic {
  EFI_SIMPLE_NETWORK_PROTOCOL Snp{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  std::vector<std::string> Calls;
  bool MediaWhenInitialized = true;
  UINT32 FiltersSet = 0, FiltersCleared = 0;
  BOOLEAN FiltersReset = FALSE;
  UINTN FilterCount = 0;
};
Nic *NicOf (EFI_SIMPLE_NETWORK_PROTOCOL *This) { return (Nic *) This; }

EFI_STATUS EFIAPI SnpStart (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = NicOf (This);
  N->Calls.push_back ("Start");
  if (N->Mode.State != EfiSimpleNetworkStopped) return EFI_ALREADY_STARTED;
  N->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpStop (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = NicOf (This);
  N->Calls.push_back ("Stop");
  if (N->Mode.State != EfiSimpleNetworkStarted) return EFI_NOT_STARTED;
  N->Mode.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpInitialize (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  Nic *N = NicOf (This);
  N->Calls.push_back ("Initialize");
  if (N->Mode.State != EfiSimpleNetworkStarted) return EFI_NOT_STARTED;
  N->Mode.State = EfiSimpleNetworkInitialized;
  N->Mode.MediaPresent = N->MediaWhenInitialized;
  N->Mode.ReceiveFilterSetting = 0;
  N->Mode.MCastFilterCount = 0;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpShutdown (EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  Nic *N = NicOf (This);
  N->Calls.push_back ("Shutdown");
  if (N->Mode.State != EfiSimpleNetworkInitialized) return EFI_DEVICE_ERROR;
  N->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpReceiveFilters (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable, BOOLEAN Reset, UINTN Count, EFI_MAC_ADDRESS *Filters) {
  Nic *N = NicOf (This);
  N->Calls.push_back ("ReceiveFilters");
  N->FiltersSet = Enable;
  N->FiltersCleared = Disable;
  N->FiltersReset = Reset;
  N->FilterCount = Count;
  N->Mode.ReceiveFilterSetting = Enable;
  N->Mode.MCastFilterCount = (UINT32) Count;
  if (Count) std::memcpy (N->Mode.MCastFilter, Filters, Count * sizeof (EFI_MAC_ADDRESS));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpGetStatus (EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *, VOID **) {
  NicOf (This)->Calls.push_back ("GetStatus");
  return EFI_SUCCESS;
}

// Adapter information whose media state comes from a script; the last entry
// repeats.
struct Adapter {
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip{};
  std::deque<EFI_STATUS> Script;
  EFI_STATUS ReadStatus = EFI_SUCCESS;
  int Reads = 0;
};
EFI_STATUS EFIAPI AipGetInformation (EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type, VOID **Block, UINTN *Size) {
  Adapter *A = (Adapter *) This;
  A->Reads++;
  if (std::memcmp (Type, &gEfiAdapterInfoMediaStateGuid, sizeof (EFI_GUID)) != 0) return EFI_UNSUPPORTED;
  if (EFI_ERROR (A->ReadStatus)) return A->ReadStatus;
  EFI_STATUS State = A->Script.front ();
  if (A->Script.size () > 1) A->Script.pop_front ();
  *Block = PoolAllocCopy (sizeof (State), &State);
  *Size = sizeof (State);
  return EFI_SUCCESS;
}

// Device paths: a PCI node, optionally a MAC node and a VLAN node, the end.
std::vector<UINT8> Path (bool WithVlan, UINT16 Vlan = 0) {
  std::vector<UINT8> P = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, 0, 3};
  if (WithVlan) P.insert (P.end (), {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, 6, 0, (UINT8) Vlan, (UINT8) (Vlan >> 8)});
  P.insert (P.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return P;
}

class NetNic : public testing::Test {
 protected:
  void SetUp () override {
    machine::Reset ();
    Fw = &F;
    F.SavedBs = gBS;
    F.SavedRt = gRT;
    F.Bs = *gBS;
    F.Bs.HandleProtocol = HandleProtocol;
    F.Bs.OpenProtocol = OpenProtocol;
    F.Bs.LocateDevicePath = LocateDevicePath;
    F.Bs.OpenProtocolInformation = OpenProtocolInformation;
    F.Bs.CreateEvent = CreateEvent;
    F.Bs.SetTimer = SetTimer;
    F.Bs.CheckEvent = CheckEvent;
    F.Bs.CloseEvent = CloseEvent;
    F.Bs.GetNextMonotonicCount = GetNextMonotonicCount;
    F.Rt.GetTime = GetTime;
    gBS = &F.Bs;
    gRT = &F.Rt;

    N.Snp.Start = SnpStart;
    N.Snp.Stop = SnpStop;
    N.Snp.Initialize = SnpInitialize;
    N.Snp.Shutdown = SnpShutdown;
    N.Snp.ReceiveFilters = SnpReceiveFilters;
    N.Snp.GetStatus = SnpGetStatus;
    N.Snp.Mode = &N.Mode;
    N.Mode.HwAddressSize = 6;
    const UINT8 Mac[] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::memcpy (N.Mode.CurrentAddress.Addr, Mac, 6);
    N.Mode.MediaPresentSupported = TRUE;
    N.Mode.State = EfiSimpleNetworkInitialized;
    N.Mode.MediaPresent = TRUE;
    A.Aip.GetInformation = AipGetInformation;
  }
  void TearDown () override {
    EXPECT_EQ (F.TimersOpen, 0) << "timer event left open";
    gBS = F.SavedBs;
    gRT = F.SavedRt;
  }
  // The NIC's handle carries Simple Network, its path and optionally the
  // adapter information.
  void Install (bool WithAdapter, bool WithVlan = false, UINT16 Vlan = 0) {
    NicPath = Path (WithVlan, Vlan);
    F.Handles[NicHandle][gEfiSimpleNetworkProtocolGuid] = &N.Snp;
    F.Handles[NicHandle][gEfiDevicePathProtocolGuid] = NicPath.data ();
    if (WithAdapter) F.Handles[NicHandle][gEfiAdapterInformationProtocolGuid] = &A.Aip;
  }
  Firmware F;
  Nic N;
  Adapter A;
  std::vector<UINT8> NicPath;
  int NicToken, ChildToken;
  EFI_HANDLE NicHandle = &NicToken, ChildHandle = &ChildToken;
};

// Media state --------------------------------------------------------------------------

TEST_F (NetNic, MediaStateFollowsTheAdapterAndWaitsOutNotReady) {
  struct Row {
    const char *Note;
    std::vector<EFI_STATUS> Script;
    UINT64 Timeout;
    EFI_STATUS Status, State;
    int Reads;
  };
  const Row kRows[] = {
    {"link up", {EFI_SUCCESS}, 0, EFI_SUCCESS, EFI_SUCCESS, 1},
    {"no cable", {EFI_NO_MEDIA}, 200000000, EFI_SUCCESS, EFI_NO_MEDIA, 1},
    {"settling without a wait is reported as it is", {EFI_NOT_READY}, 0, EFI_SUCCESS, EFI_NOT_READY, 1},
    {"wait shorter than one poll", {EFI_NOT_READY}, 999999, EFI_SUCCESS, EFI_NOT_READY, 1},
    {"never ready within 250 ms: two re-reads", {EFI_NOT_READY}, 2500000, EFI_TIMEOUT, EFI_NOT_READY, 3},
    {"ready on the second re-read", {EFI_NOT_READY, EFI_NOT_READY, EFI_SUCCESS}, 200000000, EFI_SUCCESS, EFI_SUCCESS, 3},
    {"settles to no media", {EFI_NOT_READY, EFI_NO_MEDIA}, 200000000, EFI_SUCCESS, EFI_NO_MEDIA, 2},
  };
  Install (true);
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    A.Script.assign (R.Script.begin (), R.Script.end ());
    A.Reads = 0;
    EFI_STATUS State = EFI_ABORTED;
    EXPECT_EQ (NetQueryMediaState (NicHandle, R.Timeout, &State), R.Status);
    EXPECT_EQ (State, R.State);
    EXPECT_EQ (A.Reads, R.Reads);
  }
}

TEST_F (NetNic, MediaStateReadErrorsAreReturnedAndMissingNicsRejected) {
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ (NetQueryMediaState (NicHandle, 0, &State), EFI_INVALID_PARAMETER);
  EXPECT_EQ (State, EFI_SUCCESS);
  Install (true);
  A.ReadStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (NetQueryMediaState (NicHandle, 0, &State), EFI_DEVICE_ERROR);
}

TEST_F (NetNic, MediaStateWithoutAdapterInformationProbesTheNic) {
  Install (false);
  N.Mode.MediaPresent = FALSE;
  N.MediaWhenInitialized = FALSE;
  EFI_STATUS State = EFI_ABORTED;
  EXPECT_EQ (NetQueryMediaState (NicHandle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ (State, EFI_NO_MEDIA);
  // An adapter that does not offer the media-state type also falls back.
  Install (true);
  A.ReadStatus = EFI_UNSUPPORTED;
  N.MediaWhenInitialized = TRUE;
  EXPECT_EQ (NetQueryMediaState (NicHandle, 0, &State), EFI_SUCCESS);
  EXPECT_EQ (State, EFI_SUCCESS);
}

// Probing ---------------------------------------------------------------------------------

TEST_F (NetNic, ProbeOfAStoppedNicLeavesItStopped) {
  Install (false);
  N.Mode.State = EfiSimpleNetworkStopped;
  N.Mode.MediaPresent = FALSE;
  BOOLEAN Present = FALSE;
  EXPECT_EQ (NetProbeMedia (NicHandle, &Present), EFI_SUCCESS);
  EXPECT_TRUE (Present);
  EXPECT_EQ (N.Mode.State, (UINT32) EfiSimpleNetworkStopped);
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetStatus", "Start", "Initialize", "Shutdown", "Stop"}));
}

TEST_F (NetNic, ProbeOfARunningNicRestartsItAndRestoresItsFilters) {
  Install (false);
  N.Mode.MediaPresent = FALSE;
  N.Mode.ReceiveFilterMask = 0x1F;
  N.Mode.ReceiveFilterSetting = 0x07;
  N.Mode.MCastFilterCount = 2;
  N.Mode.MCastFilter[1].Addr[0] = 0x33;
  BOOLEAN Present = FALSE;
  EXPECT_EQ (NetProbeMedia (NicHandle, &Present), EFI_SUCCESS);
  EXPECT_TRUE (Present);
  EXPECT_EQ (N.Calls, (std::vector<std::string>{"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters"}));
  EXPECT_EQ (N.FiltersSet, 0x07u);
  EXPECT_EQ (N.FiltersCleared, 0x18u);
  EXPECT_FALSE (N.FiltersReset);
  EXPECT_EQ (N.FilterCount, 2u);
  EXPECT_EQ (N.Mode.MCastFilter[1].Addr[0], 0x33);
}

TEST_F (NetNic, ProbeReportsWhatTheNicCannotTell) {
  Install (false);
  BOOLEAN Present = FALSE;
  N.Mode.MediaPresentSupported = FALSE;
  EXPECT_EQ (NetProbeMedia (NicHandle, &Present), EFI_UNSUPPORTED);
  N.Mode.MediaPresentSupported = TRUE;
  N.Mode.MediaPresent = FALSE;
  N.Mode.State = EfiSimpleNetworkMaxState;
  EXPECT_EQ (NetProbeMedia (NicHandle, &Present), EFI_DEVICE_ERROR);
}

// Identity --------------------------------------------------------------------------------

TEST_F (NetNic, MacTextNamesTheAddressAndTheVlan) {
  struct Row {
    const char *Note;
    bool WithVlan;
    UINT16 Vlan;
    const char16_t *Text;
  };
  const Row kRows[] = {
    {"no VLAN node", false, 0, u"001B2C3D4E5F"},
    {"VLAN 10", true, 10, u"001B2C3D4E5F\\000A"},
    {"VLAN node with id 0", true, 0, u"001B2C3D4E5F"},
    {"largest VLAN id", true, 4094, u"001B2C3D4E5F\\0FFE"},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    Install (false, R.WithVlan, R.Vlan);
    CHAR16 *Text = nullptr;
    ASSERT_EQ (NetFormatMacString (NicHandle, nullptr, &Text), EFI_SUCCESS);
    EXPECT_EQ (std::u16string (Text), std::u16string (R.Text));
    PoolFree (Text);
  }
}

TEST_F (NetNic, SnpIsFoundAlongTheDevicePathOfAChild) {
  Install (false, false);
  std::vector<UINT8> ChildPath = Path (true, 5);
  F.Handles[ChildHandle][gEfiDevicePathProtocolGuid] = ChildPath.data ();
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  EXPECT_EQ (NetFindSnpHandle (ChildHandle, &Snp), NicHandle);
  EXPECT_EQ (Snp, &N.Snp);
  EXPECT_EQ (NetReadVlanId (ChildHandle), 5);
}

// A managed-network child that fills the mode although it is not started.
EFI_SIMPLE_NETWORK_MODE *gMnpMode;
int gChildren;
EFI_MANAGED_NETWORK_PROTOCOL gMnp;
int gMnpChildToken;
EFI_STATUS EFIAPI MnpGetModeData (EFI_MANAGED_NETWORK_PROTOCOL *, EFI_MANAGED_NETWORK_CONFIG_DATA *Config, EFI_SIMPLE_NETWORK_MODE *Mode) {
  EXPECT_EQ (Config, nullptr);
  *Mode = *gMnpMode;
  return EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI MnpCreateChild (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *Child) {
  gChildren++;
  *Child = &gMnpChildToken;
  Fw->Handles[*Child][gEfiManagedNetworkProtocolGuid] = &gMnp;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI MnpDestroyChild (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE Child) {
  gChildren--;
  Fw->Handles.erase (Child);
  return EFI_SUCCESS;
}

TEST_F (NetNic, MacAddressComesFromATemporaryManagedNetworkChildWithoutSnp) {
  EFI_SERVICE_BINDING_PROTOCOL Binding{MnpCreateChild, MnpDestroyChild};
  gMnp.GetModeData = MnpGetModeData;
  gMnpMode = &N.Mode;
  gChildren = 0;
  F.Handles[NicHandle][gEfiManagedNetworkServiceBindingProtocolGuid] = &Binding;
  EFI_MAC_ADDRESS Mac{};
  UINTN Size = 0;
  ASSERT_EQ (NetReadMacAddress (NicHandle, &Mac, &Size), EFI_SUCCESS);
  EXPECT_EQ (Size, 6u);
  EXPECT_EQ (Mac.Addr[5], 0x5F);
  EXPECT_EQ (gChildren, 0) << "the temporary child was not destroyed";
  EXPECT_EQ (NetReadMacAddress (ChildHandle, &Mac, &Size), EFI_INVALID_PARAMETER);
}

// Children and controllers --------------------------------------------------------------------

TEST_F (NetNic, ServiceChildrenGoThroughTheBindingOnTheController) {
  EFI_SERVICE_BINDING_PROTOCOL Binding{MnpCreateChild, MnpDestroyChild};
  gChildren = 0;
  F.Handles[NicHandle][gEfiManagedNetworkServiceBindingProtocolGuid] = &Binding;
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (NetServiceChildCreate (NicHandle, nullptr, &gEfiManagedNetworkServiceBindingProtocolGuid, &Child), EFI_SUCCESS);
  EXPECT_EQ (gChildren, 1);
  EXPECT_EQ (NetServiceChildDestroy (NicHandle, nullptr, &gEfiManagedNetworkServiceBindingProtocolGuid, Child), EFI_SUCCESS);
  EXPECT_EQ (gChildren, 0);
  EXPECT_EQ (NetServiceChildCreate (NicHandle, nullptr, &gEfiSimpleNetworkProtocolGuid, &Child), EFI_UNSUPPORTED);
}

TEST_F (NetNic, NicHandleIsTheControllerThatOpenedTheProtocolByDriver) {
  int Other, Controller;
  EXPECT_EQ (NetFindNicHandle (ChildHandle, &gEfiManagedNetworkProtocolGuid), nullptr);
  F.OpenInfo = {{nullptr, &Other, EFI_OPEN_PROTOCOL_GET_PROTOCOL, 1}, {nullptr, &Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, 1}};
  EXPECT_EQ (NetFindNicHandle (ChildHandle, &gEfiManagedNetworkProtocolGuid), &Controller);
}

// Seed -----------------------------------------------------------------------------------------

TEST_F (NetNic, SeedMixesTheClockAndTheMonotonicCount) {
  F.Now.Year = 2024;
  F.Now.Day = 11;
  F.Now.Hour = 13;
  F.Now.Minute = 45;
  F.Now.Second = 9;
  F.Now.Nanosecond = 123456789;
  UINT32 Clock = ((13u << 24) | (11u << 16) | (45u << 8) | 9u) ^ 123456789u ^ (2024u << 7);
  EXPECT_EQ (NetSeedFromClock (), Clock + 41);
  EXPECT_EQ (NetSeedFromClock (), Clock + 42);
}

TEST (NetRandom, StepsTheSharedGeneratorInThirtyTwoBits) {
  struct Row {
    uint32_t Seed, Next;
  };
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
