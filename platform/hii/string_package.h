// String packages as the database keeps them: the parsed form (language,
// fonts, strings by id) and the reader and writer of the block encoding.
//
// The reader accepts every block type of the published encoding (UCS-2 and
// SCSU strings with and without fonts, duplicates, skips, extended and font
// blocks) and rejects anything malformed: a block past the package end, a
// text without its terminator, a duplicate of an id not yet defined, ids
// past 0xFFFF, an extended block shorter than its header.  The writer emits
// font blocks, one UCS-2 block per string (with its font when it has one),
// skips for absent ids and the end block.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/hii/refusal.h"
#include "protocol/hii_package.h"

namespace hii {

struct FontRecord {
  uint16_t Size = 0;
  uint32_t Style = 0;
  std::u16string Name;
};

struct StringEntry {
  std::u16string Text;
  std::optional<uint8_t> FontId;
};

struct StringPackage {
  std::string Language;  // primary, then ";"-separated secondary languages
  std::u16string LanguageWindow = std::u16string (16, u'\0');
  uint16_t LanguageName = 0;
  std::map<uint8_t, FontRecord> Fonts;
  std::map<uint16_t, StringEntry> Strings;
  uint16_t Count = 0;  // highest id the package covers, skips included

  // The language before the first ";".
  std::string Primary () const;
  // Secondary languages, ";"-separated, or empty.
  std::string Secondary () const;
};

// Parses a whole string package (header included) through the bounded
// reader.  On failure returns nothing, with the reason in Why and in words
// in Error.
std::optional<StringPackage> ParseStringPackage (const uint8_t *Data, size_t Size, Refusal &Why,
                                                 std::string &Error);
std::optional<StringPackage> ParseStringPackage (const uint8_t *Data, size_t Size, std::string &Error);

// Encodes a package; nothing when it would pass the 24-bit package length.
std::optional<std::vector<uint8_t>> EncodeStringPackage (const StringPackage &Package);

// Case-insensitive ASCII equality of two language codes.
bool SameLanguage (const std::string &A, const std::string &B);

}  // namespace hii
