// The DHCPv4 and DHCPv6 stand-ins on an in-memory wire, a test endpoint
// playing the server: every malformed reply is dropped with its named
// reason and a debug line, and the exchange goes on to take the good one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/net/dhcp4.h"
#include "platform/net/dhcp6.h"
#include "platform/net/nic.h"

namespace {

using platform::Frame;

// The two addresses differ in the last byte alone. Ipv6Udp derives A's link-local address from
// kMacA, and the DHCPv6 tests build A's client identifier from it, so changing these bytes carries
// through to those frames.
const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x0D, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x0D, 0x0B};
// One millisecond in the clock's unit: Advance takes nanoseconds, so a 50 ms step is passed as
// 50000000.
constexpr uint64_t kMs = 1000000;

// Writes the high byte first, as network headers need: 0x0800 becomes 08 00.
void Put16 (Frame &F, uint16_t V) {
  F.push_back ((uint8_t) (V >> 8));
  F.push_back ((uint8_t) V);
}

class DhcpWire : public testing::Test {
 protected:
  // The reset comes before Current is read, so that Fw points at the fresh firmware and nothing
  // from an earlier test is left. Derived fixtures must call this first, because Fw, A and B are
  // null until it has run.
  void SetUp () override {
    dxe::Reset ();
    Fw = &dxe::Current ();
    std::tie (A, B) = platform::AddWiredPair (*Fw, kMacA, kMacB, 64);
  }
  // The next frame A sent of the given ethertype, as B sees it.
  Frame NextFrom (uint16_t Type) {
    // Frames of other types met on the way are taken off the queue and discarded, so asking for
    // ARP loses IPv4 frames queued ahead of it. The type is read from bytes 12 and 13, hence the
    // check for a full 14-byte Ethernet header. An empty frame means the queue ran dry.
    Frame F;
    while (B->Wire->Receive (F)) {
      if (F.size () >= 14 && ((F[12] << 8) | F[13]) == Type) return F;
    }
    return {};
  }
  // Builds the Ethernet header with A as destination and B as source. Because it also moves the
  // clock on by 20 ms, the reply has been handled when this returns and the caller can check state
  // at once; tests that measure time have to allow for those 20 ms.
  void SendToA (uint16_t Type, const Frame &Payload) {
    Frame F (kMacA);
    F.insert (F.end (), kMacB.begin (), kMacB.end ());
    Put16 (F, Type);
    F.insert (F.end (), Payload.begin (), Payload.end ());
    B->Wire->Send (F);
    Fw->Advance (20 * kMs);  // the background poll takes it
  }
  // Swapping with an empty string takes the text and clears the log in one step. A call whose
  // result is ignored therefore serves to discard earlier output before an exact comparison.
  std::string Debug () {
    std::string Out;
    Out.swap (machine::Current ().Debug->Output);
    return Out;
  }
  dxe::Firmware *Fw = nullptr;
  platform::Nic *A = nullptr, *B = nullptr;
};

// An IPv4 datagram from 192.0.2.1:67 to port 68 carrying Bootp.
Frame Ipv4Udp (const Frame &Bootp, int TotalAdjust = 0, uint16_t Port = 68) {
  // TotalAdjust changes the IP total length field and nothing else, so the header can disagree
  // with the bytes really sent. For a 250-byte Bootp the total is 28 + 250 = 278, for the 20-byte
  // IP and 8-byte UDP headers, and the UDP length is 258; an adjustment of 100 claims 378.
  Frame F = {0x45, 0};
  Put16 (F, (uint16_t) (28 + Bootp.size () + TotalAdjust));
  F.insert (F.end (), {0, 0, 0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 255, 255, 255, 255, 0, 67});
  Put16 (F, Port);
  Put16 (F, (uint16_t) (8 + Bootp.size ()));
  Put16 (F, 0);
  F.insert (F.end (), Bootp.begin (), Bootp.end ());
  return F;
}

// A BOOTP reply for transaction Xid offering 192.0.2.50 with Options after
// the cookie (empty Cookie: none).
Frame Bootp (const uint8_t *Xid, const Frame &Options, bool Cookie = true) {
  // The fixed BOOTP part is 236 bytes, so the cookie sits at 236 to 239 and the options start at
  // 240, an offset used throughout these tests. The transaction number is at byte 4 and the
  // offered address at byte 16.
  Frame F (236, 0);
  F[0] = 2;
  F[1] = 1;
  F[2] = 6;
  std::memcpy (&F[4], Xid, 4);
  F[16] = 192, F[17] = 0, F[18] = 2, F[19] = 50;
  // Without the cookie, four other bytes take its place. The message keeps its length, so a
  // refusal is about the cookie's value and not about a short message.
  if (Cookie) F.insert (F.end (), {99, 130, 83, 99});
  else F.insert (F.end (), {1, 2, 3, 4});
  F.insert (F.end (), Options.begin (), Options.end ());
  return F;
}

TEST_F (DhcpWire, Dhcp4DropsMalformedRepliesWithTheirReasonAndTakesTheGoodOffer) {
  platform::Dhcp4 &Dhcp = platform::AddDhcp4 (*Fw, *A);
  EFI_HANDLE H = nullptr;
  ASSERT_EQ (Dhcp.Binding.Interface.CreateChild (&Dhcp.Binding.Interface, &H), EFI_SUCCESS);
  EFI_DHCP4_PROTOCOL *D = nullptr;
  Fw->BootServices.HandleProtocol (H, &gEfiDhcp4ProtocolGuid, (VOID **) &D);
  EFI_DHCP4_CONFIG_DATA Config{};
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  EFI_EVENT Done = nullptr;
  // The event has no notify function; passing it to Start makes the exchange asynchronous, so the
  // test can play the server after Start returns.
  Fw->BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &Done);
  ASSERT_EQ (D->Start (D, Done), EFI_SUCCESS);
  Frame Discover = NextFrom (0x0800);
  // 14 bytes of Ethernet, 28 of IP and UDP and 240 of BOOTP with its cookie must be there before
  // the transaction number is read out of the frame.
  ASSERT_GE (Discover.size (), 14u + 28 + 240);
  // Points into Discover, so that frame must stay alive and unchanged for as long as replies are
  // built from it.
  const uint8_t *Xid = &Discover[14 + 28 + 4];
  const Frame Offer = {53, 1, 2, 54, 4, 192, 0, 2, 1, 255};
  using R = platform::Dhcp4Refusal;
  struct Row {
    const char *Note;
    Frame Payload;
    R Why;
  };
  // Kept in a variable because the 200-byte row takes two iterators from it; they must come from
  // the same frame.
  const Frame Whole = Bootp (Xid, Offer);
  // The rows break one thing at a time: a total length of 378 in a 278-byte datagram, 200 bytes
  // where the fixed part needs 236, a wrong cookie, and an option 54 that claims 40 bytes with two
  // left.
  const Row kRows[] = {
    {"total length past the frame", Ipv4Udp (Bootp (Xid, Offer), 100), R::IpLengths},
    {"BOOTP cut at 200 bytes", Ipv4Udp (Frame (Whole.begin (), Whole.begin () + 200)), R::BootpShort},
    {"no magic cookie", Ipv4Udp (Bootp (Xid, Offer, false)), R::NoCookie},
    {"an option past the end", Ipv4Udp (Bootp (Xid, {53, 1, 2, 54, 40, 1, 2})), R::OptionCut},
  };
  // Discards what setup and the DISCOVER logged, so the first row's exact comparison sees its own
  // line alone.
  Debug ();
  for (const Row &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    SendToA (0x0800, Row.Payload);
    EXPECT_EQ (Dhcp.LastRefusal, Row.Why) << platform::Dhcp4RefusalText (Dhcp.LastRefusal);
    // Comparing the whole log, not searching in it, also proves that one bad reply gives exactly
    // one line.
    EXPECT_EQ (Debug (), std::string ("DHCPv4: reply dropped, ") + platform::Dhcp4RefusalText (Row.Why) + "\n");
    EFI_DHCP4_MODE_DATA Mode;
    ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
    EXPECT_EQ (Mode.State, Dhcp4Selecting) << "still waiting for an offer";
  }
  // Another transaction's offer is not for us, and not malformed either.
  const uint8_t Other[4] = {Xid[0], Xid[1], Xid[2], (uint8_t) (Xid[3] ^ 1)};
  SendToA (0x0800, Ipv4Udp (Bootp (Other, Offer)));
  EXPECT_EQ (Debug (), "");
  SendToA (0x0800, Ipv4Udp (Bootp (Xid, Offer)));
  EFI_DHCP4_MODE_DATA Mode;
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.State, Dhcp4Requesting);
  Frame Request = NextFrom (0x0800);
  ASSERT_FALSE (Request.empty ());
  EXPECT_NE (std::string (Request.begin (), Request.end ()).find (std::string ("\x32\x04\xC0\x00\x02\x32", 6)),
             std::string::npos)
    << "the REQUEST asks for the offered address";
  // The exchange still has Done as its completion event, so it is stopped before the event is
  // closed.
  ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
  Fw->BootServices.CloseEvent (Done);
}

