// Headers and fragments of outgoing datagrams.
#include "net/ip/ip4/ip4_output.h"

#include "net/ip/ip4/ip4_option.h"
#include "net/ip/ip4/ip4_support.h"

// Converts IPv4 headers between wire and host form, and turns one payload packet into frames. The
// fragmenter goes from the last fragment down to the second, slices each out of the packet, has a
// header put in front and passes it to the sender callback. The packet itself is trimmed and sent
// last, because the slices are cut from its untouched payload. Slices work on a copy of the
// caller's head, which therefore changes only for the final frame.
VOID Ip4HeadFromWire (const EFI_IP4_HEADER *Wire, IP4_HEAD *Head) {
  Head->HeadLen = (UINT8) (Wire->HeaderLength * 4);
  Head->Tos = Wire->TypeOfService;
  Head->TotalLen = Wire->TotalLength.Get ();
  Head->Id = Wire->Identification.Get ();
  Head->Fragment = Wire->Fragmentation.Get ();
  Head->Ttl = Wire->TimeToLive;
  Head->Protocol = Wire->Protocol;
  Head->Checksum = Wire->Checksum;
  const UINT8 *Src = Wire->SourceAddress.Addr;
  const UINT8 *Dst = Wire->DestinationAddress.Addr;
  Head->Src = ((UINT32) Src[0] << 24) | ((UINT32) Src[1] << 16) | ((UINT32) Src[2] << 8) | Src[3];
  Head->Dst = ((UINT32) Dst[0] << 24) | ((UINT32) Dst[1] << 16) | ((UINT32) Dst[2] << 8) | Dst[3];
}

VOID Ip4HeadToWire (const IP4_HEAD *Head, EFI_IP4_HEADER *Wire) {
  Wire->Version = 4;
  // The wire field counts 4-byte words, so a 28-byte header is stored as 7; HeadLen has to be a
  // multiple of 4 or the remainder is lost.
  Wire->HeaderLength = (UINT8) (Head->HeadLen / 4);
  Wire->TypeOfService = Head->Tos;
  Wire->TotalLength.Set (Head->TotalLen);
  Wire->Identification.Set (Head->Id);
  Wire->Fragmentation.Set (Head->Fragment);
  Wire->TimeToLive = Head->Ttl;
  Wire->Protocol = Head->Protocol;
  Wire->Checksum = Head->Checksum;
  for (UINTN Index = 0; Index < 4; Index++) {
    Wire->SourceAddress.Addr[Index] = (UINT8) (Head->Src >> (24 - 8 * Index));
    Wire->DestinationAddress.Addr[Index] = (UINT8) (Head->Dst >> (24 - 8 * Index));
  }
}

