// The contiguous header pull.
#include "net/ip/netlib/net_packet_reader.h"

#include "net/ip/netlib/net_support.h"

namespace {

constexpr const CHAR8 *kPullRefusalText[] = {
  "none",
  "not a packet",
  "packet shorter than the header",
  "out of resources",
};
static_assert (sizeof (kPullRefusalText) / sizeof (kPullRefusalText[0]) == (UINTN) NET_PULL_REFUSAL::OutOfResources + 1);

BYTE_READER Refuse (NET_PULL_REFUSAL Why, NET_PULL_REFUSAL *Reason, UINT32 Len, UINT32 Have) {
  DEBUG ((DEBUG_INFO, "%a: %u-byte header refused (%u bytes): %a\n", __func__, Len, Have, NetPullRefusalText (Why)));
  if (Reason != NULL) {
    *Reason = Why;
  }
  BYTE_READER Failed;
  Failed.Fail ();
  return Failed;
}

}  // namespace

const CHAR8 *NetPullRefusalText (NET_PULL_REFUSAL Reason) {
  UINTN Index = (UINTN) Reason;
  return (Index < sizeof (kPullRefusalText) / sizeof (kPullRefusalText[0])) ? kPullRefusalText[Index] : "unknown";
}

BYTE_READER NetPacketPullHeader (NET_PACKET *Packet, UINT32 Len, NET_PULL_REFUSAL *Reason) {
  if (Reason != NULL) {
    *Reason = NET_PULL_REFUSAL::None;
  }
  if ((Packet == NULL) || (Packet->Signature != NET_PACKET_SIGNATURE) || (Packet->Vector == NULL) ||
      (Packet->Vector->Signature != NET_VECTOR_SIGNATURE)) {
    return Refuse (NET_PULL_REFUSAL::NotAPacket, Reason, Len, 0);
  }
  if (Len > Packet->TotalSize) {
    return Refuse (NET_PULL_REFUSAL::ShorterThanHeader, Reason, Len, Packet->TotalSize);
  }

  // The first range with data; empty leading ranges are skipped.
  UINT32 First = 0;
  while ((First < Packet->BlockOpNum) && (Packet->BlockOp[First].Size == 0)) {
    First++;
  }
  if ((First == Packet->BlockOpNum) || (Packet->BlockOp[First].Size >= Len)) {
    // Also a header of 0 bytes on an empty packet: an empty, valid reader.
    return (First == Packet->BlockOpNum) ? BYTE_READER () : BYTE_READER (Packet->BlockOp[First].DataStart, Len);
  }

  // The header spans ranges: gather it behind the first range's head room.
  NET_BLOCK_RANGE *Head = &Packet->BlockOp[First];
  UINT32 HeadRoom = NET_RANGE_HEAD_ROOM (Head);
  if (HeadRoom > MAX_UINT32 - Len) {
    HeadRoom = 0;
  }
  NET_PACKET_VECTOR *Vector = (NET_PACKET_VECTOR *) PoolAllocZeroed (sizeof (NET_PACKET_VECTOR) + sizeof (NET_VECTOR_BLOCK));
  UINT8 *Block = (UINT8 *) PoolAlloc ((UINTN) HeadRoom + Len);
  if ((Vector == NULL) || (Block == NULL)) {
    if (Vector != NULL) {
      PoolFree (Vector);
    }
    if (Block != NULL) {
      PoolFree (Block);
    }
    return Refuse (NET_PULL_REFUSAL::OutOfResources, Reason, Len, Packet->TotalSize);
  }
  UINT32 Copied = NetPacketCopyOut (Packet, 0, Len, Block + HeadRoom);
  NET_CHECK (Copied == Len, Len = Copied);

  // The new vector owns the block and holds the packet's reference on the
  // old one, which the later ranges still point into.
  Vector->Signature = NET_VECTOR_SIGNATURE;
  Vector->RefCnt = 1;
  Vector->Free = NetVectorReleaseCallback;
  Vector->FreeArg = Packet->Vector;
  Vector->Flags = NET_VECTOR_OWNS_FIRST;
  Vector->Len = HeadRoom + Len;
  Vector->BlockCount = 1;
  Vector->Blocks[0].Length = HeadRoom + Len;
  Vector->Blocks[0].Data = Block;
  Packet->Vector = Vector;

  // The first range held fewer than Len bytes, so the trim empties it and
  // it can carry the gathered block.
  NetPacketTrim (Packet, Len, TRUE);
  Head->BlockStart = Block;
  Head->DataStart = Block + HeadRoom;
  Head->Tail = Block + HeadRoom + Len;
  Head->BlockTail = Head->Tail;
  Head->Size = Len;
  Packet->TotalSize += Len;
  return BYTE_READER (Head->DataStart, Len);
}
