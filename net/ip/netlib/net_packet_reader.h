// Reading received packets: the bounded reader over a packet's leading
// header, made contiguous when it spans blocks, and typed access to the
// per-protocol scratch record.
#pragma once

#include "base/byte_reader.h"
#include "net/ip/netlib/net_buffer.h"

// Why a pull was refused (one debug line names it).
enum class NET_PULL_REFUSAL : UINT8 {
  None,
  NotAPacket,      // no packet, or its signature is wrong
  ShorterThanHeader,  // the packet holds fewer bytes than the header
  OutOfResources,  // no memory for the gathered copy
};

// The text of a refusal, for debug lines and tests.
const CHAR8 *NetPullRefusalText (NET_PULL_REFUSAL Reason);

// A reader over the first Len data bytes of Packet, contiguous in memory.
//
// When the first non-empty range holds them the reader points into it.
// Otherwise the bytes are gathered once into a new head block owned by the
// packet (keeping the first range's head room in front of them), the later
// ranges are trimmed by Len, and the packet takes a vector of its own that
// keeps the old one alive; clones sharing the old vector are not touched.
// The packet's data and size are the same afterwards, so a second pull of
// the same or a shorter length costs nothing.
//
// A failed reader when Packet holds fewer than Len bytes or memory runs
// out; the packet is then unchanged.  Reason, when given, names the cause.
// The reader is valid until the packet is trimmed or released.
BYTE_READER NetPacketPullHeader (NET_PACKET *Packet, UINT32 Len, NET_PULL_REFUSAL *Reason = NULL);

// The packet's protocol scratch area as the record T of the protocol that
// owns the packet now.  T is a plain record: clones, slices and duplicates
// copy the area byte by byte.
template <typename T>
T *NetPacketScratch (NET_PACKET *Packet) {
  static_assert (sizeof (T) <= NET_PROTOCOL_SCRATCH_SIZE, "the record does not fit the scratch area");
  static_assert (alignof (T) <= 8, "the scratch area is 8-byte aligned");
  static_assert (__is_trivially_copyable (T), "the scratch area is copied byte by byte");
  return (T *) Packet->ProtocolScratch;
}

template <typename T>
const T *NetPacketScratch (const NET_PACKET *Packet) {
  return NetPacketScratch<T> ((NET_PACKET *) Packet);
}
