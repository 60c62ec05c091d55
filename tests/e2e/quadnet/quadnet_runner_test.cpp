// Quadnet started by the runner's DXE side on emulated adapters: the driver
// binds to each one, the probe sees an IPv4 service per adapter, a static
// address set in one run comes back from the stored variable in the next,
// and a child on the default address is configured with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/spawn.h"

namespace {

class QuadnetRunner : public testing::Test {
 protected:
  std::string Dir;
  void SetUp () override {
    char Template[] = "/tmp/quadnet-runner-XXXXXX";
    Dir = mkdtemp (Template);
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  int Run (std::vector<std::string> Arguments, std::string &Out, std::string &Err) {
    Arguments.insert (Arguments.begin (), RUNNER);
    int Status = e2e::Spawn (Arguments, Dir + "/stdout", Dir + "/stderr");
    EXPECT_NE (Status, -1) << "the runner did not start";
    Out = e2e::Slurp (Dir + "/stdout");
    Err = e2e::Slurp (Dir + "/stderr");
    return Status;
  }
  static bool Has (const std::string &Text, const std::string &Part) { return Text.find (Part) != std::string::npos; }
};

TEST_F (QuadnetRunner, TheDriverBindsToEachAdapterAndKeepsItsAddressAcrossRuns) {
  std::string Out, Err;
  std::string Vars = Dir + "/vars";
  ASSERT_EQ (Run ({"--nic", "--nic", "--vars", Vars, "--driver", QUADNET_IMAGE, PROBE_IMAGE, "set"}, Out, Err), 0)
    << Out << Err;
  EXPECT_TRUE (Has (Out, "ip4 services: 2")) << Out;
  EXPECT_TRUE (Has (Out, "eth0: mac 02:00:5E:00:00:01, address 192.0.2.2, mask 255.255.255.0, routes 2")) << Out;
  EXPECT_TRUE (Has (Out, "eth1: mac 02:00:5E:00:00:02, address 192.0.2.2, mask 255.255.255.0, routes 2")) << Out;
  EXPECT_TRUE (Has (Out, "policy: static")) << Out;
  EXPECT_TRUE (Has (Out, "child: configure Success, started 1, configured 1, mtu 1480, 192.0.2.2, routes 2")) << Out;

  // The next boot: the driver applies what it stored.
  ASSERT_EQ (Run ({"--nic", "--vars", Vars, "--driver", QUADNET_IMAGE, PROBE_IMAGE}, Out, Err), 0) << Out << Err;
  EXPECT_TRUE (Has (Out, "ip4 services: 1")) << Out;
  EXPECT_FALSE (Has (Out, "set:")) << Out;
  EXPECT_TRUE (Has (Out, "eth0: mac 02:00:5E:00:00:01, address 192.0.2.2, mask 255.255.255.0, routes 2")) << Out;
  EXPECT_TRUE (Has (Out, "child: configure Success, started 1, configured 1, mtu 1480, 192.0.2.2, routes 2")) << Out;
}

TEST_F (QuadnetRunner, WithoutAnAdapterThereIsNoServiceAndNicIsRefusedWithPei) {
  std::string Out, Err;
  EXPECT_EQ (Run ({"--driver", QUADNET_IMAGE, PROBE_IMAGE}, Out, Err), 14) << Out << Err;
  EXPECT_TRUE (Has (Out, "ip4 services: none")) << Out;
  EXPECT_EQ (Run ({"--pei", "/dev/null", "--nic"}, Out, Err), 125);
  EXPECT_TRUE (Has (Err, "--nic")) << Err;
  std::vector<std::string> Nine = {"--nic", "--nic", "--nic", "--nic", "--nic", "--nic", "--nic", "--nic", "--nic"};
  Nine.push_back (PROBE_IMAGE);
  EXPECT_EQ (Run (Nine, Out, Err), 125);
  EXPECT_TRUE (Has (Err, "at most 8")) << Err;
}

}  // namespace
