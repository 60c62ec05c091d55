// The emulated SEC's look at the boot volume before the PEI foundation
// starts.  Firmware trusts its boot volume (the foundation stops at an
// assertion on a broken one); a volume file handed to the emulated machine
// is outside input, so the SEC says what is wrong with it first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sec {

// Checks Volume for the SEC's slot of SlotSize bytes: the volume header
// (signature, file system, revision, lengths, checksum, block map, extended
// header), then every file (header checksum, size, state, data checksum)
// and the sections of each file that has them.  Returns an empty string,
// or one line saying what is wrong and where.
std::string CheckBootVolume (const std::vector<uint8_t> &Volume, uint64_t SlotSize);

}  // namespace sec
