// Frames through the emulated adapter: Simple Network's transmit with and
// without a built header, its receive filters as a table over an in-memory
// wire between two adapters, buffers handed back by GetStatus, bounded
// wires, and the pcap tee's file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/net/link.h"
#include "platform/net/nic.h"

namespace {

using platform::Frame;

// Both addresses are unicast, since 0x02 has the group bit 0x01 clear. They differ in the last
// byte alone, so a comparison that stopped short of six bytes would take one station for the
// other.
const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x0B};

// A is the sending and B the receiving end of one wire. The tests call Simple Network directly,
// with no managed-network child between, so each status they check is the adapter's own.
class SnpFrames : public testing::Test {
 protected:
  // The reset has to come before Current and the new pair, so that no adapter of an earlier test
  // is left. Start must precede Initialize, and until both have run the adapter neither sends nor
  // receives.
  void SetUp () override {
    dxe::Reset ();
    Fw = &dxe::Current ();
    std::tie (A, B) = platform::AddWiredPair (*Fw, kMacA, kMacB, 8);
    for (platform::Nic *N : {A, B}) {
      EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N->SimpleNetwork ();
      ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
      ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
    }
  }
  // A frame to Destination with ethertype 0x88B5 (local experimental) and
  // a payload of Length bytes, transmitted by A with a built header.
  EFI_STATUS SendFromA (const std::vector<uint8_t> &Destination, size_t Length = 46) {
    // Each buffer stays in the fixture because GetStatus later hands back its address. Growing the
    // outer vector moves the inner ones but keeps their heap storage, so earlier addresses stay
    // valid. The default length gives 14 + 46 = 60 bytes.
    Buffers.emplace_back (14 + Length, 0x5A);
    EFI_MAC_ADDRESS To{};
    std::memcpy (To.Addr, Destination.data (), 6);
    UINT16 Type = 0x88B5;
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = A->SimpleNetwork ();
    // A header size of 14 asks the adapter to fill the first 14 bytes, which needs To and Type.
    // The null source address stands for the station's own.
    return Snp->Transmit (Snp, 14, Buffers.back ().size (), Buffers.back ().data (), nullptr, &To, &Type);
  }
  EFI_STATUS ReceiveAtB (Frame &Out, EFI_MAC_ADDRESS *Source = nullptr, UINT16 *Type = nullptr) {
    // 1514 is 14 bytes of header and 1500 of payload. Size goes in as the room available and comes
    // back as the frame's length, to which Out is then cut; on failure Out ends empty.
    Out.assign (1514, 0);
    UINTN Size = Out.size (), Header = 0;
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = B->SimpleNetwork ();
    EFI_STATUS Status = Snp->Receive (Snp, &Header, &Size, Out.data (), Source, nullptr, Type);
    Out.resize (Status == EFI_SUCCESS ? Size : 0);
    return Status;
  }
  dxe::Firmware *Fw = nullptr;
  platform::Nic *A = nullptr, *B = nullptr;
  std::vector<std::vector<uint8_t>> Buffers;
};

