// The emulated adapter on a TAP device, with the Linux stack of a network
// namespace of the test's own as the peer: Linux asks for our address by
// ARP, learns it from our reply (its neighbour table shows our MAC) and
// then sends us the datagram it was holding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/net/arp.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"
#include "platform/net/test_namespace.h"

namespace {

const std::vector<uint8_t> kMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x02};

std::string Output (const std::string &Command) { return platform::CommandOutput (Command); }

VOID EFIAPI Ignore (EFI_EVENT, VOID *) {}

TEST (SnpOverTap, LinuxResolvesUsByArpAndSendsUsItsDatagram) {
  std::string Why;
  if (!platform::EnterTestNamespace (&Why)) {
    GTEST_SKIP () << "network namespace tests need root: " << Why;
  }
  auto Tap = std::make_shared<platform::TapLink> ("fwtap0");
  ASSERT_TRUE (Tap->Ok ()) << Tap->Error ();
  ASSERT_EQ (std::system ("ip link set fwtap0 up && ip addr add 198.51.100.1/24 dev fwtap0"), 0);

  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  platform::Nic::Config Setup;
  Setup.Mac = kMac;
  platform::Nic &N = platform::AddNic (Fw, Setup);
  N.Wire = Tap;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = N.SimpleNetwork ();
  ASSERT_EQ (Snp->Start (Snp), EFI_SUCCESS);
  ASSERT_EQ (Snp->Initialize (Snp, 0, 0), EFI_SUCCESS);
  ASSERT_EQ (Snp->ReceiveFilters (Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0,
                                  FALSE, 0, nullptr),
             EFI_SUCCESS);

  // A datagram to 198.51.100.2 makes Linux ask who has that address.
  int Udp = socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons (9);
  inet_pton (AF_INET, "198.51.100.2", &To.sin_addr);
  const char Payload[] = "from the linux side";
  ASSERT_EQ (sendto (Udp, Payload, sizeof (Payload), 0, (sockaddr *) &To, sizeof (To)), (ssize_t) sizeof (Payload));

  bool Answered = false, GotDatagram = false;
  auto Deadline = std::chrono::steady_clock::now () + std::chrono::seconds (5);
  std::vector<uint8_t> Frame (1514);
  while (!(Answered && GotDatagram) && std::chrono::steady_clock::now () < Deadline) {
    UINTN Size = Frame.size ();
    UINT16 Type = 0;
    EFI_MAC_ADDRESS Source{};
    EFI_STATUS Status = Snp->Receive (Snp, nullptr, &Size, Frame.data (), &Source, nullptr, &Type);
    if (Status == EFI_NOT_READY) {
      std::this_thread::sleep_for (std::chrono::milliseconds (2));
      continue;
    }
    ASSERT_EQ (Status, EFI_SUCCESS);
    const uint8_t *Body = Frame.data () + 14;
    if (Type == 0x0806 && Size >= 42 && Body[7] == 1 && std::memcmp (Body + 24, &To.sin_addr, 4) == 0) {
      // An ARP reply: we are 198.51.100.2.
      std::vector<uint8_t> Reply (42, 0);
      const uint8_t Head[] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
      std::memcpy (Reply.data () + 14, Head, sizeof (Head));
      std::memcpy (Reply.data () + 22, kMac.data (), 6);
      std::memcpy (Reply.data () + 28, &To.sin_addr, 4);
      std::memcpy (Reply.data () + 32, Body + 8, 10);  // the asker's MAC and address
      UINT16 Arp = 0x0806;
      ASSERT_EQ (Snp->Transmit (Snp, 14, Reply.size (), Reply.data (), nullptr, &Source, &Arp), EFI_SUCCESS);
      Answered = true;
    } else if (Type == 0x0800 && Answered && Size >= 14 + 28 + sizeof (Payload) && Body[9] == 17) {
      size_t HeaderLength = (Body[0] & 0x0F) * 4;
      GotDatagram = std::memcmp (Body + HeaderLength + 8, Payload, sizeof (Payload)) == 0;
    }
  }
  close (Udp);
  EXPECT_TRUE (Answered) << "no ARP request from Linux arrived";
  EXPECT_TRUE (GotDatagram) << "Linux did not send the datagram to our MAC";
  std::string Neighbour = Output ("ip neigh show 198.51.100.2 dev fwtap0");
  EXPECT_NE (Neighbour.find ("02:00:5e:10:00:02"), std::string::npos) << Neighbour;
}

