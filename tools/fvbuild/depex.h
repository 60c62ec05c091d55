// Dependency expressions: the readable infix form of the manifest compiled
// to the postfix byte code of a PEI dependency section.
//
//   expression := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | ( expression ) | TRUE | FALSE | GUID or name
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fvbuild/manifest.h"

namespace fvbuild {

// The byte code of Text, ending with END.  Fails at At on a syntax error.
std::vector<uint8_t> CompileDepex (const Node &At, const GuidNames &Names, const std::string &Text);

}  // namespace fvbuild
