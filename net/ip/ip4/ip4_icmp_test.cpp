// ICMP: the class table, the checks in order, quoted headers of errors, and
// echo replies (answered only for the driver's own address).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_icmp.h"
#include "net/ip/ip4/ip4_interface.h"
#include "net/ip/ip4/ip4_route.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

using ip4_test::Ip;

// Tests the message check, the echo reply and the redirect rules on byte vectors built by hand.
// Message lays out a header and body with a right, absent or damaged checksum; Check copies the
// bytes into a packet, runs Ip4IcmpCheck and releases the packet. The Ip4Icmp fixture compares the
// live pool blocks before and after a test, so a packet or reply left unreleased fails it. The
// redirect test stands apart from the fixture and sets up an interface and a route table of its
// own.
std::vector<UINT8> Message (UINT8 Type, UINT8 Code, std::vector<UINT8> Body, bool Sum = true, bool Bad = false) {
  std::vector<UINT8> Out = {Type, Code, 0, 0};
  Out.insert (Out.end (), Body.begin (), Body.end ());
  if (Sum) {
    UINT16 Value = (UINT16) ~NetChecksumBlock (Out.data (), (UINT32) Out.size ());
    if (Bad) {
      // Changes one bit after the sum is taken, so the field no longer matches the bytes.
      Value ^= 0x10;
    }
    memcpy (&Out[2], &Value, 2);
  }
  return Out;
}

IP4_ICMP_REFUSAL Check (const std::vector<UINT8> &Bytes, IP4_ICMP_CLASS *Class = nullptr,
                        IP4_ICMP_ERROR_HEAD *Error = nullptr) {
  NET_PACKET *Packet = ip4_test::PacketOf (Bytes);
  UINT8 Type;
  // Ip4IcmpCheck leaves the class unwritten when it refuses early, so Got needs a value of its
  // own.
  IP4_ICMP_CLASS Got = IP4_ICMP_CLASS::Invalid;
  IP4_ICMP_REFUSAL Why = Ip4IcmpCheck (Packet, &Type, &Got, Error);
  if (Class != nullptr) {
    *Class = Got;
  }
  NetPacketRelease (Packet);
  return Why;
}

class Ip4Icmp : public testing::Test {
 protected:
  void SetUp () override { Start = netlib_test::LivePoolBlocks (); }
  void TearDown () override { EXPECT_EQ (netlib_test::LivePoolBlocks (), Start); }
  long Start = 0;
};

TEST_F (Ip4Icmp, ChecksInOrder) {
  std::vector<UINT8> Echo = Message (8, 0, ip4_test::Pattern (56));
  IP4_ICMP_CLASS Class;
  EXPECT_EQ (Check (Echo, &Class), IP4_ICMP_REFUSAL::None);
  EXPECT_EQ (Class, IP4_ICMP_CLASS::Query);
  EXPECT_EQ (Check (Message (8, 0, ip4_test::Pattern (56), false)), IP4_ICMP_REFUSAL::None);  // sum 0: not tested
  EXPECT_EQ (Check (Message (8, 0, ip4_test::Pattern (56), true, true)), IP4_ICMP_REFUSAL::BadChecksum);
  EXPECT_EQ (Check (Message (13, 0, std::vector<UINT8> (16))), IP4_ICMP_REFUSAL::None);  // timestamp: for children
  // Type 14 lies within the table but has class invalid, while 17 is one past its end; both carry
  // a right checksum, so the type alone decides.
  EXPECT_EQ (Check (Message (14, 0, std::vector<UINT8> (16))), IP4_ICMP_REFUSAL::InvalidType);
  EXPECT_EQ (Check (Message (17, 0, {})), IP4_ICMP_REFUSAL::UnknownType);
  EXPECT_EQ (Check ({8, 0, 0}), IP4_ICMP_REFUSAL::TooShort);
  // 4 + 23 bytes make 27, one short of the 28 an error needs.
  EXPECT_EQ (Check (Message (3, 3, std::vector<UINT8> (23))), IP4_ICMP_REFUSAL::TooShort);
}

TEST_F (Ip4Icmp, AnErrorQuotesTheDatagramThatCausedIt) {
  ip4_test::Datagram Quoted;
  Quoted.Src = Ip (192, 0, 2, 2);
  Quoted.Dst = Ip (198, 51, 100, 9);
  Quoted.Protocol = 6;
  std::vector<UINT8> Body = {192, 0, 2, 254};  // a redirect's gateway
  std::vector<UINT8> Header = Quoted.Bytes ();
  // Quotes the 20 header bytes, then 8 zero bytes as the start of the quoted data; with the
  // gateway word and the first 4 bytes the message has 36.
  Body.insert (Body.end (), Header.begin (), Header.begin () + 20);
  Body.resize (Body.size () + 8, 0);
  IP4_ICMP_ERROR_HEAD Error{};
  IP4_ICMP_CLASS Class;
  ASSERT_EQ (Check (Message (5, 1, Body), &Class, &Error), IP4_ICMP_REFUSAL::None);
  EXPECT_EQ (Class, IP4_ICMP_CLASS::Error);
  EXPECT_EQ (Error.Code, 1);
  EXPECT_EQ (Error.Fourth, Ip (192, 0, 2, 254));
  EXPECT_EQ (Error.Quoted.Src, Ip (192, 0, 2, 2));
  EXPECT_EQ (Error.Quoted.Dst, Ip (198, 51, 100, 9));
  EXPECT_EQ (Error.Quoted.Protocol, 6);
}

