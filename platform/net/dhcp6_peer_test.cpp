// The DHCPv6 stand-in against dnsmasq over a TAP device in a network
// namespace of the test's own: the stateful exchange leases an address of
// the range (the server reaches the client by unicast once the client has
// answered its neighbour solicitation), the IA event and callback see it,
// an information request hands over the DNS servers, Decline gives an
// address back, RENEW and REBIND extend the lease (tshark reading every
// message sent), and without a server both end with NO_RESPONSE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/dhcp6.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"
#include "platform/net/test_namespace.h"

namespace {

// Runs the DHCPv6 client's protocol calls against a real dnsmasq, or against silence, over a TAP
// device bridged to br0. The fixture builds the bridge first, then a fresh firmware with an
// adapter wired to the TAP; dnsmasq binds br0, so a test can start it only after that. Each test
// makes a child through the service binding and passes a Seen as callback context. The callbacks
// fill it while a blocking call runs, and the test then compares it with the mode data or with the
// captured frames.
struct Seen {
  std::vector<EFI_DHCP6_EVENT> Events;
  std::vector<uint8_t> Info;  // the information reply's message
};

// Returning success lets the exchange go on, and leaving the last argument alone means the
// client's own packet or selection is used. Context must point to a Seen that lives through the
// call.
EFI_STATUS EFIAPI Record (EFI_DHCP6_PROTOCOL *, VOID *Context, EFI_DHCP6_STATE, EFI_DHCP6_EVENT Event,
                          EFI_DHCP6_PACKET *, EFI_DHCP6_PACKET **) {
  ((Seen *) Context)->Events.push_back (Event);
  return EFI_SUCCESS;
}

// Copies the message out for checks after the call. Length counts from the message header, so
// Info[0] is the message type, the next three bytes are the transaction id and options start at
// Info[4].
EFI_STATUS EFIAPI KeepReply (EFI_DHCP6_PROTOCOL *, VOID *Context, EFI_DHCP6_PACKET *Packet) {
  const uint8_t *Message = (const uint8_t *) &Packet->Dhcp6;
  ((Seen *) Context)->Info.assign (Message, Message + Packet->Length);
  return EFI_SUCCESS;
}

VOID EFIAPI Count (EFI_EVENT, VOID *Context) { ++*(int *) Context; }

// Sixteen address bytes in network order become the shortest text form, such as "2001:db8:1::53",
// which the string comparisons below depend on. The buffer fits the longest IPv6 text, so the
// conversion has room for any input.
std::string Text (const uint8_t *Address) {
  char Out[INET6_ADDRSTRLEN];
  return inet_ntop (AF_INET6, Address, Out, sizeof (Out));
}

class Dhcp6OverTap : public testing::Test {
 protected:
  void SetUp () override {
    std::string Why;
    if (!platform::EnterTestNamespace (&Why)) {
      // The skip leaves SetUp at once and the test body does not run, so the null pointers below
      // are not used.
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    // No duplicate-address wait in the test's namespace, so the bridge has
    // its addresses at once.
    ASSERT_EQ (std::system ("sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0"), 0);
    // The TAP must exist before the commands that put it into the bridge. With snooping off, the
    // bridge floods multicast to its ports, so traffic to ff02::1:2 and neighbour solicitations
    // pass without any group membership being reported.
    Tap = std::make_shared<platform::TapLink> ("d6tap0");
    ASSERT_TRUE (Tap->Ok ()) << Tap->Error ();
    ASSERT_EQ (std::system ("ip link add br0 type bridge mcast_snooping 0 && ip link set d6tap0 master br0"
                            " && ip link set d6tap0 up && ip link set br0 up"
                            " && ip -6 addr add 2001:db8:1::1/64 dev br0 nodad"),
               0);
    dxe::Reset ();
    Fw = &dxe::Current ();
    platform::Nic::Config Setup;
    // The link-local address follows from this MAC: 02 becomes 00 by the flipped universal/local
    // bit and ff:fe goes in the middle, giving fe80::5eff:fe10:66. The tshark expectations name
    // both, so they change together.
    Setup.Mac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x66};
    Nic = &platform::AddNic (*Fw, Setup);
    Nic->Wire = Tap;
    Dhcp = &platform::AddDhcp6 (*Fw, *Nic);
  }
  // Port 0 turns the DNS service off and leaves DHCP. The one-hour lease is the 3600 seconds the
  // tests expect, and the range 100 to 1ff is why a leased address begins with "2001:db8:1::1".
  void StartDnsmasq () {
    Server = std::make_unique<platform::Dnsmasq> (
      "--interface=br0 --bind-interfaces --except-interface=lo --port=0"
      " --dhcp-range=2001:db8:1::100,2001:db8:1::1ff,64,1h"
      " --dhcp-option=option6:dns-server,[2001:db8:1::53],[2001:db8:1::54]");
    ASSERT_TRUE (Server->Started ()) << Server->Error ();
  }
  EFI_DHCP6_PROTOCOL *Child () {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ (Dhcp->Binding.Interface.CreateChild (&Dhcp->Binding.Interface, &H), EFI_SUCCESS);
    EFI_DHCP6_PROTOCOL *D = nullptr;
    Fw->BootServices.HandleProtocol (H, &gEfiDhcp6ProtocolGuid, (VOID **) &D);
    return D;
  }
  // The option request for DNS servers (23), as a caller lists it.
  EFI_DHCP6_PACKET_OPTION *AskForDns () {
    // Wire bytes in network order: code 6, length 2, then the one requested code, 23. Static,
    // because the pointer is used after this function returns.
    static UINT8 Oro[] = {0, 6, 0, 2, 0, 23};
    return (EFI_DHCP6_PACKET_OPTION *) Oro;
  }

