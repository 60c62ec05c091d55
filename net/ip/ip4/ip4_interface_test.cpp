// Casts of received datagrams on the interfaces: own address, broadcasts,
// sources that are broadcasts, the limited broadcast, groups, promiscuous
// links, unnumbered interfaces and /31 links.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/lists/lists.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_interface.h"

namespace {

using ip4_test::Ip;

// Fixture that builds a list of interfaces without any link below them and casts addresses against
// it. Add must run before Cast, as an empty list can match no interface.
class Ip4Interface : public testing::Test {
 protected:
  void SetUp () override { ListHeadInit (&List); }
  // Returns a reference into the fixture, so a test can change the interface after it was linked.
  IP4_LINK_INTERFACE &Add (UINT32 Address, UINT32 Mask) {
    Interfaces.push_back (std::make_unique<IP4_LINK_INTERFACE> ());
    IP4_LINK_INTERFACE &If = *Interfaces.back ();
    If.Signature = IP4_INTERFACE_SIGNATURE;
    Ip4InterfaceSetAddressFields (&If, Address, Mask);
    If.Configured = TRUE;
    ListInsertAtTail (&List, &If.Link);
    return If;
  }
  INTN Cast (UINT32 Dst, UINT32 Src, bool Promiscuous = false) {
    return Ip4HostCast (&List, Dst, Src, Promiscuous,
                        [] (VOID *, UINT32 Group) -> BOOLEAN { return Group == Ip (239, 1, 1, 1); }, nullptr);
  }
  LIST_ENTRY List;
  // The list links point into the records, so each has its own allocation and stays put when the
  // vector grows.
  std::vector<std::unique_ptr<IP4_LINK_INTERFACE>> Interfaces;
};

TEST_F (Ip4Interface, CastTable) {
  Add (Ip (192, 0, 2, 2), 0xFFFFFF00);
  Add (Ip (198, 51, 100, 2), 0xFFFFFFFE);
  const UINT32 Peer = Ip (192, 0, 2, 1);
  struct {
    const char *What;
    UINT32 Dst, Src;
    bool Promiscuous;
    INTN Expected;
  } const Cases[] = {
    {"own address", Ip (192, 0, 2, 2), Peer, false, IP4_LOCAL_HOST},
    {"subnet broadcast", Ip (192, 0, 2, 255), Peer, false, IP4_SUBNET_BROADCAST},
    {"limited broadcast from the subnet", 0xFFFFFFFF, Peer, false, IP4_LOCAL_BROADCAST},
    {"limited broadcast from elsewhere", 0xFFFFFFFF, Ip (203, 0, 113, 1), false, 0},
    {"a joined group", Ip (239, 1, 1, 1), Peer, false, IP4_MULTICAST},
    {"a group not joined", Ip (239, 1, 1, 2), Peer, false, 0},
    {"another host", Ip (192, 0, 2, 9), Peer, false, 0},
    {"another host on a promiscuous link", Ip (192, 0, 2, 9), Peer, true, IP4_PROMISCUOUS},
    {"own address from the subnet broadcast", Ip (192, 0, 2, 2), Ip (192, 0, 2, 255), false, 0},
    {"the /31 peer is no broadcast", Ip (198, 51, 100, 2), Ip (198, 51, 100, 3), false, IP4_LOCAL_HOST},
    {"the /31 peer's own address", Ip (198, 51, 100, 3), Ip (198, 51, 100, 2), false, 0},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ (Cast (Case.Dst, Case.Src, Case.Promiscuous), Case.Expected) << Case.What;
  }
}

TEST_F (Ip4Interface, AnUnnumberedInterfaceTakesTheLimitedBroadcastForDhcp) {
  // The stored broadcast is 0 OR NOT 0, which is 0xFFFFFFFF, so the limited broadcast matches in
  // the first loop and comes back as a subnet broadcast.
  IP4_LINK_INTERFACE &If = Add (0, 0);
  EXPECT_EQ (Cast (0xFFFFFFFF, Ip (192, 0, 2, 1)), IP4_SUBNET_BROADCAST);
  EXPECT_EQ (Cast (Ip (192, 0, 2, 2), Ip (192, 0, 2, 1)), 0);
  // Clearing the flag alone must hide the interface, though its address fields still match.
  If.Configured = FALSE;
  EXPECT_EQ (Cast (0xFFFFFFFF, Ip (192, 0, 2, 1)), 0);
}

}  // namespace
