// The DHCPv4 client over the emulated adapter's managed network.
#include "platform/net/dhcp4.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/random.h>

#include <functional>

#include "base/byte_reader.h"
#include "platform/net/mnp_link.h"

namespace platform {

struct Dhcp4::Child {
  EFI_DHCP4_PROTOCOL Interface;  // first: a member's This leads back here
  Dhcp4 *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_DHCP4_STATE State = Dhcp4Stopped;
  std::vector<uint8_t> Requested;  // option 55 as configured
  uint32_t Tries = 0;
  uint32_t TryLimit = 4;
  uint64_t NextNs = 0;
  uint32_t Xid = 0;
  EFI_EVENT Done = nullptr;
  std::unique_ptr<MnpLink> Link;  // the managed-network child it speaks through
  std::array<uint8_t, 4> Offered{}, Server{}, Router{}, Mask{};
  uint32_t Lease = 0;
  std::vector<uint8_t> Reply;  // EFI_DHCP4_PACKET of the ACK
  // From the configuration.
  EFI_DHCP4_CALLBACK Callback = nullptr;
  VOID *CallbackContext = nullptr;
  std::vector<uint8_t> Options;  // every configured option but 55, as on the wire
  std::vector<uint32_t> DiscoverTimeouts, RequestTimeouts;  // seconds per try
  uint32_t RequestTryLimit = 4;
  // The exchange.
  std::vector<std::vector<uint8_t>> Offers;  // EFI_DHCP4_PACKET records kept while selecting
  bool Running = false;
  EFI_STATUS Result = EFI_SUCCESS;
  // The lease: its clock starts when the REQUEST that won it went out.
  uint64_t LeaseStartNs = 0;
  uint64_t RequestSentNs = 0;
  uint32_t T1 = 0, T2 = 0;
  bool Infinite = true;
  std::array<uint8_t, 6> ServerMac{};  // the next hop towards the server, from its ACK
  // A renewal asked for by RenewRebind (the automatic ones have no event).
  bool Manual = false;
  bool Renewing = false;
  EFI_EVENT RenewDone = nullptr;
  EFI_STATUS RenewResult = EFI_SUCCESS;
  // TransmitReceive's transaction under way.
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token = nullptr;
  uint32_t TokenXid = 0;
  uint64_t TokenDeadlineNs = 0;
  std::vector<EFI_DHCP4_LISTEN_POINT> Listen;
  std::vector<std::vector<uint8_t>> Responses;  // messages, as received
  // Link-layer addresses seen on the link, for unicast sends.
  std::vector<std::pair<std::array<uint8_t, 4>, std::array<uint8_t, 6>>> Neighbours;
  // TransmitReceive's datagram waiting for its next hop's link address.
  std::unique_ptr<MnpLink> ArpLink;  // ethertype 0x0806, opened on first use
  bool Resolving = false;
  std::array<uint8_t, 4> NextHop{}, From{}, To{};
  uint32_t ArpTries = 0;
  uint64_t ArpNextNs = 0;
  uint16_t SourcePort = 68, Port = 67;
  std::vector<uint8_t> Waiting;  // the message
};

namespace {

constexpr uint64_t kTickNs = 50 * 1000000ull;
constexpr uint64_t kRetryNs = 1000 * 1000000ull;

Dhcp4::Child *Of (EFI_DHCP4_PROTOCOL *This) { return reinterpret_cast<Dhcp4::Child *> (This); }

const char *const kRefusalText[] = {
  "none", "IPv4 lengths disagree", "BOOTP message shorter than 240 bytes", "no magic cookie",
  "option runs past the message", "message longer than 1472 bytes",
  "ARP packet shorter than its fixed part, or not of Ethernet and IPv4",
};

constexpr uint32_t kArpTries = 3;
constexpr uint64_t kArpIntervalNs = 1000 * 1000000ull;

constexpr uint64_t kSecondNs = 1000000000ull;
constexpr size_t kMaxResponses = 64;
constexpr size_t kMaxNeighbours = 64;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::array<uint8_t, 4> kAnyAddress{}, kLimitedBroadcast{255, 255, 255, 255};

uint16_t Sum16 (const uint8_t *Data, size_t Len) {
  uint32_t Sum = 0;
  for (size_t I = 0; I + 1 < Len; I += 2) Sum += (Data[I] << 8) | Data[I + 1];
  if (Len & 1) Sum += Data[Len - 1] << 8;
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (uint16_t) ~Sum;
}


constexpr size_t kMaxMessage = 1472;  // what fits one frame without fragments

// Virtual time until the next try of the current state.
uint64_t TryNs (const Dhcp4::Child *C) {
  const std::vector<uint32_t> &Timeouts = C->State == Dhcp4Selecting ? C->DiscoverTimeouts : C->RequestTimeouts;
  uint32_t Index = C->Tries == 0 ? 0 : C->Tries - 1;
  return Index < Timeouts.size () && Timeouts[Index] != 0 ? Timeouts[Index] * 1000000000ull : kRetryNs;
}

// The caller's callback for Event; EFI_SUCCESS without one.  A packet the
// callback hands back replaces Packet when it holds a whole BOOTP message.
EFI_STATUS Ask (Dhcp4::Child *C, EFI_DHCP4_EVENT Event, std::vector<uint8_t> &Packet, bool MayReplace) {
  if (C->Callback == nullptr) return EFI_SUCCESS;
  EFI_DHCP4_PACKET *New = nullptr;
  EFI_STATUS Status = C->Callback (&C->Interface, C->CallbackContext, C->State, Event,
                                   reinterpret_cast<EFI_DHCP4_PACKET *> (Packet.data ()), MayReplace ? &New : nullptr);
  C->Owner->Events.push_back (Event);
  if (MayReplace && New != nullptr && New->Length >= 240 && New->Length <= kMaxMessage && New->Size >= New->Length + 8) {
    Packet = DhcpPacketRecord (reinterpret_cast<const uint8_t *> (&New->Dhcp4), New->Length);
  }
  return Status;
}

// A new transaction: unpredictable, so an off-path sender cannot answer
// for the server.
void NewXid (Dhcp4::Child *C) {
  if (getrandom (&C->Xid, sizeof (C->Xid), 0) != sizeof (C->Xid)) {
    C->Xid = (uint32_t) (0x5A000000u + C->Owner->Exchanges * 7919u + (uint32_t) (C->Owner->Fw.NowNs & 0xFFFF));
  }
}

void Finish (Dhcp4::Child *C, EFI_DHCP4_STATE State, EFI_STATUS Result);
void FinishRenewal (Dhcp4::Child *C, EFI_STATUS Result);

// Sends Message as one UDP datagram from From:SourcePort to To:Port, in a
// frame to the link address ToMac.  No UDP checksum: IPv4 lets it be zero.
void SendDatagram (Dhcp4::Child *C, const std::array<uint8_t, 4> &From, const std::array<uint8_t, 4> &To,
                   const uint8_t *ToMac, uint16_t SourcePort, uint16_t Port, const std::vector<uint8_t> &Message) {
  std::vector<uint8_t> Frame (28);
  uint16_t Total = (uint16_t) (28 + Message.size ());
  uint8_t Head[20] = {0x45, 0, (uint8_t) (Total >> 8), (uint8_t) Total, 0, 0, 0, 0, 64, 17, 0, 0,
                      From[0], From[1], From[2], From[3], To[0], To[1], To[2], To[3]};
  uint16_t Check = Sum16 (Head, 20);
  Head[10] = (uint8_t) (Check >> 8);
  Head[11] = (uint8_t) Check;
  std::memcpy (Frame.data (), Head, 20);
  uint16_t UdpLen = (uint16_t) (8 + Message.size ());
  uint8_t Udp[8] = {(uint8_t) (SourcePort >> 8), (uint8_t) SourcePort, (uint8_t) (Port >> 8), (uint8_t) Port,
                    (uint8_t) (UdpLen >> 8), (uint8_t) UdpLen, 0, 0};
  std::memcpy (Frame.data () + 20, Udp, 8);
  Frame.insert (Frame.end (), Message.begin (), Message.end ());
  C->Link->Send (ToMac, 0x0800, Frame);
}

// The link address last seen for Ip, or NULL.
const uint8_t *NeighbourOf (const Dhcp4::Child *C, const std::array<uint8_t, 4> &Ip) {
  for (const auto &N : C->Neighbours) {
    if (N.first == Ip) return N.second.data ();
  }
  return nullptr;
}

void Learn (Dhcp4::Child *C, const uint8_t *Ip, const uint8_t *Mac) {
  std::array<uint8_t, 4> Key;
  std::memcpy (Key.data (), Ip, 4);
  if (Key == kAnyAddress || Key == kLimitedBroadcast || (Mac[0] & 1) != 0) return;
  for (auto &N : C->Neighbours) {
    if (N.first == Key) {
      std::memcpy (N.second.data (), Mac, 6);
      return;
    }
  }
  if (C->Neighbours.size () >= kMaxNeighbours) C->Neighbours.erase (C->Neighbours.begin ());
  std::array<uint8_t, 6> Value;
  std::memcpy (Value.data (), Mac, 6);
  C->Neighbours.push_back ({Key, Value});
}

// One BOOTP message of the given type after the caller's callback has seen
// it (and perhaps replaced it); FALSE when the callback aborted it.  While
// selecting and requesting it is broadcast from 0.0.0.0 asking for
// broadcast replies; a renewal (unicast to the server) and a rebinding
// (broadcast) name the leased address instead of asking for one, as does
// a RELEASE, which goes to the server alone.
bool SendMessage (Dhcp4::Child *C, uint8_t Type) {
  Nic &N = C->Owner->Adapter;
  bool Leased = C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding || Type == 7;
  std::vector<uint8_t> Bootp (236, 0);
  Bootp[0] = 1;
  Bootp[1] = 1;
  Bootp[2] = 6;
  std::memcpy (&Bootp[4], &C->Xid, 4);
  if (Leased) {
    std::memcpy (&Bootp[12], C->Offered.data (), 4);
  } else {
    Bootp[10] = 0x80;  // replies broadcast: there is no address to send to yet
  }
  std::memcpy (&Bootp[28], N.Mode.CurrentAddress.Addr, 6);
  const uint8_t Cookie[4] = {99, 130, 83, 99};
  Bootp.insert (Bootp.end (), Cookie, Cookie + 4);
  Bootp.insert (Bootp.end (), {53, 1, Type});
  if (Type == 3 && !Leased) {
    Bootp.insert (Bootp.end (), {50, 4});
    Bootp.insert (Bootp.end (), C->Offered.begin (), C->Offered.end ());
  }
  if ((Type == 3 && !Leased) || Type == 7) {
    Bootp.insert (Bootp.end (), {54, 4});
    Bootp.insert (Bootp.end (), C->Server.begin (), C->Server.end ());
  }
  if (Type != 7) {
    if (!C->Requested.empty ()) {
      Bootp.push_back (55);
      Bootp.push_back ((uint8_t) C->Requested.size ());
      Bootp.insert (Bootp.end (), C->Requested.begin (), C->Requested.end ());
    }
    Bootp.insert (Bootp.end (), C->Options.begin (), C->Options.end ());
  }
  Bootp.push_back (255);
  if (Bootp.size () < 300) Bootp.resize (300, 0);  // the BOOTP minimum some servers insist on
  std::vector<uint8_t> Packet = DhcpPacketRecord (Bootp.data (), Bootp.size ());
  if (Type == 1 || Type == 3) {
    if (Ask (C, Type == 1 ? Dhcp4SendDiscover : Dhcp4SendRequest, Packet, true) == EFI_ABORTED) {
      if (Leased) {
        FinishRenewal (C, EFI_ABORTED);
      } else {
        Finish (C, Dhcp4Init, EFI_ABORTED);
      }
      return false;
    }
    uint32_t Used;
    std::memcpy (&Used, Packet.data () + 4, 4);
    Bootp.assign (Packet.begin () + 8, Packet.begin () + 8 + Used);
  }
  if (C->State == Dhcp4Renewing || Type == 7) {
    SendDatagram (C, C->Offered, C->Server, C->ServerMac.data (), 68, 67, Bootp);
  } else {
    SendDatagram (C, Leased ? C->Offered : kAnyAddress, kLimitedBroadcast, kBroadcastMac, 68, 67, Bootp);
  }
  if (Type == 1) C->Owner->Exchanges++;
  return true;
}

void Finish (Dhcp4::Child *C, EFI_DHCP4_STATE State, EFI_STATUS Result) {
  C->State = State;
  C->Result = Result;
  C->Running = false;
  C->Offers.clear ();
  if (C->Done != nullptr) {
    EFI_EVENT Done = C->Done;
    C->Done = nullptr;
    C->Owner->Fw.BootServices.SignalEvent (Done);
  }
}

// The options of a reply, read from the BOOTP message through the bounded
// reader.
struct ReplyOptions {
  uint8_t Type = 0;
  std::array<uint8_t, 4> Server{}, Router{}, Mask{};
  uint32_t Lease = 0;
  bool HaveLease = false;
  uint32_t T1 = 0, T2 = 0;  // 0: not given
};

Dhcp4Refusal ReadOptions (BYTE_READER Options, ReplyOptions *Out) {
  while (!Options.AtEnd ()) {
    uint8_t Code = Options.ReadU8 ();
    if (Code == 255) break;
    if (Code == 0) continue;
    uint8_t Length = Options.ReadU8 ();
    BYTE_READER Value = Options.Sub (Length);
    if (Options.Failed ()) return Dhcp4Refusal::OptionCut;
    if (Code == 53 && Length >= 1) Out->Type = Value.ReadU8 ();
    if (Code == 54 && Length >= 4) Value.Read (Out->Server.data (), 4);
    if (Code == 3 && Length >= 4) Value.Read (Out->Router.data (), 4);
    if (Code == 1 && Length >= 4) Value.Read (Out->Mask.data (), 4);
    if (Code == 51 && Length >= 4) {
      Out->Lease = Value.ReadBe32 ();
      Out->HaveLease = true;
    }
    if (Code == 58 && Length >= 4) Out->T1 = Value.ReadBe32 ();
    if (Code == 59 && Length >= 4) Out->T2 = Value.ReadBe32 ();
  }
  return Dhcp4Refusal::None;
}

void Refuse (Dhcp4 &Owner, Dhcp4Refusal Why) {
  Owner.LastRefusal = Why;
  DebugLine (std::string ("DHCPv4: reply dropped, ") + Dhcp4RefusalText (Why));
}

// Requests the offer in Packet (an EFI_DHCP4_PACKET record).
void Request (Dhcp4::Child *C, const std::vector<uint8_t> &Packet) {
  BYTE_READER Message = BYTE_READER (Packet.data (), Packet.size ()).From (8);
  ReplyOptions Got;
  ReadOptions (Message.From (240), &Got);
  Message.SubAt (16, 4).Read (C->Offered.data (), 4);
  C->Server = Got.Server;
  C->State = Dhcp4Requesting;
  C->Offers.clear ();
  C->Tries = 1;
  C->NextNs = C->Owner->Fw.NowNs + TryNs (C);
  C->RequestSentNs = C->Owner->Fw.NowNs;
  SendMessage (C, 3);
}

// Takes the lease of an ACK: its address, router, mask and times.  Without
// a lease time the lease does not end (as BOOTP gives it); T1 and T2
// default to half and seven eighths of the lease, and a T2 not above T1 or
// one past the lease is taken as the default.
void TakeLease (Dhcp4::Child *C, const uint8_t *Message, const ReplyOptions &Got, const std::vector<uint8_t> &Packet,
                const uint8_t *FromMac) {
  std::memcpy (C->Offered.data (), Message + 16, 4);
  if (Got.Router != kAnyAddress || C->State == Dhcp4Requesting) C->Router = Got.Router;
  if (Got.Mask != kAnyAddress || C->State == Dhcp4Requesting) C->Mask = Got.Mask;
  if (Got.Server != kAnyAddress) C->Server = Got.Server;
  if (FromMac != nullptr) std::memcpy (C->ServerMac.data (), FromMac, 6);
  C->Lease = Got.Lease;
  C->Infinite = !Got.HaveLease || Got.Lease == 0xFFFFFFFFu;
  C->T1 = Got.T1 != 0 && Got.T1 < Got.Lease ? Got.T1 : Got.Lease / 2;
  C->T2 = Got.T2 > C->T1 && Got.T2 < Got.Lease ? Got.T2 : (uint32_t) ((uint64_t) Got.Lease * 7 / 8);
  if (C->T2 <= C->T1) C->T2 = C->T1 + (Got.Lease > C->T1 ? (Got.Lease - C->T1) / 2 : 0);
  C->LeaseStartNs = C->RequestSentNs;
  C->Reply = Packet;
}

// Ends a renewal: the caller of RenewRebind learns Result, and a renewal
// that lost the lease has already left the bound states.
void FinishRenewal (Dhcp4::Child *C, EFI_STATUS Result) {
  if (C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding) C->State = Dhcp4Bound;
  C->Renewing = false;
  C->Manual = false;
  C->RenewResult = Result;
  if (C->RenewDone != nullptr) {
    EFI_EVENT Done = C->RenewDone;
    C->RenewDone = nullptr;
    C->Owner->Fw.BootServices.SignalEvent (Done);
  }
}

// The lease ran out, or a server refused its renewal: the address is gone.
void LoseAddress (Dhcp4::Child *C, EFI_STATUS Result) {
  C->State = Dhcp4Init;
  Ask (C, Dhcp4AddressLost, C->Reply, false);
  C->Offered = {};
  C->Router = {};
  C->Mask = {};
  C->Lease = 0;
  C->Reply.clear ();
  C->Renewing = false;
  FinishRenewal (C, Result);
}

// Enters Renewing (unicast to the server) or Rebinding (broadcast to every
// server) with a new transaction; the callback sees the change.
void BeginRenewal (Dhcp4::Child *C, bool Rebind) {
  C->State = Rebind ? Dhcp4Rebinding : Dhcp4Renewing;
  std::vector<uint8_t> Last = C->Reply;
  Ask (C, Rebind ? Dhcp4EnterRebinding : Dhcp4EnterRenewing, Last, false);
  NewXid (C);
  C->Renewing = true;
  C->Tries = 1;
  C->RequestSentNs = C->Owner->Fw.NowNs;
}

// When the next REQUEST of a renewal goes: a renewal asked for by the
// caller tries as configured for requests; the automatic ones wait half
// the time left to T2 (renewing) or to the lease's end (rebinding), at
// least a minute but never past that point.
void ScheduleRenewal (Dhcp4::Child *C) {
  uint64_t Now = C->Owner->Fw.NowNs;
  if (C->Manual) {
    C->NextNs = Now + TryNs (C);
    return;
  }
  uint64_t Until = C->LeaseStartNs + (uint64_t) (C->State == Dhcp4Renewing ? C->T2 : C->Lease) * kSecondNs;
  uint64_t Left = Until > Now ? Until - Now : 0;
  C->NextNs = Now + std::min (Left, std::max (Left / 2, 60 * kSecondNs));
}

void SendRenewal (Dhcp4::Child *C) {
  if (SendMessage (C, 3)) ScheduleRenewal (C);
}

// The lease clock while bound, renewing or rebinding.
void LeaseTick (Dhcp4::Child *C) {
  if (C->Infinite) {
    if (C->Renewing && C->NextNs <= C->Owner->Fw.NowNs) {
      if (C->Tries >= C->RequestTryLimit) {
        FinishRenewal (C, EFI_TIMEOUT);
        return;
      }
      C->Tries++;
      SendRenewal (C);
    }
    return;
  }
  uint64_t Elapsed = C->Owner->Fw.NowNs - C->LeaseStartNs;
  if (Elapsed >= (uint64_t) C->Lease * kSecondNs) {
    LoseAddress (C, EFI_TIMEOUT);
    return;
  }
  bool PastT2 = Elapsed >= (uint64_t) C->T2 * kSecondNs;
  if (C->State == Dhcp4Bound || (C->State == Dhcp4Renewing && PastT2 && !C->Manual)) {
    if (!PastT2 && Elapsed < (uint64_t) C->T1 * kSecondNs) return;
    BeginRenewal (C, PastT2);
    SendRenewal (C);
    return;
  }
  if (C->NextNs > C->Owner->Fw.NowNs) return;
  if (C->Manual && C->Tries >= C->RequestTryLimit) {
    // The caller's renewal gave up; the lease's own clock goes on from Bound.
    FinishRenewal (C, EFI_TIMEOUT);
    return;
  }
  C->Tries++;
  SendRenewal (C);
}

// Ends the collection of offers: the caller's callback may pick another
// (or its own) packet than the first offer kept.
void SelectOffer (Dhcp4::Child *C) {
  std::vector<uint8_t> Chosen = C->Offers.front ();
  if (Ask (C, Dhcp4SelectOffer, Chosen, true) == EFI_ABORTED) {
    Finish (C, Dhcp4Init, EFI_ABORTED);
    return;
  }
  Request (C, Chosen);
}

// Whether a datagram to Port and Destination is for TransmitReceive's
// transaction: one of its listen points takes it.
bool Listening (const Dhcp4::Child *C, uint16_t Port, const uint8_t *Destination) {
  for (const EFI_DHCP4_LISTEN_POINT &L : C->Listen) {
    if (L.ListenPort != Port) continue;
    uint32_t Address, Mask, To;
    std::memcpy (&Address, L.ListenAddress.Addr, 4);
    std::memcpy (&Mask, L.SubnetMask.Addr, 4);
    std::memcpy (&To, Destination, 4);
    if (Address == 0 || To == 0xFFFFFFFFu || To == Address || ((To & Mask) == (Address & Mask) && (To | Mask) == 0xFFFFFFFFu)) {
      return true;
    }
  }
  return false;
}

// A frame for this child: an IPv4 datagram that may carry a BOOTP reply.
// FromMac is the frame's source, the next hop back to whoever sent it.
void Handle (Dhcp4::Child *C, const uint8_t *Ip, size_t Size, const uint8_t *FromMac) {
  BYTE_READER Frame (Ip, Size);
  uint8_t First = Frame.ReadU8 ();
  if (Frame.Failed () || (First >> 4) != 4) return;  // not IPv4: not for us
  size_t HeadLen = (size_t) (First & 0x0F) * 4;
  BYTE_READER Head = BYTE_READER (Ip, Size);
  Head.Skip (2);
  size_t Total = Head.ReadBe16 ();
  Head.Skip (5);
  uint8_t Protocol = Head.ReadU8 ();
  Head.Skip (2);
  const uint8_t *Source = Head.Take (4);
  const uint8_t *Destination = Head.Take (4);
  if (Head.Failed () || HeadLen < 20 || Total > Size || Total < HeadLen + 8) {
    Refuse (*C->Owner, Dhcp4Refusal::IpLengths);
    return;
  }
  if (FromMac != nullptr) Learn (C, Source, FromMac);
  if (Protocol != 17) return;
  BYTE_READER Udp = BYTE_READER (Ip, Total).From (HeadLen);
  Udp.Skip (2);
  uint16_t Port = Udp.ReadBe16 ();
  bool ForToken = C->Token != nullptr && Listening (C, Port, Destination);
  if (Port != 68 && !ForToken) return;  // another port: not for the client
  Udp.Skip (4);
  BYTE_READER Bootp = Udp.Rest ();
  size_t Len = Bootp.Remaining ();
  const uint8_t *Message = Bootp.Current ();
  if (Len < 240) {
    Refuse (*C->Owner, Dhcp4Refusal::BootpShort);
    return;
  }
  ForToken = ForToken && Message[0] == 2 && std::memcmp (&Message[4], &C->TokenXid, 4) == 0;
  if (!ForToken && (Message[0] != 2 || std::memcmp (&Message[4], &C->Xid, 4) != 0)) return;  // another exchange's
  if (std::memcmp (Message + 236, "\x63\x82\x53\x63", 4) != 0) {
    Refuse (*C->Owner, Dhcp4Refusal::NoCookie);
    return;
  }
  ReplyOptions Got;
  Dhcp4Refusal Why = ReadOptions (Bootp.From (240), &Got);
  if (Why != Dhcp4Refusal::None) {
    Refuse (*C->Owner, Why);
    return;
  }
  if (Len > kMaxMessage) {
    Refuse (*C->Owner, Dhcp4Refusal::TooLong);
    return;
  }
  if (ForToken) {
    if (C->Responses.size () < kMaxResponses) C->Responses.emplace_back (Message, Message + Len);
    return;
  }
  std::vector<uint8_t> Packet = DhcpPacketRecord (Message, Len);
  if (C->State == Dhcp4Selecting && Got.Type == 2) {
    EFI_STATUS Answer = Ask (C, Dhcp4RcvdOffer, Packet, false);
    if (Answer == EFI_ABORTED) {
      Finish (C, Dhcp4Init, EFI_ABORTED);
      return;
    }
    if (C->Offers.size () < 16) C->Offers.push_back (Packet);
    // NOT_READY: the caller wants more offers, until this try's time is up.
    if (Answer != EFI_NOT_READY) SelectOffer (C);
  } else if (C->State == Dhcp4Requesting && Got.Type == 5) {
    if (Ask (C, Dhcp4RcvdAck, Packet, false) == EFI_ABORTED) {
      Finish (C, Dhcp4Init, EFI_ABORTED);
      return;
    }
    TakeLease (C, Message, Got, Packet, FromMac);
    C->State = Dhcp4Bound;
    Ask (C, Dhcp4BoundCompleted, Packet, false);
    Finish (C, Dhcp4Bound, EFI_SUCCESS);
  } else if (C->State == Dhcp4Requesting && Got.Type == 6) {
    Ask (C, Dhcp4RcvdNak, Packet, false);
    Finish (C, Dhcp4Init, EFI_NO_RESPONSE);
  } else if ((C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding) && Got.Type == 5) {
    // A renewal's ACK for another address is no renewal of ours.
    if (std::memcmp (Message + 16, C->Offered.data (), 4) != 0) return;
    Ask (C, Dhcp4RcvdAck, Packet, false);
    TakeLease (C, Message, Got, Packet, FromMac);
    C->State = Dhcp4Bound;
    Ask (C, Dhcp4BoundCompleted, Packet, false);
    FinishRenewal (C, EFI_SUCCESS);
  } else if ((C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding) && Got.Type == 6) {
    Ask (C, Dhcp4RcvdNak, Packet, false);
    LoseAddress (C, EFI_NO_RESPONSE);
  }
}

// Ends TransmitReceive's transaction: the replies go to the caller in one
// pool block, TIMEOUT when none came although it waited for some.
void FinishToken (Dhcp4::Child *C, EFI_STATUS Cut = EFI_SUCCESS) {
  EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token = C->Token;
  if (EFI_ERROR (Cut)) C->Responses.clear ();
  C->Resolving = false;
  C->Waiting.clear ();
  C->Token = nullptr;
  C->Listen.clear ();
  size_t Bytes = 0;
  for (const auto &R : C->Responses) Bytes += (8 + R.size () + 3) & ~(size_t) 3;
  Token->ResponseCount = 0;
  Token->ResponseList = nullptr;
  Token->Status = EFI_ERROR (Cut) ? Cut : C->Responses.empty () && Token->TimeoutValue != 0 ? EFI_TIMEOUT : EFI_SUCCESS;
  VOID *Block = nullptr;
  if (!C->Responses.empty ()) {
    if (C->Owner->Fw.BootServices.AllocatePool (EfiBootServicesData, Bytes, &Block) != EFI_SUCCESS) {
      Token->Status = EFI_OUT_OF_RESOURCES;
    } else {
      uint8_t *At = static_cast<uint8_t *> (Block);
      for (const auto &R : C->Responses) {
        auto *P = reinterpret_cast<EFI_DHCP4_PACKET *> (At);
        P->Size = (UINT32) ((8 + R.size () + 3) & ~(size_t) 3);
        P->Length = (UINT32) R.size ();
        std::memcpy (&P->Dhcp4, R.data (), R.size ());
        std::memset (At + 8 + R.size (), 0, P->Size - 8 - R.size ());
        At += P->Size;
      }
      Token->ResponseCount = (UINT32) C->Responses.size ();
      Token->ResponseList = static_cast<EFI_DHCP4_PACKET *> (Block);
    }
  }
  C->Responses.clear ();
  if (Token->CompletionEvent != nullptr) C->Owner->Fw.BootServices.SignalEvent (Token->CompletionEvent);
}

// Asks the link who has NextHop, from the leased address or, without one,
// as a probe from 0.0.0.0 (which hosts answer too).
void SendArpRequest (Dhcp4::Child *C) {
  const uint8_t *Mac = C->Owner->Adapter.Mode.CurrentAddress.Addr;
  std::vector<uint8_t> Arp = {0, 1, 8, 0, 6, 4, 0, 1};
  Arp.insert (Arp.end (), Mac, Mac + 6);
  Arp.insert (Arp.end (), C->From.begin (), C->From.end ());
  Arp.insert (Arp.end (), 6, 0);
  Arp.insert (Arp.end (), C->NextHop.begin (), C->NextHop.end ());
  C->ArpLink->Send (kBroadcastMac, 0x0806, Arp);
  C->ArpTries++;
  C->ArpNextNs = C->Owner->Fw.NowNs + kArpIntervalNs;
}

// Sends TransmitReceive's datagram to ToMac and starts its wait for replies.
void SendWaiting (Dhcp4::Child *C, const uint8_t *ToMac) {
  C->Resolving = false;
  SendDatagram (C, C->From, C->To, ToMac, C->SourcePort, C->Port, C->Waiting);
  C->Waiting.clear ();
  C->TokenDeadlineNs = C->Owner->Fw.NowNs + (uint64_t) std::min<UINT32> (C->Token->TimeoutValue, 3600) * kSecondNs;
  if (C->Token->TimeoutValue == 0) FinishToken (C);
}

// An ARP packet on the link: the answer for the next hop sends the waiting
// datagram; any other sender is learnt.
void HandleArp (Dhcp4::Child *C, const uint8_t *Data, size_t Size) {
  BYTE_READER Arp (Data, Size);
  uint16_t Hardware = Arp.ReadBe16 ();
  uint16_t Protocol = Arp.ReadBe16 ();
  uint8_t HardwareLength = Arp.ReadU8 ();
  uint8_t ProtocolLength = Arp.ReadU8 ();
  Arp.Skip (2);
  const uint8_t *SenderMac = Arp.Take (6);
  const uint8_t *SenderIp = Arp.Take (4);
  if (Arp.Failed () || Hardware != 1 || Protocol != 0x0800 || HardwareLength != 6 || ProtocolLength != 4) {
    if (C->Resolving) Refuse (*C->Owner, Dhcp4Refusal::ArpMalformed);
    return;
  }
  Learn (C, SenderIp, SenderMac);
  if (C->Resolving && std::memcmp (SenderIp, C->NextHop.data (), 4) == 0) SendWaiting (C, SenderMac);
}

void Tick (Dhcp4::Child *C) {
  if (C->Resolving && C->ArpNextNs <= C->Owner->Fw.NowNs) {
    if (C->ArpTries >= kArpTries) {
      FinishToken (C, EFI_NO_MAPPING);
    } else {
      SendArpRequest (C);
    }
  }
  if (C->Token != nullptr && !C->Resolving && C->TokenDeadlineNs <= C->Owner->Fw.NowNs) FinishToken (C);
  if (C->State == Dhcp4Bound || C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding) {
    LeaseTick (C);
    return;
  }
  if ((C->State != Dhcp4Selecting && C->State != Dhcp4Requesting) || C->NextNs > C->Owner->Fw.NowNs) return;
  // The offers collected while the callback asked for more.
  if (C->State == Dhcp4Selecting && !C->Offers.empty ()) {
    SelectOffer (C);
    return;
  }
  if (C->Tries >= (C->State == Dhcp4Selecting ? C->TryLimit : C->RequestTryLimit)) {
    Finish (C, Dhcp4Init, EFI_TIMEOUT);
    return;
  }
  C->Tries++;
  C->NextNs = C->Owner->Fw.NowNs + TryNs (C);
  SendMessage (C, C->State == Dhcp4Selecting ? 1 : 3);
}

void CloseLink (Dhcp4::Child *C) {
  C->Link->Close ();
  C->ArpLink->Close ();
}

EFI_STATUS OpenLink (Dhcp4::Child *C) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x0800;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  auto Frame = [C] (const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) {
    Handle (C, static_cast<const uint8_t *> (Rx.PacketData), Rx.DataLength,
            Rx.AddressLength == 6 ? static_cast<const uint8_t *> (Rx.SourceAddress) : nullptr);
  };
  return C->Link->Open (Config, Frame, [C] { Tick (C); }, kTickNs);
}

EFI_STATUS EFIAPI GetModeData (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Mode) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("GetModeData");
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  *Mode = {};
  Mode->State = C->State;
  std::memcpy (Mode->ClientMacAddress.Addr, C->Owner->Adapter.Mode.CurrentAddress.Addr, 6);
  if (C->State == Dhcp4Bound || C->State == Dhcp4Renewing || C->State == Dhcp4Rebinding) {
    std::memcpy (Mode->ClientAddress.Addr, C->Offered.data (), 4);
    std::memcpy (Mode->ServerAddress.Addr, C->Server.data (), 4);
    std::memcpy (Mode->RouterAddress.Addr, C->Router.data (), 4);
    std::memcpy (Mode->SubnetMask.Addr, C->Mask.data (), 4);
    Mode->LeaseTime = C->Lease;
    Mode->ReplyPacket = reinterpret_cast<EFI_DHCP4_PACKET *> (C->Reply.data ());
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Data) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Configure");
  if (Data == nullptr) {
    if (C->Renewing) FinishRenewal (C, EFI_ABORTED);
    if (C->Token != nullptr) FinishToken (C, EFI_ABORTED);
    CloseLink (C);
    C->Configured = false;
    C->State = Dhcp4Stopped;
    return EFI_SUCCESS;
  }
  if (C->State != Dhcp4Stopped && C->State != Dhcp4Init && C->State != Dhcp4Bound) return EFI_ACCESS_DENIED;
  if (Data->OptionCount != 0 && Data->OptionList == nullptr) return EFI_INVALID_PARAMETER;
  C->Requested.clear ();
  C->Options.clear ();
  for (UINT32 I = 0; I < Data->OptionCount && I < 255; I++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Data->OptionList[I];
    if (Option == nullptr || Option->OpCode == 0 || Option->OpCode == 255 || Option->OpCode == 53) continue;
    if (Option->OpCode == 55) {
      C->Requested.assign (Option->Data, Option->Data + Option->Length);
    } else {
      C->Options.insert (C->Options.end (), &Option->OpCode, &Option->Data[0] + Option->Length);
    }
  }
  C->TryLimit = Data->DiscoverTryCount ? Data->DiscoverTryCount : 4;
  C->RequestTryLimit = Data->RequestTryCount ? Data->RequestTryCount : 4;
  C->DiscoverTimeouts.clear ();
  C->RequestTimeouts.clear ();
  for (UINT32 I = 0; Data->DiscoverTimeout != nullptr && I < Data->DiscoverTryCount && I < 16; I++) {
    C->DiscoverTimeouts.push_back (Data->DiscoverTimeout[I]);
  }
  for (UINT32 I = 0; Data->RequestTimeout != nullptr && I < Data->RequestTryCount && I < 16; I++) {
    C->RequestTimeouts.push_back (Data->RequestTimeout[I]);
  }
  C->Callback = Data->Dhcp4Callback;
  C->CallbackContext = Data->CallbackContext;
  C->Configured = true;
  if (C->State == Dhcp4Stopped) C->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start (EFI_DHCP4_PROTOCOL *This, EFI_EVENT Completion) {
  Dhcp4::Child *C = Of (This);
  Dhcp4 *Self = C->Owner;
  Self->Calls.push_back ("Start");
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->State != Dhcp4Init) return EFI_ALREADY_STARTED;
  if (OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  NewXid (C);
  C->State = Dhcp4Selecting;
  C->Tries = 1;
  C->NextNs = Self->Fw.NowNs + TryNs (C);
  C->Done = Completion;
  C->Running = true;
  C->Result = EFI_SUCCESS;
  C->Offers.clear ();
  if (!SendMessage (C, 1)) return EFI_ABORTED;
  if (Completion != nullptr) return EFI_SUCCESS;
  // Without an event the exchange runs to its end here.
  RunMachineWhile (Self->Fw, [C] { return C->Running; });
  return C->Result;
}

// Extends the lease now: a REQUEST unicast to the server that granted it,
// or with RebindRequest broadcast to every server, tried as configured for
// requests.  The callback sees the state change and the ACK (or NAK, which
// ends the lease).  Without an event it returns the result: SUCCESS with
// the lease renewed, TIMEOUT without an answer (the lease runs on as
// before), NO_RESPONSE after a NAK.
EFI_STATUS EFIAPI RenewRebind (EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("RenewRebind");
  if (!C->Configured || C->State == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (C->State != Dhcp4Bound) return EFI_ACCESS_DENIED;
  if (!C->Link->IsOpen () && OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  C->Manual = true;
  C->RenewDone = CompletionEvent;
  C->RenewResult = EFI_SUCCESS;
  BeginRenewal (C, RebindRequest);
  SendRenewal (C);
  if (CompletionEvent != nullptr) return EFI_SUCCESS;
  RunMachineWhile (C->Owner->Fw, [C] { return C->Renewing; });
  return C->RenewResult;
}

// Gives the lease back: a RELEASE to the server that granted it, without
// waiting (the server does not answer one), and the child goes to Init.
EFI_STATUS EFIAPI Release (EFI_DHCP4_PROTOCOL *This) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Release");
  if (!C->Configured || C->State == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (C->State != Dhcp4Bound && C->State != Dhcp4Renewing && C->State != Dhcp4Rebinding) return EFI_ACCESS_DENIED;
  if (C->Renewing) FinishRenewal (C, EFI_ABORTED);
  NewXid (C);
  if (C->Link->IsOpen ()) SendMessage (C, 7);
  C->State = Dhcp4Init;
  C->Offered = {};
  C->Router = {};
  C->Mask = {};
  C->Lease = 0;
  C->Reply.clear ();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop (EFI_DHCP4_PROTOCOL *This) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Stop");
  C->Done = nullptr;
  C->Running = false;
  C->Offers.clear ();
  if (C->Renewing) FinishRenewal (C, EFI_ABORTED);
  if (C->Token != nullptr) FinishToken (C, EFI_ABORTED);
  CloseLink (C);
  C->State = Dhcp4Stopped;
  return EFI_SUCCESS;
}

// A copy of the seed with the listed option codes taken out and the
// appended options put in their place (an appended code replaces the
// seed's), ended by an End option.  The seed is the caller's, so its
// options are walked through the bounded reader; one running past the
// packet refuses the build.
EFI_STATUS EFIAPI Build (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Seed, UINT32 DeleteCount, UINT8 *DeleteList,
                         UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION **AppendList, EFI_DHCP4_PACKET **NewPacket) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("Build");
  if (Seed == nullptr || NewPacket == nullptr || (DeleteCount > 0 && DeleteList == nullptr) ||
      (AppendCount > 0 && AppendList == nullptr) || Seed->Length < 240 || Seed->Size < Seed->Length ||
      Seed->Size - Seed->Length < 8) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 I = 0; I < AppendCount; I++) {
    if (AppendList[I] == nullptr || AppendList[I]->OpCode == 0 || AppendList[I]->OpCode == 255) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto Dropped = [&] (uint8_t Code) {
    for (UINT32 I = 0; I < DeleteCount; I++) {
      if (DeleteList[I] == Code) return true;
    }
    for (UINT32 I = 0; I < AppendCount; I++) {
      if (AppendList[I]->OpCode == Code) return true;
    }
    return false;
  };
  BYTE_READER Message (&Seed->Dhcp4, Seed->Length);
  std::vector<uint8_t> Out (240);
  Message.Read (Out.data (), 240);
  while (!Message.AtEnd ()) {
    uint8_t Code = Message.ReadU8 ();
    if (Code == 255) break;
    if (Code == 0) continue;
    uint8_t Length = Message.ReadU8 ();
    const uint8_t *Data = Message.Take (Length);
    if (Message.Failed ()) {
      C->Owner->LastRefusal = Dhcp4Refusal::OptionCut;
      DebugLine (std::string ("DHCPv4 Build: refused, ") + Dhcp4RefusalText (Dhcp4Refusal::OptionCut));
      return EFI_INVALID_PARAMETER;
    }
    if (!Dropped (Code)) {
      Out.insert (Out.end (), {Code, Length});
      Out.insert (Out.end (), Data, Data + Length);
    }
  }
  for (UINT32 I = 0; I < AppendCount; I++) {
    const EFI_DHCP4_PACKET_OPTION *Option = AppendList[I];
    Out.insert (Out.end (), {Option->OpCode, Option->Length});
    Out.insert (Out.end (), Option->Data, Option->Data + Option->Length);
  }
  Out.push_back (255);
  EFI_DHCP4_PACKET *Packet = nullptr;
  UINT32 Size = (UINT32) (8 + Out.size ());
  if (EFI_ERROR (C->Owner->Fw.BootServices.AllocatePool (EfiBootServicesData, Size, (VOID **) &Packet))) {
    return EFI_OUT_OF_RESOURCES;
  }
  Packet->Size = Size;
  Packet->Length = (UINT32) Out.size ();
  std::memcpy (&Packet->Dhcp4, Out.data (), Out.size ());
  *NewPacket = Packet;
  return EFI_SUCCESS;
}

// Sends the caller's packet to RemoteAddress:RemotePort (67 when 0), by way
// of GatewayAddress when one is given, and collects every BOOTP reply of
// its transaction (at most 64) that reaches a listen point (by default
// port 68 of any address) for TimeoutValue seconds; 0 only sends.  The
// packet goes from the leased address when there is one.  A unicast goes
// to the next hop's link address: one seen on the link, or else asked by
// ARP (three requests a second apart; the token ends with NO_MAPPING when
// none is answered).  Without an event it returns when done, with the
// token's status.
EFI_STATUS EFIAPI TransmitReceive (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token) {
  Dhcp4::Child *C = Of (This);
  C->Owner->Calls.push_back ("TransmitReceive");
  if (Token == nullptr || Token->Packet == nullptr || Token->Packet->Length < 240 ||
      Token->Packet->Length > kMaxMessage || Token->Packet->Size < Token->Packet->Length ||
      Token->Packet->Size - Token->Packet->Length < 8 || (Token->ListenPointCount != 0 && Token->ListenPoints == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::array<uint8_t, 4> Remote, Gateway;
  std::memcpy (Remote.data (), Token->RemoteAddress.Addr, 4);
  std::memcpy (Gateway.data (), Token->GatewayAddress.Addr, 4);
  if (Remote == kAnyAddress) return EFI_INVALID_PARAMETER;
  const uint8_t *Magic = reinterpret_cast<const uint8_t *> (&Token->Packet->Dhcp4.Magik);
  if (std::memcmp (Magic, "\x63\x82\x53\x63", 4) != 0) return EFI_INVALID_PARAMETER;
  if (!C->Configured || C->State == Dhcp4Stopped) return EFI_NOT_STARTED;
  if (C->Token != nullptr) return EFI_NOT_READY;
  bool Leased = C->State >= Dhcp4Bound && C->State <= Dhcp4Rebinding;
  std::array<uint8_t, 4> Hop = Gateway != kAnyAddress ? Gateway : Remote;
  const uint8_t *ToMac = kBroadcastMac;
  if (Remote != kLimitedBroadcast) {
    ToMac = NeighbourOf (C, Hop);
    if (ToMac == nullptr && Leased && Hop == C->Server) ToMac = C->ServerMac.data ();
  }
  if (!C->Link->IsOpen () && OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  if (ToMac == nullptr && !C->ArpLink->IsOpen ()) {
    EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
    Config.ProtocolTypeFilter = 0x0806;
    Config.EnableUnicastReceive = TRUE;
    Config.EnableBroadcastReceive = TRUE;
    auto Frame = [C] (const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) {
      HandleArp (C, static_cast<const uint8_t *> (Rx.PacketData), Rx.DataLength);
    };
    if (C->ArpLink->Open (Config, Frame, [] {}, kTickNs) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  }
  C->Listen.clear ();
  for (UINT32 I = 0; I < Token->ListenPointCount && I < 16; I++) C->Listen.push_back (Token->ListenPoints[I]);
  if (C->Listen.empty ()) C->Listen.push_back ({{}, {}, 68});
  C->From = Leased ? C->Offered : kAnyAddress;
  C->To = Remote;
  C->NextHop = Hop;
  C->SourcePort = C->Listen.front ().ListenPort;
  C->Port = Token->RemotePort != 0 ? Token->RemotePort : 67;
  std::memcpy (&C->TokenXid, &Token->Packet->Dhcp4.Header.Xid, 4);
  Token->Status = EFI_NOT_READY;
  Token->ResponseCount = 0;
  Token->ResponseList = nullptr;
  C->Token = Token;
  C->Responses.clear ();
  const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (&Token->Packet->Dhcp4);
  C->Waiting.assign (Bytes, Bytes + Token->Packet->Length);
  if (ToMac != nullptr) {
    SendWaiting (C, ToMac);
  } else {
    C->Resolving = true;
    C->ArpTries = 0;
    SendArpRequest (C);
  }
  if (Token->CompletionEvent != nullptr) return EFI_SUCCESS;
  RunMachineWhile (C->Owner->Fw, [C, Token] { return C->Token == Token; });
  return Token->Status;
}

// The options of a packet (pad and end skipped), each pointing into it.
EFI_STATUS EFIAPI Parse (EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *Count,
                         EFI_DHCP4_PACKET_OPTION **List) {
  Of (This)->Owner->Calls.push_back ("Parse");
  if (Packet == nullptr || Count == nullptr || Packet->Length < 240 || Packet->Size < Packet->Length + 8) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *Bytes = reinterpret_cast<uint8_t *> (&Packet->Dhcp4);
  std::vector<EFI_DHCP4_PACKET_OPTION *> Found;
  for (size_t I = 240; I < Packet->Length;) {
    uint8_t Code = Bytes[I];
    if (Code == 255) break;
    if (Code == 0) {
      I++;
      continue;
    }
    if (I + 2 > Packet->Length || I + 2 + Bytes[I + 1] > Packet->Length) return EFI_INVALID_PARAMETER;
    Found.push_back (reinterpret_cast<EFI_DHCP4_PACKET_OPTION *> (Bytes + I));
    I += 2 + Bytes[I + 1];
  }
  if (List == nullptr || *Count < Found.size ()) {
    *Count = (UINT32) Found.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Count = (UINT32) Found.size ();
  std::copy (Found.begin (), Found.end (), List);
  return EFI_SUCCESS;
}

Dhcp4 *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) { return reinterpret_cast<Dhcp4::BindingRecord *> (This)->Owner; }
EFI_STATUS EFIAPI SbCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (H); }
EFI_STATUS EFIAPI SbDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

const char *Dhcp4RefusalText (Dhcp4Refusal Why) {
  size_t Index = (size_t) Why;
  return Index < sizeof (kRefusalText) / sizeof (kRefusalText[0]) ? kRefusalText[Index] : "unknown";
}

Dhcp4::Dhcp4 (Nic &N) : Adapter (N), Fw (N.Fw) {
  Binding = {{SbCreate, SbDestroy}, this};
  EFI_HANDLE Handle = Adapter.Handle;
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiDhcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding.Interface);
}

Dhcp4::~Dhcp4 () = default;

EFI_STATUS Dhcp4::CreateChild (EFI_HANDLE *Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Interface = {GetModeData, Configure, Start, RenewRebind, Release, Stop, Build, TransmitReceive, Parse};
  C->Owner = this;
  C->Link = std::make_unique<MnpLink> (Adapter);
  C->ArpLink = std::make_unique<MnpLink> (Adapter);
  EFI_STATUS Status =
    Fw.BootServices.InstallProtocolInterface (Handle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *Handle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp4::DestroyChild (EFI_HANDLE Handle) {
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == Handle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (Handle, &gEfiDhcp4ProtocolGuid, &(*It)->Interface);
  if (EFI_ERROR (Status)) return Status;
  // The caller's pending renewal and transaction learn that they ended.
  if ((*It)->Renewing) FinishRenewal (It->get (), EFI_ABORTED);
  if ((*It)->Token != nullptr) FinishToken (It->get (), EFI_ABORTED);
  CloseLink (It->get ());
  Children.erase (It);
  return EFI_SUCCESS;
}

Dhcp4 &AddDhcp4 (dxe::Firmware &Fw, Nic &Adapter) {
  auto Service = std::make_shared<Dhcp4> (Adapter);
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
