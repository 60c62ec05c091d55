// The runner's command line: its options, the usage text, the exit statuses
// besides an image's own, and the output files it opens before a run.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// Exit statuses besides those of the image.
inline constexpr int kExitStuck = 124;
inline constexpr int kExitUsage = 125;
inline constexpr int kExitLoad = 126;

// ParseOptions' answer when the run is to go on.
inline constexpr int kParsed = -1;

// An output file, opened at the start so a bad path is refused before the
// run rather than lost after it.
struct OutputFile {
  std::string Path;  // "-" for standard error; empty for none
  int Fd = -1;
  // Opens the file for writing (What names it in the message); false, with
  // the message on standard error, when it cannot be.
  bool Open (const char *What);
  // Writes all of Bytes, or says why not, once: after a failed write the
  // file takes nothing more.
  void Write (const std::string &Bytes);
};

struct Options {
  std::vector<std::pair<std::string, bool>> FileSystems;  // directory, read-only
  std::vector<std::string> Disks;                          // image files as block devices
  std::string Vars, Keys, Transcript, Screen, DebugPort;
  std::vector<std::string> Drivers;
  long Nics = 0;  // network adapters, connected to the drivers
  long Runs = 1;
  int RealTime = -1;  // -1: decided by the terminal
  std::string Image;
  std::vector<std::string> Arguments;
  std::string PeiVolume;
  bool Pei = false;
  std::string HobOutput, HobList, DxeVolume;
  std::string Machine;  // with --pei: pc, q35 or microvm; empty for pc
  std::string Tpm;      // with --pei: none, tis12, fifo or crb; empty for none
  std::string Tap;      // a host TAP device the emulated NIC is attached to
  std::vector<uint8_t> TapMac;  // the NIC's address, six bytes
  std::string S3;       // with --pei: the waking vector's width of an S3 cycle; empty for none
  long Cpus = 1;        // with --pei: the processors the machine presents
  std::string Smbios;  // the SMBIOS capture; empty for the default, "none" for no tables
  OutputFile TranscriptFile, ScreenFile, DebugFile, HobOutputFile;
};

// Prints the usage text and every exit status to Out.
void Usage (FILE *Out);

// Reads the command line into O, refusing what cannot work together and
// naming the option at fault on standard error.  Returns kParsed when the
// run is to go on (O.Pei says which side), else the exit status: 0 after
// --help, kExitUsage after a refusal.  May be called more than once.
int ParseOptions (int argc, char **argv, Options &O);

}  // namespace runner
