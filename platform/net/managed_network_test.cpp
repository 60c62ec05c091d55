// Managed-network children over two emulated adapters on an in-memory
// wire: delivery to every child whose ethertype and cast settings take a
// frame, multicast groups and the adapter's filters, header building and
// padding, the bounded receive-buffer pool and its recycle events,
// synchronous cancel, deferred calls at the end of Poll and background
// polling on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/net/link.h"
#include "platform/net/managed_network.h"
#include "platform/net/nic.h"
#include "protocol/deferred_call.h"

namespace {

using platform::Frame;

const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x01, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x01, 0x0B};
const std::vector<uint8_t> kBroadcast (6, 0xFF);
// 0x33 is odd, so both 33:33 addresses are groups. The tests that join just this one use the next
// as a group the child must not hear.
const std::vector<uint8_t> kGroup = {0x33, 0x33, 0x00, 0x00, 0x00, 0x16};
const std::vector<uint8_t> kOtherGroup = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
const std::vector<uint8_t> kOther = {0x02, 0x00, 0x5E, 0x00, 0x01, 0x0C};

// Keyed by token, with a list of statuses and not just the last, so a token completed twice shows
// up as two entries. It is global because the notify function has no fixture, and SetUp empties
// it.
std::map<void *, std::vector<EFI_STATUS>> gCompleted;
VOID EFIAPI Completed (EFI_EVENT, VOID *Context) {
  // The status is read while the event is being signalled, so a token signalled before its status
  // was set would record the wrong value.
  auto *Token = static_cast<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> (Context);
  gCompleted[Token].push_back (Token->Status);
}

// The tables and tests fill this by position: type, unicast, multicast, broadcast, promiscuous.
// Type 0 takes any ethertype.
struct ChildSetup {
  UINT16 Type;
  bool Unicast, Multicast, Broadcast, Promiscuous;
};

