// Test support: packages and package lists written byte by byte from the
// published layouts, so tests do not depend on the code they check.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "protocol/hii_package.h"
#include "uefi/uefi.h"

namespace hii_test {

struct Bytes {
  std::vector<uint8_t> Data;
  Bytes &U8 (uint8_t V) {
    Data.push_back (V);
    return *this;
  }
  Bytes &U16 (uint16_t V) { return U8 (uint8_t (V)).U8 (uint8_t (V >> 8)); }
  Bytes &U32 (uint32_t V) { return U16 (uint16_t (V)).U16 (uint16_t (V >> 16)); }
  Bytes &Raw (std::initializer_list<uint8_t> List) {
    Data.insert (Data.end (), List);
    return *this;
  }
  Bytes &Raw (const std::vector<uint8_t> &More) {
    Data.insert (Data.end (), More.begin (), More.end ());
    return *this;
  }
  Bytes &Guid (const EFI_GUID &G) {
    const uint8_t *P = reinterpret_cast<const uint8_t *> (&G);
    Data.insert (Data.end (), P, P + 16);
    return *this;
  }
  // UCS-2 text and its NUL.
  Bytes &Text (const std::u16string &T) {
    for (char16_t C : T) {
      U16 (uint16_t (C));
    }
    return U16 (0);
  }
  // ASCII text and its NUL.
  Bytes &Ascii (const std::string &T) {
    Data.insert (Data.end (), T.begin (), T.end ());
    return U8 (0);
  }
};

// A package: the 24-bit length and type, then the body.
inline std::vector<uint8_t> Package (uint8_t Type, const std::vector<uint8_t> &Body) {
  Bytes B;
  uint32_t Length = uint32_t (Body.size () + 4);
  B.U8 (uint8_t (Length)).U8 (uint8_t (Length >> 8)).U8 (uint8_t (Length >> 16)).U8 (Type).Raw (Body);
  return B.Data;
}

// A string package for Language with the given blocks (which end with
// their own end block); language name id 1, empty language window.
inline std::vector<uint8_t> StringPackage (const std::string &Language, const std::vector<uint8_t> &Blocks) {
  uint32_t HdrSize = uint32_t (46 + Language.size () + 1);
  Bytes Body;
  Body.U32 (HdrSize).U32 (HdrSize);
  for (int I = 0; I < 16; ++I) {
    Body.U16 (0);
  }
  Body.U16 (1).Ascii (Language).Raw (Blocks);
  return Package (0x04, Body.Data);
}

// UCS-2 string blocks, one per text, and the end block.
inline std::vector<uint8_t> Ucs2Blocks (std::initializer_list<std::u16string> Texts) {
  Bytes B;
  for (const auto &T : Texts) {
    B.U8 (0x14).Text (T);
  }
  return B.U8 (0x00).Data;
}

// A package list: header, the packages, the end package.
inline std::vector<uint8_t> PackageList (const EFI_GUID &Guid, std::initializer_list<std::vector<uint8_t>> Packages) {
  Bytes B;
  B.Guid (Guid).U32 (0);
  for (const auto &P : Packages) {
    B.Raw (P);
  }
  B.Raw ({0x04, 0x00, 0x00, 0xDF});
  uint32_t Length = uint32_t (B.Data.size ());
  std::memcpy (B.Data.data () + 16, &Length, 4);
  return B.Data;
}

inline const EFI_HII_PACKAGE_LIST_HEADER *AsList (const std::vector<uint8_t> &Data) {
  return reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *> (Data.data ());
}

}  // namespace hii_test
