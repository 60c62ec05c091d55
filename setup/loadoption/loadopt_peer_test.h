// Test support: load options read and made by libefiboot, an independent
// implementation of the stored layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace loadopt_peer {

// What libefiboot makes of a stored value.
struct Reading {
  bool Valid = false;         // efi_loadopt_is_valid
  std::string Description;    // efi_loadopt_desc, UTF-8
  uint16_t PathLength = 0;    // efi_loadopt_pathlen
  std::vector<uint8_t> Optional;  // efi_loadopt_optional_data
  std::string PathText;       // efidp_format_device_path of the path list
};
Reading Read (const std::vector<uint8_t> &Value);

// A value built by efi_loadopt_create.
std::vector<uint8_t> Create (uint32_t Attributes, const std::vector<uint8_t> &Path, const std::string &Description,
                             const std::vector<uint8_t> &Optional);

// Device paths made by libefivar: a hard-drive node (GPT signature) with a
// file node, and the end.
std::vector<uint8_t> HardDriveFilePath (uint32_t Partition, uint64_t Start, uint64_t Size, const std::string &File);

}  // namespace loadopt_peer