// Neither adapter is started here: configuring the first child on one does that, so the tests
// cover that path as well. A puts frames on the wire and B's children receive them, except in the
// transmit test, where the child is on A.
class ManagedNetwork : public testing::Test {
 protected:
  void SetUp () override {
    gCompleted.clear ();
    dxe::Reset ();
    Fw = &dxe::Current ();
    Bs = &Fw->BootServices;
    std::tie (A, B) = platform::AddWiredPair (*Fw, kMacA, kMacB, 64);
  }
  void TearDown () override {
    // The events carry the token's address as context, so they are closed here, before Owned frees
    // the tokens with the fixture.
    for (auto *Token : Tokens) Bs->CloseEvent (Token->Event);
  }
  EFI_MANAGED_NETWORK_PROTOCOL *Child (platform::Nic &N, const ChildSetup &S, bool Background = false) {
    // The null handle asks the binding for a new one, on which the child's protocol is then looked
    // up.
    EFI_SERVICE_BINDING_PROTOCOL *Binding = N.ManagedNetworkBinding ();
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ (Binding->CreateChild (Binding, &Handle), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
    EXPECT_EQ (Bs->HandleProtocol (Handle, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = S.Type;
    Config.EnableUnicastReceive = S.Unicast;
    Config.EnableMulticastReceive = S.Multicast;
    Config.EnableBroadcastReceive = S.Broadcast;
    Config.EnablePromiscuousReceive = S.Promiscuous;
    // Background polling is off unless a test asks for it, so frames reach a child when the test
    // calls Poll and not because the clock moved.
    Config.DisableBackgroundPolling = !Background;
    EXPECT_EQ (Mnp->Configure (Mnp, &Config), EFI_SUCCESS);
    return Mnp;
  }
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *NewToken () {
    // The token is on the heap because its address is the event's context and the key in
    // gCompleted, and must not change as more tokens are added.
    auto *Token = new EFI_MANAGED_NETWORK_COMPLETION_TOKEN{};
    EXPECT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Completed, Token, &Token->Event), EFI_SUCCESS);
    Tokens.push_back (Token);
    Owned.emplace_back (Token);
    return Token;
  }
  // A frame from A on the wire, with a built header.
  void SendFromA (const std::vector<uint8_t> &To, UINT16 Type, size_t Payload = 46) {
    Frame Out (14 + Payload, 0x77);
    std::memcpy (Out.data (), To.data (), 6);
    std::memcpy (Out.data () + 6, kMacA.data (), 6);
    Out[12] = (uint8_t) (Type >> 8);
    Out[13] = (uint8_t) Type;
    // The frame goes straight onto the wire, past A's Simple Network, so A needn't be initialized
    // and its Sent list doesn't grow. With the default payload it has 14 + 46 = 60 bytes.
    A->Wire->Send (Out);
  }
  dxe::Firmware *Fw = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  platform::Nic *A = nullptr, *B = nullptr;
  std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Tokens;
  std::vector<std::unique_ptr<EFI_MANAGED_NETWORK_COMPLETION_TOKEN>> Owned;
};

// Five children share adapter B and six frames are sent one by one. A frame may go to several
// children, each with its own token and buffer: the first goes to the IPv4, the every-type and the
// promiscuous child.
TEST_F (ManagedNetwork, EveryChildWhoseFiltersTakeAFrameGetsIt) {
  struct Row {
    const char *Note;
    ChildSetup Setup;
    bool Gets[6];  // IPv4 to us, ARP broadcast, IPv4 broadcast, IPv6 to our group, IPv6 to another group, IPv4 to another MAC
  };
  const Row kRows[] = {
    {"IPv4 unicast and broadcast", {0x0800, true, false, true, false}, {true, false, true, false, false, false}},
    {"every type, unicast only", {0, true, false, false, false}, {true, false, false, false, false, false}},
    {"ARP broadcast", {0x0806, false, false, true, false}, {false, true, false, false, false, false}},
    {"IPv6 with a group", {0x86DD, true, true, false, false}, {false, false, false, true, false, false}},
    {"promiscuous", {0, false, false, false, true}, {true, true, true, true, true, true}},
  };
  std::vector<EFI_MANAGED_NETWORK_PROTOCOL *> Children;
  std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Waiting;
  for (const Row &R : kRows) {
    Children.push_back (Child (*B, R.Setup));
    if (R.Setup.Multicast) {
      EFI_MAC_ADDRESS Group{};
      std::memcpy (Group.Addr, kGroup.data (), 6);
      // Groups can be joined just after Configure, since an unconfigured child gets
      // EFI_NOT_STARTED; the join also updates the adapter's filters.
      ASSERT_EQ (Children.back ()->Groups (Children.back (), TRUE, &Group), EFI_SUCCESS);
    }
  }
  struct Sent {
    const std::vector<uint8_t> *To;
    UINT16 Type;
  } kFrames[] = {{&kMacB, 0x0800}, {&kBroadcast, 0x0806}, {&kBroadcast, 0x0800},
                 {&kGroup, 0x86DD}, {&kOtherGroup, 0x86DD}, {&kOther, 0x0800}};
  for (int Frame = 0; Frame < 6; Frame++) {
    SCOPED_TRACE (Frame);
    std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Posted;
    for (auto *Mnp : Children) {
      // Each child gets a fresh token for each frame, so an entry in gCompleted can stem from this
      // frame alone.
      Posted.push_back (NewToken ());
      ASSERT_EQ (Mnp->Receive (Mnp, Posted.back ()), EFI_SUCCESS);
    }
    SendFromA (*kFrames[Frame].To, kFrames[Frame].Type);
    // Polling through one child reads the shared adapter and serves its other children as well, so
    // one call is enough.
    ASSERT_EQ (Children[0]->Poll (Children[0]), EFI_SUCCESS);
    for (size_t Index = 0; Index < Children.size (); Index++) {
      SCOPED_TRACE (kRows[Index].Note);
      EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Posted[Index];
      bool Got = gCompleted.count (Token) != 0;
      EXPECT_EQ (Got, kRows[Index].Gets[Frame]);
      if (Got) {
        // One entry means one completion, even though the children share the adapter and a poll.
        EXPECT_EQ (gCompleted[Token], std::vector<EFI_STATUS>{EFI_SUCCESS});
        EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token->Packet.RxData;
        EXPECT_EQ (Rx->ProtocolType, kFrames[Frame].Type);
        EXPECT_EQ (Rx->HeaderLength, 14u);
        // The 60-byte frame less its 14-byte header.
        EXPECT_EQ (Rx->DataLength, 46u);
        EXPECT_EQ (Rx->BroadcastFlag, kFrames[Frame].To == &kBroadcast);
        EXPECT_EQ (std::memcmp (Rx->SourceAddress, kMacA.data (), 6), 0);
        // Giving the buffer back keeps the pool from running out over the six frames.
        Bs->SignalEvent (Rx->RecycleEvent);
      } else {
        // A token that got nothing is still queued; left there it would take a later frame in
        // place of that round's own token. That Cancel finds it also shows it wasn't completed.
        ASSERT_EQ (Children[Index]->Cancel (Children[Index], Token), EFI_SUCCESS);
      }
    }
  }
  EXPECT_EQ (platform::mnp::BuffersOut (*B), 0u) << "every buffer recycled";
  // The adapter's filters are what the children asked for together.
  EXPECT_EQ (B->Mode.ReceiveFilterSetting & 0x0F, (UINT32) (EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                                                           EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS));
  // One child joined one group, so the adapter's list has one entry; the group bit alone doesn't
  // add any.
  EXPECT_EQ (B->Mode.MCastFilterCount, 1u);
}

TEST_F (ManagedNetwork, GroupRulesAndMulticastAddresses) {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*B, {0x86DD, true, true, false, false});
  EFI_MAC_ADDRESS Group{}, Unicast{}, Other{};
  std::memcpy (Group.Addr, kGroup.data (), 6);
  std::memcpy (Unicast.Addr, kOther.data (), 6);
  std::memcpy (Other.Addr, kOtherGroup.data (), 6);
  // The steps build on each other: a second join of the same group is refused, a unicast or null
  // address can't be joined, and a group that wasn't joined can't be left.
  EXPECT_EQ (Mnp->Groups (Mnp, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ (Mnp->Groups (Mnp, TRUE, &Group), EFI_ALREADY_STARTED);
  EXPECT_EQ (Mnp->Groups (Mnp, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Mnp->Groups (Mnp, TRUE, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (Mnp->Groups (Mnp, FALSE, &Other), EFI_NOT_FOUND);
  EXPECT_EQ (Mnp->Groups (Mnp, TRUE, &Other), EFI_SUCCESS);
  EXPECT_EQ (B->Mode.MCastFilterCount, 2u);
  // Null leaves both groups at once, so the adapter's count falls from 2 to 0 and a second try
  // finds nothing to leave.
  EXPECT_EQ (Mnp->Groups (Mnp, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (B->Mode.MCastFilterCount, 0u);
  EXPECT_EQ (Mnp->Groups (Mnp, FALSE, nullptr), EFI_NOT_FOUND);
  EFI_MANAGED_NETWORK_PROTOCOL *NoMulticast = Child (*B, {0x0800, true, false, false, false});
  // The address is a valid group; it is refused because this child was configured without
  // multicast.
  EXPECT_EQ (NoMulticast->Groups (NoMulticast, TRUE, &Group), EFI_INVALID_PARAMETER);

  EFI_IP_ADDRESS Ip{};
  EFI_MAC_ADDRESS Mac{};
  // 129 is 0x81 and loses its top bit, so the expected fourth byte is 0x01.
  Ip.v4 = {{224, 129, 2, 3}};
  ASSERT_EQ (Mnp->McastIpToMac (Mnp, FALSE, &Ip, &Mac), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Mac.Addr, Mac.Addr + 6), (std::vector<uint8_t>{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}));
  Ip = {};
  Ip.v6.Addr[0] = 0xFF;
  Ip.v6.Addr[1] = 0x02;
  // Bytes 12 to 15 of the address are FF 00 00 09, which become the last four bytes of the MAC.
  Ip.v6.Addr[12] = 0xFF;
  Ip.v6.Addr[15] = 0x09;
  ASSERT_EQ (Mnp->McastIpToMac (Mnp, TRUE, &Ip, &Mac), EFI_SUCCESS);
  EXPECT_EQ (std::vector<uint8_t> (Mac.Addr, Mac.Addr + 6), (std::vector<uint8_t>{0x33, 0x33, 0xFF, 0x00, 0x00, 0x09}));
  // The first byte, 192, lies outside 224 to 239, so there is no multicast address to derive.
  Ip.v4 = {{192, 0, 2, 1}};
  EXPECT_EQ (Mnp->McastIpToMac (Mnp, FALSE, &Ip, &Mac), EFI_INVALID_PARAMETER);
}

TEST_F (ManagedNetwork, TransmitBuildsTheHeaderPadsTo60AndCompletesAtOnce) {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*A, {0x0806, true, false, true, false});
  // 28 bytes is the size of an ARP packet for IPv4. With the header it makes 42, so byte 14 of the
  // frame is the first payload byte and byte 59 is padding.
  uint8_t Payload[28] = {1, 2, 3};
  EFI_MAC_ADDRESS To{};
  std::memcpy (To.Addr, kBroadcast.data (), 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  // SourceAddress stays null, so bytes 6 to 11 of the frame must be A's own address.
  Tx.DestinationAddress = &To;
  Tx.ProtocolType = 0x0806;
  Tx.DataLength = sizeof (Payload);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof (Payload), 0, Payload};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = NewToken ();
  Token->Packet.TxData = &Tx;
  ASSERT_EQ (Mnp->Transmit (Mnp, Token), EFI_SUCCESS);
  EXPECT_EQ (gCompleted[Token], std::vector<EFI_STATUS>{EFI_SUCCESS}) << "completed before Transmit returned";
  ASSERT_EQ (A->Sent.size (), 1u);
  const Frame &Out = A->Sent[0];
  EXPECT_EQ (Out.size (), 60u) << "padded to the Ethernet minimum";
  EXPECT_EQ (Frame (Out.begin (), Out.begin () + 6), kBroadcast);
  EXPECT_EQ (Frame (Out.begin () + 6, Out.begin () + 12), kMacA);
  EXPECT_EQ (Out[12], 0x08);
  EXPECT_EQ (Out[13], 0x06);
  EXPECT_EQ (Out[14], 1);
  EXPECT_EQ (Out[59], 0);

  struct Row {
    const char *Note;
    UINT32 DataLength;
    UINT16 HeaderLength, FragmentCount;
    bool Destination;
    EFI_STATUS Status;
  };
  // The fragment stays 28 bytes long. 27 disagrees with it, while 14 of data and 14 of header add
  // up to it. That last row needs no destination, because the caller's header already has one.
  const Row kRows[] = {
    {"lengths that disagree", 27, 0, 1, true, EFI_INVALID_PARAMETER},
    {"no fragments", 28, 0, 0, true, EFI_INVALID_PARAMETER},
    {"no destination for a built header", 28, 0, 1, false, EFI_INVALID_PARAMETER},
    {"a header length other than 14", 14, 14 + 1, 1, true, EFI_INVALID_PARAMETER},
    {"a caller's header", 14, 14, 1, false, EFI_SUCCESS},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    // Each row sets all four varying fields, so nothing carries over from the row before.
    Tx.DataLength = R.DataLength;
    Tx.HeaderLength = R.HeaderLength;
    Tx.FragmentCount = R.FragmentCount;
    Tx.DestinationAddress = R.Destination ? &To : nullptr;
    EXPECT_EQ (Mnp->Transmit (Mnp, Token), R.Status);
  }
}

TEST_F (ManagedNetwork, ReceiveBuffersAreBoundedAndComeBackThroughRecycle) {
  // Set before the first frame arrives, since the limit is checked when the pool would grow.
  B->ReceiveBufferLimit = 2;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*B, {0, true, false, false, false});
  std::vector<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> Posted;
  for (int Index = 0; Index < 3; Index++) {
    Posted.push_back (NewToken ());
    ASSERT_EQ (Mnp->Receive (Mnp, Posted.back ()), EFI_SUCCESS);
  }
  // The token is refused because it is still in the queue, where it stays unaffected.
  EXPECT_EQ (Mnp->Receive (Mnp, Posted.back ()), EFI_ACCESS_DENIED) << "a token already queued";
  // Three frames meet three tokens but two buffers: the first two are delivered, the third frame
  // is dropped, and the third token goes on waiting.
  for (int Index = 0; Index < 3; Index++) SendFromA (kMacB, 0x0800);
  ASSERT_EQ (Mnp->Poll (Mnp), EFI_SUCCESS);
  EXPECT_EQ (gCompleted.size (), 2u) << "two buffers in the pool";
  EXPECT_EQ (B->FramesDropped, 1u);
  EXPECT_EQ (platform::mnp::BuffersOut (*B), 2u);
  // A recycled buffer serves the next frame.
  Bs->SignalEvent (Posted[0]->Packet.RxData->RecycleEvent);
  EXPECT_EQ (platform::mnp::BuffersOut (*B), 1u);
  SendFromA (kMacB, 0x0800);
  ASSERT_EQ (Mnp->Poll (Mnp), EFI_SUCCESS);
  // The token left over from the first round takes this frame, in the buffer that was just
  // recycled.
  EXPECT_EQ (gCompleted.count (Posted[2]), 1u);
  // Frames that come while no token waits are held, boundedly.
  B->WaitingLimit = 2;
  // No token is queued now, so the child holds two of the five frames and drops the rest.
  for (int Index = 0; Index < 5; Index++) SendFromA (kMacB, 0x0800);
  ASSERT_EQ (Mnp->Poll (Mnp), EFI_SUCCESS);
  EXPECT_EQ (B->Children[0]->Waiting.size (), 2u);
  // Frees the pool, without which the next token would find no buffer. The first and third token
  // share one buffer by now; signalling its event twice just marks it free again.
  for (auto *Token : Posted) Bs->SignalEvent (Token->Packet.RxData->RecycleEvent);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Late = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, Late), EFI_SUCCESS);
  EXPECT_EQ (gCompleted.count (Late), 1u) << "a held frame goes to the next token at once";
}

TEST_F (ManagedNetwork, CancelAndResetCompleteTokensWithAbortedAtOnce) {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*B, {0, true, false, false, false});
  auto *First = NewToken (), *Second = NewToken (), *Third = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, First), EFI_SUCCESS);
  ASSERT_EQ (Mnp->Receive (Mnp, Second), EFI_SUCCESS);
  ASSERT_EQ (Mnp->Receive (Mnp, Third), EFI_SUCCESS);
  EXPECT_EQ (Mnp->Cancel (Mnp, First), EFI_SUCCESS);
  EXPECT_EQ (gCompleted[First], std::vector<EFI_STATUS>{EFI_ABORTED});
  // The token left the queue when it was cancelled, so it can't be completed a second time.
  EXPECT_EQ (Mnp->Cancel (Mnp, First), EFI_NOT_FOUND);
  EXPECT_EQ (Mnp->Cancel (Mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ (gCompleted[Second], std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ (gCompleted[Third], std::vector<EFI_STATUS>{EFI_ABORTED});
  auto *Fourth = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, Fourth), EFI_SUCCESS);
  // Resetting the child ends the queued token as Cancel does, and then Receive and Poll are
  // refused until it is configured again.
  ASSERT_EQ (Mnp->Configure (Mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ (gCompleted[Fourth], std::vector<EFI_STATUS>{EFI_ABORTED});
  EXPECT_EQ (Mnp->Receive (Mnp, Fourth), EFI_NOT_STARTED);
  EXPECT_EQ (Mnp->Poll (Mnp), EFI_NOT_STARTED);
}

// Counts runs of the deferred call; the test sets it to 0 first, as SetUp doesn't.
int gDeferred = 0;
VOID EFIAPI DeferredWork (VOID *) { gDeferred++; }

TEST_F (ManagedNetwork, PollEndsWithTheDeferredCallsAndTheTimerPollsInTheBackground) {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*B, {0, true, false, false, false}, true);
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  ASSERT_EQ (Bs->LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Calls), EFI_SUCCESS);
  gDeferred = 0;
  ASSERT_EQ (Calls->QueueCall (Calls, TPL_CALLBACK, DeferredWork, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Mnp->Poll (Mnp), EFI_SUCCESS);
  // The call was just queued, not run; exactly one run shows that Poll dispatched it.
  EXPECT_EQ (gDeferred, 1);

  auto *Token = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, Token), EFI_SUCCESS);
  SendFromA (kMacB, 0x0800);
  // The frame is on the wire, but nothing has polled the adapter and the clock hasn't moved, so
  // the token must still be waiting.
  EXPECT_EQ (gCompleted.count (Token), 0u);
  // The clock counts nanoseconds, so this is 20 ms, two periods of the 10 ms timer.
  Fw->Advance (20 * 1000000ull);
  EXPECT_EQ (gCompleted.count (Token), 1u) << "the background timer polled the adapter";
  Bs->SignalEvent (Token->Packet.RxData->RecycleEvent);
  ASSERT_EQ (Mnp->Configure (Mnp, nullptr), EFI_SUCCESS);
  // This was the one child that wanted the timer, so its reset closes it.
  EXPECT_EQ (B->PollTimer, nullptr) << "no configured child wants background polling";
}

}  // namespace

