// Passive TCP children over host sockets, with Linux's TCP as the peer in a
// network namespace of the test's own: Accept hands over a new child for
// each connection, which then carries data both ways; a peer other than the
// configured one is reset; a port cannot be listened on twice.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/dxe/firmware.h"
#include "platform/net/host_tcp.h"
#include "platform/net/test_namespace.h"

namespace {

// Drives the emulated TCPv4 service as a listener while plain Linux sockets in the same process
// play the peer. Each test opens a child through the service binding, configures it passively,
// queues an accept token and connects a client; the connection reaches the token when the test
// calls Poll. Completion is seen through SetFlag, which the token's event runs with the address of
// a local bool as context, so that bool must outlive the pending token. Data then flows over the
// child named in NewChildHandle, not over the listener.
VOID EFIAPI SetFlag (EFI_EVENT, VOID *Context) { *(bool *) Context = true; }

class TcpListen : public testing::Test {
 protected:
  // Enters the namespace before any socket exists, since a socket belongs to the namespace it was
  // created in. GTEST_SKIP returns from here, so after a skip Fw and Service stay null and the
  // test body is not run.
  void SetUp () override {
    std::string Why;
    if (!platform::EnterTestNamespace (&Why)) {
      GTEST_SKIP () << "network namespace tests need root: " << Why;
    }
    dxe::Reset ();
    Fw = &dxe::Current ();
    Service = &platform::AddHostTcp (*Fw);
  }
  // Creates a TCPv4 child and returns its protocol, or null when the lookup on the new handle
  // fails. EXPECT is used because the fatal ASSERT forms need a function returning void.
  EFI_TCP4_PROTOCOL *Open (EFI_HANDLE *Handle = nullptr) {
    EFI_HANDLE H = nullptr;
    EXPECT_EQ (Service->Binding4.Interface.CreateChild (&Service->Binding4.Interface, &H), EFI_SUCCESS);
    EFI_TCP4_PROTOCOL *Tcp = nullptr;
    Fw->BootServices.HandleProtocol (H, &gEfiTcp4ProtocolGuid, (VOID **) &Tcp);
    if (Handle) *Handle = H;
    return Tcp;
  }
  // Configures Tcp as a listener on Port and returns the status unchecked, so callers can test
  // refusals too. The default all-zero Remote names no peer, which lets the first test's client
  // in.
  EFI_STATUS Passive (EFI_TCP4_PROTOCOL *Tcp, UINT16 Port, EFI_IPv4_ADDRESS Remote = {}) {
    EFI_TCP4_CONFIG_DATA Config{};
    Config.AccessPoint.UseDefaultAddress = TRUE;
    Config.AccessPoint.StationPort = Port;
    Config.AccessPoint.RemoteAddress = Remote;
    Config.AccessPoint.ActiveFlag = FALSE;
    return Tcp->Configure (Tcp, &Config);
  }
  // A Linux client connected to 192.0.2.1:Port.
  int Client (UINT16 Port) {
    // The socket is blocking, so connect returns once the handshake is over. The kernel finishes
    // that for a listening port by itself, before the service has accepted anything. The caller
    // owns the descriptor and closes it.
    int Fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons (Port);
    inet_pton (AF_INET, "192.0.2.1", &To.sin_addr);
    EXPECT_EQ (connect (Fd, (sockaddr *) &To, sizeof (To)), 0);
    return Fd;
  }
  template <typename F>
  void PollUntil (EFI_TCP4_PROTOCOL *Tcp, F Done) {
    // Gives up after 3000 polls, about three seconds at a millisecond each, without reporting it.
    // Callers therefore assert their flag right afterwards.
    for (int I = 0; I < 3000 && !Done (); I++) Tcp->Poll (Tcp);
  }
  dxe::Firmware *Fw = nullptr;
  platform::HostTcp *Service = nullptr;
};

TEST_F (TcpListen, AcceptHandsOverAChildThatCarriesDataBothWays) {
  EFI_TCP4_PROTOCOL *Listener = Open ();
  // The refused configuration leaves the child unconfigured, so the same child can be configured
  // with a real port on the next line.
  EXPECT_EQ (Passive (Listener, 0), EFI_ACCESS_DENIED) << "a listener needs a port";
  ASSERT_EQ (Passive (Listener, 7070), EFI_SUCCESS);
  EFI_TCP4_CONNECTION_STATE State;
  ASSERT_EQ (Listener->GetModeData (Listener, &State, nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (State, Tcp4StateListen);
  EXPECT_EQ (Passive (Open (), 7070), EFI_ACCESS_DENIED) << "the port is taken";

  bool Accepted = false;
  EFI_TCP4_LISTEN_TOKEN Listen{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Accepted, &Listen.CompletionToken.Event);
  ASSERT_EQ (Listener->Accept (Listener, &Listen), EFI_SUCCESS);
  // The token is still pending from the line before, so queueing it again is refused and the first
  // accept stays in force.
  EXPECT_EQ (Listener->Accept (Listener, &Listen), EFI_ACCESS_DENIED);
  int Peer = Client (7070);
  // These bytes are sent before the child for the connection exists. The kernel holds them on the
  // connection, and they are read later through the new child.
  ASSERT_EQ (send (Peer, "hello", 5, 0), 5);
  PollUntil (Listener, [&] { return Accepted; });
  ASSERT_TRUE (Accepted);
  ASSERT_EQ (Listen.CompletionToken.Status, EFI_SUCCESS);
  EFI_TCP4_PROTOCOL *Tcp = nullptr;
  // The accepted connection has a handle and protocol instance of its own; from here the test
  // polls Tcp, because the listener's part is over.
  ASSERT_EQ (Fw->BootServices.HandleProtocol (Listen.NewChildHandle, &gEfiTcp4ProtocolGuid, (VOID **) &Tcp), EFI_SUCCESS);
  ASSERT_EQ (Tcp->GetModeData (Tcp, &State, nullptr, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (State, Tcp4StateEstablished);

  // What Linux sent arrives on the new child.
  char Buffer[16] = {};
  bool Got = false;
  EFI_TCP4_RECEIVE_DATA Rx{};
  Rx.DataLength = sizeof (Buffer);
  Rx.FragmentCount = 1;
  Rx.FragmentTable[0].FragmentLength = sizeof (Buffer);
  Rx.FragmentTable[0].FragmentBuffer = Buffer;
  EFI_TCP4_IO_TOKEN Receive{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Got, &Receive.CompletionToken.Event);
  Receive.Packet.RxData = &Rx;
  ASSERT_EQ (Tcp->Receive (Tcp, &Receive), EFI_SUCCESS);
  PollUntil (Tcp, [&] { return Got; });
  ASSERT_TRUE (Got);
  // Rx.DataLength went in as the room available, 16, and comes back as the count received, 5;
  // without that update the string would include the unused zero bytes.
  EXPECT_EQ (std::string (Buffer, Rx.DataLength), "hello");

  // And what the child sends reaches Linux.
  bool Sent = false;
  char Reply[] = "world";
  EFI_TCP4_TRANSMIT_DATA Tx{};
  Tx.DataLength = 5;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0].FragmentLength = 5;
  Tx.FragmentTable[0].FragmentBuffer = Reply;
  EFI_TCP4_IO_TOKEN Transmit{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Sent, &Transmit.CompletionToken.Event);
  Transmit.Packet.TxData = &Tx;
  ASSERT_EQ (Tcp->Transmit (Tcp, &Transmit), EFI_SUCCESS);
  PollUntil (Tcp, [&] { return Sent; });
  ASSERT_TRUE (Sent);
  char In[8] = {};
  // Sent is set only after the five bytes were written to the socket, so this blocking recv has
  // data to return.
  ASSERT_EQ (recv (Peer, In, sizeof (In), 0), 5);
  EXPECT_EQ (std::string (In, 5), "world");
  close (Peer);
  for (EFI_EVENT E : {Listen.CompletionToken.Event, Receive.CompletionToken.Event, Transmit.CompletionToken.Event}) {
    Fw->BootServices.CloseEvent (E);
  }
  EXPECT_EQ (Service->Binding4.Interface.DestroyChild (&Service->Binding4.Interface, Listen.NewChildHandle), EFI_SUCCESS);
}

TEST_F (TcpListen, APeerOtherThanTheConfiguredOneIsResetAndCancelEndsTheWait) {
  EFI_TCP4_PROTOCOL *Listener = Open ();
  ASSERT_EQ (Passive (Listener, 7071, {{192, 0, 2, 55}}), EFI_SUCCESS);
  bool Accepted = false;
  EFI_TCP4_LISTEN_TOKEN Listen{};
  Fw->BootServices.CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, SetFlag, &Accepted, &Listen.CompletionToken.Event);
  ASSERT_EQ (Listener->Accept (Listener, &Listen), EFI_SUCCESS);
  int Peer = Client (7071);  // from 192.0.2.1
  // A fixed number of polls, since there is no flag to wait for: the accept must stay pending. The
  // polls are also what lets the service take the unwanted connection and reset it; the client's
  // connect has already succeeded by then.
  for (int I = 0; I < 200; I++) Listener->Poll (Listener);
  EXPECT_FALSE (Accepted);
  // Waits up to two seconds for the reset to show on the socket, so the blocking recv below cannot
  // hang the test.
  pollfd Wait{Peer, POLLIN, 0};
  ASSERT_GT (poll (&Wait, 1, 2000), 0);
  char Byte;
  // A reset gives -1 with ECONNRESET, where an orderly close would give 0; this tells the two
  // apart.
  EXPECT_EQ (recv (Peer, &Byte, 1, 0), -1);
  EXPECT_EQ (errno, ECONNRESET);
  close (Peer);
  EXPECT_EQ (Listener->Cancel (Listener, &Listen.CompletionToken), EFI_SUCCESS);
  // No Poll comes between Cancel and this check, so the event must be signalled within Cancel
  // itself. Cancelling also leaves no pending token pointing at this test's locals.
  EXPECT_TRUE (Accepted);
  EXPECT_EQ (Listen.CompletionToken.Status, EFI_ABORTED);
  // The one child left is the listener.
  EXPECT_EQ (Service->Children.size (), 1u) << "no child for the refused peer";
  Fw->BootServices.CloseEvent (Listen.CompletionToken.Event);
}

}  // namespace