EFI_STATUS EFIAPI Accept4 (EFI_DHCP4_PROTOCOL *, VOID *, EFI_DHCP4_STATE, EFI_DHCP4_EVENT, EFI_DHCP4_PACKET *,
                           EFI_DHCP4_PACKET **) {
  // Success for whatever event is reported tells the driver to go on, so the callback never holds
  // up or aborts an exchange.
  return EFI_SUCCESS;
}

// A DHCPv4 child on A with a callback, and B's side of its exchanges.
class Dhcp4Lease : public DhcpWire {
 protected:
  void SetUp () override {
    // The base must run first: AddDhcp4 needs the firmware and the card it creates.
    DhcpWire::SetUp ();
    Dhcp = &platform::AddDhcp4 (*Fw, *A);
    EFI_HANDLE H = nullptr;
    ASSERT_EQ (Dhcp->Binding.Interface.CreateChild (&Dhcp->Binding.Interface, &H), EFI_SUCCESS);
    Fw->BootServices.HandleProtocol (H, &gEfiDhcp4ProtocolGuid, (VOID **) &D);
    EFI_DHCP4_CONFIG_DATA Config{};
    Config.Dhcp4Callback = Accept4;
    ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
    Fw->BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &Done);
  }
  // This runs even when an ASSERT in SetUp gave up halfway, hence the null checks. Stop comes
  // before CloseEvent so that no running exchange is left holding a closed event.
  void TearDown () override {
    if (D != nullptr) D->Stop (D);
    if (Done != nullptr) Fw->BootServices.CloseEvent (Done);
  }
  // Steps the clock by Ms, a tick at a time.
  void Run (uint64_t Ms) {
    // A time that is not a multiple of 50 is rounded up: Run (120) advances 150 ms. The tests
    // leave margins around each deadline that are wider than one step.
    for (uint64_t I = 0; I < Ms; I += 50) Fw->Advance (50 * kMs);
  }
  // The BOOTP message of the next IPv4 frame A sent, with its Ethernet and
  // IP headers in Head (empty when none).
  Frame NextBootp (Frame *Head = nullptr) {
    // A frame too short for a full BOOTP message gives the same empty result as no frame, and Head
    // is then left untouched. In Head the IP source is at 14 + 12, the IP destination at 14 + 16
    // and the UDP ports at 14 + 20; in the result byte 4 starts the transaction number.
    Frame F = NextFrom (0x0800);
    if (F.size () < 14 + 28 + 240) return {};
    if (Head != nullptr) Head->assign (F.begin (), F.begin () + 14 + 28);
    return Frame (F.begin () + 14 + 28, F.end ());
  }
  // A reply of Type to the transaction of Sent from Server, leasing
  // 192.0.2.50 for 100 s (T1 10 s, T2 20 s).
  void Answer (const Frame &Sent, uint8_t Type, uint8_t Server = 1) {
    // Server changes option 54 alone; the datagram still comes from 192.0.2.1. Sent must hold a
    // message, because its transaction number is read from byte 4 without a check.
    Frame Options = {53, 1, Type, 54, 4, 192, 0, 2, Server, 51, 4, 0, 0, 0, 100, 58, 4, 0, 0, 0, 10,
                     59, 4, 0, 0, 0, 20, 255};
    SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Options)));
  }
  // Runs the exchange to Bound.
  void Lease () {
    // The DISCOVER is answered with an OFFER (2) and the REQUEST with an ACK (5). The REQUEST is
    // already on the wire at the second NextBootp because Answer ran the clock. The child must be
    // configured and idle. A failed ASSERT here returns from Lease, not from the test that called
    // it.
    ASSERT_EQ (D->Start (D, Done), EFI_SUCCESS);
    Answer (NextBootp (), 2);
    Answer (NextBootp (), 5);
    ASSERT_EQ (State (), Dhcp4Bound);
    // Clears the events of getting the lease, so that tests can compare the list with what happens
    // afterwards.
    Dhcp->Events.clear ();
  }
  EFI_DHCP4_STATE State () {
    EFI_DHCP4_MODE_DATA Mode;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that gives one back.
    EXPECT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
    return Mode.State;
  }
  platform::Dhcp4 *Dhcp = nullptr;
  EFI_DHCP4_PROTOCOL *D = nullptr;
  EFI_EVENT Done = nullptr;
};

// Whether the options of a BOOTP message hold Code.
bool HasOption (const Frame &Bootp, uint8_t Code) {
  // Walks the options from byte 240. Pad (0) is one byte with no length; other options advance by
  // two plus their length, so 53, 1, 7 moves from 240 to 243. The bound keeps the length byte
  // readable, and a length running past the end just ends the loop. Asking for 0 or 255 gives
  // false, as both are handled before the comparison.
  for (size_t I = 240; I + 1 < Bootp.size () && Bootp[I] != 255;) {
    if (Bootp[I] == 0) {
      I++;
      continue;
    }
    if (Bootp[I] == Code) return true;
    I += 2 + Bootp[I + 1];
  }
  return false;
}

