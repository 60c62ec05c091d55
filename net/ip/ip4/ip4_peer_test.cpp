// The IPv4 driver on an emulated NIC whose wire is a TAP device, with the
// Linux stack of the test's own network namespace as the peer: Linux pings
// the driver (small and 4000-byte echoes, which Linux fragments and the
// driver reassembles and answers in fragments), and a child of the driver
// pings Linux the same way.  The frames are captured on our side of the
// wire and read back with tshark, which checks offsets, the
// more-fragments bit, identifications and header checksums.  Linux's
// arping resolves the driver's address, and the groups a child joins
// reach the bridge's multicast database through IGMP reports.  Under
// the DHCP policy the driver takes its address, router and DNS servers
// from dnsmasq, and a Linux router's redirect moves later datagrams to a
// better first hop.  A scapy table of hostile frames leaves the driver
// answering, with nothing leaked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/hii/hii.h"
#include "platform/net/arp.h"
#include "platform/net/dhcp4.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"
#include "platform/net/test_namespace.h"

namespace {

const std::vector<uint8_t> kMac = {0x02, 0x00, 0x5E, 0x10, 0x04, 0x02};

std::string Output (const std::string &Command) { return platform::CommandOutput (Command); }

VOID EFIAPI CountSignal (EFI_EVENT, VOID *Context) { ++*(int *) Context; }

class Ip4OverTap : public testing::Test {
 protected:
  void SetUp () override {
    std::string Why;
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    for (const char *Tool : {"ping", "tshark", "arping", "bridge"}) {
      ASSERT_EQ (std::system ((std::string ("command -v ") + Tool + " >/dev/null").c_str ()), 0)
        << Tool << " is missing (scripts/deps.sh installs it)";
    }
    Tap = std::make_shared<platform::TapLink> ("qtap0");
    ASSERT_TRUE (Tap->Ok ()) << Tap->Error ();
    // Linux sits on a bridge with the TAP device as a port; the bridge
    // snoops IGMP and is the querier, so the groups the driver reports show
    // in its multicast database.
    ASSERT_EQ (std::system ("ip link add br0 type bridge mcast_snooping 1 mcast_querier 1 mcast_igmp_version 2"
                            " mcast_query_interval 200 mcast_query_response_interval 100 mcast_startup_query_count 1"
                            " && ip link set qtap0 master br0 && ip link set qtap0 up && ip link set br0 up"
                            " && ip addr add 198.51.100.1/24 dev br0"),
               0);
    Capture = "/tmp/ip4_peer_" + std::to_string (getpid ()) + ".pcap";
    Fw = &netlib_test::Machine ();
    hii::Reset ();
    HiiLibraryStart ();
    platform::Nic::Config Setup;
    Setup.Mac = kMac;
    Nic = &platform::AddNic (*Fw, Setup);
    Nic->Wire = std::make_shared<platform::PcapTee> (Tap, Capture);
    Baseline = netlib_test::LivePoolBlocks ();
    platform::AddArp (*Fw, *Nic);
    Dhcp = &platform::AddDhcp4 (*Fw, *Nic);
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    gIp4DriverBinding.ImageHandle = Fw->HostImage;
    gIp4DriverBinding.DriverBindingHandle = Fw->HostImage;
    ASSERT_EQ (gIp4DriverBinding.Start (&gIp4DriverBinding, Nic->Handle, nullptr), EFI_SUCCESS);
    EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
    ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C), EFI_SUCCESS);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{198, 51, 100, 2}}, {{255, 255, 255, 0}}};
    ASSERT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
    Started = true;
  }
  void TearDown () override {
    if (Started) {
      EXPECT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, Nic->Handle, 0, nullptr), EFI_SUCCESS);
    }
    if (!Capture.empty ()) std::remove (Capture.c_str ());
    if (!NetnsToDelete.empty ()) {
      std::system (("ip netns del " + NetnsToDelete + " 2>/dev/null").c_str ());
    }
    if (!DnsmasqPid.empty ()) {
      std::system (("kill $(cat " + DnsmasqPid + ") 2>/dev/null; rm -f " + DnsmasqPid).c_str ());
    }
  }
  // dnsmasq serving 198.51.100.50-60 on the bridge with Options.
  void StartDnsmasq (const std::string &Options) {
    ASSERT_EQ (std::system ("command -v dnsmasq >/dev/null"), 0) << "dnsmasq is missing (scripts/deps.sh installs it)";
    DnsmasqPid = "/tmp/ip4_dnsmasq_" + std::to_string (getpid ()) + ".pid";
    std::string Command = "dnsmasq --interface=br0 --bind-interfaces --except-interface=lo --port=0 --no-resolv"
                          " --no-hosts --dhcp-range=198.51.100.50,198.51.100.60,255.255.255.0,1h " + Options +
                          " --no-ping --dhcp-leasefile=/dev/null --pid-file=" + DnsmasqPid;
    ASSERT_EQ (std::system (Command.c_str ()), 0) << Command;
  }
  // Switches the NIC to the DHCP policy and waits for the lease; Buffer
  // then holds the interface information.
  void Lease (EFI_IP4_CONFIG2_PROTOCOL *C, std::vector<uint8_t> &Buffer) {
    UINT32 Policy = Ip4Config2PolicyDhcp;
    ASSERT_EQ (C->SetData (C, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy), EFI_SUCCESS);
    auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer.data ();
    RunUntil ([&] {
      UINTN Size = Buffer.size ();
      return C->GetData (C, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data ()) == EFI_SUCCESS &&
             Info->StationAddress.Addr[0] != 0;
    }, 10000);
    ASSERT_EQ (Info->StationAddress.Addr[0], 198) << "no lease after " << Dhcp->Exchanges << " discovers";
  }
  // Runs the machine in step with the host clock until Done or the limit.
  template <typename F>
  void RunUntil (F Done, int LimitMs) {
    for (int I = 0; I < LimitMs && !Done (); I++) {
      Fw->Advance (1000000);
      std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
  }
  // tshark's view of the capture: one line per IPv4 frame.
  std::vector<std::string> Frames (const std::string &Filter) {
    Nic->Wire.reset ();  // flushes and closes the capture
    return platform::CommandLines ("tshark -r " + Capture +
                                   " -o ip.check_checksum:TRUE -o ip.defragment:FALSE -Y '" + Filter +
                                   "' -T fields -E separator=, -e ip.src -e ip.id -e ip.flags.mf -e ip.frag_offset"
                                   " -e ip.len -e ip.checksum.status 2>/dev/null");
  }

  std::shared_ptr<platform::TapLink> Tap;
  std::string Capture;
  dxe::Firmware *Fw = nullptr;
  platform::Nic *Nic = nullptr;
  bool Started = false;
  std::string DnsmasqPid;
  std::string NetnsToDelete;
  long Baseline = 0;
  platform::Dhcp4 *Dhcp = nullptr;
};

