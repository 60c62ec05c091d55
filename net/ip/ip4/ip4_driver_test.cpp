// The IPv4 driver on two emulated NICs joined by an in-memory wire, each
// with the platform's real ARP: binding and service records, children,
// the configuration protocol, echo both ways with fragmentation, delivery
// to children and their bounds, cancel and teardown without leaks.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "net/ip/ip4/ip4_driver.h"
#include "net/ip/ip4/ip4_frames_test.h"
#include "net/ip/ip4/ip4_ipsec.h"
#include "net/ip/netlib/dpc_lib.h"
#include "net/ip/netlib/emulated_machine_test.h"
#include "platform/hii/hii.h"
#include "platform/net/arp.h"
#include "platform/net/dhcp4.h"
#include "platform/net/ipsec2.h"
#include "platform/net/link.h"
#include "platform/net/nic.h"

namespace {

const std::vector<uint8_t> kMacA = {0x02, 0x00, 0x5E, 0x00, 0x04, 0x0A};
const std::vector<uint8_t> kMacB = {0x02, 0x00, 0x5E, 0x00, 0x04, 0x0B};
constexpr uint64_t kMs = 1000000;

VOID EFIAPI CountSignal (EFI_EVENT, VOID *Context) { ++*(int *) Context; }

EFI_IPv4_ADDRESS Ip (uint8_t A, uint8_t B, uint8_t C, uint8_t D) { return {{A, B, C, D}}; }

class Ip4Driver : public testing::Test {
 protected:
  void SetUp () override {
    Fw = &netlib_test::Machine ();
    hii::Reset ();
    HiiLibraryStart ();
    Bs = &Fw->BootServices;
    std::tie (NicA, NicB) = platform::AddWiredPair (*Fw, kMacA, kMacB, 256);
    platform::AddArp (*Fw, *NicA);
    platform::AddArp (*Fw, *NicB);
    ASSERT_EQ (DeferredCallLibStart (), EFI_SUCCESS);
    gIp4DriverBinding.ImageHandle = Fw->HostImage;
    gIp4DriverBinding.DriverBindingHandle = Fw->HostImage;
    Baseline = netlib_test::LivePoolBlocks ();
  }

  void Start (platform::Nic *Nic) {
    ASSERT_EQ (gIp4DriverBinding.Supported (&gIp4DriverBinding, Nic->Handle, nullptr), EFI_SUCCESS);
    ASSERT_EQ (gIp4DriverBinding.Start (&gIp4DriverBinding, Nic->Handle, nullptr), EFI_SUCCESS);
  }
  void Stop (platform::Nic *Nic) {
    EXPECT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, Nic->Handle, 0, nullptr), EFI_SUCCESS);
  }
  EFI_IP4_CONFIG2_PROTOCOL *Config2 (platform::Nic *Nic) {
    EFI_IP4_CONFIG2_PROTOCOL *C = nullptr;
    EXPECT_EQ (Bs->HandleProtocol (Nic->Handle, &gEfiIp4Config2ProtocolGuid, (VOID **) &C), EFI_SUCCESS);
    return C;
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding (platform::Nic *Nic) {
    EFI_SERVICE_BINDING_PROTOCOL *B = nullptr;
    EXPECT_EQ (Bs->HandleProtocol (Nic->Handle, &gEfiIp4ServiceBindingProtocolGuid, (VOID **) &B), EFI_SUCCESS);
    return B;
  }
  void SetAddress (platform::Nic *Nic, EFI_IPv4_ADDRESS Address, EFI_IPv4_ADDRESS Mask) {
    EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Address, Mask};
    EFI_IP4_CONFIG2_PROTOCOL *C = Config2 (Nic);
    ASSERT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
  }
  // Both NICs started with 192.0.2.1/24 and 192.0.2.2/24.
  void StartBoth () {
    Start (NicA);
    Start (NicB);
    SetAddress (NicA, Ip (192, 0, 2, 1), Ip (255, 255, 255, 0));
    SetAddress (NicB, Ip (192, 0, 2, 2), Ip (255, 255, 255, 0));
  }
  struct Child {
    EFI_HANDLE Handle = nullptr;
    EFI_IP4_PROTOCOL *Ip4 = nullptr;
  };
  Child NewChild (platform::Nic *Nic, const EFI_IP4_CONFIG_DATA *Config) {
    Child C;
    EFI_SERVICE_BINDING_PROTOCOL *B = Binding (Nic);
    EXPECT_EQ (B->CreateChild (B, &C.Handle), EFI_SUCCESS);
    EXPECT_EQ (Bs->HandleProtocol (C.Handle, &gEfiIp4ProtocolGuid, (VOID **) &C.Ip4), EFI_SUCCESS);
    if (Config != nullptr) {
      EXPECT_EQ (C.Ip4->Configure (C.Ip4, (EFI_IP4_CONFIG_DATA *) Config), EFI_SUCCESS);
    }
    return C;
  }
  void DestroyChild (platform::Nic *Nic, Child &C) {
    EFI_SERVICE_BINDING_PROTOCOL *B = Binding (Nic);
    EXPECT_EQ (B->DestroyChild (B, C.Handle), EFI_SUCCESS);
  }
  static EFI_IP4_CONFIG_DATA IcmpConfig () {
    EFI_IP4_CONFIG_DATA Config{};
    Config.DefaultProtocol = 1;
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 64;
    return Config;
  }
  EFI_EVENT Event (int *Counter) {
    EFI_EVENT E = nullptr;
    EXPECT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, Counter, &E), EFI_SUCCESS);
    return E;
  }
  void Run (uint64_t Ms) {
    for (uint64_t I = 0; I < Ms; I++) Fw->Advance (kMs);
  }

  dxe::Firmware *Fw = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  platform::Nic *NicA = nullptr, *NicB = nullptr;
  long Baseline = 0;
};

