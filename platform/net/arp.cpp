// ARP over the emulated adapter's managed network.
#include "platform/net/arp.h"

#include <algorithm>
#include <cstring>

#include "platform/net/managed_network.h"

namespace platform {

// One consumer's view of the service. Cache and Waits belong to the Arp and are shared, and a Wait
// points back to its Child, so the object must stay at one address; Children holds it by
// unique_ptr, which keeps it in place when the vector grows.
struct Arp::Child {
  EFI_ARP_PROTOCOL Interface;  // first: a member's This leads back here
  Arp *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  std::array<uint8_t, 4> Station{};
  uint64_t EntryTimeOutNs = 0;
  uint32_t RetryCount = 0;
  uint64_t RetryTimeOutNs = 0;
};

namespace {

constexpr uint64_t kTickNs = 100 * 1000000ull;          // retry clock
constexpr uint64_t kDefaultEntryNs = 60 * 1000000000ull;  // a minute
constexpr uint32_t kDefaultRetries = 2;
constexpr uint64_t kDefaultRetryNs = 1000 * 1000000ull;
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kZeroMac[6] = {};

Arp::Child *Of (EFI_ARP_PROTOCOL *This) { return reinterpret_cast<Arp::Child *> (This); }

// Runs when the posted receive completes. Handle must finish before RecycleEvent is signalled,
// because Rx and the frame belong to the managed network and go back to it then. Posting the same
// token again keeps frames coming; without that, the first one would be the last.
VOID EFIAPI Received (EFI_EVENT, VOID *Context) {
  Arp *Self = static_cast<Arp *> (Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = Self->RxToken;
  if (Token.Status != EFI_SUCCESS) return;  // aborted: the child is going
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  Self->Handle (static_cast<const uint8_t *> (Rx->MediaHeader), Rx->PacketLength);
  Self->Fw.BootServices.SignalEvent (Rx->RecycleEvent);
  Self->Mnp->Receive (Self->Mnp, &Token);
}

VOID EFIAPI Sent (EFI_EVENT, VOID *) {}

VOID EFIAPI Ticked (EFI_EVENT, VOID *Context) { static_cast<Arp *> (Context)->Tick (); }

// NULL Data resets the child, anything else configures it, and a configured child must be reset
// before it takes new settings. The reset also protects Tick, which follows a wait's Owner:
// DestroyChild relies on it to remove those waits before the child is freed.
EFI_STATUS EFIAPI Configure (EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *Data) {
  Arp::Child *C = Of (This);
  C->Owner->Calls.push_back ("Configure");
  if (Data == nullptr) {
    // Waits of this child end, and it no longer answers for its address.
    auto &Waits = C->Owner->Waits;
    for (auto It = Waits.begin (); It != Waits.end ();) {
      if (It->Owner == C) {
        It = Waits.erase (It);
      } else {
        ++It;
      }
    }
    C->Configured = false;
    return EFI_SUCCESS;
  }
  if (Data->SwAddressType != 0x0800 || Data->SwAddressLength != 4 || Data->StationAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (C->Configured) return EFI_ACCESS_DENIED;
  // The first child to be configured brings up the managed network; for later ones Start returns
  // at once.
  if (!C->Owner->Start ()) return EFI_DEVICE_ERROR;
  std::memcpy (C->Station.data (), Data->StationAddress, 4);
  // Timeouts arrive in units of 100 ns and 0 picks the default: 5,000,000 becomes 500,000,000 ns,
  // or 500 ms. The ull factor makes the product 64 bits wide.
  C->EntryTimeOutNs = Data->EntryTimeOut ? Data->EntryTimeOut * 100ull : kDefaultEntryNs;
  C->RetryCount = Data->RetryCount ? Data->RetryCount : kDefaultRetries;
  C->RetryTimeOutNs = Data->RetryTimeOut ? Data->RetryTimeOut * 100ull : kDefaultRetryNs;
  C->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Add (EFI_ARP_PROTOCOL *This, BOOLEAN Deny, VOID *Ip, VOID *Mac, UINT32 TimeoutValue, BOOLEAN Overwrite) {
  Arp::Child *C = Of (This);
  if (!C->Configured) return EFI_NOT_STARTED;
  if (Ip == nullptr || (!Deny && Mac == nullptr)) return EFI_INVALID_PARAMETER;
  Arp::Entry *Known = C->Owner->Lookup (static_cast<const uint8_t *> (Ip));
  if (Known && !Overwrite) return EFI_ACCESS_DENIED;
  Arp::Entry E{};
  std::memcpy (E.Ip.data (), Ip, 4);
  if (Mac) std::memcpy (E.Mac.data (), Mac, 6);
  E.Deny = Deny;
  // ExpiresNs 0 is the mark of a static entry, so a TimeoutValue of 0 makes one that Flush, Learn
  // and the cache limit leave alone.
  E.ExpiresNs = TimeoutValue ? C->Owner->Fw.NowNs + TimeoutValue * 100ull : 0;
  if (Known) {
    *Known = E;
  } else {
    C->Owner->Cache.push_back (E);
  }
  return EFI_SUCCESS;
}

// The live cache entries matching Address (every one when NULL), each as a
// find record followed by its IPv4 and MAC addresses, in one pool block the
// caller frees; Refresh gives the dynamic ones found a new lifetime.
EFI_STATUS EFIAPI Find (EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *Address, UINT32 *EntryLength,
                        UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh) {
  Arp::Child *C = Of (This);
  if (!C->Configured) return EFI_NOT_STARTED;
  if ((Entries != nullptr && (EntryLength == nullptr || EntryCount == nullptr))) return EFI_INVALID_PARAMETER;
  dxe::Firmware &Fw = C->Owner->Fw;
  std::vector<Arp::Entry *> Found;
  for (Arp::Entry &E : C->Owner->Cache) {
    if (E.ExpiresNs != 0 && E.ExpiresNs <= Fw.NowNs) continue;
    if (Address != nullptr && std::memcmp (BySwAddress ? E.Ip.data () : E.Mac.data (), Address, BySwAddress ? 4 : 6) != 0) {
      continue;
    }
    Found.push_back (&E);
  }
  if (Found.empty ()) return EFI_NOT_FOUND;
  // With a 12-byte record this is 12 + 4 + 6 = 22, not a multiple of 4, so later records can be
  // misaligned and are written with memcpy.
  constexpr UINT32 kLength = sizeof (EFI_ARP_FIND_DATA) + 4 + 6;
  if (EntryLength != nullptr) *EntryLength = kLength;
  if (EntryCount != nullptr) *EntryCount = (UINT32) Found.size ();
  // Done before the Entries check, so a call that just counts refreshes as well.
  if (Refresh) {
    for (Arp::Entry *E : Found) {
      if (E->ExpiresNs != 0) E->ExpiresNs = Fw.NowNs + C->EntryTimeOutNs;
    }
  }
  if (Entries == nullptr) return EFI_SUCCESS;
  VOID *Block = nullptr;
  if (Fw.BootServices.AllocatePool (EfiBootServicesData, kLength * Found.size (), &Block) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint8_t *At = static_cast<uint8_t *> (Block);
  for (Arp::Entry *E : Found) {
    EFI_ARP_FIND_DATA Record{kLength, E->Deny, E->ExpiresNs == 0, 1, 0x0800, 6, 4};
    std::memcpy (At, &Record, sizeof (Record));
    std::memcpy (At + sizeof (Record), E->Ip.data (), 4);
    std::memcpy (At + sizeof (Record) + 4, E->Mac.data (), 6);
    At += kLength;
  }
  *Entries = static_cast<EFI_ARP_FIND_DATA *> (Block);
  return EFI_SUCCESS;
}

// A NULL Address removes everything, static entries included, and the change in size tells whether
// anything matched.
EFI_STATUS EFIAPI Delete (EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *Address) {
  Arp::Child *C = Of (This);
  if (!C->Configured) return EFI_NOT_STARTED;
  auto &Cache = C->Owner->Cache;
  size_t Before = Cache.size ();
  Cache.erase (std::remove_if (Cache.begin (), Cache.end (),
                               [&] (const Arp::Entry &E) {
                                 if (Address == nullptr) return true;
                                 return BySwAddress ? std::memcmp (E.Ip.data (), Address, 4) == 0
                                                    : std::memcmp (E.Mac.data (), Address, 6) == 0;
                               }),
               Cache.end ());
  return Cache.size () == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI Flush (EFI_ARP_PROTOCOL *This) {
  Arp::Child *C = Of (This);
  if (!C->Configured) return EFI_NOT_STARTED;
  auto &Cache = C->Owner->Cache;
  size_t Before = Cache.size ();
  Cache.erase (std::remove_if (Cache.begin (), Cache.end (), [] (const Arp::Entry &E) { return E.ExpiresNs != 0; }),
               Cache.end ());
  return Cache.size () == Before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Answers from the cache when it can. Otherwise EFI_NOT_READY means that Mac will be written
// later, by Learn or Tick, so the caller's buffer must stay valid until Event is signalled or the
// child is reset.
EFI_STATUS EFIAPI Request (EFI_ARP_PROTOCOL *This, VOID *Ip, EFI_EVENT Event, VOID *Mac) {
  Arp::Child *C = Of (This);
  Arp *Self = C->Owner;
  Self->Calls.push_back ("Request");
  if (Mac == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  if (Ip == nullptr) {
    std::memcpy (Mac, kBroadcast, 6);
    return EFI_SUCCESS;
  }
  if (Arp::Entry *E = Self->Lookup (static_cast<const uint8_t *> (Ip))) {
    if (E->Deny) return EFI_ACCESS_DENIED;
    std::memcpy (Mac, E->Mac.data (), 6);
    return EFI_SUCCESS;
  }
  Arp::Wait W{};
  std::memcpy (W.Ip.data (), Ip, 4);
  W.Event = Event;
  W.HwAddress = Mac;
  W.Owner = C;
  W.Tries = 1;
  W.NextNs = Self->Fw.NowNs + C->RetryTimeOutNs;
  // Worked out before W is stored, or W would match itself and no request would go out. A second
  // caller waiting for the same address sends nothing now, but its wait has its own retry clock.
  bool Outstanding = std::any_of (Self->Waits.begin (), Self->Waits.end (), [&] (const Arp::Wait &Other) { return Other.Ip == W.Ip; });
  // With no event there is nothing to signal, so no wait is kept; a reply addressed to this
  // child's station is still learnt, and a later call finds it.
  if (Event != nullptr) Self->Waits.push_back (W);
  if (!Outstanding) Self->Send (1, kZeroMac, W.Ip.data (), C->Station.data (), kBroadcast);
  return EFI_NOT_READY;
}

// NULL Ip or Event matches any, but waits of other children are left alone. The event is copied
// out first because erase destroys the Wait that holds it.
EFI_STATUS EFIAPI Cancel (EFI_ARP_PROTOCOL *This, VOID *Ip, EFI_EVENT Event) {
  Arp::Child *C = Of (This);
  Arp *Self = C->Owner;
  Self->Calls.push_back ("Cancel");
  if (!C->Configured) return EFI_NOT_STARTED;
  bool Found = false;
  for (auto It = Self->Waits.begin (); It != Self->Waits.end ();) {
    bool Match = It->Owner == C && (Ip == nullptr || std::memcmp (It->Ip.data (), Ip, 4) == 0) &&
                 (Event == nullptr || It->Event == Event);
    if (Match) {
      EFI_EVENT Signal = It->Event;
      It = Self->Waits.erase (It);
      Self->Fw.BootServices.SignalEvent (Signal);
      Found = true;
    } else {
      ++It;
    }
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

Arp *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) { return reinterpret_cast<Arp::BindingRecord *> (This)->Owner; }
EFI_STATUS EFIAPI SbCreate (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (H); }
EFI_STATUS EFIAPI SbDestroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

// Installs the service binding on the adapter's existing handle. Binding holds this, so the Arp
// must not move; no link traffic is set up until a child is configured.
Arp::Arp (Nic &N) : Adapter (N), Fw (N.Fw) {
  Binding = {{SbCreate, SbDestroy}, this};
  EFI_HANDLE Handle = Adapter.Handle;
  Fw.BootServices.InstallProtocolInterface (&Handle, &gEfiArpServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Binding.Interface);
}

Arp::~Arp () = default;

// The managed-network child on 0x0806, with its receive posted, and the
// retry clock; once.
bool Arp::Start () {
  if (Mnp != nullptr) return true;
  EFI_SERVICE_BINDING_PROTOCOL *Mnpsb = Adapter.ManagedNetworkBinding ();
  if (Mnpsb->CreateChild (Mnpsb, &MnpChild) != EFI_SUCCESS) return false;
  Fw.BootServices.HandleProtocol (MnpChild, &gEfiManagedNetworkProtocolGuid, (VOID **) &Mnp);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x0806;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  if (Mnp->Configure (Mnp, &Config) != EFI_SUCCESS) return false;
  Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Received, this, &RxToken.Event);
  Mnp->Receive (Mnp, &RxToken);
  Fw.BootServices.CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ticked, this, &Ticker);
  // SetTimer counts in 100 ns units, so kTickNs / 100 is 1,000,000, a period of 100 ms.
  Fw.BootServices.SetTimer (Ticker, TimerPeriodic, kTickNs / 100);
  return true;
}

void Arp::Poll () {
  if (Mnp) Mnp->Poll (Mnp);
}

// The body is 8 fixed bytes followed by 6 + 4 + 6 + 4 address bytes, 28 in all. EthernetTo is
// separate from TargetMac because a request goes to broadcast while its target field stays zero.
// Operation is cut to its low byte, enough for the values 1 and 2 used here.
void Arp::Send (uint16_t Operation, const uint8_t *TargetMac, const uint8_t *TargetIp, const uint8_t *SenderIp,
                const uint8_t *EthernetTo) {
  uint8_t Body[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, (uint8_t) Operation};
  std::memcpy (Body + 8, Adapter.Mode.CurrentAddress.Addr, 6);
  std::memcpy (Body + 14, SenderIp, 4);
  std::memcpy (Body + 18, TargetMac, 6);
  std::memcpy (Body + 24, TargetIp, 4);
  EFI_MAC_ADDRESS To{};
  std::memcpy (To.Addr, EthernetTo, 6);
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &To;
  Tx.ProtocolType = 0x0806;
  Tx.DataLength = sizeof (Body);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof (Body), 0, Body};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{};
  Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Sent, nullptr, &Token.Event);
  Token.Packet.TxData = &Tx;
  if (Mnp->Transmit (Mnp, &Token) == EFI_SUCCESS && Operation == 1) RequestsSent++;
  Fw.BootServices.CloseEvent (Token.Event);
}

// Returns deny entries too, so callers must check Deny. The pointer points into Cache and can go
// stale when an entry is added or removed.
Arp::Entry *Arp::Lookup (const uint8_t *Ip) {
  for (Entry &E : Cache) {
    if (std::memcmp (E.Ip.data (), Ip, 4) == 0 && (E.ExpiresNs == 0 || E.ExpiresNs > Fw.NowNs)) return &E;
  }
  return nullptr;
}

void Arp::Learn (const uint8_t *Ip, const uint8_t *Mac) {
  uint64_t Life = kDefaultEntryNs;
  // The cache is shared, so one lifetime has to be chosen: the last configured child in Children
  // decides.
  for (auto &C : Children) {
    if (C->Configured) Life = C->EntryTimeOutNs;
  }
  Entry *E = nullptr;
  // Expired entries count here, unlike in Lookup, so a host that comes back reuses its old slot.
  for (Entry &Known : Cache) {
    if (std::memcmp (Known.Ip.data (), Ip, 4) == 0) E = &Known;
  }
  if (E && (E->ExpiresNs == 0 || E->Deny)) return;  // static entries stay as they were set
  if (E == nullptr) {
    // Static entries are not counted: with CacheLimit 8 and one static entry, the cache can hold
    // nine.
    size_t Learnt = (size_t) std::count_if (Cache.begin (), Cache.end (), [] (const Entry &K) { return K.ExpiresNs != 0; });
    if (Learnt >= CacheLimit) {
      // The learnt entry closest to expiry makes room.
      auto Oldest = Cache.end ();
      for (auto It = Cache.begin (); It != Cache.end (); ++It) {
        if (It->ExpiresNs != 0 && (Oldest == Cache.end () || It->ExpiresNs < Oldest->ExpiresNs)) Oldest = It;
      }
      // With CacheLimit 0 and no learnt entry, Oldest is still end (), which must not be erased.
      if (Oldest != Cache.end ()) Cache.erase (Oldest);
    }
    Cache.push_back ({});
    E = &Cache.back ();
    std::memcpy (E->Ip.data (), Ip, 4);
  }
  std::memcpy (E->Mac.data (), Mac, 6);
  E->ExpiresNs = Fw.NowNs + Life;
  // Waits for this address end with it.
  for (auto It = Waits.begin (); It != Waits.end ();) {
    if (std::memcmp (It->Ip.data (), Ip, 4) == 0) {
      std::memcpy (It->HwAddress, Mac, 6);
      EFI_EVENT Signal = It->Event;
      It = Waits.erase (It);
      Fw.BootServices.SignalEvent (Signal);
    } else {
      ++It;
    }
  }
}

// Learns the sender and answers requests for a configured station. The checks accept hardware type
// 1, protocol 0x0800 and address lengths 6 and 4, which fix the offsets used below.
void Arp::Handle (const uint8_t *Frame, size_t Size) {
  // Ethernet header, then the fixed 28 bytes of an IPv4-over-Ethernet ARP.
  if (Size < 14 + 28) return;
  const uint8_t *A = Frame + 14;
  if (A[0] != 0 || A[1] != 1 || A[2] != 0x08 || A[3] != 0 || A[4] != 6 || A[5] != 4) return;
  uint16_t Operation = (uint16_t) (A[6] << 8 | A[7]);
  const uint8_t *SenderMac = A + 8, *SenderIp = A + 14, *TargetIp = A + 24;
  if (SenderMac[0] & 1) return;  // no group address speaks for a host
  Child *Ours = nullptr;
  for (auto &C : Children) {
    if (C->Configured && std::memcmp (C->Station.data (), TargetIp, 4) == 0) Ours = C.get ();
  }
  bool Known = false;
  for (Entry &E : Cache) Known = Known || std::memcmp (E.Ip.data (), SenderIp, 4) == 0;
  bool Waited = std::any_of (Waits.begin (), Waits.end (), [&] (const Wait &W) { return std::memcmp (W.Ip.data (), SenderIp, 4) == 0; });
  // A sender is recorded just when the frame is for one of our stations, or it is in the cache
  // already, or someone waits for it. Other hosts' traffic would otherwise fill the cache.
  if (Ours || Known || Waited) Learn (SenderIp, SenderMac);
  if (Operation == 1 && Ours) Send (2, SenderMac, SenderIp, Ours->Station.data (), SenderMac);
}

void Arp::Tick () {
  for (auto It = Waits.begin (); It != Waits.end ();) {
    if (It->NextNs > Fw.NowNs) {
      ++It;
      continue;
    }
    // Tries starts at 1 for the request sent by Request. With RetryCount 2 and 500 ms, requests go
    // out at about 0, 500 and 1000 ms, and the wait ends near 1500 ms, when Tries is 3, with an
    // all-zero address.
    if (It->Tries > It->Owner->RetryCount) {
      std::memcpy (It->HwAddress, kZeroMac, 6);
      EFI_EVENT Signal = It->Event;
      It = Waits.erase (It);
      Fw.BootServices.SignalEvent (Signal);
      continue;
    }
    It->Tries++;
    It->NextNs = Fw.NowNs + It->Owner->RetryTimeOutNs;
    Send (1, kZeroMac, It->Ip.data (), It->Owner->Station.data (), kBroadcast);
    ++It;
  }
}

EFI_STATUS Arp::CreateChild (EFI_HANDLE *Handle) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Interface = {Configure, Add, Find, Delete, Flush, Request, Cancel};
  C->Owner = this;
  EFI_STATUS Status = Fw.BootServices.InstallProtocolInterface (Handle, &gEfiArpProtocolGuid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *Handle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS Arp::DestroyChild (EFI_HANDLE Handle) {
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == Handle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  // Uninstalling comes first: if it is refused, the child keeps its settings and waits.
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (Handle, &gEfiArpProtocolGuid, &(*It)->Interface);
  if (EFI_ERROR (Status)) return Status;
  Configure (&(*It)->Interface, nullptr);
  Children.erase (It);
  return EFI_SUCCESS;
}

Arp &AddArp (dxe::Firmware &Fw, Nic &Adapter) {
  auto Service = std::make_shared<Arp> (Adapter);
  // The list shares ownership, so the returned reference outlives this function.
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
