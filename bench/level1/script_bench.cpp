// Whole runs of the Shell image through the runner against Debian's dash
// and coreutils doing the same work, on a tmpfs folder:
//   - a script loop, "for %a run (1 20000)" whose body sets a variable and
//     tests it with if, echo off, against the same loop in dash;
//   - type of a 4 MiB ASCII file into NUL against cat into /dev/null, and
//     of a 4 MiB UTF-16 file against iconv's conversion into /dev/null,
//     each file named 8 times in one run.
// Each case is one process run per repetition, the repetitions of all cases
// interleaved in a shuffled order.  Besides the whole runs, a run of an
// empty script (and of /bin/true) gives each side's start-up, so the work
// alone can be compared too.  Prints each case's minimum and median and
// time(ours) / time(theirs) of the medians with the spread from the
// quartiles (ours' lower quartile over theirs' upper one, and the other way
// round), and of the minimums.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "tests/e2e/spawn.h"

namespace {

constexpr int kIterations = 20000;
constexpr size_t kFileSize = 4u << 20;
// Each typing run reads its file this many times, so that the work and not
// the two sides' start-up decides.
constexpr int kTypeRounds = 8;

// The name Name written Count times, separated by blanks.
std::string Repeated (const std::string &Name, int Count) {
  std::string Text;
  for (int Index = 0; Index < Count; Index++) {
    Text += (Index == 0 ? "" : " ") + Name;
  }
  return Text;
}

std::string gDir;

// Runs Command with no input and standard output into OutPath; its exit
// status.
int Spawn (const std::vector<std::string> &Command, const std::string &OutPath = "/dev/null") {
  return e2e::Spawn (Command, OutPath, "/dev/null");
}

// The runner starting the shell on fs0:\Script.
std::vector<std::string> Shell (const std::string &Script) {
  return {RUNNER,  "--fs",     gDir + "/volume", "--vars",      gDir + "/vars.bin", "--keys",
          gDir + "/keys", gDir + "/volume/Shell.efi", "-nomap", "-noversion", "-nointerrupt", "-exit",
          "fs0:\\" + Script};
}

void Write (const std::string &Path, const std::string &Bytes) { std::ofstream (Path, std::ios::binary) << Bytes; }

std::string Read (const std::string &Path) {
  std::ifstream In (Path, std::ios::binary);
  return std::string ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
}

// The folder: the shell image, the scripts, the two files.
bool Prepare () {
  char Template[] = "/dev/shm/script_bench.XXXXXX";
  if (mkdtemp (Template) == nullptr) {
    return false;
  }
  gDir = Template;
  std::string Volume = gDir + "/volume";
  if (std::system (("mkdir '" + Volume + "' && cp '" SHELL_IMAGE "' '" + Volume + "/Shell.efi'").c_str ()) != 0) {
    return false;
  }
  Write (gDir + "/keys", "");
  Write (Volume + "/loop.nsh", "@echo -off\r\n"
                               "for %a run (1 " + std::to_string (kIterations) + ")\r\n"
                               "  set -v v %a\r\n"
                               "  if %v% == %a then\r\n"
                               "  endif\r\n"
                               "endfor\r\n");
  Write (Volume + "/check.nsh", "@loop.nsh\r\n@echo %v%\r\n");
  Write (Volume + "/empty.nsh", "@echo -off\r\n");
  Write (Volume + "/type.nsh", "@fs0:\r\n@type " + Repeated ("big.txt", kTypeRounds) + " > NUL\r\n");
  Write (Volume + "/typeu.nsh", "@fs0:\r\n@type " + Repeated ("wide.txt", kTypeRounds) + " > NUL\r\n");
  Write (gDir + "/loop.sh", "i=1\n"
                            "while [ $i -le " + std::to_string (kIterations) + " ]; do\n"
                            "  v=$i\n"
                            "  if [ \"$v\" = \"$i\" ]; then :; fi\n"
                            "  i=$((i + 1))\n"
                            "done\n");
  // Lines of 75 printable characters and a CR LF; the UTF-16 file holds the
  // same text after its byte-order mark.
  std::string Ascii, Wide = "\xFF\xFE";
  for (size_t Index = 0; Ascii.size () < kFileSize; Index++) {
    Ascii.push_back (Index % 77 == 75 ? '\r' : Index % 77 == 76 ? '\n' : (char) ('!' + Index % 90));
  }
  for (size_t Index = 0; Wide.size () < kFileSize; Index++) {
    Wide.push_back (Ascii[Index]);
    Wide.push_back (0);
  }
  Write (Volume + "/big.txt", Ascii);
  Write (Volume + "/wide.txt", Wide);
  // The work is really done: the loop leaves the last value behind, and
  // both sides end well.
  std::string Out = gDir + "/check.out";
  if (Spawn (Shell ("check.nsh"), Out) != 0 || Read (Out).find (std::to_string (kIterations) + "\n") == std::string::npos) {
    std::fprintf (stderr, "the shell's loop did not run to its end: %s\n", Read (Out).c_str ());
    return false;
  }
  // type writes every character of both files once (as UCS-2 after its
  // mark, the lines already end in CR LF) and a line end after each.
  Write (Volume + "/checktype.nsh", "@fs0:\r\n@type big.txt > typed.txt\r\n@type wide.txt > typedu.txt\r\n");
  if (Spawn (Shell ("checktype.nsh")) != 0 || Read (Volume + "/typed.txt").size () != 2 + 2 * (Ascii.size () + 2) ||
      Read (Volume + "/typedu.txt").size () != 2 + (Wide.size () - 2) + 4) {
    std::fprintf (stderr, "type did not write the files whole\n");
    return false;
  }
  return Spawn ({DASH, gDir + "/loop.sh"}) == 0 && Spawn (Shell ("type.nsh")) == 0 && Spawn (Shell ("typeu.nsh")) == 0;
}

void Run (benchmark::State &State, std::vector<std::string> Command) {
  for (auto _ : State) {
    if (Spawn (Command) != 0) {
      State.SkipWithError ("the command failed");
      return;
    }
  }
}

void Register (const char *Name, std::vector<std::string> Command) {
  benchmark::RegisterBenchmark (Name, Run, Command)->Iterations (1)->UseRealTime ()->Unit (benchmark::kMillisecond);
}

double Quantile (std::vector<double> Values, double Q) {
  std::sort (Values.begin (), Values.end ());
  double At = Q * (double) (Values.size () - 1);
  size_t Below = (size_t) At;
  if (Below + 1 >= Values.size ()) {
    return Values.back ();
  }
  return Values[Below] + (At - (double) Below) * (Values[Below + 1] - Values[Below]);
}

// The repetitions of the case Name (the library adds the run's settings
// to the name).
const std::vector<double> *Samples (const RatioReporter &R, const std::string &Name) {
  for (const auto &[Key, Values] : R.Samples) {
    if (Key == Name || Key.rfind (Name + "/", 0) == 0) {
      return Values.empty () ? nullptr : &Values;
    }
  }
  return nullptr;
}

// One pair: both sides' minimum and median, time(ours) / time(theirs) of
// the medians with its spread and of the minimums; with the start-up runs
// given, the same for the work alone.
void Print (const RatioReporter &R, const char *Label, const std::string &Ours, const std::string &Theirs,
            const std::string &OursStart, const std::string &TheirsStart) {
  const std::vector<double> *A = Samples (R, Ours), *B = Samples (R, Theirs);
  if (A == nullptr || B == nullptr) {
    return;
  }
  const std::vector<double> &O = *A, &T = *B;
  double OMin = Quantile (O, 0), TMin = Quantile (T, 0), OMed = Quantile (O, 0.5), TMed = Quantile (T, 0.5);
  std::printf ("%s\n  ours   min %9.2f ms  median %9.2f ms\n  theirs min %9.2f ms  median %9.2f ms\n", Label, OMin,
               OMed, TMin, TMed);
  std::printf ("  time(ours)/time(theirs): median %.2f [%.2f, %.2f], minimum %.2f\n", OMed / TMed,
               Quantile (O, 0.25) / Quantile (T, 0.75), Quantile (O, 0.75) / Quantile (T, 0.25), OMin / TMin);
  const std::vector<double> *S = Samples (R, OursStart), *U = Samples (R, TheirsStart);
  if (S != nullptr && U != nullptr) {
    double OWork = OMed - Quantile (*S, 0.5), TWork = TMed - Quantile (*U, 0.5);
    double OWorkMin = OMin - Quantile (*S, 0), TWorkMin = TMin - Quantile (*U, 0);
    std::printf ("  without start-up (ours %.2f ms, theirs %.2f ms): median %.2f, minimum %.2f\n",
                 Quantile (*S, 0.5), Quantile (*U, 0.5), OWork / TWork, OWorkMin / TWorkMin);
  }
}

}  // namespace

