// The runner's command-line reading on any arguments.
//
// The input is the arguments, separated by NUL bytes.  The answer is to run
// (with a volume and nothing of the DXE side for --pei, else an image), to
// stop after --help, or a usage refusal; a run never goes on with an empty
// name or a count outside 1..1000.
#include <fcntl.h>
#include <unistd.h>

#include "platform/runner/options.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The parser's messages and usage text go nowhere while it runs.
class Quiet {
 public:
  Quiet () : Out (dup (1)), Err (dup (2)) {
    int Null = open ("/dev/null", O_WRONLY);
    dup2 (Null, 1);
    dup2 (Null, 2);
    close (Null);
  }
  ~Quiet () {
    std::fflush (stdout);
    std::fflush (stderr);
    dup2 (Out, 1);
    dup2 (Err, 2);
    close (Out);
    close (Err);
  }

 private:
  int Out, Err;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<std::string> Words = {"runner"};
  std::string Word;
  for (size_t Index = 0; Index < Size && Words.size () < 32; ++Index) {
    if (Data[Index] == 0) {
      Words.push_back (Word);
      Word.clear ();
    } else if (Word.size () < 256) {
      Word.push_back ((char) Data[Index]);
    }
  }
  if (!Word.empty () && Words.size () < 32) {
    Words.push_back (Word);
  }
  std::vector<char *> Argv;
  for (std::string &W : Words) {
    Argv.push_back (W.data ());
  }
  Argv.push_back (nullptr);
  runner::Options O;
  int Status;
  {
    Quiet Silence;
    Status = runner::ParseOptions ((int) Words.size (), Argv.data (), O);
  }
  FUZZ_CHECK (Status == runner::kParsed || Status == 0 || Status == runner::kExitUsage, std::to_string (Status));
  if (Status != runner::kParsed) {
    return 0;
  }
  FUZZ_CHECK (O.Runs >= 1 && O.Runs <= 1000, std::to_string (O.Runs));
  if (O.Pei) {
    FUZZ_CHECK (!O.PeiVolume.empty () && O.Image.empty (), "a PEI run without its volume, or with an image");
    FUZZ_CHECK (O.Vars.empty () && O.Keys.empty () && O.FileSystems.empty () && O.Drivers.empty () &&
                  O.Transcript.empty () && O.Screen.empty (),
                "a PEI run with DXE options");
  } else {
    FUZZ_CHECK (!O.Image.empty (), "a DXE run without an image");
  }
  for (const auto &[Directory, ReadOnly] : O.FileSystems) {
    FUZZ_CHECK (!Directory.empty (), "an empty file-system name");
  }
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::string_view ("--fs\0/tmp\0--vars=v\0-n\0" "3\0Image.so\0--x", 34));
  Out.Add (std::string_view ("--pei=boot.fv\0--debug-port\0-", 28));
  Out.Add (std::string_view ("--pei\0\0--vars\0v", 15));
  Out.Add (std::string_view ("--help", 6));
}