namespace {

// A held frame lives for the child's queue time-out and is dropped after
// it; a delivered one carries the time it arrived, not the time it was
// received.
TEST_F (ManagedNetwork, HeldFramesTimeOutAndDeliveriesCarryTheirArrivalTime) {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Child (*B, {0x0800, true, false, false, false}, true);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  // The child's own settings are read back so that just the time-out changes and background
  // polling stays on.
  ASSERT_EQ (Mnp->GetModeData (Mnp, &Config, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Mnp->Configure (Mnp, nullptr), EFI_SUCCESS);
  Config.ReceivedQueueTimeoutValue = 500000;  // half a second
  ASSERT_EQ (Mnp->Configure (Mnp, &Config), EFI_SUCCESS);
  constexpr uint64_t kMs = 1000000;
  Fw->Advance (3000 * kMs);  // a clock that is not at its start
  EFI_TIME Sent = dxe::WallClock (*Fw);
  SendFromA (kMacB, 0x0800);
  Fw->Advance (20 * kMs);  // polled in the background and held
  ASSERT_EQ (B->Children[0]->Waiting.size (), 1u);
  // Well past the half second. The timer keeps polling on the way, and those polls drop the frame
  // before a token is posted.
  Fw->Advance (2000 * kMs);
  auto *Token = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, Token), EFI_SUCCESS);
  EXPECT_EQ (gCompleted.count (Token), 0u) << "dropped after half a second";
  EXPECT_EQ (B->FramesDropped, 1u);

