// TCP I/O sockets against an in-process TCP service on the emulated
// machine: a scripted child per socket whose tokens complete on Poll, so
// the refill loop, the time-outs, cancels, peer closes and resets, the
// TCPv6 address wait and every failure path can be driven and watched.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "net/ip/netlib/emulated_machine_test.h"
#include "net/ip/netlib/net_support.h"
#include "net/ip/netlib/tcp_io.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kMs = 1000000;

// One step of what the peer sends: bytes, or a status that ends the stream.
using Arrival = std::variant<Bytes, EFI_STATUS>;

struct FakeTcpService;

// One TCP child. Interface has to stay the first member, because FakeTcpService::Of casts the
// protocol pointer it is called with straight back to a FakeChild. Each kind of token has one
// slot, and a null slot means that nothing of that kind is pending.
struct FakeChild {
  union {
    EFI_TCP4_PROTOCOL Tcp4;
    EFI_TCP6_PROTOCOL Tcp6;
  } Interface;
  FakeTcpService *Owner;
  UINT8 Version;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  // Copied from the script when the child is created, so each child counts down its own NO_MAPPING
  // answers.
  int NoMappingLeft = 0;
  // Pending tokens, completed by Poll.
  EFI_TCP4_CONNECTION_TOKEN *Connecting = nullptr;
  int ConnectPollsLeft = 0;
  EFI_TCP4_IO_TOKEN *Receiving = nullptr;
  EFI_TCP4_IO_TOKEN *Transmitting = nullptr;
  EFI_TCP4_CLOSE_TOKEN *Closing = nullptr;
};

// The scripted TCP service on a controller handle.
struct FakeTcpService {
  dxe::Firmware &Fw;
  EFI_HANDLE Controller = nullptr;
  // The protocol database keeps pointers to these two, so they are members that live as long as
  // the service.
  EFI_SERVICE_BINDING_PROTOCOL Binding4{}, Binding6{};
  std::vector<std::unique_ptr<FakeChild>> Children;

  // Script.
  EFI_STATUS ConfigureStatus = EFI_SUCCESS;
  int NoMappingAnswers = 0;  // TCPv6 Configure answers NO_MAPPING this often
  EFI_STATUS RoutesStatus = EFI_SUCCESS;
  EFI_STATUS ConnectResult = EFI_SUCCESS;
  // Counts the polls that pass before the one that completes: 1 completes on the second Poll, 5 on
  // the sixth.
  int ConnectPolls = 1;  // -1: never completes
  std::deque<Arrival> Arrivals;  // empty: a receive waits
  uint32_t OverReport = 0;  // bytes a receive claims beyond what it wrote
  EFI_STATUS TransmitResult = EFI_SUCCESS;
  bool CancelIgnored = false;  // Cancel answers but never completes the token

  // Observations.
  std::vector<std::string> Calls;
  // Grows over all transmits and is not cleared between them.
  Bytes Sent;
  // The room offered by each receive, in order, which shows how the refill loop walked through the
  // ranges.
  std::vector<uint32_t> ReceiveRooms;
  std::vector<EFI_TCP4_CONFIG_DATA> Config4;
  // Holds only configurations that got past the NO_MAPPING answers, unlike Calls, which records
  // every attempt.
  std::vector<EFI_TCP6_CONFIG_DATA> Config6;
  std::vector<EFI_TCP4_OPTION> Options;
  std::vector<EFI_IPv4_ADDRESS> Gateways;
  int Polls = 0;

  explicit FakeTcpService (dxe::Firmware &Firmware) : Fw (Firmware) {
    Binding4 = {CreateChild4, DestroyChild4};
    Binding6 = {CreateChild6, DestroyChild6};
    // Controller is still null here, so this install creates the handle, and the next one adds the
    // TCPv6 binding to the same handle.
    EXPECT_EQ (gBS->InstallProtocolInterface (&Controller, &gEfiTcp4ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Binding4),
               EFI_SUCCESS);
    EXPECT_EQ (gBS->InstallProtocolInterface (&Controller, &gEfiTcp6ServiceBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                              &Binding6),
               EFI_SUCCESS);
    // The protocol functions are plain static functions and find the service through this pointer,
    // so only one FakeTcpService may exist at a time.
    Self () = this;
  }
  ~FakeTcpService () {
    gBS->UninstallProtocolInterface (Controller, &gEfiTcp4ServiceBindingProtocolGuid, &Binding4);
    gBS->UninstallProtocolInterface (Controller, &gEfiTcp6ServiceBindingProtocolGuid, &Binding6);
    Self () = nullptr;
  }
  static FakeTcpService *&Self () {
    static FakeTcpService *Current = nullptr;
    return Current;
  }
  static FakeChild *Of (VOID *This) { return (FakeChild *) This; }

