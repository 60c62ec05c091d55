// The runner's command line: long GNU-style options, each refusal naming
// the option at fault.
#include "platform/runner/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace runner {

// An empty Path counts as success and leaves Fd at -1, which Write takes as nowhere to write.
// Callers can therefore open their output files without first asking whether the option was given.
bool OutputFile::Open (const char *What) {
  if (Path.empty ()) {
    return true;
  }
  if (Path == "-") {
    // This descriptor belongs to the process and is shared with the runner's own messages, so it
    // must not be closed through this struct.
    Fd = STDERR_FILENO;
    return true;
  }
  // An existing file is emptied here, before the run has produced anything, so a run that fails
  // later still costs the old contents.
  Fd = open (Path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) {
    std::fprintf (stderr, "runner: cannot write the %s file '%s': %s\n", What, Path.c_str (), std::strerror (errno));
    return false;
  }
  return true;
}

// The loop carries on after a short write: if 4 of 10 bytes are taken, Done becomes 4 and the next
// call offers the remaining 6. With Fd at -1 the loop is never entered, which covers both an
// output that was not asked for and one that has already failed.
void OutputFile::Write (const std::string &Bytes) {
  for (size_t Done = 0; Fd >= 0 && Done < Bytes.size ();) {
    ssize_t Count = write (Fd, Bytes.data () + Done, Bytes.size () - Done);
    // A signal arrived before any byte was taken, so Done stands and the same bytes are offered
    // again.
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // A count of zero has to end the loop too, since Done would not move and the loop would spin.
    // It sets no errno, hence the separate text in the message.
    if (Count <= 0) {
      std::fprintf (stderr, "runner: writing '%s': %s; the rest is not written\n", Path.c_str (),
                    Count < 0 ? std::strerror (errno) : "nothing was taken");
      // Dropping the descriptor turns later calls into no-ops. The debug port is streamed through
      // here one byte at a time, so without this a full disk would print the message for every
      // further byte.
      Fd = -1;
      return;
    }
    Done += static_cast<size_t> (Count);
  }
}

