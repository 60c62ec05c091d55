// pcdtool: writes the PEI and DXE images of the configuration database from
// one global token manifest.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/pcdtool/layout.h"

namespace {

const char Usage[] =
    "Usage: pcdtool [--pei=FILE] [--dxe=FILE] MANIFEST\n"
    "Lay out the configuration database images that MANIFEST describes: the PEI\n"
    "image (tokens 1..P) and the DXE image (tokens P+1..), each followed by its\n"
    "SKU delta records, as the contents of a raw section.\n"
    "\n"
    "      --pei=FILE    write the PEI image to FILE\n"
    "      --dxe=FILE    write the DXE image to FILE\n"
    "      --help        show this help and exit\n"
    "\n"
    "Exit status is 0 on success, 1 when the manifest is wrong or a file cannot\n"
    "be written, 2 on a usage error.\n";

// A stream that could not be opened stays in its failed state through the write, so the test at
// the end reports that case too.
bool Write (const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out (Path, std::ios::binary);
  Out.write (reinterpret_cast<const char *> (Bytes.data ()), std::streamsize (Bytes.size ()));
  return bool (Out);
}

}  // namespace

int main (int Argc, char **Argv) {
  std::string Pei, Dxe, Manifest;
  for (int I = 1; I < Argc; I++) {
    std::string Arg = Argv[I];
    // Help ends the run as soon as it is reached, even if other required arguments are absent.
    if (Arg == "--help") {
      std::fputs (Usage, stdout);
      return 0;
    } else if (Arg.rfind ("--pei=", 0) == 0) {
      // The prefix is 6 characters long. "--pei=" with nothing behind it leaves the path empty,
      // which means the image is not wanted.
      Pei = Arg.substr (6);
    } else if (Arg.rfind ("--dxe=", 0) == 0) {
      Dxe = Arg.substr (6);
    } else if (Arg[0] == '-' || !Manifest.empty ()) {
      std::fprintf (stderr, "pcdtool: unexpected argument '%s'\n%s", Arg.c_str (), Usage);
      return 2;
    } else {
      Manifest = Arg;
    }
  }
  // A manifest and at least one output are required; either output may be left out.
  if (Manifest.empty () || (Pei.empty () && Dxe.empty ())) {
    std::fputs (Usage, stderr);
    return 2;
  }
  std::ifstream In (Manifest, std::ios::binary);
  if (!In) {
    std::fprintf (stderr, "pcdtool: cannot read %s\n", Manifest.c_str ());
    return 1;
  }
  std::string Text ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  pcdtool::Images Images;
  std::string Error;
  // The output files are opened only after the whole manifest has been laid out, so an error in it
  // leaves existing files untouched.
  if (!pcdtool::TryBuild (Text, &Images, &Error)) {
    std::fprintf (stderr, "pcdtool: %s: %s\n", Manifest.c_str (), Error.c_str ());
    return 1;
  }
  // A failed PEI write skips the DXE one, while a failed DXE write leaves the new PEI file in
  // place. An image that the manifest does not define is written as an empty file.
  if ((!Pei.empty () && !Write (Pei, Images.Pei)) || (!Dxe.empty () && !Write (Dxe, Images.Dxe))) {
    std::fprintf (stderr, "pcdtool: cannot write the images\n");
    return 1;
  }
  return 0;
}