TEST_F (Ip4Icmp, EchoRepliesKeepTheDataAndCarryTheirOwnChecksum) {
  // The second pass uses a request whose checksum field is 0; its reply must have a computed one
  // all the same.
  for (bool Summed : {true, false}) {
    std::vector<UINT8> Request = Message (8, 0, ip4_test::Pattern (1000, 5), Summed);
    NET_PACKET *Packet = ip4_test::PacketOf (Request);
    NET_PACKET *Reply = Ip4IcmpBuildEchoReply (Packet);
    ASSERT_NE (Reply, nullptr);
    std::vector<UINT8> Bytes = ip4_test::BytesOf (Reply);
    EXPECT_EQ (Bytes[0], 0);
    EXPECT_EQ (NetChecksumBlock (Bytes.data (), (UINT32) Bytes.size ()), 0xFFFF);
    // Type and checksum change, so the comparison starts at byte 4.
    EXPECT_EQ (std::vector<UINT8> (Bytes.begin () + 4, Bytes.end ()), ip4_test::Pattern (1000, 5));
    EXPECT_NE (NetPacketClaimSpace (Reply, 60, TRUE), nullptr);  // room for the header
    NetPacketRelease (Reply);
    NetPacketRelease (Packet);
  }
  EXPECT_TRUE (Ip4IcmpAnswersEcho (IP4_LOCAL_HOST));
  for (INTN Cast : {IP4_PROMISCUOUS, IP4_MULTICAST, IP4_LOCAL_BROADCAST, IP4_SUBNET_BROADCAST, IP4_NET_BROADCAST}) {
    EXPECT_FALSE (Ip4IcmpAnswersEcho (Cast)) << Cast;
  }
}

}  // namespace

namespace {

TEST (Ip4IcmpRedirect, OnlyAUsableGatewayFromTheCurrentNextHopChangesTheCache) {
  IP4_LINK_INTERFACE If{};
  If.Signature = IP4_INTERFACE_SIGNATURE;
  Ip4InterfaceSetAddressFields (&If, Ip (192, 0, 2, 2), 0xFFFFFF00);
  If.Configured = TRUE;
  struct {
    UINT32 Gateway;
    bool Usable;
  } const Gateways[] = {
    {Ip (192, 0, 2, 254), true},   {Ip (198, 51, 100, 1), false}, {Ip (192, 0, 2, 2), false},
    {Ip (192, 0, 2, 255), false},  {0, false},                    {Ip (224, 0, 0, 1), false},
  };
  for (const auto &G : Gateways) {
    EXPECT_EQ (Ip4RedirectGatewayUsable (&If, G.Gateway) != FALSE, G.Usable) << std::hex << G.Gateway;
  }

  IP4_ROUTE_SET *Table = Ip4RouteSetCreate ();
  ASSERT_EQ (Ip4RouteAdd (Table, 0, 0, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  IP4_ROUTE_CACHE_RECORD *Cache = Ip4RouteResolve (Table, Ip (203, 0, 113, 7), Ip (192, 0, 2, 2), 0xFFFFFF00, FALSE);
  ASSERT_NE (Cache, nullptr);
  // From a host that is not the next hop: ignored.
  EXPECT_FALSE (Ip4RouteCacheRedirect (Table, Ip (203, 0, 113, 7), Ip (192, 0, 2, 2), Ip (192, 0, 2, 66),
                                      Ip (192, 0, 2, 254)));
  EXPECT_EQ (Cache->NextHop, Ip (192, 0, 2, 1));
  // For a destination never sent to: nothing to change.
  EXPECT_FALSE (Ip4RouteCacheRedirect (Table, Ip (203, 0, 113, 8), Ip (192, 0, 2, 2), Ip (192, 0, 2, 1),
                                      Ip (192, 0, 2, 254)));
  EXPECT_TRUE (Ip4RouteCacheRedirect (Table, Ip (203, 0, 113, 7), Ip (192, 0, 2, 2), Ip (192, 0, 2, 1),
                                     Ip (192, 0, 2, 254)));
  // Cache points at the record the table holds, so the change shows through the pointer obtained
  // earlier.
  EXPECT_EQ (Cache->NextHop, Ip (192, 0, 2, 254));
  // Gives back the reference from Ip4RouteResolve before the table itself goes.
  Ip4RouteCacheRelease (Cache);
  Ip4RouteSetRelease (Table);
}

}  // namespace