  // Builds a child, publishes its protocol on the handle and only then adds it to Children. If the
  // install fails, the unique_ptr frees the child and nothing is recorded.
  EFI_STATUS Create (UINT8 Version, EFI_HANDLE *Handle) {
    Calls.push_back ("CreateChild");
    auto Child = std::make_unique<FakeChild> ();
    Child->Owner = this;
    Child->Version = Version;
    const EFI_GUID *Guid;
    if (Version == 4) {
      // The members are filled by position, so the order must match the protocol structure. The
      // null slots are functions this fake does not provide, and a call through one of them would
      // crash.
      Child->Interface.Tcp4 = {nullptr, Configure4, Routes4, Connect4, nullptr, Transmit4,
                               Receive4, Close4, Cancel4, Poll4};
      Guid = &gEfiTcp4ProtocolGuid;
    } else {
      Child->Interface.Tcp6 = {nullptr, Configure6, Connect6, nullptr, Transmit6,
                               Receive6, Close6, Cancel6, Poll6};
      Guid = &gEfiTcp6ProtocolGuid;
    }
    Child->NoMappingLeft = NoMappingAnswers;
    EFI_STATUS Status = gBS->InstallProtocolInterface (Handle, Guid, EFI_NATIVE_INTERFACE, &Child->Interface);
    if (EFI_ERROR (Status)) return Status;
    Child->Handle = *Handle;
    // The installed protocol points into the child. Holding it by unique_ptr keeps that address
    // fixed when the vector grows.
    Children.push_back (std::move (Child));
    return EFI_SUCCESS;
  }
  EFI_STATUS Destroy (EFI_HANDLE Handle) {
    Calls.push_back ("DestroyChild");
    for (auto It = Children.begin (); It != Children.end (); ++It) {
      if ((*It)->Handle != Handle) continue;
      const EFI_GUID *Guid = (*It)->Version == 4 ? &gEfiTcp4ProtocolGuid : &gEfiTcp6ProtocolGuid;
      // The protocol goes before the child's memory does. If the uninstall is refused, the child
      // stays in Children and the fixture reports it as left behind.
      EFI_STATUS Status = gBS->UninstallProtocolInterface (Handle, Guid, &(*It)->Interface);
      if (EFI_ERROR (Status)) return Status;
      // The erase frees the child and invalidates the iterator, so the function returns at once
      // instead of going on with the loop.
      Children.erase (It);
      return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI CreateChild4 (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *H) { return Self ()->Create (4, H); }
  static EFI_STATUS EFIAPI CreateChild6 (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE *H) { return Self ()->Create (6, H); }
  static EFI_STATUS EFIAPI DestroyChild4 (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE H) { return Self ()->Destroy (H); }
  static EFI_STATUS EFIAPI DestroyChild6 (EFI_SERVICE_BINDING_PROTOCOL *, EFI_HANDLE H) { return Self ()->Destroy (H); }

  // Members, shared by both versions.
  EFI_STATUS Configure (FakeChild *C, VOID *Data) {
    // Null data means unconfigure. It is logged under its own name so that a test can tell the
    // tear-down from a real configuration.
    Calls.push_back (Data == nullptr ? "Configure(none)" : "Configure");
    if (Data == nullptr) {
      C->Configured = false;
      return EFI_SUCCESS;
    }
    if (C->Version == 4) {
      auto *D = (EFI_TCP4_CONFIG_DATA *) Data;
      Config4.push_back (*D);
      // The options are copied, since the caller's structure need not outlive the call.
      if (D->ControlOption) Options.push_back (*D->ControlOption);
    } else {
      auto *D = (EFI_TCP6_CONFIG_DATA *) Data;
      // This comes before ConfigureStatus is looked at, so a scripted failure shows only once the
      // NO_MAPPING answers are used up.
      if (C->NoMappingLeft > 0) {
        C->NoMappingLeft--;
        return EFI_NO_MAPPING;
      }
      Config6.push_back (*D);
      if (D->ControlOption) Options.push_back (*D->ControlOption);
    }
    if (EFI_ERROR (ConfigureStatus)) return ConfigureStatus;
    C->Configured = true;
    return EFI_SUCCESS;
  }
  EFI_STATUS Connect (FakeChild *C, EFI_TCP4_CONNECTION_TOKEN *Token) {
    Calls.push_back ("Connect");
    // Connect only stores the token. The result arrives through Poll or Cancel, so the code under
    // test has to keep polling to get any further.
    C->Connecting = Token;
    C->ConnectPollsLeft = ConnectPolls;
    return EFI_SUCCESS;
  }
  // Takes the bytes at the time of the call and not at completion, so Sent also holds data whose
  // transmit later completes with an error.
  EFI_STATUS Transmit (FakeChild *C, EFI_TCP4_IO_TOKEN *Token) {
    Calls.push_back ("Transmit");
    EFI_TCP4_TRANSMIT_DATA *Tx = Token->Packet.TxData;
    uint32_t Total = 0;
    for (uint32_t Index = 0; Index < Tx->FragmentCount; Index++) {
      auto *Data = (const uint8_t *) Tx->FragmentTable[Index].FragmentBuffer;
      Sent.insert (Sent.end (), Data, Data + Tx->FragmentTable[Index].FragmentLength);
      Total += Tx->FragmentTable[Index].FragmentLength;
    }
    EXPECT_EQ (Total, Tx->DataLength);
    EXPECT_TRUE (Tx->Push);
    C->Transmitting = Token;
    return EFI_SUCCESS;
  }
  EFI_STATUS Receive (FakeChild *C, EFI_TCP4_IO_TOKEN *Token) {
    Calls.push_back ("Receive");
    // A receive must offer exactly one fragment whose length equals DataLength; Poll relies on
    // this when it looks only at entry 0.
    EXPECT_EQ (Token->Packet.RxData->FragmentCount, 1u);
    EXPECT_EQ (Token->Packet.RxData->DataLength, Token->Packet.RxData->FragmentTable[0].FragmentLength);
    ReceiveRooms.push_back (Token->Packet.RxData->DataLength);
    C->Receiving = Token;
    return EFI_SUCCESS;
  }
  EFI_STATUS Close (FakeChild *C, EFI_TCP4_CLOSE_TOKEN *Token) {
    Calls.push_back (Token->AbortOnClose ? "Close(abort)" : "Close");
    C->Closing = Token;
    return EFI_SUCCESS;
  }
  // The status is stored before the event is signalled, because the waiter may read it as soon as
  // its flag is set. Callers clear the pending slot first, so a finished token is no longer held
  // by the child.
  static void Complete (EFI_TCP4_COMPLETION_TOKEN *Token, EFI_STATUS Status) {
    Token->Status = Status;
    gBS->SignalEvent (Token->Event);
  }
  EFI_STATUS Cancel (FakeChild *C, EFI_TCP4_COMPLETION_TOKEN *Token) {
    Calls.push_back ("Cancel");
    if (CancelIgnored) return EFI_SUCCESS;
    // Tokens are matched by address. A match completes with EFI_ABORTED inside this call, so the
    // waiter sees its flag set without another poll.
    if (C->Connecting && &C->Connecting->CompletionToken == Token) {
      C->Connecting = nullptr;
      Complete (Token, EFI_ABORTED);
      return EFI_SUCCESS;
    }
    if (C->Receiving && &C->Receiving->CompletionToken == Token) {
      C->Receiving = nullptr;
      Complete (Token, EFI_ABORTED);
      return EFI_SUCCESS;
    }
    // The token has already completed or was never handed over.
    return EFI_NOT_FOUND;
  }
  // Completes whatever is pending, at most one token of each kind per call. The receive comes last
  // because its status branch returns early and would otherwise skip the others.
  EFI_STATUS Poll (FakeChild *C) {
    Polls++;
    // A count of -1 fails the range test and is never decremented, so the connect stays pending
    // until it is cancelled.
    if (C->Connecting && C->ConnectPollsLeft >= 0 && C->ConnectPollsLeft-- == 0) {
      auto *Token = C->Connecting;
      C->Connecting = nullptr;
      Complete (&Token->CompletionToken, ConnectResult);
    }
    if (C->Transmitting) {
      auto *Token = C->Transmitting;
      C->Transmitting = nullptr;
      Complete (&Token->CompletionToken, TransmitResult);
    }
    if (C->Closing) {
      auto *Token = C->Closing;
      C->Closing = nullptr;
      Complete (&Token->CompletionToken, EFI_SUCCESS);
    }
    // With no arrivals the receive simply stays pending, which is how a silent peer is played.
    if (C->Receiving && !Arrivals.empty ()) {
      auto *Token = C->Receiving;
      C->Receiving = nullptr;
      Arrival &Next = Arrivals.front ();
      if (auto *Status = std::get_if<EFI_STATUS> (&Next)) {
        Complete (&Token->CompletionToken, *Status);  // the status stays for later receives
        return EFI_SUCCESS;
      }
      Bytes &Data = std::get<Bytes> (Next);
      EFI_TCP4_RECEIVE_DATA *Rx = Token->Packet.RxData;
      uint32_t Room = Rx->FragmentTable[0].FragmentLength;
      // Takes no more than the room offered. With 148 bytes queued and room for 48, the receive
      // gets 48 and the other 100 stay at the front for the next one.
      uint32_t Take = std::min<uint32_t> (Room, (uint32_t) Data.size ());
      std::copy (Data.begin (), Data.begin () + Take, (uint8_t *) Rx->FragmentTable[0].FragmentBuffer);
      Data.erase (Data.begin (), Data.begin () + Take);
      if (Data.empty ()) Arrivals.pop_front ();
      // Only the reported length is inflated; the copy above stayed within the room. With
      // OverReport at 1000, a receive of 48 bytes claims 1048.
      Rx->FragmentTable[0].FragmentLength = Take + OverReport;
      Rx->DataLength = Take + OverReport;
      Complete (&Token->CompletionToken, EFI_SUCCESS);
    }
    return EFI_SUCCESS;
  }
  EFI_STATUS Routes (EFI_IPv4_ADDRESS *Subnet, EFI_IPv4_ADDRESS *Mask, EFI_IPv4_ADDRESS *Gateway) {
    Calls.push_back ("Routes");
    Gateways.push_back (*Gateway);
    return RoutesStatus;
  }

  // These adapters turn protocol calls into member calls. TCPv6 tokens go to the same members as
  // TCPv4 ones because the two have the same shape.
  static EFI_STATUS EFIAPI Configure4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *D) { return Self ()->Configure (Of (This), D); }
  static EFI_STATUS EFIAPI Configure6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONFIG_DATA *D) { return Self ()->Configure (Of (This), D); }
  static EFI_STATUS EFIAPI Routes4 (EFI_TCP4_PROTOCOL *, BOOLEAN, EFI_IPv4_ADDRESS *S, EFI_IPv4_ADDRESS *M, EFI_IPv4_ADDRESS *G) {
    return Self ()->Routes (S, M, G);
  }
  static EFI_STATUS EFIAPI Connect4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *T) { return Self ()->Connect (Of (This), T); }
  static EFI_STATUS EFIAPI Connect6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CONNECTION_TOKEN *T) { return Self ()->Connect (Of (This), T); }
  static EFI_STATUS EFIAPI Transmit4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *T) { return Self ()->Transmit (Of (This), T); }
  static EFI_STATUS EFIAPI Transmit6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *T) { return Self ()->Transmit (Of (This), T); }
  static EFI_STATUS EFIAPI Receive4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *T) { return Self ()->Receive (Of (This), T); }
  static EFI_STATUS EFIAPI Receive6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_IO_TOKEN *T) { return Self ()->Receive (Of (This), T); }
  static EFI_STATUS EFIAPI Close4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *T) { return Self ()->Close (Of (This), T); }
  static EFI_STATUS EFIAPI Close6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_CLOSE_TOKEN *T) { return Self ()->Close (Of (This), T); }
  static EFI_STATUS EFIAPI Cancel4 (EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *T) { return Self ()->Cancel (Of (This), T); }
  static EFI_STATUS EFIAPI Cancel6 (EFI_TCP6_PROTOCOL *This, EFI_TCP6_COMPLETION_TOKEN *T) { return Self ()->Cancel (Of (This), T); }
  static EFI_STATUS EFIAPI Poll4 (EFI_TCP4_PROTOCOL *This) { return Self ()->Poll (Of (This)); }
  static EFI_STATUS EFIAPI Poll6 (EFI_TCP6_PROTOCOL *This) { return Self ()->Poll (Of (This)); }
};

