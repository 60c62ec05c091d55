// The emulated machine's SMBIOS tables: a captured entry point and its
// structure table, placed below 4 GiB and announced through the
// configuration table under both entry-point GUIDs, as a firmware does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dxe {
class Firmware;
}

namespace runner {

// An entry point and its table as read from a capture.
struct SmbiosCapture {
  std::vector<uint8_t> EntryPoint;  // as captured; its table address is rewritten on install
  std::vector<uint8_t> Table;
  bool Is3 = false;  // "_SM3_" rather than "_SM_"
};

// Reads Path: an entry point file ending in ".ep" with its table in the
// ".table" file beside it (tests/fixtures/smbios), or a dump as dmidecode
// --dump-bin writes it (the entry point first, the table at the offset its
// address field gives).  Returns empty, or why Path holds no table.
std::string SmbiosRead (const std::string &Path, SmbiosCapture &Capture);

// Checks Bytes as a whole entry point (anchor, length, checksums) and gives
// its table's address and length.  Returns empty, or what is wrong.
std::string SmbiosEntryPointCheck (const std::vector<uint8_t> &Bytes, bool &Is3, uint64_t &Address,
                                   uint64_t &Length);

// The other kind of entry point for the same table at Address: a 3.0 one
// for a 2.x capture, a 2.1 one (structure count and largest structure
// from a bounded walk) for a 3.x capture.  Empty when the table cannot be
// described by it (a 2.x table is at most 0xFFFF bytes).
std::vector<uint8_t> SmbiosOtherEntryPoint (const SmbiosCapture &Capture, uint64_t Address);

// Copies the capture below 4 GiB and installs both configuration-table
// entries.  Returns empty, or why it could not.
std::string SmbiosInstall (dxe::Firmware &Fw, const SmbiosCapture &Capture);

}  // namespace runner