EFI_STATUS Ip4PrependHeader (NET_PACKET *Packet, IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen) {
  NET_CHECK ((Packet != NULL) && (Head != NULL), return EFI_INVALID_PARAMETER);
  UINT8 Copied[IP4_MAX_OPTLEN];
  UINT32 CopiedLen = 0;
  // A zero offset marks the first fragment and also an unfragmented datagram, so both get every
  // option.
  BOOLEAN First = (Head->Fragment & IP4_HEAD_OFFSET_MASK) == 0;
  EFI_STATUS Status = Ip4CopyOption (Option, OptLen, First, Copied, &CopiedLen);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINT32 HeadLen = IP4_MIN_HEADLEN + CopiedLen;
  if (Packet->TotalSize > IP4_MAX_PACKET_SIZE - HeadLen) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 *Bytes = NetPacketClaimSpace (Packet, HeadLen, TRUE);
  if (Bytes == NULL) {
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_IP4_HEADER *Wire = (EFI_IP4_HEADER *) Bytes;
  Head->HeadLen = (UINT8) HeadLen;
  // Read after the header space was claimed, so the size already includes the header.
  Head->TotalLen = (UINT16) Packet->TotalSize;
  Head->Checksum = 0;
  Ip4HeadToWire (Head, Wire);
  MemCopy (Bytes + IP4_MIN_HEADLEN, Copied, CopiedLen);
  // The sum runs over the checksum field too, so that field must still be 0 here, and the options
  // must already be in place.
  Wire->Checksum = (UINT16) ~NetChecksumBlock (Bytes, HeadLen);
  Packet->Ip.Ip4 = Wire;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4FragmentDatagram (NET_PACKET *Packet, IP4_HEAD *Head, const UINT8 *Option, UINT32 OptLen, UINT32 Mtu,
                                BOOLEAN RawData, IP4_FRAME_SENDER Send, VOID *Sender) {
  NET_CHECK ((Packet != NULL) && (Head != NULL) && (Send != NULL), return EFI_INVALID_PARAMETER);
  UINT32 HeadLen = Head->HeadLen;
  NET_CHECK ((HeadLen >= IP4_MIN_HEADLEN) && (HeadLen <= IP4_MAX_HEADLEN), return EFI_INVALID_PARAMETER);

  // Mtu leaves out the basic 20-byte header: 1480 allows a 1500-byte frame. The 64-bit sums cannot
  // wrap.
  if ((UINT64) Packet->TotalSize + HeadLen > (UINT64) Mtu + IP4_MIN_HEADLEN) {
    if (RawData) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Whole 8-byte units per fragment; an Mtu too small for one unit after
    // the header cannot carry the datagram at all.
    UINT32 Payload = ((Mtu + IP4_MIN_HEADLEN - HeadLen) / 8) * 8;
    // The first test discards a Payload whose subtraction wrapped. With Mtu 1480 and a 32-byte
    // header, 1468 is rounded down to 1464.
    if ((Mtu + IP4_MIN_HEADLEN <= HeadLen) || (Payload == 0)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // Rounds up: 4000 bytes at 1480 each give 3. The datagram is larger than Payload here, so
    // Count is at least 2 and the last slice is never empty.
    UINT32 Count = (Packet->TotalSize + Payload - 1) / Payload;
    UINT16 LastMf = (UINT16) (Head->Fragment & IP4_HEAD_MF_MASK);  // a fragment being forwarded keeps its MF
    UINT32 BaseOffset = (UINT32) (Head->Fragment & IP4_HEAD_OFFSET_MASK) * 8;
    for (UINT32 Index = Count - 1; Index >= 1; Index--) {
      UINT32 Offset = Payload * Index;
      UINT32 Len = (Index == Count - 1) ? Packet->TotalSize - Offset : Payload;
      NET_PACKET *Fragment = NetPacketSlice (Packet, Offset, Len, IP4_MAX_HEADLEN_ROOM);
      if (Fragment == NULL) {
        return EFI_OUT_OF_RESOURCES;
      }
      IP4_HEAD FragmentHead = *Head;
      UINT16 Mf = (Index == Count - 1) ? LastMf : (UINT16) IP4_HEAD_MF_MASK;
      // The base offset keeps a forwarded fragment's place in its original datagram; from base 0,
      // offset 2960 is stored as 370.
      FragmentHead.Fragment = (UINT16) ((Head->Fragment & IP4_HEAD_DF_MASK) | Mf |
                                        (((BaseOffset + Offset) / 8) & IP4_HEAD_OFFSET_MASK));
      EFI_STATUS Status = Ip4PrependHeader (Fragment, &FragmentHead, Option, OptLen);
      if (EFI_ERROR (Status)) {
        NetPacketRelease (Fragment);
        return Status;
      }
      // From here the slice belongs to the sender, even on failure, so the error path below must
      // not release it as the one above does.
      Status = Send (Sender, Fragment, FALSE);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }
    NetPacketTrim (Packet, Packet->TotalSize - Payload, FALSE);
    // Later fragments have gone out by now, so the first one needs the more-fragments bit whatever
    // the caller's head said.
    Head->Fragment = (UINT16) ((Head->Fragment & ~IP4_HEAD_MF_MASK) | IP4_HEAD_MF_MASK);
  }

  // Raw senders gave the header fields themselves; they are written the same.
  EFI_STATUS Status = Ip4PrependHeader (Packet, Head, Option, OptLen);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return Send (Sender, Packet, TRUE);
}