// ParseOptions sends this to standard output for --help and to standard error after a refusal. The
// ranges, names and defaults in the text are written out by hand and have to be changed together
// with the checks in ParseOptions. The text is itself the format string, so a percent sign in it
// would have to be doubled.
void Usage (FILE *Out) {
  std::fprintf (Out,
    "Usage: runner [OPTION]... IMAGE [ARGUMENT]...\n"
    "  or:  runner --pei=VOLUME [--machine=BOARD] [--tpm=KIND] [--dxe-volume=FILE]\n"
    "              [--cpus=COUNT] [--s3=MODE] [--hob-output=FILE] [--debug-port=FILE]\n"
    "Start IMAGE, a host-build image, on the emulated machine's DXE side and exit\n"
    "with its status.  The image is given \"IMAGE ARGUMENT...\" as its load options.\n"
    "\n"
    "      --pei=VOLUME         run the PEI phase instead: the SEC maps VOLUME, a\n"
    "                           firmware volume file, as the boot volume and the PEI\n"
    "                           foundation dispatches its modules up to the DXE IPL;\n"
    "                           the HOB list the DXE IPL receives is written to\n"
    "                           standard output.  The SEC checks the volume first.\n"
    "                           Only --machine, --tpm, --cpus, --dxe-volume, --s3,\n"
    "                           --hob-output and --debug-port go with it\n"
    "      --machine=BOARD      with --pei: the board the machine presents, as QEMU's\n"
    "                           machine of that name does: pc (the default), q35 or\n"
    "                           microvm\n"
    "      --tpm=KIND           with --pei: a TPM at 0xFED40000, a real TPM (libtpms)\n"
    "                           behind the register map KIND names: tis12 (a TPM 1.2),\n"
    "                           fifo or crb (a TPM 2.0); none (the default) reads all\n"
    "                           ones\n"
    "      --cpus=COUNT         with --pei: COUNT processors (1, the default, to 512),\n"
    "                           as QEMU's -smp COUNT: APIC IDs 0 to COUNT - 1, each\n"
    "                           application processor a host thread that INIT and\n"
    "                           start-up IPIs reach\n"
    "      --s3=MODE            with --pei: an S3 cycle; the DXE IPL leaves what a\n"
    "                           resume needs, with a waking vector of MODE bits (64,\n"
    "                           32 or 16), and suspends; the machine wakes and the PEI\n"
    "                           phase resumes into a test stub, which reports on the\n"
    "                           debug port; the exit status is 0 when it found the\n"
    "                           state it expects\n"
    "      --hob-output=FILE    with --pei: also write that HOB list, as bytes, to FILE\n"
    "      --hob-list=FILE      start the DXE side on the HOB list in FILE (as\n"
    "                           --hob-output writes it) instead of an empty one\n"
    "      --dxe-volume=FILE    offer FILE, a firmware volume, through the firmware-\n"
    "                           volume protocol; the drivers are started as though\n"
    "                           dispatched from it, so they read their own files there;\n"
    "                           with --pei: the volume the SEC leaves at 0x900000 for\n"
    "                           the platform module to announce (else an empty one)\n"
    "  -f, --fs=DIR             map host directory DIR as a file system; repeat for\n"
    "                           more volumes, in order.  An IMAGE inside a mapped\n"
    "                           directory is loaded through that volume\n"
    "  -r, --read-only-fs=DIR   map DIR as a read-only file system\n"
    "      --disk=IMAGE         offer the image file IMAGE as a SATA disk (block I/O,\n"
    "                           and its GPT partitions); repeat for more disks\n"
    "  -V, --vars=FILE          keep the non-volatile variables in FILE: read at\n"
    "                           start, rewritten on every change\n"
    "  -k, --keys=FILE          take keys from FILE, bytes as a terminal sends them\n"
    "                           (escape sequences for the special keys); without it\n"
    "                           keys come from the terminal when standard input is\n"
    "                           one, and there are none otherwise\n"
    "  -d, --driver=IMAGE       load and start a driver image before IMAGE; repeatable\n"
    "      --nic                add a network adapter (MAC 02:00:5E:00:00:01, then\n"
    "                           :02 ...) with ARP and a DHCPv4 client, on a wire that\n"
    "                           leads nowhere; the drivers are connected to it once\n"
    "                           started; repeatable, up to 8\n"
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
    "      --tap=NAME[,MAC]     put an emulated network adapter (simple network,\n"
  "                           managed network, ARP, DHCPv4, DHCPv6 and DNS services)\n"
  "                           on the host\n"
  "                           TAP device NAME (made with ip tuntap add NAME mode tap,\n"
  "                           or made for the run when the runner may; opening it\n"
  "                           needs /dev/net/tun); MAC as six hex bytes with ':'\n"
  "                           (default 02:00:5e:10:00:01)\n"
    "      --smbios=FILE        give the machine the SMBIOS tables in FILE, announced\n"
    "                           through both entry-point GUIDs: a captured entry\n"
    "                           point NAME.ep with its table in NAME.table beside it,\n"
    "                           or a dump as dmidecode --dump-bin writes it; a file\n"
    "                           that holds no table is refused (status 125).  The\n"
    "                           default is the q35 capture in tests/fixtures/smbios;\n"
    "                           none gives no tables\n"
  "  -h, --help               show this help and exit\n"
    "\n"
    "Without a terminal, what the images print is also written to standard output.\n"
    "On a terminal, Ctrl-] ends the run at once (exit status 0).\n"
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

// Works in two stages. The loop stores each option and checks its value on its own; the checks
// after it compare options with one another, so they do not depend on the order in which options
// were given. No file is opened here. The lists are appended to and Nics is counted up, so O
// should be freshly constructed for each call.
int ParseOptions (int argc, char **argv, Options &O) {
  // Options without a short form get codes from 1000 up, clear of the character codes that the
  // short options return.
  enum { kDebugPort = 1000, kRealTime, kVirtualTime, kPei, kHobOutput, kHobList, kDxeVolume, kMachine, kTpm, kDisk, kTap, kS3, kNic, kSmbios, kCpus };
  // A null flag pointer makes getopt_long return the last column. Giving a long option its short
  // letter there lets one case serve both spellings. The row of zeros ends the table and must stay
  // last.
  static const option kLongOptions[] = {
    {"fs", required_argument, nullptr, 'f'},
    {"read-only-fs", required_argument, nullptr, 'r'},
    {"disk", required_argument, nullptr, kDisk},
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
    {"hob-output", required_argument, nullptr, kHobOutput},
    {"hob-list", required_argument, nullptr, kHobList},
    {"dxe-volume", required_argument, nullptr, kDxeVolume},
    {"machine", required_argument, nullptr, kMachine},
    {"tpm", required_argument, nullptr, kTpm},
    {"tap", required_argument, nullptr, kTap},
    {"s3", required_argument, nullptr, kS3},
    {"cpus", required_argument, nullptr, kCpus},
    {"nic", no_argument, nullptr, kNic},
    {"smbios", required_argument, nullptr, kSmbios},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
  };
  int Option;
  // Stays at -1 for a short option, because getopt_long sets it only when it matches a long one;
  // the empty-name message relies on this.
  int LongIndex = -1;
  optind = 0;  // a fresh scan, also when called again
  // "+": options end at the image, so its arguments may look like options.
  while ((Option = getopt_long (argc, argv, "+f:r:V:k:d:n:t:s:h", kLongOptions, &LongIndex)) != -1) {
    // A case that ends in break goes on to the empty-name check and the LongIndex reset below the
    // switch, while a refusal leaves the function at once.
    switch (Option) {
      // The flag marks the directory read-only. Both kinds share one list, so the volumes keep
      // their command-line order even when -f and -r are mixed.
      case 'f': O.FileSystems.emplace_back (optarg, false); break;
      case 'r': O.FileSystems.emplace_back (optarg, true); break;
      case kDisk: O.Disks.push_back (optarg); break;
      case 'V': O.Vars = optarg; break;
      case 'k': O.Keys = optarg; break;
      case 'd': O.Drivers.push_back (optarg); break;
      case 'n': {
        char *End = nullptr;
        O.Runs = std::strtol (optarg, &End, 10);
        // End stops at the first character that is not part of the number, so "12x" is refused for
        // its tail. A number too large for long comes back as the largest long and fails the upper
        // bound.
        if (*optarg == '\0' || *End != '\0' || O.Runs < 1 || O.Runs > 1000) {
          std::fprintf (stderr, "runner: --runs wants a count from 1 to 1000, not '%s'\n", optarg);
          return kExitUsage;
        }
        break;
      }
      case 't': O.Transcript = optarg; break;
      case 's': O.Screen = optarg; break;
      case kDebugPort: O.DebugPort = optarg; break;
      // The last of --real-time and --virtual-time wins. The untouched value, -1, leaves the
      // choice to whether there is a terminal, and also tells the --pei check that neither was
      // given.
      case kRealTime: O.RealTime = 1; break;
      case kVirtualTime: O.RealTime = 0; break;
      case kPei: O.PeiVolume = optarg; O.Pei = true; break;
      case kHobOutput: O.HobOutput = optarg; break;
      case kHobList: O.HobList = optarg; break;
      case kDxeVolume: O.DxeVolume = optarg; break;
      case kMachine:
        // RunPei compares only with q35 and microvm and runs anything else as pc, so a misspelt
        // board has to be stopped here or it would quietly start the wrong one.
        if (std::strcmp (optarg, "pc") != 0 && std::strcmp (optarg, "q35") != 0 && std::strcmp (optarg, "microvm") != 0) {
          std::fprintf (stderr, "runner: --machine wants pc, q35 or microvm, not '%s'\n", optarg);
          return kExitUsage;
        }
        O.Machine = optarg;
        break;
      case kTpm:
        // RunPei takes a name it does not know as no TPM, so a typing error must be refused here.
        // An explicit none is stored as text, so it still counts as given and is refused without
        // --pei.
        if (std::strcmp (optarg, "none") != 0 && std::strcmp (optarg, "tis12") != 0 &&
            std::strcmp (optarg, "fifo") != 0 && std::strcmp (optarg, "crb") != 0) {
          std::fprintf (stderr, "runner: --tpm wants none, tis12, fifo or crb, not '%s'\n", optarg);
          return kExitUsage;
        }
        O.Tpm = optarg;
        break;
      case kTap: {
        std::string Value = optarg;
        size_t Comma = Value.find (',');
        // Without a comma, Comma is npos and substr returns the whole value as the name.
        O.Tap = Value.substr (0, Comma);
        // The default comes first for two reasons: it gives the vector the six elements that the
        // loop below writes by index, and it clears an address left by an earlier --tap.
        O.TapMac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
        if (Comma != std::string::npos) {
          unsigned B[6];
          char Tail;
          std::string Mac = Value.substr (Comma + 1);
          // The final %c catches trailing text: a seventh conversion means something followed the
          // address. %2x also accepts a single digit, so the length of 17 insists on two per byte;
          // 2:0:5e:10:0:1 converts six values but has only 13 characters. The lowest bit of the
          // first byte marks a group address, so 03:00:5e:10:00:01 is refused.
          if (std::sscanf (Mac.c_str (), "%2x:%2x:%2x:%2x:%2x:%2x%c", &B[0], &B[1], &B[2], &B[3], &B[4], &B[5], &Tail) !=
                6 ||
              Mac.size () != 17 || (B[0] & 1) != 0) {
            std::fprintf (stderr, "runner: --tap wants NAME or NAME,MAC with a unicast MAC such as 02:00:5e:10:00:01, "
                                  "not '%s'\n", optarg);
            return kExitUsage;
          }
          for (int I = 0; I < 6; I++) O.TapMac[I] = (uint8_t) B[I];
        }
        // Linux keeps an interface name in 16 bytes including the terminating zero, which leaves
        // 15 characters. An empty name arises from a value that starts with the comma.
        if (O.Tap.empty () || O.Tap.size () >= 16) {
          std::fprintf (stderr, "runner: --tap wants a device name of 1 to 15 characters, not '%s'\n", optarg);
          return kExitUsage;
        }
        break;
      }
      case kS3:
        // RunPei treats any other text as no S3 cycle, so an unchecked value would give a plain
        // boot in place of a suspend and resume. The comparison is textual: 064 is refused.
        if (std::strcmp (optarg, "64") != 0 && std::strcmp (optarg, "32") != 0 && std::strcmp (optarg, "16") != 0) {
          std::fprintf (stderr, "runner: --s3 wants 64, 32 or 16, not '%s'\n", optarg);
          return kExitUsage;
        }
        O.S3 = optarg;
        break;
      case kCpus: {
        char *End = nullptr;
        O.Cpus = std::strtol (optarg, &End, 10);
        if (*optarg == '\0' || *End != '\0' || O.Cpus < 1 || O.Cpus > 512) {
          std::fprintf (stderr, "runner: --cpus wants a count from 1 to 512, not '%s'\n", optarg);
          return kExitUsage;
        }
        break;
      }
      case kNic:
        // Counted before the comparison, so the eighth adapter passes and the ninth is refused.
        // Main derives each adapter's last MAC byte and PCI device number from its index: eight of
        // them take bytes 1 to 8 and devices 8 to 15.
        if (++O.Nics > 8) {
          std::fprintf (stderr, "runner: --nic adds at most 8 adapters\n");
          return kExitUsage;
        }
        break;
      case kSmbios: O.Smbios = optarg; break;
      // Ends the scan at once, so later options are not looked at. The 0 is an exit status;
      // kParsed is -1 so that the two cannot be confused.
      case 'h': Usage (stdout); return 0;
      // An unknown option or a missing argument arrives here, after getopt_long has printed its
      // own line naming it.
      default: Usage (stderr); return kExitUsage;
    }
    // An empty name would otherwise read as the option not given.
    if (optarg != nullptr && *optarg == '\0') {
      // A long option is named from the table, in full even if it was abbreviated on the command
      // line; a short one by its letter, which is also its code.
      std::string Name = LongIndex >= 0 ? std::string ("--") + kLongOptions[LongIndex].name
                                        : std::string ("-") + static_cast<char> (Option);
      std::fprintf (stderr, "runner: %s wants a name, not an empty one\n", Name.c_str ());
      return kExitUsage;
    }
    // getopt_long leaves the index alone for short options. Without the reset, --vars=a followed
    // by -k with an empty name would be reported as --vars.
    LongIndex = -1;
  }
  // Only the paths are copied. RunPei and Main open the files later, so a command line refused
  // below does not empty an existing output file.
  O.TranscriptFile.Path = O.Transcript;
  O.ScreenFile.Path = O.Screen;
  O.DebugFile.Path = O.DebugPort;
  O.HobOutputFile.Path = O.HobOutput;
  if (O.Pei) {
    // The PEI run has no DXE side: these would be silently ignored.
    const std::pair<const char *, bool> kDxeOnly[] = {
      {"--fs and --read-only-fs", !O.FileSystems.empty ()}, {"--disk", !O.Disks.empty ()}, {"--vars", !O.Vars.empty ()},
      {"--keys", !O.Keys.empty ()}, {"--driver", !O.Drivers.empty ()}, {"--nic", O.Nics != 0}, {"--runs", O.Runs != 1},
      {"--transcript", !O.Transcript.empty ()}, {"--screen", !O.Screen.empty ()},
      {"--real-time and --virtual-time", O.RealTime != -1}, {"--hob-list", !O.HobList.empty ()},
      {"--tap", !O.Tap.empty ()}, {"--smbios", !O.Smbios.empty ()}};
    // The first match in table order is reported, whatever came first on the command line. A value
    // equal to its default cannot be told from an option not given, so --runs=1 passes.
    for (const auto &[Name, Given] : kDxeOnly) {
      if (Given) {
        std::fprintf (stderr,
                      "runner: --pei runs no DXE side, so it takes no %s (only --machine, --tpm, --cpus, "
                      "--dxe-volume, --s3, --hob-output and --debug-port)\n",
                      Name);
        return kExitUsage;
      }
    }
    // The scan stops at the first word that is not an option and leaves optind there. An option
    // placed after such a word is not read either, and the command line is refused here.
    if (optind < argc) {
      std::fprintf (stderr, "runner: --pei takes no image\n");
      return kExitUsage;
    }
    return kParsed;
  }
  // The mirror of the --pei table: these would have no effect on a DXE run. An explicit --cpus=1
  // looks like the default and passes. --dxe-volume appears in neither check because both kinds of
  // run read it.
  if (!O.Machine.empty () || !O.Tpm.empty () || !O.S3.empty () || O.Cpus != 1) {
    std::fprintf (stderr, "runner: --machine, --tpm, --cpus and --s3 shape a PEI run; they go with --pei only\n");
    return kExitUsage;
  }
  if (!O.HobOutput.empty ()) {
    std::fprintf (stderr, "runner: --hob-output writes the HOB list of a PEI run; it goes with --pei only\n");
    return kExitUsage;
  }
  // Must come before argv[optind] is used: at argc that element is a null pointer, from which no
  // string can be built.
  if (optind >= argc) {
    std::fprintf (stderr, "runner: no image named\n");
    Usage (stderr);
    return kExitUsage;
  }
  O.Image = argv[optind];
  // An empty word still counts as an argument, so it gets past the check above.
  if (O.Image.empty ()) {
    std::fprintf (stderr, "runner: the image's name is empty\n");
    return kExitUsage;
  }
  // Everything after the image goes to it unread, even words that look like the runner's options.
  // For runner --runs=2 a.efi -x, argc is 4 and optind is 2, so Arguments holds just -x. With the
  // image last, the range is empty.
  O.Arguments.assign (argv + optind + 1, argv + argc);
  return kParsed;
}

}  // namespace runner