TEST_F (Ip4Driver, BindsOnlyWhereManagedNetworkAndArpAreAndStartsOnce) {
  platform::Nic::Config Bare;
  Bare.Mac = {0x02, 0, 0, 0, 0, 0x42};
  Bare.PciDevice = 7;
  platform::Nic &NoArp = platform::AddNic (*Fw, Bare);
  EXPECT_NE (gIp4DriverBinding.Supported (&gIp4DriverBinding, NoArp.Handle, nullptr), EFI_SUCCESS);
  Start (NicA);
  EXPECT_EQ (gIp4DriverBinding.Start (&gIp4DriverBinding, NicA->Handle, nullptr), EFI_ALREADY_STARTED);
  Stop (NicA);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

TEST_F (Ip4Driver, NamesInterfacesAndKeepsAFreshVariable) {
  StartBoth ();
  EFI_IP4_CONFIG2_PROTOCOL *C = Config2 (NicA);
  UINTN Size = 0;
  EXPECT_EQ (C->GetData (C, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // One connected route on the default table.
  EXPECT_EQ (Size, 128u + 12u);
  std::vector<uint8_t> Buffer (Size);
  ASSERT_EQ (C->GetData (C, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data ()), EFI_SUCCESS);
  auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer.data ();
  EXPECT_EQ (std::u16string (Info->Name), u"eth0");
  EXPECT_EQ (Info->StationAddress.Addr[3], 1);
  EXPECT_EQ (Info->RouteTableSize, 1u);
  EXPECT_EQ (Info->RouteTable[0].SubnetAddress.Addr[0], 192);
  EFI_IP4_CONFIG2_PROTOCOL *CB = Config2 (NicB);
  Size = sizeof (Buffer);
  std::vector<uint8_t> Other (256);
  Size = Other.size ();
  ASSERT_EQ (CB->GetData (CB, Ip4Config2DataTypeInterfaceInfo, &Size, Other.data ()), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (((EFI_IP4_CONFIG2_INTERFACE_INFO *) Other.data ())->Name), u"eth1");

  // The stored variable holds the policy and the manual address.
  UINTN VarSize = 0;
  EXPECT_EQ (Fw->RuntimeServices.GetVariable ((CHAR16 *) u"02005E00040A", (EFI_GUID *) &gEfiIp4Config2ProtocolGuid,
                                              nullptr, &VarSize, nullptr),
             EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ (VarSize, 4u + 12 + 4 + 12 + 8);

  // The same DNS list twice: both succeed and signal, the second writes nothing.
  int Signals = 0;
  EFI_EVENT E = Event (&Signals);
  ASSERT_EQ (C->RegisterDataNotify (C, Ip4Config2DataTypeDnsServer, E), EFI_SUCCESS);
  EXPECT_EQ (C->RegisterDataNotify (C, Ip4Config2DataTypeDnsServer, E), EFI_ACCESS_DENIED);
  EXPECT_EQ (C->RegisterDataNotify (C, (EFI_IP4_CONFIG2_DATA_TYPE) 5, E), EFI_UNSUPPORTED);
  EXPECT_EQ (C->UnregisterDataNotify (C, (EFI_IP4_CONFIG2_DATA_TYPE) 5, E), EFI_NOT_FOUND);
  EFI_IPv4_ADDRESS Dns[2] = {Ip (192, 0, 2, 53), Ip (192, 0, 2, 54)};
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeDnsServer, sizeof (Dns), Dns), EFI_SUCCESS);
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeDnsServer, sizeof (Dns), Dns), EFI_SUCCESS);
  EXPECT_EQ (Signals, 2);
  EFI_IPv4_ADDRESS Broadcast = Ip (255, 255, 255, 255);
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeDnsServer, 4, &Broadcast), EFI_INVALID_PARAMETER);
  UINT32 Policy = 2;
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypePolicy, 3, &Policy), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypePolicy, 4, &Policy), EFI_INVALID_PARAMETER);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Bad{Ip (10, 0, 0, 5), Ip (255, 0, 255, 0)};
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Bad), &Bad), EFI_INVALID_PARAMETER);
  ASSERT_EQ (C->UnregisterDataNotify (C, Ip4Config2DataTypeDnsServer, E), EFI_SUCCESS);
  Bs->CloseEvent (E);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A refused gateway list leaves the routes of the old list in place (the
// text deletes them before it checks the new list).
TEST_F (Ip4Driver, RefusedGatewayListKeepsTheOldRoutes) {
  StartBoth ();
  EFI_IP4_CONFIG2_PROTOCOL *C = Config2 (NicA);
  EFI_IPv4_ADDRESS Gateway = Ip (192, 0, 2, 254);
  ASSERT_EQ (C->SetData (C, Ip4Config2DataTypeGateway, 4, &Gateway), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Twice[2] = {Ip (192, 0, 2, 9), Ip (192, 0, 2, 9)};
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeGateway, sizeof (Twice), Twice), EFI_INVALID_PARAMETER);
  EFI_IPv4_ADDRESS Broadcast = Ip (192, 0, 2, 255);
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeGateway, 4, &Broadcast), EFI_INVALID_PARAMETER);
  std::vector<uint8_t> Buffer (512);
  UINTN Size = Buffer.size ();
  ASSERT_EQ (C->GetData (C, Ip4Config2DataTypeInterfaceInfo, &Size, Buffer.data ()), EFI_SUCCESS);
  auto *Info = (EFI_IP4_CONFIG2_INTERFACE_INFO *) Buffer.data ();
  ASSERT_EQ (Info->RouteTableSize, 2u);
  EXPECT_EQ (Info->RouteTable[1].GatewayAddress.Addr[3], 254);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// Echo from a child on A to B's driver, which answers itself: the request
