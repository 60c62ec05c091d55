// The children's receive filters as a table: timeouts, promiscuous children
// beside ordinary ones, protocols, ICMP errors by the quoted protocol,
// broadcasts and multicast groups.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/ip4/ip4_deliver.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_input.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

using ip4_test::Ip;

// UseDefaultAddress is TRUE on purpose: with it set, the Unnumbered shortcut for multicast in
// Ip4ChildAccepts cannot apply, so these children must match a joined group.
EFI_IP4_CONFIG_DATA Udp () {
  EFI_IP4_CONFIG_DATA Config{};
  Config.DefaultProtocol = 17;
  Config.UseDefaultAddress = TRUE;
  return Config;
}

// One row: the child's settings, the datagram as IP4_DELIVERY and IP4_HEAD describe it, and the
// expected verdict. Quoted matters only when IcmpError is set.
struct FilterCase {
  const char *What;
  EFI_IP4_CONFIG_DATA Config;
  UINT8 Protocol;
  INTN Cast;
  bool IcmpError;
  UINT8 Quoted;
  UINT32 Dst;
  bool Unnumbered;
  bool Takes;
};

// Change edits a fresh copy from Udp (), so a row differs from the base settings only in what its
// lambda sets.
template <typename F>
EFI_IP4_CONFIG_DATA UdpWith (F Change) {
  EFI_IP4_CONFIG_DATA Config = Udp ();
  Change (Config);
  return Config;
}

TEST (Ip4Deliver, FilterTable) {
  const UINT32 Own = Ip (192, 0, 2, 2);
  const UINT32 Other = Ip (192, 0, 2, 77);
  const UINT32 Group = Ip (239, 1, 1, 1);
  // Several rows depend on the order of checks. The promiscuous child takes TCP although its
  // protocol is 17, because promiscuity is tested before the protocol. An ICMP error quoting
  // protocol 17 has its 1 replaced by 17 and then matches; one quoting 6 fails the same
  // comparison.
  const FilterCase Cases[] = {
    {"UDP to this host", Udp (), 17, IP4_LOCAL_HOST, false, 0, Own, false, true},
    {"TCP to a UDP child", Udp (), 6, IP4_LOCAL_HOST, false, 0, Own, false, false},
    {"any protocol", UdpWith ([] (auto &C) { C.AcceptAnyProtocol = TRUE; }), 6, IP4_LOCAL_HOST, false, 0, Own, false, true},
    {"never receives", UdpWith ([] (auto &C) { C.ReceiveTimeout = 0xFFFFFFFF; }), 17, IP4_LOCAL_HOST, false, 0, Own,
     false, false},
    {"another host's datagram, seen only because the link is promiscuous", Udp (), 17, IP4_PROMISCUOUS, false, 0,
     Other, false, false},
    {"the promiscuous child takes it", UdpWith ([] (auto &C) { C.AcceptPromiscuous = TRUE; }), 6, IP4_PROMISCUOUS,
     false, 0, Other, false, true},
    {"subnet broadcast without the flag", Udp (), 17, IP4_SUBNET_BROADCAST, false, 0, Ip (192, 0, 2, 255), false, false},
    {"limited broadcast with the flag", UdpWith ([] (auto &C) { C.AcceptBroadcast = TRUE; }), 17, IP4_LOCAL_BROADCAST,
     false, 0, 0xFFFFFFFF, false, true},
    {"a group not joined", Udp (), 17, IP4_MULTICAST, false, 0, Ip (239, 9, 9, 9), false, false},
    {"a joined group", Udp (), 17, IP4_MULTICAST, false, 0, Group, false, true},
    {"any group on an unnumbered interface of its own",
     UdpWith ([] (auto &C) { C.UseDefaultAddress = FALSE; }), 17, IP4_MULTICAST, false, 0, Ip (239, 9, 9, 9), true, true},
    {"ICMP error quoting UDP, errors asked", UdpWith ([] (auto &C) { C.AcceptIcmpErrors = TRUE; }), 1, IP4_LOCAL_HOST,
     true, 17, Own, false, true},
    {"ICMP error quoting UDP, errors not asked", Udp (), 1, IP4_LOCAL_HOST, true, 17, Own, false, false},
    {"ICMP error quoting TCP", UdpWith ([] (auto &C) { C.AcceptIcmpErrors = TRUE; }), 1, IP4_LOCAL_HOST, true, 6, Own,
     false, false},
    {"ICMP query to an ICMP child", UdpWith ([] (auto &C) { C.DefaultProtocol = 1; }), 1, IP4_LOCAL_HOST, false, 0, Own,
     false, true},
  };
  // Network order, as Ip4ChildAccepts expects. The group that matches is the second entry, so a
  // search that stopped after the first would fail the joined-group row.
  EFI_IPv4_ADDRESS Joined[2] = {{{239, 2, 2, 2}}, {{239, 1, 1, 1}}};
  for (const FilterCase &Case : Cases) {
    IP4_HEAD Head{};
    Head.Protocol = Case.Protocol;
    Head.Src = Ip (192, 0, 2, 1);
    Head.Dst = Case.Dst;
    IP4_DELIVERY Datagram = {&Head, Case.Cast, Case.IcmpError, Case.Quoted, Case.Unnumbered};
    EXPECT_EQ (Ip4ChildAccepts (&Case.Config, Joined, 2, &Datagram) != FALSE, Case.Takes) << Case.What;
  }
}

}  // namespace

