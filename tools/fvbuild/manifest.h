// The firmware-volume manifest: a readable tree of volumes, files and
// sections.
//
//   # comment
//   guid NAME 01234567-89AB-CDEF-0123-456789ABCDEF
//   volume {
//     format ffs2                 # or ffs3
//     base 0x820000               # address of the volume (execute in place)
//     file peim NAME {
//       xip
//       section pei-depex "NAME AND NOT OTHER"
//       section te "module.efi"
//     }
//   }
//
// A line is a keyword and its words; a word may be a "quoted string"; a
// trailing '{' opens the children of that line, closed by a '}' line.
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fvbuild {

struct Node {
  std::string Keyword;
  std::vector<std::string> Words;
  std::vector<Node> Children;
  int Line = 0;
};

// Parses Text; throws BuildError with the line number on a syntax error.
std::vector<Node> ParseManifest (const std::string &Text);

struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail (const Node &At, const std::string &What);

// Numbers in decimal or 0x hexadecimal.
uint64_t ParseNumber (const Node &At, const std::string &Word);

// A GUID in its 16-byte memory form (first three fields little-endian).
using Guid = std::array<uint8_t, 16>;

// Parses the registry form 8-4-4-4-12; FALSE when Text is not one.
bool ParseGuid (const std::string &Text, Guid *Out);

// GUIDs named by "guid NAME VALUE" lines, and the lookup of a word that is
// a GUID or one of those names.
using GuidNames = std::map<std::string, Guid>;
Guid LookupGuid (const Node &At, const GuidNames &Names, const std::string &Word);

}  // namespace fvbuild
