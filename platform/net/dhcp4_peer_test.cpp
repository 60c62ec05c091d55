// The DHCPv4 stand-in against dnsmasq over a TAP device in a network
// namespace of the test's own: the callback sees every step, offers are
// collected while it asks for more, the configured options reach the
// server (which answers the vendor class only when it saw it), an aborted
// exchange and one without a server end with their statuses; the lease is
// renewed at T1 and on request, rebound, and released, an INFORM goes
// through TransmitReceive, and tshark reads every message sent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/arp.h"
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

// The lease's own clock (T1 three seconds in), then renewals asked for:
// dnsmasq answers the unicast renewal and the broadcast rebinding, its log
// shows both and the RELEASE, and an INFORM through TransmitReceive comes
// back with the server's ACK.
TEST_F (Dhcp4OverTap, LeasesAreRenewedReboundAndReleasedWithTheServer) {
  std::string Log = "/tmp/fw-dnsmasq-renew-" + std::to_string (getpid ()) + ".log";
  std::remove (Log.c_str ());
  Server = std::make_unique<platform::Dnsmasq> (
    "--interface=br0 --bind-interfaces --except-interface=lo --port=0 --log-dhcp --log-facility=" + Log +
    " --dhcp-range=198.51.100.50,198.51.100.60,255.255.255.0,2m --dhcp-option=option:T1,3"
    " --dhcp-option=option:T2,100");
  ASSERT_TRUE (Server->Started ()) << Server->Error ();
  std::string Capture = "/tmp/fw-dhcp4-renew-" + std::to_string (getpid ()) + ".pcap";
  Nic->Wire = std::make_shared<platform::PcapTee> (Tap, Capture);
  EFI_DHCP4_PROTOCOL *D = Child ();
  Script S;
  ASSERT_EQ (Configure (D, &S, 4), EFI_SUCCESS);
  EXPECT_EQ (D->RenewRebind (D, FALSE, nullptr), EFI_ACCESS_DENIED) << "no lease yet";
  ASSERT_EQ (D->Start (D, nullptr), EFI_SUCCESS);
  EFI_DHCP4_MODE_DATA Mode;
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.LeaseTime, 120u);
  EFI_IPv4_ADDRESS Leased = Mode.ClientAddress;
  // The server answers renewals to the leased address: the platform's ARP
  // speaks for it, as it would once the IP layer took the lease.
  platform::Arp &Resolver = platform::AddArp (*Fw, *Nic);
  EFI_HANDLE ArpHandle = nullptr;
  ASSERT_EQ (Resolver.Binding.Interface.CreateChild (&Resolver.Binding.Interface, &ArpHandle), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (ArpHandle, &gEfiArpProtocolGuid, (VOID **) &Arp), EFI_SUCCESS);
  EFI_ARP_CONFIG_DATA ArpConfig{};
  ArpConfig.SwAddressType = 0x0800;
  ArpConfig.SwAddressLength = 4;
  ArpConfig.StationAddress = Leased.Addr;
  ASSERT_EQ (Arp->Configure (Arp, &ArpConfig), EFI_SUCCESS);

  // T1 passes on the machine's clock: the child renews by itself.
  S.Seen.clear ();
  for (int I = 0; I < 8000 && S.Seen.size () < 4; I++) {
    Fw->Pump ();
    Fw->Advance (1000000);
    usleep (200);
  }
  EXPECT_EQ (S.Seen, (std::vector<EFI_DHCP4_EVENT>{Dhcp4EnterRenewing, Dhcp4SendRequest, Dhcp4RcvdAck,
                                                    Dhcp4BoundCompleted}));
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.State, Dhcp4Bound);
  EXPECT_EQ (std::memcmp (Mode.ClientAddress.Addr, Leased.Addr, 4), 0);

  S.Seen.clear ();
  EXPECT_EQ (D->RenewRebind (D, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (D->RenewRebind (D, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (S.Seen, (std::vector<EFI_DHCP4_EVENT>{Dhcp4EnterRenewing, Dhcp4SendRequest, Dhcp4RcvdAck,
                                                    Dhcp4BoundCompleted, Dhcp4EnterRebinding, Dhcp4SendRequest,
                                                    Dhcp4RcvdAck, Dhcp4BoundCompleted}));

  // An INFORM from the leased address, its options put in by Build, sent to
  // another address of the server's host (never heard of: asked by ARP)
  // and answered to port 68 of the leased address.
  uint8_t Inform[244] = {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78};
  std::memcpy (&Inform[12], Leased.Addr, 4);
  std::memcpy (&Inform[28], Nic->Mode.CurrentAddress.Addr, 6);
  const uint8_t Options[] = {99, 130, 83, 99, 53, 1, 8, 255};
  std::memcpy (&Inform[236], Options, sizeof (Options));
  std::vector<uint8_t> Record (8 + sizeof (Inform));
  auto *Seed = (EFI_DHCP4_PACKET *) Record.data ();
  Seed->Size = (UINT32) Record.size ();
  Seed->Length = sizeof (Inform);
  std::memcpy (&Seed->Dhcp4, Inform, sizeof (Inform));
  UINT8 Wanted[] = {55, 3, 1, 3, 6};
  UINT8 Vendor[] = {60, 10, 'H', 'T', 'T', 'P', 'C', 'l', 'i', 'e', 'n', 't'};
  UINT8 Client[] = {61, 7, 1, 0x02, 0x00, 0x5E, 0x10, 0x00, 0x44};
  EFI_DHCP4_PACKET_OPTION *Append[] = {(EFI_DHCP4_PACKET_OPTION *) Wanted, (EFI_DHCP4_PACKET_OPTION *) Vendor,
                                       (EFI_DHCP4_PACKET_OPTION *) Client};
  EFI_DHCP4_PACKET *Packet = nullptr;
  ASSERT_EQ (D->Build (D, Seed, 0, nullptr, 3, Append, &Packet), EFI_SUCCESS);
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN Token{};
  ASSERT_EQ (std::system ("ip addr add 198.51.100.2/24 dev br0"), 0);
  Token.RemoteAddress = {{198, 51, 100, 2}};
  Token.TimeoutValue = 1;
  Token.Packet = Packet;
  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  ASSERT_EQ (Token.ResponseCount, 1u);
  const uint8_t *Reply = (const uint8_t *) &Token.ResponseList->Dhcp4;
  EXPECT_EQ (std::memcmp (Reply + 4, Inform + 4, 4), 0) << "the transaction's";
  UINT32 Count = 0;
  ASSERT_EQ (D->Parse (D, Token.ResponseList, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP4_PACKET_OPTION *> List (Count);
  ASSERT_EQ (D->Parse (D, Token.ResponseList, &Count, List.data ()), EFI_SUCCESS);
  int Type = 0;
  for (EFI_DHCP4_PACKET_OPTION *O : List) {
    if (O->OpCode == 53) Type = O->Data[0];
  }
  EXPECT_EQ (Type, 5) << "an ACK to the INFORM";
  Fw->BootServices.FreePool (Token.ResponseList);
  Fw->BootServices.FreePool (Packet);

  ASSERT_EQ (D->Release (D), EFI_SUCCESS);
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.State, Dhcp4Init);
  EXPECT_EQ (D->Release (D), EFI_ACCESS_DENIED);
  EXPECT_EQ (D->Stop (D), EFI_SUCCESS);

  usleep (300000);  // the server logs the RELEASE
  Server->Stop ();
  std::string Seen = platform::CommandOutput ("cat " + Log);
  std::remove (Log.c_str ());
  char Address[16];
  std::snprintf (Address, sizeof (Address), "%u.%u.%u.%u", Leased.Addr[0], Leased.Addr[1], Leased.Addr[2],
                 Leased.Addr[3]);
  auto Times = [&] (const std::string &What) {
    size_t N = 0;
    for (size_t At = Seen.find (What); At != std::string::npos; At = Seen.find (What, At + 1)) N++;
    return N;
  };
  EXPECT_GE (Times (std::string ("DHCPREQUEST(br0) ") + Address), 4u) << Seen;
  EXPECT_EQ (Times (std::string ("DHCPINFORM(br0) ") + Address), 1u) << Seen;
  EXPECT_EQ (Times ("DHCPDISCOVER"), 1u) << Seen;
  EXPECT_EQ (Times (std::string ("DHCPRELEASE(br0) ") + Address), 1u) << Seen;

  // tshark reads every message we sent, field by field: type, addresses of
  // the datagram and the frame, ciaddr, the broadcast flag, the requested
  // address, the server identifier, the parameter list, the vendor class,
  // the client identifier, the hardware address and the cookie, and finds
  // nothing malformed and every IPv4 header checksum good.
  Nic->Wire.reset ();  // flushes and closes the capture
  std::vector<std::string> Frames = platform::CommandLines (
    "tshark -r " + Capture + " -o ip.check_checksum:TRUE -Y 'dhcp && eth.src == 02:00:5e:10:00:44' -T fields"
    " -E 'separator=|' -E aggregator=, -e dhcp.option.dhcp -e ip.src -e ip.dst -e eth.dst -e dhcp.ip.client"
    " -e dhcp.flags.bc -e dhcp.option.requested_ip_address -e dhcp.option.dhcp_server_id"
    " -e dhcp.option.request_list_item -e dhcp.option.vendor_class_id"
    " -e dhcp.hw.mac_addr -e dhcp.cookie -e ip.checksum.status -e _ws.malformed 2>/dev/null");
  if (Frames.empty ()) ADD_FAILURE () << platform::CommandOutput ("tshark -r " + Capture + " 2>&1 | head");
  // The one question asked: who has the INFORM's destination.
  EXPECT_EQ (platform::CommandLines ("tshark -r " + Capture + " -Y 'arp.opcode == 1 && eth.src == 02:00:5e:10:00:44'"
                                     " -T fields -E 'separator=|' -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4"
                                     " -e _ws.malformed 2>/dev/null"),
             (std::vector<std::string>{std::string (Address) + "|198.51.100.2|"}));
  std::remove (Capture.c_str ());
  // Sysfs shows the first namespace; ip shows this one.
  std::string BridgeMac = platform::CommandOutput ("ip -o link show br0");
  size_t Ether = BridgeMac.find ("link/ether ");
  BridgeMac = Ether == std::string::npos ? "" : BridgeMac.substr (Ether + 11, 17);
  // The client identifier (type 1, our MAC) shows as a second hardware address.
  const std::string Us = "02:00:5e:10:00:44|99.130.83.99|1|";
  const std::string Wanted1 = "1,3,60|HTTPClient|";
  const std::string Lease = Address;
  const std::map<std::string, int> Expected = {
    {"1|0.0.0.0|255.255.255.255|ff:ff:ff:ff:ff:ff|0.0.0.0|1|||" + Wanted1 + Us, 1},
    {"3|0.0.0.0|255.255.255.255|ff:ff:ff:ff:ff:ff|0.0.0.0|1|" + Lease + "|198.51.100.1|" + Wanted1 + Us, 1},
    {"3|" + Lease + "|198.51.100.1|" + BridgeMac + "|" + Lease + "|0|||" + Wanted1 + Us, 2},
    {"3|" + Lease + "|255.255.255.255|ff:ff:ff:ff:ff:ff|" + Lease + "|0|||" + Wanted1 + Us, 1},
    {"8|" + Lease + "|198.51.100.2|" + BridgeMac + "|" + Lease + "|0|||1,3,6|HTTPClient|02:00:5e:10:00:44," + Us, 1},
    {"7|" + Lease + "|198.51.100.1|" + BridgeMac + "|" + Lease + "|0||198.51.100.1|||" + Us, 1},
  };
  std::map<std::string, int> Got;
  for (const std::string &Line : Frames) Got[Line]++;
  EXPECT_EQ (Got, Expected);
}

}  // namespace
