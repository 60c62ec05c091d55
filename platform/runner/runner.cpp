// runner: starts host-build images on the emulated machine's DXE side, with
// host directories as file systems, variables kept in a file, keys from the
// terminal or a file, and the image's status as the exit status.  With
// --pei it runs the PEI phase instead: the emulated SEC with a boot volume,
// the PEI foundation dispatching its modules, up to the DXE IPL stand-in.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "images/peitest/peitest.h"
#include "pei/core/host_entries.h"
#include "pei/core/pei_core.h"
#include "platform/console/console.h"
#include "platform/dxe/firmware.h"
#include "platform/machine/machine.h"
#include "platform/hii/hii.h"
#include "platform/machine/utf8.h"
#include "platform/sec/boot_volume.h"
#include "platform/sec/dxe_ipl.h"
#include "platform/sec/sec.h"
#include "platform/storage/volume.h"
#include "protocol/loaded_image.h"

namespace {

using machine::Utf8;

// Exit statuses besides those of the image.
constexpr int kExitStuck = 124;
constexpr int kExitUsage = 125;
constexpr int kExitLoad = 126;

void Usage (FILE *Out) {
  std::fprintf (Out,
    "Usage: runner [OPTION]... IMAGE [ARGUMENT]...\n"
    "  or:  runner --pei=VOLUME [--debug-port=FILE]\n"
    "Start IMAGE, a host-build image, on the emulated machine's DXE side and exit\n"
    "with its status.  The image is given \"IMAGE ARGUMENT...\" as its load options.\n"
    "\n"
    "      --pei=VOLUME         run the PEI phase instead: the SEC maps VOLUME, a\n"
    "                           firmware volume file, as the boot volume and the PEI\n"
    "                           foundation dispatches its modules up to the DXE IPL;\n"
    "                           the HOB list the DXE IPL receives is written to\n"
    "                           standard output.  The SEC checks the volume first.\n"
    "                           Only --debug-port goes with it\n"
    "  -f, --fs=DIR             map host directory DIR as a file system; repeat for\n"
    "                           more volumes, in order.  An IMAGE inside a mapped\n"
    "                           directory is loaded through that volume\n"
    "  -r, --read-only-fs=DIR   map DIR as a read-only file system\n"
    "  -V, --vars=FILE          keep the non-volatile variables in FILE: read at\n"
    "                           start, rewritten on every change\n"
    "  -k, --keys=FILE          take keys from FILE, bytes as a terminal sends them\n"
    "                           (escape sequences for the special keys); without it\n"
    "                           keys come from the terminal when standard input is\n"
    "                           one, and there are none otherwise\n"
    "  -d, --driver=IMAGE       load and start a driver image before IMAGE; repeatable\n"
    "  -n, --runs=COUNT         load and start IMAGE COUNT times, each time a fresh\n"
    "                           copy with its own globals (default 1)\n"
    "  -t, --transcript=FILE    write every string the images printed to FILE (UTF-8)\n"
    "  -s, --screen=FILE        write the final screen, row by row, to FILE\n"
    "      --debug-port=FILE    write the debug port's output (port 0x402) to FILE;\n"
    "                           \"-\" for standard error\n"
    "      --real-time          let time follow the host clock (the default with a\n"
    "                           terminal)\n"
    "      --virtual-time       keep time virtual: it moves only when the images wait\n"
    "                           (the default otherwise)\n"
    "  -h, --help               show this help and exit\n"
    "\n"
    "Without a terminal, what the images print is also written to standard output.\n"
    "\n"
    "Exit status:\n"
    "  0        the image returned EFI_SUCCESS\n"
    "  1-99     it returned an error: the status's code (14 for EFI_NOT_FOUND)\n"
    "  101-123  it returned a warning: 100 plus the warning's code\n"
    "  (reset)  after ResetSystem, the reset status, mapped the same way\n"
    "  124      a wait could never end (for example the key file is used up)\n"
    "  125      bad usage: an unknown or conflicting option, a file or directory an\n"
    "           option names that is missing or of the wrong kind, an output file\n"
    "           that cannot be written, a variable file that cannot be kept whole\n"
    "  126      an image could not be loaded: unreadable, not an image, truncated,\n"
    "           or of a kind this side cannot start (a PEI module, a PE32+ file)\n"
    "  134      a failed assertion or a misused service\n"
    "  135      an access the machine faults on\n"
    "With --pei:\n"
    "  0        the DXE IPL was reached\n"
    "  1        the PEI run ended before the DXE IPL\n"
    "  125      bad usage, as above\n"
    "  126      the volume could not be read, or the SEC refused it (the reason is\n"
    "           on standard error)\n"
    "  134      the foundation stopped at a failed assertion\n");
}

int StatusExit (EFI_STATUS Status) {
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  uint64_t Code = Status & ~MAX_BIT;
  if (EFI_ERROR (Status)) {
    return Code >= 1 && Code <= 99 ? static_cast<int> (Code) : 99;
  }
  return 100 + static_cast<int> (Code <= 23 ? Code : 23);
}

std::u16string Utf16 (const std::string &Text) {
  std::u16string Out;
  for (unsigned char C : Text) {
    Out.push_back (C < 0x80 ? C : u'?');
  }
  return Out;
}

bool ReadFile (const std::string &Path, std::string &Bytes) {
  std::ifstream In (Path, std::ios::binary);
  if (!In) {
    return false;
  }
  Bytes.assign ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  return true;
}

// The kind of file at Path, for a refusal; empty for a regular file.
// Missing: what it says when nothing is there.
std::string NotARegularFile (const std::string &Path, const char *Missing = "does not exist") {
  struct stat Info;
  if (stat (Path.c_str (), &Info) != 0) {
    return errno == ENOENT ? Missing : std::strerror (errno);
  }
  if (S_ISREG (Info.st_mode)) {
    return {};
  }
  return S_ISDIR (Info.st_mode) ? "is a directory" : S_ISFIFO (Info.st_mode) ? "is a pipe, not a regular file"
                                                                               : "is not a regular file";
}

// Common status names, for messages.
std::string StatusText (EFI_STATUS Status) {
  static const char *const kErrors[] = {
    nullptr, "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR", "EFI_END_OF_MEDIA", nullptr, nullptr,
    "EFI_END_OF_FILE", "EFI_INVALID_LANGUAGE", "EFI_COMPROMISED_DATA"};
  char Text[64];
  std::snprintf (Text, sizeof Text, "status %#llx", static_cast<unsigned long long> (Status));
  uint64_t Code = Status & ~MAX_BIT;
  if (EFI_ERROR (Status) && Code < sizeof (kErrors) / sizeof (kErrors[0]) && kErrors[Code] != nullptr) {
    return std::string (Text) + ", " + kErrors[Code];
  }
  return Text;
}

// An output file, opened at the start so a bad path is refused before the
// run rather than lost after it.
struct OutputFile {
  std::string Path;
  int Fd = -1;
  bool Open (const char *What) {
    if (Path.empty ()) {
      return true;
    }
    if (Path == "-") {
      Fd = STDERR_FILENO;
      return true;
    }
    Fd = open (Path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0) {
      std::fprintf (stderr, "runner: cannot write the %s file '%s': %s\n", What, Path.c_str (), std::strerror (errno));
      return false;
    }
    return true;
  }
  void Write (const std::string &Bytes) const {
    for (size_t Done = 0; Fd >= 0 && Done < Bytes.size ();) {
      ssize_t Count = write (Fd, Bytes.data () + Done, Bytes.size () - Done);
      if (Count < 0 && errno == EINTR) {
        continue;
      }
      if (Count <= 0) {
        std::fprintf (stderr, "runner: writing '%s': %s\n", Path.c_str (), std::strerror (errno));
        return;
      }
      Done += static_cast<size_t> (Count);
    }
  }
};

// The debug port goes to its file byte by byte as the images write it, so
// what led up to an assertion (which ends the process at once) is kept.
void StreamDebugPort (OutputFile &Port) {
  if (Port.Fd >= 0) {
    machine::Current ().Debug->Stream = [&Port] (char Byte) { Port.Write (std::string (1, Byte)); };
  }
}

struct Options {
  std::vector<std::pair<std::string, bool>> FileSystems;  // directory, read-only
  std::string Vars, Keys, Transcript, Screen, DebugPort;
  std::vector<std::string> Drivers;
  long Runs = 1;
  int RealTime = -1;  // -1: decided by the terminal
  std::string Image;
  std::vector<std::string> Arguments;
  std::string PeiVolume;
  bool Pei = false;
  OutputFile TranscriptFile, ScreenFile, DebugFile;
};

// The modules a PEI run can call: the test modules' host builds by file
// name, their hand-off file as the DXE IPL stand-in.  Their images in the
// volume are still found, loaded and relocated; see pei/core/host_entries.h.
const PEI_HOST_ENTRY kPeiHostEntries[] = {{gPeiTestLanternFileGuid, LanternPeiEntry},
                                          {gPeiTestSeedbedFileGuid, SeedbedPeiEntry},
                                          {gPeiTestWickFileGuid, WickPeiEntry},
                                          {gPeiTestHandoffFileGuid, sec::DxeIplStandInEntry}};

int RunPei (Options &O) {
  std::string Bytes;
  if (std::string Kind = NotARegularFile (O.PeiVolume); !Kind.empty ()) {
    std::fprintf (stderr, "runner: cannot read the volume '%s': %s\n", O.PeiVolume.c_str (), Kind.c_str ());
    return kExitLoad;
  }
  if (!ReadFile (O.PeiVolume, Bytes)) {
    std::fprintf (stderr, "runner: cannot read the volume '%s': %s\n", O.PeiVolume.c_str (), std::strerror (errno));
    return kExitLoad;
  }
  sec::Options Settings;
  Settings.BootVolume.assign (Bytes.begin (), Bytes.end ());
  if (std::string Fault = sec::CheckBootVolume (Settings.BootVolume, Settings.Ram.BootFvSize); !Fault.empty ()) {
    std::fprintf (stderr, "runner: the SEC refuses the boot volume '%s': %s\n", O.PeiVolume.c_str (), Fault.c_str ());
    return kExitLoad;
  }
  if (!O.DebugFile.Open ("debug-port")) {
    return kExitUsage;
  }
  machine::Reset ();
  StreamDebugPort (O.DebugFile);
  gPeiHostEntries = kPeiHostEntries;
  gPeiHostEntryCount = sizeof (kPeiHostEntries) / sizeof (kPeiHostEntries[0]);
  sec::Sec Sec (Settings);
  Sec.Run (PeiCoreEntry);
  if (!sec::LastDxeIpl ().Reached) {
    std::fprintf (stderr, "runner: the PEI run ended before the DXE IPL\n");
    return 1;
  }
  std::fputs (sec::LastDxeIpl ().HobText.c_str (), stdout);
  std::fflush (stdout);
  return 0;
}

class Run {
 public:
  Options O;
  console::Console Con;
  std::vector<std::unique_ptr<storage::Volume>> Volumes;
  std::vector<std::string> Roots;  // resolved, for finding the image's volume

