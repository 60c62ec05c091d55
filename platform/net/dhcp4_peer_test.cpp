// The DHCPv4 stand-in against dnsmasq over a TAP device in a network
// namespace of the test's own: the callback sees every step, offers are
// collected while it asks for more, the configured options reach the
// server (which answers the vendor class only when it saw it), an aborted
// exchange and one without a server end with their statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/dhcp4.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"
#include "platform/net/test_namespace.h"

namespace {

struct Script {
  std::vector<EFI_DHCP4_EVENT> Seen;
  EFI_STATUS OnOffer = EFI_SUCCESS;
};

EFI_STATUS EFIAPI Record (EFI_DHCP4_PROTOCOL *, VOID *Context, EFI_DHCP4_STATE, EFI_DHCP4_EVENT Event,
                          EFI_DHCP4_PACKET *, EFI_DHCP4_PACKET **) {
  Script *S = (Script *) Context;
  S->Seen.push_back (Event);
  return Event == Dhcp4RcvdOffer ? S->OnOffer : EFI_SUCCESS;
}

class Dhcp4OverTap : public testing::Test {
 protected:
  void SetUp () override {
    std::string Why;
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    Tap = std::make_shared<platform::TapLink> ("dtap0");
    ASSERT_TRUE (Tap->Ok ()) << Tap->Error ();
    ASSERT_EQ (std::system ("ip link add br0 type bridge && ip link set dtap0 master br0 && ip link set dtap0 up"
                            " && ip link set br0 up && ip addr add 198.51.100.1/24 dev br0"),
               0);
    dxe::Reset ();
    Fw = &dxe::Current ();
    platform::Nic::Config Setup;
    Setup.Mac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x44};
    Nic = &platform::AddNic (*Fw, Setup);
    Nic->Wire = Tap;
    Dhcp = &platform::AddDhcp4 (*Fw, *Nic);
  }
  void StartDnsmasq () {
    // The vendor class comes back only to a client that sent it.
    Server = std::make_unique<platform::Dnsmasq> (
      "--interface=br0 --bind-interfaces --except-interface=lo --port=0"
      " --dhcp-range=198.51.100.50,198.51.100.60,255.255.255.0,1h --dhcp-option=3,198.51.100.1"
      " --dhcp-vendorclass=set:http,HTTPClient --dhcp-option-force=tag:http,60,HTTPClient");
    ASSERT_TRUE (Server->Started ()) << Server->Error ();
  }
  EFI_DHCP4_PROTOCOL *Child () {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ (Dhcp->Binding.Interface.CreateChild (&Dhcp->Binding.Interface, &H), EFI_SUCCESS);
    EFI_DHCP4_PROTOCOL *D = nullptr;
    Fw->BootServices.HandleProtocol (H, &gEfiDhcp4ProtocolGuid, (VOID **) &D);
    return D;
  }
  // A configuration with the vendor class "HTTPClient", a request list,
  // Tries discovers of a second each and the callback given.
  EFI_STATUS Configure (EFI_DHCP4_PROTOCOL *D, Script *S, UINT32 Tries) {
    static UINT8 Vendor[] = {60, 10, 'H', 'T', 'T', 'P', 'C', 'l', 'i', 'e', 'n', 't'};
    static UINT8 Wanted[] = {55, 3, 1, 3, 60};
    static EFI_DHCP4_PACKET_OPTION *Options[] = {(EFI_DHCP4_PACKET_OPTION *) Wanted, (EFI_DHCP4_PACKET_OPTION *) Vendor};
    Timeouts.assign (Tries, 1);
    EFI_DHCP4_CONFIG_DATA Config{};
    Config.DiscoverTryCount = Tries;
    Config.DiscoverTimeout = Timeouts.data ();
    Config.Dhcp4Callback = S == nullptr ? nullptr : Record;
    Config.CallbackContext = S;
    Config.OptionCount = 2;
    Config.OptionList = Options;
    return D->Configure (D, &Config);
  }

  std::shared_ptr<platform::TapLink> Tap;
  dxe::Firmware *Fw = nullptr;
  platform::Nic *Nic = nullptr;
  platform::Dhcp4 *Dhcp = nullptr;
  std::unique_ptr<platform::Dnsmasq> Server;
  std::vector<UINT32> Timeouts;
};

TEST_F (Dhcp4OverTap, TheCallbackSeesEveryStepAndTheServerSeesTheOptions) {
  StartDnsmasq ();
  EFI_DHCP4_PROTOCOL *D = Child ();
  Script S;
  S.OnOffer = EFI_NOT_READY;  // collect offers until the try's second is up
  ASSERT_EQ (Configure (D, &S, 4), EFI_SUCCESS);
  uint64_t Before = Fw->NowNs;
  ASSERT_EQ (D->Start (D, nullptr), EFI_SUCCESS);
  EXPECT_GE (Fw->NowNs - Before, 1000000000ull) << "offers were collected for the whole try";
  const std::vector<EFI_DHCP4_EVENT> Expected = {Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                                 Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted};
  EXPECT_EQ (S.Seen, Expected);
  EFI_DHCP4_MODE_DATA Mode;
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.State, Dhcp4Bound);
  EXPECT_EQ (Mode.ClientAddress.Addr[2], 100);
  EXPECT_GE (Mode.ClientAddress.Addr[3], 50);
  EXPECT_LE (Mode.ClientAddress.Addr[3], 60);
  EXPECT_EQ (Mode.RouterAddress.Addr[3], 1);
  EXPECT_EQ (Mode.LeaseTime, 3600u);
  // The ACK carries the vendor class back: dnsmasq saw ours.
  UINT32 Count = 0;
  ASSERT_EQ (D->Parse (D, Mode.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION *> List (Count);
  ASSERT_EQ (D->Parse (D, Mode.ReplyPacket, &Count, List.data ()), EFI_SUCCESS);
  std::string Vendor;
  for (EFI_DHCP4_PACKET_OPTION *O : List) {
    if (O->OpCode == 60) Vendor.assign ((const char *) O->Data, O->Length);
  }
  EXPECT_EQ (Vendor, "HTTPClient");
  EXPECT_EQ (Dhcp->LastRefusal, platform::Dhcp4Refusal::None);
  EXPECT_EQ (D->Stop (D), EFI_SUCCESS);
}

TEST_F (Dhcp4OverTap, AnAbortedExchangeAndOneWithoutAServerEndWithTheirStatus) {
  StartDnsmasq ();
  EFI_DHCP4_PROTOCOL *D = Child ();
  Script S;
  S.OnOffer = EFI_ABORTED;
  ASSERT_EQ (Configure (D, &S, 4), EFI_SUCCESS);
  EXPECT_EQ (D->Start (D, nullptr), EFI_ABORTED);
  EXPECT_EQ (S.Seen, (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer}));
  EFI_DHCP4_MODE_DATA Mode;
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.State, Dhcp4Init);

  // No server: two discovers a second apart, then TIMEOUT.
  Server->Stop ();
  EFI_DHCP4_PROTOCOL *Alone = Child ();
  ASSERT_EQ (Configure (Alone, nullptr, 2), EFI_SUCCESS);
  uint64_t Before = Dhcp->Exchanges;
  EXPECT_EQ (Alone->Start (Alone, nullptr), EFI_TIMEOUT);
  EXPECT_EQ (Dhcp->Exchanges - Before, 2u);
}

}  // namespace
