// The runner's PEI run end to end: the SEC maps the built volume, the
// dispatcher loads the test modules' images in dependency order, and the
// DXE IPL stand-in's HOB list comes out on standard output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Slurp (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

class RunnerPei : public testing::Test {
 protected:
  std::string Dir, Out, Err, Debug;
  void SetUp () override {
    char Template[] = "/tmp/pei-runner-XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
  }
  void TearDown () override { EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0); }
  // The runner's exit status for Arguments; Out, Err and Debug get its
  // standard output, standard error and debug port.
  int Run (const std::string &Arguments) {
    std::string Command = "'" RUNNER "' --debug-port='" + Dir + "/debug' " + Arguments + " </dev/null >'" + Dir +
                          "/stdout' 2>'" + Dir + "/stderr'";
    int Status = std::system (Command.c_str ());
    Out = Slurp (Dir + "/stdout");
    Err = Slurp (Dir + "/stderr");
    Debug = Slurp (Dir + "/debug");
    return WIFEXITED (Status) ? WEXITSTATUS (Status) : -1;
  }
};

// The test modules' file names by letter, as the debug port prints them.
constexpr std::pair<const char *, char> kModules[] = {
    {"2C7E5A10-4D83-4B21-9E6F-13A8C4507D01", 'L'},  // Lantern: installs the PPI the others wait for
    {"2C7E5A10-4D83-4B21-9E6F-13A8C4507D02", 'S'},  // Seedbed: installs memory
    {"2C7E5A10-4D83-4B21-9E6F-13A8C4507D03", 'W'},  // Wick: registers for shadow
    {"2C7E5A10-4D83-4B21-9E6F-13A8C4507D04", 'H'},  // Handoff: the DXE IPL
};

std::string LoadOrder (const std::string &Port) {
  const std::string Line = "Loading PEIM ";
  std::string Order;
  for (size_t At = Port.find (Line); At != std::string::npos; At = Port.find (Line, At + 1)) {
    for (const auto &[Name, Letter] : kModules) {
      if (Port.compare (At + Line.size (), 36, Name) == 0) Order += Letter;
    }
  }
  return Order;
}

TEST_F (RunnerPei, DispatchesTheVolumesModulesInDependencyOrderToTheDxeIpl) {
  ASSERT_EQ (Run ("--pei='" PEITEST_FV "'"), 0) << Err << Debug;
  // Volume order is W S L H: Lantern first, Wick and Seedbed on the next
  // pass, Wick again from memory, then the hand-off waiting for that.
  EXPECT_EQ (LoadOrder (Debug), "LWSWH") << Debug;
  EXPECT_NE (Debug.find ("Found 0x5 PEI FFS files in the 0th FV"), std::string::npos) << Debug;
  // The stand-in's HOB list: the hand-off table over Seedbed's memory, its
  // resource descriptor, and the end.
  EXPECT_NE (Out.find ("Handoff version 9 boot mode 0x00 memory 0x01500000-0x05500000"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("Resource type 0 attributes 0x3C07 0x01500000-0x05500000"), std::string::npos) << Out;
  EXPECT_NE (Out.find (" End\n"), std::string::npos) << Out;
}

TEST_F (RunnerPei, AVolumeThatCannotBeReadIsALoadFailure) {
  EXPECT_EQ (Run ("--pei='" + Dir + "/absent.fv'"), 126);
  EXPECT_NE (Err.find ("cannot read the volume"), std::string::npos) << Err;
}

// Erased flash is no volume: the foundation stops at its assertion on the
// boot volume, and the runner reports it as one.
TEST_F (RunnerPei, ErasedFlashAsTheBootVolumeStopsTheRunAtAnAssertion) {
  std::ofstream (Dir + "/blank.fv", std::ios::binary) << std::string (4096, '\xFF');
  EXPECT_EQ (Run ("--pei='" + Dir + "/blank.fv'"), 134) << Err << Debug;
  EXPECT_NE (Err.find ("failed assertion"), std::string::npos) << Err;
  EXPECT_EQ (Out, "");
}

TEST_F (RunnerPei, HelpNamesThePeiRun) {
  EXPECT_EQ (Run ("--help"), 0);
  EXPECT_NE (Out.find ("--pei=VOLUME"), std::string::npos) << Out;
}

}  // namespace
