// A real ARP for the emulated adapter (IPv4 over Ethernet), outside the
// system as the platform's ARP driver is: the ARP service binding on the
// adapter's handle, one managed-network child of its own on ethertype
// 0x0806, and a cache shared by its children.
//
// Every configured child's station address is answered for.  Request gives
// SUCCESS on a cache hit; otherwise it sends a request, answers NOT_READY
// and later signals the caller's event with the address written (all zero
// when RetryCount + 1 requests, RetryTimeOut apart, went unanswered).
// Cancel signals and forgets matching waits.  Requests and replies from the
// link update the cache; entries live EntryTimeOut (static ones forever).
// Frames are read by the child's background polling or by Poll.
//
// The cache holds at most CacheLimit learnt entries: a flood of senders
// pushes out the oldest learnt one, never a static entry.
//
// Test seams: RequestsSent counts requests on the wire; Calls records the
// members called.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/nic.h"
#include "protocol/arp.h"

namespace platform {

class Arp {
 public:
  explicit Arp (Nic &Adapter);
  ~Arp ();
  Arp (const Arp &) = delete;
  Arp &operator= (const Arp &) = delete;

  Nic &Adapter;
  dxe::Firmware &Fw;
  uint64_t RequestsSent = 0;
  size_t CacheLimit = 1024;
  std::vector<std::string> Calls;

  struct Entry {
    std::array<uint8_t, 4> Ip;
    std::array<uint8_t, 6> Mac;
    uint64_t ExpiresNs;  // 0: static
    bool Deny;
  };
  std::vector<Entry> Cache;

  struct Child;
  std::vector<std::unique_ptr<Child>> Children;
  struct Wait;
  std::vector<Wait> Waits;

  // Reads what the link has and runs the retry clock.
  void Poll ();

  EFI_STATUS CreateChild (EFI_HANDLE *Handle);
  EFI_STATUS DestroyChild (EFI_HANDLE Handle);

  struct BindingRecord {
    EFI_SERVICE_BINDING_PROTOCOL Interface;
    Arp *Owner;
  } Binding{};

  // Internal steps.
  bool Start ();
  void Send (uint16_t Operation, const uint8_t *TargetMac, const uint8_t *TargetIp, const uint8_t *SenderIp,
             const uint8_t *EthernetTo);
  void Handle (const uint8_t *Frame, size_t Size);
  void Tick ();
  Entry *Lookup (const uint8_t *Ip);
  void Learn (const uint8_t *Ip, const uint8_t *Mac);

  EFI_HANDLE MnpChild = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken{};
  EFI_EVENT Ticker = nullptr;
};

struct Arp::Wait {
  std::array<uint8_t, 4> Ip;
  EFI_EVENT Event;
  VOID *HwAddress;
  Child *Owner;
  uint32_t Tries;
  uint64_t NextNs;
};

Arp &AddArp (dxe::Firmware &Fw, Nic &Adapter);

}  // namespace platform
