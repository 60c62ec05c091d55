// The IPv4 driver against crafted frames: a test endpoint on the other end
// of an in-memory wire sends echo requests, good and hostile, and counts
// the driver's replies.  The rows pin the decisions the text leaves open:
// zero checksum fields are taken unchecked (peers that omit them still get
// answers), echoes to broadcast or multicast addresses are not answered
// (no reflector), sources that can never send are dropped, and no
// fragment pattern stops reception or leaks memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/hii/hii.h"
#include "platform/net/arp.h"
#include "platform/net/link.h"
#include "platform/net/managed_network.h"
#include "platform/net/nic.h"

namespace {

using ip4_test::Datagram;
using ip4_test::Ip;

// Drives the IPv4 driver bound to NicA with raw datagrams sent from NicB and counts the echo
// replies that come back. The test sends the frames of a row in order, lets emulated time run and
// compares the count before the next row starts. The rows meet one driver instance, so fragments
// held from one row are still there for later ones. IPv4 checksums are computed when Bytes
// serialises a datagram, after its fields were altered, so they are wrong only where a case asks
// for it.
const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x05, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x05, 0x0B};

Datagram Echo (size_t DataLen = 56) {
  Datagram D;
  D.Protocol = 1;
  D.Src = Ip (192, 0, 2, 2);
  D.Dst = Ip (192, 0, 2, 1);
  D.Payload = ip4_test::EchoMessage (DataLen);
  return D;
}

Datagram With (Datagram D, UINT32 Src, UINT32 Dst) {
  D.Src = Src;
  D.Dst = Dst;
  return D;
}

// Bytes [From, To) of the echo as a fragment at offset From.
Datagram Piece (const Datagram &Whole, size_t From, size_t To, bool More, UINT16 Id = 0x4242) {
  Datagram D = Whole;
  D.Id = Id;
  D.Payload.assign (Whole.Payload.begin () + (long) From, Whole.Payload.begin () + (long) To);
  // The offset is kept in units of 8 bytes, so From has to be a multiple of 8: bytes 32 to 64
  // without More give 0x0004, and bytes 0 to 32 with More give 0x2000.
  D.Fragment = (UINT16) ((More ? 0x2000 : 0) | (From / 8));
  return D;
}

struct Row {
  const char *Note;
  std::vector<Datagram> Frames;
  int Replies;
};

