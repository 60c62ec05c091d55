// UCS-2 to UTF-8 for the host side: file names, transcripts, device-path
// text. Every code unit is taken as a character of its own.
#pragma once

#include <string>
#include <string_view>

namespace machine {

inline void AppendUtf8 (std::string &Out, char16_t C) {
  if (C < 0x80) {
    Out.push_back (static_cast<char> (C));
  } else if (C < 0x800) {
    Out.push_back (static_cast<char> (0xC0 | (C >> 6)));
    Out.push_back (static_cast<char> (0x80 | (C & 0x3F)));
  } else {
    Out.push_back (static_cast<char> (0xE0 | (C >> 12)));
    Out.push_back (static_cast<char> (0x80 | ((C >> 6) & 0x3F)));
    Out.push_back (static_cast<char> (0x80 | (C & 0x3F)));
  }
}

inline std::string Utf8 (std::u16string_view Text) {
  std::string Out;
  for (char16_t C : Text) {
    AppendUtf8 (Out, C);
  }
  return Out;
}

}  // namespace machine