// leaves through ARP resolution, the reply comes back to the child.
// 4000 bytes go out in three fragments and come back reassembled.
TEST_F (Ip4Driver, ChildPingsTheOtherDriverAndGetsTheReply) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  for (size_t DataLen : {56u, 4000u}) {
    SCOPED_TRACE (DataLen);
    size_t SentBefore = NicA->Sent.size ();
    std::vector<uint8_t> Request = ip4_test::EchoMessage (DataLen, 0x1234, (uint16_t) DataLen);
    int Received = 0, Sent = 0;
    EFI_IP4_COMPLETION_TOKEN Rx{};
    Rx.Event = Event (&Received);
    ASSERT_EQ (C.Ip4->Receive (C.Ip4, &Rx), EFI_SUCCESS);
    EXPECT_EQ (C.Ip4->Receive (C.Ip4, &Rx), EFI_ACCESS_DENIED);
    ip4_test::TransmitToken Send;
    EFI_IP4_COMPLETION_TOKEN &Tx = *Send.Fill (Ip (192, 0, 2, 2), Request, Event (&Sent));
    ASSERT_EQ (C.Ip4->Transmit (C.Ip4, &Tx), EFI_SUCCESS);
    EXPECT_EQ (C.Ip4->Transmit (C.Ip4, &Tx), EFI_ACCESS_DENIED);
    for (int I = 0; I < 200 && Received == 0; I++) Run (1);
    EXPECT_EQ (Sent, 1);
    EXPECT_EQ (Tx.Status, EFI_SUCCESS);
    ASSERT_EQ (Received, 1);
    ASSERT_EQ (Rx.Status, EFI_SUCCESS);
    EFI_IP4_RECEIVE_DATA *RxData = Rx.Packet.RxData;
    ASSERT_NE (RxData, nullptr);
    ASSERT_EQ (RxData->DataLength, Request.size ());
    std::vector<uint8_t> Reply = ip4_test::ReceivedBytes (RxData);
    EXPECT_EQ (Reply[0], 0);  // echo reply
    EXPECT_EQ (ip4_test::Rfc1071 (Reply.data (), Reply.size ()), 0);
    EXPECT_TRUE (std::equal (Reply.begin () + 4, Reply.end (), Request.begin () + 4));
    EXPECT_EQ (RxData->Header->SourceAddress.Addr[3], 2);
    EXPECT_EQ (RxData->HeaderLength, 20u);
    Bs->SignalEvent (RxData->RecycleSignal);
    // IPv4 frames A sent for this datagram: one, or three fragments.
    size_t Ipv4Frames = 0;
    for (size_t I = SentBefore; I < NicA->Sent.size (); I++) {
      if ((NicA->Sent[I][12] == 0x08) && (NicA->Sent[I][13] == 0x00)) Ipv4Frames++;
    }
    EXPECT_EQ (Ipv4Frames, DataLen > 1472 ? 3u : 1u);
    Bs->CloseEvent (Rx.Event);
    Bs->CloseEvent (Tx.Event);
  }
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A child with no receive token holds a bounded number of packets; its
// token cancelled completes with ABORTED; a second destroy is refused as
// the handle has no protocol left.
TEST_F (Ip4Driver, ChildQueueIsBoundedAndCancelCompletesTokens) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child Listener = NewChild (NicA, &Config);
  Child Sender = NewChild (NicB, &Config);
  // Timestamp requests (type 13) are queries the driver hands to children.
  std::vector<uint8_t> Query (20, 0);
  Query[0] = 13;
  UINT16 Sum = (UINT16) ~NetChecksumBlock (Query.data (), (UINT32) Query.size ());
  memcpy (&Query[2], &Sum, 2);
  for (int I = 0; I < IP4_CHILD_PENDING_MAX + 20; I++) {
    int Done = 0;
    ip4_test::TransmitToken Send;
    EFI_IP4_COMPLETION_TOKEN &Tx = *Send.Fill (Ip (192, 0, 2, 1), Query, Event (&Done));
    ASSERT_EQ (Sender.Ip4->Transmit (Sender.Ip4, &Tx), EFI_SUCCESS);
    for (int J = 0; J < 50 && Done == 0; J++) Run (1);
    Run (2);
    ASSERT_EQ (Done, 1);
    Bs->CloseEvent (Tx.Event);
  }
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (Listener.Ip4);
  EXPECT_EQ (Instance->PendingCount, (UINTN) IP4_CHILD_PENDING_MAX);
  EXPECT_LE (NicA->RxBuffers.size (), NicA->ReceiveBufferLimit);

  int Cancelled = 0;
  EFI_IP4_COMPLETION_TOKEN Other{};
  Other.Event = Event (&Cancelled);
  EXPECT_EQ (Listener.Ip4->Cancel (Listener.Ip4, &Other), EFI_NOT_FOUND);
  Instance->PendingCount = 0;  // drop what waits so the token stays queued
  while (!IsListEmpty (&Instance->PendingPackets)) {
    NET_PACKET *P = NET_PACKET_FROM_LINK (Instance->PendingPackets.ForwardLink);
    ListUnlinkNode (&P->ListLink);
    NetPacketRelease (P);
  }
  ASSERT_EQ (Listener.Ip4->Receive (Listener.Ip4, &Other), EFI_SUCCESS);
  EXPECT_EQ (Listener.Ip4->Cancel (Listener.Ip4, &Other), EFI_SUCCESS);
  EXPECT_EQ (Cancelled, 1);
  EXPECT_EQ (Other.Status, EFI_ABORTED);
  Bs->CloseEvent (Other.Event);
  EFI_HANDLE Handle = Listener.Handle;
  DestroyChild (NicA, Listener);
  EFI_SERVICE_BINDING_PROTOCOL *B = Binding (NicA);
  EXPECT_EQ (B->DestroyChild (B, Handle), EFI_UNSUPPORTED);
  DestroyChild (NicB, Sender);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// Frames for a host that never answers wait in one ARP queue and complete