int main (int Argc, char **Argv) {
  BenchInitialize (&Argc, Argv);
  if (!Prepare ()) {
    std::fprintf (stderr, "script_bench: could not prepare %s\n", gDir.c_str ());
    return 1;
  }
  std::string Volume = gDir + "/volume";
  Register ("shell/start", Shell ("empty.nsh"));
  Register ("shell/loop", Shell ("loop.nsh"));
  Register ("shell/type", Shell ("type.nsh"));
  Register ("shell/type_utf16", Shell ("typeu.nsh"));
  Register ("dash/start", {DASH, "-c", ":"});
  Register ("dash/loop", {DASH, gDir + "/loop.sh"});
  Register ("coreutils/start", {"/bin/true"});
  std::vector<std::string> Cat = {"/bin/cat"}, Iconv = {ICONV, "-f", "UTF-16", "-t", "UTF-8"};
  for (int Round = 0; Round < kTypeRounds; Round++) {
    Cat.push_back (Volume + "/big.txt");
    Iconv.push_back (Volume + "/wide.txt");
  }
  Register ("coreutils/cat", Cat);
  Register ("iconv/utf16", Iconv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks (&Reporter);
  std::printf ("\n");
  Print (Reporter, "for/if loop of 20000 passes against dash", "shell/loop", "dash/loop", "shell/start", "dash/start");
  Print (Reporter, "type of a 4 MiB ASCII file (8 times) into NUL against cat into /dev/null", "shell/type", "coreutils/cat",
         "shell/start", "coreutils/start");
  Print (Reporter, "type of a 4 MiB UTF-16 file (8 times) into NUL against iconv into /dev/null", "shell/type_utf16", "iconv/utf16",
         "shell/start", "coreutils/start");
  benchmark::Shutdown ();
  return std::system (("rm -rf '" + gDir + "'").c_str ()) == 0 ? 0 : 1;
}
