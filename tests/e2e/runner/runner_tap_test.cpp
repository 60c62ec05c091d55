// The runner's --tap on a real TAP device: in a network namespace of the
// test's own, the runner attaches the device, the Shell stores a static
// IPv4 configuration for the adapter's MAC, connects the IPv4 driver to the
// adapter and waits; meanwhile Linux resolves the driver's address by ARP
// (arping) and pings it through the TAP device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "net/ip/ip4/ip4_stored_config.h"
#include "platform/net/test_namespace.h"
#include "tests/e2e/spawn.h"

namespace {

std::string Output (const std::string &Command) { return platform::CommandOutput (Command); }

// The stored configuration the driver reads at start: static policy and
// 198.51.100.2/24, as its own builder writes it.
std::string StoredConfigHex () {
  const UINT8 Policy[4] = {0, 0, 0, 0};
  const UINT8 Manual[8] = {198, 51, 100, 2, 255, 255, 255, 0};
  IP4_STORED_ITEM Items[IP4_CONFIG2_ITEM_COUNT] = {};
  Items[IP4_CONFIG2_ITEM_POLICY] = {TRUE, sizeof (Policy), Policy};
  Items[IP4_CONFIG2_ITEM_MANUAL_ADDRESS] = {TRUE, sizeof (Manual), Manual};
  UINT8 Buffer[128];
  UINTN Size = sizeof (Buffer);
  if (Ip4StoredConfigBuild (Items, Buffer, &Size) != EFI_SUCCESS) return "";
  std::string Hex;
  for (UINTN I = 0; I < Size; I++) {
    char Pair[3];
    std::snprintf (Pair, sizeof (Pair), "%02X", Buffer[I]);
    Hex += Pair;
  }
  return Hex;
}

TEST (RunnerTap, LinuxArpsAndPingsTheIpv4DriverOnTheAttachedDevice) {
  std::string Why;
  if (!platform::EnterTestNamespace (&Why)) {
    GTEST_SKIP () << "network namespace tests need root: " << Why;
  }
  for (const char *Tool : {"ping", "arping"}) {
    ASSERT_EQ (std::system ((std::string ("command -v ") + Tool + " >/dev/null").c_str ()), 0)
      << Tool << " is missing (scripts/deps.sh installs it)";
  }
  ASSERT_EQ (std::system ("ip tuntap add rtap0 mode tap && ip link set rtap0 up"
                          " && ip addr add 198.51.100.1/24 dev rtap0"),
             0);
  char Template[] = "/tmp/runner-tap-XXXXXX";
  std::string Dir = mkdtemp (Template);
  ASSERT_EQ (std::system (("mkdir '" + Dir + "/volume'").c_str ()), 0);
  std::string Hex = StoredConfigHex ();
  ASSERT_FALSE (Hex.empty ());
  // The driver names its variable by the adapter's MAC, the runner's
  // default 02:00:5e:10:00:01.
  std::ofstream (Dir + "/volume/tap.nsh", std::ios::binary)
    << "setvar 02005E100001 -guid 5B446ED1-E30B-4FAA-871A-3654ECA36080 -bs -nv =H" << Hex << "\r\n"
    << "connect -r\r\n"
    << "stall 12000000\r\n";
  auto Run = std::async (std::launch::async, [&] {
    return e2e::Spawn ({RUNNER, "--real-time", "--fs", Dir + "/volume", "--tap=rtap0", "--driver", QUADNET_IMAGE,
                        SHELL_IMAGE, "-nomap", "-noversion", "-nointerrupt", "-exit", "fs0:\\tap.nsh"},
                       Dir);
  });
  // The driver answers once the Shell has connected it: try for a while.
  std::string Arping;
  bool Resolved = false;
  for (int Try = 0; Try < 20 && !Resolved; Try++) {
    Arping = Output ("arping -c 1 -w 1 -I rtap0 198.51.100.2 2>&1");
    Resolved = Arping.find ("[02:00:5E:10:00:01]") != std::string::npos;
    if (Run.wait_for (std::chrono::seconds (0)) == std::future_status::ready) break;
  }
  EXPECT_TRUE (Resolved) << Arping;
  std::string Ping = Output ("ping -c 2 -i 0.2 -W 2 198.51.100.2 2>&1");
  EXPECT_NE (Ping.find ("2 received"), std::string::npos) << Ping;
  e2e::SpawnResult R = Run.get ();
  EXPECT_EQ (R.Exit, 0) << R.Out << R.Err;
  EXPECT_EQ (R.Err.find ("cannot attach"), std::string::npos) << R.Err;
  std::system (("rm -rf '" + Dir + "'").c_str ());
}

}  // namespace
