// Outgoing headers and fragments: the order and sizes of the frames, the
// copy bit of options, checksums, and a round trip through reassembly.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/ip4/ip4_input.h"
#include "net/ip/ip4/ip4_output.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

using ip4_test::Ip;

// Runs the fragmenter against a recording sender and inspects the bytes of the frames. The
// recorder copies a frame and then releases it if it is a slice, while the tests release the
// datagram's own packet. Frames are kept in send order, so for a fragmented datagram index 0 is
// the last fragment and the final index the first one. The fixture compares the live pool blocks
// before and after each test, which exposes a slice that nobody released.
struct SentFrame {
  std::vector<UINT8> Bytes;
  bool First;
};

struct Recorder {
  std::vector<SentFrame> Frames;
  int FailAt = -1;  // the index of the frame whose send fails
};

// Follows the sender contract on both paths: a slice is released even when the send fails, and the
// datagram's own packet is left to the test. The default FailAt of -1 never equals a frame count,
// so every send succeeds.
EFI_STATUS Record (VOID *Sender, NET_PACKET *Frame, BOOLEAN First) {
  Recorder *R = (Recorder *) Sender;
  if ((int) R->Frames.size () == R->FailAt) {
    if (!First) {
      NetPacketRelease (Frame);
    }
    return EFI_DEVICE_ERROR;
  }
  R->Frames.push_back ({ip4_test::BytesOf (Frame), First != FALSE});
  if (!First) {
    NetPacketRelease (Frame);
  }
  return EFI_SUCCESS;
}

// Rounds the options up to 4 as the fragmenter requires: 12 bytes give a 32-byte header and 5
// would give 28. The fragment field stays 0, so the datagram starts at offset 0 with no flags.
IP4_HEAD HeadFor (UINT32 OptLen) {
  IP4_HEAD Head{};
  Head.HeadLen = (UINT8) (20 + ((OptLen + 3) & ~3u));
  Head.Id = 0x4242;
  Head.Ttl = 64;
  Head.Protocol = 17;
  Head.Src = Ip (192, 0, 2, 2);
  Head.Dst = Ip (192, 0, 2, 1);
  return Head;
}

class Ip4Output : public testing::Test {
 protected:
  void SetUp () override { Start = netlib_test::LivePoolBlocks (); }
  void TearDown () override { EXPECT_EQ (netlib_test::LivePoolBlocks (), Start); }
  long Start = 0;
};

// Joins the flags and the offset from bytes 6 and 7, high byte first: 0x20 and 0xB9 give 0x20B9,
// more-fragments with offset 185.
UINT16 FragmentField (const std::vector<UINT8> &Frame) { return (UINT16) ((Frame[6] << 8) | Frame[7]); }
UINT16 TotalLength (const std::vector<UINT8> &Frame) { return (UINT16) ((Frame[2] << 8) | Frame[3]); }

TEST_F (Ip4Output, A4000ByteDatagramLeavesAsThreeFragmentsTheLastFirst) {
  std::vector<UINT8> Payload = ip4_test::Pattern (4000);
  NET_PACKET *Packet = ip4_test::PacketOf (Payload, 60);
  IP4_HEAD Head = HeadFor (0);
  Recorder R;
  ASSERT_EQ (Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, FALSE, Record, &R), EFI_SUCCESS);
  ASSERT_EQ (R.Frames.size (), 3u);
  // Each row holds a frame size and its fragment field. The 4000 bytes split into 1480, 1480 and
  // 1040, and only the last part, sent first, lacks the more-fragments bit 0x2000.
  const UINT16 Expected[3][2] = {{1040 + 20, 2960 / 8}, {1500, 0x2000 | 185}, {1500, 0x2000}};
  for (int Index = 0; Index < 3; Index++) {
    const std::vector<UINT8> &F = R.Frames[Index].Bytes;
    EXPECT_EQ (F.size (), Expected[Index][0]) << Index;
    EXPECT_EQ (TotalLength (F), Expected[Index][0]) << Index;
    EXPECT_EQ (FragmentField (F), Expected[Index][1]) << Index;
    // A header summed together with its own correct checksum comes to 0xFFFF.
    EXPECT_EQ (NetChecksumBlock (F.data (), 20), 0xFFFF) << Index;
    EXPECT_EQ (F[4], 0x42);
    EXPECT_EQ (R.Frames[Index].First, Index == 2);
  }
  NetPacketRelease (Packet);
}