TEST_F (Dhcp4Lease, RenewsToTheServerAtT1RebindsToAllAtT2AndLosesTheAddressAtTheEnd) {
  Lease ();
  // The ACK was handled up to 20 ms ago, so this stops at about 9.9 s, short of the 10 s T1; the
  // next 200 ms cross it.
  Run (9900);
  EXPECT_TRUE (NextBootp ().empty ()) << "nothing before T1";
  Run (200);
  Frame Head;
  Frame Renew = NextBootp (&Head);
  ASSERT_FALSE (Renew.empty ());
  // This test answers no ARP request, so the renewal has to reach the server's link address
  // without one.
  EXPECT_EQ (Frame (Head.begin (), Head.begin () + 6), kMacB) << "to the server's link address";
  // IP bytes 12 to 19 are the source and destination: from the leased address to the leasing
  // server.
  EXPECT_EQ (Frame (Head.begin () + 14 + 12, Head.begin () + 14 + 20), Frame ({192, 0, 2, 50, 192, 0, 2, 1}));
  EXPECT_EQ (Frame (Renew.begin () + 12, Renew.begin () + 16), Frame ({192, 0, 2, 50})) << "ciaddr";
  // Byte 10 is the high byte of the BOOTP flags, whose top bit asks for broadcast replies. A
  // client that already has its address can be answered directly.
  EXPECT_EQ (Renew[10], 0) << "no broadcast flag";
  // Options 50 (requested address) and 54 (server identifier) belong to the first REQUEST; a
  // renewal gives its address in ciaddr instead.
  EXPECT_FALSE (HasOption (Renew, 50));
  EXPECT_FALSE (HasOption (Renew, 54));
  EXPECT_EQ (State (), Dhcp4Renewing);
  // Unanswered, the renewal waits for T2 (less than a minute away).
  Run (9700);
  EXPECT_TRUE (NextBootp ().empty ());
  Run (400);
  Frame Rebind = NextBootp (&Head);
  ASSERT_FALSE (Rebind.empty ());
  EXPECT_EQ (Frame (Head.begin (), Head.begin () + 6), Frame (6, 0xFF));
  EXPECT_EQ (Frame (Head.begin () + 14 + 16, Head.begin () + 14 + 20), Frame (4, 0xFF));
  EXPECT_EQ (Frame (Rebind.begin () + 12, Rebind.begin () + 16), Frame ({192, 0, 2, 50}));
  EXPECT_NE (std::memcmp (&Rebind[4], &Renew[4], 4), 0) << "a new transaction";
  EXPECT_EQ (State (), Dhcp4Rebinding);
  // Another server answers the rebinding: the lease is its now.
  Answer (Rebind, 5, 9);
  EXPECT_EQ (State (), Dhcp4Bound);
  EFI_DHCP4_MODE_DATA Mode;
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.ServerAddress.Addr[3], 9);
  EXPECT_EQ (Mode.LeaseTime, 100u);
  // The exact list also proves that T1 and T2 each led to one request and that nothing else was
  // reported in between.
  EXPECT_EQ (Dhcp->Events, (std::vector<EFI_DHCP4_EVENT>{Dhcp4EnterRenewing, Dhcp4SendRequest, Dhcp4EnterRebinding,
                                                          Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted}));
  // Nobody answers again: after the new lease's 100 s the address is gone.
  Dhcp->Events.clear ();
  // One second past the lease's end. T1 and T2 pass again on the way and add their own events,
  // which is why the check below looks at the last event alone.
  Run (101000);
  EXPECT_EQ (State (), Dhcp4Init);
  ASSERT_FALSE (Dhcp->Events.empty ());
  EXPECT_EQ (Dhcp->Events.back (), Dhcp4AddressLost);
  ASSERT_EQ (D->GetModeData (D, &Mode), EFI_SUCCESS);
  EXPECT_EQ (Mode.ClientAddress.Addr[3], 0);
  EXPECT_EQ (Mode.ReplyPacket, nullptr);
}

// T1 and T2 as the server gives them, or their defaults (half and seven
// eighths of the lease) where they are missing or make no sense.
TEST_F (Dhcp4Lease, RenewalTimesComeFromTheAckOrTheirDefaults) {
  struct Row {
    const char *Note;
    uint32_t Lease, T1, T2;  // 0: the option left out
    uint32_t RenewAt, RebindAt;
  };
  // Worked for a lease of 100 s: half is 50 and seven eighths is 87.5, taken as 87. A T1 of 200
  // lies past the lease and becomes 50. A T1 of 40 is kept while its T2 of 30, being earlier,
  // becomes 87, as does a T2 of 150.
  const Row kRows[] = {
    {"both given", 100, 10, 20, 10, 20},
    {"neither given", 100, 0, 0, 50, 87},
    {"T1 past the lease", 100, 200, 0, 50, 87},
    {"T2 before T1", 100, 40, 30, 40, 87},
    {"T2 past the lease", 100, 10, 150, 10, 87},
  };
  for (const Row &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    ASSERT_EQ (D->Start (D, Done), EFI_SUCCESS);
    // This OFFER carries 10 s and 20 s whatever the row says. A row expecting 50 and 87 therefore
    // also shows that the times come from the ACK and not from the OFFER.
    Answer (NextBootp (), 2);
    Frame Request = NextBootp ();
    Frame Options = {53, 1, 5, 54, 4, 192, 0, 2, 1, 51, 4};
    // Appends the lease as four bytes, highest first: 100 becomes 0, 0, 0, 100. The option's code
    // and length 4 are already at the end of Options.
    for (int Shift = 24; Shift >= 0; Shift -= 8) Options.push_back ((uint8_t) (Row.Lease >> Shift));
    for (auto [Code, Value] : {std::pair<uint8_t, uint32_t>{58, Row.T1}, {59, Row.T2}}) {
      if (Value == 0) continue;
      Options.insert (Options.end (), {Code, 4});
      for (int Shift = 24; Shift >= 0; Shift -= 8) Options.push_back ((uint8_t) (Value >> Shift));
    }
    Options.push_back (255);
    SendToA (0x0800, Ipv4Udp (Bootp (&Request[4], Options)));
    ASSERT_EQ (State (), Dhcp4Bound);
    // Each deadline is checked from both sides. For 50 and 87 the checks fall at 49.8, 50.1, 86.8
    // and 87.1 s after the ACK, so a T2 of 87.5 s, without the rounding down, would fail the last
    // one.
    Run (Row.RenewAt * 1000 - 200);
    EXPECT_EQ (State (), Dhcp4Bound);
    Run (300);
    EXPECT_EQ (State (), Dhcp4Renewing);
    Run ((Row.RebindAt - Row.RenewAt) * 1000 - 300);
    EXPECT_EQ (State (), Dhcp4Renewing);
    Run (300);
    EXPECT_EQ (State (), Dhcp4Rebinding);
    ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
    // Stop leaves the child stopped, not ready to start, so it is configured again with the same
    // callback for the next row.
    EFI_DHCP4_CONFIG_DATA Config{};
    Config.Dhcp4Callback = Accept4;
    ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
    // Empties the wire of this row's renewals, so that the first message the next row reads is its
    // own DISCOVER.
    while (!NextBootp ().empty ()) {
    }
  }
}

TEST_F (Dhcp4Lease, ANakToARenewalEndsTheLeaseAndAnUnansweredOneTimesOut) {
  // There is no lease to renew yet. FALSE asks for a renewal and TRUE for a rebinding.
  EXPECT_EQ (D->RenewRebind (D, FALSE, nullptr), EFI_ACCESS_DENIED);
  Lease ();
  EFI_EVENT Renewed = nullptr;
  Fw->BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &Renewed);
  // Unanswered, the blocking form tries four times and gives up; the lease
  // stands.
  EXPECT_EQ (D->RenewRebind (D, FALSE, nullptr), EFI_TIMEOUT);
  EXPECT_EQ (State (), Dhcp4Bound);
  int Sent = 0;
  while (!NextBootp ().empty ()) Sent++;
  EXPECT_EQ (Sent, 4);
  ASSERT_EQ (D->RenewRebind (D, TRUE, Renewed), EFI_SUCCESS);
  EXPECT_EQ (D->RenewRebind (D, TRUE, Renewed), EFI_ACCESS_DENIED) << "one at a time";
  EXPECT_EQ (Fw->BootServices.CheckEvent (Renewed), EFI_NOT_READY);
  // Type 6 is a NAK. It completes the pending request, so the event is signalled, but it takes the
  // address away, and Release below then has nothing to give back.
  Answer (NextBootp (), 6);
  EXPECT_EQ (Fw->BootServices.CheckEvent (Renewed), EFI_SUCCESS);
  EXPECT_EQ (State (), Dhcp4Init);
  EXPECT_EQ (Dhcp->Events.back (), Dhcp4AddressLost);
  EXPECT_EQ (D->Release (D), EFI_ACCESS_DENIED);
  Fw->BootServices.CloseEvent (Renewed);
}

