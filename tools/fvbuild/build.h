// Builds firmware volumes, and flash images of volumes, from a parsed
// manifest.
//
// Flash lines:    flash { size N [base ADDRESS] volume { base ADDRESS ... } ... }:
//                 volumes at their addresses in a file of whole 64 KiB units
//                 (at most 8 MiB) that ends at 4 GiB unless base says so.
//
// Volume lines:   format ffs2|ffs3, erase-polarity 0|1, block-size N, size N,
//                 alignment N, weak-alignment, attributes N, name GUID,
//                 used-size, base ADDRESS, break WHAT, truncate N, file ...
// File lines:     file TYPE [NAME] { ... } with checksum fixed|data, fixed,
//                 align N, state STATE, large, xip, break WHAT, data PATH,
//                 data-hex "..", size N, top (the volume's last file, ending
//                 at its end; the volume needs a size), section ...
// Section lines:  section KIND ARGS [{ ... }] for pe32 PATH, te PATH,
//                 pei-depex "EXPR", pei-depex-bytes "..", raw PATH,
//                 raw-hex "..", raw-guids NAME..., ui "TEXT", version N "TEXT",
//                 fv { volume lines }, compression { sections },
//                 guided GUID [processing-required] [auth-status-valid]
//                 { sections }, reset-vector (the last 16 bytes below
//                 4 GiB: a jump to the entry of the image in place in front
//                 of it in the file); inside: break WHAT, large.
//
// Broken variants for tests ("break"):
//   volume:  signature, header-checksum, length-past-end, used-size-past-end,
//            ext-header-past-end
//   file:    header-checksum, file-checksum, size-zero, size-past-end
//   section: size-zero, size-past-end, extended-size-small
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fvbuild/manifest.h"

namespace fvbuild {

struct BuildOptions {
  std::vector<std::string> SearchPath;  // directories for the files a manifest names
};

// Builds the one volume or flash image of Manifest (its "guid" lines name
// GUIDs used by the rest).  Throws BuildError.
std::vector<uint8_t> BuildManifest (const std::vector<Node> &Manifest, const BuildOptions &Options);

// Parses and builds ManifestText.  Throws BuildError.
std::vector<uint8_t> BuildFromText (const std::string &ManifestText, const BuildOptions &Options = {});

// BuildFromText for callers built without exceptions (the tests): FALSE
// with the message in *Error instead of a throw.
bool TryBuild (const std::string &ManifestText, const BuildOptions &Options, std::vector<uint8_t> *Volume,
               std::string *Error);

}  // namespace fvbuild
