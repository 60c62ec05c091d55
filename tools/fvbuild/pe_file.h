// PE32 and PE32+ files as the volume builder handles them: headers read and
// checked, the execute-in-place layout (file offsets equal to RVAs), rebasing
// by the image's own base relocations, and conversion to the TE form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace fvbuild {

struct PeFile {
  std::vector<uint8_t> Bytes;
  uint32_t PeOffset = 0;
  uint32_t OptionalOffset = 0;
  uint32_t SectionTable = 0;   // offset of the first section header
  bool Plus = false;           // PE32+
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint32_t NumberOfDirectories = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t SectionAlignment = 0;
  uint32_t BaseOfCode = 0;
  uint32_t EntryPoint = 0;
  std::vector<EFI_IMAGE_SECTION_HEADER> Sections;

  EFI_IMAGE_DATA_DIRECTORY Directory (uint32_t Index) const;
  // Offset of the ImageBase field.
  uint32_t ImageBaseOffset () const;
};

// Reads the headers of Bytes (a file named Name in messages); throws
// BuildError for anything but a consistent PE32 or PE32+ image.
PeFile ReadPe (std::vector<uint8_t> Bytes, const std::string &Name);

// The image as it lies in memory: SizeOfImage bytes, every section at its
// RVA, the section headers saying so (raw data at the RVA, raw size the
// virtual size).  A loader that copies it to where it lies changes nothing.
std::vector<uint8_t> ExecuteInPlaceLayout (const PeFile &Pe);

// Applies the base relocations of an image in execute-in-place layout for
// NewBase and stores NewBase as its ImageBase.
void Rebase (std::vector<uint8_t> &Memory, uint64_t NewBase, const std::string &Name);

// The TE form of a PE image: a TE header replaces everything before the
// section table.  *StrippedSize is the number of bytes replaced.
std::vector<uint8_t> ToTe (const std::vector<uint8_t> &Pe, const std::string &Name, uint32_t *StrippedSize = nullptr);

// The bytes the TE form strips from Pe, without converting it.
uint32_t TeStrippedSize (const PeFile &Pe);

}  // namespace fvbuild