VOID EFIAPI KeepBuffer (VOID *) {}

// Fixture with a fresh scripted service and a ready IPv4 configuration for each test. Tests change
// Config or the script, then call Open. They must tear the socket down themselves, as TearDown
// only looks for leftovers.
class TcpIo : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    Fw->PollStepNs = kMs;
    Service = std::make_unique<FakeTcpService> (*Fw);
    StartBlocks = netlib_test::LivePoolBlocks ();
    StartEvents = Fw->LiveEvents.size ();
    // Config has no initializer, so it is cleared here. UseDefaultAddress is therefore FALSE and
    // the station address is all zeros unless a test sets them.
    MemFill (&Config, sizeof (Config), 0);
    Config.Tcp4IoConfigData.Gateway = {{0, 0, 0, 0}};
    Config.Tcp4IoConfigData.RemoteAddress = {{192, 0, 2, 1}};
    Config.Tcp4IoConfigData.RemotePort = 3260;
    Config.Tcp4IoConfigData.ActiveFlag = TRUE;
  }
  void TearDown () override {
    // Ends any allocation failure that a test left armed, for example after a failed assertion, so
    // that the next test does not inherit it.
    netlib_test::FailPoolAfter (-1);
    // Has to be checked before the reset, which destroys the service and its list of children.
    EXPECT_TRUE (Service->Children.empty ()) << "a child was left behind";
    Service.reset ();
    EXPECT_EQ (Fw->LiveEvents.size (), StartEvents) << "event left open";
    EXPECT_EQ (netlib_test::LivePoolBlocks (), StartBlocks) << "pool blocks leaked";
    // Catches a path that raised the task priority level and returned without restoring it.
    EXPECT_EQ (Fw->Tpl, (EFI_TPL) TPL_APPLICATION);
  }
  EFI_STATUS Open (UINT8 Version = TCP_VERSION_4) {
    return TcpIoOpenSocket (Fw->HostImage, Service->Controller, Version, &Config, &Socket);
  }
  // A timer that fires after Ms of virtual time.
  EFI_EVENT Deadline (uint64_t Ms) {
    EFI_EVENT Timer = nullptr;
    EXPECT_EQ (gBS->CreateEvent (EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer), EFI_SUCCESS);
    // Converts milliseconds to 100 ns units, so 200 becomes 2,000,000. The test has to close the
    // event, since neither connect nor receive does.
    EXPECT_EQ (gBS->SetTimer (Timer, TimerRelative, Ms * 10000), EFI_SUCCESS);
    return Timer;
  }
  // A packet of two ranges of the given sizes over a buffer of their sum.
  NET_PACKET *TwoRanges (Bytes &Buffer, uint32_t First, uint32_t Second) {
    // The 0xEE filler marks bytes that no receive has written. The packet refers to Buffer
    // directly, so Buffer must not be resized while the packet is in use.
    Buffer.assign (First + Second, 0xEE);
    NET_EXT_FRAGMENT Table[] = {{First, Buffer.data ()}, {Second, Buffer.data () + First}};
    NET_PACKET *Packet = NetPacketWrapFragments (Table, 2, 0, 0, KeepBuffer, nullptr);
    EXPECT_NE (Packet, nullptr);
    return Packet;
  }
  dxe::Firmware *Fw = nullptr;
  std::unique_ptr<FakeTcpService> Service;
  long StartBlocks = 0;
  size_t StartEvents = 0;
  TCP_IO_CONFIG Config;
  // Has no initial value, so a test must call Open before it passes the socket to anything else.
  TCP_IO_SOCKET Socket;
};