// with NO_MAPPING together; the queue holds a bounded number.
TEST_F (Ip4Driver, UnresolvedNextHopCompletesItsFramesWithNoMapping) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  std::vector<uint8_t> Request = ip4_test::EchoMessage (8);
  std::vector<EFI_IP4_TRANSMIT_DATA> TxData (IP4_ARP_WAIT_MAX + 2);
  std::vector<EFI_IP4_COMPLETION_TOKEN> Tokens (TxData.size ());
  int Done = 0;
  EFI_EVENT E = Event (&Done);
  int Accepted = 0;
  for (size_t I = 0; I < TxData.size (); I++) {
    TxData[I] = {};
    TxData[I].DestinationAddress = Ip (192, 0, 2, 77);
    TxData[I].TotalDataLength = (UINT32) Request.size ();
    TxData[I].FragmentCount = 1;
    TxData[I].FragmentTable[0] = {(UINT32) Request.size (), Request.data ()};
    Tokens[I] = {};
    Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, &Done, &Tokens[I].Event);
    Tokens[I].Packet.TxData = &TxData[I];
    EFI_STATUS Status = C.Ip4->Transmit (C.Ip4, &Tokens[I]);
    if (Status == EFI_SUCCESS) Accepted++;
  }
  EXPECT_EQ (Accepted, IP4_ARP_WAIT_MAX);
  for (int I = 0; I < 10000 && Done < Accepted; I++) Run (1);
  EXPECT_EQ (Done, Accepted);
  for (int I = 0; I < Accepted; I++) EXPECT_EQ (Tokens[I].Status, EFI_NO_MAPPING);
  for (auto &T : Tokens) Bs->CloseEvent (T.Event);
  Bs->CloseEvent (E);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// Children's own-address rules: a station address in use is shared, a
