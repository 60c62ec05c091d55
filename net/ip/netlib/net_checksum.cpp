// Internet checksum helpers (RFC 1071).  Sums are one's-complement sums of
// 16-bit words read in memory order, so on this little-endian machine a sum
// stored as it is lands in a header in network order.  Nothing here
// complements: the caller stores the complement, and an intact header sums
// to 0xFFFF.
#include "net/ip/netlib/net_buffer.h"

#include "net/ip/netlib/net_support.h"

namespace {

inline UINT64 Load64 (const UINT8 *Data) {
  UINT64 Value;
  __builtin_memcpy (&Value, Data, sizeof (Value));
  return Value;
}

inline UINT32 Load32 (const UINT8 *Data) {
  UINT32 Value;
  __builtin_memcpy (&Value, Data, sizeof (Value));
  return Value;
}

inline UINT16 Fold (UINT64 Sum) {
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return (UINT16) Sum;
}

inline UINT16 Swap16 (UINT16 Value) {
  return (UINT16) ((Value << 8) | (Value >> 8));
}

}  // namespace

UINT16 NetChecksumBlock (const UINT8 *Data, UINT32 Len) {
  NET_CHECK ((Data != NULL) || (Len == 0), return 0);

  // Adding 32-bit halves into 64 bits defers the end-around carries to the
  // fold; the one's-complement sum is the same whatever the word grouping.
  UINT64 Sum = 0;
  UINT64 Carry = 0;
  while (Len >= 32) {
    UINT64 A = Load64 (Data);
    UINT64 B = Load64 (Data + 8);
    UINT64 C = Load64 (Data + 16);
    UINT64 D = Load64 (Data + 24);
    Sum += (A & 0xFFFFFFFF) + (A >> 32) + (B & 0xFFFFFFFF) + (B >> 32);
    Carry += (C & 0xFFFFFFFF) + (C >> 32) + (D & 0xFFFFFFFF) + (D >> 32);
    Data += 32;
    Len -= 32;
  }
  Sum += Carry;
  while (Len >= 4) {
    Sum += Load32 (Data);
    Data += 4;
    Len -= 4;
  }
  if (Len >= 2) {
    Sum += (UINT32) Data[0] | ((UINT32) Data[1] << 8);
    Data += 2;
    Len -= 2;
  }
  if (Len == 1) {
    Sum += Data[0];
  }
  return Fold (Sum);
}

UINT16 NetChecksumAdd (UINT16 Sum1, UINT16 Sum2) {
  UINT32 Sum = (UINT32) Sum1 + Sum2;
  if (Sum > 0xFFFF) {
    Sum -= 0xFFFF;
  }
  return (UINT16) Sum;
}

UINT16 NetPacketChecksum (NET_PACKET *Packet) {
  NET_CHECK ((Packet != NULL) && (Packet->Signature == NET_PACKET_SIGNATURE), return 0);

  UINT16 Sum = 0;
  UINT32 Offset = 0;
  for (UINT32 Index = 0; Index < Packet->BlockOpNum; Index++) {
    const NET_BLOCK_RANGE *Range = &Packet->BlockOp[Index];
    if (Range->Size == 0) {
      continue;
    }
    UINT16 BlockSum = NetChecksumBlock (Range->DataStart, Range->Size);
    // A range starting at an odd offset has its bytes in the other halves
    // of the words.
    if ((Offset & 1) != 0) {
      BlockSum = Swap16 (BlockSum);
    }
    Sum = NetChecksumAdd (Sum, BlockSum);
    Offset += Range->Size;
  }
  return Sum;
}

UINT16 NetIp6PseudoHeaderSum (
  const EFI_IPv6_ADDRESS *Source,
  const EFI_IPv6_ADDRESS *Destination,
  UINT8 NextHeader,
  UINT32 Len
  ) {
  NET_CHECK ((Source != NULL) && (Destination != NULL), return 0);

  UINT8 Record[40];
  MemZero (Record, sizeof (Record));
  MemCopy (Record, Source, 16);
  MemCopy (Record + 16, Destination, 16);
  Record[32] = (UINT8) (Len >> 24);
  Record[33] = (UINT8) (Len >> 16);
  Record[34] = (UINT8) (Len >> 8);
  Record[35] = (UINT8) Len;
  Record[39] = NextHeader;
  return NetChecksumBlock (Record, sizeof (Record));
}