// Gives consecutive byte values that wrap after 255. The packets here hold at most 148 bytes, so
// each value occurs once and a lost, repeated or misplaced byte shows up.
Bytes Counting (uint8_t From, size_t Count) {
  Bytes Out (Count);
  for (auto &Byte : Out) Byte = From++;
  return Out;
}

TEST_F (TcpIo, OpenConfiguresTheChildAndTearDownLeavesNothing) {
  Config.Tcp4IoConfigData.UseDefaultAddress = FALSE;
  Config.Tcp4IoConfigData.StationAddress = {{192, 0, 2, 9}};
  Config.Tcp4IoConfigData.SubnetMask = {{255, 255, 255, 0}};
  Config.Tcp4IoConfigData.Gateway = {{192, 0, 2, 254}};
  ASSERT_EQ (Open (), EFI_SUCCESS);
  EXPECT_EQ (Socket.Version, TCP_VERSION_4);
  EXPECT_NE (Socket.ReceiveToken.Packet.RxData, nullptr);
  ASSERT_EQ (Service->Config4.size (), 1u);
  const EFI_TCP4_CONFIG_DATA &Data = Service->Config4[0];
  EXPECT_EQ (Data.TypeOfService, 8);
  EXPECT_EQ (Data.TimeToLive, 255);
  EXPECT_EQ (Data.AccessPoint.StationAddress.Addr[3], 9);
  EXPECT_EQ (Data.AccessPoint.RemotePort, 3260);
  EXPECT_TRUE (Data.AccessPoint.ActiveFlag);
  ASSERT_EQ (Service->Options.size (), 1u);
  const EFI_TCP4_OPTION &Option = Service->Options[0];
  EXPECT_EQ (Option.ReceiveBufferSize, 0x200000u);
  EXPECT_EQ (Option.SendBufferSize, 0x200000u);
  EXPECT_EQ (Option.DataRetries, 6u);
  EXPECT_EQ (Option.KeepAliveProbes, 4u);
  EXPECT_TRUE (Option.EnableWindowScaling);
  EXPECT_FALSE (Option.EnableNagle || Option.EnableTimeStamp || Option.EnableSelectiveAck || Option.EnablePathMtuDiscovery);
  ASSERT_EQ (Service->Gateways.size (), 1u) << "a gateway becomes a default route";
  EXPECT_EQ (Service->Gateways[0].Addr[3], 254);

  TcpIoTearDown (&Socket);
  // The full list fixes the order: the route is added only after the child is configured, and the
  // child is unconfigured before it is destroyed.
  EXPECT_EQ (Service->Calls, (std::vector<std::string>{"CreateChild", "Configure", "Routes", "Configure(none)", "DestroyChild"}));
  TcpIoTearDown (&Socket);  // a second tear-down does nothing
}