TEST_F (Dhcp4Lease, ReleaseTellsTheServerAndStopEndsARenewal) {
  Lease ();
  ASSERT_EQ (D->Release (D), EFI_SUCCESS);
  Frame Head;
  Frame Release = NextBootp (&Head);
  ASSERT_FALSE (Release.empty ());
  EXPECT_EQ (Frame (Head.begin (), Head.begin () + 6), kMacB);
  // Byte 240 is the first option's code, 241 its length and 242 its value, so this relies on the
  // message type being the first option.
  EXPECT_EQ (Release[240 + 2], 7) << "a RELEASE";
  EXPECT_TRUE (HasOption (Release, 54));
  EXPECT_EQ (State (), Dhcp4Init);
  // Works without a new Configure because Release leaves the child in Init, unlike Stop.
  Lease ();
  EFI_EVENT Renewed = nullptr;
  Fw->BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &Renewed);
  ASSERT_EQ (D->RenewRebind (D, FALSE, Renewed), EFI_SUCCESS);
  ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
  // Stop has to signal the caller's event even though no reply came, or whoever waits on it would
  // wait forever.
  EXPECT_EQ (Fw->BootServices.CheckEvent (Renewed), EFI_SUCCESS);
  EXPECT_EQ (State (), Dhcp4Stopped);
  EXPECT_EQ (D->RenewRebind (D, FALSE, Renewed), EFI_NOT_STARTED);
  Fw->BootServices.CloseEvent (Renewed);
}

// TransmitReceive: the caller's packet goes out as given, replies of its
// transaction to its listen points are collected until the time-out.
TEST_F (Dhcp4Lease, TransmitReceiveCollectsTheRepliesOfItsTransaction) {
  Frame Message = Bootp ((const uint8_t *) "\x0A\x0B\x0C\x0D", {53, 1, 8, 255});
  // Bootp builds replies, so the operation is changed to 1, a request, for a message the client
  // sends.
  Message[0] = 1;
  Frame Record (8, 0);
  // A packet starts with two 32-bit counts: Size covers the whole record and Length the message
  // after them. Here the message is 240 + 4 = 244 bytes and Size is 252.
  uint32_t Length = (uint32_t) Message.size (), Size = Length + 8;
  std::memcpy (&Record[0], &Size, 4);
  std::memcpy (&Record[4], &Length, 4);
  Record.insert (Record.end (), Message.begin (), Message.end ());
  // The packet is a view into Record's storage, so Record must stay alive and must not grow while
  // the token uses it.
  auto *Packet = reinterpret_cast<EFI_DHCP4_PACKET *> (Record.data ());
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN Token{};
  Token.Packet = Packet;
  Token.TimeoutValue = 2;
  Token.CompletionEvent = Done;
  // Refusals before anything is sent.
  EXPECT_EQ (D->TransmitReceive (D, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ (D->TransmitReceive (D, &Token), EFI_INVALID_PARAMETER) << "no remote address";
  std::memset (Token.RemoteAddress.Addr, 0xFF, 4);
  Frame NoCookie = Record;
  // The cookie's first byte, behind the 8-byte record header and the 236-byte fixed part. A copy
  // is spoiled so that Record can be used again below.
  NoCookie[8 + 236] = 0;
  Token.Packet = reinterpret_cast<EFI_DHCP4_PACKET *> (NoCookie.data ());
  EXPECT_EQ (D->TransmitReceive (D, &Token), EFI_INVALID_PARAMETER);
  Token.Packet = Packet;
  EXPECT_TRUE (NextBootp ().empty ());

  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  EXPECT_EQ (D->TransmitReceive (D, &Token), EFI_NOT_READY) << "one transaction at a time";
  Frame Head;
  Frame Sent = NextBootp (&Head);
  EXPECT_EQ (Sent, Message) << "the caller's packet as given";
  // Without listen points the packet goes from port 68 to port 67.
  EXPECT_EQ (Frame (Head.begin () + 14 + 20, Head.begin () + 14 + 24), Frame ({0, 68, 0, 67}));
  const Frame Ack = {53, 1, 5, 255};
  // Four replies, of which the first and the last count: the second has another transaction number
  // and the third goes to port 4011. The last one's extra option 12 makes it 247 bytes against
  // 244, so the two can be told apart in the result.
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Ack)));
  SendToA (0x0800, Ipv4Udp (Bootp ((const uint8_t *) "\x01\x01\x01\x01", Ack)));  // another transaction
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Ack), 0, 4011));                      // a port not listened on
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], {53, 1, 5, 12, 1, 'b', 255})));
  // A matching reply does not end the wait; the token stays open for its 2 seconds to collect
  // more.
  EXPECT_EQ (Fw->BootServices.CheckEvent (Done), EFI_NOT_READY);
  Run (2000);
  ASSERT_EQ (Fw->BootServices.CheckEvent (Done), EFI_SUCCESS);
  EXPECT_EQ (Token.Status, EFI_SUCCESS);
  ASSERT_EQ (Token.ResponseCount, 2u);
  const EFI_DHCP4_PACKET *First = Token.ResponseList;
  // The responses lie one behind the other and the next begins Size bytes after the start of the
  // last. Size must therefore be a multiple of 4, to keep the counts at the head of the next
  // record aligned.
  const auto *Second = (const EFI_DHCP4_PACKET *) ((const uint8_t *) First + First->Size);
  EXPECT_EQ (First->Length, 244u);
  EXPECT_EQ (Second->Length, 247u);
  EXPECT_EQ (First->Size % 4, 0u);
  // Option 53 takes bytes 240 to 242, so the next code is at 243. Finding 12 there shows that the
  // replies are listed in the order they came.
  EXPECT_EQ (((const uint8_t *) &Second->Dhcp4)[240 + 3], 12);
  // The list is allocated for the caller, who frees it before using the token again.
  Fw->BootServices.FreePool (Token.ResponseList);

  // A listen point on 4011; then nothing comes and the token times out.
  EFI_DHCP4_LISTEN_POINT Listen{{}, {}, 4011};
  Token.ListenPointCount = 1;
  Token.ListenPoints = &Listen;
  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  Sent = NextBootp (&Head);
  // 0x0FAB is 4011: the listen port also becomes the source port.
  EXPECT_EQ (Frame (Head.begin () + 14 + 20, Head.begin () + 14 + 22), Frame ({0x0F, 0xAB})) << "from 4011";
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Ack), 0, 4011));
  Run (2000);
  EXPECT_EQ (Token.Status, EFI_SUCCESS);
  EXPECT_EQ (Token.ResponseCount, 1u);
  Fw->BootServices.FreePool (Token.ResponseList);
  // With no event the call blocks and returns the outcome itself.
  Token.CompletionEvent = nullptr;
  EXPECT_EQ (D->TransmitReceive (D, &Token), EFI_TIMEOUT);
  EXPECT_EQ (Token.ResponseCount, 0u);
  EXPECT_EQ (Token.ResponseList, nullptr);
  // A unicast to an address never seen asks ARP first (a probe, without a
  // lease): unanswered three times, the token ends with NO_MAPPING; a
  // malformed ARP packet is dropped with its reason.
  Token.ListenPointCount = 0;
  Token.CompletionEvent = Done;
  std::memcpy (Token.RemoteAddress.Addr, "\xC0\x00\x02\x4D", 4);
  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  Frame Arp = NextFrom (0x0806);
  // The ARP packet is 28 bytes behind a 14-byte header, 42 in all, and 18 bytes of padding make it
  // 60.
  ASSERT_EQ (Arp.size (), 60u) << "padded to the Ethernet minimum";
  EXPECT_EQ (Frame (Arp.begin (), Arp.begin () + 6), Frame (6, 0xFF));
  // Ethernet, IPv4, address lengths 6 and 4, and operation 1, a request. The sender's addresses
  // follow at 22 and 28 and the target's IP address at 38.
  EXPECT_EQ (Frame (Arp.begin () + 14, Arp.begin () + 22), Frame ({0, 1, 8, 0, 6, 4, 0, 1}));
  EXPECT_EQ (Frame (Arp.begin () + 22, Arp.begin () + 28), kMacA);
  EXPECT_EQ (Frame (Arp.begin () + 28, Arp.begin () + 32), Frame (4, 0)) << "a probe";
  EXPECT_EQ (Frame (Arp.begin () + 38, Arp.begin () + 42), Frame ({192, 0, 2, 77}));
  Debug ();
  // Five bytes end before the operation field. The packet is refused while the question is still
  // open, and the retries go on.
  SendToA (0x0806, {0, 1, 8, 0, 6});
  EXPECT_EQ (Dhcp->LastRefusal, platform::Dhcp4Refusal::ArpMalformed);
  EXPECT_EQ (Debug (), std::string ("DHCPv4: reply dropped, ") +
                         platform::Dhcp4RefusalText (platform::Dhcp4Refusal::ArpMalformed) + "\n");
  Run (3100);
  EXPECT_EQ (Fw->BootServices.CheckEvent (Done), EFI_SUCCESS);
  EXPECT_EQ (Token.Status, EFI_NO_MAPPING);
  // Starts at 1 for the request already read into Arp above.
  int Asked = 1;
  while (!NextFrom (0x0806).empty ()) Asked++;
  EXPECT_EQ (Asked, 3);
  EXPECT_TRUE (NextBootp ().empty ()) << "nothing sent without a link address";
  // Answered, the packet goes to the address learnt.
  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  ASSERT_FALSE (NextFrom (0x0806).empty ());
  // Operation 2 is a reply: B's link address belongs to 192.0.2.77. The target IP address is zero
  // because the probe gave none as its sender.
  Frame Reply = {0, 1, 8, 0, 6, 4, 0, 2};
  Reply.insert (Reply.end (), kMacB.begin (), kMacB.end ());
  Reply.insert (Reply.end (), {192, 0, 2, 77});
  Reply.insert (Reply.end (), kMacA.begin (), kMacA.end ());
  Reply.insert (Reply.end (), {0, 0, 0, 0});
  SendToA (0x0806, Reply);
  Sent = NextBootp (&Head);
  ASSERT_FALSE (Sent.empty ());
  EXPECT_EQ (Frame (Head.begin (), Head.begin () + 6), kMacB);
  EXPECT_EQ (Frame (Head.begin () + 14 + 16, Head.begin () + 14 + 20), Frame ({192, 0, 2, 77}));
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Ack)));
  Run (2000);
  EXPECT_EQ (Token.Status, EFI_SUCCESS);
  EXPECT_EQ (Token.ResponseCount, 1u);
  Fw->BootServices.FreePool (Token.ResponseList);

  // Stop ends a transaction under way, its replies dropped.
  ASSERT_EQ (D->TransmitReceive (D, &Token), EFI_SUCCESS);
  Sent = NextBootp ();
  SendToA (0x0800, Ipv4Udp (Bootp (&Sent[4], Ack)));
  ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
  EXPECT_EQ (Fw->BootServices.CheckEvent (Done), EFI_SUCCESS);
  EXPECT_EQ (Token.Status, EFI_ABORTED);
  // A matching reply had already arrived, but an aborted token hands back nothing, so there is no
  // list to free.
  EXPECT_EQ (Token.ResponseCount, 0u);
  EXPECT_EQ (D->TransmitReceive (D, &Token), EFI_NOT_STARTED);
}

