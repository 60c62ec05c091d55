// Times the Level2 file commands on the emulated file system (host
// directories on tmpfs served as volumes) against GNU cp and ls on the same
// tmpfs, each case three times interleaved, and prints the medians and the
// ratios.  LEVEL2_BENCH_SCALE divides every size (for a quick look).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "shell/commands/level2/level2_test.h"

namespace {

// Times the shell's cp and ls handlers against the GNU tools on the same tmpfs data. The test
// mounts two temporary directories as volumes, fills the first with source files, then runs each
// pair of commands in turn for three rounds, with Seconds timing a closure around each. Copies are
// deleted between rounds, and Report prints the median of each side and their ratio.
double Seconds (const std::function<void ()> &Work) {
  auto Start = std::chrono::steady_clock::now ();
  Work ();
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - Start).count ();
}

// A failing command is reported on stderr but does not stop the run, so its time still enters the
// results.
void Shell (const std::string &Command) {
  if (std::system (Command.c_str ()) != 0) {
    std::fprintf (stderr, "failed: %s\n", Command.c_str ());
  }
}

// Takes a copy, so sorting leaves the caller's order alone. Values must not be empty; three rounds
// give index 1, the middle one, and an even count would give the upper of the two middle values.
double Median (std::vector<double> Values) {
  std::sort (Values.begin (), Values.end ());
  return Values[Values.size () / 2];
}

class Level2Bench : public Level2Test {
 protected:
  // A tmpfs directory as a volume, mapped under Name.
  std::string MountShm (const std::u16string &Name) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char Template[] = "/dev/shm/level2_bench.XXXXXX";
    EXPECT_NE (mkdtemp (Template), nullptr);
    Dirs.push_back (Template);
    Volumes.push_back (std::make_unique<storage::Volume> (Template, (unsigned) Volumes.size ()));
    EXPECT_EQ (Volumes.back ()->Install (*Fw), EFI_SUCCESS);
    AddMap (Name, Volumes.back ()->DevicePath ());
    return Template;
  }
  void Report (const char *Name, std::vector<double> &Ours, std::vector<double> &Theirs, const char *Peer) {
    double A = Median (Ours), B = Median (Theirs);
    // Ours over theirs, so 3 s against 2 s prints 1.50 and a value above 1 means ours is slower.
    std::printf ("%-28s ours %8.3f s   %-10s %8.3f s   ratio %.2f\n", Name, A, Peer, B, A / B);
  }
};

TEST_F (Level2Bench, CopyAndListAgainstCoreutils) {
  const char *Scale = std::getenv ("LEVEL2_BENCH_SCALE");
  // Zero, negative or non-numeric text ends up as 1, which also avoids a division by zero. A scale
  // of 10 gives 26843545 bytes, 1000 tree files and 2000 listed files.
  const size_t Divide = Scale != nullptr ? std::max (1, std::atoi (Scale)) : 1;
  const size_t BigSize = (256u << 20) / Divide, TreeFiles = 10000 / Divide, ListFiles = 20000 / Divide;
  std::string From = MountShm (u"FS0:"), To = MountShm (u"FS1:");
  Enter (u"fs0:\\");
  // The sources: one large file, a tree of small files in 100 directories,
  // and the tree ls lists.
  Shell ("head -c " + std::to_string (BigSize) + " /dev/urandom > " + From + "/big.bin");
  Shell ("mkdir -p " + From + "/tree " + From + "/list");
  for (size_t Index = 0; Index < TreeFiles; Index++) {
    std::string Dir = From + "/tree/d" + std::to_string (Index % 100);
    // Fails harmlessly once the directory exists, from the 101st file on. File sizes run from 100
    // to 999 bytes.
    mkdir (Dir.c_str (), 0755);
    Write (Dir + "/f" + std::to_string (Index) + ".txt", std::string (100 + Index % 900, 'x'));
  }
  for (size_t Index = 0; Index < ListFiles; Index++) {
    std::string Dir = From + "/list/d" + std::to_string (Index % 200);
    mkdir (Dir.c_str (), 0755);
    Write (Dir + "/f" + std::to_string (Index) + ".txt", "x");
  }
  // A sibling of the second volume's directory, so GNU cp writes to the same tmpfs but outside the
  // volume.
  std::string Gnu = To + "_gnu";
  Shell ("mkdir -p " + Gnu);
  Dirs.push_back (Gnu);
  std::vector<double> CpBig, GnuBig, CpTree, GnuTree, LsOurs, LsGnu;
  for (int Round = 0; Round < 3; Round++) {
    CpBig.push_back (Seconds ([&] { EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-q", u"big.bin", u"fs1:\\"}), 0u); }));
    // The GNU times include starting a shell and the tool through std::system.
    GnuBig.push_back (Seconds ([&] { Shell ("cp " + From + "/big.bin " + Gnu + "/"); }));
    // Removed outside the timed closures, so that the next round creates the files again instead
    // of overwriting them.
    Shell ("rm -rf " + To + "/big.bin " + Gnu + "/big.bin");
    CpTree.push_back (Seconds ([&] { EXPECT_EQ (Run (CpCommandHandler, {u"cp", u"-r", u"-q", u"tree", u"fs1:\\"}), 0u); }));
    GnuTree.push_back (Seconds ([&] { Shell ("cp -r " + From + "/tree " + Gnu + "/"); }));
    Shell ("rm -rf " + To + "/tree " + Gnu + "/tree");
    LsOurs.push_back (Seconds ([&] { EXPECT_EQ (Run (LsCommandHandler, {u"ls", u"-r", u"list"}), 0u); }));
    LsGnu.push_back (Seconds ([&] { Shell ("ls -laR " + From + "/list > /dev/null"); }));
  }
  std::printf ("sizes: %zu bytes, %zu tree files, %zu listed files\n", BigSize, TreeFiles, ListFiles);
  Report ("cp of one large file", CpBig, GnuBig, "GNU cp");
  Report ("cp -r of a small-file tree", CpTree, GnuTree, "GNU cp -r");
  Report ("ls -r of a tree", LsOurs, LsGnu, "ls -laR");
}

}  // namespace
