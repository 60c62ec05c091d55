// Packet buffers of the network support library: a packet is a light header
// listing byte ranges over the blocks of a shared, reference-counted data
// vector.  Headers are claimed from reserved head room, clones and slices
// share the vector, and memory lent by a lower layer goes back through the
// vector's release callback when the last packet using it is released.
// Also the packet queue and the Internet checksum helpers.
//
// All lengths and offsets are 32-bit byte counts.  Every operation that
// takes an offset or a length checks it against the packet; nothing reads
// past a block.
#pragma once

#include "net/headers.h"
#include "uefi/types.h"

#define NET_PACKET_SIGNATURE SIGNATURE_32 ('n', 'b', 'u', 'f')
#define NET_VECTOR_SIGNATURE SIGNATURE_32 ('n', 'v', 'e', 'c')
#define NET_QUEUE_SIGNATURE  SIGNATURE_32 ('n', 'b', 'q', 'u')

// Vector flag: block 0 was allocated by the library although the other
// blocks belong to the owner of the release callback.
#define NET_VECTOR_OWNS_FIRST 0x01
// Vector flag: block 0's data follows the vector in the vector's own pool
// block and goes with it; it is never freed on its own.
#define NET_VECTOR_INLINE_FIRST 0x02

#define NET_PROTOCOL_SCRATCH_SIZE 64

// Release callback of a vector built over lent memory.
typedef VOID (EFIAPI *NET_VECTOR_FREE) (VOID *Arg);

// One range of packet data inside one block.  Invariant:
// BlockStart <= DataStart <= Tail <= BlockTail, Size = Tail - DataStart.
struct NET_BLOCK_RANGE {
  UINT8 *BlockStart;
  UINT8 *BlockTail;
  UINT8 *DataStart;
  UINT8 *Tail;
  UINT32 Size;
};

struct NET_VECTOR_BLOCK {
  UINT32 Length;
  UINT8 *Data;
};

struct NET_PACKET_VECTOR {
  UINT32 Signature;
  INTN RefCnt;
  NET_VECTOR_FREE Free;
  VOID *FreeArg;
  UINT32 Flags;
  UINT32 Len;         // bytes of all blocks, reserved head space included
  UINT32 BlockCount;
  NET_VECTOR_BLOCK Blocks[];
};

// A fragment descriptor with the layout of the UEFI TCP/IP fragment tables,
// so a token's table is used as it is.
struct NET_EXT_FRAGMENT {
  UINT32 Len;
  UINT8 *Bulk;
};
static_assert (sizeof (NET_EXT_FRAGMENT) == 16);
static_assert (OFFSET_OF (NET_EXT_FRAGMENT, Bulk) == 8);

struct NET_PACKET {
  UINT32 Signature;
  INTN RefCnt;
  LIST_ENTRY ListLink;
  union {
    UINT8 *Raw;
    EFI_IP4_HEADER *Ip4;
    EFI_IP6_HEADER *Ip6;
  } Ip;
  union {
    UINT8 *Raw;
    TCP_HEAD *Tcp;
    EFI_UDP_HEADER *Udp;
  } Tcp;
  UINT8 *LinkHeader;
  alignas (8) UINT8 ProtocolScratch[NET_PROTOCOL_SCRATCH_SIZE];
  NET_PACKET_VECTOR *Vector;
  UINT32 BlockOpNum;
  UINT32 TotalSize;
  NET_BLOCK_RANGE BlockOp[];
};

struct NET_PACKET_QUEUE {
  UINT32 Signature;
  INTN RefCnt;
  LIST_ENTRY Link;
  LIST_ENTRY Packets;
  UINT32 ByteCount;
  UINT32 BufNum;
};

#define NET_PACKET_FROM_LINK(Node) BASE_CR (Node, NET_PACKET, ListLink)

// Head room and tail room of a range.
#define NET_RANGE_HEAD_ROOM(Range) ((UINT32) ((Range)->DataStart - (Range)->BlockStart))
#define NET_RANGE_TAIL_ROOM(Range) ((UINT32) ((Range)->BlockTail - (Range)->Tail))

// Creation and release -------------------------------------------------------

// A zeroed header with BlockOpNum ranges and, when BlockCount > 0, a zeroed
// vector with that many blocks; both with one reference.  NULL when memory
// runs out.
NET_PACKET *NetPacketAllocHeader (UINT32 BlockCount, UINT32 BlockOpNum);

// A packet with one block of Len bytes, all of it tail room.
NET_PACKET *NetPacketCreate (UINT32 Len);

// Points vector block Index and range Index at Data..Data+Length.
VOID NetPacketSetBlock (NET_PACKET *Packet, UINT8 *Data, UINT32 Length, UINT32 Index);

// Points range Index alone at Data..Data+Length; the range has no head or
// tail room, so a later claim never reaches into memory around it.
VOID NetPacketSetRange (NET_PACKET *Packet, UINT8 *Data, UINT32 Length, UINT32 Index);

// Drops one reference; the last one releases the vector and frees the header.
VOID NetPacketRelease (NET_PACKET *Packet);

