// DNS children over Linux UDP sockets.
#include "platform/net/host_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/byte_reader.h"
#include "platform/net/mnp_link.h"

namespace platform {

namespace {

// Answers firmware DNS lookups by talking to real nameservers through non-blocking sockets. A
// child made by CreateChild carries a protocol table whose thin version 4 and 6 entry points lead
// to shared functions. A lookup checks its name, sends a UDP query and waits in the child's
// Pending list until Poll steps it to an answer, a retry or a timeout; completion fills the
// caller's token and then signals its event. Configure must come before lookups. Children of one
// HostDns share its address cache, which runs on firmware time, while query deadlines run on the
// host's steady clock.
constexpr uint32_t kDefaultRetries = 3;
constexpr uint32_t kDefaultIntervalSeconds = 2;
constexpr size_t kMaxCacheEntries = 1024;
// Size of one receive on either transport. A longer UDP datagram is cut to this by recv, while a
// longer TCP reply is gathered over several receives.
constexpr size_t kMaxReply = 4096;
// A DNS message over TCP follows a two-byte length, so 65535 is the largest body the prefix can
// announce.
constexpr size_t kMaxTcpReply = 2 + 65535;

// One lookup in flight. Copies share the Fd number without owning it separately, so one copy at a
// time may stay in use; the Finish functions close the socket and set Fd to -1.
struct Query {
  // Also the query's identity: Poll and Cancel find a pending query by comparing this pointer.
  VOID *Token = nullptr;  // EFI_DNS4_COMPLETION_TOKEN or EFI_DNS6_COMPLETION_TOKEN
  // Lower case and without a trailing dot; this form goes on the wire and is compared with the
  // question echoed in a reply.
  std::string Name;
  // The host name as the caller spelled it, case and trailing dot included, because the answer
  // hands it back as HostName. Filled for forward lookups.
  std::u16string Wide;
  uint16_t Id = 0;
  uint16_t Type = 1;
  uint16_t Class = 1;
  // Chooses the parser and the answer record in TakeReply: Forward yields addresses, the other two
  // go through FinishRecords.
  enum { Forward, Reverse, General } Kind = Forward;
  std::array<uint8_t, 16> Address{};  // the address a reverse lookup asks for
  int Fd = -1;
  bool Tcp = false;          // asked again over TCP after a truncated reply
  std::vector<uint8_t> Out;  // TCP: what is still to be sent
  std::vector<uint8_t> In;   // TCP: what came so far
  // Counts UDP sends, the first one included; a repeat over TCP belongs to the same try and does
  // not add to it.
  uint32_t Tries = 0;
  // Grows by one per retry and is reduced modulo the server count when used, so it may exceed the
  // list.
  size_t Server = 0;
  std::chrono::steady_clock::time_point Deadline;
};

}  // namespace

// State behind one protocol instance. It is held by unique_ptr in the owner's Children, so the
// address of Interface given to the firmware stays the same when that list grows.
struct HostDns::Child {
  // The interface first: a member's This leads back to the child.
  union {
    EFI_DNS4_PROTOCOL Dns4;
    EFI_DNS6_PROTOCOL Dns6;
  } Interface;
  HostDns *Owner = nullptr;
  int Version = 4;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  // Copied whole from the caller, so its server list pointer still refers to the caller's memory.
  // Lookups use Servers instead, and GetModeData clears the pointer in what it returns.
  EFI_DNS4_CONFIG_DATA Config4{};
  EFI_DNS6_CONFIG_DATA Config6{};
  // One 16-byte slot serves both families; an IPv4 address fills the first four bytes and the rest
  // stay zero.
  std::vector<std::array<uint8_t, 16>> Servers;  // 4 or 16 bytes used
  uint32_t Retries = kDefaultRetries;
  uint32_t IntervalSeconds = kDefaultIntervalSeconds;
  std::vector<Query> Pending;
};

namespace {

using Child = HostDns::Child;

// Valid because Interface sits at offset zero of Child, so the protocol pointer and the child
// pointer are the same address. Moving a field in front of Interface would break every entry
// point.
Child *Of (VOID *This) { return static_cast<Child *> (This); }

// Indexed by the numeric value of DnsRefusal, so the order here must follow the enum, and a new
// refusal needs its text at the matching place.
const char *const kRefusalText[] = {
  "none",
  "reply shorter than its header",
  "not a response to a standard query",
  "identifier of another query",
  "reply truncated",
  "not exactly one question",
  "name runs past the message",
  "label or name too long",
  "compression pointer not pointing backwards",
  "question is not the one asked",
  "resource record runs past the message",
  "address record of the wrong length",
};

char Lower (char C) { return (C >= 'A' && C <= 'Z') ? char (C - 'A' + 'a') : C; }

// Reads the name at the reader's cursor into Out (dotted, lower case),
// following compression pointers within Whole; each pointer must point
// before the label that holds it, so the walk ends.
DnsRefusal ReadName (BYTE_READER &In, const BYTE_READER &Whole, std::string *Out) {
  Out->clear ();
  BYTE_READER At = In;
  bool Jumped = false;
  // Falls to the target of each jump. Without it, a label "a" at offset 12 followed by a pointer
  // at 14 back to 12 would repeat forever: the first jump passes because 12 is below 14, the
  // second is refused because 12 is not below the limit of 12.
  size_t Limit = Whole.Size ();
  for (;;) {
    // Offset of the length byte within the whole message, which is what a pointer target is
    // measured against.
    size_t Here = Whole.Size () - At.Remaining ();
    uint8_t Length = At.ReadU8 ();
    if (At.Failed ()) return DnsRefusal::NameCut;
    // Two set top bits mark a pointer, and the other 14 bits are an offset from the message start.
    // Bytes C0 0C give 12, the first byte after the header, where the question name usually
    // stands.
    if ((Length & 0xC0) == 0xC0) {
      uint8_t Low = At.ReadU8 ();
      if (At.Failed ()) return DnsRefusal::NameCut;
      size_t Target = (size_t (Length & 0x3F) << 8) | Low;
      if (Target >= Here || Target >= Limit) return DnsRefusal::PointerLoop;
      // The caller's position is fixed at the first jump, just after the two pointer bytes; later
      // jumps must not move it, or the record fields that follow would be read from the wrong
      // place.
      if (!Jumped) {
        In = At;
        Jumped = true;
      }
      Limit = Target;
      At = Whole.From (Target);
      continue;
    }
    // Top bits 01 or 10 are neither a plain label nor a pointer. Past this check Length is at most
    // 63, so the eight-bit loop counter below cannot wrap.
    if ((Length & 0xC0) != 0) return DnsRefusal::LabelTooLong;
    if (Length == 0) break;
    const uint8_t *Label = At.Take (Length);
    if (Label == nullptr) return DnsRefusal::NameCut;
    if (!Out->empty ()) Out->push_back ('.');
    for (uint8_t I = 0; I < Length; I++) Out->push_back (Lower ((char) Label[I]));
    // Tested after each label, so the text can overshoot by no more than one label and its dot
    // before the walk stops.
    if (Out->size () > 255) return DnsRefusal::LabelTooLong;
  }
  if (!Jumped) In = At;
  return DnsRefusal::None;
}

// Records why a reply was dropped without ending the query, which stays open for a later reply or
// its retry.
void Refused (HostDns &Owner, DnsRefusal Why, const std::string &Name) {
  Owner.LastRefusal = Why;
  std::string Line = std::string ("DNS: reply for ") + Name + " dropped, " + DnsRefusalText (Why);
  Owner.Refusals.push_back (Line);
  DebugLine (Line);
}

uint16_t RandomId () {
  uint16_t Id = 0;
  // The clock's low 16 bits stand in when the system call does not deliver both bytes, so a query
  // gets an identifier either way.
  if (getrandom (&Id, sizeof (Id), 0) != sizeof (Id)) {
    Id = (uint16_t) std::chrono::steady_clock::now ().time_since_epoch ().count ();
  }
  return Id;
}

// The nameservers of /etc/resolv.conf of the given family.
std::vector<std::array<uint8_t, 16>> SystemServers (int Version) {
  std::vector<std::array<uint8_t, 16>> Out;
  std::ifstream File ("/etc/resolv.conf");
  std::string Line;
  while (std::getline (File, Line)) {
    std::istringstream Words (Line);
    std::string Key, Value;
    Words >> Key >> Value;
    if (Key != "nameserver") continue;
    std::array<uint8_t, 16> Address{};
    // inet_pton returns 1 only for text of the requested family, so this both parses the address
    // and filters out servers of the other family.
    if (inet_pton (Version == 4 ? AF_INET : AF_INET6, Value.c_str (), Address.data ()) == 1) Out.push_back (Address);
  }
  return Out;
}

// The address of the query's current server, port 53.
socklen_t ServerAddress (const Child *C, const Query &Q, sockaddr_storage *Out) {
  const std::array<uint8_t, 16> &Server = C->Servers[Q.Server % C->Servers.size ()];
  sockaddr_storage &To = *Out;
  To = {};
  socklen_t Size;
  if (C->Version == 4) {
    auto *A = (sockaddr_in *) &To;
    A->sin_family = AF_INET;
    A->sin_port = htons (53);
    std::memcpy (&A->sin_addr, Server.data (), 4);
    Size = sizeof (sockaddr_in);
  } else {
    auto *A = (sockaddr_in6 *) &To;
    A->sin6_family = AF_INET6;
    A->sin6_port = htons (53);
    std::memcpy (&A->sin6_addr, Server.data (), 16);
    Size = sizeof (sockaddr_in6);
  }
  return Size;
}

// Starts a fresh UDP try, discarding any socket and TCP data left from the previous one. When
// connect fails the new socket stays open in Q.Fd, so the caller must close it or finish the
// query.
EFI_STATUS Send (Child *C, Query &Q) {
  if (Q.Fd >= 0) close (Q.Fd);
  Q.Tcp = false;
  Q.Out.clear ();
  Q.In.clear ();
  Q.Fd = socket (C->Version == 4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Q.Fd < 0) return EFI_DEVICE_ERROR;
  sockaddr_storage To;
  socklen_t Size = ServerAddress (C, Q, &To);
  // Connected, so the kernel drops datagrams from anyone but the server.
  if (connect (Q.Fd, (sockaddr *) &To, Size) != 0) return EFI_NO_MAPPING;
  std::vector<uint8_t> Message = BuildDnsQuery (Q.Id, Q.Name, Q.Type, Q.Class);
  // The result is not examined: a datagram that was not sent looks like one that was lost, and the
  // deadline set below leads to the next try.
  send (Q.Fd, Message.data (), Message.size (), MSG_NOSIGNAL);
  Q.Tries++;
  Q.Deadline = std::chrono::steady_clock::now () + std::chrono::seconds (C->IntervalSeconds);
  return EFI_SUCCESS;
}

EFI_EVENT TokenEvent (Child *C, VOID *Token) {
  return C->Version == 4 ? ((EFI_DNS4_COMPLETION_TOKEN *) Token)->Event : ((EFI_DNS6_COMPLETION_TOKEN *) Token)->Event;
}

// Completes a query's token with Status and, on success, its answer.
void Finish (Child *C, Query &Q, EFI_STATUS Status, const std::vector<std::array<uint8_t, 16>> &Addresses) {
  EFI_BOOT_SERVICES &Bs = C->Owner->Fw.BootServices;
  if (Q.Fd >= 0) close (Q.Fd);
  Q.Fd = -1;
  size_t Width = C->Version == 4 ? 4 : 16;
  VOID *Answer = nullptr;
  if (Status == EFI_SUCCESS) {
    VOID *List = nullptr, *Name = nullptr;
    size_t NameSize = (Q.Wide.size () + 1) * sizeof (CHAR16);
    // Three separate pool blocks, since the caller frees the record, the address list and the name
    // on their own. If one allocation fails, those already made are released and the token reports
    // EFI_OUT_OF_RESOURCES.
    if (Bs.AllocatePool (EfiBootServicesData, sizeof (DNS6_HOST_TO_ADDR_DATA), &Answer) != EFI_SUCCESS ||
        Bs.AllocatePool (EfiBootServicesData, Addresses.size () * Width, &List) != EFI_SUCCESS ||
        Bs.AllocatePool (EfiBootServicesData, NameSize, &Name) != EFI_SUCCESS) {
      if (Answer) Bs.FreePool (Answer);
      if (List) Bs.FreePool (List);
      Answer = nullptr;
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // Packs the 16-byte slots down to the family's width: two IPv4 addresses take 8 bytes, the
      // second starting at offset 4.
      for (size_t I = 0; I < Addresses.size (); I++) std::memcpy ((uint8_t *) List + I * Width, Addresses[I].data (), Width);
      std::memcpy (Name, Q.Wide.c_str (), NameSize);
      auto *A = (DNS6_HOST_TO_ADDR_DATA *) Answer;  // same shape as the DNSv4 record
      A->HostName = (CHAR16 *) Name;
      A->IpCount = (UINT32) Addresses.size ();
      A->IpList = (EFI_IPv6_ADDRESS *) List;
    }
  }
  // The token must be complete before the event is signalled, since a waiter may read it at once.
  // Answer is NULL for every status but success.
  if (C->Version == 4) {
    auto *T = (EFI_DNS4_COMPLETION_TOKEN *) Q.Token;
    T->Status = Status;
    T->RspData.H2AData = (DNS_HOST_TO_ADDR_DATA *) Answer;
  } else {
    auto *T = (EFI_DNS6_COMPLETION_TOKEN *) Q.Token;
    T->Status = Status;
    T->RspData.H2AData = (DNS6_HOST_TO_ADDR_DATA *) Answer;
  }
  Bs.SignalEvent (TokenEvent (C, Q.Token));
}

// General lookup data also travels through the A2HData pointer: RspData is a union of pointers, so
// storing one member sets the others.
void SetStatus (Child *C, Query &Q, EFI_STATUS Status, VOID *Answer) {
  if (C->Version == 4) {
    auto *T = (EFI_DNS4_COMPLETION_TOKEN *) Q.Token;
    T->Status = Status;
    T->RspData.A2HData = (DNS_ADDR_TO_HOST_DATA *) Answer;
  } else {
    auto *T = (EFI_DNS6_COMPLETION_TOKEN *) Q.Token;
    T->Status = Status;
    T->RspData.A2HData = (DNS6_ADDR_TO_HOST_DATA *) Answer;
  }
}

// Pool copies (zeroed when Data is NULL) the caller frees one by one; NULL
// when the pool is out.
VOID *PoolCopy (Child *C, const VOID *Data, size_t Size) {
  VOID *Out = nullptr;
  // An empty record still gets a one-byte block, so NULL can mean failure alone and the caller has
  // a real pointer to free.
  if (C->Owner->Fw.BootServices.AllocatePool (EfiBootServicesData, Size == 0 ? 1 : Size, &Out) != EFI_SUCCESS) {
    return nullptr;
  }
  if (Data != nullptr) {
    std::memcpy (Out, Data, Size);
  } else {
    std::memset (Out, 0, Size == 0 ? 1 : Size);
  }
  return Out;
}

// Completes a reverse or general lookup with the records of its answer.
void FinishRecords (Child *C, Query &Q, uint8_t Rcode, const std::vector<DnsRecord> &Records) {
  // Unlike Finish, this takes the server's response code and turns it into a status: 0 is success,
  // 3 (no such name) becomes EFI_NOT_FOUND and other codes become EFI_DEVICE_ERROR.
  EFI_BOOT_SERVICES &Bs = C->Owner->Fw.BootServices;
  if (Q.Fd >= 0) close (Q.Fd);
  Q.Fd = -1;
  EFI_STATUS Status = Rcode == 0 ? EFI_SUCCESS : Rcode == 3 ? EFI_NOT_FOUND : EFI_DEVICE_ERROR;
  VOID *Answer = nullptr;
  if (Status == EFI_SUCCESS && Q.Kind == Query::Reverse) {
    const DnsRecord *Ptr = nullptr;
    for (const DnsRecord &R : Records) {
      // The first usable PTR record (type 12, class 1) wins. Others may come before it, such as
      // the CNAME records used when reverse zones are delegated.
      if (R.Type == 12 && R.Class == 1 && !R.Target.empty ()) {
        Ptr = &R;
        break;
      }
    }
    if (Ptr == nullptr) {
      Status = EFI_NOT_FOUND;
    } else {
      // Widens the name byte by byte into CHAR16 units, without any character set conversion.
      std::u16string Wide (Ptr->Target.begin (), Ptr->Target.end ());
      // Both families' records: the address (4 or 16 bytes) then the name.
      auto *A = (DNS6_ADDR_TO_HOST_DATA *) PoolCopy (C, nullptr, sizeof (DNS6_ADDR_TO_HOST_DATA));
      VOID *Name = PoolCopy (C, Wide.c_str (), (Wide.size () + 1) * sizeof (CHAR16));
      // Either copy may have failed alone, so each is checked before it is freed.
      if (A == nullptr || Name == nullptr) {
        if (A) Bs.FreePool (A);
        if (Name) Bs.FreePool (Name);
        Status = EFI_OUT_OF_RESOURCES;
      } else if (C->Version == 4) {
        auto *A4 = (DNS_ADDR_TO_HOST_DATA *) A;
        std::memcpy (A4->HostIpAddress.Addr, Q.Address.data (), 4);
        A4->HostName = (CHAR16 *) Name;
        Answer = A4;
      } else {
        std::memcpy (A->HostIpAddress.Addr, Q.Address.data (), 16);
        A->HostName = (CHAR16 *) Name;
        Answer = A;
      }
    }
  } else if (Status == EFI_SUCCESS) {
    if (Records.empty ()) {
      Status = EFI_NOT_FOUND;
    } else {
      auto *Data = (DNS_GENERAL_LOOKUP_DATA *) PoolCopy (C, nullptr, sizeof (DNS_GENERAL_LOOKUP_DATA));
      auto *List = (DNS_RESOURCE_RECORD *) PoolCopy (C, nullptr, Records.size () * sizeof (DNS_RESOURCE_RECORD));
      bool Ok = Data != nullptr && List != nullptr;
      // Counts finished records. The break below leaves it at the failing index, whose own parts
      // are freed on the spot, so the cleanup loop covers exactly the complete ones before it.
      size_t Made = 0;
      for (; Ok && Made < Records.size (); Made++) {
        const DnsRecord &R = Records[Made];
        DNS_RESOURCE_RECORD &Out = List[Made];
        Out.QName = (CHAR8 *) PoolCopy (C, Q.Name.c_str (), Q.Name.size () + 1);
        Out.RData = (CHAR8 *) PoolCopy (C, R.Data.data (), R.Data.size ());
        Out.QType = R.Type;
        Out.QClass = R.Class;
        Out.TTL = R.Ttl;
        Out.DataLength = (UINT16) R.Data.size ();
        if (Out.QName == nullptr || Out.RData == nullptr) {
          if (Out.QName) Bs.FreePool (Out.QName);
          if (Out.RData) Bs.FreePool (Out.RData);
          Ok = false;
          break;
        }
      }
      if (!Ok) {
        // Frees the strings before the list that holds their pointers. When the list itself could
        // not be allocated, Made is still 0 and the loop does not touch it.
        for (size_t I = 0; I < Made; I++) {
          Bs.FreePool (List[I].QName);
          Bs.FreePool (List[I].RData);
        }
        if (List) Bs.FreePool (List);
        if (Data) Bs.FreePool (Data);
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Data->RRCount = Records.size ();
        Data->RRList = List;
        Answer = Data;
      }
    }
  }
  SetStatus (C, Q, Status, Answer);
  Bs.SignalEvent (TokenEvent (C, Q.Token));
}

// The name a cache entry is kept under: a trailing dot (the root) is not
// part of it.
std::u16string CacheKey (const std::u16string &Name) {
  return !Name.empty () && Name.back () == u'.' ? Name.substr (0, Name.size () - 1) : Name;
}

// Host names compare without case (ASCII letters only).
bool SameName (const std::u16string &A, const std::u16string &B) {
  // Works on the 16-bit units directly, so the result does not depend on the host's locale.
  auto Fold = [] (char16_t C) { return (C >= u'A' && C <= u'Z') ? char16_t (C - u'A' + u'a') : C; };
  if (A.size () != B.size ()) return false;
  for (size_t I = 0; I < A.size (); I++) {
    if (Fold (A[I]) != Fold (B[I])) return false;
  }
  return true;
}

// Asks Q again of the same server over TCP, after a truncated UDP reply;
// the try's deadline starts again.  FALSE when no connection can be begun.
bool AskOverTcp (Child *C, Query &Q) {
  if (Q.Fd >= 0) close (Q.Fd);
  Q.Tcp = true;
  Q.In.clear ();
  Q.Fd = socket (C->Version == 4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Q.Fd < 0) return false;
  sockaddr_storage To;
  socklen_t Size = ServerAddress (C, Q, &To);
  // A non-blocking connect normally reports EINPROGRESS; the handshake then completes in the
  // background while StepTcp keeps trying to send.
  if (connect (Q.Fd, (sockaddr *) &To, Size) != 0 && errno != EINPROGRESS) {
    close (Q.Fd);
    Q.Fd = -1;
    return false;
  }
  std::vector<uint8_t> Message = BuildDnsQuery (Q.Id, Q.Name, Q.Type, Q.Class);
  // The message length goes first, high byte leading: a 300-byte query is prefixed with 01 2C.
  Q.Out = {(uint8_t) (Message.size () >> 8), (uint8_t) Message.size ()};
  Q.Out.insert (Q.Out.end (), Message.begin (), Message.end ());
  Q.Deadline = std::chrono::steady_clock::now () + std::chrono::seconds (C->IntervalSeconds);
  DebugLine ("DNS: reply for " + Q.Name + " truncated, asking again over TCP");
  return true;
}

// Puts the addresses a server answered into the shared cache for their
// time to live, when the child asked for the cache.
void CacheAnswer (Child *C, const Query &Q, const std::vector<std::array<uint8_t, 16>> &Addresses,
                  const std::vector<uint32_t> &Ttls) {
  bool UseCache = C->Version == 4 ? C->Config4.EnableDnsCache : C->Config6.EnableDnsCache;
  if (!UseCache) return;
  HostDns &Owner = *C->Owner;
  std::u16string Name = CacheKey (Q.Wide);
  for (size_t I = 0; I < Addresses.size () && I < Ttls.size (); I++) {
    // A time to live of zero means the answer may be used once but not kept.
    if (Ttls[I] == 0) continue;
    // Widened to 64 bits before multiplying, because even 5 seconds in nanoseconds exceeds 32
    // bits.
    uint64_t Expires = Owner.Fw.NowNs + uint64_t (Ttls[I]) * 1000000000ull;
    auto It = std::find_if (Owner.Cache.begin (), Owner.Cache.end (), [&] (const HostDns::CacheEntry &E) {
      return E.Version == C->Version && E.Address == Addresses[I] && SameName (CacheKey (E.Name), Name);
    });
    if (It != Owner.Cache.end ()) {
      // An address already cached for this name gets the new expiry, which may be earlier than the
      // old one, rather than a second entry.
      It->ExpiresNs = Expires;
    } else if (Owner.Cache.size () < kMaxCacheEntries) {
      Owner.Cache.push_back ({C->Version, Name, Addresses[I], Expires});
    }
  }
}

// Dropped leaves the query waiting, Done means its token has been signalled and Q must not be
// queued again, and Truncated asks the caller to switch transport.
enum class Taken { Dropped, Done, Truncated };

// Reads one reply to Q; Truncated when it was a UDP reply to be asked
// again over TCP.
Taken TakeReply (Child *C, Query &Q, const uint8_t *Buffer, size_t Size) {
  uint8_t Rcode = 0;
  if (Q.Kind != Query::Forward) {
    std::vector<DnsRecord> Records;
    DnsRefusal Why = ParseDnsAnswers (Buffer, Size, Q.Id, Q.Name, Q.Type, Q.Class, &Rcode, &Records);
    // A reply marked truncated over TCP has no larger transport to turn to, so it falls through
    // and is refused like any other bad reply.
    if (Why == DnsRefusal::Truncated && !Q.Tcp) return Taken::Truncated;
    if (Why != DnsRefusal::None) {
      Refused (*C->Owner, Why, Q.Name);
      return Taken::Dropped;
    }
    FinishRecords (C, Q, Rcode, Records);
    return Taken::Done;
  }
  std::vector<std::array<uint8_t, 16>> Addresses;
  std::vector<uint32_t> Ttls;
  DnsRefusal Why = ParseDnsReply (Buffer, Size, Q.Id, Q.Name, Q.Type, &Rcode, &Addresses, &Ttls);
  if (Why == DnsRefusal::Truncated && !Q.Tcp) return Taken::Truncated;
  if (Why != DnsRefusal::None) {
    Refused (*C->Owner, Why, Q.Name);
    return Taken::Dropped;
  }
  // A name that exists but has no address of the asked type is reported like a name that does not
  // exist.
  if (Rcode == 3 || (Rcode == 0 && Addresses.empty ())) {
    Finish (C, Q, EFI_NOT_FOUND, {});
  } else if (Rcode != 0) {
    Finish (C, Q, EFI_DEVICE_ERROR, {});
  } else {
    // The cache is filled before the token is signalled, so a completion handler that looks up the
    // same name can already be served from it.
    CacheAnswer (C, Q, Addresses, Ttls);
    Finish (C, Q, EFI_SUCCESS, Addresses);
  }
  return Taken::Done;
}

// Moves Q's TCP exchange on: the rest of the query out, what came in
// collected until the framed reply is whole; TRUE when it ended Q.  A
// connection that fails or closes early is left to the try's deadline.
bool StepTcp (Child *C, Query &Q) {
  // The connection was closed or never opened. The query remains pending, and Step goes on to
  // check its deadline.
  if (Q.Fd < 0) return false;
  if (!Q.Out.empty ()) {
    ssize_t Sent = send (Q.Fd, Q.Out.data (), Q.Out.size (), MSG_NOSIGNAL);
    if (Sent > 0) {
      // A short send keeps the remainder for the next poll: if 100 of 302 bytes went out, 202 stay
      // in Out.
      Q.Out.erase (Q.Out.begin (), Q.Out.begin () + Sent);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINPROGRESS && errno != ENOTCONN) {
      close (Q.Fd);
      Q.Fd = -1;
      return false;
    }
    if (!Q.Out.empty ()) return false;
  }
  uint8_t Buffer[kMaxReply];
  for (;;) {
    ssize_t Got = recv (Q.Fd, Buffer, sizeof (Buffer), 0);
    if (Got < 0) return false;  // nothing more yet
    // Zero bytes means the server closed its side before a whole reply arrived. The size test
    // comes before the insert, so In never grows past the largest possible frame.
    if (Got == 0 || Q.In.size () + (size_t) Got > kMaxTcpReply) {
      close (Q.Fd);
      Q.Fd = -1;
      return false;
    }
    Q.In.insert (Q.In.end (), Buffer, Buffer + Got);
    if (Q.In.size () < 2) continue;
    // The prefix does not count itself: 01 2C announces 300 bytes, and the reply is whole once 302
    // have been collected.
    size_t Length = ((size_t) Q.In[0] << 8) | Q.In[1];
    if (Q.In.size () < 2 + Length) continue;
    // One framed reply per connection is all a query needs.
    if (TakeReply (C, Q, Q.In.data () + 2, Length) == Taken::Done) return true;
    close (Q.Fd);
    Q.Fd = -1;
    return false;
  }
}

// Moves one query on; TRUE when it ended.
bool Step (Child *C, Query &Q) {
  if (Q.Tcp) {
    if (StepTcp (C, Q)) return true;
  } else {
    uint8_t Buffer[kMaxReply];
    // Drains the socket, so a refused datagram does not hide a good reply queued behind it.
    for (;;) {
      ssize_t Got = recv (Q.Fd, Buffer, sizeof (Buffer), 0);
      if (Got < 0) break;
      Taken Result = TakeReply (C, Q, Buffer, (size_t) Got);
      if (Result == Taken::Done) return true;
      if (Result == Taken::Truncated) {
        // Tries to send at once rather than waiting for the next poll. The deadline was just
        // renewed, so the check below can be skipped.
        if (AskOverTcp (C, Q)) return StepTcp (C, Q);
        Refused (*C->Owner, DnsRefusal::Truncated, Q.Name);
        break;
      }
    }
  }
  if (std::chrono::steady_clock::now () < Q.Deadline) return false;
  // Retries come on top of the first send. With the defaults, sends happen at about 0, 2, 4 and 6
  // seconds and the timeout at about 8, when Tries is 4 and Retries is 3; a TCP repeat prolongs
  // its try.
  if (Q.Tries > C->Retries) {
    Finish (C, Q, EFI_TIMEOUT, {});
    return true;
  }
  // Moves to the next server before sending again, so one silent server does not use up all tries
  // when several are configured.
  Q.Server++;
  if (Send (C, Q) != EFI_SUCCESS) {
    Finish (C, Q, EFI_NO_MAPPING, {});
    return true;
  }
  return false;
}

EFI_STATUS PollChild (Child *C) {
  C->Owner->Calls.push_back ("Poll");
  if (!C->Configured) return EFI_NOT_STARTED;
  std::vector<pollfd> Waits;
  // Writability matters only while TCP bytes are unsent. A query without a socket has Fd -1, which
  // poll ignores.
  for (Query &Q : C->Pending) Waits.push_back ({Q.Fd, (short) (POLLIN | (Q.Out.empty () ? 0 : POLLOUT)), 0});
  // Waits at most one millisecond, so a caller polling in a loop neither spins at full speed nor
  // blocks for long. The result is unused, because the sockets are non-blocking and Step tries
  // them all.
  if (!Waits.empty ()) poll (Waits.data (), Waits.size (), 1);
  // A completion may queue or cancel; walk a copy of the tokens.
  std::vector<VOID *> Tokens;
  for (Query &Q : C->Pending) Tokens.push_back (Q.Token);
  for (VOID *Token : Tokens) {
    auto It = std::find_if (C->Pending.begin (), C->Pending.end (), [&] (Query &Q) { return Q.Token == Token; });
    // An earlier completion in this same pass may have cancelled this token, which is then already
    // finished.
    if (It == C->Pending.end ()) continue;
    // Copied and erased before stepping, because a completion can change Pending and leave the
    // iterator dangling. An unfinished query goes back at the end, so the order of the list can
    // change between polls.
    Query Q = *It;
    C->Pending.erase (It);
    if (!Step (C, Q)) C->Pending.push_back (Q);
  }
  return EFI_SUCCESS;
}

// Emptying Pending by a swap first keeps the loop on its own list even if a signalled event
// reaches back into this child.
void Unconfigure (Child *C, EFI_STATUS Status) {
  std::vector<Query> Left;
  Left.swap (C->Pending);
  for (Query &Q : Left) Finish (C, Q, Status, {});
  C->Configured = false;
  C->Servers.clear ();
}

EFI_STATUS ConfigureChild (Child *C, const VOID *Data) {
  C->Owner->Calls.push_back ("Configure");
  // NULL resets the child: pending lookups end with EFI_ABORTED and a new configuration is
  // accepted. It succeeds on an unconfigured child too.
  if (Data == nullptr) {
    Unconfigure (C, EFI_ABORTED);
    return EFI_SUCCESS;
  }
  if (C->Configured) return EFI_ALREADY_STARTED;
  uint8_t Protocol;
  uint32_t Retries, Interval;
  std::vector<std::array<uint8_t, 16>> Servers;
  bool Default;
  if (C->Version == 4) {
    const auto *D = (const EFI_DNS4_CONFIG_DATA *) Data;
    if (D->DnsServerListCount != 0 && D->DnsServerList == nullptr) return EFI_INVALID_PARAMETER;
    Protocol = D->Protocol;
    Retries = D->RetryCount;
    Interval = D->RetryInterval;
    Default = D->UseDefaultSetting;
    // At most 64 servers are taken, which bounds how far the caller's count is followed; further
    // ones are ignored.
    for (UINTN I = 0; I < D->DnsServerListCount && I < 64; I++) {
      std::array<uint8_t, 16> A{};
      std::memcpy (A.data (), D->DnsServerList[I].Addr, 4);
      Servers.push_back (A);
    }
    C->Config4 = *D;
  } else {
    const auto *D = (const EFI_DNS6_CONFIG_DATA *) Data;
    if (D->DnsServerCount != 0 && D->DnsServerList == nullptr) return EFI_INVALID_PARAMETER;
    Protocol = D->Protocol;
    Retries = D->RetryCount;
    Interval = D->RetryInterval;
    // The version 6 path sets no default flag; an empty server list is what selects the system's
    // servers there.
    Default = FALSE;
    for (UINT32 I = 0; I < D->DnsServerCount && I < 64; I++) {
      std::array<uint8_t, 16> A{};
      std::memcpy (A.data (), D->DnsServerList[I].Addr, 16);
      Servers.push_back (A);
    }
    C->Config6 = *D;
  }
  // Only UDP is offered, as the platform's stub resolver does.
  if (Protocol != 17) return EFI_UNSUPPORTED;
  if (Default || Servers.empty ()) Servers = SystemServers (C->Version);
  C->Servers = Servers;
  C->Retries = Retries != 0 ? Retries : kDefaultRetries;
  // Zero picks the default of 2 seconds, and longer intervals are capped: 300 becomes 60.
  C->IntervalSeconds = Interval != 0 ? std::min<uint32_t> (Interval, 60) : kDefaultIntervalSeconds;
  C->Configured = true;
  return EFI_SUCCESS;
}

// Expired entries are removed when the cache is next consulted, not by a timer. An entry whose
// expiry equals the current time already counts as expired.
void PruneCache (HostDns &Owner) {
  uint64_t Now = Owner.Fw.NowNs;
  Owner.Cache.erase (std::remove_if (Owner.Cache.begin (), Owner.Cache.end (),
                                     [&] (const HostDns::CacheEntry &E) { return E.ExpiresNs <= Now; }),
                     Owner.Cache.end ());
}

// The live cached addresses of Name for the child's family.
std::vector<std::array<uint8_t, 16>> CachedAddresses (Child *C, const std::u16string &Name) {
  PruneCache (*C->Owner);
  std::vector<std::array<uint8_t, 16>> Out;
  for (const HostDns::CacheEntry &E : C->Owner->Cache) {
    // The family must match as well, since one cache holds both and a version 4 address fills only
    // part of its slot.
    if (E.Version == C->Version && SameName (CacheKey (E.Name), CacheKey (Name))) Out.push_back (E.Address);
  }
  return Out;
}

EFI_STATUS UpdateCacheChild (Child *C, BOOLEAN Delete, BOOLEAN Override, const CHAR16 *HostName,
                             const uint8_t *Address, UINT32 Timeout) {
  C->Owner->Calls.push_back ("UpdateDnsCache");
  if (HostName == nullptr || Address == nullptr || Timeout == 0) return EFI_INVALID_PARAMETER;
  std::u16string Name;
  for (size_t I = 0; HostName[I] != 0; I++) {
    // Stops a name without a terminator from being read on: 255 characters are accepted, and a
    // 256th ends the call.
    if (I >= 255) return EFI_INVALID_PARAMETER;
    Name.push_back (HostName[I]);
  }
  if (Name.empty ()) return EFI_INVALID_PARAMETER;
  // Unused bytes stay zero, as in entries made from replies, so whole 16-byte arrays can be
  // compared for IPv4 too.
  std::array<uint8_t, 16> Key{};
  std::memcpy (Key.data (), Address, C->Version == 4 ? 4 : 16);
  HostDns &Owner = *C->Owner;
  // Pruning comes first so that an expired entry is neither found for deletion nor able to block
  // an add, and its space counts as free.
  PruneCache (Owner);
  auto It = std::find_if (Owner.Cache.begin (), Owner.Cache.end (), [&] (const HostDns::CacheEntry &E) {
    return E.Version == C->Version && E.Address == Key && SameName (E.Name, Name);
  });
  if (Delete) {
    if (It == Owner.Cache.end ()) return EFI_NOT_FOUND;
    Owner.Cache.erase (It);
    return EFI_SUCCESS;
  }
  uint64_t Expires = Owner.Fw.NowNs + uint64_t (Timeout) * 1000000000ull;
  if (It != Owner.Cache.end ()) {
    // An existing entry is renewed only when the caller allows overriding; otherwise its expiry
    // stays as it was.
    if (!Override) return EFI_ACCESS_DENIED;
    It->ExpiresNs = Expires;
    return EFI_SUCCESS;
  }
  // Bounded, so a caller adding without end cannot grow the cache without end.
  if (Owner.Cache.size () >= kMaxCacheEntries) return EFI_OUT_OF_RESOURCES;
  Owner.Cache.push_back ({C->Version, Name, Key, Expires});
  return EFI_SUCCESS;
}

// Errors returned from here leave the token unsignalled. EFI_SUCCESS means the token has been or
// will be completed through its event.
EFI_STATUS HostNameToIpChild (Child *C, CHAR16 *HostName, VOID *Token, EFI_EVENT Event) {
  C->Owner->Calls.push_back ("HostNameToIp");
  if (HostName == nullptr || Token == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->Servers.empty ()) return EFI_NO_MAPPING;
  Query Q;
  Q.Token = Token;
  // Record type 1 is A and 28 is AAAA, matching the address family of the child.
  Q.Type = C->Version == 4 ? 1 : 28;
  Q.Id = RandomId ();
  // Reading stops at 256 characters. A name cut there is still over the 253 that BuildDnsQuery
  // accepts, even without a trailing dot, so it is refused rather than looked up shortened.
  for (size_t I = 0; HostName[I] != 0 && I < 256; I++) {
    // Leaves printable ASCII without the space, so narrowing each character to char below loses
    // nothing.
    if (HostName[I] > 0x7E || HostName[I] <= 0x20) return EFI_INVALID_PARAMETER;
    Q.Wide.push_back (HostName[I]);
    Q.Name.push_back (Lower ((char) HostName[I]));
  }
  // BuildDnsQuery refuses the empty label a trailing dot would leave. A lone dot becomes an empty
  // name and is refused as well.
  if (!Q.Name.empty () && Q.Name.back () == '.') Q.Name.pop_back ();
  // Built just to validate the labels, so a bad name fails before the cache or a socket is
  // involved; Send builds the message again.
  if (BuildDnsQuery (Q.Id, Q.Name, Q.Type).empty ()) return EFI_INVALID_PARAMETER;
  bool UseCache = C->Version == 4 ? C->Config4.EnableDnsCache : C->Config6.EnableDnsCache;
  if (UseCache) {
    std::vector<std::array<uint8_t, 16>> Cached = CachedAddresses (C, Q.Wide);
    if (!Cached.empty ()) {
      // A cached answer completes the token inside this call, so its event is signalled before the
      // function returns and no Poll is needed.
      Finish (C, Q, EFI_SUCCESS, Cached);
      return EFI_SUCCESS;
    }
  }
  EFI_STATUS Status = Send (C, Q);
  if (Status != EFI_SUCCESS) {
    if (Q.Fd >= 0) close (Q.Fd);
    return Status;
  }
  C->Pending.push_back (Q);
  return EFI_SUCCESS;
}

// Sends Q (its name, type and class set) and queues it.
EFI_STATUS StartQuery (Child *C, Query &Q, VOID *Token) {
  if (!C->Configured) return EFI_NOT_STARTED;
  if (C->Servers.empty ()) return EFI_NO_MAPPING;
  Q.Token = Token;
  Q.Id = RandomId ();
  if (BuildDnsQuery (Q.Id, Q.Name, Q.Type, Q.Class).empty ()) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = Send (C, Q);
  if (Status != EFI_SUCCESS) {
    if (Q.Fd >= 0) close (Q.Fd);
    return Status;
  }
  C->Pending.push_back (Q);
  return EFI_SUCCESS;
}

EFI_STATUS IpToHostNameChild (Child *C, const uint8_t *Address, VOID *Token, EFI_EVENT Event) {
  C->Owner->Calls.push_back ("IpToHostName");
  if (Token == nullptr || Event == nullptr) return EFI_INVALID_PARAMETER;
  Query Q;
  Q.Kind = Query::Reverse;
  size_t Width = C->Version == 4 ? 4 : 16;
  std::memcpy (Q.Address.data (), Address, Width);
  Q.Name = ReverseName (Address, Width);
  // Type 12 is PTR, the record that maps an address name back to a host name.
  Q.Type = 12;
  return StartQuery (C, Q, Token);
}

EFI_STATUS GeneralLookUpChild (Child *C, const CHAR8 *Name, UINT16 Type, UINT16 Class, VOID *Token,
                               EFI_EVENT Event) {
  C->Owner->Calls.push_back ("GeneralLookUp");
  if (Name == nullptr || Token == nullptr || Event == nullptr || Type == 0 || Class == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Query Q;
  Q.Kind = Query::General;
  for (size_t I = 0; Name[I] != 0; I++) {
    // The cast to unsigned matters where char is signed: a byte such as 0xE9 would otherwise be
    // negative and pass the upper bound.
    if (I >= 256 || (uint8_t) Name[I] > 0x7E || (uint8_t) Name[I] <= 0x20) return EFI_INVALID_PARAMETER;
    Q.Name.push_back (Lower (Name[I]));
  }
  if (!Q.Name.empty () && Q.Name.back () == '.') Q.Name.pop_back ();
  Q.Type = Type;
  Q.Class = Class;
  return StartQuery (C, Q, Token);
}

EFI_STATUS CancelChild (Child *C, VOID *Token) {
  C->Owner->Calls.push_back ("Cancel");
  if (!C->Configured) return EFI_NOT_STARTED;
  bool Found = false;
  std::vector<Query> Left;
  // Working on a swapped-out list means a lookup queued by a signalled event lands in the fresh
  // Pending and is not itself cancelled by this pass.
  Left.swap (C->Pending);
  for (Query &Q : Left) {
    // A NULL token cancels all pending lookups. With nothing pending the result is still
    // EFI_NOT_FOUND.
    if (Token == nullptr || Q.Token == Token) {
      Finish (C, Q, EFI_ABORTED, {});
      Found = true;
    } else {
      C->Pending.push_back (Q);
    }
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The configuration and servers, the lists from pool (the caller frees them).
template <typename MODE, typename ADDRESS, typename ENTRY>
EFI_STATUS ModeData (Child *C, MODE *Mode, size_t Width) {
  C->Owner->Calls.push_back ("GetModeData");
  if (Mode == nullptr) return EFI_INVALID_PARAMETER;
  if (!C->Configured) return EFI_NOT_STARTED;
  *Mode = {};
  VOID *List = nullptr;
  // The extra byte keeps the request above zero when there are no servers.
  if (C->Owner->Fw.BootServices.AllocatePool (EfiBootServicesData, C->Servers.size () * Width + 1, &List) !=
      EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t I = 0; I < C->Servers.size (); I++) std::memcpy ((uint8_t *) List + I * Width, C->Servers[I].data (), Width);
  Mode->DnsServerCount = (UINT32) C->Servers.size ();
  Mode->DnsServerList = (ADDRESS *) List;
  // The cache entries, their addresses and names in one block, so one
  // FreePool of the list frees them all.
  PruneCache (*C->Owner);
  // Pointers into the cache stay valid because nothing below adds or removes entries before the
  // copying ends.
  std::vector<const HostDns::CacheEntry *> Live;
  size_t Bytes = 0;
  for (const HostDns::CacheEntry &E : C->Owner->Cache) {
    if (E.Version != C->Version) continue;
    Live.push_back (&E);
    // For version 4 the name "a.b" needs 4 address bytes and 8 name bytes, terminator included,
    // besides the entry itself. This sum must match what the copy loop writes.
    Bytes += sizeof (ENTRY) + Width + (E.Name.size () + 1) * sizeof (CHAR16);
  }
  if (Live.empty ()) return EFI_SUCCESS;
  VOID *Block = nullptr;
  if (C->Owner->Fw.BootServices.AllocatePool (EfiBootServicesData, Bytes, &Block) != EFI_SUCCESS) {
    C->Owner->Fw.BootServices.FreePool (List);
    Mode->DnsServerList = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Entries = (ENTRY *) Block;
  // The block begins with the entry array; addresses and names follow it, and the entries point
  // into that tail.
  uint8_t *Tail = (uint8_t *) Block + Live.size () * sizeof (ENTRY);
  for (size_t I = 0; I < Live.size (); I++) {
    std::memcpy (Tail, Live[I]->Address.data (), Width);
    Entries[I].IpAddress = (ADDRESS *) Tail;
    Tail += Width;
    size_t NameBytes = (Live[I]->Name.size () + 1) * sizeof (CHAR16);
    std::memcpy (Tail, Live[I]->Name.c_str (), NameBytes);
    Entries[I].HostName = (CHAR16 *) Tail;
    Tail += NameBytes;
    uint64_t Left = Live[I]->ExpiresNs - C->Owner->Fw.NowNs;
    // Rounds up to whole seconds, so 1.2 seconds left is reported as 2 and a live entry does not
    // show 0. The pruning above guarantees the subtraction stays positive.
    Entries[I].Timeout = (UINT32) ((Left + 999999999ull) / 1000000000ull);
  }
  Mode->DnsCacheCount = (UINT32) Live.size ();
  Mode->DnsCacheList = Entries;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetModeData4 (EFI_DNS4_PROTOCOL *This, EFI_DNS4_MODE_DATA *Mode) {
  EFI_STATUS Status = ModeData<EFI_DNS4_MODE_DATA, EFI_IPv4_ADDRESS, EFI_DNS4_CACHE_ENTRY> (Of (This), Mode, 4);
  if (Status == EFI_SUCCESS) {
    Mode->DnsConfigData = Of (This)->Config4;
    // The stored copy still points at the list passed to Configure, which the caller may have
    // freed since. The servers are reported in the mode's own DnsServerList instead.
    Mode->DnsConfigData.DnsServerListCount = 0;
    Mode->DnsConfigData.DnsServerList = nullptr;
  }
  return Status;
}
EFI_STATUS EFIAPI GetModeData6 (EFI_DNS6_PROTOCOL *This, EFI_DNS6_MODE_DATA *Mode) {
  EFI_STATUS Status = ModeData<EFI_DNS6_MODE_DATA, EFI_IPv6_ADDRESS, EFI_DNS6_CACHE_ENTRY> (Of (This), Mode, 16);
  if (Status == EFI_SUCCESS) {
    Mode->DnsConfigData = Of (This)->Config6;
    Mode->DnsConfigData.DnsServerCount = 0;
    Mode->DnsConfigData.DnsServerList = nullptr;
  }
  return Status;
}
EFI_STATUS EFIAPI Configure4 (EFI_DNS4_PROTOCOL *This, EFI_DNS4_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
EFI_STATUS EFIAPI Configure6 (EFI_DNS6_PROTOCOL *This, EFI_DNS6_CONFIG_DATA *D) { return ConfigureChild (Of (This), D); }
EFI_STATUS EFIAPI HostNameToIp4 (EFI_DNS4_PROTOCOL *This, CHAR16 *Name, EFI_DNS4_COMPLETION_TOKEN *T) {
  // A NULL token is passed on with a NULL event, so the shared function can reject it without the
  // token being read here.
  return HostNameToIpChild (Of (This), Name, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI HostNameToIp6 (EFI_DNS6_PROTOCOL *This, CHAR16 *Name, EFI_DNS6_COMPLETION_TOKEN *T) {
  return HostNameToIpChild (Of (This), Name, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI IpToHostName4 (EFI_DNS4_PROTOCOL *This, EFI_IPv4_ADDRESS Ip, EFI_DNS4_COMPLETION_TOKEN *T) {
  return IpToHostNameChild (Of (This), Ip.Addr, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI IpToHostName6 (EFI_DNS6_PROTOCOL *This, EFI_IPv6_ADDRESS Ip, EFI_DNS6_COMPLETION_TOKEN *T) {
  return IpToHostNameChild (Of (This), Ip.Addr, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI GeneralLookUp4 (EFI_DNS4_PROTOCOL *This, CHAR8 *Name, UINT16 Type, UINT16 Class,
                                  EFI_DNS4_COMPLETION_TOKEN *T) {
  return GeneralLookUpChild (Of (This), Name, Type, Class, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI GeneralLookUp6 (EFI_DNS6_PROTOCOL *This, CHAR8 *Name, UINT16 Type, UINT16 Class,
                                  EFI_DNS6_COMPLETION_TOKEN *T) {
  return GeneralLookUpChild (Of (This), Name, Type, Class, T, T == nullptr ? nullptr : T->Event);
}
EFI_STATUS EFIAPI UpdateCache4 (EFI_DNS4_PROTOCOL *This, BOOLEAN Delete, BOOLEAN Override, EFI_DNS4_CACHE_ENTRY E) {
  // A missing address is turned into NULL instead of being followed, and the shared function then
  // returns EFI_INVALID_PARAMETER.
  return UpdateCacheChild (Of (This), Delete, Override, E.HostName, E.IpAddress ? E.IpAddress->Addr : nullptr,
                           E.Timeout);
}
EFI_STATUS EFIAPI UpdateCache6 (EFI_DNS6_PROTOCOL *This, BOOLEAN Delete, BOOLEAN Override, EFI_DNS6_CACHE_ENTRY E) {
  return UpdateCacheChild (Of (This), Delete, Override, E.HostName, E.IpAddress ? E.IpAddress->Addr : nullptr,
                           E.Timeout);
}
EFI_STATUS EFIAPI Poll4 (EFI_DNS4_PROTOCOL *This) { return PollChild (Of (This)); }
EFI_STATUS EFIAPI Poll6 (EFI_DNS6_PROTOCOL *This) { return PollChild (Of (This)); }
EFI_STATUS EFIAPI Cancel4 (EFI_DNS4_PROTOCOL *This, EFI_DNS4_COMPLETION_TOKEN *T) { return CancelChild (Of (This), T); }
EFI_STATUS EFIAPI Cancel6 (EFI_DNS6_PROTOCOL *This, EFI_DNS6_COMPLETION_TOKEN *T) { return CancelChild (Of (This), T); }

HostDns *OwnerOf (EFI_SERVICE_BINDING_PROTOCOL *This) {
  // Relies on the interface being the first member of Record, so that its address is also the
  // record's; the owner stored beside it then leads back to the HostDns.
  return reinterpret_cast<HostDns::Record<EFI_SERVICE_BINDING_PROTOCOL> *> (This)->Owner;
}
EFI_STATUS EFIAPI Create4 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (4, H); }
EFI_STATUS EFIAPI Create6 (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *H) { return OwnerOf (This)->CreateChild (6, H); }
EFI_STATUS EFIAPI Destroy (EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE H) { return OwnerOf (This)->DestroyChild (H); }

}  // namespace

const char *DnsRefusalText (DnsRefusal Why) {
  size_t Index = (size_t) Why;
  // The bounds check covers a value without a text, so no read goes past the table.
  return Index < sizeof (kRefusalText) / sizeof (kRefusalText[0]) ? kRefusalText[Index] : "unknown";
}

std::vector<uint8_t> BuildDnsQuery (uint16_t Id, const std::string &Name, uint16_t QType, uint16_t QClass) {
  // 253 characters is the longest that fits: a leading length byte and the closing zero bring the
  // encoded name to the limit of 255 bytes. An empty result signals an invalid name.
  if (Name.empty () || Name.size () > 253) return {};
  // Header: the identifier, flags with just recursion desired set, one question, and zero counts
  // for the other three sections.
  std::vector<uint8_t> Out = {(uint8_t) (Id >> 8), (uint8_t) Id, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t Start = 0;
  // Runs up to and including Start equal to the size, so a trailing dot produces a last, empty
  // label and is refused. "a.bc" is encoded as 1 a 2 b c and then the final 0.
  while (Start <= Name.size ()) {
    size_t End = Name.find ('.', Start);
    if (End == std::string::npos) End = Name.size ();
    size_t Length = End - Start;
    if (Length == 0 || Length > 63) return {};
    Out.push_back ((uint8_t) Length);
    Out.insert (Out.end (), Name.begin () + Start, Name.begin () + End);
    Start = End + 1;
  }
  Out.insert (Out.end (), {0, (uint8_t) (QType >> 8), (uint8_t) QType, (uint8_t) (QClass >> 8), (uint8_t) QClass});
  return Out;
}

std::string ReverseName (const uint8_t *Address, size_t Width) {
  std::string Out;
  static const char kHex[] = "0123456789abcdef";
  for (size_t I = Width; I-- > 0;) {
    if (Width == 4) {
      Out += std::to_string (Address[I]) + ".";
    } else {
      Out += std::string (1, kHex[Address[I] & 0x0F]) + "." + kHex[Address[I] >> 4] + ".";
    }
  }
  return Out + (Width == 4 ? "in-addr.arpa" : "ip6.arpa");
}

// Accepts a reply only if it matches the query asked, then lists its answer section. Rcode is
// written once header and question have passed; Records may be partly filled when a later record
// is refused, so callers use it only on None.
DnsRefusal ParseDnsAnswers (const uint8_t *Data, size_t Size, uint16_t Id, const std::string &Name, uint16_t QType,
                            uint16_t QClass, uint8_t *Rcode, std::vector<DnsRecord> *Records) {
  BYTE_READER Whole (Data, Size);
  BYTE_READER In = Whole;
  uint16_t GotId = In.ReadBe16 ();
  uint16_t Flags = In.ReadBe16 ();
  uint16_t Questions = In.ReadBe16 ();
  uint16_t Answers = In.ReadBe16 ();
  In.Skip (4);  // authority and additional counts
  // One check covers all the header reads above, since a failed read leaves the reader marked as
  // failed.
  if (In.Failed ()) return DnsRefusal::HeaderCut;
  // The top bit marks a response, and the four bits from 11 up are the opcode, zero for a standard
  // query.
  if ((Flags & 0x8000) == 0 || ((Flags >> 11) & 0x0F) != 0) return DnsRefusal::NotAResponse;
  if (GotId != Id) return DnsRefusal::WrongId;
  // Comes after the identifier check, so another query's reply cannot cause a TCP repeat, and
  // before the sections are read, since a cut message may not parse.
  if ((Flags & 0x0200) != 0) return DnsRefusal::Truncated;
  if (Questions != 1) return DnsRefusal::QuestionCount;
  std::string Asked;
  DnsRefusal Why = ReadName (In, Whole, &Asked);
  if (Why != DnsRefusal::None) return Why;
  uint16_t AskedType = In.ReadBe16 ();
  uint16_t AskedClass = In.ReadBe16 ();
  if (In.Failed ()) return DnsRefusal::NameCut;
  std::string Expected;
  // ReadName returns lower case, so the expected name is folded too; a server may echo the
  // question in any case.
  for (char C : Name) Expected.push_back (Lower (C));
  if (Asked != Expected || AskedType != QType || AskedClass != QClass) return DnsRefusal::QuestionMismatch;
  *Rcode = (uint8_t) (Flags & 0x0F);
  Records->clear ();
  for (uint16_t I = 0; I < Answers; I++) {
    std::string Owner;
    Why = ReadName (In, Whole, &Owner);
    if (Why != DnsRefusal::None) return Why;
    DnsRecord R;
    R.Type = In.ReadBe16 ();
    R.Class = In.ReadBe16 ();
    R.Ttl = In.ReadBe32 ();
    uint16_t Length = In.ReadBe16 ();
    // Offset of the record's data within the message, taken before Sub moves the cursor past it.
    // The PTR branch needs it to resolve pointers against the whole message.
    size_t At = Size - In.Remaining ();
    BYTE_READER Value = In.Sub (Length);
    if (In.Failed ()) return DnsRefusal::RecordCut;
    R.Data.resize (Length);
    Value.Read (R.Data.data (), Length);
    // The name a PTR record holds may point back into the message: it is
    // read over the message from the record on, and must end inside it.
    if (R.Type == 12) {
      BYTE_READER Target = Whole.From (At);
      Why = ReadName (Target, Whole, &R.Target);
      if (Why != DnsRefusal::None) return Why;
      if (Target.Offset () > Length) return DnsRefusal::RecordCut;
    }
    Records->push_back (std::move (R));
  }
  return DnsRefusal::None;
}

DnsRefusal ParseDnsReply (const uint8_t *Data, size_t Size, uint16_t Id, const std::string &Name, uint16_t QType,
                          uint8_t *Rcode, std::vector<std::array<uint8_t, 16>> *Addresses,
                          std::vector<uint32_t> *Ttls) {
  std::vector<DnsRecord> Records;
  DnsRefusal Why = ParseDnsAnswers (Data, Size, Id, Name, QType, 1, Rcode, &Records);
  if (Why != DnsRefusal::None) return Why;
  Addresses->clear ();
  if (Ttls != nullptr) Ttls->clear ();
  // Expected data length: 16 bytes for type 28 (AAAA), 4 otherwise.
  size_t Width = QType == 28 ? 16 : 4;
  // Becomes the smallest time to live among the CNAME records (type 5). An address reached through
  // an alias must not outlive it: an alias of 60 and an address of 300 give 60. With no alias, the
  // maximum leaves the address's own value unchanged.
  uint32_t Alias = UINT32_MAX;
  for (const DnsRecord &R : Records) {
    if (R.Type == 5) Alias = std::min (Alias, R.Ttl);
  }
  // CNAME chains end in the records of the name they lead to; every
  // address of the type asked is taken.
  for (const DnsRecord &R : Records) {
    if (R.Type == QType && R.Class == 1) {
      // One address of the wrong size refuses the whole reply, even if others before it were good.
      if (R.Data.size () != Width) return DnsRefusal::AddressLength;
      std::array<uint8_t, 16> Address{};
      std::memcpy (Address.data (), R.Data.data (), Width);
      Addresses->push_back (Address);
      // Kept in step with Addresses, so the same index in both lists describes one record.
      if (Ttls != nullptr) Ttls->push_back (std::min (R.Ttl, Alias));
    }
  }
  return DnsRefusal::None;
}

HostDns::HostDns (dxe::Firmware &Firmware) : Fw (Firmware) {
  Binding4 = {{Create4, Destroy}, this};
  Binding6 = {{Create6, Destroy}, this};
}

// Closes the sockets of lookups still pending but does not signal their tokens.
HostDns::~HostDns () {
  for (auto &C : Children) {
    for (Query &Q : C->Pending) {
      if (Q.Fd >= 0) close (Q.Fd);
    }
  }
}

EFI_STATUS HostDns::CreateChild (int Version, EFI_HANDLE *ChildHandle) {
  Calls.push_back ("CreateChild");
  if (ChildHandle == nullptr) return EFI_INVALID_PARAMETER;
  auto C = std::make_unique<Child> ();
  C->Owner = this;
  C->Version = Version;
  const EFI_GUID *Guid;
  if (Version == 4) {
    C->Interface.Dns4 = {GetModeData4, Configure4, HostNameToIp4, IpToHostName4, GeneralLookUp4, UpdateCache4, Poll4, Cancel4};
    Guid = &gEfiDns4ProtocolGuid;
  } else {
    C->Interface.Dns6 = {GetModeData6, Configure6, HostNameToIp6, IpToHostName6, GeneralLookUp6, UpdateCache6, Poll6, Cancel6};
    Guid = &gEfiDns6ProtocolGuid;
  }
  // If installation fails, the unique_ptr frees the child on return and Children is unchanged. A
  // caller passing a NULL handle value gets a new handle, which is why Handle is read back
  // afterwards.
  EFI_STATUS Status = Fw.BootServices.InstallProtocolInterface (ChildHandle, Guid, EFI_NATIVE_INTERFACE, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  C->Handle = *ChildHandle;
  Children.push_back (std::move (C));
  return EFI_SUCCESS;
}

EFI_STATUS HostDns::DestroyChild (EFI_HANDLE ChildHandle) {
  Calls.push_back ("DestroyChild");
  auto It = std::find_if (Children.begin (), Children.end (), [&] (auto &C) { return C->Handle == ChildHandle; });
  if (It == Children.end ()) return EFI_INVALID_PARAMETER;
  Child *C = It->get ();
  const EFI_GUID *Guid = C->Version == 4 ? &gEfiDns4ProtocolGuid : &gEfiDns6ProtocolGuid;
  // Uninstalling comes first: if the firmware refuses because the interface is still in use, the
  // child keeps its configuration and its pending lookups.
  EFI_STATUS Status = Fw.BootServices.UninstallProtocolInterface (ChildHandle, Guid, &C->Interface);
  if (EFI_ERROR (Status)) return Status;
  // Completes outstanding tokens with EFI_ABORTED while the child still exists, so their waiters
  // are not left hanging.
  Unconfigure (C, EFI_ABORTED);
  Children.erase (It);
  return EFI_SUCCESS;
}

HostDns &AddHostDns (dxe::Firmware &Fw, EFI_HANDLE Handle) {
  auto Service = std::make_shared<HostDns> (Fw);
  Service->Controller = Handle;
  EFI_BOOT_SERVICES &Bs = Fw.BootServices;
  // Both bindings go through the same Controller field, so if Handle is NULL the first call
  // creates a handle and the second adds to it.
  Bs.InstallProtocolInterface (&Service->Controller, &gEfiDns4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                               &Service->Binding4.Interface);
  Bs.InstallProtocolInterface (&Service->Controller, &gEfiDns6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                               &Service->Binding6.Interface);
  // The firmware's device list shares ownership, which keeps the service alive after the local
  // pointer goes and the returned reference valid while it stays listed.
  Fw.Devices.push_back (Service);
  return *Service;
}

}  // namespace platform
