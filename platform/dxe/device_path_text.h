// Device paths to text and back, in the text form of the UEFI
// specification.  Shared by the two platform protocols and their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_path.h"

namespace dxe {

// Text of one node; Size is the bytes available from Node (a node claiming
// more, or less than its header, gives "Path(...)" of what is there or "").
std::string NodeToText (const uint8_t *Node, size_t Size, bool DisplayOnly, bool AllowShortcuts);
// Text of a whole path: nodes joined by "/", instances by ","; nullopt for a
// path whose nodes do not add up.
std::optional<std::string> PathToText (const uint8_t *Path, size_t Limit, bool DisplayOnly, bool AllowShortcuts);

// One node from its text (no end node), or nullopt when the text is not a
// node this platform knows or its arguments do not parse.
std::optional<std::vector<uint8_t>> NodeFromText (const std::string &Text);
// A whole path, with end-of-instance and end-of-path nodes.
std::optional<std::vector<uint8_t>> PathFromText (const std::string &Text);

}  // namespace dxe
