// smbiosview in the Shell on the emulated machine, run by the runner in
// batch mode over the SMBIOS tables it serves from a QEMU capture (its
// default, an entry-point file with its table, a dmidecode dump), compared
// structure by structure with dmidecode's reading of the same bytes: the
// walk, -t, -h, -s and -b.  The runner announces each capture through both
// entry-point GUIDs, so every listing comes twice, once per entry point.
// Files that hold no table are refused with their reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/spawn.h"

namespace {

using e2e::Slurp;

std::vector<uint8_t> ReadBytes (const std::string &Path) {
  std::string Text = Slurp (Path);
  return std::vector<uint8_t> (Text.begin (), Text.end ());
}

void Put (std::vector<uint8_t> &Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t I = 0; I < Width; I++) Bytes[At + I] = (uint8_t) (Value >> (8 * I));
}

// Sets the checksum byte At so Bytes[From, To) sums to zero.
void Seal (std::vector<uint8_t> &Bytes, size_t At, size_t From, size_t To) {
  Bytes[At] = 0;
  uint8_t Sum = 0;
  for (size_t I = From; I < To; I++) Sum = (uint8_t) (Sum + Bytes[I]);
  Bytes[At] = (uint8_t) -Sum;
}

// Both sums of a 2.x entry point.
void Seal2 (std::vector<uint8_t> &Ep) {
  Seal (Ep, 0x15, 0x10, 0x1F);
  Seal (Ep, 4, 0, 0x1F);
}

// A structure as its header names it.
using Header = std::pair<unsigned, unsigned>;  // type, handle

std::vector<Header> Headers (const std::string &Text, const std::regex &Pattern, int TypeAt, int HandleAt) {
  std::vector<Header> Out;
  for (auto It = std::sregex_iterator (Text.begin (), Text.end (), Pattern); It != std::sregex_iterator (); ++It) {
    Out.emplace_back (std::stoul ((*It)[TypeAt]), std::stoul ((*It)[HandleAt], nullptr, 16));
  }
  return Out;
}

// The part of Text after "==== Name" up to the next marker.
std::string Section (const std::string &Text, const std::string &Name) {
  size_t At = Text.find ("==== " + Name + "\n");
  if (At == std::string::npos) return "";
  At += Name.size () + 6;
  size_t End = Text.find ("==== ", At);
  return Text.substr (At, End == std::string::npos ? std::string::npos : End - At);
}

class SmbiosviewRuns : public testing::Test {
 protected:
  std::string Dir, Volume;
  void SetUp () override {
    char Template[] = "/tmp/smbiosview-runs-XXXXXX";
    Dir = mkdtemp (Template);
    Volume = Dir + "/volume";
    mkdir (Volume.c_str (), 0755);
  }
  void TearDown () override {
    std::string Command = "rm -rf '" + Dir + "'";
    EXPECT_EQ (std::system (Command.c_str ()), 0);
  }
  // dmidecode's dump of a capture: the entry point, its table at 0x20.
  std::string Dump (const std::string &Name) {
    std::vector<uint8_t> Ep = ReadBytes (std::string (SMBIOS_FIXTURES) + "/" + Name + ".ep");
    std::vector<uint8_t> Table = ReadBytes (std::string (SMBIOS_FIXTURES) + "/" + Name + ".table");
    EXPECT_FALSE (Ep.empty ());
    std::vector<uint8_t> Out = Ep;
    if (Ep[0] == '_' && Ep[3] == '3') {
      Put (Out, 16, 0x20, 8);
      Seal (Out, 5, 0, Out.size ());
    } else {
      Put (Out, 24, 0x20, 4);
      Seal2 (Out);
    }
    Out.resize (0x20, 0);
    Out.insert (Out.end (), Table.begin (), Table.end ());
    std::string Path = Dir + "/" + Name + ".dump";
    std::ofstream (Path, std::ios::binary).write ((const char *) Out.data (), (std::streamsize) Out.size ());
    return Path;
  }
  std::string Dmidecode (const std::string &Arguments) {
    std::string Command = "dmidecode " + Arguments + " > '" + Dir + "/peer' 2>&1";
    EXPECT_EQ (std::system (Command.c_str ()), 0) << Slurp (Dir + "/peer");
    return Slurp (Dir + "/peer");
  }
  // Runs the shell with Script as its start file; Options go to the runner.
  e2e::SpawnResult Shell (std::vector<std::string> Options, const std::string &Script, const std::string &Keys = "") {
    std::ofstream (Volume + "/t.nsh", std::ios::binary) << Script;
    std::ofstream (Dir + "/keys", std::ios::binary) << Keys;
    std::vector<std::string> Command = {RUNNER, "--fs", Volume, "--keys", Dir + "/keys"};
    Command.insert (Command.end (), Options.begin (), Options.end ());
    Command.insert (Command.end (), {SHELL_IMAGE, "-nomap", "-noversion", "-nointerrupt", "-exit", "fs0:\\t.nsh"});
    e2e::SpawnResult R = e2e::Spawn (Command, Dir);
    EXPECT_EQ (R.Err.find ("pool block(s)"), std::string::npos) << R.Err;
    return R;
  }
};

