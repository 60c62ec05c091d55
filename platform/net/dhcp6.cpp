// The DHCPv6 client over the emulated adapter's managed network.
#include "platform/net/dhcp6.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"
#include "platform/net/mnp_link.h"

namespace platform {

namespace {

enum : uint8_t {
  kSolicit = 1, kAdvertise = 2, kRequest = 3, kRenew = 5, kRebind = 6, kReply = 7, kDecline = 9, kRelease = 8,
  kInformationRequest = 11,
};
enum : uint16_t {
  kOptClientId = 1, kOptServerId = 2, kOptIaNa = 3, kOptIaAddr = 5, kOptOro = 6, kOptElapsed = 8, kOptStatus = 13,
  kOptPreference = 7, kOptRapidCommit = 14,
};
constexpr uint64_t kTickNs = 50 * 1000000ull;
constexpr size_t kMaxMessage = 1452;  // one frame: 1500 less the IPv6 and UDP headers
constexpr uint64_t kSecondNs = 1000000000ull;
constexpr size_t kMaxAdvertises = 16;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An advertisement kept while the first retransmission time runs.
struct Advertised {
  std::vector<uint8_t> Packet;  // EFI_DHCP6_PACKET record
  std::vector<uint8_t> ServerId;
  uint8_t Preference = 0;
};

}  // namespace

struct Dhcp6::Child {
  EFI_DHCP6_PROTOCOL Interface;  // first: a member's This leads back here
  Dhcp6 *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_DHCP6_CONFIG_DATA Config{};
  std::vector<uint8_t> Options;  // configured options as on the wire
  EFI_DHCP6_RETRANSMISSION Solicit{1, 4, 0, 0};
  EFI_DHCP6_STATE State = Dhcp6Init;
  // The exchange under way: Message is the type sent, Xid its transaction.
  uint8_t Message = 0;
  uint32_t Xid = 0;
  uint32_t Tries = 0;
  uint32_t TryLimit = 4;
  uint64_t IntervalNs = 1000000000ull;
  uint64_t NextNs = 0;
  uint64_t StartNs = 0;
  bool Running = false;
  EFI_STATUS Result = EFI_SUCCESS;
  std::vector<uint8_t> ServerId;  // the chosen server's identifier option value
  std::vector<uint8_t> Extra;     // options of the message beyond the fixed ones
  // The information request's reply callback.
  EFI_DHCP6_INFO_CALLBACK InfoCallback = nullptr;
  VOID *InfoContext = nullptr;
  EFI_EVENT InfoTimeout = nullptr;
  // The IA.
  std::vector<EFI_DHCP6_IA_ADDRESS> Addresses;
  std::vector<uint64_t> ValidUntilNs;  // per address; UINT64_MAX: for ever
  uint64_t BoundNs = 0;                // when the last REPLY gave the lifetimes
  uint32_t T1 = 0, T2 = 0;             // seconds from BoundNs; kInfinite: never
  bool Manual = false;                 // a RenewRebind of the caller under way
  uint64_t CollectUntilNs = 0;         // the end of the first SOLICIT's wait
  std::vector<Advertised> Advertises;
  std::vector<uint8_t> Reply;  // EFI_DHCP6_PACKET of the last REPLY
  std::unique_ptr<MnpLink> Link;  // the managed-network child it speaks through
};

namespace {

using Child = Dhcp6::Child;

Child *Of (EFI_DHCP6_PROTOCOL *This) { return reinterpret_cast<Child *> (This); }

const char *const kRefusalText[] = {
  "none", "IPv6 payload length past the frame", "UDP length disagrees with the payload",
  "message shorter than its header", "option runs past its message", "no server identifier",
  "client identifier of another client", "IA address option too short",
};

void Refuse (Dhcp6 &Owner, Dhcp6Refusal Why) {
  Owner.LastRefusal = Why;
  DebugLine (std::string ("DHCPv6: reply dropped, ") + Dhcp6RefusalText (Why));
}

void Put16 (std::vector<uint8_t> &Out, uint16_t V) {
  Out.push_back ((uint8_t) (V >> 8));
  Out.push_back ((uint8_t) V);
}
void Put32 (std::vector<uint8_t> &Out, uint32_t V) {
  Put16 (Out, (uint16_t) (V >> 16));
  Put16 (Out, (uint16_t) V);
}
void PutOption (std::vector<uint8_t> &Out, uint16_t Code, const std::vector<uint8_t> &Value) {
  Put16 (Out, Code);
  Put16 (Out, (uint16_t) Value.size ());
  Out.insert (Out.end (), Value.begin (), Value.end ());
}

const uint8_t *Mac (const Child *C) { return C->Owner->Adapter.Mode.CurrentAddress.Addr; }

// fe80:: with the modified EUI-64 of the MAC.
std::array<uint8_t, 16> LinkLocal (const Child *C) {
  const uint8_t *M = Mac (C);
  return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, (uint8_t) (M[0] ^ 0x02), M[1], M[2], 0xFF, 0xFE, M[3], M[4], M[5]};
}

// DUID-LL: type 3, hardware type 1 (Ethernet), the MAC.
std::vector<uint8_t> Duid (const Child *C) {
  std::vector<uint8_t> Out = {0, 3, 0, 1};
  Out.insert (Out.end (), Mac (C), Mac (C) + 6);
  return Out;
}

uint16_t Checksum (const uint8_t *Source, const uint8_t *Destination, uint8_t Next, const std::vector<uint8_t> &Body) {
  uint32_t Sum = 0;
  auto Add = [&] (const uint8_t *Bytes, size_t Length) {
    for (size_t I = 0; I + 1 < Length; I += 2) Sum += (uint32_t) ((Bytes[I] << 8) | Bytes[I + 1]);
    if (Length & 1) Sum += (uint32_t) (Bytes[Length - 1] << 8);
  };
  Add (Source, 16);
  Add (Destination, 16);
  Sum += (uint32_t) Body.size ();
  Sum += Next;
  Add (Body.data (), Body.size ());
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  uint16_t Result = (uint16_t) ~Sum;
  return Result == 0 ? 0xFFFF : Result;
}

// An IPv6 datagram from our link-local address to Destination (at the MAC
// To) carrying Body as protocol Next; Body's checksum field at ChecksumAt.
void SendDatagram (Child *C, const uint8_t *Destination, const uint8_t *To, uint8_t Next, std::vector<uint8_t> Body,
                   size_t ChecksumAt, uint8_t HopLimit) {
  std::array<uint8_t, 16> Source = LinkLocal (C);
  uint16_t Sum = Checksum (Source.data (), Destination, Next, Body);
  Body[ChecksumAt] = (uint8_t) (Sum >> 8);
  Body[ChecksumAt + 1] = (uint8_t) Sum;
  std::vector<uint8_t> Frame = {0x60, 0, 0, 0};
  Put16 (Frame, (uint16_t) Body.size ());
  Frame.push_back (Next);
  Frame.push_back (HopLimit);
  Frame.insert (Frame.end (), Source.begin (), Source.end ());
  Frame.insert (Frame.end (), Destination, Destination + 16);
  Frame.insert (Frame.end (), Body.begin (), Body.end ());
  C->Link->Send (To, 0x86DD, Frame);
}


EFI_STATUS Ask (Child *C, EFI_DHCP6_EVENT Event, std::vector<uint8_t> &Packet, bool MayReplace) {
  if (C->Config.Dhcp6Callback == nullptr) return EFI_SUCCESS;
  C->Owner->Events.push_back (Event);
  EFI_DHCP6_PACKET *New = nullptr;
  EFI_STATUS Status = C->Config.Dhcp6Callback (&C->Interface, C->Config.CallbackContext, C->State, Event,
                                               reinterpret_cast<EFI_DHCP6_PACKET *> (Packet.data ()),
                                               MayReplace ? &New : nullptr);
  if (MayReplace && New != nullptr && New->Length >= 4 && New->Length <= kMaxMessage && New->Size >= New->Length + 8) {
    Packet = DhcpPacketRecord (reinterpret_cast<const uint8_t *> (&New->Dhcp6), New->Length);
  }
  return Status;
}

void Finish (Child *C, EFI_DHCP6_STATE State, EFI_STATUS Result) {
  C->State = State;
  C->Result = Result;
  C->Running = false;
  C->Message = 0;
}

void SignalIa (Child *C) {
  if (C->Config.IaInfoEvent != nullptr) C->Owner->Fw.BootServices.SignalEvent (C->Config.IaInfoEvent);
}

// The IA_NA option of our descriptor with the addresses given.
std::vector<uint8_t> IaNa (const Child *C, const std::vector<EFI_DHCP6_IA_ADDRESS> &Addresses) {
  std::vector<uint8_t> Value;
  Put32 (Value, C->Config.IaDescriptor.IaId);
  Put32 (Value, 0);
  Put32 (Value, 0);
  for (const EFI_DHCP6_IA_ADDRESS &A : Addresses) {
    std::vector<uint8_t> Address (A.IpAddress.Addr, A.IpAddress.Addr + 16);
    Put32 (Address, A.PreferredLifetime);
    Put32 (Address, A.ValidLifetime);
    PutOption (Value, kOptIaAddr, Address);
  }
  return Value;
}

// Sends the current message (a new try of it); FALSE when the callback
// aborted it.
bool SendMessage (Child *C) {
  std::vector<uint8_t> Message = {C->Message, (uint8_t) (C->Xid >> 16), (uint8_t) (C->Xid >> 8), (uint8_t) C->Xid};
  // The client identifier always goes: servers answer information
  // requests only when they can tell clients apart.
  PutOption (Message, kOptClientId, Duid (C));
  uint64_t Elapsed = (C->Owner->Fw.NowNs - C->StartNs) / 10000000ull;  // hundredths of a second
  PutOption (Message, kOptElapsed, {(uint8_t) (std::min<uint64_t> (Elapsed, 0xFFFF) >> 8),
                                    (uint8_t) std::min<uint64_t> (Elapsed, 0xFFFF)});
  if (C->Message == kRequest || C->Message == kRenew || C->Message == kDecline || C->Message == kRelease) {
    PutOption (Message, kOptServerId, C->ServerId);
  }
  if (C->Message == kSolicit || C->Message == kRequest) {
    PutOption (Message, kOptIaNa, IaNa (C, {}));
    if (C->Message == kSolicit && C->Config.RapidCommit) PutOption (Message, kOptRapidCommit, {});
  }
  Message.insert (Message.end (), C->Extra.begin (), C->Extra.end ());
  std::vector<uint8_t> Packet = DhcpPacketRecord (Message.data (), Message.size ());
  if (C->Message == kSolicit || C->Message == kRequest) {
    if (Ask (C, C->Message == kSolicit ? Dhcp6SendSolicit : Dhcp6SendRequest, Packet, true) == EFI_ABORTED) {
      Finish (C, Dhcp6Init, EFI_ABORTED);
      return false;
    }
  }
  uint32_t Used;
  std::memcpy (&Used, Packet.data () + 4, 4);
  std::vector<uint8_t> Udp = {2, 34, 2, 35};  // 546 to 547
  Put16 (Udp, (uint16_t) (8 + Used));
  Put16 (Udp, 0);
  Udp.insert (Udp.end (), Packet.begin () + 8, Packet.begin () + 8 + Used);
  const uint8_t AllServers[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};
  const uint8_t AllServersMac[6] = {0x33, 0x33, 0, 1, 0, 2};
  SendDatagram (C, AllServers, AllServersMac, 17, Udp, 6, 1);
  C->Tries++;
  C->NextNs = C->Owner->Fw.NowNs + C->IntervalNs;
  C->IntervalNs = std::min<uint64_t> (C->IntervalNs * 2, 120000000000ull);
  return true;
}

// Begins an exchange with a message of the given type.
bool Begin (Child *C, uint8_t Type, const EFI_DHCP6_RETRANSMISSION &Timing) {
  C->Message = Type;
  if (getrandom (&C->Xid, sizeof (C->Xid), 0) != sizeof (C->Xid)) C->Xid = (uint32_t) C->Owner->Fw.NowNs;
  C->Xid &= 0xFFFFFF;
  C->Tries = 0;
  C->TryLimit = Timing.Mrc != 0 ? std::min<uint32_t> (Timing.Mrc, 64) : 4;
  C->IntervalNs = (Timing.Irt != 0 ? std::min<uint32_t> (Timing.Irt, 60) : 1) * 1000000000ull;
  C->StartNs = C->Owner->Fw.NowNs;
  C->CollectUntilNs = C->StartNs + C->IntervalNs;
  C->Advertises.clear ();
  C->Running = true;
  C->Result = EFI_SUCCESS;
  return SendMessage (C);
}

// Renews the IA with its server (RENEW) or, with Rebind, with any server
// (REBIND), naming every address held; the callback sees the state change.
// Automatic renewals retransmit from 10 s on (up to 120 s apart); the
// caller's tries four times from a second on.
void BeginRenewal (Child *C, bool Rebind) {
  C->State = Rebind ? Dhcp6Rebinding : Dhcp6Renewing;
  std::vector<uint8_t> Last = C->Reply;
  if (!Last.empty ()) Ask (C, Rebind ? Dhcp6EnterRebinding : Dhcp6EnterRenewing, Last, false);
  std::vector<EFI_DHCP6_IA_ADDRESS> Named = C->Addresses;
  for (EFI_DHCP6_IA_ADDRESS &A : Named) A.PreferredLifetime = A.ValidLifetime = 0;  // the server sets them
  std::vector<uint8_t> Extra;
  PutOption (Extra, kOptIaNa, IaNa (C, Named));
  Extra.insert (Extra.end (), C->Options.begin (), C->Options.end ());
  C->Extra = Extra;
  Begin (C, Rebind ? kRebind : kRenew, C->Manual ? EFI_DHCP6_RETRANSMISSION{1, 4, 0, 0} : EFI_DHCP6_RETRANSMISSION{10, 0, 0, 0});
}

// A neighbour solicitation for our link-local address gets its
// advertisement, so a server can answer us by unicast.
void AnswerSolicitation (Child *C, BYTE_READER Icmp, const uint8_t *From, const uint8_t *FromMac) {
  uint8_t Type = Icmp.ReadU8 ();
  Icmp.Skip (7);
  const uint8_t *Target = Icmp.Take (16);
  std::array<uint8_t, 16> Ours = LinkLocal (C);
  if (Icmp.Failed () || Type != 135 || std::memcmp (Target, Ours.data (), 16) != 0) return;
  std::vector<uint8_t> Advert = {136, 0, 0, 0, 0x60, 0, 0, 0};  // solicited and override
  Advert.insert (Advert.end (), Ours.begin (), Ours.end ());
  Advert.insert (Advert.end (), {2, 1});
  Advert.insert (Advert.end (), Mac (C), Mac (C) + 6);
  SendDatagram (C, From, FromMac, 58, Advert, 2, 255);
}

// The options of a reply that matter here.
struct ReplyOptions {
  std::vector<uint8_t> ServerId;
  bool ClientIdOurs = true;
  bool HaveStatus = false;
  uint16_t Status = 0;
  bool HaveIa = false;
  uint32_t T1 = 0, T2 = 0;
  uint8_t Preference = 0;  // 0 without the option
  std::vector<EFI_DHCP6_IA_ADDRESS> Addresses;
};

Dhcp6Refusal ReadIa (BYTE_READER Ia, const Child *C, ReplyOptions *Out) {
  uint32_t IaId = Ia.ReadBe32 ();
  uint32_t T1 = Ia.ReadBe32 ();
  uint32_t T2 = Ia.ReadBe32 ();
  if (Ia.Failed ()) return Dhcp6Refusal::OptionCut;
  if (IaId != C->Config.IaDescriptor.IaId) return Dhcp6Refusal::None;  // another IA: not ours
  Out->HaveIa = true;
  Out->T1 = T1;
  Out->T2 = T2;
  while (!Ia.AtEnd ()) {
    uint16_t Code = Ia.ReadBe16 ();
    uint16_t Length = Ia.ReadBe16 ();
    BYTE_READER Value = Ia.Sub (Length);
    if (Ia.Failed ()) return Dhcp6Refusal::OptionCut;
    if (Code == kOptIaAddr) {
      EFI_DHCP6_IA_ADDRESS A{};
      Value.Read (A.IpAddress.Addr, 16);
      A.PreferredLifetime = Value.ReadBe32 ();
      A.ValidLifetime = Value.ReadBe32 ();
      if (Value.Failed ()) return Dhcp6Refusal::IaAddressShort;
      // Multicast, unspecified and loopback addresses are no lease.
      static const uint8_t Zero[16] = {};
      bool Loopback = std::memcmp (A.IpAddress.Addr, Zero, 15) == 0 && A.IpAddress.Addr[15] <= 1;
      if (A.IpAddress.Addr[0] != 0xFF && !Loopback && A.PreferredLifetime <= A.ValidLifetime) {
        Out->Addresses.push_back (A);
      }
    } else if (Code == kOptStatus && Length >= 2) {
      Out->HaveStatus = true;
      Out->Status = Value.ReadBe16 ();
    }
  }
  return Dhcp6Refusal::None;
}

Dhcp6Refusal ReadOptions (BYTE_READER Options, const Child *C, ReplyOptions *Out) {
  std::vector<uint8_t> Ours = Duid (C);
  while (!Options.AtEnd ()) {
    uint16_t Code = Options.ReadBe16 ();
    uint16_t Length = Options.ReadBe16 ();
    BYTE_READER Value = Options.Sub (Length);
    if (Options.Failed ()) return Dhcp6Refusal::OptionCut;
    if (Code == kOptServerId && Length > 0) {
      const uint8_t *Bytes = Value.Take (Length);
      Out->ServerId.assign (Bytes, Bytes + Length);
    } else if (Code == kOptClientId) {
      Out->ClientIdOurs = Length == Ours.size () && std::memcmp (Value.Take (Length), Ours.data (), Length) == 0;
    } else if (Code == kOptIaNa) {
      Dhcp6Refusal Why = ReadIa (Value, C, Out);
      if (Why != Dhcp6Refusal::None) return Why;
    } else if (Code == kOptStatus && Length >= 2) {
      Out->HaveStatus = true;
      Out->Status = Value.ReadBe16 ();
    } else if (Code == kOptPreference && Length == 1) {
      Out->Preference = Value.ReadU8 ();
    }
  }
  return Dhcp6Refusal::None;
}

// Takes the IA of a REPLY: a new lease (after REQUEST) replaces what was
// held; after RENEW or REBIND the lifetimes of the addresses named are
// updated, new ones added, those with a valid lifetime of 0 dropped, and
// those not named keep theirs.  T1 and T2 of 0 leave the times to the
// client: half and four fifths of the shortest preferred lifetime.
void TakeIa (Child *C, const ReplyOptions &Got, bool Fresh) {
  uint64_t Now = C->Owner->Fw.NowNs;
  if (Fresh) {
    C->Addresses.clear ();
    C->ValidUntilNs.clear ();
  }
  for (const EFI_DHCP6_IA_ADDRESS &A : Got.Addresses) {
    size_t I = 0;
    while (I < C->Addresses.size () && std::memcmp (C->Addresses[I].IpAddress.Addr, A.IpAddress.Addr, 16) != 0) I++;
    if (A.ValidLifetime == 0) {
      if (I < C->Addresses.size ()) {
        C->Addresses.erase (C->Addresses.begin () + (long) I);
        C->ValidUntilNs.erase (C->ValidUntilNs.begin () + (long) I);
      }
      continue;
    }
    uint64_t Until = A.ValidLifetime == kInfinite ? UINT64_MAX : Now + A.ValidLifetime * kSecondNs;
    if (I < C->Addresses.size ()) {
      C->Addresses[I] = A;
      C->ValidUntilNs[I] = Until;
    } else {
      C->Addresses.push_back (A);
      C->ValidUntilNs.push_back (Until);
    }
  }
  uint32_t Shortest = kInfinite;
  for (const EFI_DHCP6_IA_ADDRESS &A : C->Addresses) Shortest = std::min (Shortest, A.PreferredLifetime);
  bool Given = Got.T1 != 0 && Got.T2 != 0 && Got.T1 <= Got.T2;
  C->T1 = Given ? Got.T1 : Shortest == kInfinite ? kInfinite : Shortest / 2;
  C->T2 = Given ? Got.T2 : Shortest == kInfinite ? kInfinite : (uint32_t) ((uint64_t) Shortest * 4 / 5);
  C->BoundNs = Now;
}

bool Begin (Child *C, uint8_t Type, const EFI_DHCP6_RETRANSMISSION &Timing);

// REQUESTs the advertisement chosen among those kept: the highest
// preference, the first received among equals; the callback may pick
// another (or its own) packet.
void SelectAdvertise (Child *C) {
  size_t Best = 0;
  for (size_t I = 1; I < C->Advertises.size (); I++) {
    if (C->Advertises[I].Preference > C->Advertises[Best].Preference) Best = I;
  }
  Advertised Chosen = C->Advertises[Best];
  C->Advertises.clear ();
  if (Ask (C, Dhcp6SelectAdvertise, Chosen.Packet, true) == EFI_ABORTED) {
    Finish (C, Dhcp6Init, EFI_ABORTED);
    return;
  }
  C->ServerId = Chosen.ServerId;
  C->State = Dhcp6Requesting;
  Begin (C, kRequest, {1, 10, 30, 0});
}

// Ends the lease: every address is gone.
void LoseLease (Child *C, EFI_STATUS Result) {
  C->Addresses.clear ();
  C->ValidUntilNs.clear ();
  Finish (C, Dhcp6Init, Result);
  C->Manual = false;
  SignalIa (C);
}

void HandleMessage (Child *C, BYTE_READER Message) {
  const uint8_t *Bytes = Message.Current ();
  size_t Length = Message.Remaining ();
  uint8_t Type = Message.ReadU8 ();
  uint32_t Xid = ((uint32_t) Message.ReadU8 () << 16) | ((uint32_t) Message.ReadU8 () << 8) | Message.ReadU8 ();
  if (Message.Failed ()) {
    Refuse (*C->Owner, Dhcp6Refusal::MessageShort);
    return;
  }
  if (!C->Running || Xid != C->Xid || (Type != kAdvertise && Type != kReply)) return;  // not for this exchange
  ReplyOptions Got;
  Dhcp6Refusal Why = ReadOptions (Message, C, &Got);
  if (Why == Dhcp6Refusal::None && Got.ServerId.empty ()) Why = Dhcp6Refusal::NoServerId;
  if (Why == Dhcp6Refusal::None && !Got.ClientIdOurs) Why = Dhcp6Refusal::ClientIdOther;
  if (Why == Dhcp6Refusal::None && Length > kMaxMessage) Why = Dhcp6Refusal::OptionCut;
  if (Why != Dhcp6Refusal::None) {
    Refuse (*C->Owner, Why);
    return;
  }
  std::vector<uint8_t> Packet = DhcpPacketRecord (Bytes, Length);
  if (C->Message == kInformationRequest && Type == kReply) {
    Finish (C, C->State, EFI_SUCCESS);
    if (C->InfoCallback != nullptr) {
      C->InfoCallback (&C->Interface, C->InfoContext, reinterpret_cast<EFI_DHCP6_PACKET *> (Packet.data ()));
    }
    return;
  }
  if (C->Message == kSolicit && Type == kAdvertise) {
    // An advertisement whose IA holds no address (status NoAddrsAvail) is
    // no offer.
    if (!Got.HaveIa || Got.Addresses.empty ()) return;
    if (Ask (C, Dhcp6RcvdAdvertise, Packet, false) == EFI_ABORTED) {
      Finish (C, Dhcp6Init, EFI_ABORTED);
      return;
    }
    if (C->Advertises.size () < kMaxAdvertises) C->Advertises.push_back ({Packet, Got.ServerId, Got.Preference});
    // Preference 255 is taken at once, as is any advertisement once the
    // first retransmission time is over; before it the client waits for
    // better ones.
    if (Got.Preference == 255 || C->Owner->Fw.NowNs >= C->CollectUntilNs) SelectAdvertise (C);
    return;
  }
  if ((C->Message == kRenew || C->Message == kRebind) && Type == kReply) {
    if (Ask (C, Dhcp6RcvdReply, Packet, false) == EFI_ABORTED) {
      Finish (C, Dhcp6Bound, EFI_ABORTED);
      C->Manual = false;
      return;
    }
    C->Reply = Packet;
    // A reply whose IA names none of our addresses (NoBinding) ends the lease.
    if (!Got.HaveIa || Got.Addresses.empty ()) {
      LoseLease (C, EFI_NO_MAPPING);
      return;
    }
    TakeIa (C, Got, false);
    C->ServerId = Got.ServerId;
    if (C->Addresses.empty ()) {
      LoseLease (C, EFI_NO_MAPPING);
      return;
    }
    Finish (C, Dhcp6Bound, EFI_SUCCESS);
    C->Manual = false;
    SignalIa (C);
    return;
  }
  if ((C->Message == kRequest || (C->Message == kSolicit && C->Config.RapidCommit)) && Type == kReply) {
    if (Ask (C, Dhcp6RcvdReply, Packet, false) == EFI_ABORTED) {
      Finish (C, Dhcp6Init, EFI_ABORTED);
      return;
    }
    if (!Got.HaveIa || Got.Addresses.empty ()) {
      Finish (C, Dhcp6Init, EFI_NO_MAPPING);
      SignalIa (C);
      return;
    }
    TakeIa (C, Got, true);
    C->ServerId = Got.ServerId;
    C->Reply = Packet;
    if (C->Addresses.empty ()) {
      LoseLease (C, EFI_NO_MAPPING);
      return;
    }
    Finish (C, Dhcp6Bound, EFI_SUCCESS);
    SignalIa (C);
    return;
  }
  if ((C->Message == kDecline || C->Message == kRelease) && Type == kReply) {
    Finish (C, C->Addresses.empty () ? Dhcp6Init : Dhcp6Bound, EFI_SUCCESS);
  }
}

// A frame for this child: an IPv6 datagram.
void Handle (Child *C, const uint8_t *Data, size_t Size, const uint8_t *FromMac) {
  BYTE_READER Frame (Data, Size);
  uint8_t Version = Frame.ReadU8 () >> 4;
  Frame.Skip (3);
  uint16_t Payload = Frame.ReadBe16 ();
  uint8_t Next = Frame.ReadU8 ();
  Frame.Skip (1);
  const uint8_t *Source = Frame.Take (16);
  Frame.Skip (16);
  if (Frame.Failed () || Version != 6) return;
  if (Payload > Frame.Remaining ()) {
    Refuse (*C->Owner, Dhcp6Refusal::Ipv6Length);
    return;
  }
  BYTE_READER Body = Frame.Sub (Payload);
  if (Next == 58) {
    if (FromMac != nullptr) AnswerSolicitation (C, Body, Source, FromMac);
    return;
  }
  if (Next != 17) return;
  BYTE_READER Udp = Body;
  Udp.Skip (2);
  uint16_t Port = Udp.ReadBe16 ();
  uint16_t UdpLength = Udp.ReadBe16 ();
  Udp.Skip (2);
  if (Udp.Failed () || Port != 546) return;
  if (UdpLength < 8 || UdpLength > Payload) {
    Refuse (*C->Owner, Dhcp6Refusal::UdpLength);
    return;
  }
  HandleMessage (C, Udp.Sub (UdpLength - 8));
}

// The lease's clock: addresses whose valid lifetime ended leave the IA
// (the last one ends the lease), and at T1 and T2 the renewal starts.
void LeaseTick (Child *C) {
  uint64_t Now = C->Owner->Fw.NowNs;
  bool Gone = false;
  for (size_t I = C->Addresses.size (); I-- > 0;) {
    if (C->ValidUntilNs[I] > Now) continue;
    C->Addresses.erase (C->Addresses.begin () + (long) I);
    C->ValidUntilNs.erase (C->ValidUntilNs.begin () + (long) I);
    Gone = true;
  }
  if (C->Addresses.empty ()) {
    LoseLease (C, EFI_TIMEOUT);
    return;
  }
  if (Gone) SignalIa (C);
  // The caller's renewal, or an information request under way, runs first.
  if (C->Manual || (C->Running && C->Message != kRenew && C->Message != kRebind)) return;
  auto Past = [&] (uint32_t T) { return T != kInfinite && Now >= C->BoundNs + T * kSecondNs; };
  if (C->State == Dhcp6Bound && (Past (C->T1) || Past (C->T2))) {
    BeginRenewal (C, Past (C->T2));
  } else if (C->State == Dhcp6Renewing && Past (C->T2)) {
    BeginRenewal (C, true);
  }
}

void Tick (Child *C) {
  if (C->State == Dhcp6Bound || C->State == Dhcp6Renewing || C->State == Dhcp6Rebinding) {
    LeaseTick (C);
    if (C->State == Dhcp6Init) return;
  }
  if (C->Running && C->Message == kSolicit && !C->Advertises.empty () && C->Owner->Fw.NowNs >= C->CollectUntilNs) {
    SelectAdvertise (C);
    return;
  }
  if (!C->Running || C->NextNs > C->Owner->Fw.NowNs) return;
  if ((C->Message == kRenew || C->Message == kRebind) && !C->Manual) {
    // Automatic renewals go on until T2, rebindings until the addresses'
    // end, as the lease clock decides.
    SendMessage (C);
    return;
  }
  if (C->Tries >= C->TryLimit) {
    if (C->Message == kRenew || C->Message == kRebind) {
      // The caller's renewal went unanswered; the lease runs on as it was.
      Finish (C, Dhcp6Bound, EFI_NO_RESPONSE);
      C->Manual = false;
      return;
    }
    bool Info = C->Message == kInformationRequest;
    Finish (C, Info ? C->State : Dhcp6Init, EFI_NO_RESPONSE);
    if (Info && C->InfoTimeout != nullptr) C->Owner->Fw.BootServices.SignalEvent (C->InfoTimeout);
    return;
  }
  SendMessage (C);
}

EFI_STATUS OpenLink (Child *C) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x86DD;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableMulticastReceive = TRUE;
  auto Frame = [C] (const EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx) {
    Handle (C, static_cast<const uint8_t *> (Rx.PacketData), Rx.DataLength,
            Rx.AddressLength == 6 ? static_cast<const uint8_t *> (Rx.SourceAddress) : nullptr);
  };
  bool Opened = !C->Link->IsOpen ();
  EFI_STATUS Status = C->Link->Open (Config, Frame, [C] { Tick (C); }, kTickNs);
  if (Status == EFI_SUCCESS && Opened) {
    // The solicited-node group of the link-local address.
    EFI_MAC_ADDRESS Group{};
    const uint8_t Solicited[6] = {0x33, 0x33, 0xFF, Mac (C)[3], Mac (C)[4], Mac (C)[5]};
    std::memcpy (Group.Addr, Solicited, 6);
    C->Link->Mnp->Groups (C->Link->Mnp, TRUE, &Group);
  }
  return Status;
}