// An IPv6 datagram from fe80::1 to A's link-local address: UDP 547 to 546
// carrying Message, with the lengths adjustable.
Frame Ipv6Udp (const Frame &Message, int PayloadAdjust = 0, int UdpAdjust = 0) {
  Frame F = {0x60, 0, 0, 0};
  // The payload length covers the 8-byte UDP header and the message. The two adjustments make this
  // field or the UDP length disagree with the bytes sent.
  Put16 (F, (uint16_t) (8 + Message.size () + PayloadAdjust));
  F.insert (F.end (), {17, 64, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // A's interface identifier is its link address with the 0x02 bit flipped and FF FE put in the
  // middle, which gives fe80::5eff:fe00:d0a for kMacA.
  F.insert (F.end (), {0xFE, 0x80, 0, 0, 0, 0, 0, 0, (uint8_t) (kMacA[0] ^ 2), kMacA[1], kMacA[2], 0xFF, 0xFE, kMacA[3],
                       kMacA[4], kMacA[5]});
  F.insert (F.end (), {2, 35, 2, 34});
  Put16 (F, (uint16_t) (8 + Message.size () + UdpAdjust));
  Put16 (F, 0);
  F.insert (F.end (), Message.begin (), Message.end ());
  // A negative adjustment also cuts the frame, so header and bytes agree and it is the UDP
  // datagram that is cut short; a positive one changes the header field alone.
  if (PayloadAdjust < 0) F.resize (F.size () + PayloadAdjust);
  return F;
}

// DHCPv6 codes and lengths take two bytes each: Option (7, {255}) gives 0, 7, 0, 1, 255. Value may
// itself hold options, which is how an address is nested in an IA.
Frame Option (uint16_t Code, const Frame &Value) {
  Frame F;
  Put16 (F, Code);
  Put16 (F, (uint16_t) Value.size ());
  F.insert (F.end (), Value.begin (), Value.end ());
  return F;
}

TEST_F (DhcpWire, Dhcp6DropsMalformedRepliesWithTheirReasonAndTakesTheGoodAdvertise) {
  platform::Dhcp6 &Dhcp = platform::AddDhcp6 (*Fw, *A);
  EFI_HANDLE H = nullptr;
  ASSERT_EQ (Dhcp.Binding.Interface.CreateChild (&Dhcp.Binding.Interface, &H), EFI_SUCCESS);
  EFI_DHCP6_PROTOCOL *D = nullptr;
  Fw->BootServices.HandleProtocol (H, &gEfiDhcp6ProtocolGuid, (VOID **) &D);
  EFI_EVENT IaEvent = nullptr;
  Fw->BootServices.CreateEvent (0, TPL_CALLBACK, nullptr, nullptr, &IaEvent);
  EFI_DHCP6_CONFIG_DATA Config{};
  // The same number must open each IA the test sends back, as the bytes 11 22 33 44.
  Config.IaDescriptor = {EFI_DHCP6_IA_TYPE_NA, 0x11223344};
  Config.IaInfoEvent = IaEvent;
  ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  ASSERT_EQ (D->Start (D), EFI_SUCCESS);
  Frame Solicit = NextFrom (0x86DD);
  ASSERT_GE (Solicit.size (), 14u + 48 + 4);
  EXPECT_EQ (std::vector<uint8_t> (Solicit.begin (), Solicit.begin () + 6),
             (std::vector<uint8_t>{0x33, 0x33, 0, 1, 0, 2}))
    << "to the all-servers group";
  // Behind 14 bytes of Ethernet, 40 of IPv6 and 8 of UDP. The first byte is the message type and
  // the next three the transaction number, which Head copies.
  const uint8_t *Header = &Solicit[14 + 48];
  ASSERT_EQ (Header[0], 1) << "a SOLICIT";
  Frame Head = {2, Header[1], Header[2], Header[3]};  // ADVERTISE, same transaction
  // The identifier is of type 3, made from hardware type 1 and A's link address. It has to match
  // what the client calls itself, or the reply is refused as another client's.
  Frame ClientId = Option (1, {0, 3, 0, 1, kMacA[0], kMacA[1], kMacA[2], kMacA[3], kMacA[4], kMacA[5]});
  Frame ServerId = Option (2, {0, 3, 0, 1, 2, 0, 0, 0, 0, 1});
  // The address 2001:db8:1::123 followed by its preferred and valid lifetimes, each 0x0E10 = 3600
  // s.
  Frame Address = {0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23, 0, 0, 0x0E, 0x10, 0, 0, 0x0E, 0x10};
  Frame Ia = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
  Frame IaGood = Ia, IaShort = Ia;
  Frame Addr = Option (5, Address);
  IaGood.insert (IaGood.end (), Addr.begin (), Addr.end ());
  // An address entry needs 24 bytes and this one stops at 20, without the valid lifetime. Its
  // option lengths are consistent, so the refusal comes from the address check and not from the
  // check for a cut option.
  Frame ShortAddr = Option (5, Frame (Address.begin (), Address.begin () + 20));
  IaShort.insert (IaShort.end (), ShortAddr.begin (), ShortAddr.end ());
  auto Message = [&] (std::initializer_list<Frame> Parts) {
    Frame M = Head;
    for (const Frame &P : Parts) M.insert (M.end (), P.begin (), P.end ());
    return M;
  };
  Frame Good = Message ({ClientId, ServerId, Option (3, IaGood)});
  Frame Cut = Message ({ClientId, ServerId});
  // An IA option that claims 40 bytes with two present.
  Cut.insert (Cut.end (), {0, 3, 0, 40, 1, 2});
  using R = platform::Dhcp6Refusal;
  struct Row {
    const char *Note;
    Frame Payload;
    R Why;
  };
  const Row kRows[] = {
    {"payload length past the frame", Ipv6Udp (Good, 0, 0), R::None},  // replaced below
    {"UDP length past the payload", Ipv6Udp (Good, 0, 30), R::UdpLength},
    {"a message of three bytes", Ipv6Udp ({2, Header[1], Header[2]}), R::MessageShort},
    {"an option past the end", Ipv6Udp (Cut), R::OptionCut},
    {"no server identifier", Ipv6Udp (Message ({ClientId, Option (3, IaGood)})), R::NoServerId},
    {"another client's identifier", Ipv6Udp (Message ({Option (1, {0, 3, 0, 1, 9, 9, 9, 9, 9, 9}), ServerId,
                                                       Option (3, IaGood)})),
     R::ClientIdOther},
    {"an IA address cut short", Ipv6Udp (Message ({ClientId, ServerId, Option (3, IaShort)})), R::IaAddressShort},
  };
  Debug ();
  // Starts at 1 because row 0 holds an unbroken reply: sent here, it would be taken as a good
  // ADVERTISE and spoil the rows after it.
  for (size_t I = 1; I < sizeof (kRows) / sizeof (kRows[0]); I++) {
    const Row &Row = kRows[I];
    SCOPED_TRACE (Row.Note);
    SendToA (0x86DD, Row.Payload);
    EXPECT_EQ (Dhcp.LastRefusal, Row.Why) << platform::Dhcp6RefusalText (Dhcp.LastRefusal);
    EXPECT_EQ (Debug (), std::string ("DHCPv6: reply dropped, ") + platform::Dhcp6RefusalText (Row.Why) + "\n");
  }
  {
    SCOPED_TRACE ("payload length past the frame");
    Frame Long = Ipv6Udp (Good);
    // Sets the high byte of the payload length. The real payload is 84 bytes (0x54), so the header
    // now claims 0x0554 = 1364.
    Long[4] = 0x05;  // a payload of 1280 bytes and more
    SendToA (0x86DD, Long);
    EXPECT_EQ (Dhcp.LastRefusal, R::Ipv6Length);
    Debug ();
  }
  EFI_DHCP6_MODE_DATA Mode{};
  ASSERT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Mode.Ia->State, Dhcp6Selecting) << "still waiting for an advertisement";
  // GetModeData allocates the identifier and the IA for the caller, who has to free both.
  Fw->BootServices.FreePool (Mode.ClientId);
  Fw->BootServices.FreePool (Mode.Ia);
  SendToA (0x86DD, Ipv6Udp (Good));
  // Better advertisements may come until the first retransmission time.
  for (int I = 0; I < 20; I++) Fw->Advance (50 * kMs);
  Frame Request = NextFrom (0x86DD);
  ASSERT_GE (Request.size (), 14u + 48 + 4);
  EXPECT_EQ (Request[14 + 48], 3) << "a REQUEST follows the good ADVERTISE";
  std::string Sent (Request.begin (), Request.end ());
  EXPECT_NE (Sent.find (std::string (ServerId.begin (), ServerId.end ())), std::string::npos) << "naming the server";
  ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
  Fw->BootServices.CloseEvent (IaEvent);
}

// Build copies the seed's fixed part, drops the deleted codes and those it
// appends (an appended option replaces the seed's), and ends the options.
TEST_F (DhcpWire, Dhcp4BuildReplacesDeletesAndAppendsOptions) {
  platform::Dhcp4 &Dhcp = platform::AddDhcp4 (*Fw, *A);
  EFI_HANDLE H = nullptr;
  ASSERT_EQ (Dhcp.Binding.Interface.CreateChild (&Dhcp.Binding.Interface, &H), EFI_SUCCESS);
  EFI_DHCP4_PROTOCOL *D = nullptr;
  Fw->BootServices.HandleProtocol (H, &gEfiDhcp4ProtocolGuid, (VOID **) &D);
  const uint8_t Xid[4] = {1, 2, 3, 4};
  // Wraps a BOOTP message in the Size and Length header that Build expects. The pointer taken
  // below looks into the returned frame, so that frame must be kept.
  auto Seed = [&] (const Frame &Options) {
    Frame Message = Bootp (Xid, Options);
    Frame Packet (8, 0);
    uint32_t Length = (uint32_t) Message.size (), Size = Length + 8;
    std::memcpy (&Packet[0], &Size, 4);
    std::memcpy (&Packet[4], &Length, 4);
    Packet.insert (Packet.end (), Message.begin (), Message.end ());
    return Packet;
  };
  // Traced: 53 stays, the pad byte goes, 12 is deleted, and 55 with two values is replaced by the
  // appended 55 with three. Option 61 is new, and one End closes the list.
  Frame Packet = Seed ({53, 1, 1, 0, 12, 1, 'a', 55, 2, 1, 3, 255});
  uint8_t Delete[] = {12};
  uint8_t ParamsBytes[] = {55, 3, 1, 3, 6};
  uint8_t ClientBytes[] = {61, 2, 0xAB, 0xCD};
  EFI_DHCP4_PACKET_OPTION *Append[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *> (ParamsBytes),
                                       reinterpret_cast<EFI_DHCP4_PACKET_OPTION *> (ClientBytes)};
  auto *SeedPacket = reinterpret_cast<EFI_DHCP4_PACKET *> (Packet.data ());
  EFI_DHCP4_PACKET *Built = nullptr;
  ASSERT_EQ (D->Build (D, SeedPacket, 1, Delete, 2, Append, &Built), EFI_SUCCESS);
  ASSERT_NE (Built, nullptr);
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (&Built->Dhcp4);
  EXPECT_EQ (std::memcmp (Bytes, &SeedPacket->Dhcp4, 240), 0) << "the fixed part and cookie are the seed's";
  EXPECT_EQ (Frame (Bytes + 240, Bytes + Built->Length), Frame ({53, 1, 1, 55, 3, 1, 3, 6, 61, 2, 0xAB, 0xCD, 255}));
  EXPECT_EQ (Built->Size, Built->Length + 8);
  // Count goes in as the room in Found and comes back as the number of options. End is not
  // counted, which leaves 53, 55 and 61.
  UINT32 Count = 8;
  EFI_DHCP4_PACKET_OPTION *Found[8];
  ASSERT_EQ (D->Parse (D, Built, &Count, Found), EFI_SUCCESS);
  EXPECT_EQ (Count, 3u);
  Fw->BootServices.FreePool (Built);

  // Pad and End are not options to append; a seed option past the message
  // refuses the build with its reason.
  uint8_t PadBytes[] = {0, 0};
  EFI_DHCP4_PACKET_OPTION *Pad[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *> (PadBytes)};
  EXPECT_EQ (D->Build (D, SeedPacket, 0, nullptr, 1, Pad, &Built), EFI_INVALID_PARAMETER);
  // Claims one code to delete but passes no list.
  EXPECT_EQ (D->Build (D, SeedPacket, 1, nullptr, 0, nullptr, &Built), EFI_INVALID_PARAMETER);
  // Option 12 claims nine bytes and has one. The seed's fault is found while its options are
  // copied, and it is logged like a malformed reply.
  Frame Cut = Seed ({53, 1, 1, 12, 9, 'a'});
  Debug ();
  EXPECT_EQ (D->Build (D, reinterpret_cast<EFI_DHCP4_PACKET *> (Cut.data ()), 0, nullptr, 0, nullptr, &Built),
             EFI_INVALID_PARAMETER);
  EXPECT_EQ (Dhcp.LastRefusal, platform::Dhcp4Refusal::OptionCut);
  EXPECT_NE (Debug ().find ("DHCPv4 Build: refused"), std::string::npos);
}

}  // namespace

