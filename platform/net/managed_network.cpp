// Managed-network children over the emulated adapter.
#include "platform/net/managed_network.h"

#include <algorithm>
#include <cstring>

#include "protocol/deferred_call.h"

namespace platform {

namespace mnp {

namespace {

// Bounds the loop in PollAdapter, so a poll ends even when frames keep arriving; what is left
// waits for the next poll.
constexpr size_t kFramesPerPoll = 64;
constexpr uint64_t kBackgroundPoll = 10 * 10000;  // 10 ms in timer units
// The 14-byte header and 46 bytes of payload; the 4-byte checksum that Ethernet adds is not part
// of the frames here.
constexpr UINTN kMinimumFrame = 60;

// EFI_MAC_ADDRESS is wider than an Ethernet address, so just the first Size bytes count; B may
// point straight into a frame.
bool SameMac (const EFI_MAC_ADDRESS &A, const uint8_t *B, UINTN Size) { return std::memcmp (A.Addr, B, Size) == 0; }

// The adapter's filters: what the configured children together ask for.
EFI_STATUS ApplyFilters (Nic &N) {
  // The setting is built anew from the configured children on each call. A child that leaves or
  // changes thus takes its bits and groups with it unless another child still asks for them.
  // Callers must update Configured, Config and Groups first.
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  UINT32 Enable = 0;
  std::vector<EFI_MAC_ADDRESS> Groups;
  for (auto &C : N.Children) {
    if (!C->Configured) continue;
    const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = C->Config;
    if (Config.EnableUnicastReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
    if (Config.EnableBroadcastReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
    if (Config.EnablePromiscuousReceive) Enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
    if (Config.EnableMulticastReceive) {
      for (const EFI_MAC_ADDRESS &Group : C->Groups) {
        // Two children in the same group need one filter entry. The whole structure can be
        // compared because Groups stores addresses with the unused bytes zeroed.
        bool Known = std::any_of (Groups.begin (), Groups.end (), [&] (const EFI_MAC_ADDRESS &G) {
          return std::memcmp (&G, &Group, sizeof (G)) == 0;
        });
        if (!Known) Groups.push_back (Group);
      }
    }
  }
  // With more groups than the adapter has entries, it takes in all multicast instead of losing
  // some groups. Wants still checks each child's own list, so a child doesn't get the extra
  // frames.
  if (Groups.size () > N.Mode.MaxMCastFilterCount) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
    Groups.clear ();
  } else if (!Groups.empty ()) {
    Enable |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  // Enabling adds to the current setting, so the old bits and the old list are cleared first;
  // otherwise a filter that no child wants any more would stay on.
  Snp->ReceiveFilters (Snp, 0, N.Mode.ReceiveFilterMask, TRUE, 0, nullptr);
  return Snp->ReceiveFilters (Snp, Enable, 0, FALSE, Groups.size (), Groups.empty () ? nullptr : Groups.data ());
}

// The status is stored before the signal because the event's notify function may run inside
// SignalEvent and read it. Anything else the receiver needs, such as RxData, must be set before
// this call too.
void Complete (Nic &N, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
  Token->Status = Status;
  N.Fw.BootServices.SignalEvent (Token->Event);
}

void RunDeferredCalls (Nic &N) {
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  // The protocol is looked up on each call; when nobody has installed it, there is nothing to
  // dispatch.
  if (N.Fw.BootServices.LocateProtocol (&gDeferredCallProtocolGuid, nullptr, (VOID **) &Calls) == EFI_SUCCESS) {
    Calls->DispatchCalls (Calls);
  }
}

// Just marks the buffer free. Its event stays for the next loan, and a frame that waited for a
// buffer is handed on by the next Receive or poll, not from here.
VOID EFIAPI Recycled (EFI_EVENT, VOID *Context) { static_cast<Nic::RxBuffer *> (Context)->Lent = false; }

// A free receive buffer of the pool, with its recycle event; none when the
// pool is out.
Nic::RxBuffer *LendBuffer (Nic &N) {
  // Free buffers are used again before the pool grows. The buffer is returned unmarked; Deliver
  // sets Lent.
  for (auto &B : N.RxBuffers) {
    if (!B->Lent) return B.get ();
  }
  if (N.RxBuffers.size () >= N.ReceiveBufferLimit) return nullptr;
  auto B = std::make_unique<Nic::RxBuffer> ();
  B->Owner = &N;
  // The event keeps the raw address of the buffer. That works because the pool holds pointers:
  // moving B into the vector, or growing the vector, leaves the buffer itself where it is.
  if (N.Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Recycled, B.get (), &B->Record.RecycleEvent) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  N.RxBuffers.push_back (std::move (B));
  return N.RxBuffers.back ().get ();
}

// Hands a frame to a child's waiting token, stamped with the time it
// arrived; false when the pool is out.
bool Deliver (Nic::Child *C, const Frame &In, uint64_t ArrivedNs) {
  // The child must have a token queued, which both callers check. The buffer is obtained before
  // the token is taken, so when the pool is out the token keeps its place.
  Nic &N = *C->Owner;
  Nic::RxBuffer *B = LendBuffer (N);
  if (B == nullptr) return false;
  const UINTN Size = N.Mode.HwAddressSize;
  B->Data = In;
  // Marked before the token is signalled: the receiver may recycle the buffer during the signal,
  // and marking it afterwards would keep it lent for good.
  B->Lent = true;
  EFI_MANAGED_NETWORK_RECEIVE_DATA &R = B->Record;
  // The recycle event belongs to the buffer for as long as it exists, so it is carried over the
  // clearing of the record.
  EFI_EVENT Recycle = R.RecycleEvent;
  R = {};
  R.RecycleEvent = Recycle;
  {
    // WallClock works from NowNs, so the clock is set to the arrival time for this one conversion
    // and put back at once. Nothing that runs events or timers may come between.
    uint64_t Now = N.Fw.NowNs;
    N.Fw.NowNs = ArrivedNs;
    R.Timestamp = dxe::WallClock (N.Fw);
    N.Fw.NowNs = Now;
  }
  R.PacketLength = (UINT32) In.size ();
  R.HeaderLength = N.Mode.MediaHeaderSize;
  R.AddressLength = (UINT32) Size;
  R.DataLength = (UINT32) (In.size () - N.Mode.MediaHeaderSize);
  R.BroadcastFlag = SameMac (N.Mode.BroadcastAddress, In.data (), Size);
  // The broadcast address has the group bit set as well, so it is excluded here. At most one of
  // the three flags is set; the promiscuous one means a unicast frame for another station.
  R.MulticastFlag = !R.BroadcastFlag && (In[0] & 1);
  R.PromiscuousFlag = !R.BroadcastFlag && !R.MulticastFlag && !SameMac (N.Mode.CurrentAddress, In.data (), Size);
  // With 6-byte addresses the type is in bytes 12 and 13, high byte first: 0x08 and 0x00 give
  // 0x0800.
  R.ProtocolType = (UINT16) (In[2 * Size] << 8 | In[2 * Size + 1]);
  // The pointers lead into the buffer's own copy, not into In, which Drain removes from the
  // waiting queue after delivery. They hold until the buffer is lent again.
  R.DestinationAddress = B->Data.data ();
  R.SourceAddress = B->Data.data () + Size;
  R.MediaHeader = B->Data.data ();
  R.PacketData = B->Data.data () + N.Mode.MediaHeaderSize;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = C->ReceiveTokens.front ();
  // The token leaves the queue before it is signalled; otherwise a notify function that posts it
  // again would be refused with EFI_ACCESS_DENIED.
  C->ReceiveTokens.pop_front ();
  Token->Packet.RxData = &R;
  Complete (N, Token, EFI_SUCCESS);
  return true;
}

// Whether a configured child takes a frame.
bool Wants (const Nic::Child *C, const Frame &In) {
  const Nic &N = *C->Owner;
  const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = C->Config;
  const UINTN Size = N.Mode.HwAddressSize;
  UINT16 Type = (UINT16) (In[2 * Size] << 8 | In[2 * Size + 1]);
  // The type filter comes first and so binds a promiscuous child too: with 0x0800 it sees IPv4 for
  // any station but no ARP.
  if (Config.ProtocolTypeFilter != 0 && Config.ProtocolTypeFilter != Type) return false;
  if (Config.EnablePromiscuousReceive) return true;
  // Broadcast is tested before the group bit, which it also has; the other way round it would be
  // looked for among the joined groups.
  if (SameMac (N.Mode.BroadcastAddress, In.data (), Size)) return Config.EnableBroadcastReceive;
  if (In[0] & 1) {
    return Config.EnableMulticastReceive &&
           std::any_of (C->Groups.begin (), C->Groups.end (), [&] (const EFI_MAC_ADDRESS &G) { return SameMac (G, In.data (), Size); });
  }
  return Config.EnableUnicastReceive && SameMac (N.Mode.CurrentAddress, In.data (), Size);
}

// Hands waiting frames to waiting tokens.
void Drain (Nic::Child *C) {
  while (!C->Waiting.empty () && !C->ReceiveTokens.empty ()) {
    // The frame is removed after Deliver has taken it, so when the pool is out it stays first in
    // line and the order of arrival is kept.
    if (!Deliver (C, C->Waiting.front ().Data, C->Waiting.front ().ArrivedNs)) return;
    C->Waiting.pop_front ();
  }
}

void PollAdapter (Nic &N) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  Frame In (N.Mode.MediaHeaderSize + N.Mode.MaxPacketSize);
  for (size_t Count = 0; Count < kFramesPerPoll; Count++) {
    // The last frame shrank the buffer to its own length, so it is brought back to full size
    // before each receive.
    In.resize (N.Mode.MediaHeaderSize + N.Mode.MaxPacketSize);
    UINTN Size = In.size ();
    EFI_STATUS Status = Snp->Receive (Snp, nullptr, &Size, In.data (), nullptr, nullptr, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Larger than any frame the link should carry: dropped.
      std::vector<uint8_t> Big (Size);
      // A frame that didn't fit stays at the adapter and Size now tells its length. Unless it is
      // read out here, each further receive would meet the same frame again. It counts as one
      // drop, whatever the number of children.
      Snp->Receive (Snp, nullptr, &Size, Big.data (), nullptr, nullptr, nullptr);
      N.FramesDropped++;
      continue;
    }
    if (Status != EFI_SUCCESS) break;
    In.resize (Size);
    for (auto &C : N.Children) {
      if (!C->Configured || !Wants (C.get (), In)) continue;
      // A new frame goes straight to a token just when nothing is waiting; otherwise it would
      // overtake older frames. If a token is there but no buffer, the frame is dropped and not
      // held.
      if (!C->ReceiveTokens.empty () && C->Waiting.empty ()) {
        if (!Deliver (C.get (), In, N.Fw.NowNs)) N.FramesDropped++;
      } else if (C->Waiting.size () < N.WaitingLimit) {
        // Each child holds its own copy. The time kept with it serves both as the later timestamp
        // and as the start of the queue time-out.
        C->Waiting.push_back ({In, N.Fw.NowNs});
      } else {
        N.FramesDropped++;
      }
    }
  }
  for (auto &C : N.Children) {
    if (!C->Configured) continue;
    // Buffers may have been recycled since the last poll, so waiting frames get another chance.
    // This comes before the time-out, so a frame with a token and a buffer ready is delivered, not
    // dropped.
    Drain (C.get ());
    // Frames nobody received within the child's queue time-out (in
    // microseconds; 0 keeps them) are dropped.
    uint64_t Limit = C->Config.ReceivedQueueTimeoutValue * 1000ull;
    // Frames are queued in order of arrival, so the first one young enough ends the search.
    // Time-outs take effect when the adapter is polled, not at the exact moment.
    while (Limit != 0 && !C->Waiting.empty () && N.Fw.NowNs - C->Waiting.front ().ArrivedNs >= Limit) {
      C->Waiting.pop_front ();
      N.FramesDropped++;
    }
  }
}

// A real lower stack ends its background poll with the deferred calls too,
// so completions it signalled (ARP answers among them) run at once.
VOID EFIAPI BackgroundPoll (EFI_EVENT, VOID *Context) {
  Nic &N = *static_cast<Nic *> (Context);
  PollAdapter (N);
  RunDeferredCalls (N);
}

// The background timer runs while a configured child wants it.
void UpdateBackgroundPolling (Nic &N) {
  // The adapter has one timer for its children together, so this looks at the whole list and must
  // run after a child's Configured or Config has changed.
  bool Wanted = std::any_of (N.Children.begin (), N.Children.end (), [] (const std::unique_ptr<Nic::Child> &C) {
    return C->Configured && !C->Config.DisableBackgroundPolling;
  });
  EFI_BOOT_SERVICES &Bs = N.Fw.BootServices;
  if (Wanted && N.PollTimer == nullptr) {
    if (Bs.CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, BackgroundPoll, &N, &N.PollTimer) == EFI_SUCCESS) {
      Bs.SetTimer (N.PollTimer, TimerPeriodic, kBackgroundPoll);
    }
  } else if (!Wanted && N.PollTimer != nullptr) {
    Bs.CloseEvent (N.PollTimer);
    // Null records that no timer exists, which lets a later Configure create a new one.
    N.PollTimer = nullptr;
  }
}

}  // namespace

EFI_STATUS Configure (Nic::Child *C, EFI_MANAGED_NETWORK_CONFIG_DATA *Data) {
  Nic &N = *C->Owner;
  // Null resets the child: queued tokens end with EFI_ABORTED, and held frames and groups are
  // discarded. Those frames are not added to FramesDropped.
  if (Data == nullptr) {
    while (!C->ReceiveTokens.empty ()) {
      auto *Token = C->ReceiveTokens.front ();
      C->ReceiveTokens.pop_front ();
      Complete (N, Token, EFI_ABORTED);
    }
    C->Waiting.clear ();
    C->Groups.clear ();
    bool Was = C->Configured;
    C->Configured = false;
    C->Config = {};
    // Configured is already false here, so the child no longer counts in the filters. They are
    // left alone if it never was configured or the adapter isn't initialized.
    if (Was && N.Mode.State == EfiSimpleNetworkInitialized) ApplyFilters (N);
    UpdateBackgroundPolling (N);
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  // The state is read again after Start, so a stopped adapter passes through both steps, while one
  // that another child has initialized passes through neither.
  if (N.Mode.State == EfiSimpleNetworkStopped && Snp->Start (Snp) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  if (N.Mode.State == EfiSimpleNetworkStarted && Snp->Initialize (Snp, 0, 0) != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  C->Config = *Data;
  C->Configured = true;
  // Groups survive a new configuration that keeps multicast on. Queued tokens and held frames stay
  // in either case.
  if (!Data->EnableMulticastReceive) C->Groups.clear ();
  EFI_STATUS Status = ApplyFilters (N);
  UpdateBackgroundPolling (N);
  return Status;
}

EFI_STATUS McastIpToMac (Nic::Child *C, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip, EFI_MAC_ADDRESS *Mac) {
  if (Ip == nullptr || Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  *Mac = {};
  if (Ipv6) {
    if (Ip->v6.Addr[0] != 0xFF) return EFI_INVALID_PARAMETER;
    const uint8_t Prefix[] = {0x33, 0x33};
    std::memcpy (Mac->Addr, Prefix, 2);
    // The last four address bytes follow 33:33, so ff02::16 gives 33:33:00:00:00:16.
    std::memcpy (Mac->Addr + 2, Ip->v6.Addr + 12, 4);
  } else {
    // IPv4 multicast is 224 to 239, whose high four bits are 0xE; 192 is 0xC0 and is refused.
    if ((Ip->v4.Addr[0] & 0xF0) != 0xE0) return EFI_INVALID_PARAMETER;
    const uint8_t Prefix[] = {0x01, 0x00, 0x5E};
    std::memcpy (Mac->Addr, Prefix, 3);
    Mac->Addr[3] = Ip->v4.Addr[1] & 0x7F;
    Mac->Addr[4] = Ip->v4.Addr[2];
    Mac->Addr[5] = Ip->v4.Addr[3];
  }
  return EFI_SUCCESS;
}

EFI_STATUS Groups (Nic::Child *C, BOOLEAN Join, EFI_MAC_ADDRESS *Mac) {
  Nic &N = *C->Owner;
  if (Join && Mac == nullptr) return EFI_INVALID_PARAMETER;
  // A null address passes this point when leaving, where it means every group of the child;
  // joining has already refused it.
  if (Mac != nullptr && (Mac->Addr[0] & 1) == 0) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  if (!C->Config.EnableMulticastReceive) return EFI_INVALID_PARAMETER;
  const UINTN Size = N.Mode.HwAddressSize;
  auto Same = [&] (const EFI_MAC_ADDRESS &G) { return SameMac (G, Mac->Addr, Size); };
  if (Join) {
    if (std::any_of (C->Groups.begin (), C->Groups.end (), Same)) return EFI_ALREADY_STARTED;
    EFI_MAC_ADDRESS Copy{};
    // The copy starts zeroed and takes Size bytes, so stray bytes behind the caller's address
    // can't make equal groups look different in ApplyFilters.
    std::memcpy (Copy.Addr, Mac->Addr, Size);
    C->Groups.push_back (Copy);
  } else if (Mac == nullptr) {
    if (C->Groups.empty ()) return EFI_NOT_FOUND;
    C->Groups.clear ();
  } else {
    auto It = std::find_if (C->Groups.begin (), C->Groups.end (), Same);
    if (It == C->Groups.end ()) return EFI_NOT_FOUND;
    C->Groups.erase (It);
  }
  return ApplyFilters (N);
}

EFI_STATUS Transmit (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  Nic &N = *C->Owner;
  if (Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA *Tx = Token->Packet.TxData;
  if (Tx->FragmentCount == 0) return EFI_INVALID_PARAMETER;
  // 64 bits, so the sum of many 32-bit fragment lengths can't wrap and match DataLength by
  // accident.
  uint64_t Total = 0;
  for (UINT16 Index = 0; Index < Tx->FragmentCount; Index++) {
    if (Tx->FragmentTable[Index].FragmentLength == 0 || Tx->FragmentTable[Index].FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Tx->FragmentTable[Index].FragmentLength;
  }
  const UINTN MediaHeader = N.Mode.MediaHeaderSize;
  if (Tx->HeaderLength != 0 && Tx->HeaderLength != MediaHeader) return EFI_INVALID_PARAMETER;
  // Fragments must carry exactly the data plus the caller's header, if there is one: a 28-byte
  // fragment fits 28 + 0 or 14 + 14, but not 27 + 0.
  if (Total != (uint64_t) Tx->DataLength + Tx->HeaderLength) return EFI_INVALID_PARAMETER;
  if (Tx->DataLength > N.Mode.MaxPacketSize) return EFI_INVALID_PARAMETER;
  if (Tx->HeaderLength == 0 && Tx->DestinationAddress == nullptr) return EFI_INVALID_PARAMETER;

  Frame Out;
  // Leaves room in front of the payload for the header, which the adapter writes during Transmit.
  if (Tx->HeaderLength == 0) Out.resize (MediaHeader);
  for (UINT16 Index = 0; Index < Tx->FragmentCount; Index++) {
    auto *Bytes = static_cast<const uint8_t *> (Tx->FragmentTable[Index].FragmentBuffer);
    Out.insert (Out.end (), Bytes, Bytes + Tx->FragmentTable[Index].FragmentLength);
  }
  // Short frames are padded to the Ethernet minimum.
  if (Out.size () < kMinimumFrame) Out.resize (kMinimumFrame, 0);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  UINT16 Type = Tx->ProtocolType;
  EFI_STATUS Status = Tx->HeaderLength == 0
                        ? Snp->Transmit (Snp, MediaHeader, Out.size (), Out.data (), Tx->SourceAddress, Tx->DestinationAddress, &Type)
                        : Snp->Transmit (Snp, 0, Out.size (), Out.data (), nullptr, nullptr, nullptr);
  // The adapter copied the frame: its buffer goes back at once.
  VOID *Done = nullptr;
  // Out is a local buffer, so its address is taken back before the function returns; left there, a
  // later GetStatus would report a buffer that no longer exists.
  Snp->GetStatus (Snp, nullptr, &Done);
  // On failure the token is neither changed nor signalled; the caller learns of it from the return
  // value alone.
  if (EFI_ERROR (Status)) return Status;
  Complete (N, Token, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS Receive (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (Token == nullptr || Token->Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  // A token has room for one status and one record, so it can be queued just once at a time.
  if (std::find (C->ReceiveTokens.begin (), C->ReceiveTokens.end (), Token) != C->ReceiveTokens.end ()) {
    return EFI_ACCESS_DENIED;
  }
  C->ReceiveTokens.push_back (Token);
  // If a frame is already held and a buffer is free, the token is completed before Receive
  // returns.
  Drain (C);
  return EFI_SUCCESS;
}

EFI_STATUS Cancel (Nic::Child *C, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  Nic &N = *C->Owner;
  if (!C->Configured) return EFI_NOT_STARTED;
  // Null cancels whatever is queued and succeeds even when nothing is, while a named token that
  // isn't queued gives EFI_NOT_FOUND.
  if (Token == nullptr) {
    while (!C->ReceiveTokens.empty ()) {
      auto *Next = C->ReceiveTokens.front ();
      C->ReceiveTokens.pop_front ();
      Complete (N, Next, EFI_ABORTED);
    }
    return EFI_SUCCESS;
  }
  auto It = std::find (C->ReceiveTokens.begin (), C->ReceiveTokens.end (), Token);
  if (It == C->ReceiveTokens.end ()) return EFI_NOT_FOUND;
  C->ReceiveTokens.erase (It);
  Complete (N, Token, EFI_ABORTED);
  return EFI_SUCCESS;
}

EFI_STATUS Poll (Nic::Child *C) {
  if (!C->Configured) return EFI_NOT_STARTED;
  PollAdapter (*C->Owner);
  // Runs after the adapter was read, so calls that a completion has just deferred are carried out
  // within the same Poll.
  RunDeferredCalls (*C->Owner);
  return EFI_SUCCESS;
}

size_t BuffersOut (const Nic &N) {
  return (size_t) std::count_if (N.RxBuffers.begin (), N.RxBuffers.end (), [] (const std::unique_ptr<Nic::RxBuffer> &B) { return B->Lent; });
}

}  // namespace mnp

}  // namespace platform