// Linux's arping gets its answers from the emulated ARP, and the emulated ARP
// resolves the Linux side's address; tshark reads every frame we sent as a
// well-formed ARP packet naming our addresses.
TEST (ArpOverTap, ArpingIsAnsweredAndLinuxIsResolved) {
  std::string Why;
  if (!platform::EnterTestNamespace (&Why)) {
    GTEST_SKIP () << "network namespace tests need root: " << Why;
  }
  auto Tap = std::make_shared<platform::TapLink> ("fwtap1");
  ASSERT_TRUE (Tap->Ok ()) << Tap->Error ();
  ASSERT_EQ (std::system ("ip link set fwtap1 up && ip addr add 198.51.100.1/24 dev fwtap1"), 0);
  ASSERT_EQ (std::system ("command -v tshark >/dev/null"), 0) << "tshark is missing (scripts/deps.sh installs it)";
  dxe::Reset ();
  dxe::Firmware &Fw = dxe::Current ();
  platform::Nic::Config Setup;
  Setup.Mac = kMac;
  platform::Nic &N = platform::AddNic (Fw, Setup);
  std::string Capture = "/tmp/arp_tap_" + std::to_string (getpid ()) + ".pcap";
  N.Wire = std::make_shared<platform::PcapTee> (Tap, Capture);
  platform::Arp &Service = platform::AddArp (Fw, N);
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ (Service.Binding.Interface.CreateChild (&Service.Binding.Interface, &Handle), EFI_SUCCESS);
  EFI_ARP_PROTOCOL *Arp = nullptr;
  ASSERT_EQ (Fw.BootServices.HandleProtocol (Handle, &gEfiArpProtocolGuid, (VOID **) &Arp), EFI_SUCCESS);
  uint8_t Station[4] = {198, 51, 100, 2};
  EFI_ARP_CONFIG_DATA Config{};
  Config.SwAddressType = 0x0800;
  Config.SwAddressLength = 4;
  Config.StationAddress = Station;
  ASSERT_EQ (Arp->Configure (Arp, &Config), EFI_SUCCESS);

  std::atomic<bool> Done{false};
  std::string Arping;
  std::thread Peer ([&] {
    Arping = Output ("arping -c 2 -w 4 -I fwtap1 198.51.100.2 2>&1");
    Done = true;
  });
  // Our side of the link runs on the virtual clock: 10 ms a turn.
  auto Deadline = std::chrono::steady_clock::now () + std::chrono::seconds (6);
  while (!Done && std::chrono::steady_clock::now () < Deadline) {
    Fw.Advance (10 * 1000000ull);
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
  }
  Peer.join ();
  EXPECT_NE (Arping.find ("Received 2 response(s)"), std::string::npos) << Arping;
  EXPECT_NE (Arping.find ("02:00:5E:10:00:02"), std::string::npos) << Arping;

  uint8_t Linux[4] = {198, 51, 100, 1};
  uint8_t Mac[6] = {};
  EFI_EVENT Resolved = nullptr;
  ASSERT_EQ (Fw.BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Ignore, nullptr,
                                          &Resolved),
             EFI_SUCCESS);
  EFI_STATUS Status = Arp->Request (Arp, Linux, Resolved, Mac);
  ASSERT_TRUE (Status == EFI_NOT_READY || Status == EFI_SUCCESS);
  for (int Turn = 0; Turn < 300 && Mac[0] == 0 && Mac[5] == 0; Turn++) {
    Fw.Advance (10 * 1000000ull);
    std::this_thread::sleep_for (std::chrono::milliseconds (2));
  }
  // Sysfs shows the first namespace; ip shows this one.
  std::string Link = Output ("ip -o link show fwtap1");
  char Text[32];
  std::snprintf (Text, sizeof (Text), "link/ether %02x:%02x:%02x:%02x:%02x:%02x", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4],
                 Mac[5]);
  EXPECT_NE (Link.find (Text), std::string::npos) << Text << " in " << Link;
  Fw.BootServices.CloseEvent (Resolved);

  // The frames as tshark reads them: ours are ARP of Ethernet and IPv4 with
  // six- and four-byte addresses, answers naming our address at our MAC to
  // the asker, our question naming Linux's address; nothing malformed.
  N.Wire.reset ();  // flushes and closes the capture
  std::string Frames = Output ("tshark -r " + Capture + " -Y 'arp && eth.src == 02:00:5e:10:00:02' -T fields"
                               " -E separator=, -e arp.opcode -e arp.hw.type -e arp.proto.type -e arp.hw.size"
                               " -e arp.proto.size -e arp.src.hw_mac -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4"
                               " -e _ws.malformed 2>/dev/null");
  std::remove (Capture.c_str ());
  int Answers = 0, Questions = 0;
  size_t Start = 0;
  while (Start < Frames.size ()) {
    size_t End = Frames.find ('\n', Start);
    if (End == std::string::npos) End = Frames.size ();
    std::string Line = Frames.substr (Start, End - Start);
    Start = End + 1;
    if (Line.empty ()) continue;
    if (Line == "2,1,0x0800,6,4,02:00:5e:10:00:02,198.51.100.2,198.51.100.1,") {
      Answers++;
    } else if (Line == "1,1,0x0800,6,4,02:00:5e:10:00:02,198.51.100.2,198.51.100.1,") {
      Questions++;
    } else {
      ADD_FAILURE () << "unexpected frame: " << Line;
    }
  }
  EXPECT_GE (Answers, 2) << Frames;
  EXPECT_LE (Questions, 1) << "Linux's address may be learnt from its own question";
}

}  // namespace