// bad one refused; the gateway that is a broadcast of the interface is
// refused by Routes; groups need class D.
TEST_F (Ip4Driver, InstanceMembersCheckTheirArguments) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Config.UseDefaultAddress = FALSE;
  Config.StationAddress = Ip (10, 0, 0, 0);
  Config.SubnetMask = Ip (255, 0, 0, 0);
  Child C = NewChild (NicA, nullptr);
  EXPECT_EQ (C.Ip4->Configure (C.Ip4, &Config), EFI_INVALID_PARAMETER);
  EFI_IPv4_ADDRESS Group = Ip (239, 1, 1, 1);
  EXPECT_EQ (C.Ip4->Groups (C.Ip4, TRUE, &Group), EFI_NOT_STARTED);
  Config.StationAddress = Ip (192, 168, 1, 10);
  Config.SubnetMask = Ip (255, 255, 255, 0);
  ASSERT_EQ (C.Ip4->Configure (C.Ip4, &Config), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Net = Ip (10, 0, 0, 0), Mask = Ip (255, 0, 0, 0), Gw = Ip (192, 168, 1, 255);
  EXPECT_EQ (C.Ip4->Routes (C.Ip4, FALSE, &Net, &Mask, &Gw), EFI_INVALID_PARAMETER);
  Gw = Ip (192, 168, 1, 1);
  EXPECT_EQ (C.Ip4->Routes (C.Ip4, FALSE, &Net, &Mask, &Gw), EFI_SUCCESS);
  EXPECT_EQ (C.Ip4->Routes (C.Ip4, FALSE, &Net, &Mask, &Gw), EFI_ACCESS_DENIED);
  EFI_IPv4_ADDRESS Unicast = Ip (192, 0, 2, 1);
  EXPECT_EQ (C.Ip4->Groups (C.Ip4, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  ASSERT_EQ (C.Ip4->Groups (C.Ip4, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ (C.Ip4->Groups (C.Ip4, TRUE, &Group), EFI_ALREADY_STARTED);
  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ (C.Ip4->GetModeData (C.Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE (Mode.IsStarted);
  EXPECT_TRUE (Mode.IsConfigured);
  EXPECT_EQ (Mode.IcmpTypeCount, 23u);
  EXPECT_EQ (Mode.GroupCount, 1u);
  EXPECT_EQ (Mode.RouteCount, 2u);
  EXPECT_EQ (Mode.MaxPacketSize, 1480u);
  // A second child on the same address shares the interface.
  Child D = NewChild (NicA, &Config);
  EXPECT_EQ (IP4_INSTANCE_FROM_PROTOCOL (C.Ip4)->Interface, IP4_INSTANCE_FROM_PROTOCOL (D.Ip4)->Interface);
  EXPECT_EQ (C.Ip4->Groups (C.Ip4, FALSE, nullptr), EFI_SUCCESS);
  EXPECT_EQ (C.Ip4->Groups (C.Ip4, FALSE, &Group), EFI_NOT_FOUND);
  DestroyChild (NicA, C);
  DestroyChild (NicA, D);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// The DHCP policy set before any DHCPv4 service exists: the exchange
// starts when the service binding appears; with no server it gives up
// after its tries, the child is released and nothing is left behind.
TEST_F (Ip4Driver, DhcpWaitsForItsServiceAndGivesUpWithoutAServer) {
  Start (NicA);
  EFI_IP4_CONFIG2_PROTOCOL *C = Config2 (NicA);
  UINT32 Policy = Ip4Config2PolicyDhcp;
  ASSERT_EQ (C->SetData (C, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy), EFI_SUCCESS);
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{Ip (192, 0, 2, 1), Ip (255, 255, 255, 0)};
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_WRITE_PROTECTED);
  platform::Dhcp4 &Dhcp = platform::AddDhcp4 (*Fw, *NicA);
  Run (10);
  EXPECT_EQ (Dhcp.Exchanges, 1u);
  EXPECT_EQ (Dhcp.Children.size (), 1u);
  Run (6000);
  EXPECT_EQ (Dhcp.Exchanges, 4u) << "four discovers, a second apart";
  EXPECT_EQ (Dhcp.Children.size (), 0u) << "the child of a failed exchange is released";
  // A child on the default address has no mapping yet.
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child Waiting = NewChild (NicA, nullptr);
  EXPECT_EQ (Waiting.Ip4->Configure (Waiting.Ip4, &Config), EFI_NO_MAPPING);
  DestroyChild (NicA, Waiting);
  // Back to static: the manual address is writable again.
  Policy = Ip4Config2PolicyStatic;
  ASSERT_EQ (C->SetData (C, Ip4Config2DataTypePolicy, sizeof (Policy), &Policy), EFI_SUCCESS);
  EXPECT_EQ (C->SetData (C, Ip4Config2DataTypeManualAddress, sizeof (Manual), &Manual), EFI_SUCCESS);
  Stop (NicA);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// On a VLAN the frame carries four bytes more, so the payload per frame is
// 1476; the component names tell the driver and each started child.
TEST_F (Ip4Driver, VlanShrinksTheMtuAndNamesFollowTheChildren) {
  platform::Nic::Config Tagged;
  Tagged.Mac = {0x02, 0, 0x5E, 0, 0x07, 0x01};
  Tagged.PciDevice = 9;
  Tagged.Vlan = 20;
  platform::Nic &Vlan = platform::AddNic (*Fw, Tagged);
  platform::AddArp (*Fw, Vlan);
  Start (&Vlan);
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Config.UseDefaultAddress = FALSE;
  Config.StationAddress = Ip (192, 0, 2, 30);
  Config.SubnetMask = Ip (255, 255, 255, 0);
  Child C = NewChild (&Vlan, &Config);
  EFI_IP4_MODE_DATA Mode;
  ASSERT_EQ (C.Ip4->GetModeData (C.Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Mode.MaxPacketSize, 1476u);

  CHAR16 *Name = nullptr;
  EFI_COMPONENT_NAME_PROTOCOL *Names = (EFI_COMPONENT_NAME_PROTOCOL *) &gIp4ComponentName2;
  ASSERT_EQ (Names->GetDriverName (Names, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Name), u"IP4 Network Service Driver");
  EXPECT_EQ (Names->GetDriverName (Names, "fr", &Name), EFI_UNSUPPORTED);
  ASSERT_EQ (Names->GetControllerName (Names, Vlan.Handle, C.Handle, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Name), u"IPv4 (SrcIP=192.0.2.30)");
  Child Idle = NewChild (&Vlan, nullptr);
  ASSERT_EQ (Names->GetControllerName (Names, Vlan.Handle, Idle.Handle, "en", &Name), EFI_SUCCESS);
  EXPECT_EQ (std::u16string (Name), u"IPv4 (Not started)");
  EXPECT_EQ (Names->GetControllerName (Names, Vlan.Handle, Vlan.Handle, "en", &Name), EFI_UNSUPPORTED);
  DestroyChild (&Vlan, C);
  DestroyChild (&Vlan, Idle);
  Stop (&Vlan);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A child's own destruction re-entered while it is being destroyed (as a
// token's completion may do) succeeds without doing it twice.
TEST_F (Ip4Driver, DestroyChildReenteredDuringDestructionSucceeds) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  IP4_CHILD_INSTANCE *Instance = IP4_INSTANCE_FROM_PROTOCOL (C.Ip4);
  Instance->Destroying = TRUE;
  EFI_SERVICE_BINDING_PROTOCOL *B = Binding (NicA);
  EXPECT_EQ (B->DestroyChild (B, C.Handle), EFI_SUCCESS);
  EXPECT_EQ (IP4_SERVICE_FROM_BINDING (B)->ChildCount, 1u) << "the second call does nothing";
  Instance->Destroying = FALSE;
  DestroyChild (NicA, C);
  EXPECT_EQ (IP4_SERVICE_FROM_BINDING (B)->ChildCount, 0u);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// Stopped through the default interface's ARP child, the service keeps
// running on a new, empty default interface; stopped through the NIC it
// goes.
TEST_F (Ip4Driver, StopThroughTheArpChildRebuildsTheDefaultInterface) {
  StartBoth ();
  EFI_SERVICE_BINDING_PROTOCOL *B = Binding (NicA);
  IP4_NIC_SERVICE *Service = IP4_SERVICE_FROM_BINDING (B);
  IP4_LINK_INTERFACE *Old = Service->DefaultIf;
  ASSERT_NE (Old->ArpHandle, nullptr);
  ASSERT_EQ (gIp4DriverBinding.Stop (&gIp4DriverBinding, Old->ArpHandle, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Service->State, IP4_SERVICE_UNSTARTED);
  ASSERT_NE (Service->DefaultIf, nullptr);
  EXPECT_FALSE (Service->DefaultIf->Configured);
  EXPECT_EQ (Service->DefaultIf->ArpHandle, nullptr);
  // The address can be given again.
  SetAddress (NicA, Ip (192, 0, 2, 1), Ip (255, 255, 255, 0));
  EXPECT_TRUE (Service->DefaultIf->Configured);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A child on a host-mask address (/32) has no subnet: a destination
// without a route is sent straight to itself, resolved by ARP, when the
// default table is consulted.
TEST_F (Ip4Driver, AHostMaskChildSendsStraightToADestinationWithoutARoute) {
  Start (NicA);
  Start (NicB);
  SetAddress (NicB, Ip (192, 0, 2, 2), Ip (255, 255, 255, 0));
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Config.UseDefaultAddress = FALSE;
  Config.StationAddress = Ip (192, 0, 2, 1);
  Config.SubnetMask = Ip (255, 255, 255, 255);
  Child C = NewChild (NicA, &Config);
  std::vector<uint8_t> Request = ip4_test::EchoMessage (24);
  int Received = 0, Sent = 0;
  EFI_IP4_COMPLETION_TOKEN Rx{};
  Rx.Event = Event (&Received);
  ASSERT_EQ (C.Ip4->Receive (C.Ip4, &Rx), EFI_SUCCESS);
  ip4_test::TransmitToken Send;
  EFI_IP4_COMPLETION_TOKEN &Tx = *Send.Fill (Ip (192, 0, 2, 2), Request, Event (&Sent));
  ASSERT_EQ (C.Ip4->Transmit (C.Ip4, &Tx), EFI_SUCCESS);
  for (int I = 0; I < 200 && Received == 0; I++) Run (1);
  EXPECT_EQ (Sent, 1);
  EXPECT_EQ (Tx.Status, EFI_SUCCESS);
  ASSERT_EQ (Received, 1) << "no reply to the host-mask child";
  Bs->SignalEvent (Rx.Packet.RxData->RecycleSignal);
  Bs->CloseEvent (Rx.Event);
  Bs->CloseEvent (Tx.Event);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

}  // namespace

// ---- IP security processing ------------------------------------------------------

// Both drivers share the image's IP security step, as one image serves
// every NIC; the emulated service transforms, tunnels or refuses.
class Ip4IpSec : public Ip4Driver {
 protected:
  void SetUp () override {
    Ip4Driver::SetUp ();
    IpSec = &platform::AddIpSec2 (*Fw);
  }
  void TearDown () override {
    Ip4IpSecForget ();
    IpSec->Uninstall ();
  }
  // The protocol byte of each IPv4 frame A sent from index From on, and
  // the fragment fields.
  std::vector<std::pair<uint8_t, uint16_t>> SentByA (size_t From) {
    std::vector<std::pair<uint8_t, uint16_t>> Out;
    for (size_t I = From; I < NicA->Sent.size (); I++) {
      const platform::Frame &F = NicA->Sent[I];
      if ((F.size () >= 34) && (F[12] == 0x08) && (F[13] == 0x00)) {
        Out.push_back ({F[14 + 9], (uint16_t) ((F[14 + 6] << 8) | F[14 + 7])});
      }
    }
    return Out;
  }
  // One echo from a child on A to B's driver; the reply's bytes, or empty.
  std::vector<uint8_t> Ping (Child &C, size_t DataLen, EFI_STATUS *TransmitStatus = nullptr) {
    std::vector<uint8_t> Request = ip4_test::EchoMessage (DataLen, 0x4242, (uint16_t) DataLen);
    int Received = 0, Sent = 0;
    EFI_IP4_COMPLETION_TOKEN Rx{};
    Rx.Event = Event (&Received);
    EXPECT_EQ (C.Ip4->Receive (C.Ip4, &Rx), EFI_SUCCESS);
    ip4_test::TransmitToken Send;
    EFI_IP4_COMPLETION_TOKEN &Tx = *Send.Fill (Ip (192, 0, 2, 2), Request, Event (&Sent));
    EFI_STATUS Status = C.Ip4->Transmit (C.Ip4, &Tx);
    if (TransmitStatus != nullptr) *TransmitStatus = Status;
    for (int I = 0; I < 200 && Received == 0 && !EFI_ERROR (Status); I++) Run (1);
    std::vector<uint8_t> Reply;
    if (Received == 1) {
      Reply = ip4_test::ReceivedBytes (Rx.Packet.RxData);
      Bs->SignalEvent (Rx.Packet.RxData->RecycleSignal);
    } else {
      EXPECT_EQ (C.Ip4->Cancel (C.Ip4, &Rx), EFI_SUCCESS);
    }
    Bs->CloseEvent (Rx.Event);
    Bs->CloseEvent (Tx.Event);
    return Reply;
  }
  platform::IpSec2 *IpSec = nullptr;
};

// A protocol already there when the image starts is found; every datagram
// both ways is transformed, fragmented after the transform (the MTU gives
// room for it) and turned back after reassembly; every lent buffer comes
// back.
TEST_F (Ip4IpSec, TransformsBothWaysAroundFragmentationAndRecyclesItsBuffers) {
  IpSec->Outbound = IpSec->Inbound = platform::IpSec2::Policy::Transform;
  ASSERT_EQ (IpSec->Install (), EFI_SUCCESS);
  ASSERT_EQ (Ip4IpSecWatch (), EFI_SUCCESS);
  EXPECT_TRUE (Ip4IpSecInstalled ());
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  for (size_t DataLen : {56u, 4000u}) {
    SCOPED_TRACE (DataLen);
    size_t From = NicA->Sent.size (), CallsFrom = IpSec->Calls.size ();
    std::vector<uint8_t> Reply = Ping (C, DataLen);
    ASSERT_EQ (Reply.size (), 8 + DataLen);
    EXPECT_EQ (Reply[0], 0);
    EXPECT_EQ (ip4_test::Rfc1071 (Reply.data (), Reply.size ()), 0);
    // On the wire only security payloads: 4 + 8 + DataLen + 1 bytes in
    // fragments of at most 1500 - 20 - 54 rounded down to 8.
    auto Frames = SentByA (From);
    size_t Expected = (4 + 8 + DataLen + 1 + 1423) / 1424;
    ASSERT_EQ (Frames.size (), Expected);
    for (auto &F : Frames) EXPECT_EQ (F.first, 50);
    if (Expected > 1) {
      EXPECT_EQ (Frames.back ().second, 0x2000) << "the first fragment leaves last";
    }
    // The calls: A out (ICMP), B in (security payload), B out, A in.
    ASSERT_EQ (IpSec->Calls.size () - CallsFrom, 4u);
    const auto &Out = IpSec->Calls[CallsFrom];
    EXPECT_EQ (Out.Direction, EfiIPsecOutBound);
    EXPECT_EQ (Out.LastHead, 1);
    EXPECT_EQ (Out.IpVer, 4);
    EXPECT_EQ (Out.Nic, NicA->Handle);
    EXPECT_EQ (Out.Data.size (), 8 + DataLen);
    EXPECT_EQ (Out.Header[0], 0x45);
    EXPECT_EQ ((Out.Header[2] << 8) | Out.Header[3], (int) (20 + 8 + DataLen)) << "total length in network order";
    const auto &In = IpSec->Calls[CallsFrom + 1];
    EXPECT_EQ (In.Direction, EfiIPsecInBound);
    EXPECT_EQ (In.LastHead, 50);
    EXPECT_EQ (In.Data.size (), 4 + 8 + DataLen + 1) << "reassembled before the call";
  }
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ (C.Ip4->GetModeData (C.Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Mode.MaxPacketSize, 1500u - 20 - IP4_IPSEC_OVERHEAD);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (IpSec->Outstanding (), 0u);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// Installed after the drivers started, the protocol is found by the
// notify and used from the next datagram on; its disabled flag turns the
// processing off again and gives the MTU back.
TEST_F (Ip4IpSec, AProtocolInstalledLateIsUsedFromTheNextDatagram) {
  ASSERT_EQ (Ip4IpSecWatch (), EFI_SUCCESS);
  EXPECT_FALSE (Ip4IpSecInstalled ());
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  size_t From = NicA->Sent.size ();
  ASSERT_EQ (Ping (C, 56).size (), 64u);
  EXPECT_EQ (SentByA (From).at (0).first, 1);
  EXPECT_TRUE (IpSec->Calls.empty ());

  IpSec->Outbound = IpSec->Inbound = platform::IpSec2::Policy::Transform;
  ASSERT_EQ (IpSec->Install (), EFI_SUCCESS);
  EXPECT_TRUE (Ip4IpSecInstalled ());
  From = NicA->Sent.size ();
  ASSERT_EQ (Ping (C, 56).size (), 64u);
  EXPECT_EQ (SentByA (From).at (0).first, 50);
  EXPECT_EQ (IpSec->Calls.size (), 4u);

  IpSec->Protocol.Interface.DisabledFlag = TRUE;
  From = NicA->Sent.size ();
  ASSERT_EQ (Ping (C, 56).size (), 64u);
  EXPECT_EQ (SentByA (From).at (0).first, 1);
  EXPECT_EQ (IpSec->Calls.size (), 4u) << "no calls while disabled";
  EFI_IP4_MODE_DATA Mode{};
  ASSERT_EQ (C.Ip4->GetModeData (C.Ip4, &Mode, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ (Mode.MaxPacketSize, 1480u);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (IpSec->Outstanding (), 0u);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A refused outbound datagram fails its Transmit and nothing leaves; a
// refused inbound one is dropped (no echo reply), also a security payload
// with the wrong SPI; nothing leaks either way.
TEST_F (Ip4IpSec, RefusedDatagramsFailTheirTransmitOrAreDropped) {
  ASSERT_EQ (IpSec->Install (), EFI_SUCCESS);
  ASSERT_EQ (Ip4IpSecWatch (), EFI_SUCCESS);
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);

  IpSec->Outbound = platform::IpSec2::Policy::Discard;
  size_t From = NicA->Sent.size ();
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_TRUE (Ping (C, 56, &Status).empty ());
  EXPECT_EQ (Status, EFI_ACCESS_DENIED);
  EXPECT_TRUE (SentByA (From).empty ());
  ASSERT_EQ (IpSec->Calls.size (), 1u);
  EXPECT_EQ (IpSec->Calls[0].Result, EFI_ACCESS_DENIED);

  IpSec->Outbound = platform::IpSec2::Policy::Bypass;
  IpSec->Inbound = platform::IpSec2::Policy::Discard;
  EXPECT_TRUE (Ping (C, 56, &Status).empty ());
  EXPECT_EQ (Status, EFI_SUCCESS);
  ASSERT_EQ (IpSec->Calls.size (), 3u);
  EXPECT_EQ (IpSec->Calls[2].Direction, EfiIPsecInBound);
  EXPECT_EQ (IpSec->Calls[2].Result, EFI_ACCESS_DENIED);

  // Plain datagrams where the policy wants security payloads: refused.
  IpSec->Outbound = platform::IpSec2::Policy::Bypass;
  IpSec->Inbound = platform::IpSec2::Policy::Transform;
  EXPECT_TRUE (Ping (C, 56).empty ());
  EXPECT_EQ (IpSec->Calls.back ().Result, EFI_ACCESS_DENIED);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (IpSec->Outstanding (), 0u);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A tunnelled echo (IP in IP) has its outer header taken off by the
// protocol; the inner datagram is checked and answered, and a tunnel
// around a bad inner header is dropped.
TEST_F (Ip4IpSec, ATunnelTakenOffLeavesTheInnerDatagramToAnswer) {
  IpSec->Inbound = platform::IpSec2::Policy::Tunnel;
  ASSERT_EQ (IpSec->Install (), EFI_SUCCESS);
  ASSERT_EQ (Ip4IpSecWatch (), EFI_SUCCESS);
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  int Received = 0;
  EFI_IP4_COMPLETION_TOKEN Rx{};
  Rx.Event = Event (&Received);
  ASSERT_EQ (C.Ip4->Receive (C.Ip4, &Rx), EFI_SUCCESS);

  auto SendTunnelled = [&] (const std::vector<uint8_t> &Inner) {
    ip4_test::Datagram Outer;
    Outer.Protocol = 4;
    Outer.Src = ip4_test::Ip (192, 0, 2, 1);
    Outer.Dst = ip4_test::Ip (192, 0, 2, 2);
    Outer.Payload = Inner;
    std::vector<uint8_t> Bytes = Outer.Bytes ();
    platform::Frame F (kMacB.begin (), kMacB.end ());
    F.insert (F.end (), kMacA.begin (), kMacA.end ());
    F.push_back (0x08);
    F.push_back (0x00);
    F.insert (F.end (), Bytes.begin (), Bytes.end ());
    ASSERT_TRUE (NicA->Wire->Send (F));
  };
  ip4_test::Datagram Inner;
  Inner.Protocol = 1;
  Inner.Src = ip4_test::Ip (192, 0, 2, 1);
  Inner.Dst = ip4_test::Ip (192, 0, 2, 2);
  Inner.Payload = ip4_test::EchoMessage (32);
  ip4_test::Datagram Broken = Inner;
  Broken.BadChecksum = true;
  SendTunnelled (Broken.Bytes ());
  for (int I = 0; I < 20; I++) Run (1);
  EXPECT_EQ (Received, 0) << "an inner header with a bad checksum is dropped";
  SendTunnelled (Inner.Bytes ());
  for (int I = 0; I < 100 && Received == 0; I++) Run (1);
  ASSERT_EQ (Received, 1);
  std::vector<uint8_t> Reply = ip4_test::ReceivedBytes (Rx.Packet.RxData);
  ASSERT_EQ (Reply.size (), 40u);
  EXPECT_EQ (Reply[0], 0);
  Bs->SignalEvent (Rx.Packet.RxData->RecycleSignal);
  Bs->CloseEvent (Rx.Event);
  DestroyChild (NicA, C);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (IpSec->Outstanding (), 0u);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}

// A receive token reposted from the completion that the destruction's
// cancel runs (a network driver's completion queues a deferred call, which
// the cancel dispatches while the instance still lives) is refused, not
// queued on an instance about to be freed.
struct REPOSTER {
  EFI_IP4_COMPLETION_TOKEN Token;
  EFI_IP4_PROTOCOL *Ip4;
  EFI_STATUS Reposted;
};

VOID EFIAPI RepostDeferred (VOID *Context) {
  auto *Held = (REPOSTER *) Context;
  Held->Reposted = Held->Ip4->Receive (Held->Ip4, &Held->Token);
}

VOID EFIAPI RepostOnCompletion (EFI_EVENT, VOID *Context) { QueueDeferredCall (TPL_CALLBACK, RepostDeferred, Context); }

TEST_F (Ip4Driver, AReceiveRepostedDuringDestructionIsRefused) {
  StartBoth ();
  EFI_IP4_CONFIG_DATA Config = IcmpConfig ();
  Child C = NewChild (NicA, &Config);
  REPOSTER Held{};
  Held.Ip4 = C.Ip4;
  Held.Reposted = EFI_SUCCESS;
  ASSERT_EQ (Bs->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RepostOnCompletion, &Held, &Held.Token.Event),
             EFI_SUCCESS);
  ASSERT_EQ (C.Ip4->Receive (C.Ip4, &Held.Token), EFI_SUCCESS);
  DestroyChild (NicA, C);
  EXPECT_EQ (Held.Token.Status, EFI_ABORTED);
  EXPECT_EQ (Held.Reposted, EFI_NOT_STARTED);
  Bs->CloseEvent (Held.Token.Event);
  Stop (NicA);
  Stop (NicB);
  EXPECT_EQ (netlib_test::LivePoolBlocks (), Baseline);
}