namespace {

// Context is the fixture's IaChanges counter, handed over when the event is created, so the event
// must be closed before the fixture goes away.
VOID EFIAPI CountSignal (EFI_EVENT, VOID *Context) { ++*(int *) Context; }

// A DHCPv6 child on A with an IA event, and B playing the servers.
class Dhcp6Lease : public DhcpWire {
 protected:
  void SetUp () override {
    DhcpWire::SetUp ();
    Dhcp = &platform::AddDhcp6 (*Fw, *A);
    EFI_HANDLE H = nullptr;
    ASSERT_EQ (Dhcp->Binding.Interface.CreateChild (&Dhcp->Binding.Interface, &H), EFI_SUCCESS);
    Fw->BootServices.HandleProtocol (H, &gEfiDhcp6ProtocolGuid, (VOID **) &D);
    // Unlike the DHCPv4 event this one has a notify function, so signals are counted and several
    // changes between two checks are not lost.
    Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &IaChanges, &IaEvent);
    EFI_DHCP6_CONFIG_DATA Config{};
    Config.IaDescriptor = {EFI_DHCP6_IA_TYPE_NA, 0x11223344};
    Config.IaInfoEvent = IaEvent;
    Config.Dhcp6Callback = Record6;
    Config.CallbackContext = &Events;
    ASSERT_EQ (D->Configure (D, &Config), EFI_SUCCESS);
  }
  void TearDown () override {
    if (D != nullptr) D->Stop (D);
    if (IaEvent != nullptr) Fw->BootServices.CloseEvent (IaEvent);
  }
  // Static because the protocol calls it as a plain function; the fixture's Events list reaches it
  // through Context. Success lets the exchange continue.
  static EFI_STATUS EFIAPI Record6 (EFI_DHCP6_PROTOCOL *, VOID *Context, EFI_DHCP6_STATE, EFI_DHCP6_EVENT Event,
                                    EFI_DHCP6_PACKET *, EFI_DHCP6_PACKET **) {
    ((std::vector<EFI_DHCP6_EVENT> *) Context)->push_back (Event);
    return EFI_SUCCESS;
  }
  void Run (uint64_t Ms) {
    for (uint64_t I = 0; I < Ms; I += 50) Fw->Advance (50 * kMs);
  }
  // The next DHCPv6 message A sent (empty when none).
  Frame NextMessage () {
    // Skips IPv6 frames whose next header, byte 6, is not UDP, and those too short for a DHCPv6
    // header. In the result byte 0 is the message type and bytes 1 to 3 are the transaction
    // number.
    for (Frame F = NextFrom (0x86DD); !F.empty (); F = NextFrom (0x86DD)) {
      if (F.size () >= 14 + 48 + 4 && F[14 + 6] == 17) return Frame (F.begin () + 14 + 48, F.end ());
    }
    return {};
  }
  static Frame ServerId (uint8_t Server) { return Option (2, {0, 3, 0, 1, 2, 0, 0, 0, 0, Server}); }
  // A message of Type to the transaction of Sent from Server, with an IA
  // (T1, T2) leasing 2001:db8:1::123 for Preferred/Valid and Extra options.
  void Answer (const Frame &Sent, uint8_t Type, uint8_t Server, const Frame &Extra = {}, uint32_t T1 = 10,
               uint32_t T2 = 20, uint32_t Preferred = 50, uint32_t Valid = 100, bool WithAddress = true) {
    // Sent must hold at least the four header bytes. Server goes into the identifier alone; the
    // datagram comes from fe80::1 whichever server is played.
    Frame M = {Type, Sent[1], Sent[2], Sent[3]};
    Frame Parts = Option (1, {0, 3, 0, 1, kMacA[0], kMacA[1], kMacA[2], kMacA[3], kMacA[4], kMacA[5]});
    Frame Id = ServerId (Server);
    Parts.insert (Parts.end (), Id.begin (), Id.end ());
    Frame Ia = {0x11, 0x22, 0x33, 0x44};
    for (uint32_t V : {T1, T2}) Ia.insert (Ia.end (), {(uint8_t) (V >> 24), (uint8_t) (V >> 16), (uint8_t) (V >> 8), (uint8_t) V});
    if (WithAddress) {
      Frame Address = {0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23};
      for (uint32_t V : {Preferred, Valid}) {
        Address.insert (Address.end (), {(uint8_t) (V >> 24), (uint8_t) (V >> 16), (uint8_t) (V >> 8), (uint8_t) V});
      }
      Frame A = Option (5, Address);
      Ia.insert (Ia.end (), A.begin (), A.end ());
    } else {
      // Status code 3 with the text "no", placed inside the IA so that it refuses this IA and not
      // the whole message.
      Frame Status = Option (13, {0, 3, 'n', 'o'});  // NoBinding
      Ia.insert (Ia.end (), Status.begin (), Status.end ());
    }
    Frame IaOption = Option (3, Ia);
    Parts.insert (Parts.end (), IaOption.begin (), IaOption.end ());
    // Extra goes beside the IA and not into it, where a server's preference (option 7) belongs.
    Parts.insert (Parts.end (), Extra.begin (), Extra.end ());
    M.insert (M.end (), Parts.begin (), Parts.end ());
    SendToA (0x86DD, Ipv6Udp (M));
  }
  static bool Names (const Frame &Message, const Frame &Option) {
    // Looks for the bytes anywhere in the message without parsing it, so it finds a whole option
    // as well as a bare address nested in an IA.
    return std::search (Message.begin (), Message.end (), Option.begin (), Option.end ()) != Message.end ();
  }
  EFI_DHCP6_IA Ia () {
    EFI_DHCP6_MODE_DATA Mode{};
    EXPECT_EQ (D->GetModeData (D, &Mode, nullptr), EFI_SUCCESS);
    // The structure is copied before its memory is freed. It has room for one address, which is as
    // many as these tests lease.
    EFI_DHCP6_IA Copy = *Mode.Ia;
    Fw->BootServices.FreePool (Mode.ClientId);
    Fw->BootServices.FreePool (Mode.Ia);
    return Copy;
  }
  // Leases the address from server 1.
  void Lease () {
    ASSERT_EQ (D->Start (D), EFI_SUCCESS);
    Frame Solicit = NextMessage ();
    // Preference 255 has the offer taken at once; with less, the client would collect offers for a
    // second and the REQUEST read next would not be there yet.
    Answer (Solicit, 2, 1, Option (7, {255}));
    Frame Request = NextMessage ();
    ASSERT_EQ (Request[0], 3);
    Answer (Request, 7, 1);
    ASSERT_EQ (Ia ().State, Dhcp6Bound);
    // Both records are cleared, so tests count from the moment the lease stands.
    Events.clear ();
    IaChanges = 0;
  }
  platform::Dhcp6 *Dhcp = nullptr;
  EFI_DHCP6_PROTOCOL *D = nullptr;
  EFI_EVENT IaEvent = nullptr;
  int IaChanges = 0;
  std::vector<EFI_DHCP6_EVENT> Events;
};

