// Wire layouts of the IPv4, IPv6, TCP and UDP headers, as the packets carry
// them.  Multi-byte numbers are big-endian field types, read and written
// through Get and Set.  Checksums stay plain 16-bit words: the one's-
// complement sum is computed and stored in memory order, whatever the host.
// Bit fields follow the little-endian bit allocation of the two compilers
// used here: the low nibble of a byte is declared first.
#pragma once

#include "base/byte_order.h"
#include "uefi/types.h"

#pragma pack(push, 1)

struct EFI_IP4_HEADER {
  UINT8 HeaderLength : 4;  // in 32-bit words
  UINT8 Version : 4;
  UINT8 TypeOfService;
  BE_UINT16 TotalLength;
  BE_UINT16 Identification;
  BE_UINT16 Fragmentation;  // flags (DF 0x4000, MF 0x2000) and offset in 8-byte units
  UINT8 TimeToLive;
  UINT8 Protocol;
  UINT16 Checksum;
  EFI_IPv4_ADDRESS SourceAddress;
  EFI_IPv4_ADDRESS DestinationAddress;
};

struct EFI_IP6_HEADER {
  UINT8 TrafficClassH : 4;
  UINT8 Version : 4;
  UINT8 FlowLabelH : 4;
  UINT8 TrafficClassL : 4;
  BE_UINT16 FlowLabelL;
  BE_UINT16 PayloadLength;
  UINT8 NextHeader;
  UINT8 HopLimit;
  EFI_IPv6_ADDRESS SourceAddress;
  EFI_IPv6_ADDRESS DestinationAddress;
};

struct TCP_HEAD {
  BE_UINT16 SrcPort;
  BE_UINT16 DstPort;
  BE_UINT32 Seq;
  BE_UINT32 Ack;
  UINT8 Res : 4;
  UINT8 HeadLen : 4;  // in 32-bit words
  UINT8 Flag;
  BE_UINT16 Wnd;
  UINT16 Checksum;
  BE_UINT16 Urg;
};

struct EFI_UDP_HEADER {
  BE_UINT16 SrcPort;
  BE_UINT16 DstPort;
  BE_UINT16 Length;
  UINT16 Checksum;
};

#pragma pack(pop)

static_assert (sizeof (EFI_IP4_HEADER) == 20);
static_assert (OFFSET_OF (EFI_IP4_HEADER, TotalLength) == 2);
static_assert (OFFSET_OF (EFI_IP4_HEADER, TimeToLive) == 8);
static_assert (OFFSET_OF (EFI_IP4_HEADER, Checksum) == 10);
static_assert (OFFSET_OF (EFI_IP4_HEADER, SourceAddress) == 12);
static_assert (OFFSET_OF (EFI_IP4_HEADER, DestinationAddress) == 16);
static_assert (sizeof (EFI_IP6_HEADER) == 40);
static_assert (OFFSET_OF (EFI_IP6_HEADER, PayloadLength) == 4);
static_assert (OFFSET_OF (EFI_IP6_HEADER, NextHeader) == 6);
static_assert (OFFSET_OF (EFI_IP6_HEADER, HopLimit) == 7);
static_assert (OFFSET_OF (EFI_IP6_HEADER, SourceAddress) == 8);
static_assert (OFFSET_OF (EFI_IP6_HEADER, DestinationAddress) == 24);
static_assert (sizeof (TCP_HEAD) == 20);
static_assert (OFFSET_OF (TCP_HEAD, Flag) == 13);
static_assert (OFFSET_OF (TCP_HEAD, Checksum) == 16);
static_assert (sizeof (EFI_UDP_HEADER) == 8);
static_assert (OFFSET_OF (EFI_UDP_HEADER, Checksum) == 6);
// Views of these layouts may sit at any byte of a packet.
static_assert (alignof (EFI_IP4_HEADER) == 1 && alignof (EFI_IP6_HEADER) == 1);
static_assert (alignof (TCP_HEAD) == 1 && alignof (EFI_UDP_HEADER) == 1);
