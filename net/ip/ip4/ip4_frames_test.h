// Test helpers: IPv4 datagrams as bytes, and packets over them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "net/ip/netlib/net_buffer.h"
#include "protocol/ip4.h"

namespace ip4_test {

constexpr UINT32 Ip (UINT32 A, UINT32 B, UINT32 C, UINT32 D) { return (A << 24) | (B << 16) | (C << 8) | D; }

struct Datagram {
  UINT8 Version = 4;
  UINT8 HeadWords = 0;  // 0: from the options
  UINT16 TotalLength = 0;  // 0: header + payload
  UINT16 Id = 0x1234;
  UINT16 Fragment = 0;  // flags and offset in 8-byte units
  UINT8 Ttl = 64;
  UINT8 Protocol = 17;
  bool Checksum = true;   // a correct checksum, else 0
  bool BadChecksum = false;
  UINT32 Src = Ip (192, 0, 2, 1);
  UINT32 Dst = Ip (192, 0, 2, 2);
  std::vector<UINT8> Options;
  std::vector<UINT8> Payload;

  std::vector<UINT8> Bytes () const {
    UINT32 HeadLen = HeadWords ? HeadWords * 4u : 20u + (UINT32) Options.size ();
    std::vector<UINT8> Out (20, 0);
    Out.insert (Out.end (), Options.begin (), Options.end ());
    Out.resize (HeadLen < Out.size () ? Out.size () : HeadLen, 0);
    UINT16 Total = TotalLength ? TotalLength : (UINT16) (Out.size () + Payload.size ());
    Out[0] = (UINT8) ((Version << 4) | ((HeadLen / 4) & 0xF));
    Out[2] = (UINT8) (Total >> 8);
    Out[3] = (UINT8) Total;
    Out[4] = (UINT8) (Id >> 8);
    Out[5] = (UINT8) Id;
    Out[6] = (UINT8) (Fragment >> 8);
    Out[7] = (UINT8) Fragment;
    Out[8] = Ttl;
    Out[9] = Protocol;
    for (int Index = 0; Index < 4; Index++) {
      Out[12 + Index] = (UINT8) (Src >> (24 - 8 * Index));
      Out[16 + Index] = (UINT8) (Dst >> (24 - 8 * Index));
    }
    if (Checksum) {
      UINT32 Len = (HeadLen <= Out.size ()) ? HeadLen : (UINT32) Out.size ();
      UINT16 Sum = (UINT16) ~NetChecksumBlock (Out.data (), Len);
      if (BadChecksum) {
        Sum ^= 0x0101;
      }
      memcpy (&Out[10], &Sum, 2);
    }
    Out.insert (Out.end (), Payload.begin (), Payload.end ());
    return Out;
  }
};

inline std::vector<UINT8> Pattern (size_t Len, UINT8 Seed = 0) {
  std::vector<UINT8> Out (Len);
  for (size_t Index = 0; Index < Len; Index++) {
    Out[Index] = (UINT8) (Index * 7 + Seed + (Index >> 8));
  }
  return Out;
}

// A packet holding a copy of Bytes (HeadRoom bytes of head room).
inline NET_PACKET *PacketOf (const std::vector<UINT8> &Bytes, UINT32 HeadRoom = 0) {
  NET_PACKET *Packet = NetPacketCreate ((UINT32) Bytes.size () + HeadRoom + 1);  // never 0 bytes
  if (Packet == nullptr) {
    return nullptr;
  }
  NetPacketReserveHead (Packet, HeadRoom);
  if (!Bytes.empty ()) {
    UINT8 *Data = NetPacketClaimSpace (Packet, (UINT32) Bytes.size (), FALSE);
    memcpy (Data, Bytes.data (), Bytes.size ());
  }
  return Packet;
}

inline std::vector<UINT8> BytesOf (NET_PACKET *Packet) {
  std::vector<UINT8> Out (Packet->TotalSize);
  if (!Out.empty ()) {
    NetPacketCopyOut (Packet, 0, Packet->TotalSize, Out.data ());
  }
  return Out;
}

// The RFC 1071 checksum written out independently of the library: 0 over a
// message whose checksum field is right.
inline UINT16 Rfc1071 (const UINT8 *Data, size_t Len) {
  UINT32 Sum = 0;
  for (size_t Index = 0; Index + 1 < Len; Index += 2) Sum += (UINT32) ((Data[Index] << 8) | Data[Index + 1]);
  if (Len & 1) Sum += (UINT32) (Data[Len - 1] << 8);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return (UINT16) ~Sum;
}

// An ICMP echo request of 8 + DataLen bytes with its checksum.
inline std::vector<UINT8> EchoMessage (size_t DataLen, UINT16 Id = 0x51, UINT16 Seq = 1, bool Sum = true) {
  std::vector<UINT8> Message (8 + DataLen, 0);
  Message[0] = 8;
  Message[4] = (UINT8) (Id >> 8);
  Message[5] = (UINT8) Id;
  Message[6] = (UINT8) (Seq >> 8);
  Message[7] = (UINT8) Seq;
  for (size_t Index = 0; Index < DataLen; Index++) {
    Message[8 + Index] = (UINT8) (Index * 7 + 3);
  }
  if (Sum) {
    UINT16 Checksum = (UINT16) ~NetChecksumBlock (Message.data (), (UINT32) Message.size ());
    memcpy (&Message[2], &Checksum, 2);
  }
  return Message;
}

// A transmit token over one buffer, kept alive by the caller until it
// completes.
struct TransmitToken {
  EFI_IP4_TRANSMIT_DATA TxData{};
  EFI_IP4_COMPLETION_TOKEN Token{};

  EFI_IP4_COMPLETION_TOKEN *Fill (EFI_IPv4_ADDRESS Dst, std::vector<UINT8> &Data, EFI_EVENT Event) {
    TxData = {};
    TxData.DestinationAddress = Dst;
    TxData.TotalDataLength = (UINT32) Data.size ();
    TxData.FragmentCount = 1;
    TxData.FragmentTable[0] = {(UINT32) Data.size (), Data.data ()};
    Token = {};
    Token.Event = Event;
    Token.Packet.TxData = &TxData;
    return &Token;
  }
};

// The data a receive token was given, fragments joined.
template <typename RECEIVE_DATA>
std::vector<UINT8> ReceivedBytes (const RECEIVE_DATA *RxData) {
  std::vector<UINT8> Out;
  for (UINT32 Index = 0; Index < RxData->FragmentCount; Index++) {
    const UINT8 *Bytes = (const UINT8 *) RxData->FragmentTable[Index].FragmentBuffer;
    Out.insert (Out.end (), Bytes, Bytes + RxData->FragmentTable[Index].FragmentLength);
  }
  return Out;
}

}  // namespace ip4_test