std::vector<Row> Rows () {
  Datagram Good = Echo ();
  Datagram NoIpSum = Good;
  NoIpSum.Checksum = false;
  Datagram NoIcmpSum = Good;
  NoIcmpSum.Payload = ip4_test::EchoMessage (56, 0x51, 1, false);
  Datagram BadIpSum = Good;
  BadIpSum.BadChecksum = true;
  Datagram BadIcmpSum = Good;
  // Flips one bit of the ICMP checksum field. The result has to stay nonzero, because a field of 0
  // would be accepted unchecked.
  BadIcmpSum.Payload[2] ^= 0x40;
  Datagram Short = Good;
  // Only the length field says 16 bytes; Bytes still emits 20 header bytes and sums the first 16,
  // so the checksum agrees with the claimed length.
  Short.HeadWords = 4;
  Datagram Long = Good;
  Long.TotalLength = 200;
  Datagram Six = Good;
  Six.Version = 6;
  Datagram BadRecordRoute = Good;
  // Record route, length 7, pointer 5: the one address slot starts at pointer 4, so 5 points
  // inside it. The eighth byte pads the header to 28 bytes.
  BadRecordRoute.Options = {7, 7, 5, 0, 0, 0, 0, 0};
  Datagram DfAndMf = Piece (Good, 0, 32, true);
  DfAndMf.Fragment |= 0x4000;
  Datagram PastEnd = Piece (Good, 0, 16, false);
  // Offset 8189 is byte 65512. With 16 bytes of data the fragment ends at 65528, and the 20-byte
  // header takes the whole datagram to 65548, past the 65535 limit.
  PastEnd.Fragment = (UINT16) (8189);
  Datagram Empty = Piece (Good, 0, 0, true, 0x7777);

  std::vector<Row> Out = {
    // answered
    {"a well-formed echo is answered", {Good}, 1},
    {"an IPv4 checksum field of 0 is taken unchecked", {NoIpSum}, 1},
    {"an ICMP checksum field of 0 is taken unchecked", {NoIcmpSum}, 1},
    {"the echo in two overlapping fragments, the last first", {Piece (Good, 32, 64, false), Piece (Good, 0, 40, true)}, 1},
    {"fragments in order with a duplicate first fragment between",
     {Piece (Good, 0, 32, true), Piece (Good, 0, 32, true), Piece (Good, 32, 64, false)}, 1},
    {"a zero-length first fragment, then the whole echo", {Empty, Good}, 1},
    // dropped
    {"a wrong IPv4 checksum", {BadIpSum}, 0},
    {"a wrong ICMP checksum", {BadIcmpSum}, 0},
    {"an echo to the subnet broadcast", {With (Good, Ip (192, 0, 2, 2), Ip (192, 0, 2, 255))}, 0},
    {"an echo to the limited broadcast", {With (Good, Ip (192, 0, 2, 2), 0xFFFFFFFF)}, 0},
    {"an echo to the all-systems group", {With (Good, Ip (192, 0, 2, 2), Ip (224, 0, 0, 1))}, 0},
    {"an echo for another host", {With (Good, Ip (192, 0, 2, 2), Ip (192, 0, 2, 77))}, 0},
    {"a source of 255.255.255.255", {With (Good, 0xFFFFFFFF, Ip (192, 0, 2, 1))}, 0},
    {"a multicast source", {With (Good, Ip (224, 0, 0, 9), Ip (192, 0, 2, 1))}, 0},
    {"a loopback source", {With (Good, Ip (127, 0, 0, 1), Ip (192, 0, 2, 1))}, 0},
    {"a source of 0.0.0.0 under the static policy", {With (Good, 0, Ip (192, 0, 2, 1))}, 0},
    {"a header length of 4 words", {Short}, 0},
    {"a total length past the frame", {Long}, 0},
    {"version 6", {Six}, 0},
    {"a record-route option with pointer 5", {BadRecordRoute}, 0},
    {"don't-fragment together with more-fragments", {DfAndMf}, 0},
    {"a fragment that ends past 65535", {PastEnd}, 0},
    {"only the first fragment", {Piece (Good, 0, 32, true, 0x4343)}, 0},
  };
  // A flood of first fragments of distinct datagrams: reassembly drops the
  // oldest and an echo after it is still answered.
  Row Flood{"200 first fragments of distinct datagrams, then an echo", {}, 1};
  for (UINT16 Id = 0; Id < 200; Id++) {
    Flood.Frames.push_back (Piece (Good, 0, 32, true, (UINT16) (0x1000 + Id)));
  }
  Flood.Frames.push_back (Good);
  Out.push_back (Flood);
  return Out;
}

