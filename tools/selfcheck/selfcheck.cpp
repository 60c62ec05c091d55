// selfcheck: starts the foundation probe image on the emulated machine and
// prints what it wrote to the debug port.  Exit status 0 when the image
// returned success and wrote something, 1 when it did not, 2 on bad usage.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "tools/imagehost/host_image.h"

namespace {

// The caller picks the stream: help that was asked for goes to stdout with exit status 0, while a
// usage error prints the same text to stderr and exits with 2.
void Usage (FILE *Out) {
  std::fprintf (Out,
                "Usage: selfcheck [OPTION]...\n"
                "Start the foundation probe image on the emulated machine and print its\n"
                "debug-port output.\n"
                "\n"
                "  -i, --image=PATH   host-build image to start (default: the built probe)\n"
                "  -n, --runs=COUNT   start the image COUNT times in one load (default 1)\n"
                "  -h, --help         show this help and exit\n");
}

}  // namespace

// Arguments are checked in full before the machine is reset or the image loaded, so a usage error
// returns 2 without starting anything.
int main (int argc, char **argv) {
  std::string ImagePath = DEFAULT_IMAGE;
  long Runs = 1;
  static const option Options[] = {
    {"image", required_argument, nullptr, 'i'},
    {"runs", required_argument, nullptr, 'n'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
  };
  int Option;
  while ((Option = getopt_long (argc, argv, "i:n:h", Options, nullptr)) != -1) {
    switch (Option) {
      case 'i':
        ImagePath = optarg;
        break;
      case 'n': {
        char *End = nullptr;
        Runs = std::strtol (optarg, &End, 10);
        // An empty argument needs its own test because strtol then leaves End at the terminator,
        // just as after a full parse. "12x" stops at the x and is refused; a number too big for
        // long is clamped to LONG_MAX and fails the upper bound.
        if (*optarg == '\0' || *End != '\0' || Runs < 1 || Runs > 1000) {
          std::fprintf (stderr, "selfcheck: --runs wants a count from 1 to 1000, not '%s'\n", optarg);
          return 2;
        }
        break;
      }
      case 'h':
        Usage (stdout);
        return 0;
      default:
        Usage (stderr);
        return 2;
    }
  }
  if (optind != argc) {
    std::fprintf (stderr, "selfcheck: unexpected argument '%s'\n", argv[optind]);
    Usage (stderr);
    return 2;
  }

  machine::Reset ();
  std::string Error;
  auto Image = hostimage::LoadedImage::Load (ImagePath, Error);
  if (Image == nullptr) {
    std::fprintf (stderr, "selfcheck: %s\n", Error.c_str ());
    return 1;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // The first failing run ends the loop and leaves its status in Status: with a count of 5 and a
  // failure on the second run, Start is called twice.
  for (long Run = 0; Run < Runs && Status == EFI_SUCCESS; ++Run) {
    Status = Image->Start (nullptr, nullptr);
  }
  // Printed before the status is checked, so a failed run still shows what the debug port holds.
  const std::string &Output = machine::Current ().Debug->Output;
  std::fwrite (Output.data (), 1, Output.size (), stdout);
  if (Status != EFI_SUCCESS) {
    std::fprintf (stderr, "selfcheck: %s returned status %#llx\n", ImagePath.c_str (),
                  static_cast<unsigned long long> (Status));
    return 1;
  }
  if (Output.empty ()) {
    std::fprintf (stderr, "selfcheck: %s wrote nothing to the debug port\n", ImagePath.c_str ());
    return 1;
  }
  return 0;
}