TEST_F (TcpIo, OpenFailuresTearDownWhatWasBuilt) {
  EXPECT_EQ (Open (5), EFI_UNSUPPORTED);
  // The version is rejected before any child is created, so there is nothing to undo.
  EXPECT_TRUE (Service->Calls.empty ());

  Service->ConfigureStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ (Open (), EFI_DEVICE_ERROR);
  EXPECT_EQ (Service->Calls.back (), "DestroyChild");
  Service->ConfigureStatus = EFI_SUCCESS;

  Config.Tcp4IoConfigData.Gateway = {{192, 0, 2, 254}};
  Service->RoutesStatus = EFI_NOT_FOUND;
  EXPECT_EQ (Open (), EFI_NOT_FOUND);
  Service->RoutesStatus = EFI_SUCCESS;

  // Every allocation of the socket's own failing in turn (events and the
  // receive record): each is unwound.
  for (long Allowed = 0; Allowed < 40; Allowed++) {
    SCOPED_TRACE (Allowed);
    // Lets Allowed allocations succeed and fails the next, so each pass gets one allocation
    // further than the last. The first pass that opens the socket ends the loop.
    netlib_test::FailPoolAfter (Allowed);
    EFI_STATUS Status = Open ();
    // Failures are switched off before the tear-down and the checks, which should run under normal
    // conditions.
    netlib_test::FailPoolAfter (-1);
    if (Status == EFI_SUCCESS) {
      TcpIoTearDown (&Socket);
      break;
    }
    EXPECT_TRUE (Service->Children.empty ());
  }
}