void CloseLink (Child *C) { C->Link->Close (); }

// Runs the exchange under way to its end.
void RunToEnd (Child *C) {
  RunMachineWhile (C->Owner->Fw, [C] { return C->Running; });
}

// Options as the caller lists them (network-order code and length), one
// after another as on the wire.
bool AppendOptions (std::vector<uint8_t> &Out, EFI_DHCP6_PACKET_OPTION **List, UINT32 Count) {
  for (UINT32 I = 0; I < Count && I < 255; I++) {
    if (List[I] == nullptr) return false;
    const uint8_t *Bytes = reinterpret_cast<const uint8_t *> (List[I]);
    size_t Length = 4 + (size_t) ((Bytes[2] << 8) | Bytes[3]);
    Out.insert (Out.end (), Bytes, Bytes + Length);
  }
  return Out.size () <= kMaxMessage - 64;
}

EFI_STATUS EFIAPI GetModeData (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_MODE_DATA *Mode, EFI_DHCP6_CONFIG_DATA *Config) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("GetModeData");
  if (Mode == nullptr && Config == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_ACCESS_DENIED;
  if (Config != nullptr) *Config = C->Config;
  if (Mode != nullptr) {
    EFI_BOOT_SERVICES &Bs = C->Owner->Fw.BootServices;
    std::vector<uint8_t> Id = Duid (C);
    VOID *ClientId = nullptr, *Ia = nullptr;
    // At least the whole record, so a caller may copy it as one.
    size_t IaSize = std::max (sizeof (EFI_DHCP6_IA), OFFSET_OF (EFI_DHCP6_IA, IaAddress) +
                                                       std::max<size_t> (1, C->Addresses.size ()) * sizeof (EFI_DHCP6_IA_ADDRESS));
    if (Bs.AllocatePool (EfiBootServicesData, 2 + Id.size (), &ClientId) != EFI_SUCCESS) return EFI_OUT_OF_RESOURCES;
    if (Bs.AllocatePool (EfiBootServicesData, IaSize, &Ia) != EFI_SUCCESS) {
      Bs.FreePool (ClientId);
      return EFI_OUT_OF_RESOURCES;
    }
    auto *D = (EFI_DHCP6_DUID *) ClientId;
    D->Length = (UINT16) Id.size ();
    std::memcpy (D->Duid, Id.data (), Id.size ());
    std::memset (Ia, 0, IaSize);
    auto *I = (EFI_DHCP6_IA *) Ia;
    I->Descriptor = C->Config.IaDescriptor;
    I->State = C->State;
    I->ReplyPacket = C->Reply.empty () ? nullptr : reinterpret_cast<EFI_DHCP6_PACKET *> (C->Reply.data ());
    I->IaAddressCount = (UINT32) C->Addresses.size ();
    std::copy (C->Addresses.begin (), C->Addresses.end (), I->IaAddress);
    Mode->ClientId = D;
    Mode->Ia = I;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Configure (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_CONFIG_DATA *Data) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("Configure");
  if (Data == nullptr) {
    CloseLink (C);
    C->Configured = false;
    C->Running = false;
    C->State = Dhcp6Init;
    C->Addresses.clear ();
    C->ValidUntilNs.clear ();
    C->Manual = false;
    C->Reply.clear ();
    return EFI_SUCCESS;
  }
  if (C->Configured) return EFI_ACCESS_DENIED;
  if ((Data->OptionCount != 0 && Data->OptionList == nullptr) ||
      (Data->IaDescriptor.Type != EFI_DHCP6_IA_TYPE_NA && Data->IaDescriptor.Type != EFI_DHCP6_IA_TYPE_TA)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<uint8_t> Options;
  if (!AppendOptions (Options, Data->OptionList, Data->OptionCount)) return EFI_INVALID_PARAMETER;
  C->Options = Options;
  C->Config = *Data;
  C->Config.OptionList = nullptr;
  C->Config.OptionCount = 0;
  C->Solicit = Data->SolicitRetransmission != nullptr ? *Data->SolicitRetransmission : EFI_DHCP6_RETRANSMISSION{1, 4, 0, 0};
  C->Config.SolicitRetransmission = nullptr;
  C->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start (EFI_DHCP6_PROTOCOL *This) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("Start");
  if (!C->Configured) return EFI_ACCESS_DENIED;
  if (C->Running || C->State != Dhcp6Init) return EFI_ALREADY_STARTED;
  if (OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  C->Extra = C->Options;
  C->State = Dhcp6Selecting;
  if (!Begin (C, kSolicit, C->Solicit)) return EFI_ABORTED;
  if (C->Config.IaInfoEvent != nullptr) return EFI_SUCCESS;
  RunToEnd (C);
  return C->Result;
}

EFI_STATUS EFIAPI InfoRequest (EFI_DHCP6_PROTOCOL *This, BOOLEAN SendClientId, EFI_DHCP6_PACKET_OPTION *OptionRequest,
                               UINT32 OptionCount, EFI_DHCP6_PACKET_OPTION *OptionList[],
                               EFI_DHCP6_RETRANSMISSION *Retransmission, EFI_EVENT TimeoutEvent,
                               EFI_DHCP6_INFO_CALLBACK ReplyCallback, VOID *CallbackContext) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("InfoRequest");
  if (OptionRequest == nullptr || ReplyCallback == nullptr || Retransmission == nullptr ||
      (OptionCount != 0 && OptionList == nullptr) || (uint16_t) ((OptionRequest->OpCode >> 8) | (OptionRequest->OpCode << 8)) != kOptOro) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->Running) return EFI_ALREADY_STARTED;
  if (OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  std::vector<uint8_t> Extra;
  if (!AppendOptions (Extra, &OptionRequest, 1) || !AppendOptions (Extra, OptionList, OptionCount)) {
    return EFI_INVALID_PARAMETER;
  }
  (void) SendClientId;  // the client identifier always goes: servers answer only to one
  C->Extra = Extra;
  C->InfoCallback = ReplyCallback;
  C->InfoContext = CallbackContext;
  C->InfoTimeout = TimeoutEvent;
  if (!Begin (C, kInformationRequest, *Retransmission)) return EFI_ABORTED;
  if (TimeoutEvent != nullptr) return EFI_SUCCESS;
  RunToEnd (C);
  return C->Result;
}

// Extends the lifetimes now: RENEW to the server of the lease, or with
// RebindRequest REBIND to every server.  Without an IA information event
// it returns when the exchange ends: SUCCESS with the lifetimes updated,
// NO_MAPPING when the reply ended the lease, NO_RESPONSE after four
// unanswered tries (the lease runs on as it was).
EFI_STATUS EFIAPI RenewRebind (EFI_DHCP6_PROTOCOL *This, BOOLEAN RebindRequest) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("RenewRebind");
  if (!C->Configured) return EFI_ACCESS_DENIED;
  if (C->State == Dhcp6Renewing || C->State == Dhcp6Rebinding) return EFI_ALREADY_STARTED;
  if (C->State != Dhcp6Bound || C->Running) return EFI_ACCESS_DENIED;
  if (OpenLink (C) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  C->Manual = true;
  BeginRenewal (C, RebindRequest);
  if (C->Config.IaInfoEvent != nullptr) return EFI_SUCCESS;
  RunToEnd (C);
  return C->Result;
}

// Takes the addresses out of the IA and tells the server with Type.
EFI_STATUS GiveBack (Child *C, UINT32 Count, EFI_IPv6_ADDRESS *Addresses, uint8_t Type) {
  if (Count == 0 || Addresses == nullptr) return EFI_INVALID_PARAMETER;
  if (C->State != Dhcp6Bound || C->Running) return EFI_ACCESS_DENIED;
  std::vector<EFI_DHCP6_IA_ADDRESS> Given;
  for (UINT32 I = 0; I < Count; I++) {
    auto It = std::find_if (C->Addresses.begin (), C->Addresses.end (), [&] (const EFI_DHCP6_IA_ADDRESS &A) {
      return std::memcmp (A.IpAddress.Addr, Addresses[I].Addr, 16) == 0;
    });
    if (It == C->Addresses.end ()) return EFI_NOT_FOUND;
  }
  for (UINT32 I = 0; I < Count; I++) {
    auto It = std::find_if (C->Addresses.begin (), C->Addresses.end (), [&] (const EFI_DHCP6_IA_ADDRESS &A) {
      return std::memcmp (A.IpAddress.Addr, Addresses[I].Addr, 16) == 0;
    });
    if (It == C->Addresses.end ()) continue;  // listed twice
    Given.push_back (*It);
    C->ValidUntilNs.erase (C->ValidUntilNs.begin () + (It - C->Addresses.begin ()));
    C->Addresses.erase (It);
    if (Type == kDecline) {
      std::array<uint8_t, 16> A;
      std::memcpy (A.data (), Addresses[I].Addr, 16);
      C->Owner->Declined.push_back (A);
    }
  }
  std::vector<uint8_t> Extra;
  PutOption (Extra, kOptIaNa, IaNa (C, Given));
  C->Extra = Extra;
  C->State = Type == kDecline ? Dhcp6Declining : Dhcp6Releasing;
  Begin (C, Type, {1, 4, 0, 0});
  SignalIa (C);
  RunToEnd (C);
  // The server's answer is not needed: the addresses are given up either way.
  C->State = C->Addresses.empty () ? Dhcp6Init : Dhcp6Bound;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Decline (EFI_DHCP6_PROTOCOL *This, UINT32 Count, EFI_IPv6_ADDRESS *Addresses) {
  Of (This)->Owner->Calls.push_back ("Decline");
  return GiveBack (Of (This), Count, Addresses, kDecline);
}

EFI_STATUS EFIAPI Release (EFI_DHCP6_PROTOCOL *This, UINT32 Count, EFI_IPv6_ADDRESS *Addresses) {
  Of (This)->Owner->Calls.push_back ("Release");
  return GiveBack (Of (This), Count, Addresses, kRelease);
}

EFI_STATUS EFIAPI Stop (EFI_DHCP6_PROTOCOL *This) {
  Child *C = Of (This);
  C->Owner->Calls.push_back ("Stop");
  C->Running = false;
  C->State = Dhcp6Init;
  C->Addresses.clear ();
  C->ValidUntilNs.clear ();
  C->Manual = false;
  CloseLink (C);
  return EFI_SUCCESS;
}

// The options of a packet, each pointing into it; their code and length
// stay in network order.
EFI_STATUS EFIAPI Parse (EFI_DHCP6_PROTOCOL *This, EFI_DHCP6_PACKET *Packet, UINT32 *Count,
                         EFI_DHCP6_PACKET_OPTION *List[]) {
  Of (This)->Owner->Calls.push_back ("Parse");
  if (Packet == nullptr || Count == nullptr || Packet->Length < 4 || Packet->Size < Packet->Length + 8) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *Bytes = reinterpret_cast<uint8_t *> (&Packet->Dhcp6);
  BYTE_READER In (Bytes, Packet->Length);
  In.Skip (4);
  std::vector<EFI_DHCP6_PACKET_OPTION *> Found;
  while (!In.AtEnd ()) {
    size_t At = In.Offset ();
    In.Skip (2);
    uint16_t Length = In.ReadBe16 ();
    In.Skip (Length);
    if (In.Failed ()) return EFI_INVALID_PARAMETER;
    Found.push_back (reinterpret_cast<EFI_DHCP6_PACKET_OPTION *> (Bytes + At));
  }
  if (List == nullptr || *Count < Found.size ()) {
    *Count = (UINT32) Found.size ();
    return EFI_BUFFER_TOO_SMALL;
  }
  *Count = (UINT32) Found.size ();
  std::copy (Found.begin (), Found.end (), List);
  return EFI_SUCCESS;
}

Dhcp6 *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) { return reinterpret_cast<Dhcp6::BindingRecord *> (This)->Owner; }
EFI_STATUS EFIAPI SbCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (H); }
EFI_STATUS EFIAPI SbDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

const char *Dhcp6RefusalText (Dhcp6Refusal Why) {
  size_t Index = (size_t) Why;
  return Index < sizeof (kRefusalText) / sizeof (kRefusalText[0]) ? kRefusalText[Index] : "unknown";
}

Dhcp6::Dhcp6 (Nic &N) : Adapter (N), Fw (N.Fw) {
  Binding = {{SbCreate, SbDestroy}, this};
  EFI_HANDLE Handle = Adapter.Handle;
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiDhcp6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding.Interface);
}

Dhcp6::~Dhcp6 () = default;

EFI_STATUS Dhcp6::CreateChild (EFI_HANDLE *Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Interface = {GetModeData, Configure, Start, InfoRequest, RenewRebind, Decline, Release, Stop, Parse};
  C->Owner = this;
  C->Link = std::make_unique<MnpLink> (Adapter);
  EFI_STATUS Status =
    Fw.BootServices.InstallProtocolInterface (Handle, &gEfiDhcp6ProtocolGuid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *Handle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS Dhcp6::DestroyChild (EFI_HANDLE Handle) {
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == Handle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (Handle, &gEfiDhcp6ProtocolGuid, &(*It)->Interface);
  if (EFI_ERROR (Status)) return Status;
  CloseLink (It->get ());
  Children.erase (It);
  return EFI_SUCCESS;
}

Dhcp6 &AddDhcp6 (dxe::Firmware &Fw, Nic &Adapter) {
  auto Service = std::make_shared<Dhcp6> (Adapter);
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
