// The host-socket TCP service without a peer: a configured child's device
// path node, byte for byte, and what is left on the handle afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/net/host_tcp.h"
#include "protocol/device_path.h"

namespace {

// Checks the device path that a TCP child carries on its handle through its life: absent before
// Configure, present while configured, and gone after a reset or after the child is destroyed.
// PathOf reads the raw bytes from the handle, and the test compares them with a hand-written IPv4
// node or with chosen offsets of an IPv6 one. No connection is made or awaited, so the fixture
// needs no network namespace and does not poll.
class HostTcpTest : public testing::Test {
 protected:
  void SetUp () override {
    dxe::Reset ();
    Fw = &dxe::Current ();
    Bs = &Fw->BootServices;
    Service = &platform::AddHostTcp (*Fw);
  }
  // Returns the first node and the four-byte end node after it, or an empty vector when the handle
  // has no path or is no longer valid. Only one node is measured, so a longer path would be cut
  // short.
  std::vector<uint8_t> PathOf (EFI_HANDLE Handle) {
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    if (Bs->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **) &Path) != EFI_SUCCESS) return {};
    const uint8_t *Bytes = (const uint8_t *) Path;
    // The node's length is little-endian in bytes 2 and 3 and includes its own header. For the
    // IPv4 node, 27 and 0 give 27, so 31 bytes are copied with the end node.
    size_t Length = Bytes[2] | Bytes[3] << 8;
    return std::vector<uint8_t> (Bytes, Bytes + Length + 4);
  }
  dxe::Firmware *Fw = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  platform::HostTcp *Service = nullptr;
};

TEST_F (HostTcpTest, ConfiguredChildrenCarryTheirIpNodeUntilReset) {
  EFI_HANDLE Child = nullptr;
  ASSERT_EQ (Service->Binding4.Interface.CreateChild (&Service->Binding4.Interface, &Child), EFI_SUCCESS);
  EFI_TCP4_PROTOCOL *Tcp = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Child, &gEfiTcp4ProtocolGuid, (VOID **) &Tcp), EFI_SUCCESS);
  EXPECT_TRUE (PathOf (Child).empty ()) << "no path before configuration";
  EFI_TCP4_CONFIG_DATA Config{};
  Config.AccessPoint.StationAddress = {{192, 0, 2, 9}};
  Config.AccessPoint.SubnetMask = {{255, 255, 255, 0}};
  // The two bytes of this port differ, so a swapped byte order would show: the node must hold
  // 0x34, 0x12. Likewise 3260 is 0x0CBC and is stored as 0xBC, 0x0C.
  Config.AccessPoint.StationPort = 0x1234;
  Config.AccessPoint.RemoteAddress = {{192, 0, 2, 1}};
  Config.AccessPoint.RemotePort = 3260;
  Config.AccessPoint.ActiveFlag = TRUE;
  ASSERT_EQ (Tcp->Configure (Tcp, &Config), EFI_SUCCESS);
  const std::vector<uint8_t> kIpv4 = {
    0x03, 0x0C, 27, 0,           // messaging, IPv4, 27 bytes
    192, 0, 2, 9, 192, 0, 2, 1,  // local, remote
    0x34, 0x12, 0xBC, 0x0C,      // ports 0x1234 and 3260
    6, 0,                        // TCP
    1,                           // a static address
    0, 0, 0, 0,                  // no gateway
    255, 255, 255, 0,            // subnet mask
    0x7F, 0xFF, 4, 0,            // end
  };
  EXPECT_EQ (PathOf (Child), kIpv4);
  // A null configuration resets the child but does not destroy it; it still counts in Children
  // until DestroyChild at the end.
  ASSERT_EQ (Tcp->Configure (Tcp, nullptr), EFI_SUCCESS);
  EXPECT_TRUE (PathOf (Child).empty ()) << "the path goes with the configuration";

  EFI_HANDLE Child6 = nullptr;
  ASSERT_EQ (Service->Binding6.Interface.CreateChild (&Service->Binding6.Interface, &Child6), EFI_SUCCESS);
  EFI_TCP6_PROTOCOL *Tcp6 = nullptr;
  ASSERT_EQ (Bs->HandleProtocol (Child6, &gEfiTcp6ProtocolGuid, (VOID **) &Tcp6), EFI_SUCCESS);
  EFI_TCP6_CONFIG_DATA Config6{};
  Config6.AccessPoint.RemoteAddress.Addr[0] = 0x20;
  Config6.AccessPoint.RemoteAddress.Addr[1] = 0x01;
  Config6.AccessPoint.RemotePort = 80;
  Config6.AccessPoint.ActiveFlag = TRUE;
  ASSERT_EQ (Tcp6->Configure (Tcp6, &Config6), EFI_SUCCESS);
  std::vector<uint8_t> Path6 = PathOf (Child6);
  // 64 is the 60-byte IPv6 node plus the 4-byte end node.
  ASSERT_EQ (Path6.size (), 64u);
  EXPECT_EQ (Path6[1], 0x0D);
  EXPECT_EQ (Path6[2], 60);
  // Offsets skip the 4-byte header: the local address fills 0 to 15, the remote address 16 to 31,
  // the local port 32 and 33, the remote port 34 and 35, and the protocol starts at 36. Port 80
  // fits in the low byte, which comes first.
  EXPECT_EQ (Path6[4 + 16], 0x20) << "the remote address";
  EXPECT_EQ (Path6[4 + 34], 80) << "the remote port";
  EXPECT_EQ (Path6[4 + 36], 6);
  // Destroying the child takes the handle with it, path and all.
  ASSERT_EQ (Service->Binding6.Interface.DestroyChild (&Service->Binding6.Interface, Child6), EFI_SUCCESS);
  // The handle is stale now, so the lookup fails and PathOf returns an empty vector instead of
  // reading freed memory.
  EXPECT_TRUE (PathOf (Child6).empty ());
  ASSERT_EQ (Service->Binding4.Interface.DestroyChild (&Service->Binding4.Interface, Child), EFI_SUCCESS);
  EXPECT_TRUE (Service->Children.empty ());
}

}  // namespace
