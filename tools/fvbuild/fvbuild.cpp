// fvbuild: writes a PI firmware volume from a manifest.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/fvbuild/build.h"

namespace {

// Goes to stdout for --help; a usage error prints one line on stderr that points here instead.
const char Usage[] =
    "Usage: fvbuild [OPTION]... MANIFEST\n"
    "Write the firmware volume that MANIFEST describes.\n"
    "\n"
    "  -o, --output=FILE    write the volume to FILE (required)\n"
    "  -I, --include=DIR    look for the files the manifest names in DIR too;\n"
    "                       may be given more than once\n"
    "      --help           show this help and exit\n"
    "\n"
    "Exit status is 0 on success, 1 when the manifest or a file it names is\n"
    "wrong, 2 on a usage error.\n";

bool Value (int &I, int Argc, char **Argv, const char *Short, const char *Long, std::string *Out) {
  std::string Arg = Argv[I];
  std::string LongEq = std::string (Long) + "=";
  if (Arg == Short || Arg == Long) {
    if (I + 1 >= Argc) throw std::invalid_argument (Arg + " needs a value");
    *Out = Argv[++I];
    return true;
  }
  // The '=' is part of the prefix: --output=a.fv yields a.fv, while --outputs does not match.
  if (Arg.rfind (LongEq, 0) == 0) {
    *Out = Arg.substr (LongEq.size ());
    return true;
  }
  return false;
}

}  // namespace

int main (int Argc, char **Argv) {
  std::string Output;
  std::string Manifest;
  fvbuild::BuildOptions Options;
  try {
    for (int I = 1; I < Argc; I++) {
      std::string Word;
      if (std::strcmp (Argv[I], "--help") == 0) {
        std::fputs (Usage, stdout);
        return 0;
      } else if (Value (I, Argc, Argv, "-o", "--output", &Word)) {
        Output = Word;
      } else if (Value (I, Argc, Argv, "-I", "--include", &Word)) {
        Options.SearchPath.push_back (Word);
      } else if (Argv[I][0] == '-') {
        // The known options were tried above, so whatever still starts with '-' is refused, the
        // joined form -oFILE included.
        throw std::invalid_argument (std::string ("unknown option ") + Argv[I]);
      } else if (Manifest.empty ()) {
        Manifest = Argv[I];
      } else {
        throw std::invalid_argument ("more than one manifest");
      }
    }
    // An empty value, as in --output=, counts as missing.
    if (Manifest.empty () || Output.empty ()) throw std::invalid_argument ("a manifest and --output are required");
  } catch (const std::invalid_argument &Error) {
    std::fprintf (stderr, "fvbuild: %s\nTry 'fvbuild --help'.\n", Error.what ());
    return 2;
  }

  std::ifstream In (Manifest);
  if (!In) {
    std::fprintf (stderr, "fvbuild: cannot read %s\n", Manifest.c_str ());
    return 1;
  }
  std::string Text ((std::istreambuf_iterator<char> (In)), std::istreambuf_iterator<char> ());
  // a/b/vol.txt gives a/b, and a bare vol.txt gives the current directory.
  std::string Dir = Manifest.find ('/') == std::string::npos ? "." : Manifest.substr (0, Manifest.rfind ('/'));
  // The manifest's own directory goes in front of those given with -I.
  Options.SearchPath.insert (Options.SearchPath.begin (), Dir);
  try {
    // The volume is built before the output is opened, so a wrong manifest leaves an existing
    // output file untouched.
    std::vector<uint8_t> Volume = fvbuild::BuildFromText (Text, Options);
    std::ofstream Out (Output, std::ios::binary);
    Out.write (reinterpret_cast<const char *> (Volume.data ()), (std::streamsize) Volume.size ());
    if (!Out) {
      std::fprintf (stderr, "fvbuild: cannot write %s\n", Output.c_str ());
      return 1;
    }
  } catch (const fvbuild::BuildError &Error) {
    std::fprintf (stderr, "fvbuild: %s: %s\n", Manifest.c_str (), Error.what ());
    return 1;
  }
  return 0;
}