  int Finish (int Code) {
    O.TranscriptFile.Write (Utf8 (Con.Transcript));
    O.ScreenFile.Write (Con.Screen ());
    std::fflush (stdout);
    return Code;
  }

  // The image's device path: through its volume when it lies in one, else a
  // file node with its name.
  std::vector<uint8_t> PathOf (const std::string &File, size_t &Volume) {
    char Resolved[PATH_MAX];
    std::string Full = realpath (File.c_str (), Resolved) ? Resolved : File;
    Volume = Volumes.size ();
    std::string Relative = Full.substr (Full.find_last_of ('/') + 1);
    std::vector<uint8_t> Path;
    for (size_t Index = 0; Index < Roots.size (); ++Index) {
      const std::string &Root = Roots[Index];
      if (Full.size () > Root.size () && Full.compare (0, Root.size (), Root) == 0 && Full[Root.size ()] == '/') {
        Volume = Index;
        Relative = Full.substr (Root.size () + 1);
        const std::vector<uint8_t> &Device = Volumes[Index]->DevicePath ();
        Path.assign (Device.begin (), Device.end () - END_DEVICE_PATH_LENGTH);
        break;
      }
    }
    std::u16string Name = u"\\" + Utf16 (Relative);
    for (char16_t &C : Name) {
      C = C == u'/' ? u'\\' : C;
    }
    size_t NodeLength = 4 + (Name.size () + 1) * 2;
    Path.insert (Path.end (), {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t> (NodeLength),
                               static_cast<uint8_t> (NodeLength >> 8)});
    for (char16_t C : Name + u'\0') {
      Path.push_back (static_cast<uint8_t> (C));
      Path.push_back (static_cast<uint8_t> (C >> 8));
    }
    Path.insert (Path.end (), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Path;
  }

  // Loads File (through its volume when it has one), gives it its options
  // and starts it.  Returns false when it could not be loaded.
  bool Start (const std::string &File, const std::u16string &LoadOptions, EFI_STATUS &Status) {
    dxe::Firmware &Fw = dxe::Current ();
    size_t Volume;
    std::vector<uint8_t> Path = PathOf (File, Volume);
    EFI_HANDLE Image = nullptr;
    std::string Bytes;
    if (Volume < Volumes.size ()) {
      Status = Fw.BootServices.LoadImage (FALSE, Fw.HostImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ()),
                                          nullptr, 0, &Image);
    } else if (std::string Kind = NotARegularFile (File); !Kind.empty ()) {
      std::fprintf (stderr, "runner: cannot read %s: %s\n", File.c_str (), Kind.c_str ());
      return false;
    } else if (ReadFile (File, Bytes)) {
      Status = Fw.BootServices.LoadImage (FALSE, Fw.HostImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *> (Path.data ()),
                                          Bytes.data (), Bytes.size (), &Image);
    } else {
      std::fprintf (stderr, "runner: cannot read %s: %s\n", File.c_str (), std::strerror (errno));
      return false;
    }
    if (EFI_ERROR (Status)) {
      std::string Why = Fw.LoadImageRefusal.empty () ? std::string ("LoadImage failed") : Fw.LoadImageRefusal;
      std::fprintf (stderr, "runner: cannot load %s: %s (%s)\n", File.c_str (), Why.c_str (),
                    StatusText (Status).c_str ());
      return false;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    Fw.BootServices.HandleProtocol (Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **> (&Loaded));
    std::u16string Options = LoadOptions;
    VOID *Buffer = nullptr;
    if (!Options.empty () &&
        Fw.BootServices.AllocatePool (EfiLoaderData, (Options.size () + 1) * 2, &Buffer) == EFI_SUCCESS) {
      std::memcpy (Buffer, Options.c_str (), (Options.size () + 1) * 2);
      Loaded->LoadOptions = Buffer;
      Loaded->LoadOptionsSize = static_cast<UINT32> ((Options.size () + 1) * 2);
    }
    Status = Fw.BootServices.StartImage (Image, nullptr, nullptr);
    if (Buffer != nullptr) {
      Fw.BootServices.FreePool (Buffer);
    }
    return true;
  }

  int Main () {
    if (!O.TranscriptFile.Open ("transcript") || !O.ScreenFile.Open ("screen") || !O.DebugFile.Open ("debug-port")) {
      return kExitUsage;
    }
    machine::Reset ();
    StreamDebugPort (O.DebugFile);
    dxe::Reset ();
    dxe::Firmware &Fw = dxe::Current ();
    Fw.OnStuck = [this] (const std::string &Why) {
      std::fprintf (stderr, "runner: the run cannot go on: %s\n", Why.c_str ());
      std::exit (Finish (kExitStuck));
    };
    Fw.OnReset = [this] (const dxe::ResetRecord &Reset) {
      std::fprintf (stderr, "runner: reset (type %u, status %#llx)\n", static_cast<unsigned> (Reset.Type),
                    static_cast<unsigned long long> (Reset.Status));
      std::exit (Finish (StatusExit (Reset.Status)));
    };

    bool Terminal = O.Keys.empty () && isatty (STDIN_FILENO) && isatty (STDOUT_FILENO);
    Fw.RealTime = O.RealTime < 0 ? Terminal : O.RealTime == 1;
    Con.Install (Fw);
    hii::Reset ();
    if (Terminal) {
      std::string Error;
      if (!Con.UseTerminal (STDIN_FILENO, STDOUT_FILENO, Error)) {
        std::fprintf (stderr, "runner: %s\n", Error.c_str ());
        return kExitUsage;
      }
    } else {
      std::string Keys;
      if (std::string Kind = O.Keys.empty () ? "" : NotARegularFile (O.Keys); !Kind.empty ()) {
        std::fprintf (stderr, "runner: cannot read the key file %s: %s\n", O.Keys.c_str (), Kind.c_str ());
        return kExitUsage;
      }
      if (!O.Keys.empty () && !ReadFile (O.Keys, Keys)) {
        std::fprintf (stderr, "runner: cannot read the key file %s: %s\n", O.Keys.c_str (), std::strerror (errno));
        return kExitUsage;
      }
      Con.SetKeyScript (Keys);
      Con.TextSink = [] (const std::u16string &Text) {
        std::u16string Plain;
        for (char16_t C : Text) {
          if (C != u'\r') {
            Plain.push_back (C);
          }
        }
        std::string Out = Utf8 (Plain);
        std::fwrite (Out.data (), 1, Out.size (), stdout);
      };
    }

    for (const auto &[Directory, ReadOnly] : O.FileSystems) {
      char Resolved[PATH_MAX];
      struct stat Info;
      if (realpath (Directory.c_str (), Resolved) == nullptr) {
        std::fprintf (stderr, "runner: cannot map %s: %s\n", Directory.c_str (), std::strerror (errno));
        return kExitUsage;
      }
      if (stat (Resolved, &Info) != 0 || !S_ISDIR (Info.st_mode)) {
        std::fprintf (stderr, "runner: cannot map %s: not a directory (--fs maps a host directory)\n",
                      Directory.c_str ());
        return kExitUsage;
      }
      Roots.push_back (Resolved);
      Volumes.push_back (std::make_unique<storage::Volume> (Resolved, static_cast<unsigned> (Volumes.size ()), "",
                                                            ReadOnly));
      Volumes.back ()->Install (Fw);
    }
    if (!O.Vars.empty ()) {
      // A variable file need not exist yet; what is there must be a file.
      if (std::string Kind = NotARegularFile (O.Vars, ""); !Kind.empty ()) {
        std::fprintf (stderr, "runner: cannot keep variables in %s: %s\n", O.Vars.c_str (), Kind.c_str ());
        return kExitUsage;
      }
      Fw.Vars.File = O.Vars;
      std::string Error;
      if (!Fw.Vars.Load (Error)) {
        std::fprintf (stderr, "runner: %s\n", Error.c_str ());
        return kExitUsage;
      }
    }

    EFI_STATUS Status = EFI_SUCCESS;
    for (const std::string &Driver : O.Drivers) {
      if (!Start (Driver, Utf16 (Driver), Status)) {
        return Finish (kExitLoad);
      }
      if (EFI_ERROR (Status)) {
        std::fprintf (stderr, "runner: driver %s returned status %#llx\n", Driver.c_str (),
                      static_cast<unsigned long long> (Status));
      }
    }
    std::u16string CommandLine = Utf16 (O.Image);
    for (const std::string &Argument : O.Arguments) {
      CommandLine += u" " + Utf16 (Argument);
    }
    for (long Index = 0; Index < O.Runs; ++Index) {
      if (!Start (O.Image, CommandLine, Status)) {
        return Finish (kExitLoad);
      }
      if (Status != EFI_SUCCESS) {
        break;
      }
    }
    if (Status != EFI_SUCCESS) {
      std::fprintf (stderr, "runner: %s returned status %#llx\n", O.Image.c_str (),
                    static_cast<unsigned long long> (Status));
    }
    return Finish (StatusExit (Status));
  }
};

}  // namespace

// The run lives as long as the process: it ends from deep inside a run (a
// reset, a wait that cannot end) through exit, where destroying the console
// and volumes under the firmware that still points at them would be unsafe.
// Held here it stays reachable, so the leak checker still sees real leaks.
Run *gRun = nullptr;

int main (int argc, char **argv) {
  enum { kDebugPort = 1000, kRealTime, kVirtualTime, kPei };
  static const option LongOptions[] = {
    {"fs", required_argument, nullptr, 'f'},
    {"read-only-fs", required_argument, nullptr, 'r'},
    {"vars", required_argument, nullptr, 'V'},
    {"keys", required_argument, nullptr, 'k'},
    {"driver", required_argument, nullptr, 'd'},
    {"runs", required_argument, nullptr, 'n'},
    {"transcript", required_argument, nullptr, 't'},
    {"screen", required_argument, nullptr, 's'},
    {"debug-port", required_argument, nullptr, kDebugPort},
    {"real-time", no_argument, nullptr, kRealTime},
    {"virtual-time", no_argument, nullptr, kVirtualTime},
    {"pei", required_argument, nullptr, kPei},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
  };
  gRun = new Run;
  Run &R = *gRun;
  Options &O = R.O;
  int Option;
  int LongIndex = -1;
  // "+": options end at the image, so its arguments may look like options.
  while ((Option = getopt_long (argc, argv, "+f:r:V:k:d:n:t:s:h", LongOptions, &LongIndex)) != -1) {
    switch (Option) {
      case 'f': O.FileSystems.emplace_back (optarg, false); break;
      case 'r': O.FileSystems.emplace_back (optarg, true); break;
      case 'V': O.Vars = optarg; break;
      case 'k': O.Keys = optarg; break;
      case 'd': O.Drivers.push_back (optarg); break;
      case 'n': {
        char *End = nullptr;
        O.Runs = std::strtol (optarg, &End, 10);
        if (*optarg == '\0' || *End != '\0' || O.Runs < 1 || O.Runs > 1000) {
          std::fprintf (stderr, "runner: --runs wants a count from 1 to 1000, not '%s'\n", optarg);
          return kExitUsage;
        }
        break;
      }
      case 't': O.Transcript = optarg; break;
      case 's': O.Screen = optarg; break;
      case kDebugPort: O.DebugPort = optarg; break;
      case kRealTime: O.RealTime = 1; break;
      case kVirtualTime: O.RealTime = 0; break;
      case kPei: O.PeiVolume = optarg; O.Pei = true; break;
      case 'h': Usage (stdout); return 0;
      default: Usage (stderr); return kExitUsage;
    }
    // An empty name would otherwise read as the option not given.
    if (optarg != nullptr && *optarg == '\0') {
      std::string Name = LongIndex >= 0 ? std::string ("--") + LongOptions[LongIndex].name
                                        : std::string ("-") + static_cast<char> (Option);
      std::fprintf (stderr, "runner: %s wants a name, not an empty one\n", Name.c_str ());
      return kExitUsage;
    }
    LongIndex = -1;
  }
  O.TranscriptFile.Path = O.Transcript;
  O.ScreenFile.Path = O.Screen;
  O.DebugFile.Path = O.DebugPort;
  if (O.Pei) {
    // The PEI run has no DXE side: these would be silently ignored.
    const std::pair<const char *, bool> kDxeOnly[] = {
      {"--fs and --read-only-fs", !O.FileSystems.empty ()}, {"--vars", !O.Vars.empty ()},
      {"--keys", !O.Keys.empty ()}, {"--driver", !O.Drivers.empty ()}, {"--runs", O.Runs != 1},
      {"--transcript", !O.Transcript.empty ()}, {"--screen", !O.Screen.empty ()},
      {"--real-time and --virtual-time", O.RealTime != -1}};
    for (const auto &[Name, Given] : kDxeOnly) {
      if (Given) {
        std::fprintf (stderr, "runner: --pei runs no DXE side, so it takes no %s (only --debug-port)\n", Name);
        return kExitUsage;
      }
    }
    if (optind < argc) {
      std::fprintf (stderr, "runner: --pei takes no image\n");
      return kExitUsage;
    }
    return RunPei (O);
  }
  if (optind >= argc) {
    std::fprintf (stderr, "runner: no image named\n");
    Usage (stderr);
    return kExitUsage;
  }
  O.Image = argv[optind];
  O.Arguments.assign (argv + optind + 1, argv + argc);
  return R.Main ();
}
