// Packet queues: an ordered list of packets read as one byte stream (the
// iSCSI response queue).
#include "net/ip/netlib/net_buffer.h"

#include "net/ip/netlib/net_support.h"

// Keeps packets in the order they were appended and lets a caller read them as one run of bytes.
// NetPacketQueueInit comes first, since the other functions check the signature it sets. Appending
// links the packet itself into the list and adds its size to ByteCount, the total that bounds each
// copy. Flushing hands the list to NetPacketReleaseList and zeroes both counters, so the queue can
// be filled again.
VOID NetPacketQueueInit (NET_PACKET_QUEUE *Queue) {
  NET_CHECK (Queue != NULL, return);
  Queue->Signature = NET_QUEUE_SIGNATURE;
  Queue->RefCnt = 1;
  ListHeadInit (&Queue->Link);
  ListHeadInit (&Queue->Packets);
  Queue->ByteCount = 0;
  Queue->BufNum = 0;
}

VOID NetPacketQueueAppend (NET_PACKET_QUEUE *Queue, NET_PACKET *Packet) {
  NET_CHECK ((Queue != NULL) && (Queue->Signature == NET_QUEUE_SIGNATURE), return);
  NET_CHECK ((Packet != NULL) && (Packet->Signature == NET_PACKET_SIGNATURE), return);

  ListInsertAtTail (&Queue->Packets, &Packet->ListLink);
  // TotalSize is read at this moment, so ByteCount does not follow a packet that changes size
  // while queued.
  Queue->ByteCount += Packet->TotalSize;
  Queue->BufNum++;
}

UINT32 NetPacketQueueCopyOut (NET_PACKET_QUEUE *Queue, UINT32 Offset, UINT32 Len, UINT8 *Dest) {
  NET_CHECK ((Queue != NULL) && (Queue->Signature == NET_QUEUE_SIGNATURE), return 0);
  NET_CHECK (Dest != NULL, return 0);
  if ((Len == 0) || (Queue->ByteCount <= Offset)) {
    return 0;
  }
  // The check above keeps this subtraction from wrapping. With 100 bytes queued, offset 90 and
  // length 20, the length becomes 10.
  if (Len > Queue->ByteCount - Offset) {
    Len = Queue->ByteCount - Offset;
  }

  // Find the packet whose data passes Offset, then copy from it onwards.
  UINT32 Before = 0;
  UINT32 Copied = 0;
  BOOLEAN Found = FALSE;
  LIST_ENTRY *Head = &Queue->Packets;
  for (LIST_ENTRY *Node = GetFirstNode (Head); !ListIsHead (Head, Node) && (Copied < Len); Node = ListNextNode (Head, Node)) {
    NET_PACKET *Packet = NET_PACKET_FROM_LINK (Node);
    UINT32 Size = Packet->TotalSize;
    if (!Found) {
      // Before counts only packets that end at or before Offset, so the difference cannot wrap.
      // With packets of 40 and 60 bytes and offset 50, the first is skipped and copying starts at
      // byte 10 of the second.
      if (Offset - Before >= Size) {
        Before += Size;
        continue;
      }
      Found = TRUE;
    }
    UINT32 Inner = Found && (Copied == 0) ? Offset - Before : 0;
    Copied += NetPacketCopyOut (Packet, Inner, Len - Copied, Dest + Copied);
  }
  ASSERT (Found);
  return Copied;
}

VOID NetPacketQueueFlush (NET_PACKET_QUEUE *Queue) {
  NET_CHECK ((Queue != NULL) && (Queue->Signature == NET_QUEUE_SIGNATURE), return);
  NetPacketReleaseList (&Queue->Packets);
  Queue->ByteCount = 0;
  Queue->BufNum = 0;
}