TEST_F (TcpIo, Tcp6WaitsForItsAddressForTenSeconds) {
  // SetUp filled the IPv4 member of the union. Clearing the IPv6 member removes those bytes, which
  // would otherwise show up in the port and address fields.
  Config.Tcp6IoConfigData = {};
  Config.Tcp6IoConfigData.RemotePort = 80;
  Config.Tcp6IoConfigData.RemoteAddress.Addr[0] = 0x20;
  Service->NoMappingAnswers = 3;
  ASSERT_EQ (Open (TCP_VERSION_6), EFI_SUCCESS);
  ASSERT_EQ (Service->Config6.size (), 1u);
  EXPECT_EQ (Service->Config6[0].HopLimit, 255);
  EXPECT_EQ (Service->Config6[0].AccessPoint.RemotePort, 80);
  EXPECT_EQ (Service->Polls, 3) << "polled before each retry";
  TcpIoTearDown (&Socket);

  // An address that never comes: NO_MAPPING after about 10 s.
  Service->NoMappingAnswers = 1 << 30;
  uint64_t Start = Fw->NowNs;
  EXPECT_EQ (Open (TCP_VERSION_6), EFI_NO_MAPPING);
  // The limit is 100,000,000 timer units of 100 ns, which is 10 seconds or 10,000 ms. The upper
  // bound allows 100 ms on top for the last step.
  EXPECT_GE (Fw->NowNs - Start, 10000 * kMs);
  EXPECT_LT (Fw->NowNs - Start, 10100 * kMs);
}