// Drops one reference on a vector; the last one gives the blocks back (to
// the pool, or through the release callback, which runs exactly once).
VOID NetVectorRelease (NET_PACKET_VECTOR *Vector);

// Release callback of a slice with head space: releases the source vector.
VOID EFIAPI NetVectorReleaseCallback (VOID *Arg);

// Unlinks and releases every packet of a list.
VOID NetPacketReleaseList (LIST_ENTRY *Head);

// As NetPacketRelease, but the vector's last reference frees only what the
// library allocated, without running the release callback: for packets whose
// lent memory an outside transform took over.
VOID NetPacketReleaseDetached (NET_PACKET *Packet);

// New packets over old data ------------------------------------------------

// A new header sharing the vector, with the ranges, fast-access pointers and
// scratch record copied.
NET_PACKET *NetPacketClone (NET_PACKET *Packet);

// A deep copy with HeadSpace bytes of head room in front of the data.
NET_PACKET *NetPacketDuplicate (NET_PACKET *Packet, UINT32 HeadSpace);

// A packet over bytes Offset..Offset+Len of Packet, sharing its vector, with
// an own head-space block when HeadSpace > 0.  NULL when Len is 0 or the
// bytes lie past the data.
NET_PACKET *NetPacketSlice (NET_PACKET *Packet, UINT32 Offset, UINT32 Len, UINT32 HeadSpace);

// A packet over a caller's fragment table.  HeadLen bytes are gathered into
// a library block (after HeadSpace bytes of head room) when the first
// fragment is shorter than that; the caller's table is left as it was.
// Free(FreeArg) runs exactly once when the last packet over the memory goes.
NET_PACKET *NetPacketWrapFragments (
  NET_EXT_FRAGMENT *ExtFragment,
  UINT32 ExtNum,
  UINT32 HeadSpace,
  UINT32 HeadLen,
  NET_VECTOR_FREE Free,
  VOID *FreeArg
  );

// One packet over the data of every packet of a list (linked through
// ListLink).  The caller keeps its references on the sources and releases
// them from Free.
NET_PACKET *NetPacketJoinList (
  LIST_ENTRY *List,
  UINT32 HeadSpace,
  UINT32 HeadLen,
  NET_VECTOR_FREE Free,
  VOID *FreeArg
  );

// Reading and shaping --------------------------------------------------------

// The data byte at Offset and the index of its range; NULL past the data.
UINT8 *NetPacketByteAt (NET_PACKET *Packet, UINT32 Offset, UINT32 *Index);

// On a fresh packet only: turns Len bytes of its tail room into head room.
VOID NetPacketReserveHead (NET_PACKET *Packet, UINT32 Len);

// Extends the data by Len bytes at the head or the tail and returns the first
// new byte; NULL (packet unchanged) when the range to use lacks the room.
UINT8 *NetPacketClaimSpace (NET_PACKET *Packet, UINT32 Len, BOOLEAN FromHead);

// Removes Len bytes from the head or the tail of one range.
VOID NetBlockRangeTrim (NET_BLOCK_RANGE *Range, UINT32 Len, BOOLEAN FromHead);

// Removes up to Len bytes from the head or the tail; returns how many.
UINT32 NetPacketTrim (NET_PACKET *Packet, UINT32 Len, BOOLEAN FromHead);

// Copies up to Len data bytes from Offset into Dest; returns how many.
UINT32 NetPacketCopyOut (NET_PACKET *Packet, UINT32 Offset, UINT32 Len, UINT8 *Dest);

// Fills a fragment table with the non-empty ranges.  Count gives the room
// and receives the entries used; BUFFER_TOO_SMALL when the room is short.
EFI_STATUS NetPacketToFragments (NET_PACKET *Packet, NET_EXT_FRAGMENT *ExtFragment, UINT32 *Count);

// Queues ---------------------------------------------------------------------

VOID NetPacketQueueInit (NET_PACKET_QUEUE *Queue);
VOID NetPacketQueueAppend (NET_PACKET_QUEUE *Queue, NET_PACKET *Packet);

// Copies up to Len bytes of the queued byte stream, from Offset on.
UINT32 NetPacketQueueCopyOut (NET_PACKET_QUEUE *Queue, UINT32 Offset, UINT32 Len, UINT8 *Dest);

VOID NetPacketQueueFlush (NET_PACKET_QUEUE *Queue);

// Checksums (one's-complement sums, not complemented) --------------------------

// Sum of a block read as 16-bit words in memory order (first byte low).
UINT16 NetChecksumBlock (const UINT8 *Data, UINT32 Len);

// One's-complement addition of two sums.
UINT16 NetChecksumAdd (UINT16 Sum1, UINT16 Sum2);

// Sum over every data byte of the packet.
UINT16 NetPacketChecksum (NET_PACKET *Packet);

// Sum over the IPv6 pseudo header {source, destination, Len (32-bit), 3 zero
// bytes, next header}.
UINT16 NetIp6PseudoHeaderSum (
  const EFI_IPv6_ADDRESS *Source,
  const EFI_IPv6_ADDRESS *Destination,
  UINT8 NextHeader,
  UINT32 Len
  );