namespace {

class Ip4DeliverPackets : public testing::Test {
 protected:
  // The count of live pool blocks must be the same after each test, so a packet that is not
  // released, on a failure path too, shows up here.
  void SetUp () override { Start = netlib_test::LivePoolBlocks (); }
  void TearDown () override { EXPECT_EQ (netlib_test::LivePoolBlocks (), Start); }
  // A received datagram as the input path leaves it: header trimmed off.
  NET_PACKET *Received (size_t Payload, std::vector<UINT8> *Header) {
    ip4_test::Datagram D;
    // Four option bytes make the header 20 + 4 = 24 bytes, the length the tests pass as HeadLen
    // and compare against.
    D.Options = {0x94, 4, 0, 0};
    D.Payload = ip4_test::Pattern (Payload);
    std::vector<UINT8> Bytes = D.Bytes ();
    *Header = std::vector<UINT8> (Bytes.begin (), Bytes.begin () + 24);
    NET_PACKET *Packet = ip4_test::PacketOf (Bytes);
    IP4_HEAD Head;
    const UINT8 *Options;
    UINT32 OptionLen;
    // This call moves the packet into the state the tests need: the payload alone is counted in
    // TotalSize, while Ip.Ip4 still points at the header.
    EXPECT_EQ (Ip4ParseHeader (Packet, FALSE, &Head, &Options, &OptionLen), IP4_REFUSAL::None);
    return Packet;
  }
  long Start = 0;
};

TEST_F (Ip4DeliverPackets, ARawChildsHeaderNeverReachesTheNextChild) {
  std::vector<UINT8> Header;
  NET_PACKET *Packet = Received (100, &Header);
  // The header pointer leads into the packet being cloned. That works because the raw child gets
  // its own copy of the data, and the header is written into that copy.
  NET_PACKET *Raw = Ip4ChildClone (Packet, TRUE, (const UINT8 *) Packet->Ip.Ip4, 24);
  NET_PACKET *Plain = Ip4ChildClone (Packet, FALSE, (const UINT8 *) Packet->Ip.Ip4, 24);
  ASSERT_NE (Raw, nullptr);
  ASSERT_NE (Plain, nullptr);
  std::vector<UINT8> Whole = Header;
  std::vector<UINT8> Payload = ip4_test::Pattern (100);
  Whole.insert (Whole.end (), Payload.begin (), Payload.end ());
  // The raw child sees 24 + 100 = 124 bytes; the plain clone and the source packet must still show
  // 100.
  EXPECT_EQ (ip4_test::BytesOf (Raw), Whole);
  EXPECT_EQ (ip4_test::BytesOf (Plain), Payload);
  EXPECT_EQ (ip4_test::BytesOf (Packet), Payload);
  NetPacketRelease (Raw);
  NetPacketRelease (Plain);
  NetPacketRelease (Packet);
}

TEST_F (Ip4DeliverPackets, TwoChildrenTakeADatagramWithoutPayload) {
  std::vector<UINT8> Header;
  NET_PACKET *Packet = Received (0, &Header);
  ASSERT_EQ (Packet->TotalSize, 0u);
  NET_PACKET *First = Ip4ChildClone (Packet, FALSE, nullptr, 0);
  NET_PACKET *Second = Ip4ChildClone (Packet, FALSE, nullptr, 0);
  // Dropping the source first, as Ip4DispatchToChildren does, leaves just the two clones sharing
  // the data.
  NetPacketRelease (Packet);
  // The first still shares the data with the second: a copy, header kept.
  NET_PACKET *One = Ip4DeliveryPacket (First, FALSE);
  ASSERT_NE (One, nullptr);
  EXPECT_EQ (One->TotalSize, 0u);
  EXPECT_EQ (std::vector<UINT8> ((UINT8 *) One->Ip.Ip4, (UINT8 *) One->Ip.Ip4 + 24), Header);
  // The second is alone now and goes as it is.
  NET_PACKET *Two = Ip4DeliveryPacket (Second, FALSE);
  EXPECT_EQ (Two, Second);
  // The temporary clone shares its data with Two, which forces the copying path. Ip4DeliveryPacket
  // releases that clone itself, so the test keeps no pointer to it.
  NET_PACKET *Raw = Ip4DeliveryPacket (NetPacketClone (Two), TRUE);
  ASSERT_NE (Raw, nullptr);
  EXPECT_EQ (Raw->TotalSize, 0u);
  NetPacketRelease (Raw);
  NetPacketRelease (One);
  NetPacketRelease (Two);
}

TEST_F (Ip4DeliverPackets, WithoutMemoryThePendingPacketStays) {
  std::vector<UINT8> Header;
  NET_PACKET *Packet = Received (64, &Header);
  // The clone has to share data with Packet: an unshared packet would be returned as it is,
  // without an allocation that could fail.
  NET_PACKET *Clone = NetPacketClone (Packet);
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (Ip4DeliveryPacket (Clone, FALSE), nullptr);
  EXPECT_EQ (Ip4ChildClone (Packet, TRUE, Header.data (), 24), nullptr);
  netlib_test::FailPoolAfter (-1);
  // After the failure the caller still owns the pending packet and its payload is intact, which is
  // what lets Ip4ChildDeliver queue it again.
  EXPECT_EQ (ip4_test::BytesOf (Clone), ip4_test::Pattern (64));
  NetPacketRelease (Clone);
  NetPacketRelease (Packet);
}

}  // namespace