TEST_F (TcpIo, ConnectReturnsTheTokenStatusOrTimesOutAndCancels) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  Service->ConnectPolls = 5;
  EXPECT_EQ (TcpIoConnect (&Socket, nullptr), EFI_SUCCESS);
  Service->ConnectResult = EFI_CONNECTION_REFUSED;
  // The same socket and token are used again, so a result left over from the first connect would
  // be noticed here.
  EXPECT_EQ (TcpIoConnect (&Socket, nullptr), EFI_CONNECTION_REFUSED);

  Service->ConnectPolls = -1;
  EFI_EVENT Timer = Deadline (200);
  EXPECT_EQ (TcpIoConnect (&Socket, Timer), EFI_TIMEOUT);
  EXPECT_EQ (Service->Calls.back (), "Cancel");
  EXPECT_TRUE (Socket.IsConnectDone) << "the cancelled token completed before the return";
  gBS->CloseEvent (Timer);
  TcpIoTearDown (&Socket);
  // The tear-down zeroed the record, so the call is turned away instead of using a protocol that
  // is gone.
  EXPECT_EQ (TcpIoConnect (&Socket, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F (TcpIo, SendHandsEveryRangeOverWithPush) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  Bytes Buffer;
  NET_PACKET *Packet = TwoRanges (Buffer, 3, 5);
  // Written after TwoRanges, which fills the buffer with 0xEE. The packet sees the new values
  // because it refers to the buffer and holds no copy.
  for (size_t Index = 0; Index < Buffer.size (); Index++) Buffer[Index] = (uint8_t) Index;
  EXPECT_EQ (TcpIoSendPacket (&Socket, Packet), EFI_SUCCESS);
  // The values 0 to 7 in order show that the range of 3 bytes went out ahead of the range of 5.
  EXPECT_EQ (Service->Sent, Counting (0, 8));
  Service->TransmitResult = EFI_CONNECTION_RESET;
  EXPECT_EQ (TcpIoSendPacket (&Socket, Packet), EFI_CONNECTION_RESET);
  // No allocation may succeed from here on, so the send must report the shortage and leave the
  // packet usable for the calls that follow.
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (TcpIoSendPacket (&Socket, Packet), EFI_OUT_OF_RESOURCES);
  netlib_test::FailPoolAfter (-1);
  EXPECT_EQ (TcpIoSendPacket (&Socket, nullptr), EFI_INVALID_PARAMETER);
  NetPacketRelease (Packet);
  TcpIoTearDown (&Socket);
}

// The refill loop: a packet of 48 and 100 bytes is filled from arrivals of
// any size, in range order, with a receive per arrival at least.
TEST_F (TcpIo, ReceiveFillsEveryRangeFromArrivalsOfAnySize) {
  struct Row {
    const char *Note;
    std::vector<size_t> Arrivals;
    // A lower bound, so the refill loop may issue more receives than the arrivals require.
    size_t MinReceives;
  };
  // A receive ends at the end of an arrival or of a range, whichever comes first. For 40, 60 and
  // 48 the receives get 40, then 8 to finish the first range, then 52 and 48 in the second, which
  // makes four.
  const Row kRows[] = {
    {"all at once", {148}, 2},
    {"byte by byte for a while", {1, 1, 1, 45, 100}, 5},
    {"split across the ranges", {40, 60, 48}, 4},
    {"exactly the ranges", {48, 100}, 2},
  };
  ASSERT_EQ (Open (), EFI_SUCCESS);
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    Service->ReceiveRooms.clear ();
    uint8_t Next = 0;
    for (size_t Size : R.Arrivals) {
      Service->Arrivals.push_back (Counting (Next, Size));
      // Carries the count on from one arrival to the next, so the joined stream reads 0 to 147
      // however it was cut up.
      Next = (uint8_t) (Next + Size);
    }
    Bytes Buffer;
    NET_PACKET *Packet = TwoRanges (Buffer, 48, 100);
    EXPECT_EQ (TcpIoReceivePacket (&Socket, Packet, FALSE, nullptr), EFI_SUCCESS);
    EXPECT_EQ (Buffer, Counting (0, 148));
    EXPECT_GE (Service->ReceiveRooms.size (), R.MinReceives);
    // The first receive is offered just the first range, not the 148 bytes of the whole packet.
    EXPECT_EQ (Service->ReceiveRooms.front (), 48u);
    EXPECT_TRUE (Service->Arrivals.empty ());
    NetPacketRelease (Packet);
  }
  TcpIoTearDown (&Socket);
}

