// The runner's PEI run end to end: the SEC maps the built volume, the
// dispatcher loads the test modules' images in dependency order, and the
// DXE IPL stand-in's HOB list comes out on standard output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// Erased flash is no volume: the SEC refuses it before the foundation
// starts, where the foundation would stop at its assertion.
TEST_F (RunnerPei, ErasedFlashAsTheBootVolumeIsRefusedByTheSec) {
  std::ofstream (Dir + "/blank.fv", std::ios::binary) << std::string (4096, '\xFF');
  EXPECT_EQ (Run ("--pei='" + Dir + "/blank.fv'"), 126) << Err << Debug;
  EXPECT_NE (Err.find ("the SEC refuses the boot volume"), std::string::npos) << Err;
  EXPECT_NE (Err.find ("no volume signature"), std::string::npos) << Err;
  EXPECT_EQ (Out, "");
}

uint32_t Get (const std::string &Bytes, size_t At, unsigned Width) {
  uint32_t Value = 0;
  for (unsigned Index = 0; Index < Width; ++Index) {
    Value |= uint32_t (uint8_t (Bytes[At + Index])) << (8 * Index);
  }
  return Value;
}

void Put (std::string &Bytes, size_t At, unsigned Width, uint64_t Value) {
  for (unsigned Index = 0; Index < Width; ++Index) {
    Bytes[At + Index] = static_cast<char> (Value >> (8 * Index));
  }
}

// Makes the volume header's checksum hold again after an edit.
void Reseal (std::string &Fv) {
  Put (Fv, 50, 2, 0);
  uint16_t Sum = 0;
  for (size_t At = 0; At < Get (Fv, 48, 2); At += 2) {
    Sum = static_cast<uint16_t> (Sum + Get (Fv, At, 2));
  }
  Put (Fv, 50, 2, static_cast<uint16_t> (0x10000 - Sum));
}

// The first file of the built volume: behind the extended header when
// there is one.
size_t FirstFile (const std::string &Fv) {
  size_t Ext = Get (Fv, 52, 2);
  size_t End = Ext != 0 ? Ext + Get (Fv, Ext + 16, 4) : Get (Fv, 48, 2);
  return (End + 7) & ~size_t (7);
}

TEST_F (RunnerPei, BrokenVolumesAreRefusedByTheSecWithWhatIsWrong) {
  const std::string Good = Slurp (PEITEST_FV);
  ASSERT_GT (Good.size (), 0x1000u);
  const size_t File = FirstFile (Good);
  struct Row {
    const char *Note;
    std::function<void (std::string &)> Edit;
    bool Resealed;
    const char *Message;
  } Rows[] = {
    {"zeros", [] (std::string &V) { V.assign (V.size (), '\0'); }, false, "no volume signature"},
    {"cut inside the header", [] (std::string &V) { V.resize (0x30); }, false, "too small for a volume header"},
    {"cut after the header", [] (std::string &V) { V.resize (V.size () / 2); }, false, "but the file holds"},
    {"larger than the SEC's slot", [] (std::string &V) { V.append (0x100000, '\xFF'); }, false, "slot holds"},
    {"a flipped header byte", [] (std::string &V) { V[44] ^= 0x10; }, false, "header checksum"},
    {"another file system", [] (std::string &V) { V[16] ^= 1; }, true, "neither FFS2 nor FFS3"},
    {"revision 1", [] (std::string &V) { V[55] = 1; }, true, "revision is 1"},
    {"an odd header length", [] (std::string &V) { Put (V, 48, 2, Get (V, 48, 2) + 1); }, false, "header length"},
    {"a block map short of the length", [] (std::string &V) { Put (V, 56, 4, Get (V, 56, 4) - 1); }, true,
     "block map covers"},
    {"an extended header past the end", [] (std::string &V) { Put (V, 52, 2, 0xFFF8); }, true, "extended header"},
    {"a file header checksum", [&] (std::string &V) { V[File + 16] ^= 1; }, false, "header checksum does not hold"},
    {"a file larger than the volume", [&] (std::string &V) { Put (V, File + 20, 3, 0xFFFFF0); }, false,
     "runs past the volume's end"},
    {"a file smaller than its header", [&] (std::string &V) { Put (V, File + 20, 3, 8); V[File + 16] = static_cast<char> (V[File + 16] + 0x10); },
     false, "less than its header"},
    {"a half-written file header", [&] (std::string &V) { V[File + 23] = static_cast<char> (~0x01); }, false,
     "never completed"},
    {"a section past its file", [&] (std::string &V) { Put (V, File + 24, 3, 0xFFFFF0); }, false,
     "runs past the file's end"},
    {"a section smaller than its header", [&] (std::string &V) { Put (V, File + 24, 3, 2); }, false,
     "less than its header"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Note);
    std::string Fv = Good;
    R.Edit (Fv);
    if (R.Resealed) {
      Reseal (Fv);
    }
    std::ofstream (Dir + "/bad.fv", std::ios::binary) << Fv;
    EXPECT_EQ (Run ("--pei='" + Dir + "/bad.fv'"), 126) << Err;
    EXPECT_NE (Err.find (R.Message), std::string::npos) << Err;
    EXPECT_EQ (Debug, "");  // the foundation never started
  }
}

// A volume sound in form whose hand-off module is marked deleted: the
// foundation runs, finds no DXE IPL and stops at its assertion; what it
// wrote to the debug port up to then is in the file.
TEST_F (RunnerPei, TheDebugPortKeepsWhatCameBeforeAnAssertion) {
  std::string Fv = Slurp (PEITEST_FV);
  size_t At = FirstFile (Fv);
  bool Found = false;
  while (At + 24 <= Fv.size () && !Found) {
    Found = Fv.compare (At, 16, std::string ("\x10\x5A\x7E\x2C\x83\x4D\x21\x4B\x9E\x6F\x13\xA8\xC4\x50\x7D\x04", 16)) == 0;
    if (!Found) {
      At = (At + Get (Fv, At + 20, 3) + 7) & ~size_t (7);
    }
  }
  ASSERT_TRUE (Found);
  Fv[At + 23] = static_cast<char> (Fv[At + 23] & ~0x10);  // erase polarity 1: the deleted bit set
  std::ofstream (Dir + "/nohandoff.fv", std::ios::binary) << Fv;
  EXPECT_EQ (Run ("--pei='" + Dir + "/nohandoff.fv'"), 134) << Err;
  EXPECT_NE (Err.find ("failed assertion"), std::string::npos) << Err;
  EXPECT_EQ (LoadOrder (Debug), "LWSW") << Debug;
}

// A debug-port file that stops taking bytes says so once.
TEST_F (RunnerPei, ADebugPortFileThatFillsUpIsReportedOnce) {
  std::string Command = "'" RUNNER "' --pei='" PEITEST_FV "' --debug-port=/dev/full </dev/null >/dev/null 2>'" + Dir +
                        "/stderr'";
  EXPECT_EQ (WEXITSTATUS (std::system (Command.c_str ())), 0);
  std::string Errors = Slurp (Dir + "/stderr");
  const std::string Message = "runner: writing '/dev/full': No space left on device; the rest is not written";
  EXPECT_NE (Errors.find (Message), std::string::npos) << Errors;
  EXPECT_EQ (Errors.find (Message), Errors.rfind (Message)) << Errors;
}

TEST_F (RunnerPei, HelpNamesThePeiRun) {
  EXPECT_EQ (Run ("--help"), 0);
  EXPECT_NE (Out.find ("--pei=VOLUME"), std::string::npos) << Out;
}

}  // namespace