TEST_F (Ip4OverTap, LinuxPingsTheDriverWithSmallAndFragmentedEchoes) {
  auto Small = std::async (std::launch::async, [] { return Output ("ping -c 3 -i 0.2 -W 2 198.51.100.2 2>&1"); });
  RunUntil ([&] { return Small.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 8000);
  std::string SmallOut = Small.get ();
  EXPECT_NE (SmallOut.find ("3 received"), std::string::npos) << SmallOut;

  auto Big = std::async (std::launch::async,
                         [] { return Output ("ping -c 2 -i 0.3 -W 2 -s 4000 -M dont 198.51.100.2 2>&1"); });
  RunUntil ([&] { return Big.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 8000);
  std::string BigOut = Big.get ();
  EXPECT_NE (BigOut.find ("2 received"), std::string::npos) << BigOut;

  // Our replies to the 4000-byte echoes: per datagram three fragments, one
  // identification, offsets 0, 1480 and 2960, more-fragments on all but the
  // last, every header checksum good (tshark's status 1); tshark gives the
  // offset in 8-byte units.
  std::vector<std::string> Ours = Frames ("ip.src==198.51.100.2 && ip.len > 1000 || ip.src==198.51.100.2 && ip.flags.mf==0 && ip.frag_offset > 0");
  ASSERT_EQ (Ours.size (), 6u) << testing::PrintToString (Ours);
  for (size_t D = 0; D < 2; D++) {
    std::vector<std::string> Fields[3];
    for (size_t F = 0; F < 3; F++) {
      std::string Line = Ours[D * 3 + F];
      size_t Start = 0;
      for (;;) {
        size_t End = Line.find (',', Start);
        Fields[F].push_back (Line.substr (Start, End - Start));
        if (End == std::string::npos) break;
        Start = End + 1;
      }
      ASSERT_EQ (Fields[F].size (), 6u) << Line;
      EXPECT_EQ (Fields[F][5], "1") << "header checksum: " << Line;
    }
    // Sent last fragment first (offset 2960, no MF), then 1480, then 0.
    EXPECT_EQ (Fields[0][3], "370");
    EXPECT_EQ (Fields[0][2], "0");
    EXPECT_EQ (Fields[1][3], "185");
    EXPECT_EQ (Fields[1][2], "1");
    EXPECT_EQ (Fields[2][3], "0");
    EXPECT_EQ (Fields[2][2], "1");
    EXPECT_EQ (Fields[0][1], Fields[1][1]);
    EXPECT_EQ (Fields[1][1], Fields[2][1]);
  }
}

TEST_F (Ip4OverTap, AChildPingsLinuxAndGetsTheReassembledReply) {
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  EFI_BOOT_SERVICES *Bs = &Fw->BootServices;
  ASSERT_EQ (Bs->HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (Binding->CreateChild (Binding, &Handle), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Handle, &gEfiIp4ProtocolGuid, (VOID **) &Ip4), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 1;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  ASSERT_EQ (Ip4->Configure (Ip4, &Config), EFI_SUCCESS);

  for (size_t DataLen : {56u, 4000u}) {
    SCOPED_TRACE (DataLen);
    std::vector<uint8_t> Request = ip4_test::EchoMessage (DataLen, 0x51, (uint16_t) DataLen);
    int Received = 0, Sent = 0;
    EFI_IP4_COMPLETION_TOKEN Rx{};
    Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Received, &Rx.Event);
    ASSERT_EQ (Ip4->Receive (Ip4, &Rx), EFI_SUCCESS);
    EFI_EVENT SentEvent = nullptr;
    Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Sent, &SentEvent);
    ip4_test::TransmitToken Send;
    EFI_IP4_COMPLETION_TOKEN &Tx = *Send.Fill ({{198, 51, 100, 1}}, Request, SentEvent);
    ASSERT_EQ (Ip4->Transmit (Ip4, &Tx), EFI_SUCCESS);
    RunUntil ([&] { return Received > 0; }, 5000);
    EXPECT_EQ (Sent, 1);
    ASSERT_EQ (Received, 1) << "no echo reply from Linux";
    EFI_IP4_RECEIVE_DATA *RxData = Rx.Packet.RxData;
    ASSERT_NE (RxData, nullptr);
    ASSERT_EQ (RxData->DataLength, Request.size ());
    std::vector<uint8_t> Reply = ip4_test::ReceivedBytes (RxData);
    EXPECT_EQ (Reply[0], 0);
    EXPECT_EQ (ip4_test::Rfc1071 (Reply.data (), Reply.size ()), 0);
    EXPECT_TRUE (std::equal (Reply.begin () + 4, Reply.end (), Request.begin () + 4));
    Bs->SignalEvent (RxData->RecycleSignal);
    Bs->CloseEvent (Rx.Event);
    Bs->CloseEvent (Tx.Event);
  }
  ASSERT_EQ (Binding->DestroyChild (Binding, Handle), EFI_SUCCESS);

  // Our 4000-byte request on the wire: three fragments Linux accepted.
  std::vector<std::string> Ours = Frames ("ip.src==198.51.100.2 && icmp.type==8 || ip.src==198.51.100.2 && ip.frag_offset > 0");
  EXPECT_EQ (Ours.size (), 4u) << testing::PrintToString (Ours);
  for (const std::string &Line : Ours) {
    EXPECT_EQ (Line.substr (Line.rfind (',') + 1), "1") << Line;
  }
}

TEST_F (Ip4OverTap, ArpingResolvesTheDriversAddress) {
  auto Arping = std::async (std::launch::async, [] { return Output ("arping -c 2 -w 4 -I br0 198.51.100.2 2>&1"); });
  RunUntil ([&] { return Arping.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 8000);
  std::string Out = Arping.get ();
  EXPECT_NE (Out.find ("02:00:5E:10:04:02"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("Received 2 response"), std::string::npos) << Out;
}

// A child joins 239.1.2.3: the driver reports at once (version 2, router
// alert, TTL 1) and the bridge lists the group on the TAP port; after the
// leave the driver sends a leave message to 224.0.0.2.
TEST_F (Ip4OverTap, AJoinedGroupReachesTheBridgeAndItsLeaveIsSent) {
  EFI_BOOT_SERVICES *Bs = &Fw->BootServices;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (Binding->CreateChild (Binding, &Handle), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Handle, &gEfiIp4ProtocolGuid, (VOID **) &Ip4), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 17;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  ASSERT_EQ (Ip4->Configure (Ip4, &Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Group = {{239, 1, 2, 3}};
  ASSERT_EQ (Ip4->Groups (Ip4, TRUE, &Group), EFI_SUCCESS);
  std::string Mdb;
  RunUntil ([&] {
    static int Turn = 0;
    if (++Turn % 100 != 0) return false;
    Mdb = Output ("bridge mdb show dev br0 2>&1");
    return Mdb.find ("239.1.2.3") != std::string::npos;
  }, 5000);
  EXPECT_NE (Mdb.find ("port qtap0"), std::string::npos) << Mdb;
  EXPECT_NE (Mdb.find ("239.1.2.3"), std::string::npos) << Mdb;
  ASSERT_EQ (Ip4->Groups (Ip4, FALSE, &Group), EFI_SUCCESS);
  RunUntil ([] { return false; }, 50);
  ASSERT_EQ (Binding->DestroyChild (Binding, Handle), EFI_SUCCESS);
  Nic->Wire.reset ();  // flushes and closes the capture
  std::string Igmp = Output ("tshark -r " + Capture + " -Y 'igmp && ip.src==198.51.100.2' -T fields -E separator=,"
                 " -e ip.dst -e igmp.type -e ip.ttl -e ip.opt.type 2>/dev/null");
  EXPECT_NE (Igmp.find ("239.1.2.3,0x16,1,"), std::string::npos) << Igmp;  // the version 2 report
  EXPECT_NE (Igmp.find ("224.0.0.2,0x17,1,"), std::string::npos) << Igmp;  // the leave
  EXPECT_EQ (Igmp.find ("224.0.0.1,"), std::string::npos) << "all-systems is never reported: " << Igmp;
}

// The DHCP policy: one exchange with dnsmasq gives the default interface
// its address and mask, a default route through the offered router and
// the DNS servers; Linux then reaches the driver at the leased address.
TEST_F (Ip4OverTap, TheDhcpPolicyTakesTheLeaseFromDnsmasq) {
  StartDnsmasq ("--dhcp-option=3,198.51.100.1 --dhcp-option=6,198.51.100.53,198.51.100.54");
  EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C), EFI_SUCCESS);
  std::vector<uint8_t> Buffer (512);
  auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer.data ();
  ASSERT_NO_FATAL_FAILURE (Lease (C, Buffer));
  EXPECT_GE (Info->StationAddress.Addr[3], 50);
  EXPECT_LE (Info->StationAddress.Addr[3], 60);
  EXPECT_EQ (Info->SubnetMask.Addr[3], 0);
  EXPECT_EQ (Info->SubnetMask.Addr[2], 255);
  ASSERT_EQ (Info->RouteTableSize, 2u);
  EXPECT_EQ (Info->RouteTable[1].GatewayAddress.Addr[3], 1);  // the default route
  EFI_IPv4_ADDRESS Dns[4] = {};
  UINTN Size = sizeof (Dns);
  ASSERT_EQ (C->GetData (C, Ip4Config2DataTypeDnsServer, &Size, Dns), EFI_SUCCESS);
  ASSERT_EQ (Size, 8u);
  EXPECT_EQ (Dns[0].Addr[3], 53);
  EXPECT_EQ (Dns[1].Addr[3], 54);
  // Under DHCP the manual items are write-protected.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{198, 51, 100, 9}}, {{255, 255, 255, 0}}};
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_WRITE_PROTECTED);
  std::string Leased = std::to_string (Info->StationAddress.Addr[0]) + "." + std::to_string (Info->StationAddress.Addr[1]) +
                       "." + std::to_string (Info->StationAddress.Addr[2]) + "." +
                       std::to_string (Info->StationAddress.Addr[3]);
  auto Ping = std::async (std::launch::async, [&] { return Output ("ping -c 2 -i 0.2 -W 2 " + Leased + " 2>&1"); });
  RunUntil ([&] { return Ping.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 8000);
  std::string Out = Ping.get ();
  EXPECT_NE (Out.find ("2 received"), std::string::npos) << Out;
}

// A reply without a router option adds no default route, and a DNS option
// of 6 bytes (not whole addresses) is ignored: the lease itself is taken.
// dnsmasq leaves the router out for an empty option 3 and writes
// "10.0.0.0/8,198.51.100.53" as a prefix length, one octet and an address.
TEST_F (Ip4OverTap, ADhcpReplyWithoutARouterAndWithA6ByteDnsOptionGivesTheLeaseAlone) {
  StartDnsmasq ("--dhcp-option=3 --dhcp-option=6,10.0.0.0/8,198.51.100.53");
  EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C), EFI_SUCCESS);
  std::vector<uint8_t> Buffer (512);
  auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer.data ();
  ASSERT_NO_FATAL_FAILURE (Lease (C, Buffer));
  EXPECT_EQ (Info->SubnetMask.Addr[2], 255);
  ASSERT_EQ (Info->RouteTableSize, 1u) << "only the connected route";
  EXPECT_EQ (Info->RouteTable[0].GatewayAddress.Addr[0], 0);
  UINTN Size = 0;
  EXPECT_EQ (C->GetData (C, Ip4Config2DataTypeDnsServer, &Size, nullptr), EFI_NOT_FOUND);
  // The ACK as it was on the wire: no router option with data, and the
  // DNS option 6 bytes long.
  std::string Out = Output ("tshark -r " + (Nic->Wire.reset (), Capture) +
                            " -Y 'dhcp.option.dhcp == 5' -T fields -e dhcp.option.type -e dhcp.option.length"
                            " 2>/dev/null");
  ASSERT_FALSE (Out.empty ()) << "no ACK captured";
  std::string Types = Out.substr (0, Out.find ('\t'));
  std::string Lengths = Out.substr (Out.find ('\t') + 1);
  std::vector<std::string> T, L;
  for (auto [From, Into] : {std::pair<std::string *, std::vector<std::string> *> {&Types, &T}, {&Lengths, &L}}) {
    size_t At = 0;
    while (At <= From->size ()) {
      size_t End = From->find_first_of (",\n", At);
      if (End == std::string::npos) End = From->size ();
      if (End > At) Into->push_back (From->substr (At, End - At));
      At = End + 1;
    }
  }
  bool SawDns = false;
  for (size_t I = 0; I < T.size () && I < L.size (); I++) {
    if (T[I] == "3") EXPECT_EQ (L[I], "0") << "a router option with an address";
    if (T[I] == "6") {
      SawDns = true;
      EXPECT_EQ (L[I], "6") << Out;
    }
  }
  EXPECT_TRUE (SawDns) << Out;
}

// Redirects from a real router: the driver's default gateway is the Linux
// side of the bridge, forwarding, whose route to 203.0.113.0/24 is a
// second Linux host on the same link (a namespace of its own).  The first
// echo to 203.0.113.5 goes through the router, which forwards it back out
// the same link and sends the driver an ICMP redirect; the next echo goes
// straight to the second host's MAC.
TEST_F (Ip4OverTap, ARedirectFromTheRouterSendsTheNextDatagramStraightToTheBetterHop) {
  // Named namespaces live in one directory for every process, so the name
  // is this run's own (several test runs may share the machine).
  const std::string Host = "qhost" + std::to_string (getpid ());
  std::system (("ip netns del " + Host + " 2>/dev/null").c_str ());
  ASSERT_EQ (std::system (("ip netns add " + Host + " && ip link add qveth0 type veth peer name qveth1"
                          " && ip link set qveth1 netns " + Host + " && ip link set qveth0 master br0"
                          " && ip link set qveth0 up && ip netns exec " + Host + " ip addr add 198.51.100.3/24 dev qveth1"
                          " && ip netns exec " + Host + " ip link set qveth1 up && ip netns exec " + Host +
                          " ip link set lo up && ip netns exec " + Host + " ip addr add 203.0.113.5/32 dev lo"
                          " && sysctl -qw net.ipv4.ip_forward=1 && sysctl -qw net.ipv4.conf.all.send_redirects=1"
                          " && sysctl -qw net.ipv4.conf.br0.send_redirects=1"
                          " && ip route add 203.0.113.0/24 via 198.51.100.3").c_str ()),
             0);
  NetnsToDelete = Host;
  std::string HostMac = Output ("ip netns exec " + Host + " cat /sys/class/net/qveth1/address");
  HostMac = HostMac.substr (0, HostMac.find ('\n'));
  ASSERT_EQ (HostMac.size (), 17u) << HostMac;
  EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Gateway = {{198, 51, 100, 1}};
  ASSERT_EQ (C->SetData (C, Ip4Config2DataTypeGateway, sizeof (Gateway), &Gateway), EFI_SUCCESS);
  // Let the bridge learn the new port before the first datagram.
  RunUntil ([] { return false; }, 300);

  EFI_BOOT_SERVICES *Bs = &Fw->BootServices;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (Binding->CreateChild (Binding, &Handle), EFI_SUCCESS);
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Handle, &gEfiIp4ProtocolGuid, (VOID **) &Ip4), EFI_SUCCESS);
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 1;
  Config.UseDefaultAddress = TRUE;
  Config.TimeToLive = 64;
  ASSERT_EQ (Ip4->Configure (Ip4, &Config), EFI_SUCCESS);
  for (UINT16 Seq = 1; Seq <= 2; Seq++) {
    SCOPED_TRACE (Seq);
    std::vector<uint8_t> Request = ip4_test::EchoMessage (32, 0x77, Seq);
    int Received = 0;
    EFI_IP4_COMPLETION_TOKEN Rx{};
    Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Received, &Rx.Event);
    ASSERT_EQ (Ip4->Receive (Ip4, &Rx), EFI_SUCCESS);
    EFI_IP4_TRANSMIT_DATA TxData{};
    TxData.DestinationAddress = {{203, 0, 113, 5}};
    TxData.TotalDataLength = (UINT32) Request.size ();
    TxData.FragmentCount = 1;
    TxData.FragmentTable[0] = {(UINT32) Request.size (), Request.data ()};
    int Sent = 0;
    EFI_IP4_COMPLETION_TOKEN Tx{};
    Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Sent, &Tx.Event);
    Tx.Packet.TxData = &TxData;
    ASSERT_EQ (Ip4->Transmit (Ip4, &Tx), EFI_SUCCESS);
    // The redirect may arrive before the reply: take the first echo reply.
    for (int Turn = 0; Turn < 10 && Received == 0; Turn++) {
      RunUntil ([&] { return Received > 0; }, 300);
    }
    ASSERT_EQ (Received, 1) << "no echo reply from 203.0.113.5";
    if (Rx.Packet.RxData != nullptr) Bs->SignalEvent (Rx.Packet.RxData->RecycleSignal);
    Bs->CloseEvent (Rx.Event);
    Bs->CloseEvent (Tx.Event);
    RunUntil ([] { return false; }, 200);
  }
  ASSERT_EQ (Binding->DestroyChild (Binding, Handle), EFI_SUCCESS);
  Nic->Wire.reset ();
  std::string Redirects = Output ("tshark -r " + Capture + " -Y 'icmp.type==5 && ip.dst==198.51.100.2'"
                                  " -T fields -e icmp.redir_gw 2>/dev/null");
  EXPECT_NE (Redirects.find ("198.51.100.3"), std::string::npos) << "no redirect from the router: " << Redirects;
  std::string Requests = Output ("tshark -r " + Capture + " -Y 'icmp.type==8 && ip.dst==203.0.113.5 && eth.src==02:00:5e:10:04:02'"
                                 " -T fields -e eth.dst 2>/dev/null");
  std::vector<std::string> Hops;
  for (size_t Start = 0; Start < Requests.size ();) {
    size_t End = Requests.find ('\n', Start);
    if (End == std::string::npos) End = Requests.size ();
    if (End > Start) Hops.push_back (Requests.substr (Start, End - Start));
    Start = End + 1;
  }
  ASSERT_EQ (Hops.size (), 2u) << Requests;
  EXPECT_NE (Hops[0], HostMac) << "the first echo goes to the router";
  EXPECT_EQ (Hops[1], HostMac) << "the redirected echo goes to the better hop";
}