TEST_F (Dhcp6Lease, TheHighestPreferenceWinsTiesGoToTheFirstAnd255IsTakenAtOnce) {
  struct Row {
    const char *Note;
    std::vector<std::pair<uint8_t, int>> Offers;  // server, preference (-1: no option)
    uint64_t WaitMs;  // after the offers, before the REQUEST is looked for
    uint8_t Chosen;
  };
  // In the last row server 4 is chosen although 5 offers 255 too: the REQUEST is already out when
  // the offer from 5 arrives.
  const Row kRows[] = {
    {"no preference option counts as 0", {{1, -1}, {2, 0}}, 1000, 1},
    {"the highest preference wins", {{1, 10}, {2, 50}, {3, 20}}, 1000, 2},
    {"ties go to the first received", {{1, 10}, {2, 50}, {3, 50}}, 1000, 2},
    {"255 is taken at once", {{1, 10}, {4, 255}, {5, 255}}, 0, 4},
  };
  for (const Row &Row : kRows) {
    SCOPED_TRACE (Row.Note);
    ASSERT_EQ (D->Start (D), EFI_SUCCESS);
    Frame Solicit = NextMessage ();
    ASSERT_EQ (Solicit[0], 1);
    for (auto [Server, Preference] : Row.Offers) {
      Answer (Solicit, 2, Server, Preference < 0 ? Frame{} : Option (7, {(uint8_t) Preference}));
    }
    // Looked for before the clock is run on: in the waiting rows it must be empty, in the last row
    // it must already be there.
    Frame Request = NextMessage ();
    if (Row.WaitMs != 0) {
      EXPECT_TRUE (Request.empty ()) << "waits out the first retransmission time";
      Run (Row.WaitMs);
      Request = NextMessage ();
    }
    ASSERT_FALSE (Request.empty ());
    EXPECT_EQ (Request[0], 3);
    EXPECT_TRUE (Names (Request, ServerId (Row.Chosen)));
    ASSERT_EQ (D->Stop (D), EFI_SUCCESS);
    // Clears leftovers so that the next row's first message is its SOLICIT. No new Configure is
    // needed here; this child starts again after Stop.
    while (!NextMessage ().empty ()) {
    }
  }
  // With none in the first second, the first advertisement after it is taken.
  ASSERT_EQ (D->Start (D), EFI_SUCCESS);
  // Takes the first SOLICIT off the wire and leaves it unanswered.
  NextMessage ();
  Run (1100);
  Frame Again = NextMessage ();
  ASSERT_EQ (Again[0], 1) << "the SOLICIT again";
  // A preference of 1 would have waited during the first second. Here the REQUEST is expected
  // without running the clock further.
  Answer (Again, 2, 6, Option (7, {1}));
  Frame Request = NextMessage ();
  ASSERT_FALSE (Request.empty ());
  EXPECT_TRUE (Names (Request, ServerId (6)));
}