class Ip4Hostile : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    hii::Reset ();
    HiiLibraryStart ();
    std::tie (NicA, NicB) = platform::AddWiredPair (*Fw, kMacA, kMacB, 512);
    platform::Arp &ArpA = platform::AddArp (*Fw, *NicA);
    ArpA.Cache.push_back ({{192, 0, 2, 2}, {0x02, 0x00, 0x5E, 0x00, 0x05, 0x0B}, 0, false});
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    gIp4DriverBinding.ImageHandle = Fw->HostImage;
    gIp4DriverBinding.DriverBindingHandle = Fw->HostImage;
    // Taken after the helper libraries are started and before the driver is, so TearDown compares
    // what the driver allocated between Start and Stop.
    Baseline = netlib_test::LivePoolBlocks ();
    ASSERT_EQ (gIp4DriverBinding.Start (&gIp4DriverBinding, NicA->Handle, nullptr), EFI_SUCCESS);
    EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
    ASSERT_EQ (Fw->BootServices.HandleProtocol (NicA->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C),
               EFI_SUCCESS);
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{192, 0, 2, 1}}, {{255, 255, 255, 0}}};
    ASSERT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
    Snp = NicB->SimpleNetwork ();
    ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
    ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
    ASSERT_EQ (Snp->ReceiveFilters (Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0,
                                    FALSE, 0, nullptr),
               EFI_SUCCESS);
  }
  void TearDown () override {
    EXPECT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, NicA->Handle, 0, nullptr), EFI_SUCCESS);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
  }
  void Send (const std::vector<UINT8> &Bytes) {
    // Leaves 14 bytes for the Ethernet header, which Transmit fills from the addresses and type
    // below. The destination is A's MAC even when the datagram names a broadcast or group address,
    // so the driver has to decide by the IP destination.
    std::vector<UINT8> Frame (14 + Bytes.size ());
    std::memcpy (Frame.data () + 14, Bytes.data (), Bytes.size ());
    EFI_MAC_ADDRESS To{}, From{};
    std::memcpy (To.Addr, kMacA.data (), 6);
    std::memcpy (From.Addr, kMacB.data (), 6);
    UINT16 Type = 0x0800;
    ASSERT_EQ (Snp->Transmit (Snp, 14, Frame.size (), Frame.data (), &From, &To, &Type), EFI_SUCCESS);
    VOID *Done = nullptr;
    Snp->GetStatus (Snp, nullptr, &Done);
  }
  // Echo replies that reached B, after letting the driver run.
  int Replies () {
    // Runs 60 ms in steps of 1 ms, far less than the 120 s after which held fragments expire.
    for (int I = 0; I < 60; I++) Fw->Advance (1000000);
    int Count = 0;
    std::vector<UINT8> Frame (1600);
    for (;;) {
      // Receive replaces Size with the frame's length, so the full capacity is set again on each
      // pass.
      UINTN Size = Frame.size ();
      UINT16 Type = 0;
      if (Snp->Receive (Snp, nullptr, &Size, Frame.data (), nullptr, nullptr, &Type) != EFI_SUCCESS) break;
      const UINT8 *Ip = Frame.data () + 14;
      size_t HeadLen = (size_t) (Ip[0] & 0x0F) * 4;
      // The size test comes before the read at HeadLen and asks for a full 8-byte ICMP header.
      // Other frames are taken off the queue uncounted.
      if ((Type == 0x0800) && (Size >= 14 + HeadLen + 8) && (Ip[9] == 1) && (Ip[HeadLen] == 0)) Count++;
    }
    return Count;
  }

  dxe::Firmware *Fw = nullptr;
  platform::Nic *NicA = nullptr, *NicB = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
  long Baseline = 0;
};

TEST_F (Ip4Hostile, EachCraftedEchoIsAnsweredOrDroppedAsDecided) {
  for (const Row &R : Rows ()) {
    SCOPED_TRACE (R.Note);
    for (const Datagram &D : R.Frames) Send (D.Bytes ());
    EXPECT_EQ (Replies (), R.Replies);
  }
  // Nothing the rows sent is still held beyond reassembly's bounds.
  IP4_NIC_SERVICE *Service = nullptr;
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
  ASSERT_EQ (Fw->BootServices.HandleProtocol (NicA->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &Binding),
             EFI_SUCCESS);
  Service = IP4_SERVICE_FROM_BINDING (Binding);
  // The lone first fragment and the flood never complete, so these counters show whether the
  // bounds held.
  EXPECT_LE (Service->Assemble.Datagrams, (UINT32) IP4_REASSEMBLY_MAX_DATAGRAMS);
  EXPECT_LE (Service->Assemble.Fragments, (UINT32) IP4_REASSEMBLY_MAX_FRAGMENTS);
  // Held fragments expire after 120 s and give their buffers back.
  for (int I = 0; I < 125; I++) Fw->Advance (1000000000ULL);
  EXPECT_EQ (Service->Assemble.Datagrams, 0u);
  // Receive buffers lent by the managed network layer have to be back once no fragment is held.
  EXPECT_EQ (platform::mnp::BuffersOut (*NicA), 0u);
}

}  // namespace