// Hostile frames from scapy (bounded: under a thousand frames, 60 s): the
// driver still answers an echo afterwards and gives back every pool block
// when it stops.
TEST_F (Ip4OverTap, TheScapyTableLeavesTheDriverAnsweringAndLeaksNothing) {
  ASSERT_EQ (std::system ("/usr/bin/python3 -c 'import scapy' 2>/dev/null"), 0)
    << "python3-scapy is missing (scripts/deps.sh installs it)";
  std::string Command = std::string ("timeout 60 /usr/bin/python3 ") + IP4_HOSTILE_SCRIPT +
                        " br0 02:00:5e:10:04:02 198.51.100.2 2>&1";
  auto Run = std::async (std::launch::async, [&] { return Output (Command); });
  RunUntil ([&] { return Run.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 120000);
  ASSERT_EQ (Run.wait_for (std::chrono::seconds (0)), std::future_status::ready) << "the table did not finish";
  std::string Out = Run.get ();
  EXPECT_NE (Out.find ("\nalive"), std::string::npos) << Out;
  IP4_NIC_SERVICE *Service = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding),
             EFI_SUCCESS);
  Service = IP4_SERVICE_FROM_BINDING (Binding);
  EXPECT_LE (Service->Assemble.Fragments, (UINT32) IP4_REASSEMBLY_MAX_FRAGMENTS);
  EXPECT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, Nic->Handle, 0, nullptr), EFI_SUCCESS);
  Started = false;
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

}  // namespace