TEST_F (Dhcp6Lease, RenewsAtT1RebindsAtT2AndTakesTheNewLifetimes) {
  Lease ();
  Run (9900);
  EXPECT_TRUE (NextMessage ().empty ()) << "nothing before T1";
  Run (200);
  Frame Renew = NextMessage ();
  ASSERT_FALSE (Renew.empty ());
  EXPECT_EQ (Renew[0], 5) << "a RENEW";
  EXPECT_TRUE (Names (Renew, ServerId (1))) << "to the server of the lease";
  const Frame Address = {0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x23};
  EXPECT_TRUE (Names (Renew, Address)) << "naming the address";
  EXPECT_EQ (Ia ().State, Dhcp6Renewing);
  Run (10000);
  Frame Rebind;
  // Keeps the last message, since repeated RENEWs may be queued ahead of the REBIND. By now about
  // 20.1 s have passed since the reply, just beyond T2.
  for (Frame M = NextMessage (); !M.empty (); M = NextMessage ()) Rebind = M;
  ASSERT_FALSE (Rebind.empty ());
  EXPECT_EQ (Rebind[0], 6) << "a REBIND at T2";
  EXPECT_FALSE (Names (Rebind, ServerId (1))) << "to any server";
  EXPECT_EQ (Ia ().State, Dhcp6Rebinding);
  // Server 9 answers with a T1 of 60 s, a T2 of 90 s and lifetimes of 100 and 200 s, all different
  // from the first lease, so old values left in place would show.
  Answer (Rebind, 7, 9, {}, 60, 90, 100, 200);
  EFI_DHCP6_IA Now = Ia ();
  EXPECT_EQ (Now.State, Dhcp6Bound);
  ASSERT_EQ (Now.IaAddressCount, 1u);
  EXPECT_EQ (Now.IaAddress[0].ValidLifetime, 200u);
  EXPECT_EQ (Now.IaAddress[0].PreferredLifetime, 100u);
  EXPECT_EQ (Events, (std::vector<EFI_DHCP6_EVENT>{Dhcp6EnterRenewing, Dhcp6EnterRebinding, Dhcp6RcvdReply}));
  EXPECT_GE (IaChanges, 1);
  // The new server's T1 counts from the reply: a RENEW to server 9 at 60 s.
  Run (59000);
  EXPECT_TRUE (NextMessage ().empty ());
  Run (1100);
  Renew = NextMessage ();
  ASSERT_FALSE (Renew.empty ());
  EXPECT_TRUE (Names (Renew, ServerId (9)));
}

TEST_F (Dhcp6Lease, AReplyWithoutTheAddressOrTheEndOfItsLifetimeEndsTheLease) {
  EXPECT_EQ (D->RenewRebind (D, FALSE), EFI_ACCESS_DENIED) << "no lease yet";
  Lease ();
  ASSERT_EQ (D->RenewRebind (D, FALSE), EFI_SUCCESS);
  EXPECT_EQ (D->RenewRebind (D, TRUE), EFI_ALREADY_STARTED);
  Frame Renew = NextMessage ();
  ASSERT_EQ (Renew[0], 5);
  // The IA comes back with a NoBinding status and no address.
  Answer (Renew, 7, 1, {}, 10, 20, 50, 100, false);
  EFI_DHCP6_IA Now = Ia ();
  EXPECT_EQ (Now.State, Dhcp6Init);
  EXPECT_EQ (Now.IaAddressCount, 0u);
  EXPECT_EQ (IaChanges, 1);

  // A reply giving the address a valid lifetime of 0 takes it back.
  Lease ();
  ASSERT_EQ (D->RenewRebind (D, TRUE), EFI_SUCCESS);
  Frame Rebind = NextMessage ();
  ASSERT_EQ (Rebind[0], 6);
  // The last two numbers are the preferred and valid lifetimes, both 0.
  Answer (Rebind, 7, 1, {}, 10, 20, 0, 0);
  Now = Ia ();
  EXPECT_EQ (Now.State, Dhcp6Init);
  EXPECT_EQ (Now.IaAddressCount, 0u);

  // Unanswered from T1 on, the lease ends with the address's valid lifetime.
  Lease ();
  // T1 and T2 have passed at 10 and 20 s, so the client is still rebinding 1 s before the valid
  // lifetime of 100 s ends; the next 1.1 s cross it.
  Run (99000);
  EXPECT_EQ (Ia ().State, Dhcp6Rebinding);
  Run (1100);
  Now = Ia ();
  EXPECT_EQ (Now.State, Dhcp6Init);
  EXPECT_EQ (Now.IaAddressCount, 0u);
  EXPECT_GE (IaChanges, 1);
}

}  // namespace
