// The configuration database across the runner's two phases: a PEI run of
// the test volume leaves Tokenseed's HOBs in a file, and a DXE run on that
// HOB list starts Tokenbase from the DXE volume and an application that
// reads the PEI tokens and its own by number.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Slurp (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

class RunnerPcd : public testing::Test {
 protected:
  std::string Dir, Out, Err;
  void SetUp () override {
    char Template[] = "/tmp/pcd-runner-XXXXXX";
    ASSERT_NE (mkdtemp (Template), nullptr);
    Dir = Template;
  }
  void TearDown () override { EXPECT_EQ (std::system (("rm -rf '" + Dir + "'").c_str ()), 0); }
  int Run (const std::string &Arguments) {
    std::string Command = "'" RUNNER "' " + Arguments + " </dev/null >'" + Dir + "/stdout' 2>'" + Dir + "/stderr'";
    int Status = std::system (Command.c_str ());
    Out = Slurp (Dir + "/stdout");
    Err = Slurp (Dir + "/stderr");
    return WIFEXITED (Status) ? WEXITSTATUS (Status) : -1;
  }
};

TEST_F (RunnerPcd, ADxeRunOnThePeiHobsServesThePeiTokensAndItsOwn) {
  ASSERT_EQ (Run ("--pei='" PEITEST_FV "' --hob-output='" + Dir + "/hobs'"), 0) << Err;
  EXPECT_NE (Out.find ("Guid EA296D92-0B69-423C-8C28-33B4E0A91268"), std::string::npos) << Out;
  ASSERT_EQ (Run ("--hob-list='" + Dir + "/hobs' --dxe-volume='" DXE_FV "' --vars='" + Dir + "/vars' --driver='" +
                  TOKENBASE_IMAGE + "' '" PCD_CHECK_IMAGE "'"),
             0)
      << Err << Out;
  EXPECT_NE (Out.find ("max cpus 64\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("pci64 size 0x800000000\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("setup width 800\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("timeout 3\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("set width Success, width 1024\n"), std::string::npos) << Out;
  EXPECT_NE (Out.find ("set timeout Success, timeout 9\n"), std::string::npos) << Out;
  // The time-out went to the "Timeout" variable, which the next run reads.
  ASSERT_EQ (Run ("--hob-list='" + Dir + "/hobs' --dxe-volume='" DXE_FV "' --vars='" + Dir + "/vars' --driver='" +
                  TOKENBASE_IMAGE + "' '" PCD_CHECK_IMAGE "'"),
             0)
      << Err << Out;
  EXPECT_NE (Out.find ("timeout 9\n"), std::string::npos) << Out;
}

TEST_F (RunnerPcd, RefusesAHobListOrVolumeItCannotRead) {
  EXPECT_EQ (Run ("--hob-list='" + Dir + "/absent' '" PCD_CHECK_IMAGE "'"), 125);
  EXPECT_NE (Err.find ("cannot read the HOB list"), std::string::npos) << Err;
  std::ofstream (Dir + "/junk") << "not a volume";
  EXPECT_EQ (Run ("--dxe-volume='" + Dir + "/junk' '" PCD_CHECK_IMAGE "'"), 125);
  EXPECT_NE (Err.find ("not a firmware volume"), std::string::npos) << Err;
}

}  // namespace