const std::regex kPeerHead ("Handle 0x([0-9A-F]{4}), DMI type ([0-9]+),");
const std::regex kOurHead ("Type=([0-9]+), Handle=0x([0-9A-F]+)");
const std::regex kOurStat ("Index=[0-9]+   Type=([0-9]+)   Handle=0x([0-9A-F]+)");

std::vector<Header> Twice (const std::vector<Header> &Once) {
  std::vector<Header> Out = Once;
  Out.insert (Out.end (), Once.begin (), Once.end ());
  return Out;
}

TEST_F (SmbiosviewRuns, EveryListingMatchesDmidecodeOverEachWayOfGivingTheTables) {
  struct Row {
    const char *Capture;
    std::string Option;  // empty: the runner's default
  } Rows[] = {
    {"q35-ep32", ""},
    {"q35-ep64", std::string ("--smbios=") + SMBIOS_FIXTURES + "/q35-ep64.ep"},
    {"pc-crafted", "dump"},
  };
  const std::string Script =
      "@echo ==== all\r\n@smbiosview\r\n"
      "@echo ==== type1\r\n@smbiosview -t 1\r\n"
      "@echo ==== handle\r\n@smbiosview -h 0x100\r\n"
      "@echo ==== stats\r\n@smbiosview -s\r\n"
      "@echo ==== end\r\n";
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Capture);
    std::string DumpPath = Dump (R.Capture);
    std::string Option = R.Option == "dump" ? "--smbios=" + DumpPath : R.Option;
    std::string Plain = Dmidecode ("--from-dump '" + DumpPath + "'");
    std::vector<Header> Peer;
    for (const Header &H : Headers (Plain, kPeerHead, 2, 1)) Peer.push_back (H);
    ASSERT_GT (Peer.size (), 5u) << Plain;
    std::vector<Header> PeerType1, PeerHandle;
    for (const Header &H : Peer) {
      if (H.first == 1) PeerType1.push_back (H);
      if (H.second == 0x100) PeerHandle.push_back (H);
    }
    ASSERT_EQ (PeerHandle.size (), 1u);

    e2e::SpawnResult Run = Shell (Option.empty () ? std::vector<std::string>{} : std::vector<std::string>{Option}, Script);
    ASSERT_EQ (Run.Exit, 0) << Run.Out << Run.Err;
    EXPECT_EQ (Headers (Section (Run.Out, "all"), kOurHead, 1, 2), Twice (Peer)) << Run.Out;
    EXPECT_EQ (Headers (Section (Run.Out, "type1"), kOurHead, 1, 2), Twice (PeerType1));
    EXPECT_EQ (Headers (Section (Run.Out, "handle"), kOurHead, 1, 2), Twice (PeerHandle));
    EXPECT_EQ (Headers (Section (Run.Out, "stats"), kOurStat, 1, 2), Twice (Peer));

    // System information's strings as dmidecode reads them.
    std::string Type1 = Section (Run.Out, "type1");
    const std::string PeerType1Text = Dmidecode ("-t 1 --from-dump '" + DumpPath + "'");
    for (const char *Field : {"Manufacturer", "Version", "Serial Number"}) {
      std::smatch Mine, Theirs;
      std::string Name = Field;
      ASSERT_TRUE (std::regex_search (PeerType1Text, Theirs, std::regex ("\t" + Name + ": ([^\n]*)"))) << Field;
      std::string Ours = Name == "Serial Number" ? "SerialNumber" : Name;
      std::string Fields = Type1.substr (Type1.find ("Structure Type: System Information"));
      ASSERT_TRUE (std::regex_search (Fields, Mine, std::regex ("\n" + Ours + ": ([^\r\n]*)"))) << Field << Type1;
      std::string Expected = Theirs[1].str () == "Not Specified" ? "" : Theirs[1].str ();
      EXPECT_EQ (Mine[1].str (), Expected) << Field;
    }
    // The version each entry point gives, as dmidecode reads it.
    std::smatch Version;
    ASSERT_TRUE (std::regex_search (Plain, Version, std::regex ("SMBIOS ([0-9]+)\\.([0-9]+)")));
    std::string Stats = Section (Run.Out, "stats");
    std::string Line = "Version:              " + Version[1].str () + "." + Version[2].str () + "\n";
    size_t First = Stats.find (Line);
    EXPECT_NE (First, std::string::npos) << Stats;
    EXPECT_NE (Stats.find (Line, First + 1), std::string::npos) << Stats;
    // The 2.x entry point (captured or made from the 3.x one) counts them all.
    EXPECT_NE (Stats.find ("Number of Structures: " + std::to_string (Peer.size ()) + "\n"), std::string::npos)
        << Stats;
  }
}