TEST_F (TcpIo, ReceiveEndsOnPeerCloseResetOrTimeout) {
  struct Row {
    const char *Note;
    std::vector<Arrival> Script;
    uint64_t TimeoutMs;  // 0: no time-out event
    EFI_STATUS Status;
    // Bytes that must be in the packet when the receive ends, even though it ends with an error.
    size_t Filled;
  };
  // In the reset row, 60 bytes fill the first range of 48 and put 12 into the second before the
  // status arrives. The stalling and silent rows have no closing status, so only the timer can end
  // them.
  const Row kRows[] = {
    {"peer closes early", {Counting (0, 20), EFI_CONNECTION_FIN}, 0, EFI_CONNECTION_FIN, 20},
    {"peer resets", {Counting (0, 60), EFI_CONNECTION_RESET}, 0, EFI_CONNECTION_RESET, 60},
    {"peer stalls", {Counting (0, 10)}, 300, EFI_TIMEOUT, 10},
    {"peer silent", {}, 50, EFI_TIMEOUT, 0},
  };
  for (const Row &R : kRows) {
    SCOPED_TRACE (R.Note);
    ASSERT_EQ (Open (), EFI_SUCCESS);
    Service->Arrivals.assign (R.Script.begin (), R.Script.end ());
    Bytes Buffer;
    NET_PACKET *Packet = TwoRanges (Buffer, 48, 100);
    EFI_EVENT Timer = R.TimeoutMs ? Deadline (R.TimeoutMs) : nullptr;
    EXPECT_EQ (TcpIoReceivePacket (&Socket, Packet, FALSE, Timer), R.Status);
    EXPECT_EQ (Bytes (Buffer.begin (), Buffer.begin () + R.Filled), Counting (0, R.Filled));
    // The rest must still hold the filler: after 60 bytes, 88 are untouched. Counting cannot
    // produce 0xEE from so few bytes, so the two cannot be confused.
    EXPECT_EQ (std::count (Buffer.begin () + R.Filled, Buffer.end (), 0xEE), (long) (148 - R.Filled));
    if (R.Status == EFI_TIMEOUT) {
      EXPECT_EQ (Service->Calls.back (), "Cancel");
      // A receive that was still pending could write into Buffer after this pass has freed it.
      EXPECT_EQ (Service->Children[0]->Receiving, nullptr) << "no receive left pointing into the packet";
    }
    if (Timer) gBS->CloseEvent (Timer);
    NetPacketRelease (Packet);
    // Poll leaves a closing status at the front of the queue, so it has to be removed by hand.
    Service->Arrivals.clear ();
    TcpIoTearDown (&Socket);
  }
}

TEST_F (TcpIo, ReceiveHoldsAChildThatOverReportsToTheRoomItGave) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  Service->OverReport = 1000;
  Service->Arrivals.push_back (Counting (0, 148));
  Bytes Buffer;
  NET_PACKET *Packet = TwoRanges (Buffer, 48, 100);
  EXPECT_EQ (TcpIoReceivePacket (&Socket, Packet, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Buffer, Counting (0, 148));
  // The first receive claims 1048 bytes for a room of 48. The second is still offered the full
  // 100, which shows that the excess was not counted towards the next range.
  EXPECT_EQ (Service->ReceiveRooms, (std::vector<uint32_t>{48, 100}));
  NetPacketRelease (Packet);
  TcpIoTearDown (&Socket);
}

TEST_F (TcpIo, AbortClosesWithTheAbortFlag) {
  ASSERT_EQ (Open (), EFI_SUCCESS);
  TcpIoAbortConnection (&Socket);
  EXPECT_EQ (Service->Calls.back (), "Close(abort)");
  // The fake completes a close only on Poll, so the flag shows that the abort waited for its
  // token.
  EXPECT_TRUE (Socket.IsCloseDone);
  TcpIoTearDown (&Socket);
  TcpIoAbortConnection (&Socket);  // nothing once torn down
  TcpIoAbortConnection (nullptr);
}

}  // namespace