TEST_F (SnpFrames, TransmitBuildsTheHeaderAndHandsTheBufferBack) {
  ASSERT_EQ (SendFromA (kMacB), EFI_SUCCESS);
  ASSERT_EQ (A->Sent.size (), 1u);
  const Frame &Out = A->Sent[0];
  EXPECT_EQ (Frame (Out.begin (), Out.begin () + 6), kMacB);
  EXPECT_EQ (Frame (Out.begin () + 6, Out.begin () + 12), kMacA) << "the station address as source";
  // The ethertype travels high byte first, so 0x88B5 becomes 0x88 and then 0xB5.
  EXPECT_EQ (Out[12], 0x88);
  EXPECT_EQ (Out[13], 0xB5);

  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = A->SimpleNetwork ();
  UINT32 Interrupts = 0;
  VOID *TxBuf = nullptr;
  // The returned pointer must be the very address given to Transmit, which is how a driver learns
  // which buffer it may use again. The second call finds nothing left to return.
  ASSERT_EQ (Snp->GetStatus (Snp, &Interrupts, &TxBuf), EFI_SUCCESS);
  EXPECT_EQ (TxBuf, Buffers[0].data ());
  EXPECT_TRUE (Interrupts & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT);
  ASSERT_EQ (Snp->GetStatus (Snp, &Interrupts, &TxBuf), EFI_SUCCESS);
  EXPECT_EQ (TxBuf, nullptr) << "each buffer comes back once";

  // A frame the caller built itself goes out as it is.
  Frame Own (60, 0x11);
  // Header size 0 means that the 60 bytes already hold a whole frame, so addresses and type may be
  // null and the bytes must arrive on the wire unchanged.
  ASSERT_EQ (Snp->Transmit (Snp, 0, Own.size (), Own.data (), nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (A->Sent.back (), Own);
}

TEST_F (SnpFrames, TransmitRefusesWhatNoAdapterCouldSend) {
  struct Row {
    const char *Note;
    UINTN HeaderSize, BufferSize;
    bool Destination, Protocol;
    EFI_STATUS Status;
  };
  // The sizes sit on both sides of each limit: 13 is one byte short of the 14-byte header, and
  // 1515 is one more than the 1514 that still goes out. Too short and too long give different
  // statuses.
  const Row kRows[] = {
    {"header size other than the media header", 12, 60, true, true, EFI_INVALID_PARAMETER},
    {"header without destination", 14, 60, false, true, EFI_INVALID_PARAMETER},
    {"header without protocol", 14, 60, true, false, EFI_INVALID_PARAMETER},
    {"shorter than the media header", 0, 13, false, false, EFI_BUFFER_TOO_SMALL},
    {"larger than the largest frame", 0, 1515, false, false, EFI_INVALID_PARAMETER},
    {"the largest frame", 0, 1514, false, false, EFI_SUCCESS},
  };
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = A->SimpleNetwork ();
  // Larger than the biggest row, 1515 bytes, so no row names more bytes than the buffer has.
  std::vector<uint8_t> Buffer (2000);
  EFI_MAC_ADDRESS To{};
  UINT16 Type = 0x0800;
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EXPECT_EQ (Snp->Transmit (Snp, R.HeaderSize, R.BufferSize, Buffer.data (), nullptr, R.Destination ? &To : nullptr,
                              R.Protocol ? &Type : nullptr),
               R.Status);
  }
  EXPECT_EQ (Snp->Transmit (Snp, 0, 60, nullptr, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // This comes last because the adapter can no longer send afterwards: the same kind of call that
  // succeeded in the table now gives EFI_DEVICE_ERROR.
  ASSERT_EQ (Snp->Shutdown (Snp), EFI_SUCCESS);
  EXPECT_EQ (Snp->Transmit (Snp, 0, 60, Buffer.data (), nullptr, nullptr, nullptr), EFI_DEVICE_ERROR);
}

TEST_F (SnpFrames, ReceiveFiltersDecideWhichFramesComeIn) {
  const std::vector<uint8_t> kBroadcast (6, 0xFF);
  // The lowest bit of the first byte marks a group address: it is set in 0x01 and 0x33 and clear
  // in the 0x02 of the station addresses.
  const std::vector<uint8_t> kListed = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x16};
  const std::vector<uint8_t> kUnlisted = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
  const std::vector<uint8_t> kOther = {0x02, 0x00, 0x5E, 0x00, 0x00, 0x0C};
  constexpr UINT32 U = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, M = EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST,
                   Bc = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, P = EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS,
                   PM = EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  struct Row {
    const char *Note;
    UINT32 Filters;
    // Station, broadcast, listed multicast, unlisted multicast, other unicast.
    bool In[5];
  };
  const Row kRows[] = {
    {"nothing enabled", 0, {false, false, false, false, false}},
    {"unicast", U, {true, false, false, false, false}},
    {"broadcast", Bc, {false, true, false, false, false}},
    {"multicast list", M, {false, false, true, false, false}},
    {"promiscuous multicast", PM, {false, false, true, true, false}},
    {"promiscuous", P, {true, true, true, true, true}},
    {"what an IP driver asks", U | Bc | M, {true, true, true, false, false}},
  };
  // The order must match the columns of Row::In, because one index selects both the destination
  // and the expected result.
  const std::vector<uint8_t> *Destinations[] = {&kMacB, &kBroadcast, &kListed, &kUnlisted, &kOther};
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = B->SimpleNetwork ();
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    EFI_MAC_ADDRESS List{};
    std::memcpy (List.Addr, kListed.data (), 6);
    // 0x1F covers the five receive bits and TRUE empties the multicast list, so each row starts
    // from nothing and can't pass through a filter left by the row before.
    ASSERT_EQ (Snp->ReceiveFilters (Snp, 0, 0x1F, TRUE, 0, nullptr), EFI_SUCCESS);
    // The list goes along just for rows with the multicast bit; its count and pointer change
    // together, 1 with the list or 0 with null.
    ASSERT_EQ (Snp->ReceiveFilters (Snp, R.Filters, 0, FALSE, (R.Filters & M) ? 1 : 0, (R.Filters & M) ? &List : nullptr),
               EFI_SUCCESS);
    for (int Index = 0; Index < 5; Index++) {
      SCOPED_TRACE (Index);
      // One frame is sent and read at a time. A refused frame must be gone before the next, or the
      // comparison with A's last sent frame would fail on a later column.
      ASSERT_EQ (SendFromA (*Destinations[Index]), EFI_SUCCESS);
      Frame In;
      EFI_MAC_ADDRESS Source{};
      UINT16 Type = 0;
      EFI_STATUS Status = ReceiveAtB (In, &Source, &Type);
      EXPECT_EQ (Status, R.In[Index] ? EFI_SUCCESS : EFI_NOT_READY);
      if (Status == EFI_SUCCESS) {
        EXPECT_EQ (In, A->Sent.back ());
        EXPECT_EQ (Type, 0x88B5);
        EXPECT_EQ (std::memcmp (Source.Addr, kMacA.data (), 6), 0);
      }
    }
  }
}

TEST_F (SnpFrames, ShortBuffersKeepTheFrameAndWiresAreBounded) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = B->SimpleNetwork ();
  ASSERT_EQ (Snp->ReceiveFilters (Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  ASSERT_EQ (SendFromA (kMacB, 100), EFI_SUCCESS);
  std::vector<uint8_t> Small (64);
  UINTN Size = Small.size ();
  // The frame has 14 + 100 = 114 bytes and the buffer 64. The call reports the size needed and
  // leaves the frame in place, so the next receive gets it whole and the one after finds nothing.
  EXPECT_EQ (Snp->Receive (Snp, nullptr, &Size, Small.data (), nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (Size, 114u);
  Frame In;
  EXPECT_EQ (ReceiveAtB (In), EFI_SUCCESS);
  EXPECT_EQ (In.size (), 114u);
  EXPECT_EQ (ReceiveAtB (In), EFI_NOT_READY);

  // The wire holds 8 frames each way; a flood of 20 leaves 8.
  for (int Index = 0; Index < 20; Index++) ASSERT_EQ (SendFromA (kMacB), EFI_SUCCESS);
  // The 20 sends each report success, so the loss can be seen at the receiving end alone, by
  // counting until B has nothing more.
  int Arrived = 0;
  while (ReceiveAtB (In) == EFI_SUCCESS) Arrived++;
  EXPECT_EQ (Arrived, 8);
}

TEST (PcapTee, RecordsEveryFrameBothWays) {
  auto Ends = platform::MemoryWire::Pair ();
  std::string Path = testing::TempDir () + "tee.pcap";
  {
    // The inner scope destroys the tee before the file is opened for reading, so the size check
    // doesn't depend on when the tee writes out its data.
    platform::PcapTee Tee (Ends.first, Path);
    ASSERT_TRUE (Tee.Send (Frame (60, 0xAB)));
    ASSERT_TRUE (Ends.second->Send (Frame (42, 0xCD)));
    Frame In;
    ASSERT_TRUE (Tee.Receive (In));
    EXPECT_EQ (In, Frame (42, 0xCD));
    // A receive on an empty wire fails and must leave no record, which the exact file size below
    // confirms.
    EXPECT_FALSE (Tee.Receive (In));
  }
  std::ifstream File (Path, std::ios::binary);
  std::vector<uint8_t> Bytes ((std::istreambuf_iterator<char> (File)), std::istreambuf_iterator<char> ());
  // A 24-byte file header, then a 16-byte record header before each frame: 24 + 16 + 60 + 16 + 42
  // = 158 bytes.
  ASSERT_EQ (Bytes.size (), 24u + 16 + 60 + 16 + 42);
  uint32_t Word[6];
  std::memcpy (Word, Bytes.data (), sizeof (Word));
  EXPECT_EQ (Word[0], 0xA1B2C3D4u);
  EXPECT_EQ (Word[5], 1u) << "Ethernet";
  uint32_t First[4];
  // A record header holds seconds, a fraction, the captured length and the original length. The
  // last two are equal when nothing was cut off.
  std::memcpy (First, Bytes.data () + 24, sizeof (First));
  EXPECT_EQ (First[2], 60u);
  EXPECT_EQ (First[3], 60u);
  EXPECT_EQ (Bytes[24 + 16], 0xAB);
  EXPECT_EQ (Bytes[24 + 16 + 60 + 16], 0xCD);
}

}  // namespace