TEST_F (SmbiosviewRuns, PageBreakStopsEachScreenAndQEndsTheListing) {
  std::string DumpPath = Dump ("q35-ep32");
  std::vector<Header> Peer = Headers (Dmidecode ("--from-dump '" + DumpPath + "'"), kPeerHead, 2, 1);
  const std::string Script = "@smbiosview -b\r\n@echo ==== after\r\n";
  // Enter at every prompt: the whole listing, a screen (25 rows less the
  // prompt's) at a time.
  e2e::SpawnResult Run = Shell ({}, Script, std::string (200, '\r'));
  ASSERT_EQ (Run.Exit, 0) << Run.Out << Run.Err;
  EXPECT_EQ (Headers (Run.Out, kOurHead, 1, 2), Twice (Peer));
  EXPECT_NE (Run.Out.find ("==== after"), std::string::npos);
  const std::string Prompt = "Press ENTER to continue or 'Q' break:";
  size_t Prompts = 0, Rows = 0;
  std::istringstream In (Run.Out);
  for (std::string Line; std::getline (In, Line);) {
    Rows++;
    if (Line.rfind (Prompt, 0) == 0) {
      EXPECT_LE (Rows, 25u) << "prompt " << Prompts;
      Prompts++;
      Rows = 0;
    }
  }
  EXPECT_GT (Prompts, 10u);
  // Q at the first prompt: nothing more of the listing, nor of the script.
  Run = Shell ({}, Script, "q");
  ASSERT_EQ (Run.Exit, 0) << Run.Out << Run.Err;
  size_t At = Run.Out.find (Prompt + "q");
  ASSERT_NE (At, std::string::npos) << Run.Out;
  EXPECT_EQ (Run.Out.find ("Type=", At), std::string::npos) << Run.Out;
  EXPECT_EQ (Run.Out.find ("==== after"), std::string::npos) << Run.Out;
}

TEST_F (SmbiosviewRuns, FilesHoldingNoTableAreRefusedWithTheirReason) {
  std::string Fixtures = SMBIOS_FIXTURES;
  std::vector<uint8_t> Ep = ReadBytes (Fixtures + "/q35-ep32.ep");
  std::vector<uint8_t> BadSum = Ep;
  BadSum[4]++;
  std::vector<uint8_t> Long = ReadBytes (Dump ("q35-ep32"));
  std::vector<uint8_t> Short (Long.begin (), Long.end () - 10);
  std::vector<uint8_t> Outside = Long;
  Put (Outside, 24, 0x10000, 4);
  Seal2 (Outside);
  struct Row {
    const char *Name;
    std::vector<uint8_t> Bytes;
    const char *Reason;
  } Rows[] = {
    {"text.ep", {'h', 'e', 'l', 'l', 'o', '\n'}, "no \"_SM_\" or \"_SM3_\" entry point"},
    {"empty.dump", {}, "no \"_SM_\" or \"_SM3_\" entry point"},
    {"badsum.dump", BadSum, "checksum is wrong"},
    {"alone.ep", Ep, "alone.table cannot be read"},
    {"short.dump", Short, "bytes where the entry point gives 552"},
    {"outside.dump", Outside, "its table is not inside the file"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE (R.Name);
    std::string Path = Dir + "/" + R.Name;
    std::ofstream (Path, std::ios::binary).write ((const char *) R.Bytes.data (), (std::streamsize) R.Bytes.size ());
    e2e::SpawnResult Run = e2e::Spawn ({RUNNER, "--smbios=" + Path, SHELL_IMAGE}, Dir);
    EXPECT_EQ (Run.Exit, 125) << Run.Err;
    EXPECT_NE (Run.Err.find ("runner: --smbios: " + Path + " holds no SMBIOS table: "), std::string::npos) << Run.Err;
    EXPECT_NE (Run.Err.find (R.Reason), std::string::npos) << Run.Err;
  }
  e2e::SpawnResult Run = e2e::Spawn ({RUNNER, "--smbios=" + Dir + "/missing.ep", SHELL_IMAGE}, Dir);
  EXPECT_EQ (Run.Exit, 125);
  EXPECT_NE (Run.Err.find ("does not exist"), std::string::npos) << Run.Err;
  Run = e2e::Spawn ({RUNNER, "--smbios=" + Dir, SHELL_IMAGE}, Dir);
  EXPECT_EQ (Run.Exit, 125);
  EXPECT_NE (Run.Err.find ("is a directory"), std::string::npos) << Run.Err;
  // none: the shell finds no table.
  std::ofstream (Volume + "/t.nsh", std::ios::binary) << "@smbiosview\r\n";
  Run = Shell ({"--smbios=none"}, "@smbiosview\r\n");
  EXPECT_NE (Run.Out.find ("Cannot get SMBIOS Table"), std::string::npos) << Run.Out;
  // A PEI run has no DXE side to give the tables to.
  Run = e2e::Spawn ({RUNNER, "--pei=" + Dir + "/x.fv", "--smbios=none"}, Dir);
  EXPECT_EQ (Run.Exit, 125);
  EXPECT_NE (Run.Err.find ("--smbios"), std::string::npos) << Run.Err;
}

}  // namespace
