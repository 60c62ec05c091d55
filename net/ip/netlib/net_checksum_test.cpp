// Checksums: RFC 1071's worked example and a header with a known checksum,
// then sweeps of sizes and alignments against a straightforward sum in
// network byte order.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "net/ip/netlib/net_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian 16-bit words, end-around carry after every word, then swapped
// into the memory-order form the library returns.
uint16_t StraightforwardSum (const uint8_t *Data, size_t Len) {
  uint32_t Sum = 0;
  for (size_t Index = 0; Index < Len; Index += 2) {
    uint32_t Word = (uint32_t) Data[Index] << 8;
    if (Index + 1 < Len) {
      Word |= Data[Index + 1];
    }
    Sum += Word;
    if (Sum > 0xFFFF) {
      Sum -= 0xFFFF;
    }
  }
  return (uint16_t) ((Sum >> 8) | ((Sum & 0xFF) << 8));
}

uint16_t Swap (uint16_t Value) { return (uint16_t) ((Value >> 8) | (Value << 8)); }

TEST (NetChecksum, BlockSumsMatchPublishedExamples) {
  struct Row {
    const char *Note;
    Bytes Data;
    uint16_t NetworkOrderSum;
  };
  const Row kRows[] = {
    // RFC 1071 section 3: 0001 + F203 + F4F5 + F6F7 folds to DDF2.
    {"RFC 1071 worked example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0xDDF2},
    // An odd final byte is the high byte of a last word in network order.
    {"three bytes", {0x01, 0x02, 0x03}, 0x0402},
    // A 20-byte IPv4 header carrying its checksum B861 sums to FFFF.
    {"intact IPv4 header",
     {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7},
     0xFFFF},
    {"empty block", {}, 0x0000},
    {"all ones never folds to zero", Bytes (64, 0xFF), 0xFFFF},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (NetChecksumBlock (R.Data.data (), (UINT32) R.Data.size ()), Swap (R.NetworkOrderSum));
  }
  // Memory order: the first byte of each pair is the low byte.
  const UINT8 Three[] = {0x01, 0x02, 0x03};
  EXPECT_EQ (NetChecksumBlock (Three, 3), 0x0204);
}

TEST (NetChecksum, AddCarriesBackAsOne) {
  struct Row {
    uint16_t A, B, Sum;
  };
  constexpr Row kRows[] = {
    {0x0000, 0x0000, 0x0000}, {0xFFFF, 0x0001, 0x0001}, {0x8000, 0x8000, 0x0001},
    {0xFFFF, 0xFFFF, 0xFFFF}, {0x1234, 0x0F0F, 0x2143}, {0xFFFE, 0x0001, 0xFFFF},
  };
  for (const Row &R : kRows) {
    EXPECT_EQ (NetChecksumAdd (R.A, R.B), R.Sum) << std::hex << R.A << "+" << R.B;
  }
}

TEST (NetChecksum, BlockSumMatchesAStraightforwardSumAtEverySizeAndAlignment) {
  std::mt19937 Random (1071);
  Bytes Buffer (600 + 8);
  for (int Fill = 0; Fill < 3; Fill++) {
    for (auto &Byte : Buffer) {
      Byte = (Fill == 0) ? (uint8_t) Random () : (Fill == 1) ? 0xFF : (uint8_t) (Random () | 0xF0);
    }
    for (size_t Align = 0; Align < 8; Align++) {
      for (size_t Len = 0; Len <= 600; Len++) {
        ASSERT_EQ (NetChecksumBlock (Buffer.data () + Align, (UINT32) Len), StraightforwardSum (Buffer.data () + Align, Len))
            << "fill " << Fill << " align " << Align << " length " << Len;
      }
    }
  }
  // A maximal datagram of all ones exercises the widest carries.
  Bytes Large (65535, 0xFF);
  EXPECT_EQ (NetChecksumBlock (Large.data (), (UINT32) Large.size ()), StraightforwardSum (Large.data (), Large.size ()));
}

VOID EFIAPI NoFree (VOID *) {}

TEST (NetChecksum, PacketSumEqualsTheSumOfItsBytesLaidOutContiguously) {
  Bytes Data = {0x11, 0x22, 0x33, 0x44, 0x55};
  struct Row {
    const char *Note;
    std::vector<uint32_t> Sizes;
  };
  const Row kRows[] = {
    {"ranges of 3 and 2", {3, 2}},
    {"odd ranges everywhere", {1, 1, 1, 1, 1}},
    {"empty ranges between", {0, 1, 0, 4, 0}},
    {"one range", {5}},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    std::vector<NET_EXT_FRAGMENT> Table;
    size_t At = 0;
    for (uint32_t Size : R.Sizes) {
      Table.push_back ({Size, Data.data () + At});
      At += Size;
    }
    NET_PACKET *Packet = NetPacketWrapFragments (Table.data (), (UINT32) Table.size (), 0, 0, NoFree, nullptr);
    ASSERT_NE (Packet, nullptr);
    EXPECT_EQ (NetPacketChecksum (Packet), NetChecksumBlock (Data.data (), 5));
    NetPacketRelease (Packet);
  }
}

TEST (NetChecksum, Ip6PseudoHeaderSumCoversAddressesLengthAndNextHeader) {
  EFI_IPv6_ADDRESS Source = {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}};
  EFI_IPv6_ADDRESS Destination = {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1B, 0x2C, 0xFF, 0xFE, 0x3D, 0x4E, 0x5F}};
  struct Row {
    uint32_t Len;
    uint8_t NextHeader;
  };
  constexpr Row kRows[] = {{8, 58}, {0x12345, 17}, {0xFFFFFFFF, 6}, {0, 0}};
  for (const Row &R : kRows) {
    Bytes Record (Source.Addr, Source.Addr + 16);
    Record.insert (Record.end (), Destination.Addr, Destination.Addr + 16);
    for (int Shift = 24; Shift >= 0; Shift -= 8) {
      Record.push_back ((uint8_t) (R.Len >> Shift));
    }
    Record.insert (Record.end (), {0, 0, 0, R.NextHeader});
    EXPECT_EQ (NetIp6PseudoHeaderSum (&Source, &Destination, R.NextHeader, R.Len), StraightforwardSum (Record.data (), Record.size ()))
        << R.Len;
  }
}

}  // namespace
