// An emulated network adapter on a handle of the DXE side: Simple Network
// with the published state rules (stopped, started, initialized) and its
// mode record, the adapter-information protocol's media state, and the
// managed-network service binding whose children report the adapter's
// mode.  The handle's device path names the adapter by PCI position, MAC
// address and, when configured, a VLAN.
//
// The link is a status: SUCCESS (media present), NO_MEDIA, or NOT_READY
// while it settles.  Simple Network reports media present exactly when the
// link is SUCCESS; the adapter-information media state reports the status
// itself and takes each read from MediaScript first.
//
// StationAddress changes the current address (or resets it to the
// permanent one), Statistics counts every frame sent and received (and the
// ones the filters drop), MCastIpToMac maps IPv4 and IPv6 groups, NvData
// reads and writes a small store of the adapter's own.
//
// Simple Network moves frames over the adapter's Wire (an in-memory wire,
// a TAP device, a pcap tee; none: transmitted frames are only recorded):
// Transmit builds the Ethernet header when asked, sends and hands the
// buffer back through GetStatus; Receive applies the receive filters
// (station address, broadcast, the multicast list, promiscuous modes).
// The managed-network children share the adapter (managed_network.h says
// how).
//
// Test seams: Inject* make calls fail; Calls and MediaReadsNs record what
// happened.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dxe/firmware.h"
#include "platform/net/link.h"
#include "protocol/adapter_information.h"
#include "protocol/managed_network.h"
#include "protocol/simple_network.h"

namespace platform {

// What an adapter looks like: its address, position and protocols.
struct NicConfig {
  std::vector<uint8_t> Mac = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};  // its size is HwAddressSize
  uint8_t PciDevice = 3;
  std::optional<uint16_t> Vlan;  // a VLAN node after the MAC node
  bool SimpleNetwork = true;     // Simple Network on the handle
  bool AdapterInformation = true;
  bool ManagedNetwork = true;  // the managed-network service binding
  bool MediaPresentSupported = true;
};

class Nic {
 public:
  using Config = NicConfig;

  // Builds the adapter and installs it on a new handle of Fw; AddNic also
  // hands it to Fw, which every installed adapter needs.
  explicit Nic (dxe::Firmware &Fw, const Config &Setup = Config ());
  Nic (const Nic &) = delete;
  Nic &operator= (const Nic &) = delete;

  dxe::Firmware &Fw;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> Path;  // the handle's device path
  EFI_SIMPLE_NETWORK_MODE Mode{};

  // The link now, and what it becomes at each following media-state read.
  EFI_STATUS Link = EFI_SUCCESS;
  std::deque<EFI_STATUS> MediaScript;

  // Simple Network answers GetStatus only once initialized, as published;
  // some adapters answer it in every state.
  bool StatusInEveryState = false;
  // Adapter information offers the media-state type.
  bool MediaStateOffered = true;

  // Member name ("Start", "Initialize", "GetInformation", "CreateChild",
  // "GetModeData" ...) -> status that member returns instead of working.
  std::map<std::string, EFI_STATUS> InjectStatus;
  // Media-state reads that succeed before InjectStatus["GetInformation"]
  // takes effect.
  uint64_t InjectAfterReads = 0;

  // The link frames travel over, and every frame transmitted.
  std::shared_ptr<FrameLink> Wire;
  std::vector<Frame> Sent;
  // Transmit buffers not yet handed back by GetStatus.
  std::deque<VOID *> TxDone;
  // A received frame waiting for a larger buffer.
  Frame Pending;

  // Managed network: receive buffers handed to children and not yet
  // recycled (at most ReceiveBufferLimit), frames each child may hold
  // while it has no receive token, and the background poll timer.
  size_t ReceiveBufferLimit = 64;
  size_t WaitingLimit = 32;
  // One frame lent to a child, the record that describes it and the event
  // the child signals to give it back.
  struct RxBuffer {
    Nic *Owner = nullptr;
    Frame Data;
    EFI_MANAGED_NETWORK_RECEIVE_DATA Record{};
    bool Lent = false;
  };
  std::vector<std::unique_ptr<RxBuffer>> RxBuffers;
  EFI_EVENT PollTimer = nullptr;
  uint64_t FramesDropped = 0;

  // The counters Statistics reports, and the non-volatile store NvData
  // reads and writes (512 bytes in units of 4, erased to 0xFF).
  EFI_NETWORK_STATISTICS Stats{};
  std::vector<uint8_t> NvRam;

  // Every member called, in order ("Start", "GetStatus", ...).
  std::vector<std::string> Calls;
  // Virtual time of each media-state read.
  std::vector<uint64_t> MediaReadsNs;

  // Managed-network children alive now.
  struct Child;
  std::vector<std::unique_ptr<Child>> Children;

  // The protocol tables as installed.
  EFI_SIMPLE_NETWORK_PROTOCOL *SimpleNetwork ();
  EFI_ADAPTER_INFORMATION_PROTOCOL *AdapterInformation ();
  EFI_SERVICE_BINDING_PROTOCOL *ManagedNetworkBinding ();

  // The device path of the adapter with Extra nodes appended (a child's
  // path), end node included.
  std::vector<uint8_t> PathWith (const std::vector<uint8_t> &Extra) const;
  static std::vector<uint8_t> VlanNode (uint16_t VlanId);

  // Internal steps of the members.
  EFI_STATUS Injected (const char *Member);
  EFI_STATUS ReadMediaState (VOID **Block, UINTN *Size);
  EFI_STATUS CreateChild (EFI_HANDLE *ChildHandle);
  EFI_STATUS DestroyChild (EFI_HANDLE ChildHandle);

  // Protocol records: the interface first, so a member's This leads back
  // to the adapter.
  template <typename T>
  struct Record {
    T Interface;
    Nic *Owner;
  };
  Record<EFI_SIMPLE_NETWORK_PROTOCOL> Snp{};
  Record<EFI_ADAPTER_INFORMATION_PROTOCOL> Aip{};
  Record<EFI_SERVICE_BINDING_PROTOCOL> Binding{};

 private:
  uint64_t MediaReads = 0;
};

// A managed-network child: the protocol on its own handle, the adapter's
// Simple Network opened for it by child controller.
struct Nic::Child {
  EFI_MANAGED_NETWORK_PROTOCOL Interface;  // first, as for the other records
  Nic *Owner;
  EFI_HANDLE Handle;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  bool Configured;
  // Multicast groups joined, receive tokens waiting, frames waiting for a
  // token (bounded).
  std::vector<EFI_MAC_ADDRESS> Groups;
  std::deque<EFI_MANAGED_NETWORK_COMPLETION_TOKEN *> ReceiveTokens;
  struct Held {
    Frame Data;
    uint64_t ArrivedNs;  // virtual time it was read from the adapter
  };
  std::deque<Held> Waiting;
};

// Builds an adapter, installs it on a new handle of Fw and leaves it owned
// by Fw: the reference is good until the firmware is reset.
Nic &AddNic (dxe::Firmware &Fw, const Nic::Config &Setup = Nic::Config ());

// Two adapters with the given addresses (the second at PCI device 4), joined
// by an in-memory wire holding up to Capacity frames each way.
std::pair<Nic *, Nic *> AddWiredPair (dxe::Firmware &Fw, const std::vector<uint8_t> &MacA,
                                      const std::vector<uint8_t> &MacB, size_t Capacity);

}  // namespace platform
