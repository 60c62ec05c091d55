// TCP I/O over the emulated TCP service on Linux sockets, against real
// peers in a network namespace of the test's own: nginx serving files whole
// and chunked over IPv4 and IPv6, and small scripted servers that close
// early, reset, stall or watch for our reset.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/tcp_io.h"
#include "platform/net/host_tcp.h"
#include "platform/net/test_namespace.h"

namespace {

using Bytes = std::vector<uint8_t>;
// One millisecond in nanoseconds, the unit of the machine's poll step.
constexpr uint64_t kMs = 1000000;

// Passed as the free callback of wrapped packets. It does nothing because the bytes belong to a
// vector in the calling function, which outlives the packet.
VOID EFIAPI KeepBuffer (VOID *) {}

using platform::OneShotServer;

// Fixture with one socket per test. A test opens it with Open4 or Open6, exchanges data through
// Send and Read, and has to call TcpIoTearDown itself, because TearDown only checks that nothing
// was left behind.
class TcpIoPeer : public testing::Test {
 protected:
  void SetUp () override {
    std::string Why;
    // Without the namespace the test is skipped before Fw is set, and TearDown takes the null Fw
    // as the sign that there is nothing to check.
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    Fw = &netlib_test::Machine ();
    Fw->PollStepNs = kMs;
    Service = &platform::AddHostTcp (*Fw);
    // Both baselines are taken after the service is added, so whatever it holds for itself is not
    // counted as a leak of the socket.
    StartBlocks = netlib_test::LivePoolBlocks ();
    StartEvents = Fw->LiveEvents.size ();
  }
  void TearDown () override {
    if (Fw == nullptr) return;
    EXPECT_TRUE (Service->Children.empty ()) << "a child was left behind";
    EXPECT_EQ (Fw->LiveEvents.size (), StartEvents) << "event left open";
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
  }
  // Opens and connects in one step, so a test sees a single status for both. A failed open has
  // already torn the socket down, but after a failed connect the socket still owns its child and
  // the test must tear it down. The fields left at zero include the gateway, so no default route
  // is added.
  EFI_STATUS Open4 (unsigned Port) {
    TCP_IO_CONFIG Config{};
    Config.Tcp4IoConfigData.UseDefaultAddress = TRUE;
    Config.Tcp4IoConfigData.RemoteAddress = {{192, 0, 2, 1}};
    Config.Tcp4IoConfigData.RemotePort = (UINT16) Port;
    Config.Tcp4IoConfigData.ActiveFlag = TRUE;
    EFI_STATUS Status = TcpIoOpenSocket (Fw->HostImage, Service->Controller, TCP_VERSION_4, &Config, &Socket);
    return EFI_ERROR (Status) ? Status : Connect ();
  }
  EFI_STATUS Open6 (unsigned Port) {
    TCP_IO_CONFIG Config{};
    inet_pton (AF_INET6, "2001:db8::1", Config.Tcp6IoConfigData.RemoteAddress.Addr);
    Config.Tcp6IoConfigData.RemotePort = (UINT16) Port;
    Config.Tcp6IoConfigData.ActiveFlag = TRUE;
    EFI_STATUS Status = TcpIoOpenSocket (Fw->HostImage, Service->Controller, TCP_VERSION_6, &Config, &Socket);
    return EFI_ERROR (Status) ? Status : Connect ();
  }
  EFI_STATUS Connect () {
    // Limits the connect to 5 seconds. The timer stays the caller's, so it is closed on success
    // and failure alike; otherwise the event count in TearDown would not match.
    EFI_EVENT Timer = Deadline (5000);
    EFI_STATUS Status = TcpIoConnect (&Socket, Timer);
    gBS->CloseEvent (Timer);
    return Status;
  }
  EFI_EVENT Deadline (uint64_t Ms) {
    EFI_EVENT Timer = nullptr;
    EXPECT_EQ (gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
    // SetTimer counts in units of 100 ns, so 300 ms becomes 3,000,000. The caller has to close the
    // returned event.
    EXPECT_EQ (gBS->SetTimer (Timer, TimerRelative, Ms * 10000), EFI_SUCCESS);
    return Timer;
  }
  EFI_STATUS Send (const std::string &Text) {
    // The packet refers to this copy instead of holding the text itself. A local is enough because
    // TcpIoSendPacket returns only after waiting for the transmit token.
    Bytes Copy (Text.begin (), Text.end ());
    NET_EXT_FRAGMENT Table[] = {{(UINT32) Copy.size (), Copy.data ()}};
    NET_PACKET *Packet = NetPacketWrapFragments (Table, 1, 0, 0, KeepBuffer, nullptr);
    EFI_STATUS Status = TcpIoSendPacket (&Socket, Packet);
    NetPacketRelease (Packet);
    return Status;
  }
  // Exactly Count bytes, over a packet of two ranges when it can have them.
  EFI_STATUS Read (size_t Count, Bytes &Out, uint64_t TimeoutMs = 10000) {
    Out.assign (Count, 0);
    // Splits the read unevenly so that it crosses a range boundary: 10 bytes become ranges of 4
    // and 6, and 2 bytes become 1 and 1. A single byte uses only the first table entry.
    uint32_t First = (uint32_t) (Count > 1 ? Count / 3 + 1 : Count);
    NET_EXT_FRAGMENT Table[] = {{First, Out.data ()}, {(UINT32) (Count - First), Out.data () + First}};
    NET_PACKET *Packet = NetPacketWrapFragments (Table, Count > 1 ? 2 : 1, 0, 0, KeepBuffer, nullptr);
    EFI_EVENT Timer = Deadline (TimeoutMs);
    EFI_STATUS Status = TcpIoReceivePacket (&Socket, Packet, FALSE, Timer);
    gBS->CloseEvent (Timer);
    NetPacketRelease (Packet);
    return Status;
  }
  // One line without its CR LF, a byte at a time.
  std::string ReadLine () {
    std::string Line;
    Bytes One;
    // Reading one byte at a time keeps the line from swallowing what follows it, since Read takes
    // exactly the count asked for and there is no buffer to put bytes back into.
    while (Read (1, One) == EFI_SUCCESS) {
      Line += (char) One[0];
      // The line ends only at CR followed by LF. A bare CR LF gives an empty string, which
      // ReadHead takes as the end of the headers and the chunk loop as the end of a chunk.
      if (Line.size () >= 2 && Line.compare (Line.size () - 2, 2, "\r\n") == 0) {
        Line.resize (Line.size () - 2);
        return Line;
      }
      // Stops a peer that never sends CR LF from keeping the loop going; the partial line is then
      // reported as a failure.
      if (Line.size () > 8192) break;
    }
    ADD_FAILURE () << "no complete line: " << Line;
    return Line;
  }
  // The status line and headers of a response, names lower-cased.
  std::vector<std::pair<std::string, std::string>> ReadHead (std::string *StatusLine) {
    *StatusLine = ReadLine ();
    std::vector<std::pair<std::string, std::string>> Headers;
    for (std::string Line = ReadLine (); !Line.empty (); Line = ReadLine ()) {
      size_t Colon = Line.find (':');
      std::string Name = Line.substr (0, Colon);
      // HTTP header names are case-insensitive, so they are stored in lower case and Find must be
      // given lower-case names.
      for (auto &C : Name) C = (char) tolower (C);
      std::string Value = Line.substr (Colon + 1);
      Value.erase (0, Value.find_first_not_of (' '));
      Headers.emplace_back (Name, Value);
    }
    return Headers;
  }
  // Returns the first match. A header that is absent and one with an empty value both give an
  // empty string.
  static std::string Find (const std::vector<std::pair<std::string, std::string>> &Headers, const std::string &Name) {
    for (auto &H : Headers) if (H.first == Name) return H.second;
    return "";
  }
  // A directory of files for nginx: a binary file and a text file under
  // /chunked/.
  std::string MakeRoot (Bytes *Binary, std::string *Text) {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char Template[] = "/tmp/fw-www-XXXXXX";
    std::string Root = mkdtemp (Template);
    // The fixed seed gives the same file contents on every run.
    std::mt19937 Random (103);
    Binary->resize (300000);
    for (auto &Byte : *Binary) Byte = (uint8_t) Random ();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any server can read the file.
    std::ofstream (Root + "/file.bin", std::ios::binary).write ((const char *) Binary->data (), Binary->size ());
    mkdir ((Root + "/chunked").c_str (), 0755);
    Text->clear ();
    for (int Line = 0; Line < 5000; Line++) *Text += "line " + std::to_string (Line) + " zzqqzz of the chunked body\n";
    std::ofstream (Root + "/chunked/page.txt") << *Text;
    return Root;
  }
  dxe::Firmware *Fw = nullptr;
  platform::HostTcp *Service = nullptr;
  TCP_IO_SOCKET Socket{};
  long StartBlocks = 0;
  size_t StartEvents = 0;
};

TEST_F (TcpIoPeer, DownloadsAFileWholeFromNginxOverIpv4AndIpv6) {
  Bytes Binary;
  std::string Text;
  std::string Root = MakeRoot (&Binary, &Text);
  platform::Nginx Server (Root);
  ASSERT_TRUE (Server.Started ()) << Server.Error ();
  // One server answers both versions on the same port, so the two passes must deliver the same
  // bytes.
  for (int Version : {4, 6}) {
    SCOPED_TRACE (Version);
    ASSERT_EQ (Version == 4 ? Open4 (8080) : Open6 (8080), EFI_SUCCESS);
    ASSERT_EQ (Send ("GET /file.bin HTTP/1.1\r\nHost: 192.0.2.1\r\nConnection: close\r\n\r\n"), EFI_SUCCESS);
    std::string StatusLine;
    auto Headers = ReadHead (&StatusLine);
    EXPECT_EQ (StatusLine, "HTTP/1.1 200 OK");
    // The body is read by count, so the announced length has to be right before Read is asked for
    // that many bytes.
    ASSERT_EQ (Find (Headers, "content-length"), std::to_string (Binary.size ()));
    Bytes Body;
    ASSERT_EQ (Read (Binary.size (), Body), EFI_SUCCESS);
    EXPECT_TRUE (Body == Binary) << "the body differs from the file";
    Bytes After;
    // The whole body has been consumed, so one more byte can only meet the end of the stream that
    // the Connection: close header asked for.
    EXPECT_EQ (Read (1, After), EFI_CONNECTION_FIN) << "nginx closes after the response";
    TcpIoTearDown (&Socket);
  }
  std::system (("rm -rf " + Root).c_str ());
}

TEST_F (TcpIoPeer, DownloadsAChunkedBodyFromNginx) {
  Bytes Binary;
  std::string Text;
  std::string Root = MakeRoot (&Binary, &Text);
  platform::Nginx Server (Root);
  ASSERT_TRUE (Server.Started ()) << Server.Error ();
  ASSERT_EQ (Open4 (8080), EFI_SUCCESS);
  ASSERT_EQ (Send ("GET /chunked/page.txt HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n"), EFI_SUCCESS);
  std::string StatusLine;
  auto Headers = ReadHead (&StatusLine);
  EXPECT_EQ (StatusLine, "HTTP/1.1 200 OK");
  ASSERT_EQ (Find (Headers, "transfer-encoding"), "chunked");
  EXPECT_EQ (Find (Headers, "content-length"), "");
  std::string Body;
  int Chunks = 0;
  for (;;) {
    std::string SizeLine = ReadLine ();
    // Chunk sizes are hexadecimal, so a line of 1000 means 4096 bytes. Parsing stops at the first
    // character that is not a hex digit, which skips a chunk extension if there is one.
    size_t Size = std::stoul (SizeLine, nullptr, 16);
    if (Size == 0) break;
    Bytes Chunk;
    ASSERT_EQ (Read (Size, Chunk), EFI_SUCCESS);
    Body.append (Chunk.begin (), Chunk.end ());
    // The CR LF after the chunk data is not part of its size. Left unread, it would be taken for
    // the next size line.
    EXPECT_EQ (ReadLine (), "");
    Chunks++;
    ASSERT_LT (Chunks, 10000);
  }
  // The empty line after the zero-size chunk closes the response. It must be consumed before the
  // next request, or ReadHead would return it as the status line.
  EXPECT_EQ (ReadLine (), "") << "no trailers";
  EXPECT_GT (Chunks, 1);
  EXPECT_TRUE (Body == Text) << "the decoded body differs from the file";
  // The connection stays open for the next request (keep-alive).
  ASSERT_EQ (Send ("GET /file.bin HTTP/1.1\r\nHost: 192.0.2.1\r\nConnection: close\r\n\r\n"), EFI_SUCCESS);
  Headers = ReadHead (&StatusLine);
  EXPECT_EQ (StatusLine, "HTTP/1.1 200 OK");
  TcpIoTearDown (&Socket);
  std::system (("rm -rf " + Root).c_str ());
}

// An IPv6 child whose address is not ready yet answers NO_MAPPING a few
// times; the socket is opened once it is, and the connection works.
TEST_F (TcpIoPeer, Tcp6OpensOnceItsAddressIsReady) {
  Bytes Binary;
  std::string Text;
  std::string Root = MakeRoot (&Binary, &Text);
  platform::Nginx Server (Root);
  ASSERT_TRUE (Server.Started ()) << Server.Error ();
  Service->NoMappingAnswers = 3;
  ASSERT_EQ (Open6 (8080), EFI_SUCCESS);
  // Three NO_MAPPING answers and the one that succeeds make four calls.
  EXPECT_EQ (std::count (Service->Calls.begin (), Service->Calls.end (), "Configure"), 4);
  ASSERT_EQ (Send ("HEAD /file.bin HTTP/1.1\r\nHost: [2001:db8::1]\r\n\r\n"), EFI_SUCCESS);
  std::string StatusLine;
  auto Headers = ReadHead (&StatusLine);
  EXPECT_EQ (StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ (Find (Headers, "content-length"), std::to_string (Binary.size ()));
  TcpIoTearDown (&Socket);
  std::system (("rm -rf " + Root).c_str ());
}

TEST_F (TcpIoPeer, ConnectToAClosedPortIsRefused) {
  // This test starts no server and the namespace is its own, so nothing listens on the port.
  EXPECT_EQ (Open4 (8081), EFI_CONNECTION_REFUSED);
  TcpIoTearDown (&Socket);
}

TEST_F (TcpIoPeer, PeersThatCloseEarlyResetOrStallEndTheReceiveClearly) {
  struct Row {
    const char *Note;
    // Run by the server with the accepted socket and a flag that turns true when the test is
    // finished with it.
    std::function<void (int, const std::atomic<bool> &)> Script;
    EFI_STATUS Status;
  };
  const Row kRows[] = {
    {"closes after 5 of 10 bytes", [] (int Peer, const std::atomic<bool> &) { send (Peer, "hello", 5, 0); },
     EFI_CONNECTION_FIN},
    {"resets after 3 bytes",
     [] (int Peer, const std::atomic<bool> &) {
       send (Peer, "abc", 3, 0);
       // The pause lets the three bytes arrive ahead of the reset. Lingering for zero seconds then
       // makes the close send a reset instead of a FIN.
       std::this_thread::sleep_for (std::chrono::milliseconds (50));
       linger Linger{1, 0};
       setsockopt (Peer, SOL_SOCKET, SO_LINGER, &Linger, sizeof (Linger));
     },
     EFI_CONNECTION_RESET},
    {"stalls",
     [] (int Peer, const std::atomic<bool> &Stop) {
       send (Peer, "ab", 2, 0);
       while (!Stop) std::this_thread::sleep_for (std::chrono::milliseconds (5));
     },
     EFI_TIMEOUT},
  };
  // Each row takes the next port, 9100 to 9102, so it does not meet connections left over from the
  // row before.
  unsigned Port = 9100;
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    OneShotServer Server (Port, R.Script);
    ASSERT_TRUE (Server.Ok);
    ASSERT_EQ (Open4 (Port++), EFI_SUCCESS);
    Bytes Got;
    EXPECT_EQ (Read (10, Got, 300), R.Status);
    // The stalling script loops until this flag is set, so it must be raised before the server
    // goes out of scope.
    Server.Stop = true;
    TcpIoTearDown (&Socket);
  }
}

TEST_F (TcpIoPeer, AbortResetsTheConnectionAtThePeer) {
  // Holds errno if the peer's recv fails, -1 for an orderly close and -2 if data arrived. It is
  // declared outside the block because the server's script writes to it.
  std::atomic<int> PeerError{0};
  {
    OneShotServer Server (9200, [&PeerError] (int Peer, const std::atomic<bool> &) {
      char Byte;
      ssize_t Got = recv (Peer, &Byte, 1, 0);
      PeerError = Got < 0 ? errno : (Got == 0 ? -1 : -2);
    });
    ASSERT_TRUE (Server.Ok);
    ASSERT_EQ (Open4 (9200), EFI_SUCCESS);
    // Aborting only after the accept makes sure the script has a connection on which to see the
    // reset.
    ASSERT_TRUE (Server.WaitAccepted ());
    TcpIoAbortConnection (&Socket);
    EXPECT_TRUE (Socket.IsCloseDone);
  }
  EXPECT_EQ (PeerError.load (), ECONNRESET) << "the peer saw a reset, not a FIN";
  // The abort closes the connection but leaves the child and the events in place, so the tear-down
  // is still needed.
  TcpIoTearDown (&Socket);
}

}  // namespace
