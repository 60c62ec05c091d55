// An IP security service for the emulated machine, outside the system as
// the platform's IPsec driver is: the IPsec 2 protocol on a handle of its
// own, with one policy per direction.
//
//   Bypass     the datagram passes unchanged (the table comes back as it
//              went);
//   Discard    refused with Refusal;
//   Transform  outbound: the data becomes a security payload {4-byte SPI,
//              the data XOR Key, the old protocol byte} and the protocol 50;
//              inbound: protocol 50 with the SPI is turned back, anything
//              else refused;
//   Tunnel     inbound: protocol 4 (IP in IP) has its outer header zeroed
//              and the inner datagram handed back; others pass.
//
// Transformed data lives in buffers of the service's own, given back
// through the recycle event it hands out with them.  Test seams: Calls
// records what each ProcessExt was given; Outstanding counts buffers not
// yet recycled; Protocol.Interface.DisabledFlag turns the processing off.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dxe/firmware.h"
#include "protocol/ipsec2.h"

namespace platform {

class IpSec2 {
 public:
  enum class Policy { Bypass, Discard, Transform, Tunnel };

  explicit IpSec2 (dxe::Firmware &Fw);
  ~IpSec2 ();
  IpSec2 (const IpSec2 &) = delete;
  IpSec2 &operator= (const IpSec2 &) = delete;

  EFI_STATUS Install ();
  EFI_STATUS Uninstall ();

  struct Call {
    EFI_IPSEC_TRAFFIC_DIR Direction;
    EFI_HANDLE Nic;
    UINT8 IpVer;
    std::vector<uint8_t> Header;   // as given, network order
    std::vector<uint8_t> Options;
    std::vector<uint8_t> Data;     // the fragments joined
    UINT32 FragmentCount;
    UINT8 LastHead;                // the byte LastHead pointed at
    EFI_STATUS Result;
  };

  // The installed protocol, and the service its members find from it.
  struct ProtocolRecord {
    EFI_IPSEC2_PROTOCOL Interface;
    IpSec2 *Owner;
  } Protocol{};
  dxe::Firmware &Fw;
  EFI_HANDLE Handle = nullptr;
  Policy Outbound = Policy::Bypass;
  Policy Inbound = Policy::Bypass;
  EFI_STATUS Refusal = EFI_ACCESS_DENIED;
  UINT32 Spi = 0x00001001;
  uint8_t Key = 0x5A;
  std::vector<Call> Calls;
  size_t Outstanding () const;

  // Buffers handed back, kept until their event is signalled.
  struct Lent;
  std::vector<std::unique_ptr<Lent>> Buffers;

  EFI_STATUS Process (EFI_HANDLE Nic, UINT8 IpVer, VOID *IpHead, UINT8 *LastHead, VOID **Options, UINT32 *OptionsLength,
                      EFI_IPSEC_FRAGMENT_DATA **Table, UINT32 *Count, EFI_IPSEC_TRAFFIC_DIR Direction,
                      EFI_EVENT *Recycle);
  void Recycled (struct Lent *Buffers);
};

// Makes the service part of the machine (not yet installed).
IpSec2 &AddIpSec2 (dxe::Firmware &Fw);

}  // namespace platform
