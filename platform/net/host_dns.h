// Emulated DNSv4 and DNSv6 service bindings whose children resolve names by
// asking the configured servers over UDP sockets in the process's network
// namespace (a stub resolver, as the platform's DNS driver is one).
//
// HostNameToIp sends one A (DNSv4) or AAAA (DNSv6) query with a random
// identifier to the first server and completes the token in Poll: with the
// addresses of the answer (DNS_HOST_TO_ADDR_DATA from pool, the caller
// frees it), EFI_NOT_FOUND for a name that does not exist or an answer
// without addresses, EFI_DEVICE_ERROR for a server failure, EFI_TIMEOUT
// after the retries (each retry asks the next server).  Replies are outside
// input: they are read through the bounded reader, and one that does not
// answer the question asked (identifier, flags, question, records cut or
// looping names) is dropped with a named reason and a debug line, the token
// waiting on.  A child configured with UseDefaultSetting, or with no
// servers, takes the nameservers of /etc/resolv.conf.
//
// IpToHostName asks for the PTR record of the address's reverse name and
// gives the name it leads to (DNS_ADDR_TO_HOST_DATA, the name from pool);
// GeneralLookUp asks for any type and class and gives every answer record
// as it came (DNS_GENERAL_LOOKUP_DATA; the list, each name and each
// record's data from pool).
//
// One cache per family, shared by every child: UpdateDnsCache adds an
// entry (refused when it is there already, unless told to override) or
// deletes one; an entry lives its time-out in seconds of the machine's
// clock and is gone after.  A child configured with EnableDnsCache answers
// a name the cache holds at once, without asking a server; GetModeData
// lists the live entries in one pool block.  A child with the cache
// enabled puts the addresses its servers answer into it for their time to
// live (none with a time to live of 0).
//
// A UDP reply with the truncation bit set is asked again of the same
// server over TCP (its 2-byte length framing); a TCP exchange that fails
// or stalls counts as an unanswered try.
//
// Test seams: Calls records the members called; Refusals the debug lines
// of dropped replies.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/dns.h"

namespace platform {

// Why a reply was dropped.
enum class DnsRefusal {
  None,
  HeaderCut,         // shorter than the 12-byte header
  NotAResponse,      // the response bit is clear, or another opcode
  WrongId,           // not the identifier of the query
  Truncated,         // the truncation bit is set (over TCP too)
  QuestionCount,     // not exactly the one question asked
  NameCut,           // a name runs past the message
  LabelTooLong,      // a label longer than 63 bytes, or a name past 255
  PointerLoop,       // a compression pointer that does not point backwards
  QuestionMismatch,  // the question is not the one asked
  RecordCut,         // a resource record runs past the message
  AddressLength,     // an A or AAAA record of the wrong length
};

const char *DnsRefusalText (DnsRefusal Why);

// Reads a reply to the query Id for Name (dotted, no trailing dot) of type
// QType (1 or 28): its response code and the addresses of that type in the
// answer section (4 or 16 bytes each, in order).  Ttls, when given, gets
// each address's time to live: its record's, or less when an alias on the
// way to it lives less.
DnsRefusal ParseDnsReply (const uint8_t *Data, size_t Size, uint16_t Id, const std::string &Name, uint16_t QType,
                          uint8_t *Rcode, std::vector<std::array<uint8_t, 16>> *Addresses,
                          std::vector<uint32_t> *Ttls = nullptr);

// One answer record; Target is the name a PTR record leads to
// (compression followed), empty for other types.
struct DnsRecord {
  uint16_t Type = 0;
  uint16_t Class = 0;
  uint32_t Ttl = 0;
  std::vector<uint8_t> Data;
  std::string Target;
};

// Reads a reply to the query Id for Name of type QType and class QClass:
// its response code and every answer record.
DnsRefusal ParseDnsAnswers (const uint8_t *Data, size_t Size, uint16_t Id, const std::string &Name, uint16_t QType,
                            uint16_t QClass, uint8_t *Rcode, std::vector<DnsRecord> *Records);

// The query message for Name of type QType; empty when Name is not a host
// name a query can carry (empty, a label above 63 bytes, above 253 bytes).
std::vector<uint8_t> BuildDnsQuery (uint16_t Id, const std::string &Name, uint16_t QType, uint16_t QClass = 1);

// The reverse-lookup name of a 4- or 16-byte address ("7.2.0.192.in-addr.arpa",
// nibbles under "ip6.arpa").
std::string ReverseName (const uint8_t *Address, size_t Width);

class HostDns {
 public:
  explicit HostDns (dxe::Firmware &Fw);
  ~HostDns ();
  HostDns (const HostDns &) = delete;
  HostDns &operator= (const HostDns &) = delete;

  dxe::Firmware &Fw;
  EFI_HANDLE Controller = nullptr;  // carries both service bindings
  std::vector<std::string> Calls;
  std::vector<std::string> Refusals;
  DnsRefusal LastRefusal = DnsRefusal::None;

  struct CacheEntry {
    int Version;
    std::u16string Name;  // as given; compared without case
    std::array<uint8_t, 16> Address;
    uint64_t ExpiresNs;
  };
  std::vector<CacheEntry> Cache;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  EFI_STATUS CreateChild (int Version, EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild (EFI_HANDLE ChildHandle);

  template <typename T>
  struct Record {
    T Interface;
    HostDns *Owner;
  };
  Record<EFI_SERVICE_BINDING_PROTOCOL> Binding4{}, Binding6{};
};

// Builds the service on Handle (a new handle when NULL) of Fw and leaves it
// owned by Fw.
HostDns &AddHostDns (dxe::Firmware &Fw, EFI_HANDLE Handle = nullptr);

}  // namespace platform