  // Without a limit a held frame waits for a token and is delivered with
  // its arrival time.
  ASSERT_EQ (Mnp->Cancel (Mnp, Token), EFI_SUCCESS);
  Config.ReceivedQueueTimeoutValue = 0;
  ASSERT_EQ (Mnp->Configure (Mnp, nullptr), EFI_SUCCESS);
  ASSERT_EQ (Mnp->Configure (Mnp, &Config), EFI_SUCCESS);
  // Taken just before sending, as the lower bound for the timestamp.
  Sent = dxe::WallClock (*Fw);
  SendFromA (kMacB, 0x0800);
  Fw->Advance (20 * kMs);
  Fw->Advance (5000 * kMs);
  ASSERT_EQ (B->Children[0]->Waiting.size (), 1u) << "kept without a limit";
  auto *Late = NewToken ();
  ASSERT_EQ (Mnp->Receive (Mnp, Late), EFI_SUCCESS);
  ASSERT_EQ (gCompleted.count (Late), 1u);
  const EFI_TIME &Stamp = Late->Packet.RxData->Timestamp;
  // Seconds since midnight, so the two times compare as plain numbers across a change of minute or
  // hour.
  int StampSeconds = Stamp.Hour * 3600 + Stamp.Minute * 60 + Stamp.Second;
  int SentSeconds = Sent.Hour * 3600 + Sent.Minute * 60 + Sent.Second;
  // The frame is read by a timer poll within some 10 ms of being sent, which can still cross into
  // the next second, so a difference of 1 is allowed. A stamp made on delivery would be about 5
  // off.
  EXPECT_LE (StampSeconds - SentSeconds, 1) << "stamped on arrival, 5 s before it was received";
  EXPECT_GE (StampSeconds, SentSeconds);
}

}  // namespace