TEST_F (Ip4Output, LaterFragmentsCarryOnlyCopiedOptionsAndAllReassemble) {
  // Record route (not copied) and router alert (copied).
  std::vector<UINT8> Options = {7, 7, 4, 0, 0, 0, 0, 1, 0x94, 4, 0, 0};
  std::vector<UINT8> Payload = ip4_test::Pattern (3000, 3);
  NET_PACKET *Packet = ip4_test::PacketOf (Payload, 60);
  IP4_HEAD Head = HeadFor ((UINT32) Options.size ());
  Recorder R;
  ASSERT_EQ (Ip4FragmentDatagram (Packet, &Head, Options.data (), (UINT32) Options.size (), 1480, FALSE, Record, &R),
             EFI_SUCCESS);
  NetPacketRelease (Packet);
  // The 3000 bytes split into 1464, 1464 and 72.
  ASSERT_EQ (R.Frames.size (), 3u);
  // The payload per fragment follows the first fragment's header: 1468 -> 1464.
  EXPECT_EQ (R.Frames[2].Bytes[0] & 0xF, 8);
  EXPECT_EQ (R.Frames[2].Bytes.size (), 32u + 1464);
  EXPECT_EQ (R.Frames[1].Bytes[0] & 0xF, 7);  // 5 option bytes padded to 8
  // Record route is gone, while the no-operation byte stays ahead of the router alert.
  EXPECT_EQ (std::vector<UINT8> (R.Frames[1].Bytes.begin () + 20, R.Frames[1].Bytes.begin () + 24),
             (std::vector<UINT8>{1, 0x94, 4, 0}));

  // Back through the input path in sent order.
  IP4_ASSEMBLE_TABLE Table;
  Ip4InitAssembleTable (&Table);
  std::vector<UINT8> Out;
  for (const SentFrame &F : R.Frames) {
    NET_PACKET *In = ip4_test::PacketOf (F.Bytes);
    IP4_HEAD InHead;
    const UINT8 *InOptions;
    UINT32 InOptionLen;
    ASSERT_EQ (Ip4ParseHeader (In, FALSE, &InHead, &InOptions, &InOptionLen), IP4_REFUSAL::None);
    IP4_REFUSAL Why;
    NET_PACKET *Whole = Ip4FragmentCollect (&Table, In, &InHead, &Why);
    if (Whole != nullptr) {
      Out = ip4_test::BytesOf (Whole);
      // The frame at offset 0 is fed last and completes the datagram; it has all 12 option bytes,
      // hence 20 + 12.
      EXPECT_EQ (InHead.HeadLen, 32);
      NetPacketRelease (Whole);
    }
  }
  EXPECT_EQ (Out, Payload);
  Ip4CleanAssembleTable (&Table);
}

TEST_F (Ip4Output, SmallDatagramsAndRawOnesAreSentWhole) {
  // With its header this is exactly Mtu + 20, the largest datagram that still leaves in one frame.
  std::vector<UINT8> Payload = ip4_test::Pattern (1480);
  NET_PACKET *Packet = ip4_test::PacketOf (Payload, 60);
  IP4_HEAD Head = HeadFor (0);
  Recorder R;
  ASSERT_EQ (Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, FALSE, Record, &R), EFI_SUCCESS);
  ASSERT_EQ (R.Frames.size (), 1u);
  EXPECT_EQ (FragmentField (R.Frames[0].Bytes), 0);
  NetPacketRelease (Packet);

  // One byte more would need a second fragment, which a raw datagram may not have.
  Packet = ip4_test::PacketOf (ip4_test::Pattern (1481), 60);
  // The head is built anew because the first call wrote its lengths into it.
  Head = HeadFor (0);
  EXPECT_EQ (Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, TRUE, Record, &R), EFI_BAD_BUFFER_SIZE);
  NetPacketRelease (Packet);
}

TEST_F (Ip4Output, ASendFailureEndsTheWalkAndLeaksNoSlice) {
  // Failures 0 and 1 hit slices, and failure 2 hits the datagram's own packet, so both ownership
  // cases are covered.
  for (int FailAt = 0; FailAt < 3; FailAt++) {
    NET_PACKET *Packet = ip4_test::PacketOf (ip4_test::Pattern (4000), 60);
    IP4_HEAD Head = HeadFor (0);
    Recorder R;
    R.FailAt = FailAt;
    EXPECT_EQ (Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, FALSE, Record, &R), EFI_DEVICE_ERROR);
    // The walk stops at the first error, so only the frames before it were recorded.
    EXPECT_EQ (R.Frames.size (), (size_t) FailAt);
    NetPacketRelease (Packet);
  }
  // Here the pool fails instead of the sender, at a different setting each turn. Either status is
  // accepted; the block count in TearDown is what shows that nothing was left behind.
  for (long After = 0; After < 6; After++) {
    NET_PACKET *Packet = ip4_test::PacketOf (ip4_test::Pattern (4000), 60);
    IP4_HEAD Head = HeadFor (0);
    Recorder R;
    netlib_test::FailPoolAfter (After);
    EFI_STATUS Status = Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, FALSE, Record, &R);
    netlib_test::FailPoolAfter (-1);
    EXPECT_TRUE ((Status == EFI_SUCCESS) || (Status == EFI_OUT_OF_RESOURCES)) << After;
    NetPacketRelease (Packet);
  }
}

TEST_F (Ip4Output, WithoutHeadRoomTheHeaderIsRefused) {
  // 100 bytes need no fragmenting, so the header must go into this packet's own head room, which
  // is 0. The claim fails before the sender is called.
  NET_PACKET *Packet = ip4_test::PacketOf (ip4_test::Pattern (100), 0);
  IP4_HEAD Head = HeadFor (0);
  Recorder R;
  EXPECT_EQ (Ip4FragmentDatagram (Packet, &Head, nullptr, 0, 1480, FALSE, Record, &R), EFI_BUFFER_TOO_SMALL);
  EXPECT_TRUE (R.Frames.empty ());
  NetPacketRelease (Packet);
}

}  // namespace
