// Test volumes for whole PEI runs: PEIM files that carry a small
// relocatable image linked where the boot volume lies (so it loads in place
// before memory) and, when given, a dependency expression.  The dispatcher
// loads the image and then calls the host build registered under the
// file's name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "platform/machine/machine.h"
#include "tools/fvbuild/build.h"

inline std::string GuidText (const EFI_GUID &G) {
  char Text[40];
  std::snprintf (Text, sizeof (Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                 G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// A PEIM file named Name; Depex in the builder's readable form.
inline std::string HostModuleFile (const EFI_GUID &Name, const std::string &Depex = {},
                                   const std::string &Type = "peim") {
  std::string Text = " file " + Type + " " + GuidText (Name) + " {\n  xip\n";
  if (!Depex.empty ()) Text += "  section pei-depex \"" + Depex + "\"\n";
  return Text + "  section pe32 small_align.efi\n }\n";
}

// The base line of a boot volume: where the machine places it in this
// process, so that the images built to run in place are linked there.
inline std::string BootVolumeBase () {
  auto Base = reinterpret_cast<uint64_t> (machine::Current ().Memory.HostPointer (machine::layout::kPeiFvBase));
  return " base " + std::to_string (Base) + "\n";
}

// A boot volume of the given files (after the machine is reset).
inline std::vector<uint8_t> HostModuleVolume (const std::string &Files) {
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!fvbuild::TryBuild ("volume {\n" + BootVolumeBase () + Files + "}\n", {{PE_FIXTURE_DIR}}, &Volume, &Error)) {
    std::fprintf (stderr, "%s\n", Error.c_str ());
  }
  return Volume;
}
