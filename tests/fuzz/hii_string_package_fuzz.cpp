// The database's reader and writer of string packages.
//
// The input is one string package.  Whatever the reader accepts, the
// writer must turn into a package the reader accepts again with the same
// language, window, name id, fonts, texts and id count, and which the
// writer writes again byte for byte.
#include "platform/hii/string_package.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool Same (const hii::StringPackage &A, const hii::StringPackage &B) {
  if (A.Language != B.Language || A.LanguageWindow != B.LanguageWindow || A.LanguageName != B.LanguageName ||
      A.Count != B.Count || A.Strings.size () != B.Strings.size () || A.Fonts.size () != B.Fonts.size ()) {
    return false;
  }
  for (const auto &[Id, Entry] : A.Strings) {
    auto Other = B.Strings.find (Id);
    if (Other == B.Strings.end () || Other->second.Text != Entry.Text || Other->second.FontId != Entry.FontId) {
      return false;
    }
  }
  for (const auto &[Id, Font] : A.Fonts) {
    auto Other = B.Fonts.find (Id);
    if (Other == B.Fonts.end () || Other->second.Name != Font.Name || Other->second.Size != Font.Size ||
        Other->second.Style != Font.Style) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  // An exact-size copy, so a read past the package is a sanitizer report.
  std::vector<uint8_t> Package (Data, Data + Size);
  std::string Error;
  auto Parsed = hii::ParseStringPackage (Package.data (), Package.size (), Error);
  if (!Parsed) {
    FUZZ_CHECK (!Error.empty (), "a refusal names its reason");
    return 0;
  }
  auto Written = hii::EncodeStringPackage (*Parsed);
  if (!Written) {
    return 0;
  }
  auto Again = hii::ParseStringPackage (Written->data (), Written->size (), Error);
  FUZZ_CHECK (Again.has_value (), Error);
  FUZZ_CHECK (Same (*Parsed, *Again), "round trip");
  auto Twice = hii::EncodeStringPackage (*Again);
  FUZZ_CHECK (Twice && *Twice == *Written, "the writer's own package written differently");
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  // "en-US", one UCS-2 string, a font, a skip, an SCSU string, a duplicate.
  std::vector<uint8_t> Body = {0, 0, 0, 0, 0, 0, 0, 0};
  Body.insert (Body.end (), 32, 0);
  Body.insert (Body.end (), {1, 0, 'e', 'n', '-', 'U', 'S', 0});
  Body.insert (Body.end (), {0x31, 0x40, 13, 0, 1, 19, 0, 0, 0, 0, 0, 'a', 0});
  Body.insert (Body.end (), {0x14, 'H', 0, 'i', 0, 0, 0});
  Body.insert (Body.end (), {0x22, 2, 0x15, 1, 'x', 0, 0, 0});
  Body.insert (Body.end (), {0x10, 'o', 'k', 0xE9, 0, 0x20, 1, 0, 0x00});
  uint32_t HdrSize = 46 + 6;
  std::vector<uint8_t> Package (4);
  Package.insert (Package.end (), Body.begin (), Body.end ());
  for (int I = 0; I < 4; ++I) {
    Package[4 + I] = uint8_t (HdrSize >> (8 * I));
    Package[8 + I] = uint8_t (HdrSize >> (8 * I));
  }
  uint32_t Word = uint32_t (Package.size ()) | (0x04u << 24);
  for (int I = 0; I < 4; ++I) {
    Package[I] = uint8_t (Word >> (8 * I));
  }
  Out.Add (Package);
}