  std::shared_ptr<platform::TapLink> Tap;
  dxe::Firmware *Fw = nullptr;
  platform::Nic *Nic = nullptr;
  platform::Dhcp6 *Dhcp = nullptr;
  std::unique_ptr<platform::Dnsmasq> Server;
};

TEST_F (Dhcp6OverTap, TheStatefulExchangeLeasesAnAddressOfTheRange) {
  StartDnsmasq ();
  EFI_DHCP6_PROTOCOL *D = Child ();
  Seen S;
  EFI_DHCP6_PACKET_OPTION *Options[] = {AskForDns ()};
  EFI_DHCP6_CONFIG_DATA Config{};
  Config.Dhcp6Callback = Record;
  Config.CallbackContext = &S;
  Config.OptionCount = 1;
  Config.OptionList = Options;
  Config.IaDescriptor = {EFI_DHCP6_IA_TYPE_NA, 0x0A0B0C0D};
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  EXPECT_EQ (D->Configure (D, &Config), EFI_ACCESS_DENIED);
  // The configuration carries no IA event, so Start blocks until the exchange ends and the events
  // can be read right after it.
  ASSERT_EQ (D->Start (D), EFI_SUCCESS);
  EXPECT_EQ (S.Events, (std::vector<EFI_DHCP6_EVENT>{Dhcp6SendSolicit, Dhcp6RcvdAdvertise, Dhcp6SelectAdvertise,
                                                      Dhcp6SendRequest, Dhcp6RcvdReply}));
  EFI_DHCP6_MODE_DATA Mode{};
  ASSERT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
  ASSERT_NE (Mode.Ia, nullptr);
  EXPECT_EQ (Mode.Ia->State, Dhcp6Bound);
  EXPECT_EQ (Mode.Ia->Descriptor.IaId, 0x0A0B0C0Du);
  ASSERT_EQ (Mode.Ia->IaAddressCount, 1u);
  std::string Leased = Text (Mode.Ia->IaAddress[0].IpAddress.Addr);
  EXPECT_EQ (Leased.rfind ("2001:db8:1::1", 0), 0u) << Leased;
  EXPECT_EQ (Mode.Ia->IaAddress[0].ValidLifetime, 3600u);
  // Two bytes of DUID type, two of hardware type and six of MAC make 10.
  EXPECT_EQ (Mode.ClientId->Length, 10u);
  // The reply carries the DNS servers asked for, through Parse.
  ASSERT_NE (Mode.Ia->ReplyPacket, nullptr);
  UINT32 Count = 0;
  // The first call offers room for no options and learns their number through Count; the second
  // fills a list of that size.
  ASSERT_EQ (D->Parse (D, Mode.Ia->ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  std::vector<EFI_DHCP6_PACKET_OPTION *> List (Count);
  ASSERT_EQ (D->Parse (D, Mode.Ia->ReplyPacket, &Count, List.data ()), EFI_SUCCESS);
  std::vector<std::string> Dns;
  for (EFI_DHCP6_PACKET_OPTION *O : List) {
    // Options keep network order, so on this little-endian machine code 23 reads as 0x1700.
    // Swapping the halves gives 0x0017, and the cast drops the bits shifted above 16.
    uint16_t Code = (uint16_t) ((O->OpCode >> 8) | (O->OpCode << 8));
    uint16_t Length = (uint16_t) ((O->OpLen >> 8) | (O->OpLen << 8));
    // Two servers make a length of 32, so At takes 0 and 16. Options of another code fail the
    // condition at once.
    for (uint16_t At = 0; Code == 23 && At + 16 <= Length; At += 16) Dns.push_back (Text (O->Data + At));
  }
  EXPECT_EQ (Dns, (std::vector<std::string>{"2001:db8:1::53", "2001:db8:1::54"}));
  // Copied out before the mode data is freed, as Decline needs the address afterwards.
  EFI_IPv6_ADDRESS Address = Mode.Ia->IaAddress[0].IpAddress;
  Fw->BootServices.FreePool (Mode.ClientId);
  Fw->BootServices.FreePool (Mode.Ia);

  // Declined, the address leaves the IA.
  EFI_IPv6_ADDRESS Other{};
  // An address outside the IA is refused, and the count of one after the next call shows that the
  // refusal recorded nothing.
  EXPECT_EQ (D->Decline (D, 1, &Other), EFI_NOT_FOUND);
  ASSERT_EQ (D->Decline (D, 1, &Address), EFI_SUCCESS);
  ASSERT_EQ (Dhcp->Declined.size (), 1u);
  EXPECT_EQ (Text (Dhcp->Declined[0].data ()), Leased);
  ASSERT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Mode.Ia->IaAddressCount, 0u);
  EXPECT_EQ (Mode.Ia->State, Dhcp6Init);
  Fw->BootServices.FreePool (Mode.ClientId);
  Fw->BootServices.FreePool (Mode.Ia);
  EXPECT_EQ (Dhcp->LastRefusal, platform::Dhcp6Refusal::None);
  EXPECT_EQ (D->Stop (D), EFI_SUCCESS);
}

// Renewals asked for: dnsmasq answers the RENEW and the REBIND with the
// address's lifetimes, and takes it back on RELEASE.
TEST_F (Dhcp6OverTap, RenewAndRebindExtendTheLeaseWithTheServer) {
  StartDnsmasq ();
  std::string Capture = "/tmp/fw-dhcp6-renew-" + std::to_string (getpid ()) + ".pcap";
  // The tee goes in before the child sends anything, so the capture starts with the SOLICIT. The
  // process id keeps parallel runs from sharing a file.
  Nic->Wire = std::make_shared<platform::PcapTee> (Tap, Capture);
  EFI_DHCP6_PROTOCOL *D = Child ();
  Seen S;
  EFI_DHCP6_PACKET_OPTION *Options[] = {AskForDns ()};
  EFI_DHCP6_CONFIG_DATA Config{};
  Config.OptionCount = 1;
  Config.OptionList = Options;
  Config.Dhcp6Callback = Record;
  Config.CallbackContext = &S;
  Config.IaDescriptor = {EFI_DHCP6_IA_TYPE_NA, 0x0A0B0C0E};
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  // There is no lease to renew before Start.
  EXPECT_EQ (D->RenewRebind (D, FALSE), EFI_ACCESS_DENIED);
  ASSERT_EQ (D->Start (D), EFI_SUCCESS);
  EFI_DHCP6_MODE_DATA Mode{};
  ASSERT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Mode.Ia->IaAddressCount, 1u);
  EFI_IPv6_ADDRESS Address = Mode.Ia->IaAddress[0].IpAddress;
  Fw->BootServices.FreePool (Mode.ClientId);
  Fw->BootServices.FreePool (Mode.Ia);
  // Renew comes first, matching the order of messages 5 and 6 expected from tshark. Clearing the
  // events lets each pass compare just its own two.
  for (BOOLEAN Rebind : {FALSE, TRUE}) {
    SCOPED_TRACE (Rebind ? "rebind" : "renew");
    S.Events.clear ();
    ASSERT_EQ (D->RenewRebind (D, Rebind), EFI_SUCCESS);
    EXPECT_EQ (S.Events, (std::vector<EFI_DHCP6_EVENT>{Rebind ? Dhcp6EnterRebinding : Dhcp6EnterRenewing,
                                                        Dhcp6RcvdReply}));
    ASSERT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
    EXPECT_EQ (Mode.Ia->State, Dhcp6Bound);
    ASSERT_EQ (Mode.Ia->IaAddressCount, 1u);
    EXPECT_EQ (std::memcmp (Mode.Ia->IaAddress[0].IpAddress.Addr, Address.Addr, 16), 0);
    EXPECT_EQ (Mode.Ia->IaAddress[0].ValidLifetime, 3600u);
    ASSERT_NE (Mode.Ia->ReplyPacket, nullptr);
    EXPECT_EQ (Mode.Ia->ReplyPacket->Dhcp6.MessageType, 7);
    Fw->BootServices.FreePool (Mode.ClientId);
    Fw->BootServices.FreePool (Mode.Ia);
  }
  ASSERT_EQ (D->Release (D, 1, &Address), EFI_SUCCESS);
  EXPECT_EQ (D->RenewRebind (D, FALSE), EFI_ACCESS_DENIED) << "nothing left to renew";
  EXPECT_EQ (Dhcp->LastRefusal, platform::Dhcp6Refusal::None);
  EXPECT_EQ (D->Stop (D), EFI_SUCCESS);

  // tshark reads every message we sent, field by field: type, the
  // datagram's and the frame's addresses, the options in order (nested
  // ones too), the DUID types and our DUID's link-layer address, the IA
  // and its addresses, the option request, with good UDP checksums
  // (status 1) and nothing malformed.
  Nic->Wire.reset ();  // flushes and closes the capture
  // The source filter leaves out the server's messages. Checksum checking has to be switched on,
  // as tshark does not verify UDP checksums by default and the status column would then not be 1.
  std::vector<std::string> Got = platform::CommandLines (
    "tshark -r " + Capture + " -o udp.check_checksum:TRUE -Y 'dhcpv6 && eth.src == 02:00:5e:10:00:66' -T fields"
    " -E 'separator=|' -E aggregator=, -e dhcpv6.msgtype -e ipv6.src -e ipv6.dst -e eth.dst -e dhcpv6.option.type"
    " -e dhcpv6.duid.type -e dhcpv6.duidll.link_layer_addr -e dhcpv6.iaid -e dhcpv6.iaid.t1 -e dhcpv6.iaid.t2"
    " -e dhcpv6.iaaddr.ip -e dhcpv6.iaaddr.pref_lifetime -e dhcpv6.iaaddr.valid_lifetime"
    " -e dhcpv6.requested_option_code -e udp.checksum.status -e _ws.malformed 2>/dev/null");
  // Shows tshark's own complaint when nothing was decoded, so it has to run before the capture is
  // removed.
  if (Got.empty ()) ADD_FAILURE () << platform::CommandOutput ("tshark -r " + Capture + " 2>&1 | head");
  std::remove (Capture.c_str ());
  // The frame address is 33:33 followed by the group's last four bytes: ff02::1:2 ends in
  // 00:01:00:02.
  const std::string To = "fe80::5eff:fe10:66|ff02::1:2|33:33:00:01:00:02|";
  const std::string Leased = Text (Address.Addr);
  const std::string Ia = "|0a0b0c0e|0|0|";
  // One row each for SOLICIT, REQUEST, RENEW, REBIND and RELEASE. REBIND has no server identifier
  // (option 2), since any server may answer it, and so shows one DUID type instead of two. The
  // address option (5) appears once there is a lease, with lifetimes of 0 when extending it and
  // the leased 3600 on release.
  const std::vector<std::string> Expected = {
    "1|" + To + "1,8,3,6|3|02:00:5e:10:00:66" + Ia + "|||23|1|",
    "3|" + To + "1,8,2,3,6|3,1|02:00:5e:10:00:66" + Ia + "|||23|1|",
    "5|" + To + "1,8,2,3,5,6|3,1|02:00:5e:10:00:66" + Ia + Leased + "|0|0|23|1|",
    "6|" + To + "1,8,3,5,6|3|02:00:5e:10:00:66" + Ia + Leased + "|0|0|23|1|",
    "8|" + To + "1,8,2,3,5|3,1|02:00:5e:10:00:66" + Ia + Leased + "|3600|3600||1|",
  };
  EXPECT_EQ (Got, Expected);
}

TEST_F (Dhcp6OverTap, AnInformationRequestHandsOverTheDnsServers) {
  StartDnsmasq ();
  EFI_DHCP6_PROTOCOL *D = Child ();
  Seen S;
  // First wait of 1 second, at most 4 tries, waits capped at 4 seconds, no limit on the total
  // time. The null event passed below makes InfoRequest block until the reply has been kept.
  EFI_DHCP6_RETRANSMISSION Timing{1, 4, 4, 0};
  ASSERT_EQ (D->InfoRequest (D, TRUE, AskForDns (), 0, nullptr, &Timing, nullptr, KeepReply, &S), EFI_SUCCESS);
  ASSERT_GE (S.Info.size (), 4u);
  EXPECT_EQ (S.Info[0], 7) << "a REPLY";
  // Both strings are built with explicit lengths because the address holds zero bytes; as a C
  // string it would end after its first four.
  std::string Body (S.Info.begin (), S.Info.end ());
  const uint8_t First[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53};
  EXPECT_NE (Body.find (std::string ((const char *) First, 16)), std::string::npos) << "the first DNS server";
}

TEST_F (Dhcp6OverTap, WithoutAServerBothEndWithNoResponse) {
  EFI_DHCP6_PROTOCOL *D = Child ();
  Seen S;
  int Timeouts = 0;
  EFI_EVENT Timeout = nullptr;
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, &Timeouts, &Timeout);
  EFI_DHCP6_RETRANSMISSION Timing{1, 2, 2, 0};
  // With a time-out event the call returns success straight away, and the lack of an answer is
  // reported through the event.
  ASSERT_EQ (D->InfoRequest (D, TRUE, AskForDns (), 0, nullptr, &Timing, Timeout, KeepReply, &S), EFI_SUCCESS);
  // Drives the firmware's time forward until the event fires. The bound turns an event that never
  // comes into a failed expectation instead of a hang.
  for (int I = 0; I < 5000 && Timeouts == 0; I++) Fw->Advance (1000000);
  EXPECT_EQ (Timeouts, 1) << "the time-out event after two tries";
  EXPECT_TRUE (S.Info.empty ());
  Fw->BootServices.CloseEvent (Timeout);

  // Two tries limit the SOLICIT, so the blocking Start can give up and return the outcome as its
  // status.
  EFI_DHCP6_RETRANSMISSION Solicit{1, 2, 2, 0};
  EFI_DHCP6_CONFIG_DATA Config{};
  Config.IaDescriptor = {EFI_DHCP6_IA_TYPE_NA, 7};
  Config.SolicitRetransmission = &Solicit;
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  EXPECT_EQ (D->Start (D), EFI_NO_RESPONSE);
}

}  // namespace
